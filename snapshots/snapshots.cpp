#include "snapshots.h"

#include "durable_file.h"
#include "journal_store.h"
#include "sqlite.h"
#include "worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

constexpr const char* kFingerprintSql =
    "SELECT (SELECT count(*) FROM journals), (SELECT coalesce(max(journal_id), 0) FROM journals),"
    " (SELECT count(*) FROM entries), (SELECT coalesce(max(rowid), 0) FROM entries)";
constexpr const char* kIntegrityCheckSql = "PRAGMA integrity_check";

const QString kPartialSuffix = QStringLiteral(".partial");
const QString kDamagedInfix = QStringLiteral(".damaged-");
const QString kRestoringSuffix = QStringLiteral(".restoring");
// What SQLite keeps beside a store; each belongs to that store's bytes and to no other.
const QStringList kCompanionSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                        QStringLiteral("-journal")};

constexpr int kBusyTimeoutMs = 5000;
// Pages copied per backup step: small enough that a cancel is heard within milliseconds.
constexpr int kPagesPerStep = 256;
// A partial file left this long unchanged belongs to a copy that was killed.
constexpr qint64 kStalePartialSecs = 3600;

QByteArray local(const QString& path) { return QFile::encodeName(path); }

[[noreturn]] void fail(StoreError::Kind kind, const QString& user, const std::string& detail)
{
    throw StoreError(kind, 0, user, detail);
}

std::string errno_text() { return std::strerror(errno); }

void sync_folder(const QString& folder)
{
    try {
        platform::sync_folder(folder);
    } catch (const platform::FileError& error) {
        fail(StoreError::Kind::Failed, QStringLiteral("无法把备份写入磁盘。"), error.what());
    }
}

// Renames without ever replacing a file already at `to`; false when one is there.
bool rename_no_replace(const QString& from, const QString& to)
{
    try {
        return platform::rename_no_replace(from, to);
    } catch (const platform::FileError& error) {
        fail(StoreError::Kind::Failed, QStringLiteral("无法移动日记文件。"), error.what());
    }
}


qint64 size_with_log(const QString& store_path)
{
    return QFileInfo(store_path).size() + QFileInfo(store_path + QStringLiteral("-wal")).size();
}


// Copies every page of the source inside the read transaction already open on it, so the copy
// is the one moment the fingerprint was read at and never restarts when others write.
void copy_pages(Database& source, Database& target, const StopToken* stop)
{
    Backup backup(target, source);
    do {
        if (stop)
            stop->throw_if_stopped();
    } while (backup.step(kPagesPerStep));
}

