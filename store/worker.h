#pragma once
// The one way the program runs work in the background (the whole-file check, snapshots, search,
// index upkeep, clearing a deleted journal's index): a thread below the window's priority, with a
// stop token the job checks between its steps and that also ends a statement running on the
// job's connection. The worker asks its job to stop and waits for it when it goes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace store {

class InterruptOn;

class StopToken {
public:
    StopToken() = default;
    StopToken(const StopToken&) = delete;
    StopToken& operator=(const StopToken&) = delete;

    bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }
    // Safe from any thread; also interrupts the statements of the connections watching it.
    void request_stop() noexcept;
    const std::atomic<bool>& flag() const noexcept { return stop_; }
    // Throws StoreError (Interrupted) once stop was asked for.
    void throw_if_stopped() const;

    // For InterruptOn: the connection is told at once when stop is asked for.
    void watch(const InterruptOn* watcher) const;
    void unwatch(const InterruptOn* watcher) const;

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::vector<const InterruptOn*> watchers_;
};

class Worker {
public:
    // Starts the job at once on a thread of its own.
    explicit Worker(std::function<void(const StopToken&)> job);
    // Asks the job to stop and waits for it.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Safe from any thread.
    void request_stop() noexcept { token_.request_stop(); }
    const StopToken& token() const { return token_; }

private:
    StopToken token_;
    std::thread thread_;
};

// What the window's connection is doing, for the workers that step aside for it: when it last
// found the lock taken and last began a write, and the work to pause the moment it waits.
// Safe from any thread.
class WindowTraffic {
public:
    using Clock = std::chrono::steady_clock;

    // The window found the lock taken: the work registered as pausable is asked to stop.
    void window_waits();
    // The window begins a write.
    void window_writes() { wrote_ = Clock::now().time_since_epoch().count(); }
    // For a worker's connection before each write: while the window waits for the lock, waits
    // (a little while at most) until it has taken it.
    void let_the_window_go_first() const;
    // The window has written nothing for `quiet`.
    bool window_quiet_for(std::chrono::milliseconds quiet) const
    {
        return Clock::now() - Clock::time_point(Clock::duration(wrote_.load())) >= quiet;
    }
    // While set, `pause` is asked to stop whenever the window waits; null to clear.
    void set_pausable(StopToken* pause);
    // Asks the work registered as pausable to stop now.
    void pause_work();

private:
    // When the window last found the lock taken and last began a write (steady clock, ns).
    std::atomic<std::int64_t> looked_{std::numeric_limits<std::int64_t>::min() / 2};
    std::atomic<std::int64_t> wrote_{std::numeric_limits<std::int64_t>::min() / 2};
    std::mutex mutex_;
    StopToken* pause_ = nullptr;
};

// How long a worker's write transaction may hold the lock before it commits: an entry the window
// files meanwhile waits for it, so the work is cut into pieces of this length, not of so many rows
// (a row's cost varies tenfold between a quiet machine and a busy one, and with the row's size).
inline constexpr std::chrono::milliseconds kWorkerChunk{6};

// Times the work of one transaction against kWorkerChunk.
class ChunkClock {
public:
    using Clock = std::chrono::steady_clock;
    ChunkClock() : start_(Clock::now()) {}
    bool spent() const { return Clock::now() - start_ >= kWorkerChunk; }
    Clock::duration elapsed() const { return Clock::now() - start_; }

private:
    Clock::time_point start_;
};

// Rows per transaction for work done in statements of many rows at once (a DELETE ... LIMIT):
// each transaction's length, commit included, sizes the next so it takes about kWorkerChunk.
class ChunkRows {
public:
    // `most` bounds the rows whatever the time; the first transaction takes `first`.
    explicit ChunkRows(int most, int first = 64) : most_(most), rows_(std::min(first, most)) {}
    int rows() const { return rows_; }
    // What the last transaction of rows() rows took.
    void took(ChunkClock::Clock::duration elapsed);

private:
    int most_;
    int rows_;
};

// Lowers the calling thread's scheduling priority, so background work never takes the processor
// from the window (Linux: a per-thread nice of 10).
void yield_to_the_window();

} // namespace store
