#pragma once
// The diary file's upkeep, beside the Diary that keeps the journals: the whole-file check, the
// snapshot jobs and restoring one, clearing away what deleted journals left, giving free pages
// back, and indexing the entries added. Every job runs on a worker with a connection of its own
// that lets the window's connection go first; the session feeds it the Diary's signals.

#include "index_catch_up.h"
#include "repeating_job.h"
#include "restore.h"
#include "snapshots.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace store {
class StoreHold;
class StopToken;
} // namespace store
namespace diary {
class Diary;
}

namespace upkeep {

class WholeFileCheck;

// Takes every journal deleted from the diary at `store_path`, and every search index set aside for
// clearing, out of the snapshots in `backup_dir` (each rewritten crash-safely, keeping its time).
// Returns a line for the log. Never throws. Only for a diary that passed its whole-file check.
std::string purge_snapshots(const QString& store_path, const QString& database_password, const QString& backup_dir,
                            const QDateTime& now, const store::StopToken* stop = nullptr);

class Upkeep : public QObject {
    Q_OBJECT

public:
    // The diary must outlive it; nothing starts before it is asked.
    explicit Upkeep(diary::Diary& diary, QObject* parent = nullptr);
    // Stops every job and waits for it.
    ~Upkeep() override;
    Upkeep(const Upkeep&) = delete;
    Upkeep& operator=(const Upkeep&) = delete;

    // Checks every page of the store on a worker (see WholeFileCheck) and signals damaged when the
    // file is damaged. Once it has passed: the schema brought up to date (schema::upgrade), a
    // snapshot when the diary changed since the newest (and again a quiet minute after writes),
    // deleted journals taken out of the snapshots, what deletions left cleared away, and entries
    // not yet indexed indexed.
    void start_whole_file_check();

    // Reactions to the Diary's events, on the window's thread but where said. None throws.
    // A write: a snapshot after the next quiet minute.
    void snapshot_after_quiet();
    // A journal deleted: the snapshots lose it now, not after a quiet minute.
    void purge_snapshots_soon();
    // An entry changed or deleted: after the next quiet minute the snapshots lose its old text
    // (rewriting every snapshot at each correction would cost more than it protects).
    void purge_snapshots_after_quiet();
    // On a worker with a connection of its own, unless that is running already: removes the
    // entries deleted journals left behind, clears away their search index (slow: secure delete
    // rewrites every freed page), then gives the freed pages back to the file system and empties
    // the log, stepping aside while the window waits for the file. Cheap when there is nothing
    // to do. Safe from any thread.
    void drop_leftovers_later();
    // On a worker: gives what other writers added or changed its day and version and what they
    // deleted its tombstone, and entries of an earlier build's file their identity, batch by
    // batch. On the window's thread; never throws.
    void settle_identities_later();
    // Indexes on a worker the entries added but not yet indexed. Safe from any thread.
    void index_new_entries_later() { catch_up_.later(); }
    // As index_new_entries_later, with a checkpoint of the log first (the window's connection
    // hands its checkpoints on).
    void checkpoint_later() { catch_up_.checkpoint_later(); }
    // Something was deleted or changed: the log is emptied on the indexing worker, so no frame
    // of it holds the text that went (the file's pages were zeroed by the delete itself).
    void erase_log_later() { catch_up_.erase_log_later(); }

    // Snapshots of the store, kept in the folder "backup" beside it (see snapshots.h).
    QString backup_dir() const;
    // Writes a snapshot when the diary changed since the newest and lets go of old ones; a search
    // index set aside for clearing never goes into it. Never throws; safe from any thread; asking
    // `stop` stops it soon.
    snapshots::SnapshotOutcome take_snapshot_if_due(const store::StopToken* stop) const;
    // Takes every journal deleted from the diary, and every set-aside search index, out of the
    // existing snapshots (each rewritten crash-safely). Returns a line for the log. Never throws.
    std::string purge_snapshots(const store::StopToken* stop) const;
    // Runs take_snapshot_if_due (and purge_snapshots when `purge`) on a worker of its own, one
    // pass after another while more are asked for. Only for a diary whose whole-file check
    // passed: a damaged one could read as missing journals. Safe from any thread; never throws.
    void snapshot_later(bool purge);

