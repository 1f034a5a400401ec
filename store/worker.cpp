#include "worker.h"

#include "sqlite.h"
#include "store_error.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace store {

void StopToken::throw_if_stopped() const
{
    if (stop_requested())
        throw StoreError(StoreError::Kind::Interrupted, 0, QStringLiteral("操作已取消。"), "stopped");
}

void StopToken::request_stop() noexcept
{
    stop_.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const InterruptOn* watcher : watchers_)
        watcher->interrupt_now();
}

void StopToken::watch(const InterruptOn* watcher) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    watchers_.push_back(watcher);
}

void StopToken::unwatch(const InterruptOn* watcher) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), watcher), watchers_.end());
}

Worker::Worker(std::function<void(const StopToken&)> job)
    : thread_([this, job = std::move(job)] {
          yield_to_the_window();
          job(token_);
      })
{
}

Worker::~Worker()
{
    token_.request_stop();
    thread_.join();
}

void WindowTraffic::window_waits()
{
    looked_ = Clock::now().time_since_epoch().count();
    pause_work();
}

void WindowTraffic::pause_work()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pause_)
        pause_->request_stop();
}

void WindowTraffic::let_the_window_go_first() const
{
    // The window looks for the lock every 2 ms at most while it waits (see Database's busy
    // handler): once it has not looked for a while, it has taken the lock, and this worker's
    // write waits for the window's to end. A window kept waiting by another process does not
    // hold the worker up for long.
    static constexpr auto kLooksEvery = std::chrono::milliseconds(4);
    constexpr auto kStepAsideAtMost = std::chrono::milliseconds(50);
    const auto waiting = [this] {
        return Clock::now() - Clock::time_point(Clock::duration(looked_.load())) < kLooksEvery;
    };
    for (auto waited = Clock::duration::zero(); waited < kStepAsideAtMost && waiting(); waited += kLooksEvery / 2)
        std::this_thread::sleep_for(kLooksEvery / 2);
}

void WindowTraffic::set_pausable(StopToken* pause)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    pause_ = pause;
}

void ChunkRows::took(ChunkClock::Clock::duration elapsed)
{
    // Scaled toward the length wanted, by at most a factor of two upward: one quick transaction
    // (rows already in the cache) says little of the next.
    const double wanted = std::chrono::duration<double>(kWorkerChunk).count();
    const double took = std::max(std::chrono::duration<double>(elapsed).count(), 1e-4);
    const double scaled = static_cast<double>(rows_) * std::min(2.0, wanted / took);
    rows_ = static_cast<int>(std::clamp(scaled, 1.0, static_cast<double>(most_)));
}

void yield_to_the_window()
{
    // On Linux a thread's nice value is its own: the window's thread keeps its priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

} // namespace store
