#include "upkeep.h"

#include "replaced_file.h"

#include "identity.h"

#include "diary.h"
#include "file_check.h"
#include "journal_store.h"
#include "schema.h"
#include "search_index.h"
#include "snapshot_purge.h"
#include "sqlite.h"
#include "worker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>
#include <utility>

namespace upkeep {

using store::StopToken;

namespace {

// Writing usually comes in bursts: one snapshot after the burst, not one per entry.
constexpr int kQuietMs = 60 * 1000;
// Blocks of a set-aside index cleared per transaction in a snapshot's copy: no one else has it open.
constexpr int kCopyClearBatch = 100000;
// Entries indexed per transaction when a diary without its index (a snapshot put back) is indexed
// in the background: each write stays short beside the windows' own.
constexpr int kRebuildBatch = 2000;

// Clears a set-aside search index, and what deleted journals left of their entries, out of a
// snapshot's copy.
void drop_set_aside_indexes(store::Database& copy, const StopToken* stop)
{
    if (store::has_hidden_entries(copy))
        store::remove_hidden_entries(copy, stop, kCopyClearBatch, &search::search_index_keeper());
    if (search::search_index::has_leftovers(copy))
        search::search_index::drop_leftovers(copy, stop, kCopyClearBatch);
}

// The log is left its length while the worker writes (see IndexCatchUp::hold_trimming).
class TrimmingHeld {
public:
    explicit TrimmingHeld(search::IndexCatchUp& catch_up) : catch_up_(catch_up) { catch_up_.hold_trimming(true); }
    ~TrimmingHeld() { catch_up_.hold_trimming(false); }
    TrimmingHeld(const TrimmingHeld&) = delete;
    TrimmingHeld& operator=(const TrimmingHeld&) = delete;

private:
    search::IndexCatchUp& catch_up_;
};

} // namespace

Upkeep::Upkeep(diary::Diary& diary, QObject* parent)
    : QObject(parent), diary_(diary),
      catch_up_([this] { return diary_.worker_connection(); },
                [this] { QMetaObject::invokeMethod(&diary_, &diary::Diary::read_ahead, Qt::QueuedConnection); }),
      upgrading_([this](const StopToken&) { upgrade_schema(); }),
      identities_([this](const StopToken& stop) { keep_identities(stop); }),
      leftovers_([this](const StopToken& stop) { drop_leftovers(stop); }),
      snapshots_([this](const StopToken& stop) { run_snapshot_jobs(stop); })
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(kQuietMs);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        if (checked_)
            snapshot_later(std::exchange(purge_when_quiet_, false));
    });
}

Upkeep::~Upkeep() { stop(); }

void Upkeep::stop()
{
    stop_checking();
    stop_writers();
}

void Upkeep::stop_checking()
{
    delete check_.data();
    checked_ = false;
    quiet_.stop();
    purge_when_quiet_ = false;
    snapshots_.stop();
    purge_ = false;
}

void Upkeep::stop_writers()
{
    // In this order: the searcher may start the clearing of leftovers, which holds off the
    // indexing worker's trimming of the log while it runs.
    diary_.searcher().shut_down();
    upgrading_.stop();
    identities_.stop();
    leftovers_.stop([this] { diary_.traffic().pause_work(); }); // it watches a token of its own
    catch_up_.shut_down();
}

void Upkeep::start_whole_file_check()
{
    if (check_)
        return;
    check_ = new WholeFileCheck(diary_, this);
    connect(check_, &WholeFileCheck::damaged, this, &Upkeep::damaged);
    // Only a diary that passed the check gets an upgrade step, is worth keeping a copy of, and has
    // its journal list decide what the snapshots drop. The copy reads on its own connection, so
    // the windows and other copies of the program go on writing meanwhile. The purge also
    // finishes one a kill cut short. Then what a deletion left of the search index, and entries
    // not yet indexed (the program may have ended before either was done).
    connect(check_, &WholeFileCheck::passed, this, [this] {
        checked_ = true;
        diary_.record_date_formats();
        upgrading_.later();
        snapshot_later(true);
        drop_leftovers_later();
        index_new_entries_later();
    });
}

void Upkeep::snapshot_after_quiet() { quiet_.start(); }

void Upkeep::purge_snapshots_after_quiet()
{
    purge_when_quiet_ = true;
    quiet_.start();
}

