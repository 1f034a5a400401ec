#pragma once
// The diary of one running program: the one connection to the store that every window shares,
// the journal rules (a protected journal opens only with its password) and the hand-over of
// journals to the main window. It alone knows the store's path and the database password;
// windows take it by reference and never open the store themselves.

#include "export.h"
#include "index_catch_up.h"
#include "journal_store.h"
#include "search_worker.h"
#include "snapshots.h"
#include "worker.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <memory>

namespace store {

// Takes every journal deleted from the diary at `store_path`, and every search index set aside for
// clearing, out of the snapshots in `backup_dir` (each rewritten crash-safely, keeping its time).
// Returns a line for the log. Never throws. Only for a diary that passed its whole-file check.
std::string purge_snapshots(const QString& store_path, const QString& database_password, const QString& backup_dir,
                            const QDateTime& now, const StopToken* stop = nullptr);

class Diary : public QObject {
    Q_OBJECT

public:
    // Starts opening the store at once on a worker thread: keying the connection is slow on
    // purpose, and the windows can be built meanwhile.
    Diary(const QString& path, const QString& database_password, QObject* parent = nullptr);
    ~Diary() override;
    Diary(const Diary&) = delete;
    Diary& operator=(const Diary&) = delete;

    // The process's one connection, for the user-interface thread. Waits for the opening to
    // finish; throws StoreError when the store cannot be opened (the next call tries again).
    JournalStore& store();

    // A further connection of its own, for work on another thread (a read-only one never writes
    // the file). Safe to call from any thread; throws StoreError.
    std::unique_ptr<JournalStore> open_connection(Access access) const;

    // Snapshots of the store, kept in the folder "backup" beside it (see snapshots.h).
    QString backup_dir() const;
    // Writes a snapshot when the diary changed since the newest and lets go of old ones; a search
    // index set aside for clearing never goes into it. Never throws; safe from any thread; asking
    // `stop` stops it soon.
    SnapshotOutcome take_snapshot_if_due(const StopToken* stop) const;
    // Takes every journal deleted from the diary, and every set-aside search index, out of the
    // existing snapshots (each rewritten crash-safely). Returns a line for the log. Never throws.
    std::string purge_snapshots(const StopToken* stop) const;
    // Runs take_snapshot_if_due (and purge_snapshots when `purge`) on a worker of its own, one
    // pass after another while more are asked for. Only for a diary whose whole-file check
    // passed: a damaged one could read as missing journals. Safe from any thread; never throws.
    void snapshot_later(bool purge);
    // Stops the snapshot worker soon and waits for it (no new one starts meanwhile).
    void stop_snapshot_jobs();
    // The snapshot to offer after the store failed to open with `failure`, if any (see
    // store::restore_offer); the newest good snapshot after damage found later. Both check every
    // candidate in full: slow on a large diary, so for a worker; nullopt once `stop` is asked for.
    std::optional<SnapshotInfo> restore_offer(const StoreError& failure, const StopToken* stop = nullptr) const;
    std::optional<SnapshotInfo> newest_good_snapshot(const StopToken* stop = nullptr) const;
    // Closes the connections and puts the snapshot in place of the store, the broken file and
    // its log copied aside and what they still hold added back (see store::restore_snapshot);
    // the next store() opens the restored diary. No window may hold the old connection.
    // Throws StoreError.
    // `hold` is one this process took earlier (see hold_store); null to take one now.
    RestoreOutcome restore(const SnapshotInfo& snapshot, std::unique_ptr<StoreHold> hold = nullptr);
    // Holds the store file (see store::StoreHold) so no connection of ours, closing, checkpoints
    // into it or deletes its log. Throws StoreError.
    std::unique_ptr<StoreHold> hold_store() const;

    // Waits for the opening to finish. Throws StoreError when the store cannot be opened.
    void wait_until_open() { store(); }
    // What the windows read, through the one connection. Each throws StoreError.
    std::vector<Journal> journals() { return store().journals(); }
    std::vector<Entry> entries_of_day(qint32 journal_id, const QString& date_text)
    {
        return store().entries_of_day(journal_id, date_text);
    }
    QSet<QString> days_with_entries(qint32 journal_id, const QStringList& date_texts)
    {
        return store().days_with_entries(journal_id, date_texts);
    }
    // A day's entries and the days with entries under every format the diary's dates were
    // written in, and how to read and show a stored date text (date_formats.h).
    std::vector<Entry> entries_of_date(qint32 journal_id, const QDate& date)
    {
        return store().entries_of_date(journal_id, date);
    }
    QSet<QDate> dates_with_entries(qint32 journal_id, const QDate& first, const QDate& last)
    {
        return store().dates_with_entries(journal_id, first, last);
    }
    DateReader date_reader() { return store().date_reader(); }
    void export_journal(qint32 journal_id, const QString& journal_name, ExportFormat format, const QString& path)
    {
        store::export_journal(store(), journal_id, journal_name, format, path);
    }

    // Told true before the slow step of a call (the password digest, waiting for a busy store)
    // and false after it, so a window can show its wait cursor for that step alone: not over the
    // main window's own messages during the hand-over.
    using WaitNotice = std::function<void(bool waiting)>;

