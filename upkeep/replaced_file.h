#pragma once
// When a sync tool renames another copy of the diary over the one the program has open (or the
// file is moved away): our side is saved through the connection still open on it, every
// connection of ours is closed, and both sides are merged by identity into the file at the path.
// The old file's log is never applied to another file: our connections read it and close before
// any connection of ours opens the file now at the path.

#include <QString>

namespace store {
class Database;
}

namespace upkeep {

// Saves what the old file holds, read through `ours` (a connection still open on it, no
// transaction open), as a checked snapshot in `backup_dir`. Returns its path. Throws StoreError.
QString save_replaced_side(store::Database& ours, const QString& database_password, const QString& backup_dir);

struct ReplacedOutcome {
    bool merged = false;     // both sides are now in the file at the path
    QString set_aside;       // a file at the path that the key does not open, moved here
    QString message;         // what happened, in Chinese, for a box in the main window
};

// With no connection of ours open: merges the saved side (save_replaced_side) into the file now at
// `store_path`; puts it back at the path when there is none there; when the key does not open the
// file there, moves that file into `backup_dir` and puts ours back. Never throws: a failure is
// told in the message, and the saved side stays in `backup_dir`.
ReplacedOutcome take_in_replaced_file(const QString& store_path, const QString& database_password,
                                      const QString& saved_side, const QString& backup_dir);

} // namespace upkeep