    // The snapshot to offer after the store failed to open with `failure`, if any (see
    // snapshots::restore_offer); the newest good snapshot after damage found later. Both check every
    // candidate in full: slow on a large diary, so for a worker; nullopt once `stop` is asked for.
    std::optional<snapshots::SnapshotInfo> restore_offer(const store::StoreError& failure,
                                                     const store::StopToken* stop = nullptr) const;
    std::optional<snapshots::SnapshotInfo> newest_good_snapshot(const store::StopToken* stop = nullptr) const;
    // Holds the store file (see store::StoreHold) so no connection of ours, closing, checkpoints
    // into it or deletes its log. Throws StoreError.
    std::unique_ptr<store::StoreHold> hold_store() const;
    // What the look before anything opened the store found (snapshots::look_before_opening): a
    // restore keeps a pair it set aside rather than setting aside what is there by then.
    void found_before_opening(const snapshots::BeforeOpening& before) { before_opening_ = before; }
    // Stops every job, closes the Diary's connection and puts the snapshot in place of the store,
    // the broken file and its log copied aside and what they still hold added back (see
    // snapshots::restore_snapshot); the Diary's next open() opens the restored diary. No window may
    // hold the old connection. `hold` is one this process took earlier (see hold_store); null to
    // take one now. `progress` is told each step as it begins (snapshots::RestoreStep). Throws
    // StoreError.
    snapshots::RestoreOutcome restore(const snapshots::SnapshotInfo& snapshot, std::unique_ptr<store::StoreHold> hold = nullptr,
                                      const std::function<void(int step)>& progress = {});

    // The file at the diary's path is no longer the one opened (Diary::file_replaced): stops every
    // job, saves what the old file holds through the Diary's connection, closes it, and merges
    // both sides into the file now at the path (see replaced_file.h); the Diary's next open()
    // opens that file. No window may hold the old connection. Returns what to tell the user.
    // Never throws.
    QString take_in_replaced_file();

    // Stops every job soon and waits for it; the next ask starts them again.
    void stop();
    // Stops the whole-file check and the snapshot jobs alone (the first step of stop()): what
    // reads the file as a whole, before a restore replaces it.
    void stop_checking();

signals:
    // The whole-file check found the file damaged: a short Chinese message and the detail.
    void damaged(const QString& user_message, const QString& detail);

private:
    // The jobs that write the store on connections of their own (the rest of stop()).
    void stop_writers();
    void upgrade_schema();
    void keep_identities(const store::StopToken& stop);
    void drop_leftovers(const store::StopToken& stop);
    void run_snapshot_jobs(const store::StopToken& stop);
    // Runs `work` with a token that the window's wait for the file sets (and `stop` too); after
    // a pause and a `quiet` moment, again, at most `attempts` times. With `quiet_first`, each
    // try waits until the window has written nothing for `quiet`. True when it finished.
    bool stepping_aside(const store::StopToken& stop, const std::function<bool(const store::StopToken&)>& work,
                        std::chrono::milliseconds quiet, int attempts, bool quiet_first);

    diary::Diary& diary_;
    QPointer<WholeFileCheck> check_;
    bool checked_ = false;       // the whole-file check passed: snapshots may be written
    QTimer quiet_;               // runs from the last write until the snapshot after it
    std::atomic<bool> purge_{false}; // the next snapshot pass also purges
    bool purge_when_quiet_ = false;  // the snapshot after the quiet minute also purges
    search::IndexCatchUp catch_up_;
    RepeatingJob upgrading_;
    RepeatingJob identities_;
    std::atomic<bool> repair_identities_{false}; // due once after the upgrade
    RepeatingJob leftovers_;
    RepeatingJob snapshots_;
    snapshots::BeforeOpening before_opening_;
};

} // namespace upkeep
