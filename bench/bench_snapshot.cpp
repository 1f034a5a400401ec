// Snapshots at a lifetime's scale: writing one as the program does (the search index left out;
// copy, sync, reopen and full check) of the 100 000- and 1 000 000-entry diaries with their
// index, the check on its own, the disk space retention lets backup/ take, and how long quitting
// waits for a snapshot being written.

#include "bench_data.h"
#include "samples.h"
#include "search_index.h"
#include "snapshot_policy.h"
#include "journal_store.h"
#include "restore.h"
#include "snapshots.h"
#include "worker.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <optional>
#include <thread>
#include <unistd.h>

using bench::Samples;

namespace {

void BM_Snapshot(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    const QString path = bench::ensure_indexed(shape);
    const QString without_index = bench::ensure_store(shape);
    const QString password = bench::database_password();
    const QString backup = bench::scratch_dir() + QStringLiteral("/backup");
    QDir(backup).removeRecursively();
    Samples write;
    Samples check;
    QDateTime now(QDate(2024, 6, 1), QTime(9, 0));
    qint64 snapshot_bytes = 0;
    for (auto _ : state) {
        snapshots::SnapshotOutcome outcome;
        write.time([&] {
            outcome = snapshots::write_snapshot(path, password, backup, now, nullptr, {},
                                            &search::search_index::is_index_table);
        });
        if (outcome.status != snapshots::SnapshotOutcome::Status::Written) {
            state.SkipWithError(outcome.detail.c_str());
            break;
        }
        check.time([&] { snapshots::check_snapshot(outcome.path, password); });
        snapshot_bytes = bench::file_size(outcome.path);
        QFile::remove(outcome.path);
        now = now.addDays(1);
    }
    write.report(state, "", "ms", 1e3);
    check.report(state, "check_", "ms", 1e3);
    const double diary_bytes = static_cast<double>(bench::file_size(path));
    const double plain_bytes = static_cast<double>(bench::file_size(without_index));
    // Retention keeps at most its room beside the newest snapshot; the next one is written beside them.
    const double most = static_cast<double>((snapshots::kKeptSnapshotsRoom + 1) * snapshot_bytes);
    state.counters["diary_MiB"] = diary_bytes / (1 << 20);
    state.counters["plain_MiB"] = plain_bytes / (1 << 20);
    state.counters["snapshot_MiB"] = static_cast<double>(snapshot_bytes) / (1 << 20);
    state.counters["kept_multiple"] = most / diary_bytes;
    state.counters["kept_multiple_plain"] = most / plain_bytes;
    QDir(backup).removeRecursively();
}
BENCHMARK(BM_Snapshot)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A snapshot beside the least a copy of the same diary costs: the file copied and synced
// (bench::copy_durably), measured turn about with the snapshot as the program writes it (copy,
// sync, reopen, full check). The diary without its index, which the snapshot leaves out anyway:
// the copy of the file is then no larger than what the snapshot writes.
void BM_SnapshotBesideCopy(benchmark::State& state)
{
    const QString path = bench::ensure_store(bench::lifetime_shape(static_cast<int>(state.range(0))));
    const QString password = bench::database_password();
    const QString backup = bench::scratch_dir() + QStringLiteral("/beside-backup");
    const QString copy = bench::scratch_dir() + QStringLiteral("/beside-copy.mdb");
    QDir(backup).removeRecursively();
    Samples write;
    Samples floor;
    QDateTime now(QDate(2024, 6, 1), QTime(9, 0));
    for (auto _ : state) {
        floor.time([&] { bench::copy_durably(path, copy); });
        QFile::remove(copy);
        snapshots::SnapshotOutcome outcome;
        write.time([&] {
            outcome = snapshots::write_snapshot(path, password, backup, now, nullptr, {},
                                                &search::search_index::is_index_table);
        });
        if (outcome.status != snapshots::SnapshotOutcome::Status::Written) {
            state.SkipWithError(outcome.detail.c_str());
            break;
        }
        QFile::remove(outcome.path);
        now = now.addDays(1);
    }
    write.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    state.counters["ratio_p50"] = write.median() / floor.median();
    state.counters["diary_MiB"] = static_cast<double>(bench::file_size(path)) / (1 << 20);
    QDir(backup).removeRecursively();
}
BENCHMARK(BM_SnapshotBesideCopy)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Restoring a damaged diary as the program does, beside a copy of the snapshot with fsync, turn
// about: a fresh copy of the diary with its snapshot, then a byte flipped in a page in its middle;
// first the newest good snapshot found (every snapshot checked, as the offer does), then the
// restore itself (the broken file set aside, the snapshot copied and checked, what the broken
// file still holds added back, checked again, written over the diary).
void BM_RestoreBesideCopy(benchmark::State& state)
{
    const QString source = bench::ensure_store(bench::lifetime_shape(static_cast<int>(state.range(0))));
    const QString password = bench::database_password();
    const QString dir = bench::scratch_dir() + QStringLiteral("/restore");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/Xjournal.mdb");
    const QString backup = dir + QStringLiteral("/backup");
    const QString copy = bench::scratch_dir() + QStringLiteral("/restore-copy.mdb");
    bench::copy_durably(source, path);
    const snapshots::SnapshotOutcome written =
        snapshots::write_snapshot(path, password, backup, QDateTime(QDate(2024, 6, 1), QTime(9, 0)), nullptr, {},
                                  &search::search_index::is_index_table);
    if (written.status != snapshots::SnapshotOutcome::Status::Written) {
        state.SkipWithError(written.detail.c_str());
        return;
    }
    Samples restore;
    Samples find;
    Samples floor;
    std::map<int, double> step_ms; // summed over the two runs, halved
    Samples first_search;
    Samples whole_search;
    for (auto _ : state) {
        floor.time([&] { bench::copy_durably(written.path, copy); });
        QFile::remove(copy);
        bench::copy_durably(source, path);
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadWrite) || !file.seek((file.size() / 4096 / 2) * 4096 + 2000)) {
                state.SkipWithError("the diary could not be damaged");
                break;
            }
            char byte = 0;
            file.peek(&byte, 1);
            byte = static_cast<char>(~byte);
            file.write(&byte, 1);
            file.flush();
            ::fsync(file.handle());
        }
        std::optional<snapshots::SnapshotInfo> snapshot;
        find.time([&] { snapshot = snapshots::newest_good_snapshot(backup, password); });
        if (!snapshot) {
            state.SkipWithError("no good snapshot was found");
            break;
        }
        // Where the time goes: each step's length, from the restore's own progress.
        std::vector<std::pair<int, std::chrono::steady_clock::time_point>> steps;
        restore.time([&] {
            const auto hold = snapshots::hold_for_restore(path);
            snapshots::restore_snapshot(*snapshot, *hold, password, QDateTime::currentDateTime(), {}, {},
                                        [&](int step) { steps.emplace_back(step, std::chrono::steady_clock::now()); });
            steps.emplace_back(snapshots::kRestoreStepCount, std::chrono::steady_clock::now());
        });
        {
            // The first search after it, its index not built yet: as the search window asks (the
            // indexed part and the newest entries, saying it left the rest out), and reading the
            // whole journal as before.
            const auto restored = store::open_journal_store(path, password);
            bool partial = false;
            first_search.time([&] {
                search::search_entries(*restored, bench::journal_number(0), QStringLiteral("鲸鱼"), 100, nullptr, &partial);
            });
            whole_search.time([&] { search::search_entries(*restored, bench::journal_number(0), QStringLiteral("鲸鱼"), 100); });
            if (!partial) {
                state.SkipWithError("the first search did not say the index is being built");
                break;
            }
        }
        for (std::size_t i = 0; i + 1 < steps.size(); ++i)
            step_ms[steps[i].first] +=
                std::chrono::duration<double, std::milli>(steps[i + 1].second - steps[i].second).count() / 2;
        for (const QString& name : QDir(dir).entryList({QStringLiteral("Xjournal.mdb.damaged-*")}, QDir::Files))
            QFile::remove(QDir(dir).filePath(name));
    }
    restore.report(state, "", "ms", 1e3);
    find.report(state, "find_", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    state.counters["ratio_p50"] = restore.median() / floor.median();
    first_search.report(state, "first_search_", "ms", 1e3);
    whole_search.report(state, "whole_search_", "ms", 1e3);
    for (const auto& [step, ms] : step_ms)
        state.counters["step" + std::to_string(step) + "_ms"] = ms;
    QDir(dir).removeRecursively();
}
BENCHMARK(BM_RestoreBesideCopy)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);

