// Snapshots at a lifetime's scale: writing one (copy, sync, reopen and full check) of the
// 100 000- and 1 000 000-entry stores, the check on its own, and the disk space retention keeps.

#include "bench_data.h"
#include "samples.h"
#include "snapshots.h"

#include <QDir>

#include <benchmark/benchmark.h>

using bench::Samples;

namespace {

// The most files retention keeps (7 days, 4 weeks, 12 months), plus the one being written.
constexpr int kMostKept = 7 + 4 + 12;

void BM_Snapshot(benchmark::State& state)
{
    const QString path = bench::ensure_store(bench::lifetime_shape(static_cast<int>(state.range(0))));
    const QString password = bench::database_password();
    const QString backup = bench::scratch_dir() + QStringLiteral("/backup");
    QDir(backup).removeRecursively();
    Samples write;
    Samples check;
    QDateTime now(QDate(2024, 6, 1), QTime(9, 0));
    qint64 snapshot_bytes = 0;
    for (auto _ : state) {
        store::SnapshotOutcome outcome;
        write.time([&] { outcome = store::write_snapshot(path, password, backup, now); });
        if (outcome.status != store::SnapshotOutcome::Status::Written) {
            state.SkipWithError(outcome.detail.c_str());
            break;
        }
        check.time([&] { store::check_snapshot(outcome.path, password); });
        snapshot_bytes = bench::file_size(outcome.path);
        QFile::remove(outcome.path);
        now = now.addDays(1);
    }
    write.report(state, "", "ms", 1e3);
    check.report(state, "check_", "ms", 1e3);
    const double diary_bytes = static_cast<double>(bench::file_size(path));
    state.counters["diary_MiB"] = diary_bytes / (1 << 20);
    state.counters["snapshot_MiB"] = static_cast<double>(snapshot_bytes) / (1 << 20);
    state.counters["kept_multiple"] = kMostKept * static_cast<double>(snapshot_bytes) / diary_bytes;
    QDir(backup).removeRecursively();
}
BENCHMARK(BM_Snapshot)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
