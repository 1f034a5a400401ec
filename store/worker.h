#pragma once
// The one way the program runs work in the background (the whole-file check, snapshots, search,
// index upkeep, clearing a deleted journal's index): a thread below the window's priority, with a
// stop token the job checks between its steps and that also ends a statement running on the
// job's connection. The worker asks its job to stop and waits for it when it goes.

#include <atomic>
#include <functional>
#include <thread>

namespace store {

class Database;
class InterruptOn;

class StopToken {
public:
    bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }
    // Safe from any thread.
    void request_stop() noexcept { stop_.store(true, std::memory_order_relaxed); }
    const std::atomic<bool>& flag() const noexcept { return stop_; }
    // Throws StoreError (Interrupted) once stop was asked for.
    void throw_if_stopped() const;
    // Makes statements on the connection end as Interrupted soon after stop is asked for, while
    // the returned guard lives.
    InterruptOn interrupt(const Database& db) const;

private:
    std::atomic<bool> stop_{false};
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

// Lowers the calling thread's scheduling priority, so background work never takes the processor
// from the window (Linux: a per-thread nice of 10).
void yield_to_the_window();

} // namespace store
