#include "diary.h"

#include "search_index.h"
#include "sqlite.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <functional>
#include <thread>

namespace store {

namespace {

// Blocks of a set-aside index cleared per transaction in a snapshot's copy: no one else has it open.
constexpr int kCopyClearBatch = 100000;
// Frames in the log after which the window's commit asks the indexing worker for a checkpoint.
// Small, so the log's file soon stops growing and an entry's write overwrites it in place.
constexpr int kCheckpointFrames = 256;
// Entries indexed per transaction when a diary without its index (a snapshot put back) is indexed
// in the background: each write stays short beside the windows' own.
constexpr int kRebuildBatch = 2000;

// Clears a set-aside search index, and what deleted journals left of their entries, out of a
// snapshot's copy.
void drop_set_aside_indexes(Database& copy, const StopToken* stop)
{
    if (has_hidden_entries(copy))
        remove_hidden_entries(copy, stop, kCopyClearBatch, &search_index_keeper());
    if (search_index::has_leftovers(copy))
        search_index::drop_leftovers(copy, stop, kCopyClearBatch);
}

// Tells the WaitNotice of a call for as long as it lives, on every way out.
class Waiting {
public:
    explicit Waiting(const Diary::WaitNotice& notice) : notice_(notice)
    {
        if (notice_)
            notice_(true);
    }
    ~Waiting()
    {
        if (notice_)
            notice_(false);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    const Diary::WaitNotice& notice_;
};

// The log is left its length while the worker writes (see IndexCatchUp::hold_trimming).
class TrimmingHeld {
public:
    explicit TrimmingHeld(IndexCatchUp& catch_up) : catch_up_(catch_up) { catch_up_.hold_trimming(true); }
    ~TrimmingHeld() { catch_up_.hold_trimming(false); }
    TrimmingHeld(const TrimmingHeld&) = delete;
    TrimmingHeld& operator=(const TrimmingHeld&) = delete;

private:
    IndexCatchUp& catch_up_;
};

// Learns the formats of the diary's date texts while the windows are built: in a file from an
// earlier build that reads every entry once. Without it the first day query does the reading.
// The windows' connection also leaves each added entry for the index's catch-up.
std::unique_ptr<JournalStore> with_date_formats(std::unique_ptr<JournalStore> store)
{
    store->set_write_observer(&search_index_keeper_for_later_adds());
    try {
        store->record_date_formats();
    } catch (const StoreError& error) {
        qInfo("recording the date formats failed: %s", error.what());
    }
    return store;
}

} // namespace

Diary::Diary(const QString& path, const QString& database_password, QObject* parent)
    : QObject(parent), path_(path), database_password_(database_password),
      opening_(std::async(std::launch::async,
                          [this] { return with_date_formats(open_connection(Access::ReadWrite)); })),
      searcher_([this] { return worker_connection(); }, [this] { drop_leftover_indexes_later(); }),
      catch_up_([this] { return worker_connection(); },
                [this] { QMetaObject::invokeMethod(this, &Diary::read_ahead, Qt::QueuedConnection); })
{
}

// The future's destructor waits for an opening still running.
Diary::~Diary()
{
    // In this order: the searcher may start the clearing of leftovers, which holds off the
    // indexing worker's trimming of the log while it runs.
    searcher_.shut_down();
    stop_dropping_leftovers();
    catch_up_.shut_down();
    stop_snapshot_jobs();
}

JournalStore& Diary::store()
{
    if (!store_) {
        // A failed opening is not remembered: a file fixed meanwhile opens on the next call.
        std::future<std::unique_ptr<JournalStore>> opening = std::move(opening_);
        store_ = opening.valid() ? opening.get() : with_date_formats(open_connection(Access::ReadWrite));
        store_->set_busy_notice([this] {
            window_looked_ = std::chrono::steady_clock::now().time_since_epoch().count();
            pause_giving_back();
        });
        store_->set_before_write(
            [this] { window_wrote_ = std::chrono::steady_clock::now().time_since_epoch().count(); });
        // The window's entries never wait for a checkpoint, nor for the log to be cut back to
        // its kept size: the indexing worker does both.
        store_->database().hand_checkpoints_to(kCheckpointFrames, [this] { catch_up_.checkpoint_later(); });
        store_->database().exec("PRAGMA journal_size_limit = -1");
    }
    return *store_;
}

void Diary::read_ahead()
{
    if (store_ && last_added_) {
        try {
            store_->read_ahead_for_entry(last_added_->first, last_added_->second);
        } catch (const StoreError& error) {
            qInfo("reading ahead for the next entry failed: %s", error.what());
        }
    }
    emit index_pass_done();
}

std::unique_ptr<JournalStore> Diary::open_connection(Access access) const
{
    return open_indexed_store(path_, database_password_, access);
}

std::unique_ptr<JournalStore> Diary::worker_connection() const
{
    auto connection = open_connection(Access::ReadWrite);
    connection->set_before_write([this] { let_the_window_go_first(); });
    return connection;
}

void Diary::let_the_window_go_first() const
{
    // The window looks for the lock every 2 ms at most while it waits (see Database's busy
    // handler): once it has not looked for a while, it has taken the lock, and this worker's
    // write waits for the window's to end. A window kept waiting by another process does not
    // hold the worker up for long.
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLooksEvery = std::chrono::milliseconds(4);
    constexpr auto kStepAsideAtMost = std::chrono::milliseconds(50);
    const auto waiting = [this] {
        return Clock::now() - Clock::time_point(Clock::duration(window_looked_.load())) < kLooksEvery;
    };
    for (auto waited = Clock::duration::zero(); waited < kStepAsideAtMost && waiting(); waited += kLooksEvery / 2)
        std::this_thread::sleep_for(kLooksEvery / 2);
}

QString Diary::backup_dir() const { return QFileInfo(path_).dir().filePath(kSnapshotFolderName); }

SnapshotOutcome Diary::take_snapshot_if_due(const StopToken* stop) const
{
    // The search index is rebuilt from the entries: a snapshot without it is well under half the size.
    return store::take_snapshot_if_due(path_, database_password_, backup_dir(), QDateTime::currentDateTime(), stop,
                                       [stop](Database& copy) { drop_set_aside_indexes(copy, stop); },
                                       &search_index::is_index_table);
}

std::string Diary::purge_snapshots(const StopToken* stop) const
{
    return store::purge_snapshots(path_, database_password_, backup_dir(), QDateTime::currentDateTime(), stop);
}

std::string purge_snapshots(const QString& store_path, const QString& database_password, const QString& backup_dir,
                            const QDateTime& now, const StopToken* stop)
{
    std::string log = "snapshots purged of deleted journals";
    try {
        DiaryJournals journals;
        {
            const auto diary = open_journal_store(store_path, database_password, Access::ReadOnly);
            journals = journals_of(diary->database());
        }
        const auto needed = [&](const Database& snapshot) {
            return search_index::has_leftovers(snapshot) || has_hidden_entries(snapshot) ||
                   !deleted_journals_in(snapshot, journals).empty();
        };
        const auto clean = [&](Database& copy) {
            {
                std::optional<InterruptOn> interrupt;
                if (stop)
                    interrupt.emplace(copy, *stop);
                Transaction deleting(copy);
                for (const qint64 journal_id : deleted_journals_in(copy, journals)) {
                    delete_journal_rows(copy, journal_id);
                    search_index::journal_deleted(copy, static_cast<qint32>(journal_id));
                }
                deleting.commit();
            }
            drop_set_aside_indexes(copy, stop);
        };
        const int rewritten = rewrite_snapshots(backup_dir, database_password, now, needed, clean, stop, log);
        log += "; " + std::to_string(rewritten) + " rewritten";
    } catch (const std::exception& error) {
        log += std::string("; failed: ") + error.what();
    }
    return log;
}

void Diary::snapshot_later(bool purge)
{
    const std::lock_guard<std::mutex> lock(snapshots_mutex_);
    snapshot_again_ = true;
    purge_again_ = purge_again_ || purge;
    if (snapshots_running_ || snapshots_stopped_)
        return;
    snapshots_running_ = true;
    // The last worker has finished its loop (it cleared snapshots_running_): this only reaps it.
    snapshot_jobs_ = std::make_unique<Worker>([this](const StopToken& stop) { run_snapshot_jobs(stop); });
}

void Diary::run_snapshot_jobs(const StopToken& stop)
{
    for (;;) {
        bool purge = false;
        {
            const std::lock_guard<std::mutex> lock(snapshots_mutex_);
            if (!snapshot_again_ || stop.stop_requested()) {
                snapshots_running_ = false;
                return;
            }
            snapshot_again_ = false;
            purge = purge_again_;
            purge_again_ = false;
        }
        // The newest writing first; then the older copies lose what was deleted.
        const SnapshotOutcome outcome = take_snapshot_if_due(&stop);
        qInfo("snapshot: %s", outcome.detail.c_str());
        if (purge && !stop.stop_requested())
            qInfo("%s", purge_snapshots(&stop).c_str());
    }
}

void Diary::stop_snapshot_jobs()
{
    std::unique_ptr<Worker> worker;
    {
        const std::lock_guard<std::mutex> lock(snapshots_mutex_);
        snapshots_stopped_ = true;
        worker = std::move(snapshot_jobs_);
    }
    worker.reset(); // asks it to stop and waits
    const std::lock_guard<std::mutex> lock(snapshots_mutex_);
    snapshots_stopped_ = false;
    snapshot_again_ = false;
    purge_again_ = false;
    snapshots_running_ = false;
}

std::optional<SnapshotInfo> Diary::restore_offer(const StoreError& failure, const StopToken* stop) const
{
    return store::restore_offer(failure, backup_dir(), database_password_, stop);
}

std::optional<SnapshotInfo> Diary::newest_good_snapshot(const StopToken* stop) const
{
    return store::newest_good_snapshot(backup_dir(), database_password_, stop);
}

std::unique_ptr<StoreHold> Diary::hold_store() const { return hold_for_restore(path_); }

RestoreOutcome Diary::restore(const SnapshotInfo& snapshot, std::unique_ptr<StoreHold> hold)
{
    if (opening_.valid()) {
        try {
            opening_.get();
        } catch (const StoreError&) {
            // the broken store this restore replaces
        }
    }
    // Held before our own connections close, so the last of them cannot checkpoint into the
    // broken file or delete its log.
    if (!hold)
        hold = hold_for_restore(path_);
    // In this order: the searcher may start the clearing of leftovers, which holds off the
    // indexing worker's trimming of the log while it runs.
    searcher_.shut_down();
    stop_dropping_leftovers();
    catch_up_.shut_down();
    stop_snapshot_jobs();
    store_.reset();
    const RestoreOutcome outcome = restore_snapshot(snapshot, *hold, database_password_, QDateTime::currentDateTime());
    qInfo("restored the diary from %s; the broken file is kept as %s; recovered %d journals and %d entries, "
          "%d entries unreadable%s",
          qPrintable(snapshot.path), qPrintable(outcome.set_aside.isEmpty() ? QStringLiteral("(none)") : outcome.set_aside),
          outcome.journals_recovered, outcome.entries_recovered, outcome.entries_unreadable,
          outcome.damaged_unreadable ? " (the broken file could not be read)" : "");
    return outcome;
}

// A journal is handed over before its entries can be changed: an index an earlier build made is
// indexed afresh on the worker meanwhile, so a change need not do it while the window waits.
void Diary::hand_over(const QString& name, qint32 journal_id)
{
    emit journal_handed_over(name, journal_id);
    drop_leftover_indexes_later();
}

Journal Diary::journal_named(const QString& name)
{
    auto journal = store().journal_by_name(name);
    if (!journal)
        throw StoreError(StoreError::Kind::JournalGone, 0, QStringLiteral("这本日记已经不存在了。"),
                         "no journal has the name asked for");
    return std::move(*journal);
}

qint32 Diary::open_journal(const QString& name, const QString& typed, const WaitNotice& waiting)
{
    const std::optional<Journal> journal = journal_named(name);
    if (journal->is_protected()) {
        bool matches = false;
        {
            const Waiting wait(waiting);
            matches = password_matches(typed, journal->password);
        }
        if (!matches)
            throw StoreError(StoreError::Kind::WrongJournalPassword, 0,
                             QStringLiteral("密码输入错误，请重新输入！"), "the typed password is not the journal's");
    }
    hand_over(name, journal->journal_id);
    return journal->journal_id;
}

qint32 Diary::add_journal(const QString& name, const QString& password, const WaitNotice& waiting)
{
    std::optional<Journal> journal;
    {
        const Waiting wait(waiting);
        JournalStore& journals = store();
        journals.add_journal(name, password);
        // The caption shows the name as the store holds it, so read the row back.
        journal = journals.journal_by_name(name);
    }
    if (!journal)
        throw StoreError(StoreError::Kind::JournalGone, 0, QStringLiteral("这本日记刚刚创建，却已经找不到了。"),
                         "the new journal was deleted at once");
    emit journal_added(journal->journal_id, journal->name);
    hand_over(journal->name, journal->journal_id);
    return journal->journal_id;
}

qint32 Diary::delete_journal(const QString& name)
{
    const qint32 deleted = store().delete_journal(name);
    if (deleted != 0)
    {
        drop_leftover_indexes_later();
        emit journal_deleted(deleted);
    }
    return deleted;
}

void Diary::add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text)
{
    store().add_entry(journal_id, date_text, time, text);
    last_added_.emplace(journal_id, date_text);
    catch_up_.later();
    emit entry_added(journal_id);
}

void Diary::update_entry(qint32 journal_id, qint64 rowid, const QString& text)
{
    store().update_entry(journal_id, rowid, text);
    emit entry_changed(journal_id);
}

void Diary::delete_entry(qint32 journal_id, qint64 rowid)
{
    store().delete_entry(journal_id, rowid);
    emit entry_changed(journal_id);
}

void Diary::rename_journal(const QString& name, const QString& new_name)
{
    const Journal journal = journal_named(name);
    store().rename_journal(journal.journal_id, new_name);
    emit journal_renamed(journal.journal_id, new_name);
}

bool Diary::is_protected(const QString& name) { return journal_named(name).is_protected(); }

void Diary::change_password(const QString& name, const QString& old_typed, const QString& new_password,
                            const WaitNotice& waiting)
{
    if (new_password.size() > kMaxPasswordLength)
        throw StoreError(StoreError::Kind::PasswordTooLong, 0, kPasswordTooLongMessage,
                         "password of " + std::to_string(new_password.size()) + " characters");
    const Journal journal = journal_named(name);
    const bool protect = !new_password.isEmpty();
    QString digest = kNoPasswordDigest;
    {
        // Both digests are slow on purpose; neither holds the write lock.
        const Waiting wait(waiting);
        if (journal.is_protected() && !password_matches(old_typed, journal.password))
            throw StoreError(StoreError::Kind::WrongJournalPassword, 0,
                             QStringLiteral("密码输入错误，请重新输入！"), "the typed password is not the journal's");
        if (protect)
            digest = password_digest(new_password);
    }
    store().replace_password(journal.journal_id, journal.password, digest, protect);
}

void Diary::drop_leftover_indexes_later()
{
    const std::lock_guard<std::mutex> lock(leftovers_mutex_);
    leftovers_again_ = true;
    if (leftovers_running_ || leftovers_stopped_)
        return;
    leftovers_running_ = true;
    // The last worker has finished its loop (it cleared leftovers_running_): this only reaps it.
    dropping_leftovers_ = std::make_unique<Worker>([this](const StopToken& stop) { drop_leftovers(stop); });
}

void Diary::drop_leftovers(const StopToken& stop)
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(leftovers_mutex_);
            if (!leftovers_again_ || stop.stop_requested()) {
                leftovers_running_ = false;
                return;
            }
            leftovers_again_ = false;
        }
        try {
            const auto connection = worker_connection();
            std::optional<TrimmingHeld> held(std::in_place, catch_up_);
            // Its commits stay synced one by one, as the window's: the window's next commit
            // would otherwise flush what they left in the log, and wait for megabytes of it.
            // In a diary that gives its free pages back, the pages this pass frees need not be
            // zeroed one by one: giving them back (below, or on the next pass if this one is cut
            // short) leaves no free page in the file. The window's connection keeps zeroing.
            const bool zeroing = !connection->gives_back_free_pages();
            if (!zeroing)
                connection->database().exec("PRAGMA secure_delete = FAST");
            // Its commits copy the log back into the file only past 64 MiB (the engine's default
            // is 4 MiB, which each batch passed, so each waited for the log of the ones before
            // it); the indexing worker copies it sooner when the window's commits ask.
            connection->database().exec("PRAGMA wal_autocheckpoint = 16384");
            // The deleted journals' entries first: the user deleted them, the index is ours. Each
            // batch holds the write lock for 25–80 ms (measured on two machines), so the window
            // waits a moment at most. Zeroing every freed page makes a batch dearer: there 2 500
            // entries, or 500 of the index's blocks, held it for up to 108 and 91 ms, so halved.
            const int batch = zeroing ? 1250 : 5000;
            const int index_batch = zeroing ? 250 : 500;
            if (!connection->finish_deleting_journals(&stop, batch))
                continue;
            // A diary put back from a snapshot has no index: build it now rather than at the
            // first search (searching reads the unindexed entries directly meanwhile).
            if (search_index::frontier(connection->database()) == 0 &&
                !update_search_index(*connection, &stop, kRebuildBatch))
                continue;
            const bool cleared = drop_leftover_indexes(*connection, &stop, index_batch);
            held.reset(); // giving back pages cuts the log back itself at the end
            // Giving back pages steps aside whenever the window waits for the lock: switching an
            // earlier build's diary over copies it whole (seconds), and it can wait, and does not
            // even start while the window writes on.
            if (cleared &&
                !stepping_aside(
                    stop, [&](const StopToken& pause) { return connection->give_back_free_pages(&pause); },
                    std::chrono::seconds(2), 5, zeroing) &&
                !stop.stop_requested())
                qInfo("giving back free pages waited for another connection: next time");
        } catch (const StoreError& error) {
            // Nothing is lost: the leftovers are unreachable, and the next start-up tries again.
            qInfo("clearing away what deleted journals left failed: %s", error.what());
        }
    }
}

