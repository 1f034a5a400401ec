#pragma once
// Moving a diary off a weak database key: earlier builds shipped one key to everyone, and a
// store keyed with it is readable by anyone who copies it. Moving a store an earlier build keyed
// as a passphrase to the raw form of its key, which opens without deriving it. At start-up the store, its snapshots
// and the settings file are moved to a fresh random key, in an order where a kill at any moment
// leaves a store that opens with a key the settings file holds.

#include <QString>
#include <functional>
#include <string>

namespace upkeep {

// The files a key change touches.
struct KeyFiles {
    QString store_path;
    QString settings_path;
    QString backup_dir;
};

struct KeyChange {
    QString key;              // the key that opens the store now: the one to give the Diary
    bool finished_now = false; // a change was completed in this run: the user is to be told
    std::string detail;       // one line for the log; empty when there was nothing to do
};

// The points a change has passed, in order; a snapshot's step comes once per snapshot.
enum class KeyChangeStep { PendingWritten, StoreRekeyed, SnapshotRekeyed, Finished };
// Called after each step (a test stops the process there).
using KeyChangeProbe = std::function<void(KeyChangeStep)>;

// When `key` is weak, or `pending` (the settings file's pending key) shows a change under way:
// records a fresh key as pending in the settings file, re-keys the store to it, re-keys every
// snapshot (one that cannot be is removed once a fresh snapshot exists), makes the store, its
// log, the folder of snapshots and each snapshot owner-only, and then leaves only the new key in
// the settings file. A store that another process has open, or that opens with neither key, is
// left as it is for start-up to use or report; a later start-up finishes what is left. Call it
// before any connection to the store is open in this process. Never throws.
// A strong key of 64 hex digits is kept; a store an earlier build keyed with it as a passphrase
// is re-keyed to its raw form (store/sqlite.h), unless another process has it open. A strong
// key of any other form goes to a fresh key as a weak one does: only 64 hex digits can be raw.
KeyChange replace_weak_key(const KeyFiles& files, const QString& key, const QString& pending,
                           const KeyChangeProbe& after_step = {});

} // namespace upkeep
