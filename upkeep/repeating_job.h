#pragma once
// Background work that runs again while more is asked for: one pass after another on a worker
// of its own, started by the first ask; asks that come while a pass runs make one more pass.

#include <functional>
#include <memory>
#include <mutex>

namespace store {
class StopToken;
class Worker;
} // namespace store

namespace upkeep {

class RepeatingJob {
public:
    using Pass = std::function<void(const store::StopToken& stop)>;

    explicit RepeatingJob(Pass pass);
    // Stops the worker and waits for it.
    ~RepeatingJob();
    RepeatingJob(const RepeatingJob&) = delete;
    RepeatingJob& operator=(const RepeatingJob&) = delete;

    // Asks for one more pass. Safe from any thread; never throws.
    void later();
    // Stops the worker soon and waits for it; `meanwhile` runs after the stop is asked for, before
    // the wait. No pass starts meanwhile, and what was asked before is forgotten; the next later()
    // starts again. Safe from any thread but the worker's.
    void stop(const std::function<void()>& meanwhile = {});

private:
    void run(const store::StopToken& stop);

    const Pass pass_;
    std::mutex mutex_;
    bool again_ = false;   // another pass is wanted
    bool running_ = false; // the worker is at it
    bool stopped_ = false; // stopping: start none
    std::unique_ptr<store::Worker> worker_;
};

} // namespace upkeep
