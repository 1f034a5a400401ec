// The store at a lifetime's scale: opening, the day query, a durable add beside the fsync it
// rests on, deleting a big journal (and whether its pages are reused), and the password digest.

#include "bench_data.h"
#include "identity.h"
#include "schema.h"
#include "journal_store.h"
#include "search_index.h"
#include "rules.h"
#include "samples.h"
#include "sqlite.h"
#include "store_error.h"
#include "writing_count.h"

#include <QFile>

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

using bench::Samples;

namespace {

// The day query exactly as the store runs it, for the plain-engine floor.
constexpr const char* kDaySql =
    "SELECT journal_id, entry_date, entry_time, entry FROM entries "
    "WHERE journal_id = ? AND entry_date = ? ORDER BY entry_time, rowid";

store::JournalStore& open_cached(const QString& path)
{
    static std::map<QString, std::unique_ptr<store::JournalStore>> open;
    auto& store = open[path];
    if (!store)
        store = search::open_indexed_store(path, bench::database_password());
    return *store;
}

void BM_OpenJournalStore(benchmark::State& state)
{
    const QString path = bench::ensure_store(bench::lifetime_shape(static_cast<int>(state.range(0))));
    const QString password = bench::database_password();
    Samples full;
    Samples floor;
    for (auto _ : state) {
        full.time([&] { benchmark::DoNotOptimize(search::open_indexed_store(path, password)); });
        // The floor: a keyed connection and its first read, nothing of the diary's own.
        floor.time([&] { store::Database::open_existing(path, password.toUtf8(), 5000); });
    }
    full.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
}
BENCHMARK(BM_OpenJournalStore)->Arg(1000000)->Iterations(30)->Unit(benchmark::kMillisecond);

// The connection the first search opens on its worker (as every worker connection is opened):
// the diary keyed with the raw form of its key, turn about with the same diary as an earlier
// build keyed it (the key as a passphrase, derived on every connection).
void BM_WorkerConnection(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    const QString raw = bench::ensure_raw_store(shape);
    const QString earlier = bench::ensure_store(shape);
    const QString raw_key = bench::raw_key();
    const QString earlier_key = bench::database_password();
    Samples raw_open;
    Samples earlier_open;
    for (auto _ : state) {
        raw_open.time([&] { benchmark::DoNotOptimize(search::open_indexed_store(raw, raw_key)); });
        earlier_open.time([&] { benchmark::DoNotOptimize(search::open_indexed_store(earlier, earlier_key)); });
    }
    raw_open.report(state, "", "ms", 1e3);
    earlier_open.report(state, "earlier_", "ms", 1e3);
    state.counters["ratio_p50"] = raw_open.median() / earlier_open.median();
}
BENCHMARK(BM_WorkerConnection)->Arg(1000000)->Iterations(30)->Unit(benchmark::kMillisecond);

constexpr const char* kDayCountsSql = "SELECT entry_date, day, chars, entries FROM writing_days WHERE journal_id = ?";

// The looking-back window's worker on a lifetime's store whose day counts are kept: the
// statistics and this calendar day's entries of every journal, from the counts. Turn about with
// the floor: the same counts' rows stepped over through the bare engine.
void BM_LookBack(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    // A copy: the cached store stays as an earlier build left it, for the first fill below.
    const QString path = bench::scratch_dir() + QStringLiteral("/look-back.mdb");
    bench::copy_durably(bench::ensure_store(shape), path);
    Samples samples;
    Samples floor;
    qint64 entries = 0;
    {
        auto store = store::open_journal_store(path, bench::database_password());
        store::schema::upgrade(store->database());
        // The first look fills the counts (once per diary, on the worker): not measured here.
        for (size_t i = 0; i < shape.journals.size(); ++i)
            store::look_back(*store, bench::journal_number(static_cast<int>(i)), QDate(2000, 3, 1), nullptr);
        store::Database bare = store::Database::open_existing(path, bench::database_password().toUtf8(), 5000);
        for (auto _ : state) {
            entries = 0;
            samples.time([&] {
                for (size_t i = 0; i < shape.journals.size(); ++i)
                    entries += store::look_back(*store, bench::journal_number(static_cast<int>(i)), QDate(2000, 3, 1), nullptr).stats.entries;
            });
            floor.time([&] {
                for (size_t i = 0; i < shape.journals.size(); ++i) {
                    store::Statement rows(bare, kDayCountsSql);
                    rows.bind(1, bench::journal_number(static_cast<int>(i)));
                    while (rows.step()) {
                    }
                }
            });
        }
    }
    bench::remove_store_files(path);
    if (entries != state.range(0))
        state.SkipWithError("not every entry was counted");
    samples.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    state.counters["ratio_p50"] = samples.median() / floor.median();
}
BENCHMARK(BM_LookBack)->Arg(1000000)->Iterations(20)->Unit(benchmark::kMillisecond);

// The first look at a lifetime's store of an earlier build: every entry of every journal counted
// into the day counts, on the worker (the window shows its other parts meanwhile).
void BM_LookBackFirstFill(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    const QString path = bench::scratch_dir() + QStringLiteral("/first-fill.mdb");
    Samples samples;
    qint64 entries = 0;
    for (auto _ : state) {
        bench::copy_durably(bench::ensure_store(shape), path);
        auto store = store::open_journal_store(path, bench::database_password());
        store::schema::upgrade(store->database());
        entries = 0;
        samples.time([&] {
            for (size_t i = 0; i < shape.journals.size(); ++i)
                entries += store::look_back(*store, bench::journal_number(static_cast<int>(i)), QDate(2000, 3, 1), nullptr).stats.entries;
        });
    }
    bench::remove_store_files(path);
    if (entries != state.range(0))
        state.SkipWithError("not every entry was counted");
    samples.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_LookBackFirstFill)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The day query for random days of random journals. Beside it, turn about on other random days,
// the same query through the bare engine layer with its rows stepped over but not read: what the
// engine and the cipher cost on their own, under the same load of the machine.
void BM_EntriesOfDay(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    const QString path = bench::ensure_store(shape);
    store::JournalStore& journals = open_cached(path);
    store::Database bare = store::Database::open_existing(path, bench::database_password().toUtf8(), 5000);
    const int span = shape.journals.front().span_days();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick_journal(0, static_cast<int>(shape.journals.size()) - 1);
    std::uniform_int_distribution<int> pick_day(0, span - 1);
    auto random_day = [&] {
        return std::make_pair(bench::journal_number(pick_journal(random)),
                              store::date_text(bench::kFirstDay.addDays(pick_day(random))));
    };
    Samples samples;
    Samples floor;
    for (auto _ : state) {
        const auto [journal, day] = random_day();
        std::size_t found = 0;
        samples.time([&] { found = journals.entries_of_day(journal, day).size(); });
        if (found != 10) {
            state.SkipWithError("a generated day does not hold ten entries");
            break;
        }
        const auto [other_journal, other_day] = random_day();
        floor.time([&] {
            store::Statement rows(bare, kDaySql);
            rows.bind(1, other_journal).bind(2, other_day);
            while (rows.step()) {
            }
        });
    }
    samples.report(state, "", "us", 1e6);
    floor.report(state, "floor_", "us", 1e6);
}
BENCHMARK(BM_EntriesOfDay)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The day query of a diary written under three languages (three recorded date formats), for
// random days of random journals, turn about with the one-text day query on other random days.
// The copy is made once per run and learns its formats as an earlier build's file would: that
// first reading of every date text is timed too.
void BM_EntriesOfDateThreeFormats(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    const QString path = bench::scratch_dir() + QStringLiteral("/three-formats.mdb");
    bench::copy_durably(bench::ensure_store(shape), path);
    const int span = shape.journals.front().span_days();
    Samples learn;
    {
        auto journals = search::open_indexed_store(path, bench::database_password());
        learn.time([&] { journals->record_date_formats(); });
        // Two more languages each file one entry, a day past the generated ones.
        for (const char* language : {"zh_CN", "en_US"}) {
            QLocale::setDefault(QLocale(QString::fromLatin1(language)));
            journals->add_entry(bench::journal_number(0), store::date_text(bench::kFirstDay.addDays(span + 1)),
                                QTime(12, 0), QStringLiteral("换了语言"));
        }
        QLocale::setDefault(QLocale::system());
    }
    store::JournalStore& journals = open_cached(path);
    if (journals.date_reader().recorded().size() != 3) {
        state.SkipWithError("the copy does not hold three recorded formats");
        return;
    }
    std::mt19937 random(13);
    std::uniform_int_distribution<int> pick_journal(0, static_cast<int>(shape.journals.size()) - 1);
    std::uniform_int_distribution<int> pick_day(0, span - 1);
    auto random_day = [&] {
        return std::make_pair(bench::journal_number(pick_journal(random)), bench::kFirstDay.addDays(pick_day(random)));
    };
    Samples samples;
    Samples one_text;
    for (auto _ : state) {
        const auto [journal, day] = random_day();
        std::size_t found = 0;
        samples.time([&] { found = journals.entries_of_date(journal, day).size(); });
        if (found != 10) {
            state.SkipWithError("a generated day does not hold ten entries");
            break;
        }
        const auto [other_journal, other_day] = random_day();
        const QString other_text = store::date_text(other_day);
        one_text.time([&] { benchmark::DoNotOptimize(journals.entries_of_day(other_journal, other_text)); });
    }
    samples.report(state, "", "us", 1e6);
    one_text.report(state, "one_text_", "us", 1e6);
    learn.report(state, "learn_", "ms", 1e3);
    state.counters["ratio_p99"] = samples.p99() / one_text.p99();
}
BENCHMARK(BM_EntriesOfDateThreeFormats)->Arg(1000000)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// One durable entry (its transaction committed with a full sync) against the floor it cannot
// beat: one fsync of a small file in the same directory, measured turn about in the same run.
void BM_AddEntryDurable(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(100000);
    const QString path = bench::scratch_dir() + QStringLiteral("/add-entry.mdb");
    bench::copy_durably(bench::ensure_store(shape), path);
    const QString floor_path = bench::scratch_dir() + QStringLiteral("/fsync-floor.bin");
    const int fd = ::open(QFile::encodeName(floor_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot create the fsync floor file");
        return;
    }
    char page[4096] = {};
    if (::pwrite(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page) || ::fsync(fd) != 0) {
        state.SkipWithError("cannot write the fsync floor file");
        ::close(fd);
        return;
    }
    std::mt19937 random(11);
    Samples add;
    Samples floor;
    {
        auto journals = search::open_indexed_store(path, bench::database_password());
        int i = 0;
        for (auto _ : state) {
            const bench::NewEntry entry = bench::new_entry(shape, i++, random);
            add.time([&] { journals->add_entry(bench::journal_number(0), entry.day, entry.time, entry.text); });
            floor.time([&] {
                page[0] = static_cast<char>(i);
                if (::pwrite(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page) || ::fsync(fd) != 0)
                    state.SkipWithError("fsync failed");
            });
        }
    }
    ::close(fd);
    QFile::remove(floor_path);
    bench::remove_store_files(path);
    add.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    state.counters["ratio_p50"] = add.median() / floor.median();
}
BENCHMARK(BM_AddEntryDurable)->Iterations(500)->Unit(benchmark::kMillisecond);

// The cost of the identity on a durable add: the same entry added turn about to a store with the
// identity tables (the entry's own identity row, its version, the numbered rowid) and to the same
// store without them (the add as it was before), in one run.
void BM_AddEntryWithIdentity(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(100000);
    const QString with_path = bench::scratch_dir() + QStringLiteral("/add-identity.mdb");
    const QString without_path = bench::scratch_dir() + QStringLiteral("/add-plain.mdb");
    // One file, given its identities; the other a copy of it with the identity tables and
    // triggers taken out again: both with the same pages written the same way, so their syncs
    // cost alike.
    bench::copy_durably(bench::ensure_store(shape), with_path);
    {
        auto giving = search::open_indexed_store(with_path, bench::database_password());
        store::schema::upgrade(giving->database());
        store::assign_missing_identities(giving->database(), giving->date_reader(), nullptr);
        giving->record_date_formats();
        giving->database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    bench::copy_durably(with_path, without_path);
    {
        auto taking = search::open_indexed_store(without_path, bench::database_password());
        for (int i = 0; i < store::schema::kIdentityObjectCount; ++i) {
            const QByteArray name(store::schema::kIdentityObjects[i]);
            if (name.startsWith("identity_entry") || name.startsWith("identity_journal"))
                taking->database().exec(("DROP TRIGGER IF EXISTS " + name).constData());
        }
        for (const char* table : {"entry_ids", "journal_ids", "tombstones", "identity_clock", "installations"})
            taking->database().exec((QByteArray("DROP TABLE IF EXISTS ") + table).constData());
        taking->database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::mt19937 random(11);
    Samples with_identity;
    Samples without_identity;
    {
        auto with = search::open_indexed_store(with_path, bench::database_password());
        auto without = search::open_indexed_store(without_path, bench::database_password());
        int i = 0;
        for (auto _ : state) {
            const bench::NewEntry entry = bench::new_entry(shape, i++, random);
            const auto add_with = [&] {
                with_identity.time([&] { with->add_entry(bench::journal_number(0), entry.day, entry.time, entry.text); });
            };
            const auto add_without = [&] {
                without_identity.time([&] { without->add_entry(bench::journal_number(0), entry.day, entry.time, entry.text); });
            };
            // Turn about in both orders: a sync right after another one waits for it.
            if (i % 2 == 0) {
                add_with();
                add_without();
            } else {
                add_without();
                add_with();
            }
        }
    }
    bench::remove_store_files(with_path);
    bench::remove_store_files(without_path);
    with_identity.report(state, "", "ms", 1e3);
    without_identity.report(state, "without_", "ms", 1e3);
    state.counters["ratio_p50"] = with_identity.median() / without_identity.median();
}
BENCHMARK(BM_AddEntryWithIdentity)->Iterations(500)->Unit(benchmark::kMillisecond);

// The cost of keeping the day counts on a durable add: the same entry added turn about to a store
// whose counts are filled (the trigger marks the entry's day for its recount) and to a copy with
// the counts' triggers taken out, in one run.
void BM_AddEntryWithDayCounts(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(100000);
    const QString with_path = bench::scratch_dir() + QStringLiteral("/add-counted.mdb");
    const QString without_path = bench::scratch_dir() + QStringLiteral("/add-uncounted.mdb");
    bench::copy_durably(bench::ensure_store(shape), with_path);
    {
        auto counting = search::open_indexed_store(with_path, bench::database_password());
        store::schema::upgrade(counting->database());
        store::assign_missing_identities(counting->database(), counting->date_reader(), nullptr);
        counting->record_date_formats();
        for (size_t i = 0; i < shape.journals.size(); ++i)
            store::look_back(*counting, bench::journal_number(static_cast<int>(i)), QDate(2000, 3, 1), nullptr);
        counting->database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    bench::copy_durably(with_path, without_path);
    {
        auto plain = search::open_indexed_store(without_path, bench::database_password());
        for (const char* trigger : {"writing_entry_added", "writing_entry_changed", "writing_entry_deleted"})
            plain->database().exec((QByteArray("DROP TRIGGER IF EXISTS ") + trigger).constData());
        plain->database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::mt19937 random(11);
    Samples counted;
    Samples uncounted;
    {
        auto with = search::open_indexed_store(with_path, bench::database_password());
        auto without = search::open_indexed_store(without_path, bench::database_password());
        int i = 0;
        for (auto _ : state) {
            const bench::NewEntry entry = bench::new_entry(shape, i++, random);
            const auto add_with = [&] {
                counted.time([&] { with->add_entry(bench::journal_number(0), entry.day, entry.time, entry.text); });
            };
            const auto add_without = [&] {
                uncounted.time([&] { without->add_entry(bench::journal_number(0), entry.day, entry.time, entry.text); });
            };
            // Turn about in both orders: a sync right after another one waits for it.
            if (i % 2 == 0) {
                add_with();
                add_without();
            } else {
                add_without();
                add_with();
            }
        }
    }
    bench::remove_store_files(with_path);
    bench::remove_store_files(without_path);
    counted.report(state, "", "ms", 1e3);
    uncounted.report(state, "without_", "ms", 1e3);
    state.counters["ratio_p50"] = counted.median() / uncounted.median();
}
BENCHMARK(BM_AddEntryWithDayCounts)->Iterations(500)->Unit(benchmark::kMillisecond);

// Giving identities to every entry of an earlier build's diary (no identity tables yet), as the
// upkeep's worker does it after the schema upgrade, beside the floor it cannot beat: a bare
// INSERT ... SELECT of the same rows' numbers, journals and date texts into a plain table, each on
// a fresh copy. The window writes between the batches (see the worker's connection).
void BM_AssignIdentities(benchmark::State& state)
{
    const QString source = bench::ensure_store(bench::lifetime_shape(state.range(0)));
    const QString path = bench::scratch_dir() + QStringLiteral("/identities.mdb");
    Samples assign;
    Samples floor;
    for (auto _ : state) {
        bench::copy_durably(source, path);
        {
            auto journals = std::make_unique<store::JournalStore>(path, bench::database_password());
            store::schema::upgrade(journals->database());
            const store::DateReader dates = journals->date_reader();
            state.SetIterationTime(assign.time([&] {
                store::assign_missing_identities(journals->database(), dates, nullptr);
            }));
            if (store::Statement(journals->database(),
                                 "SELECT 1 FROM entries WHERE rowid NOT IN (SELECT entry_rowid FROM entry_ids)")
                    .step()) {
                state.SkipWithError("an entry was left without an identity");
                break;
            }
        }
        bench::copy_durably(source, path);
        {
            store::Database db = store::Database::open_existing(path, bench::database_password().toUtf8(), 5000);
            floor.time([&] {
                db.exec("BEGIN; CREATE TABLE bare(entry_rowid INTEGER PRIMARY KEY, journal_id INTEGER, entry_date TEXT);"
                        " INSERT INTO bare SELECT rowid, journal_id, entry_date FROM entries; COMMIT");
            });
        }
    }
    bench::remove_store_files(path);
    assign.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    state.counters["ratio_p50"] = assign.median() / floor.median();
}
BENCHMARK(BM_AssignIdentities)->Arg(100000)->Arg(1000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Deleting the big journal, each time on a fresh copy of the store: the step the window waits
// for (the journal hidden), then the removal of its entries, secure delete included, as the
// diary's worker does it.
void BM_DeleteJournal(benchmark::State& state)
{
    const QString source = bench::ensure_store(bench::delete_shape());
    const QString path = bench::scratch_dir() + QStringLiteral("/delete.mdb");
    Samples samples;
    Samples removal;
    for (auto _ : state) {
        bench::copy_durably(source, path);
        auto journals = search::open_indexed_store(path, bench::database_password());
        qint32 deleted = 0;
        state.SetIterationTime(samples.time([&] { deleted = journals->delete_journal(bench::kBigJournal); }));
        removal.time([&] {
            // As the diary's worker runs it (this store does not give pages back: it zeroes them).
            journals->database().exec("PRAGMA synchronous = NORMAL");
            journals->finish_deleting_journals(nullptr, 1000);
        });
        if (deleted != bench::journal_number(0) || store::Statement(journals->database(), "SELECT 1 FROM entries WHERE journal_id = ?").bind(1, deleted).step()) {
            state.SkipWithError("the big journal was not deleted whole");
            break;
        }
    }
    bench::remove_store_files(path);
    samples.report(state, "", "ms", 1e3);
    removal.report(state, "removal_", "ms", 1e3);
}
BENCHMARK(BM_DeleteJournal)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Delete the big journal and write as much back, several times: the freed pages must be reused,
// so the file may not grow from one cycle to the next.
void BM_DeleteAddCycles(benchmark::State& state)
{
    const bench::StoreShape shape = bench::delete_shape();
    const QString path = bench::scratch_dir() + QStringLiteral("/cycles.mdb");
    constexpr int kCycles = 4;
    std::vector<qint64> sizes;
    for (auto _ : state) {
        bench::copy_durably(bench::ensure_store(shape), path);
        sizes.push_back(bench::file_size(path));
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            qint32 journal_id = 0;
            {
                auto journals = search::open_indexed_store(path, bench::database_password());
                journals->delete_journal(bench::kBigJournal);
                journals->finish_deleting_journals(); // what the diary's worker does next
                journal_id = journals->add_journal(bench::kBigJournal, QString());
            }
            bench::fill_journal(path, journal_id, shape.journals.front(), bench::kFirstDay,
                                static_cast<quint32>(100 + cycle));
            sizes.push_back(bench::file_size(path)); // the log is folded in when the last connection closes
        }
    }
    bench::remove_store_files(path);
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["start_MiB"] = static_cast<double>(sizes.front()) / kMiB;
    state.counters["after_first_MiB"] = static_cast<double>(sizes.at(1)) / kMiB;
    state.counters["after_last_MiB"] = static_cast<double>(sizes.back()) / kMiB;
    state.counters["growth_pct"] = 100.0 * static_cast<double>(sizes.back() - sizes.at(1)) / static_cast<double>(sizes.at(1));
    state.counters["cycles"] = kCycles;
}
BENCHMARK(BM_DeleteAddCycles)->Iterations(1)->Unit(benchmark::kMillisecond);

// The file after deleting a journal of 500 000 entries (beside four small ones; no search index),
// on a fresh copy of a store made as new diaries are: its size and its log's right after the
// removal of the entries, and after the worker gave the free pages back and emptied the log. A
// second connection stays open throughout, as a second copy of the program would, so the log is
// never folded in by a last connection closing.
void BM_FileAfterBigDelete(benchmark::State& state)
{
    const QString source = bench::ensure_store(bench::delete_shape(500000));
    const QString path = bench::scratch_dir() + QStringLiteral("/delete-500000.mdb");
    constexpr double kMiB = 1024.0 * 1024.0;
    const auto size_of = [](const QString& file) { return static_cast<double>(bench::file_size(file)) / kMiB; };
    for (auto _ : state) {
        bench::copy_durably(source, path);
        const store::Database other = store::Database::open_existing(path, bench::database_password().toUtf8(), 5000);
        auto journals = search::open_indexed_store(path, bench::database_password());
        state.counters["before_MiB"] = size_of(path);
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        journals->delete_journal(bench::kBigJournal);
        journals->database().exec("PRAGMA wal_autocheckpoint = 16384"); // as the diary's worker
        journals->finish_deleting_journals(nullptr, 1000);
        const auto removed = Clock::now();
        state.counters["removal_ms"] = std::chrono::duration<double, std::milli>(removed - start).count();
        state.counters["removed_MiB"] = size_of(path);
        state.counters["removed_wal_MiB"] = size_of(path + QStringLiteral("-wal"));
        if (!journals->give_back_free_pages())
            state.SkipWithError("the free pages were not given back");
        state.counters["given_back_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - removed).count();
        state.counters["after_MiB"] = size_of(path);
        state.counters["after_wal_MiB"] = size_of(path + QStringLiteral("-wal"));
        store::Statement pages(journals->database(), "PRAGMA freelist_count");
        pages.step();
        state.counters["free_pages"] = static_cast<double>(pages.column_int(0));
    }
    bench::remove_store_files(path);
}
BENCHMARK(BM_FileAfterBigDelete)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PasswordDigest(benchmark::State& state)
{
    Samples samples;
    for (auto _ : state)
        samples.time([] { benchmark::DoNotOptimize(store::password_digest(QStringLiteral("春眠不觉晓2026"))); });
    samples.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_PasswordDigest)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_PasswordVerify(benchmark::State& state)
{
    const QString digest = store::password_digest(QStringLiteral("春眠不觉晓2026"));
    Samples samples;
    bool matched = true;
    for (auto _ : state)
        samples.time([&] { matched = matched && store::password_matches(QStringLiteral("春眠不觉晓2026"), digest); });
    if (!matched)
        state.SkipWithError("the right password was refused");
    samples.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_PasswordVerify)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
