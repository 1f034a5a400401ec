#pragma once
// Verified, encrypted snapshots of the diary in a folder of their own (putting one back is in
// restore.h). A snapshot is a whole store file keyed like the diary, with a table of ours
// (snapshot_taken) saying when it was taken and what it holds; it gets its final name only
// after it has been synced, reopened and checked. The folder is not trusted: anyone may plant
// files with snapshot names, so a file counts as a snapshot only once it opens with the key and
// holds the diary's tables, and its time is the one written inside it, never its name.

#include "snapshot_policy.h"
#include "store_error.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace store {
class Database;
class StoreHold;
class StopToken;
} // namespace store

namespace snapshots {


// The folder beside the program that holds the snapshots.
inline const QString kSnapshotFolderName = QStringLiteral("backup");

// Removes a store file and whatever SQLite keeps beside it (-wal, -shm, -journal).
void remove_with_companions(const QString& path);
// Removes the hidden partial files of snapshot writes that no writer can still be working on:
// those of processes that are gone (or of this one: call it when this process writes none) and
// those left unchanged for an hour, or every one when `now` is not given (no writer can be
// running). Also removes empty -wal and -shm files left beside snapshots.
void remove_partial_snapshots(const QString& backup_dir, const std::optional<QDateTime>& now);

// The snapshot folder, made owner-only when this process makes it. Nullopt when it cannot be
// made, or when it (or the path to it) is a symbolic link or not a folder: a link would send
// the diary's copies, and the mode change, wherever it points.
std::optional<QString> usable_backup_dir(const QString& backup_dir, std::string& why);

// The fingerprint of the store behind a connection, read in one statement (one snapshot).
Fingerprint fingerprint_of(const store::Database& db);

struct SnapshotFile {
    QString path;
    QDateTime taken;
};
// The files in the folder that may be snapshots, by their names alone (newest first): regular
// files, never symbolic links, not named after the present moment. Cheap: nothing is opened.
// Nothing when the folder is missing or is a link.
std::vector<SnapshotFile> list_snapshots(const QString& backup_dir);

struct SnapshotInfo {
    QString path;
    QDateTime taken;
    Fingerprint contents;
    // The file that was checked, held open: a restore copies these bytes, whatever the name
    // leads to by then. Null for a snapshot not found by newest_good_snapshot (it is opened then).
    std::shared_ptr<const int> file;
};
// What a caller may also read from each snapshot while it is open (on the listing's thread).
using SnapshotInspector = std::function<void(const store::Database& snapshot, const SnapshotInfo& info)>;
// The snapshots in the folder that verify as this diary's (they open with the key and hold its
// tables), newest first by the time written inside them; those taken after `now`, unreadable
// files, foreign files and links are left out. Opens every candidate (a key derivation each):
// for a worker, never the window's thread. Snapshots written before the time was kept inside
// go by their names. Stops early (returning what it has) once `stop` is asked for.
std::vector<SnapshotInfo> verified_snapshots(const QString& backup_dir, const QString& database_password,
                                             const QDateTime& now, const store::StopToken* stop = nullptr,
                                             const SnapshotInspector& inspect = {});

// Work done on a snapshot's copy (a connection of its own, secure delete on) before it is marked,
// checked and named: takes out what a snapshot must not keep. It watches the stop token itself.
// Throws on failure.
using CopyCleaner = std::function<void(store::Database& copy)>;
// The tables a snapshot leaves out, by name: what the diary rebuilds from the rest (its search
// index, often more than half the file). Empty: every page is copied as it is.
using LeaveOut = std::function<bool(const QString& table)>;

// The diary's journals now: their numbers and the highest number ever given. Numbers are never
// given twice, so a journal a snapshot holds at or below that number that the diary lacks was
// deleted; one above it came from elsewhere (an older diary put back) and is not the diary's to drop.
struct DiaryJournals {
    std::set<qint64> ids;
    qint64 highest = 0;
};
DiaryJournals journals_of(const store::Database& diary);
// The journals the snapshot holds that were deleted from the diary.
std::vector<qint64> deleted_journals_in(const store::Database& snapshot, const DiaryJournals& diary);
// Deletes a journal's entries and its row (its search index is the caller's).
void delete_journal_rows(store::Database& copy, qint64 journal_id);

struct SnapshotOutcome {
    enum class Status { Written, Skipped, Failed };
    Status status = Status::Failed;
    QString path;          // the final file, when written
    Fingerprint contents;  // what the snapshot holds, when written
    std::string detail;    // one line for the program's log
};

// Writes a checked snapshot of the store into the folder (created if missing), named for and
// marked with `now`. Runs on a connection of its own inside one read transaction, so writers
// elsewhere go on; the tables `leave_out` names are not copied (the others are copied row by row
// into a fresh file, so nothing of them takes room), and `clean` (if given) works on the copy
// before it is checked. Never throws: a
// folder that cannot be written or is a link, or too little free space (under twice the diary's
// size, counted after removing what killed writes left) skips, anything else fails; either way
// nothing with a final name is left behind. Asking `stop` from another thread stops it soon (at
// any step, the final check included) as Failed.
SnapshotOutcome write_snapshot(const QString& store_path, const QString& database_password,
                               const QString& backup_dir, const QDateTime& now,
                               const store::StopToken* stop = nullptr, const CopyCleaner& clean = {},
                               const LeaveOut& leave_out = {});
// The same from a connection the caller opened for this thread (no transaction open on it).
SnapshotOutcome write_snapshot(store::Database& source, const QString& database_password,
                               const QString& backup_dir, const QDateTime& now,
                               const store::StopToken* stop = nullptr, const CopyCleaner& clean = {},
                               const LeaveOut& leave_out = {});

// Writes a snapshot when the diary differs from the newest verified one (snapshot_due), then
// deletes the verified snapshots retention lets go, by their times and then by the room they
// take (see snapshots_to_delete); nothing else in the folder is counted or deleted. Never throws;
// Skipped with the reason when nothing was due.
SnapshotOutcome take_snapshot_if_due(const QString& store_path, const QString& database_password,
                                     const QString& backup_dir, const QDateTime& now,
                                     const store::StopToken* stop = nullptr, const CopyCleaner& clean = {},
                                     const LeaveOut& leave_out = {});

// Rewrites each verified snapshot for which `needed` says so through `clean`, keeping the time
// it was taken: copied under a partial name, cleaned, checked, then renamed over the old one, so
// a kill at any point leaves the snapshot as it was or as it is meant to be. Returns how many
// were rewritten; failures are added to `log` and leave the snapshot as it was. Stops soon once
// `stop` is asked for.
int rewrite_snapshots(const QString& backup_dir, const QString& database_password, const QDateTime& now,
                      const std::function<bool(const store::Database& snapshot)>& needed, const CopyCleaner& clean,
                      const store::StopToken* stop, std::string& log);

// Opens a snapshot with the key and checks it as opening the diary does, plus
// PRAGMA integrity_check. Returns what it holds; throws StoreError when it is not good, or
// (Interrupted) once `stop` is asked for.
Fingerprint check_snapshot(const QString& path, const QString& database_password,
                           const store::StopToken* stop = nullptr);

// Whether the file may be a snapshot, told from its metadata alone (no key derivation): a plain
// file of ours, of whole pages and at least the few pages the diary's tables take.
bool may_be_snapshot(const QString& path);

// The newest snapshot that opens with the key and passes check_snapshot. Opens candidates (a key
// derivation each): for a worker, never the window's thread. Nullopt once `stop` is asked for.
std::optional<SnapshotInfo> newest_good_snapshot(const QString& backup_dir,
                                                 const QString& database_password,
                                                 const store::StopToken* stop = nullptr);

// What start-up may offer after opening the diary (or its whole-file check) failed with
// `failure`: the newest good snapshot, for a missing, empty, damaged or foreign file only. The
// engine cannot tell a wrong key from a damaged first page (both fail its authentication), but
// every snapshot carries the diary's key: when one opens with the key, the key is right and the
// diary is damaged; when none does, the key is taken as wrong and nothing is offered.
std::optional<SnapshotInfo> restore_offer(const store::StoreError& failure, const QString& backup_dir,
                                          const QString& database_password, const store::StopToken* stop = nullptr);

} // namespace snapshots
