#include "worker.h"

#include "sqlite.h"
#include "store_error.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace store {

void StopToken::throw_if_stopped() const
{
    if (stop_requested())
        throw StoreError(StoreError::Kind::Interrupted, 0, QStringLiteral("操作已取消。"), "stopped");
}

InterruptOn StopToken::interrupt(const Database& db) const { return InterruptOn(db, stop_); }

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

void yield_to_the_window()
{
    // On Linux a thread's nice value is its own: the window's thread keeps its priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

} // namespace store