void Upkeep::purge_snapshots_soon()
{
    quiet_.start();
    if (checked_)
        snapshot_later(true);
}

QString Upkeep::backup_dir() const
{
    return QFileInfo(diary_.path()).dir().filePath(snapshots::kSnapshotFolderName);
}

snapshots::SnapshotOutcome Upkeep::take_snapshot_if_due(const StopToken* stop) const
{
    // The search index is rebuilt from the entries: a snapshot without it is well under half the size.
    return snapshots::take_snapshot_if_due(diary_.path(), diary_.database_password(), backup_dir(),
                                       QDateTime::currentDateTime(), stop,
                                       [stop](store::Database& copy) { drop_set_aside_indexes(copy, stop); },
                                       &search::search_index::is_index_table);
}

std::string Upkeep::purge_snapshots(const StopToken* stop) const
{
    return upkeep::purge_snapshots(diary_.path(), diary_.database_password(), backup_dir(),
                                   QDateTime::currentDateTime(), stop);
}

std::string purge_snapshots(const QString& store_path, const QString& database_password, const QString& backup_dir,
                            const QDateTime& now, const StopToken* stop)
{
    std::string log = "snapshots purged of deleted journals and entries";
    try {
        // Open while the snapshots are looked through: what it deleted or changed is looked up in each.
        const auto diary = store::open_journal_store(store_path, database_password, store::Access::ReadOnly);
        const snapshots::DiaryJournals journals = snapshots::journals_of(diary->database());
        const auto needed = [&](const store::Database& snapshot) {
            return search::search_index::has_leftovers(snapshot) || store::has_hidden_entries(snapshot) ||
                   !snapshots::deleted_journals_in(snapshot, journals).empty() ||
                   snapshots::holds_outdated_entries(snapshot, diary->database());
        };
        const auto clean = [&](store::Database& copy) {
            {
                std::optional<store::InterruptOn> interrupt;
                if (stop)
                    interrupt.emplace(copy, *stop);
                store::Transaction deleting(copy);
                for (const qint64 journal_id : snapshots::deleted_journals_in(copy, journals)) {
                    snapshots::delete_journal_rows(copy, journal_id);
                    search::search_index::retire_journal_index(copy, static_cast<qint32>(journal_id));
                }
                deleting.commit();
            }
            snapshots::bring_entries_up_to_date(copy, diary->database());
            drop_set_aside_indexes(copy, stop);
        };
        const int rewritten = snapshots::rewrite_snapshots(backup_dir, database_password, now, needed, clean, stop, log);
        log += "; " + std::to_string(rewritten) + " rewritten";
    } catch (const std::exception& error) {
        log += std::string("; failed: ") + error.what();
    }
    return log;
}

void Upkeep::snapshot_later(bool purge)
{
    if (purge)
        purge_ = true;
    snapshots_.later();
}

void Upkeep::run_snapshot_jobs(const StopToken& stop)
{
    const bool purge = purge_.exchange(false);
    // What was deleted goes from the copies first, a purge a quit cut short included: until then
    // the deleted journal is still readable there with the key. Then the newest writing.
    if (purge)
        qInfo("%s", purge_snapshots(&stop).c_str());
    if (stop.stop_requested())
        return;
    const snapshots::SnapshotOutcome outcome = take_snapshot_if_due(&stop);
    qInfo("snapshot: %s", outcome.detail.c_str());
}

std::optional<snapshots::SnapshotInfo> Upkeep::restore_offer(const store::StoreError& failure, const StopToken* stop) const
{
    return snapshots::restore_offer(failure, backup_dir(), diary_.database_password(), stop);
}

std::optional<snapshots::SnapshotInfo> Upkeep::newest_good_snapshot(const StopToken* stop) const
{
    return snapshots::newest_good_snapshot(backup_dir(), diary_.database_password(), stop);
}

std::unique_ptr<store::StoreHold> Upkeep::hold_store() const { return snapshots::hold_for_restore(diary_.path()); }

