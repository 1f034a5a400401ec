// Searching a journal: the first screenful of results for a two-character Chinese word with the
// index, the same without it (reading the journal directly), a one-character word, and what the
// index costs: adding an entry, changing or deleting one and deleting a big journal with it, the time to build it over a
// lifetime's store, and the file's size before and after.

#include "bench_data.h"
#include "diary.h"
#include "journal_store.h"
#include "search_index.h"
#include "rules.h"
#include "samples.h"
#include "sqlite.h"
#include "store_error.h"
#include "upkeep_feed.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

using bench::Samples;

namespace {

constexpr int kScreenful = 100;

// Two-character words of everyday writing, all made of the generator's characters.
const QStringList kWords = {QStringLiteral("天气"), QStringLiteral("公园"), QStringLiteral("朋友"),
                            QStringLiteral("工作"), QStringLiteral("孩子"), QStringLiteral("心情"),
                            QStringLiteral("下午"), QStringLiteral("电话"), QStringLiteral("医生"),
                            QStringLiteral("火车"), QStringLiteral("春夏"), QStringLiteral("读书")};

QString ensure_indexed(int entries) { return bench::ensure_indexed(bench::lifetime_shape(entries)); }

store::JournalStore& open_cached(const QString& path)
{
    static std::map<QString, std::unique_ptr<store::JournalStore>> open;
    auto& store = open[path];
    if (!store)
        store = search::open_indexed_store(path, bench::database_password());
    return *store;
}

// The first screenful for a random word in a random journal, as the search window asks for it.
void search_screenful(benchmark::State& state, const QString& path, const QStringList& words,
                      bool expect_found = true)
{
    const int journals = static_cast<int>(bench::lifetime_shape(1000).journals.size());
    store::JournalStore& store = open_cached(path);
    std::mt19937 random(16);
    std::uniform_int_distribution<int> pick_journal(0, journals - 1);
    std::uniform_int_distribution<int> pick_word(0, static_cast<int>(words.size()) - 1);
    Samples samples;
    std::size_t found = 0;
    for (auto _ : state) {
        const qint32 journal = bench::journal_number(pick_journal(random));
        const QString word = words.at(pick_word(random));
        samples.time([&] { found += search::search_entries(store, journal, word, kScreenful).size(); });
    }
    if (expect_found && found == 0)
        state.SkipWithError("no word was found");
    samples.report(state, "", "ms", 1e3);
    state.counters["found_per_search"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_SearchTwoCharacters(benchmark::State& state)
{
    search_screenful(state, ensure_indexed(static_cast<int>(state.range(0))), kWords);
}
BENCHMARK(BM_SearchTwoCharacters)->Arg(100000)->Arg(1000000)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_SearchOneCharacter(benchmark::State& state)
{
    const QStringList characters = {QStringLiteral("雪"), QStringLiteral("妈"), QStringLiteral("机"),
                                    QStringLiteral("秋"), QStringLiteral("湖")};
    search_screenful(state, ensure_indexed(static_cast<int>(state.range(0))), characters);
}
BENCHMARK(BM_SearchOneCharacter)->Arg(100000)->Arg(1000000)->Iterations(100)->Unit(benchmark::kMillisecond);

// A word found nowhere: the whole journal's candidates are read, none kept.
void BM_SearchAbsent(benchmark::State& state)
{
    search_screenful(state, ensure_indexed(static_cast<int>(state.range(0))),
                     {QStringLiteral("天气 没有这个词"), QStringLiteral("Sorvik")}, false);
}
BENCHMARK(BM_SearchAbsent)->Arg(100000)->Arg(1000000)->Iterations(100)->Unit(benchmark::kMillisecond);

// Without the index: the journal read newest first until a screenful is found.
void BM_SearchUnindexed(benchmark::State& state)
{
    search_screenful(state, bench::ensure_store(bench::lifetime_shape(static_cast<int>(state.range(0)))), kWords);
}
BENCHMARK(BM_SearchUnindexed)->Arg(100000)->Iterations(100)->Unit(benchmark::kMillisecond);

// Writing with the index as the program does: one durable entry through the Diary, which
// indexes it on its worker after the commit, against one fsync of a small file in the same
// directory, turn about. Entries come one at a time, as a user writes them: the worker has
// indexed the last and finished its pass before the next is timed, and meanwhile this thread
// runs its events as the window's thread does between entries.
// Each of the two is timed after the same quiet spell with nothing on the disk: the first sync
// after a pause costs more than one straight after another (here 0.25-0.5 ms against 0.16), so
// timing the fsync right behind the add would hand it the cheap slot every time.
void BM_AddEntryIndexed(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(100000);
    const QString path = bench::scratch_dir() + QStringLiteral("/add-entry-indexed.mdb");
    bench::copy_durably(ensure_indexed(shape), path);
    const QString floor_path = bench::scratch_dir() + QStringLiteral("/fsync-floor-indexed.bin");
    const int fd = ::open(QFile::encodeName(floor_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char page[4096] = {};
    if (fd < 0 || ::pwrite(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page) || ::fsync(fd) != 0) {
        state.SkipWithError("cannot write the fsync floor file");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    std::mt19937 random(11);
    Samples add;
    Samples floor;
    double catch_up_waits = 0;
    {
        app::DiaryAndUpkeep running(path, bench::database_password());
        diary::Diary& diary = running.diary;
        diary.open();
        store::JournalStore& journals = diary.store();
        // An index an earlier build made is migrated first, so no timing below includes it.
        search::update_search_index(journals);
        search::drop_leftover_indexes(journals);
        // The window's thread between two things a user does: its events, and nothing written.
        const auto quiet_spell = [] {
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(10)) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        };
        int i = 0;
        for (auto _ : state) {
            const bench::NewEntry entry = bench::new_entry(shape, i++, random);
            bool pass_done = false;
            const QMetaObject::Connection watching =
                QObject::connect(&diary, &diary::Diary::index_pass_done, [&] { pass_done = true; });
            quiet_spell();
            add.time([&] { diary.add_entry(bench::journal_number(0), entry.day, entry.time, entry.text); });
            const qint64 added = journals.database().last_insert_rowid();
            const auto waiting = std::chrono::steady_clock::now();
            while (search::search_index::frontier(journals.database()) < added || !pass_done) {
                if (std::chrono::steady_clock::now() - waiting > std::chrono::seconds(30)) {
                    state.SkipWithError("the worker did not index the new entry");
                    break;
                }
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            catch_up_waits += std::chrono::duration<double>(std::chrono::steady_clock::now() - waiting).count();
            QObject::disconnect(watching);
            quiet_spell();
            floor.time([&] {
                page[0] = static_cast<char>(i);
                if (::pwrite(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page) || ::fsync(fd) != 0)
                    state.SkipWithError("fsync failed");
            });
        }
        if (search::search_entries(journals, bench::journal_number(0), QStringLiteral("天"), 1).empty())
            state.SkipWithError("the new entries were not found");
    }
    ::close(fd);
    QFile::remove(floor_path);
    bench::remove_store_files(path);
    add.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    state.counters["ratio_p50"] = add.median() / floor.median();
    state.counters["ratio_p99"] = add.p99() / floor.p99();
    // How long after its add the worker had indexed an entry, on average (the floor's fsync included).
    state.counters["indexed_after_ms"] = catch_up_waits / static_cast<double>(std::max<qint64>(1, state.iterations())) * 1e3;
}
BENCHMARK(BM_AddEntryIndexed)->Iterations(1000)->Unit(benchmark::kMillisecond);

// Changing and deleting one entry with the index, beside a durable add_entry on the same store,
// turn about: each of the three one transaction with a full sync. The entries are picked at
// random over the whole diary, so the index's pages they touch are rarely cached.
void BM_CorrectEntryIndexed(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    const QString path = bench::scratch_dir() + QStringLiteral("/correct-indexed.mdb");
    bench::copy_durably(bench::ensure_indexed(shape), path);
    std::mt19937 random(23);
    Samples add;
    Samples change;
    Samples remove;
    {
        auto journals = search::open_indexed_store(path, bench::database_password());
        // A cached store indexed by an earlier build is indexed afresh first, as the diary's
        // worker does after a hand-over, so no timing below includes it.
        search::drop_leftover_indexes(*journals);
        qint64 largest = 0;
        {
            store::Statement rows(journals->database(), "SELECT max(rowid) FROM entries");
            rows.step();
            largest = rows.column_int(0);
        }
        std::uniform_int_distribution<qint64> pick(1, largest);
        // A living entry chosen at random, and its journal.
        const auto random_entry = [&] {
            for (;;) {
                store::Statement row(journals->database(), "SELECT journal_id FROM entries WHERE rowid = ?");
                const qint64 rowid = pick(random);
                row.bind(1, rowid);
                if (row.step())
                    return std::make_pair(static_cast<qint32>(row.column_int(0)), rowid);
            }
        };
        int i = 0;
        for (auto _ : state) {
            const bench::NewEntry entry = bench::new_entry(shape, i++, random);
            add.time([&] { journals->add_entry(bench::journal_number(0), entry.day, entry.time, entry.text); });
            // The entry as a window read it: the reading is not what is measured.
            const store::Entry changed = *journals->entry_at(random_entry().second);
            change.time([&] { journals->update_entry(changed, entry.text); });
            const store::Entry removed = *journals->entry_at(random_entry().second);
            remove.time([&] { journals->delete_entry(removed); });
        }
        if (search::search_entries(*journals, bench::journal_number(0), QStringLiteral("天"), 1).empty())
            state.SkipWithError("the new entries were not found");
    }
    bench::remove_store_files(path);
    change.report(state, "", "ms", 1e3);
    remove.report(state, "delete_", "ms", 1e3);
    add.report(state, "add_", "ms", 1e3);
    state.counters["ratio_change_p50"] = change.median() / add.median();
    state.counters["ratio_delete_p50"] = remove.median() / add.median();
}
BENCHMARK(BM_CorrectEntryIndexed)->Arg(100000)->Arg(1000000)->Iterations(200)->Unit(benchmark::kMillisecond);

// Deleting a journal of 100 000 entries with its index as the program runs it, through the
// Diary, each time on a fresh copy of the store: the quick step on this thread (the window's),
// the rest on the diary's worker, while this thread files an entry in another journal every 50 ms
// as someone writing on would. The window's longest wait is the longest of the quick step and
// those entries; the floor is the longest entry of the same loop with nothing in the background,
// measured turn about just before. Done: the entries removed and the index cleared; then the
// freed pages given back (for an earlier build's diary that includes its switch-over).
// Arg 0: the store as an earlier build made it, which gives no pages back (the first big delete
// zeroes every freed page and switches it over); arg 1: the same store as every new diary is
// made, giving pages back. Both are copied whole once (and cached), so neither starts with free
// pages.
QString delete_source(bool gives_back)
{
    // This build's generator makes diaries that give pages back.
    const QString made = bench::ensure_indexed(bench::delete_shape());
    const QString copy =
        QString(made).replace(QStringLiteral(".mdb"), gives_back ? QStringLiteral("-incremental.mdb") : QStringLiteral("-earlier.mdb"));
    if (!QFileInfo::exists(copy)) {
        const QString partial = copy + QStringLiteral(".generating");
        bench::copy_durably(made, partial);
        {
            store::Database db = store::Database::open_existing(partial, bench::database_password().toUtf8(), 5000);
            db.exec(gives_back ? "PRAGMA auto_vacuum = INCREMENTAL; VACUUM;" : "PRAGMA auto_vacuum = NONE; VACUUM;");
            store::Statement mode(db, "PRAGMA auto_vacuum");
            if (!mode.step() || mode.column_int(0) != (gives_back ? 2 : 0))
                throw std::runtime_error("the copy for the delete benchmark did not take its page mode");
        }
        QFile::rename(partial, copy);
    }
    return copy;
}

// The least the engine needs for the same removal: on a fresh copy, with nothing else running,
// the journal's entries deleted and its index dropped in one transaction (zeroing freed pages
// as the program does in a diary that does not give them back), committed and synced (and not
// yet copied from the log into the file, which the program's worker does as it goes).
double bare_removal_seconds(const QString& source, const QString& path, qint32 journal_id)
{
    bench::copy_durably(source, path);
    double seconds = 0;
    {
        store::Database db = store::Database::open_existing(path, bench::database_password().toUtf8(), 5000);
        store::Statement vacuum_mode(db, "PRAGMA auto_vacuum");
        vacuum_mode.step();
        const bool zeroing = vacuum_mode.column_int(0) != 2;
        vacuum_mode.reset();
        db.exec(zeroing ? "PRAGMA secure_delete = ON" : "PRAGMA secure_delete = OFF");
        db.exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = OFF; PRAGMA wal_autocheckpoint = 0");
        const QByteArray sql = QStringLiteral("BEGIN IMMEDIATE; DELETE FROM entries WHERE journal_id = %1;"
                                              " DROP TABLE entry_grams_%1; COMMIT;")
                                   .arg(journal_id)
                                   .toLatin1();
        const auto start = std::chrono::steady_clock::now();
        db.exec(sql.constData());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bench::remove_store_files(path);
    return seconds;
}

// An entry filed every 50 ms for `seconds` into a fresh copy of `source` with nothing else to do:
// the longest the window waited. The longest of thousands of entries is what the machine's slowest
// moments cost, and a wait after a delete is read beside it.
double longest_wait_writing(const QString& source, const QString& path, double seconds)
{
    using Clock = std::chrono::steady_clock;
    bench::copy_durably(source, path);
    double longest = 0;
    {
        app::DiaryAndUpkeep running(path, bench::database_password());
        diary::Diary& diary = running.diary;
        diary.open();
        std::mt19937 random(7);
        const auto start = Clock::now();
        for (int k = 0; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
            const auto before = Clock::now();
            diary.add_entry(bench::journal_number(1), QStringLiteral("2030/1/1"), bench::entry_time(k % 100, 100),
                            bench::entry_text(random));
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - before).count());
        }
    }
    bench::remove_store_files(path);
    return longest;
}

void BM_DeleteJournalIndexed(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const QString source = delete_source(state.range(0) == 1);
    const QString path = bench::scratch_dir() + QStringLiteral("/delete-indexed.mdb");
    const qint32 writing_in = bench::journal_number(1);
    Samples longest;
    Samples longest_giving_back;
    Samples quick;
    Samples floor;
    Samples done;
    Samples given_back;
    Samples bare;
    Samples removal_wait;
    Samples quiet;
    // The same two minutes of entries as one delete's, once, with nothing behind them.
    quiet.add(longest_wait_writing(source, path, 120));
    for (auto _ : state) {
        // Turn about with the program's delete, so a busier machine slows both alike.
        bare.add(bare_removal_seconds(source, path, bench::journal_number(0)));
        bench::copy_durably(source, path);
        double wait = 0;
        double wait_giving_back = 0;
        double done_s = 0;
        std::optional<double> given_back_s; // none: not within the two minutes
        bool whole = false;
        {
            app::DiaryAndUpkeep running(path, bench::database_password());
            diary::Diary& diary = running.diary;
            diary.open();
            const store::Database probe =
                store::Database::open_existing(path, bench::database_password().toUtf8(), 5000, store::Access::ReadOnly);
            std::mt19937 random(7);
            int k = 0;
            const auto write_one = [&] {
                const auto start = Clock::now();
                try {
                    diary.add_entry(writing_in, QStringLiteral("2030/1/1"), bench::entry_time(k++ % 100, 100),
                                    bench::entry_text(random));
                } catch (const store::StoreError& error) {
                    std::fprintf(stderr, "the window's entry failed: %s\n", error.what());
                }
                return std::chrono::duration<double>(Clock::now() - start).count();
            };
            double floor_longest = 0;
            for (int i = 0; i < 20; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                QCoreApplication::processEvents();
                floor_longest = std::max(floor_longest, write_one());
            }
            floor.add(floor_longest);

            const auto start = Clock::now();
            const auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
            qint32 deleted = 0;
            wait = quick.time([&] { deleted = diary.delete_journal(bench::kBigJournal); });
            const auto pragma = [&probe](const char* sql) {
                store::Statement row(probe, sql);
                return row.step() ? row.column_int(0) : -1;
            };
            const auto removed = [&] { return !store::has_hidden_entries(probe) && !search::search_index::has_leftovers(probe); };
            while (since_start() < 120) {
                // Until the delete is done, it is looked for every 5 ms between two entries:
                // looked for only after each entry, its time was rounded up by as much as 50 ms.
                const auto next_entry = Clock::now() + std::chrono::milliseconds(50);
                while (Clock::now() < next_entry) {
                    std::this_thread::sleep_for(done_s == 0 ? std::chrono::milliseconds(5) : next_entry - Clock::now());
                    if (done_s == 0 && removed())
                        done_s = since_start();
                }
                QCoreApplication::processEvents();
                const double one = write_one();
                (done_s == 0 ? wait : wait_giving_back) = std::max(done_s == 0 ? wait : wait_giving_back, one);
                if (done_s == 0 && removed())
                    done_s = since_start();
                if (done_s != 0 && pragma("PRAGMA freelist_count") == 0 && pragma("PRAGMA auto_vacuum") == 2) {
                    given_back_s = since_start() - done_s;
                    break;
                }
            }
            whole = deleted == bench::journal_number(0) && done_s != 0 &&
                    search::search_entries(diary.store(), deleted, QStringLiteral("天"), 1).empty();
        }
        removal_wait.add(wait);
        longest_giving_back.add(wait_giving_back);
        wait = std::max(wait, wait_giving_back);
        longest.add(wait);
        done.add(done_s);
        if (given_back_s)
            given_back.add(*given_back_s);
        if (!whole) {
            state.SkipWithError("the big journal was not deleted whole");
            break;
        }
        state.SetIterationTime(wait);
    }
    bench::remove_store_files(path);
    longest.report(state, "", "ms", 1e3);
    quick.report(state, "quick_", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    done.report(state, "done_", "ms", 1e3);
    bare.report(state, "bare_", "ms", 1e3);
    // Giving pages back steps aside while the window writes: with an entry every 50 ms it may
    // wait past the two minutes.
    if (!given_back.empty())
        given_back.report(state, "given_back_", "ms", 1e3);
    longest_giving_back.report(state, "giving_back_wait_", "ms", 1e3);
    removal_wait.report(state, "removal_wait_", "ms", 1e3);
    quiet.report(state, "quiet_", "ms", 1e3);
}
BENCHMARK(BM_DeleteJournalIndexed)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// How long an entry waits while the diary's workers write: every entry filed (one every 50 ms, as
// someone writing on) timed one by one, p50 and p99. Arg 0: a 10 000-entry diary without its index
// opened as the program opens it, the first entry 0.2 s after the opening, while the workers
// build the index, for 6 s. Arg 1: a 333 334-entry journal with its index deleted, entries filed
// until its removal is done (at most 2 min). The floor is the same loop on a quiet diary (the
// 10 000 entries already indexed; the same big diary, nothing deleted), measured turn about.
struct EntryWaits {
    Samples waits;
    double done_s = 0;
};

EntryWaits entry_waits(const QString& source, const QString& path, bool delete_big, double seconds)
{
    using Clock = std::chrono::steady_clock;
    bench::copy_durably(source, path);
    EntryWaits result;
    {
        app::DiaryAndUpkeep running(path, bench::database_password());
        diary::Diary& diary = running.diary;
        const auto opened = Clock::now();
        diary.open();
        const auto since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
        while (since(opened) < 0.2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            QCoreApplication::processEvents();
        }
        std::optional<store::Database> probe;
        if (delete_big) {
            probe.emplace(store::Database::open_existing(path, bench::database_password().toUtf8(), 5000,
                                                         store::Access::ReadOnly));
            diary.delete_journal(bench::kBigJournal);
        }
        const auto removed = [&] {
            return !store::has_hidden_entries(*probe) && !search::search_index::has_leftovers(*probe);
        };
        const auto start = Clock::now();
        std::mt19937 random(7);
        for (int k = 0; since(start) < seconds; ++k) {
            // The first at 0.2 s after the opening, the next every 50 ms.
            const auto next_entry = Clock::now() + std::chrono::milliseconds(k == 0 ? 0 : 50);
            while (Clock::now() < next_entry) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                QCoreApplication::processEvents();
            }
            result.waits.time([&] {
                diary.add_entry(bench::journal_number(1), QStringLiteral("2030/1/1"), bench::entry_time(k % 100, 100),
                                bench::entry_text(random));
            });
            if (delete_big && removed()) {
                result.done_s = since(start);
                break;
            }
        }
    }
    bench::remove_store_files(path);
    return result;
}

void BM_EntryWaitBehindWorkers(benchmark::State& state)
{
    const bool delete_big = state.range(0) == 1;
    const QString source = delete_big ? bench::ensure_indexed(bench::delete_shape(333334))
                                      : bench::ensure_store(bench::lifetime_shape(10000));
    const QString quiet_source = delete_big ? source : ensure_indexed(10000);
    const QString path = bench::scratch_dir() + QStringLiteral("/entry-wait.mdb");
    const double seconds = delete_big ? 120 : 6;
    Samples waits;
    Samples floor;
    Samples done;
    double longest = 0;
    double first = 0;
    for (auto _ : state) {
        EntryWaits quiet = entry_waits(quiet_source, path, false, delete_big ? 10 : seconds);
        EntryWaits busy = entry_waits(source, path, delete_big, seconds);
        if (delete_big && busy.done_s == 0) {
            state.SkipWithError("the big journal was not removed within the two minutes");
            break;
        }
        quiet.waits.each([&](double v) { floor.add(v); });
        bool at_first = true;
        busy.waits.each([&](double v) {
            waits.add(v);
            longest = std::max(longest, v);
            if (std::exchange(at_first, false))
                first = std::max(first, v);
        });
        done.add(busy.done_s);
    }
    waits.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    if (delete_big)
        done.report(state, "done_", "ms", 1e3);
    state.counters["ratio_p99"] = waits.p99() / floor.p99();
    state.counters["longest_ms"] = longest * 1e3;
    state.counters["first_longest_ms"] = first * 1e3;
}
BENCHMARK(BM_EntryWaitBehindWorkers)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

// What the index costs on disk and to build (once, when the cached indexed store is made).
void BM_SearchIndexSize(benchmark::State& state)
{
    const int entries = static_cast<int>(state.range(0));
    const QString indexed = ensure_indexed(entries);
    const QString plain = bench::ensure_store(bench::lifetime_shape(entries));
    for (auto _ : state) {
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["before_MiB"] = static_cast<double>(bench::file_size(plain)) / kMiB;
    state.counters["after_MiB"] = static_cast<double>(bench::file_size(indexed)) / kMiB;
    QFile record(bench::build_seconds_path(indexed));
    if (record.open(QIODevice::ReadOnly))
        state.counters["build_s"] = record.readAll().toDouble();
}
BENCHMARK(BM_SearchIndexSize)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The diary hands work back to the thread that made it through its event loop, as the window's.
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    return bench::run_benchmarks(argc, argv);
}
