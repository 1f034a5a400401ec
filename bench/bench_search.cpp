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

#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <map>
#include <memory>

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
        store = store::open_indexed_store(path, bench::database_password());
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
        samples.time([&] { found += store::search_entries(store, journal, word, kScreenful).size(); });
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
// indexed the last before the next is timed.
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
        store::Diary diary(path, bench::database_password());
        store::JournalStore& journals = diary.store();
        // An index an earlier build made is migrated first, so no timing below includes it.
        store::update_search_index(journals);
        store::drop_leftover_indexes(journals);
        const int span = shape.journals.front().span_days();
        int i = 0;
        for (auto _ : state) {
            const QString day = store::date_text(bench::kFirstDay.addDays(span + i / 10));
            const QTime time = bench::entry_time(i % 10, 10);
            const QString text = bench::entry_text(random);
            ++i;
            add.time([&] { diary.add_entry(bench::journal_number(0), day, time, text); });
            floor.time([&] {
                page[0] = static_cast<char>(i);
                if (::pwrite(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page) || ::fsync(fd) != 0)
                    state.SkipWithError("fsync failed");
            });
            const qint64 added = journals.database().last_insert_rowid();
            const auto waiting = std::chrono::steady_clock::now();
            while (store::search_index::frontier(journals.database()) < added) {
                if (std::chrono::steady_clock::now() - waiting > std::chrono::seconds(30)) {
                    state.SkipWithError("the worker did not index the new entry");
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            catch_up_waits += std::chrono::duration<double>(std::chrono::steady_clock::now() - waiting).count();
        }
        if (store::search_entries(journals, bench::journal_number(0), QStringLiteral("天"), 1).empty())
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
BENCHMARK(BM_AddEntryIndexed)->Iterations(200)->Unit(benchmark::kMillisecond);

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
        auto journals = store::open_indexed_store(path, bench::database_password());
        // A cached store indexed by an earlier build is indexed afresh first, as the diary's
        // worker does after a hand-over, so no timing below includes it.
        store::drop_leftover_indexes(*journals);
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
        const int span = shape.journals.front().span_days();
        int i = 0;
        for (auto _ : state) {
            const QString day = store::date_text(bench::kFirstDay.addDays(span + i / 10));
            const QTime time = bench::entry_time(i % 10, 10);
            const QString text = bench::entry_text(random);
            ++i;
            add.time([&] { journals->add_entry(bench::journal_number(0), day, time, text); });
            const auto [changed_journal, changed] = random_entry();
            change.time([&] { journals->update_entry(changed_journal, changed, text); });
            const auto [removed_journal, removed] = random_entry();
            remove.time([&] { journals->delete_entry(removed_journal, removed); });
        }
        if (store::search_entries(*journals, bench::journal_number(0), QStringLiteral("天"), 1).empty())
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

// Deleting a journal of 100 000 entries with its index, each time on a fresh copy of the store.
void BM_DeleteJournalIndexed(benchmark::State& state)
{
    const QString source = bench::ensure_indexed(bench::delete_shape());
    const QString path = bench::scratch_dir() + QStringLiteral("/delete-indexed.mdb");
    Samples samples;
    Samples leftovers;
    for (auto _ : state) {
        bench::copy_durably(source, path);
        auto journals = store::open_indexed_store(path, bench::database_password());
        qint32 deleted = 0;
        state.SetIterationTime(samples.time([&] { deleted = journals->delete_journal(bench::kBigJournal); }));
        if (deleted != bench::journal_number(0) ||
            !store::search_entries(*journals, deleted, QStringLiteral("天"), 1).empty()) {
            state.SkipWithError("the big journal was not deleted whole");
            break;
        }
        // What the diary's worker does afterwards, off the user-interface thread.
        leftovers.time([&] { store::drop_leftover_indexes(*journals); });
    }
    bench::remove_store_files(path);
    samples.report(state, "", "ms", 1e3);
    state.counters["leftover_drop_ms"] = leftovers.median() * 1e3;
}
BENCHMARK(BM_DeleteJournalIndexed)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
