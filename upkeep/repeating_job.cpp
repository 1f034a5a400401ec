/*
 * Runs passes on a worker thread that later() starts when none is running; run() loops until no
 * ask is left or a stop is requested. The flags are shared under mutex_, which is not held during
 * a pass.
 */
#include "repeating_job.h"

#include "worker.h"

#include <utility>

namespace upkeep {

RepeatingJob::RepeatingJob(Pass pass) : pass_(std::move(pass)) {}

RepeatingJob::~RepeatingJob() { stop(); }

void RepeatingJob::later()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    again_ = true;
    if (running_ || stopped_)
        return;
    running_ = true;
    // The last worker has finished its loop (it cleared running_): this only reaps it.
    worker_ = std::make_unique<store::Worker>([this](const store::StopToken& stop) { run(stop); });
}

void RepeatingJob::run(const store::StopToken& stop)
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Tested and cleared under one lock, so a concurrent later() is either seen here or
            // starts a new worker.
            if (!again_ || stop.stop_requested()) {
                running_ = false;
                return;
            }
            // Cleared before the pass: three asks during it set the flag once and give one more
            // pass.
            again_ = false;
        }
        pass_(stop);
    }
}

void RepeatingJob::stop(const std::function<void()>& meanwhile)
{
    std::unique_ptr<store::Worker> worker;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        worker = std::move(worker_);
    }
    if (worker)
        worker->request_stop();
    if (meanwhile)
        meanwhile();
    // Waits without the lock, which run() needs to finish.
    worker.reset(); // waits
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
    again_ = false;
    running_ = false;
}

} // namespace upkeep