// Refuses when another process has the store open: moving its file from under it would leave
// that copy writing into the damaged file while this one writes into the restored one. Looks at
// the engine's own locks (the shared-lock range of the file, the -shm's open marker), which is
// safe only because no connection of this process is open.
void refuse_store_in_use(const QString& store_path)
{
    struct Probe {
        QString path;
        off_t start;
        off_t length;
    };
    const Probe probes[] = {
        {store_path, 0x40000000, 2 + 510},                // PENDING, RESERVED and SHARED bytes
        {store_path + QStringLiteral("-shm"), 128, 1},    // held by every connection in WAL mode
    };
    for (const Probe& probe : probes) {
        int fd = ::open(local(probe.path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            fd = ::open(local(probe.path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = probe.start;
        lock.l_len = probe.length;
        const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        ::close(fd);
        if (held)
            fail(StoreError::Kind::Busy, QStringLiteral("日记文件正被另一个程序使用，请先关闭它。"),
                 probe.path.toStdString() + " is locked by process " + std::to_string(lock.l_pid));
    }
}

// Copies the snapshot beside the store under the name a restore uses for its copy.
void copy_for_restore(const QString& from, const QString& to)
{
    try {
        platform::copy_file_durably(from, to, platform::Replace::No);
    } catch (const platform::FileError& error) {
        using Step = platform::FileError::Step;
        const int code = error.error_number();
        if (error.step() == Step::Read)
            fail(StoreError::Kind::FileMissing, QStringLiteral("无法读取备份文件。"), error.what());
        if (error.step() == Step::Create || error.step() == Step::Link || error.step() == Step::Exists)
            fail(code == EACCES || code == EROFS ? StoreError::Kind::ReadOnly : StoreError::Kind::Failed,
                 QStringLiteral("无法在日记文件旁边写入恢复的文件。"), error.what());
        fail(code == ENOSPC ? StoreError::Kind::DiskFull : StoreError::Kind::Failed,
             code == ENOSPC ? QStringLiteral("磁盘已满，无法恢复备份。") : QStringLiteral("复制备份文件时出错。"),
             error.what());
    }
}

SnapshotOutcome skipped(std::string why)
{
    SnapshotOutcome outcome;
    outcome.status = SnapshotOutcome::Status::Skipped;
    outcome.detail = std::move(why);
    return outcome;
}

} // namespace

void remove_with_companions(const QString& path)
{
    QFile::remove(path);
    for (const QString& suffix : kCompanionSuffixes)
        QFile::remove(path + suffix);
}

void remove_partial_snapshots(const QString& backup_dir, const std::optional<QDateTime>& now)
{
    const QFileInfoList partials = QDir(backup_dir).entryInfoList(
        {QStringLiteral(".") + snapshot_name_filter() + QStringLiteral("*") + kPartialSuffix + QStringLiteral("*")},
        QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& partial : partials) {
        if (!now || partial.lastModified().secsTo(*now) > kStalePartialSecs)
            QFile::remove(partial.filePath());
    }
}

Fingerprint fingerprint_of(const Database& db)
{
    Statement row(db, kFingerprintSql);
    row.step();
    return Fingerprint{row.column_int(0), row.column_int(1), row.column_int(2), row.column_int(3)};
}

std::vector<SnapshotFile> list_snapshots(const QString& backup_dir)
{
    std::vector<SnapshotFile> found;
    const QFileInfoList files =
        QDir(backup_dir).entryInfoList({snapshot_name_filter()}, QDir::Files);
    for (const QFileInfo& file : files) {
        if (const auto taken = snapshot_time(file.fileName()))
            found.push_back(SnapshotFile{file.filePath(), *taken});
    }
    std::sort(found.begin(), found.end(),
              [](const SnapshotFile& a, const SnapshotFile& b) { return a.taken > b.taken; });
    return found;
}

Fingerprint check_snapshot(const QString& path, const QString& database_password, const StopToken* stop)
{
    Database db = Database::open_existing(path, database_password.toUtf8(), kBusyTimeoutMs);
    // The check reads every page: seconds on a large diary, which a stop must not wait for.
    std::optional<InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(db, *stop);
    require_diary_schema(db);
    Statement check(db, kIntegrityCheckSql);
    std::string findings;
    while (check.step()) {
        const QString row = check.column_text(0);
        if (row != QLatin1String("ok") && findings.size() < 500)
            findings += row.toStdString() + "; ";
    }
    // A stopped check had its reads refused: what it found says nothing of the snapshot.
    if (stop)
        stop->throw_if_stopped();
    if (!findings.empty())
        throw StoreError(StoreError::Kind::NotAStore, kSqliteCorrupt,
                         QStringLiteral("备份文件已损坏。"),
                         "integrity_check of " + path.toStdString() + ": " + findings);
    return fingerprint_of(db);
}

SnapshotOutcome write_snapshot(const QString& store_path, const QString& database_password,
                               const QString& backup_dir, const QDateTime& now,
                               const StopToken* stop)
{
    try {
        Database source = Database::open_existing(store_path, database_password.toUtf8(), kBusyTimeoutMs);
        return write_snapshot(source, database_password, backup_dir, now, stop);
    } catch (const std::exception& error) {
        SnapshotOutcome outcome;
        outcome.detail = std::string("snapshot failed: ") + error.what();
        return outcome;
    }
}

SnapshotOutcome write_snapshot(Database& source, const QString& database_password,
                               const QString& backup_dir, const QDateTime& now,
                               const StopToken* stop)
{
    const QString store_path = source.file_name();
    QDir dir(backup_dir);
    if (!dir.mkpath(QStringLiteral(".")) || !QFileInfo(backup_dir).isDir())
        return skipped("snapshot skipped: cannot create the folder " + backup_dir.toStdString());
    ::chmod(local(backup_dir).constData(), 0700);
    if (!QFileInfo(backup_dir).isWritable())
        return skipped("snapshot skipped: the folder " + backup_dir.toStdString() + " cannot be written");
    const qint64 diary_size = size_with_log(store_path);
    const QStorageInfo disk(backup_dir);
    if (disk.bytesAvailable() < 2 * diary_size)
        return skipped("snapshot skipped: " + std::to_string(disk.bytesAvailable()) +
                       " bytes free, under twice the diary's " + std::to_string(diary_size));
    remove_partial_snapshots(dir.path(), now);

    const QString name = snapshot_file_name(now);
    const QString final_path = dir.filePath(name);
    // Hidden and with the process number, so two copies of the program never share one.
    const QString partial = dir.filePath(QStringLiteral(".") + name + QStringLiteral(".") +
                                         QString::number(QCoreApplication::applicationPid()) + kPartialSuffix);
    SnapshotOutcome outcome;
    try {
        remove_with_companions(partial);
        Fingerprint taken;
        {
            Database target = Database::create_new(partial, database_password.toUtf8());
            // Owner-only before the first page is written; the engine gives its journals the
            // same mode.
            if (::chmod(local(partial).constData(), 0600) != 0)
                fail(StoreError::Kind::Failed, QStringLiteral("无法写入备份。"),
                     "chmod " + partial.toStdString() + ": " + errno_text());
            Transaction reading(source, Transaction::Deferred);
            {
                std::optional<InterruptOn> interrupt;
                if (stop)
                    interrupt.emplace(source, *stop);
                taken = fingerprint_of(source); // starts the read transaction the copy uses
            }
            copy_pages(source, target, stop);
            reading.commit();
        }
        if (stop)
            stop->throw_if_stopped();
        const Fingerprint held = check_snapshot(partial, database_password, stop);
        if (held != taken)
            fail(StoreError::Kind::Failed, QStringLiteral("备份与日记不一致。"),
                 "the snapshot holds " + std::to_string(held.journals) + " journals and " +
                     std::to_string(held.entries) + " entries, the diary held " +
                     std::to_string(taken.journals) + " and " + std::to_string(taken.entries));
        try {
            platform::finish_durably(partial, final_path, platform::Replace::No);
        } catch (const platform::FileError& error) {
            fail(StoreError::Kind::Failed,
                 error.step() == platform::FileError::Step::Exists ? QStringLiteral("备份文件已经存在。")
                                                                   : QStringLiteral("无法把备份写入磁盘。"),
                 error.what());
        }
        outcome.status = SnapshotOutcome::Status::Written;
        outcome.path = final_path;
        outcome.contents = held;
        outcome.detail = "snapshot written: " + final_path.toStdString() + " (" +
                         std::to_string(held.journals) + " journals, " + std::to_string(held.entries) +
                         " entries)";
    } catch (const std::exception& error) {
        remove_with_companions(partial);
        outcome.status = SnapshotOutcome::Status::Failed;
        outcome.detail = std::string("snapshot failed: ") + error.what();
    }
    return outcome;
}

SnapshotOutcome take_snapshot_if_due(const QString& store_path, const QString& database_password,
                                     const QString& backup_dir, const QDateTime& now,
                                     const StopToken* stop)
{
    try {
        Database source = Database::open_existing(store_path, database_password.toUtf8(), kBusyTimeoutMs);
        const std::vector<SnapshotFile> snapshots = list_snapshots(backup_dir);
        // One dated after now (the clock was wrong then) would stay "newest" for good; the
        // newest of the rest is the one to compare with.
        const auto newest = std::find_if(snapshots.begin(), snapshots.end(),
                                         [&](const SnapshotFile& file) { return file.taken <= now; });
        const SnapshotFile* compared = newest != snapshots.end() ? &*newest
                                       : snapshots.empty()      ? nullptr
                                                                : &snapshots.front();
        std::optional<QDateTime> newest_taken;
        std::optional<Fingerprint> newest_contents;
        if (compared) {
            newest_taken = compared->taken;
            // Only its contents are wanted here; a newest one that does not even open is as
            // good as none.
            try {
                const Database newest_db = Database::open_existing(compared->path,
                                                                database_password.toUtf8(), kBusyTimeoutMs);
                newest_contents = fingerprint_of(newest_db);
            } catch (const StoreError&) {
            }
        }
        if (!snapshot_due(newest_taken, newest_contents, fingerprint_of(source), now))
            return skipped("snapshot not due: the newest is recent or the diary is unchanged");

        SnapshotOutcome outcome = write_snapshot(source, database_password, backup_dir, now, stop);
        if (outcome.status != SnapshotOutcome::Status::Written)
            return outcome;
        std::vector<QDateTime> times;
        for (const SnapshotFile& file : list_snapshots(backup_dir))
            times.push_back(file.taken);
        const std::optional<QDateTime> written = snapshot_time(QFileInfo(outcome.path).fileName());
        int deleted = 0;
        for (const QDateTime& doomed : snapshots_to_delete(times, written)) {
            if (QFile::remove(QDir(backup_dir).filePath(snapshot_file_name(doomed))))
                ++deleted;
        }
        if (deleted > 0)
            outcome.detail += "; " + std::to_string(deleted) + " old snapshots deleted";
        return outcome;
    } catch (const std::exception& error) {
        SnapshotOutcome outcome;
        outcome.detail = std::string("snapshot failed: ") + error.what();
        return outcome;
    }
}

std::optional<SnapshotInfo> newest_good_snapshot(const QString& backup_dir, const QString& database_password)
{
    for (const SnapshotFile& file : list_snapshots(backup_dir)) {
        try {
            return SnapshotInfo{file.path, file.taken, check_snapshot(file.path, database_password)};
        } catch (const StoreError&) {
        }
    }
    return std::nullopt;
}

std::optional<SnapshotInfo> restore_offer(const StoreError& failure, const QString& backup_dir,
                                          const QString& database_password)
{
    switch (failure.kind()) {
    case StoreError::Kind::FileMissing:
    case StoreError::Kind::NotAStore:
    case StoreError::Kind::WrongPassword:
        return newest_good_snapshot(backup_dir, database_password);
    default: // no password, busy, read-only, full disk: the file itself is not at fault
        return std::nullopt;
    }
}

QString restore_snapshot(const QString& snapshot_path, const QString& store_path, const QDateTime& now)
{
    refuse_store_in_use(store_path);
    const QString folder = QFileInfo(store_path).absolutePath();

    // A copy made first: should it fail, the broken store has not moved.
    const QString restoring = store_path + kRestoringSuffix;
    QFile::remove(restoring); // only ever a copy a killed restore left behind
    copy_for_restore(snapshot_path, restoring);

    // One free stem for the store and its companions, so they stay a pair the engine can reopen.
    const QString base = store_path + kDamagedInfix + time_stamp(now);
    QString stem = base;
    for (int n = 2;; ++n) {
        bool free = !QFileInfo::exists(stem);
        for (const QString& suffix : kCompanionSuffixes)
            free = free && !QFileInfo::exists(stem + suffix);
        if (free)
            break;
        stem = base + QStringLiteral("-") + QString::number(n);
    }
    QString moved_store;
    try {
        if (QFileInfo::exists(store_path) || QFileInfo(store_path).isSymLink()) {
            if (!rename_no_replace(store_path, stem))
                fail(StoreError::Kind::Failed, QStringLiteral("无法移开损坏的日记文件。"),
                     stem.toStdString() + " appeared meanwhile");
            moved_store = stem;
        }
        for (const QString& suffix : kCompanionSuffixes) {
            if (QFileInfo::exists(store_path + suffix) && !rename_no_replace(store_path + suffix, stem + suffix))
                fail(StoreError::Kind::Failed, QStringLiteral("无法移开损坏的日记文件。"),
                     (stem + suffix).toStdString() + " appeared meanwhile");
        }
        if (!rename_no_replace(restoring, store_path))
            fail(StoreError::Kind::Failed, QStringLiteral("无法把备份放回日记文件的位置。"),
                 store_path.toStdString() + " appeared meanwhile");
    } catch (...) {
        QFile::remove(restoring);
        throw;
    }
    sync_folder(folder);
    return moved_store;
}

} // namespace store