bool Diary::stepping_aside(const StopToken& stop, const std::function<bool(const StopToken&)>& work,
                           std::chrono::milliseconds quiet, int attempts, bool quiet_first)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kLook = std::chrono::milliseconds(10);
    // Someone writing on is given this long to stop before the work waits for next time.
    constexpr auto kPatience = std::chrono::seconds(30);
    const auto quiet_now = [&] {
        return Clock::now() - Clock::time_point(Clock::duration(window_wrote_.load())) >= quiet;
    };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (quiet_first) {
            // Not while the window writes on: the work would only be paused again, and a copy of
            // the whole file paused part-way leaves a log of its size, which takes a while to cut back.
            for (auto waited = kLook * 0; !quiet_now() && !stop.stop_requested(); waited += kLook) {
                if (waited >= kPatience) {
                    qInfo("the window kept writing: clearing away what deleted journals left goes on next time");
                    return false;
                }
                std::this_thread::sleep_for(kLook);
            }
        } else if (attempt > 0) {
            // The window took the lock meanwhile; its next write finds the work paused again.
            for (auto waited = kLook * 0; waited < quiet && !stop.stop_requested(); waited += kLook)
                std::this_thread::sleep_for(kLook);
        }
        StopToken pause;
        {
            const std::lock_guard<std::mutex> lock(pause_mutex_);
            pause_ = &pause;
        }
        bool done = false;
        if (!stop.stop_requested()) // asked before pause_ was there: pause was not told
            done = work(pause);
        {
            const std::lock_guard<std::mutex> lock(pause_mutex_);
            pause_ = nullptr;
        }
        if (done)
            return true;
        if (stop.stop_requested() || !pause.stop_requested())
            return false;
    }
    qInfo("the window kept writing: clearing away what deleted journals left goes on next time");
    return false;
}

void Diary::pause_giving_back()
{
    const std::lock_guard<std::mutex> lock(pause_mutex_);
    if (pause_)
        pause_->request_stop();
}

void Diary::stop_dropping_leftovers()
{
    std::unique_ptr<Worker> worker;
    {
        const std::lock_guard<std::mutex> lock(leftovers_mutex_);
        leftovers_stopped_ = true;
        worker = std::move(dropping_leftovers_);
    }
    if (worker)
        worker->request_stop();
    pause_giving_back(); // it watches a token of its own
    worker.reset(); // asks it to stop and waits
    const std::lock_guard<std::mutex> lock(leftovers_mutex_);
    leftovers_stopped_ = false;
    leftovers_again_ = false;
    leftovers_running_ = false;
}

} // namespace store