    // Opens the journal of that name: a protected one only when `typed`, exactly as typed, is its
    // password. Hands it to the main window and returns its number. Throws StoreError:
    // JournalGone when no journal has that name, WrongJournalPassword when the password does not
    // match.
    qint32 open_journal(const QString& name, const QString& typed, const WaitNotice& waiting = {});
    // Adds a journal (an empty password for none), tells every window and hands it to the main
    // window. Returns its number. Throws StoreError (DuplicateName, PasswordTooLong, JournalGone
    // when another copy of the program deleted it at once).
    qint32 add_journal(const QString& name, const QString& password, const WaitNotice& waiting = {});
    // Deletes the journal of that name with all its entries and tells every window. Returns the
    // deleted journal's number, or 0 when no journal has that name. Throws StoreError.
    // A big journal is only hidden here (a short transaction); the worker of
    // drop_leftover_indexes_later removes its entries and clears its search index.
    qint32 delete_journal(const QString& name);
    // Files one entry in the journal (durably) and tells every window; the search index takes it
    // afterwards on a worker. Throws StoreError.
    void add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text);

    // Gives one entry of the journal (its rowid as entries_of_day read it) a new text; its date
    // text and time stay. Tells every window. Throws StoreError (EntryGone).
    void update_entry(qint32 journal_id, qint64 rowid, const QString& text);
    // Deletes one entry of the journal and tells every window. Throws StoreError (EntryGone).
    void delete_entry(qint32 journal_id, qint64 rowid);
    // Names the journal `name` anew, by the rules of creating one (not empty, not taken), and
    // tells every window. Throws StoreError (EmptyName, DuplicateName, JournalGone).
    void rename_journal(const QString& name, const QString& new_name);
    // Whether the journal of that name has a password, which changing it first asks for.
    // Throws StoreError (JournalGone).
    bool is_protected(const QString& name);
    // Gives the journal of that name a new password (empty for none), a new digest with a new
    // salt. A protected journal's `old_typed` must be its password, exactly as typed; an
    // unprotected one ignores it. Throws StoreError (JournalGone, WrongJournalPassword,
    // PasswordTooLong).
    void change_password(const QString& name, const QString& old_typed, const QString& new_password,
                         const WaitNotice& waiting = {});

    // On a worker with a connection of its own, unless that is running already: removes the
    // entries deleted journals left behind, clears away their search index (slow: secure delete
    // rewrites every freed page), then gives the freed pages back to the file system and empties
    // the log, stepping aside while the window waits for the file. Cheap when there is nothing
    // to do. Safe from any thread; never throws.
    void drop_leftover_indexes_later();

    // Indexes on a worker the entries added but not yet indexed (add_entry leaves its entry to it).
    // Safe from any thread; never throws.
    void index_new_entries_later() { catch_up_.later(); }

    // Searches on a worker of its own, and brings the search index up to date before the first.
    Searcher& searcher() { return searcher_; }

signals:
    void journal_handed_over(const QString& name, qint32 journal_id);
    void journal_added(qint32 journal_id, const QString& name);
    void journal_deleted(qint32 journal_id);
    void entry_added(qint32 journal_id);
    void entry_changed(qint32 journal_id);
    void journal_renamed(qint32 journal_id, const QString& name);
    // The indexing worker finished a pass (the entries added before it are indexed, the log
    // checkpointed when that was asked for).
    void index_pass_done();

private:
    // Hands a journal to the main window: its name for the caption, then its number.
    void hand_over(const QString& name, qint32 journal_id);
    // After the indexing worker wrote, on the window's thread while it is idle: reads back the
    // pages the next entry of the last day written to needs (see JournalStore::read_ahead_for_entry).
    void read_ahead();
    Journal journal_named(const QString& name);

    const QString path_;
    const QString database_password_;
    std::future<std::unique_ptr<JournalStore>> opening_;
    std::unique_ptr<JournalStore> store_;
    std::optional<std::pair<qint32, QString>> last_added_; // the journal and day of the last entry

    void drop_leftovers(const StopToken& stop);
    void stop_dropping_leftovers();
    // Runs `work` with a token that the window's wait for the file sets (and `stop` too); after
    // a pause and a `quiet` moment, again, at most `attempts` times. With `quiet_first`, each
    // try waits until the window has written nothing for `quiet`. True when it finished.
    bool stepping_aside(const StopToken& stop, const std::function<bool(const StopToken&)>& work,
                        std::chrono::milliseconds quiet, int attempts, bool quiet_first);
    // The window waits for the file: the worker's work under way steps aside.
    void pause_giving_back();
    // A connection for the workers: each of its write transactions lets a waiting window write
    // first, so batch after batch never keeps the window out.
    std::unique_ptr<JournalStore> worker_connection() const;
    void let_the_window_go_first() const;
    // When the window last found the lock taken (steady clock, ns), while it waits.
    std::atomic<std::int64_t> window_looked_{std::numeric_limits<std::int64_t>::min() / 2};
    // When the window last began a write (steady clock, ns).
    std::atomic<std::int64_t> window_wrote_{std::numeric_limits<std::int64_t>::min() / 2};
    std::mutex pause_mutex_;
    StopToken* pause_ = nullptr; // the work of stepping_aside under way, if any
    std::mutex leftovers_mutex_;
    bool leftovers_again_ = false;   // another pass is wanted
    bool leftovers_running_ = false; // the worker is at it
    bool leftovers_stopped_ = false; // the Diary is going or restoring: start none
    std::unique_ptr<Worker> dropping_leftovers_;

    void run_snapshot_jobs(const StopToken& stop);
    std::mutex snapshots_mutex_;
    bool snapshot_again_ = false;   // another pass is wanted
    bool purge_again_ = false;      // and it purges the snapshots
    bool snapshots_running_ = false;
    bool snapshots_stopped_ = false;
    std::unique_ptr<Worker> snapshot_jobs_;

    Searcher searcher_;
    IndexCatchUp catch_up_;
};

} // namespace store
