#pragma once
// Indexes the entries the diary added, on a worker of its own after their commit, so adding an
// entry costs its own write alone. Searching reads entries not yet indexed directly, so none is
// ever missed meanwhile; one a crash left unindexed is caught up at the next start.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace store {

class JournalStore;
class StopToken;
class Worker;

class IndexCatchUp {
public:
    // `connect` opens the worker's connection (once, kept until shut_down); it must outlive this.
    explicit IndexCatchUp(std::function<std::unique_ptr<JournalStore>()> connect);
    ~IndexCatchUp();
    IndexCatchUp(const IndexCatchUp&) = delete;
    IndexCatchUp& operator=(const IndexCatchUp&) = delete;

    // Indexes what is not indexed yet, soon. Calls while it works make one more pass. Safe from
    // any thread; never throws.
    void later();
    // Stops the worker and closes its connection; the next later() starts them again.
    void shut_down();

private:
    void work(const StopToken& stop);

    std::function<std::unique_ptr<JournalStore>()> connect_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    std::unique_ptr<Worker> worker_;
};

} // namespace store
