#pragma once
// Indexes the entries the diary added, on a worker of its own after their commit, so adding an
// entry costs its own write alone. Searching reads entries not yet indexed directly, so none is
// ever missed meanwhile; one a crash left unindexed is caught up at the next start.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace store {
class JournalStore;
class StopToken;
class Worker;
} // namespace store

namespace search {


class IndexCatchUp {
public:
    // `connect` opens the worker's connection (once, kept until shut_down); it must outlive this.
    // `after_pass`, when given, is called on the worker after each pass.
    explicit IndexCatchUp(std::function<std::unique_ptr<store::JournalStore>()> connect,
                          std::function<void()> after_pass = {});
    ~IndexCatchUp();
    IndexCatchUp(const IndexCatchUp&) = delete;
    IndexCatchUp& operator=(const IndexCatchUp&) = delete;

    // Indexes what is not indexed yet, soon. Calls while it works make one more pass. Safe from
    // any thread; never throws.
    void later();
    // As later(), and the pass first checkpoints the log (passively: it never waits for the
    // lock), for a connection that hands its checkpoints on (Database::hand_checkpoints_to).
    // Done before the pass's own write, so that write, not the window's next, starts the log
    // afresh. Safe from any thread; never throws.
    void checkpoint_later();
    // While held, passes leave the log its length: another worker's long job writes on, and
    // cutting the log back would hold the window's write up while it copies what that job
    // wrote meanwhile. The job cuts it back itself when done. Safe from any thread.
    void hold_trimming(bool held);
    // As later(), and the pass then copies the whole log into the file and empties it, so that
    // what a delete or a change took out of the diary is in no frame of it: the file's own
    // pages were zeroed by the delete. While trimming is held, waits for it to be let go.
    // Safe from any thread; never throws.
    void erase_log_later();
    // Stops the worker and closes its connection; the next later() starts them again.
    void shut_down();

private:
    void wake(bool checkpoint, bool erase = false);
    void work(const store::StopToken& stop);

    std::function<std::unique_ptr<store::JournalStore>()> connect_;
    std::function<void()> after_pass_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool checkpoint_wanted_ = false;
    bool erase_wanted_ = false;
    std::atomic<bool> trimming_held_{false};
    std::unique_ptr<store::Worker> worker_;
};

} // namespace search
