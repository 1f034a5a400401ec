#pragma once
// Putting a snapshot back in place of a broken diary, and adding back what the broken file still
// holds that the snapshot lacks. Where the user's years are at stake: every step checks before
// it writes, and the store is written last.

#include "snapshots.h"

#include <QDateTime>
#include <QString>
#include <string>
#include <functional>
#include <memory>

namespace store {
class StoreHold;
} // namespace store

namespace snapshots {


// What a restore did besides putting the snapshot in place.
struct RestoreOutcome {
    // Where the broken store's bytes (and its -wal, as "<set_aside>-wal") were kept, byte for
    // byte; empty when there was no store file.
    QString set_aside;
    // Added back from the broken store because the snapshot did not have them.
    int journals_recovered = 0;
    int entries_recovered = 0;
    // Entries of the broken store that could not be read (and the snapshot does not have);
    // -1 when some could not be read but how many is not known.
    int entries_unreadable = 0;
    // The broken store could not be read at all (nothing could be recovered from it).
    bool damaged_unreadable = false;
};

// Takes the store's file for a restore (see StoreHold), before any connection of this process
// to it closes: none of them can then checkpoint into the broken file or delete its log.
// Throws StoreError (Busy when another process keeps it locked).
std::unique_ptr<store::StoreHold> hold_for_restore(const QString& store_path);

// Puts the snapshot in place of the store held by `hold`, inside the same file (no other name
// ever stands for the store, so a connection that opened the old file sees the restored one
// through the same log). Once no other connection has the store open, and for as long as it
// runs: sets aside the store and its -wal byte for byte as "<store>.damaged-YYYYMMDD-HHMMSS"
// (never overwriting), copies the checked snapshot from the file held open in `snapshot`,
// checks the copy holds what was offered, adds back from the set-aside files every journal and
// entry the snapshot lacks, checks the copy again, then removes the store's log and writes the
// copy over the store. Call it with no other connection of this process open on the store.
// `while_held` runs just before the store is written. `progress`, when given, is told each step
// as it begins (RestoreStep), for a progress bar. Throws StoreError (Busy when another process
// keeps the store open), leaving the store untouched when it fails before writing it.
// What a look at the store and its log found before anything opened them.
struct BeforeOpening {
    // Where the pair (the store, its -wal and -shm) was set aside byte for byte; empty when it
    // was sound (or could not be set aside).
    QString set_aside;
    bool log_damaged = false;        // committed frames the engine would not replay
    bool first_page_damaged = false; // page 1 reads neither from the store nor from the log
    std::string detail;
    // When a log with frames was there: its SHA-256 and its index (-shm) as they were, so a pair
    // set aside later, its log unchanged, gets the index that lay beside it.
    QByteArray log_hash, index;
};

// `before`: what look_before_opening found. A pair it set aside is used instead of what is there
// now; else the log's index as it was is set aside with an unchanged log.
RestoreOutcome restore_snapshot(const SnapshotInfo& snapshot, store::StoreHold& hold, const QString& database_password,
                                const QDateTime& now, const std::function<void()>& while_held = {},
                                const BeforeOpening& before = {},
                                const std::function<void(int step)>& progress = {});
// The steps of a restore, in their order; the ones adding back are left out when nothing was set
// aside. kRestoreSteps names each for the user.
enum RestoreStep { SettingAside, CopyingSnapshot, CheckingSnapshot, AddingBack, CheckingRestored, WritingOver };
inline constexpr int kRestoreStepCount = 6;
extern const char* const kRestoreSteps[kRestoreStepCount];
// The same, taking the store first.
RestoreOutcome restore_snapshot(const SnapshotInfo& snapshot, const QString& store_path,
                                const QString& database_password, const QDateTime& now);

// Looks at the store's page 1 and its log before the engine opens them (opening replays the log
// and rewrites its index; the last connection to close puts the log into the store and deletes
// it): when a log with frames is there and either is damaged, sets the pair aside at once.
// Reads nothing else and costs nothing when there is no log with a whole frame.
BeforeOpening look_before_opening(const QString& store_path, const QString& database_password, const QDateTime& now);

// Adds to the store what the log set aside with it still holds and the store lacks (a damaged log
// beside a sound store, which the engine opened without the log's later frames). Throws StoreError.
// `set_aside_password`: the key the set-aside pair was written under (the store may have been
// re-keyed since).
RestoreOutcome take_back_from_log(const QString& store_path, const QString& database_password, const QString& set_aside,
                                  const QString& set_aside_password);

} // namespace snapshots
