// Merging two copies of a diary of 100 000 entries a month apart: each side made 1 000 changes
// (new entries, edits, some of the same entries edited on both, deletions), then one side's
// records are merged into the other. Timed twice: the changes alone (what a segment carries), and
// the other copy read whole (what "合并另一本日记…" reads), each with the search index kept.

#include "bench_data.h"
#include "identity.h"
#include "journal_store.h"
#include "merge.h"
#include "rules.h"
#include "samples.h"
#include "schema.h"
#include "search_index.h"
#include "store_error.h"

#include <QDir>

#include <benchmark/benchmark.h>
#include <random>

using bench::Samples;

namespace {

const QString kSideA = QStringLiteral("0b5f2a64-1c3d-4e8f-9a7b-6c5d4e3f2a10");
const QString kSideB = QStringLiteral("7e9d8c1b-2a3f-4b5c-8d6e-1f0a9b8c7d21");

// `count` changes on one side: a third new entries, a third edits, a third deletions, the edits
// drawn half from entries the other side edits too.
void change_side(const QString& path, const QString& installation, int count, quint32 seed)
{
    store::use_installation_id(installation);
    const auto diary = search::open_indexed_store(path, bench::database_password());
    const qint32 journal = bench::journal_number(0);
    std::vector<store::Entry> entries = diary->entries_by_day(journal);
    std::mt19937 random(seed);
    std::mt19937 shared(7);
    for (int i = 0; i < count; ++i) {
        try {
            switch (i % 3) {
            case 0:
                diary->add_entry(journal, store::date_text(QDate::currentDate()), bench::entry_time(i % 10, 10),
                                 bench::entry_text(random));
                break;
            case 1: {
                std::mt19937& which = i % 2 == 0 ? shared : random;
                diary->update_entry(entries[which() % entries.size()], bench::entry_text(random));
                break;
            }
            default:
                diary->delete_entry(entries[random() % entries.size()]);
                break;
            }
        } catch (const store::StoreError&) {
            // an entry changed or deleted before on this side: the change is another
        }
    }
    store::use_installation_id(QString());
}

std::vector<syncing::Record> records_of(const QString& path, const syncing::RecordFilter& filter)
{
    const auto diary = store::open_journal_store(path, bench::database_password(), store::Access::ReadOnly);
    std::vector<syncing::Record> records;
    syncing::read_records(diary->database(), filter, [&records](const syncing::Record& record) { records.push_back(record); });
    return records;
}

void BM_MergeAfterAMonthApart(benchmark::State& state)
{
    const int changes = static_cast<int>(state.range(0));
    const QString plain = bench::ensure_store(bench::lifetime_shape(100000));
    const QDir scratch(bench::scratch_dir());
    const QString base = scratch.filePath(QStringLiteral("merge-base.mdb"));
    const QString a = scratch.filePath(QStringLiteral("merge-a.mdb"));
    const QString b = scratch.filePath(QStringLiteral("merge-b.mdb"));
    const QString target = scratch.filePath(QStringLiteral("merge-target.mdb"));
    for (const QString& path : {base, a, b, target})
        bench::remove_store_files(path);
    bench::copy_durably(plain, base);
    {
        const auto diary = search::open_indexed_store(base, bench::database_password());
        store::schema::upgrade(diary->database());
        store::assign_missing_identities(diary->database(), diary->date_reader(), nullptr);
        search::update_search_index(*diary);
    }
    bench::copy_durably(base, a);
    bench::copy_durably(base, b);
    change_side(a, kSideA, changes, 1);
    change_side(b, kSideB, changes, 2);
    // A's own changes since the fork: every version A's installation wrote.
    const std::vector<syncing::Record> since = records_of(a, {kSideA, {}});
    const std::vector<syncing::Record> whole = records_of(a, {});

    Samples changes_only;
    Samples whole_file;
    int copies = 0;
    for (auto _ : state) {
        for (Samples* samples : {&changes_only, &whole_file}) {
            bench::remove_store_files(target);
            bench::copy_durably(b, target);
            const auto diary = search::open_indexed_store(target, bench::database_password());
            store::use_installation_id(kSideB);
            const std::vector<syncing::Record>& records = samples == &changes_only ? since : whole;
            samples->time([&] {
                const syncing::MergeReport report = syncing::apply_records(*diary, records, false, &search::search_index_keeper());
                copies = report.conflict_copies;
            });
            store::use_installation_id(QString());
        }
    }
    changes_only.report(state, "", "ms", 1e3);
    whole_file.report(state, "whole_", "ms", 1e3);
    state.counters["records_changes"] = static_cast<double>(since.size());
    state.counters["records_whole"] = static_cast<double>(whole.size());
    state.counters["conflict_copies"] = copies;
}
BENCHMARK(BM_MergeAfterAMonthApart)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