snapshots::RestoreOutcome Upkeep::restore(const snapshots::SnapshotInfo& snapshot, std::unique_ptr<store::StoreHold> hold,
                                          const std::function<void(int)>& progress)
{
    stop_checking();
    // Held before our own connections close, so the last of them cannot checkpoint into the
    // broken file or delete its log.
    if (!hold)
        hold = hold_store();
    stop_writers();
    diary_.close_connection();
    const snapshots::RestoreOutcome outcome =
        snapshots::restore_snapshot(snapshot, *hold, diary_.database_password(), QDateTime::currentDateTime(), {},
                                    std::exchange(before_opening_, {}), progress);
    qInfo("restored the diary from %s; the broken file is kept as %s; recovered %d journals and %d entries, "
          "%d entries unreadable%s",
          qPrintable(snapshot.path), qPrintable(outcome.set_aside.isEmpty() ? QStringLiteral("(none)") : outcome.set_aside),
          outcome.journals_recovered, outcome.entries_recovered, outcome.entries_unreadable,
          outcome.damaged_unreadable ? " (the broken file could not be read)" : "");
    return outcome;
}

QString Upkeep::take_in_replaced_file()
{
    const bool overwritten = diary_.store().file_overwritten();
    stop_checking();
    stop_writers();
    // Copied over in place: the file is the other copy's now, and our log must never reach it.
    // Held, no connection of ours, closing, can copy the log into it or delete the log.
    std::unique_ptr<store::StoreHold> hold;
    if (overwritten) {
        try {
            hold = std::make_unique<store::StoreHold>(diary_.path(), store::kDefaultBusyTimeoutMs, store::StoreHold::ToRead);
        } catch (const store::StoreError& error) {
            qInfo("holding the overwritten diary failed: %s", error.what());
        }
    }
    QString saved;
    QString lost;
    try {
        saved = save_replaced_side(diary_.store().database(), diary_.database_password(), backup_dir());
    } catch (const store::StoreError& error) {
        qInfo("saving the replaced diary's side failed: %s", error.what());
        if (!overwritten)
            // Nothing is merged then: the old file stays open, and nothing more is written into it.
            return QStringLiteral("日记文件被另一个程序（例如同步工具）换掉了，但这里的日记没能另存：%1\n"
                                  "请不要再写日记，先关闭程序，把日记所在的文件夹整个复制一份保存起来。")
                .arg(error.user_message());
        // What was read from the file itself is gone with it: the newest snapshot is what is left.
        if (const auto snapshot = newest_good_snapshot()) {
            saved = snapshot->path;
            lost = QStringLiteral("\n\n日记文件是被整个覆盖的，这里在最近一次自动备份（%1）之后写的日记可能没能找回。")
                       .arg(snapshot->taken.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        }
    }
    diary_.close_connection();
    // The log and its index at the diary's path are our old file's: closing never checkpoints a
    // log into a file copied over ours, and since SQLite 3.22 it leaves the log of a file moved
    // or renamed over in place too. The next connection to the file now at the path would apply
    // them to it, so they are set aside first (never deleted: what they hold is in `saved`).
    if (QFileInfo::exists(diary_.path() + QStringLiteral("-wal"))) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QDir().mkpath(backup_dir());
        const QString kind = overwritten ? QStringLiteral("overwritten") : QStringLiteral("replaced");
        QFile::rename(diary_.path() + QStringLiteral("-wal"),
                      QDir(backup_dir()).filePath(QStringLiteral("Xjournal.%1-%2.mdb-wal").arg(kind, stamp)));
    }
    QFile::remove(diary_.path() + QStringLiteral("-shm"));
    hold.reset();
    if (saved.isEmpty())
        return QStringLiteral("日记文件被另一个文件整个覆盖了，这里的日记没能找回，也没有自动备份可用。");
    const ReplacedOutcome outcome =
        upkeep::take_in_replaced_file(diary_.path(), diary_.database_password(), saved, backup_dir());
    qInfo("the diary file was %s; our side saved as %s%s", overwritten ? "overwritten" : "replaced", qPrintable(saved),
          outcome.merged ? ", and merged into the file at the path" : ", not merged");
    return outcome.message + lost;
}

void Upkeep::upgrade_schema()
{
    try {
        store::schema::upgrade(diary_.worker_connection()->database());
    } catch (const store::StoreError& error) {
        // Each step is whole or not at all: the next start-up tries again.
        qInfo("upgrading the schema failed: %s", error.what());
        return;
    }
    repair_identities_ = true;
    identities_.later();
}

void Upkeep::settle_identities_later()
{
    // Looked at on the window's connection first (a few index probes): most writes elsewhere are
    // our own workers', which leave nothing to settle, and a worker's connection is slow to key.
    try {
        if (!store::has_unsettled_identities(diary_.store().database()))
            return;
    } catch (const store::StoreError& error) {
        qInfo("looking for rows to settle failed: %s", error.what());
        return;
    }
    identities_.later();
}

