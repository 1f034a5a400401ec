/*
 * Holds the diary's read-write connection, which a background thread starts opening at
 * construction and the first call to need it collects. Snapshots and restoring go by path and
 * password through free functions. A restore drops the connection first, so the next use opens the
 * replaced file.
 */
#include "diary.h"

#include <QDir>
#include <QFileInfo>

namespace store {

// The opening thread reads path_ and database_password_, so the class must declare both before
// opening_: members are initialised in declaration order.
Diary::Diary(const QString& path, const QString& database_password, QObject* parent)
    : QObject(parent), path_(path), database_password_(database_password),
      opening_(std::async(std::launch::async, [this] { return open_connection(Access::ReadWrite); }))
{
}

// The future's destructor waits for an opening still running.
Diary::~Diary() = default;

JournalStore& Diary::store()
{
    if (!store_) {
        // A failed opening is not remembered: a file fixed meanwhile opens on the next call.
        std::future<std::unique_ptr<JournalStore>> opening = std::move(opening_);
        // get() waits for the background opening and rethrows its error here. The move left
        // opening_ invalid, so a later call opens on its own thread.
        store_ = opening.valid() ? opening.get() : open_connection(Access::ReadWrite);
    }
    return *store_;
}

std::unique_ptr<JournalStore> Diary::open_connection(Access access) const
{
    return open_journal_store(path_, database_password_, access);
}

QString Diary::backup_dir() const { return QFileInfo(path_).dir().filePath(kSnapshotFolderName); }

SnapshotOutcome Diary::take_snapshot_if_due(const std::atomic_bool* cancel) const
{
    return store::take_snapshot_if_due(path_, database_password_, backup_dir(), QDateTime::currentDateTime(), cancel);
}

std::optional<SnapshotInfo> Diary::restore_offer(const StoreError& failure) const
{
    return store::restore_offer(failure, backup_dir(), database_password_);
}

std::optional<SnapshotInfo> Diary::newest_good_snapshot() const
{
    return store::newest_good_snapshot(backup_dir(), database_password_);
}

void Diary::restore(const SnapshotInfo& snapshot)
{
    // Waits out the background opening and drops its connection, so that none is being made while
    // the file is replaced.
    if (opening_.valid()) {
        try {
            opening_.get();
        } catch (const StoreError&) {
            // the broken store this restore replaces
        }
    }
    // References that store() handed out dangle from here on.
    store_.reset();
    const QString moved_aside = restore_snapshot(snapshot.path, path_, QDateTime::currentDateTime());
    qInfo("restored the diary from %s; the broken file is kept as %s", qPrintable(snapshot.path),
          qPrintable(moved_aside.isEmpty() ? QStringLiteral("(none)") : moved_aside));
}

void Diary::hand_over(const QString& name, qint32 journal_id) { emit journal_handed_over(name, journal_id); }

qint32 Diary::delete_journal(const QString& name)
{
    const qint32 deleted = store().delete_journal(name);
    if (deleted != 0)
        emit journal_deleted(deleted);
    return deleted;
}

} // namespace store