// Quitting while a snapshot is written: the program's snapshot job runs on its worker as the
// diary runs it, and is stopped at moments spread over the whole writing (copy, sync, reopen,
// check); each figure is from asking the worker to stop to the worker gone, which is what quitting
// waits for. The snapshot's whole length is measured first.
void BM_QuitDuringSnapshot(benchmark::State& state)
{
    const QString path = bench::ensure_indexed(bench::lifetime_shape(static_cast<int>(state.range(0))));
    const QString password = bench::database_password();
    const QString backup = bench::scratch_dir() + QStringLiteral("/quit-backup");
    QDir(backup).removeRecursively();
    QDateTime now(QDate(2024, 6, 1), QTime(9, 0));
    const auto job = [&](const store::StopToken& stop) {
        snapshots::write_snapshot(path, password, backup, now, &stop, {}, &search::search_index::is_index_table);
    };
    std::chrono::steady_clock::duration length{};
    {
        std::atomic_bool done{false};
        const auto begun = std::chrono::steady_clock::now();
        store::Worker whole([&](const store::StopToken&) {
            snapshots::write_snapshot(path, password, backup, now.addDays(1), nullptr, {},
                                  &search::search_index::is_index_table);
            done = true;
        });
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        length = std::chrono::steady_clock::now() - begun;
    }
    QDir(backup).removeRecursively();
    Samples wait;
    const int moments = static_cast<int>(state.max_iterations);
    int moment = 0;
    for (auto _ : state) {
        now = now.addDays(2);
        auto worker = std::make_unique<store::Worker>(job);
        std::this_thread::sleep_for(length * (2 * moment + 1) / (2 * moments));
        wait.time([&] { worker.reset(); });
        ++moment;
        QDir(backup).removeRecursively();
    }
    wait.report(state, "", "ms", 1e3);
    state.counters["snapshot_ms"] = std::chrono::duration<double, std::milli>(length).count();
}
BENCHMARK(BM_QuitDuringSnapshot)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuitDuringSnapshot)->Arg(1000000)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