void Upkeep::keep_identities(const StopToken& stop)
{
    try {
        const auto connection = diary_.worker_connection();
        store::Database& db = connection->database();
        if (repair_identities_.exchange(false) && store::schema::version_of(db) >= store::schema::kIdentityVersion) {
            const QString repaired = store::repair_identities(db);
            if (!repaired.isEmpty())
                qInfo("repaired the identities: %s", qPrintable(repaired));
        }
        if (!store::assign_missing_identities(db, connection->date_reader(), &stop))
            return;
        connection->settle_identities();
    } catch (const store::StoreError& error) {
        // Nothing is lost meanwhile: a correction of an entry without a version compares its text.
        qInfo("keeping the identities failed: %s", error.what());
    }
}

void Upkeep::drop_leftovers_later() { leftovers_.later(); }

void Upkeep::drop_leftovers(const StopToken& stop)
{
    try {
        const auto connection = diary_.worker_connection();
        std::optional<TrimmingHeld> held(std::in_place, catch_up_);
        // Its commits stay synced one by one, as the window's: the window's next commit
        // would otherwise flush what they left in the log, and wait for megabytes of it.
        // Every page this pass frees is zeroed as it goes, as on every connection: a freed page
        // the file keeps, or one another table takes before it is given back, would otherwise
        // still hold the deleted text.
        // Its commits copy the log back into the file only past 64 MiB (the engine's default
        // is 4 MiB, which each batch passed, so each waited for the log of the ones before
        // it); the indexing worker copies it sooner when the window's commits ask.
        connection->database().exec("PRAGMA wal_autocheckpoint = 16384");
        // The deleted journals' entries first: the user deleted them, the index is ours. These
        // are the most rows a transaction takes; each is sized by its time (store::kWorkerChunk),
        // since a fixed batch held the write lock for 25–215 ms depending on the machine.
        const int batch = 1250;
        const int index_batch = 250;
        if (!connection->finish_deleting_journals(&stop, batch))
            return;
        // A diary put back from a snapshot has no index: build it now rather than at the
        // first search (searching reads the unindexed entries directly meanwhile).
        if (search::search_index::frontier(connection->database()) == 0 &&
            !search::update_search_index(*connection, &stop, kRebuildBatch))
            return;
        const bool cleared = search::drop_leftover_indexes(*connection, &stop, index_batch);
        held.reset(); // giving back pages cuts the log back itself at the end
        // Giving back pages steps aside whenever the window waits for the lock: switching an
        // earlier build's diary over copies it whole (seconds), and it can wait, and does not
        // even start while the window writes on.
        if (cleared &&
            !stepping_aside(
                stop, [&](const StopToken& pause) { return connection->give_back_free_pages(&pause); },
                std::chrono::seconds(2), 5, !connection->gives_back_free_pages()) &&
            !stop.stop_requested())
            qInfo("giving back free pages waited for another connection: next time");
    } catch (const store::StoreError& error) {
        // Nothing is lost: the leftovers are unreachable, and the next start-up tries again.
        qInfo("clearing away what deleted journals left failed: %s", error.what());
    }
}

bool Upkeep::stepping_aside(const StopToken& stop, const std::function<bool(const StopToken&)>& work,
                            std::chrono::milliseconds quiet, int attempts, bool quiet_first)
{
    constexpr auto kLook = std::chrono::milliseconds(10);
    // Someone writing on is given this long to stop before the work waits for next time.
    constexpr auto kPatience = std::chrono::seconds(30);
    store::WindowTraffic& traffic = diary_.traffic();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (quiet_first) {
            // Not while the window writes on: the work would only be paused again, and a copy of
            // the whole file paused part-way leaves a log of its size, which takes a while to cut back.
            for (auto waited = kLook * 0; !traffic.window_quiet_for(quiet) && !stop.stop_requested(); waited += kLook) {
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
        traffic.set_pausable(&pause);
        bool done = false;
        if (!stop.stop_requested()) // asked before the pause was registered: it was not told
            done = work(pause);
        traffic.set_pausable(nullptr);
        if (done)
            return true;
        if (stop.stop_requested() || !pause.stop_requested())
            return false;
    }
    qInfo("the window kept writing: clearing away what deleted journals left goes on next time");
    return false;
}

} // namespace upkeep
