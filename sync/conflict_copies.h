#pragma once
// Copies of the diary that sync tools leave beside it when both computers changed the file
// (Syncthing's "Xjournal.sync-conflict-….mdb", Dropbox's and Nextcloud's "Xjournal (… conflicted
// copy …).mdb"), told apart from the partial files they write while a transfer runs, which are
// never opened as diaries.

#include <QString>
#include <QStringList>

namespace syncing {

// Whether `name` (a file name, no folder) is a sync tool's conflict copy of the diary file
// `store_name` ("Xjournal.mdb").
bool is_conflict_copy_name(const QString& name, const QString& store_name);
// Whether `name` is a file a sync tool is still writing (".syncthing.*.tmp", "~syncthing~*.tmp",
// "*.part", ".~*").
bool is_partial_file_name(const QString& name);

// The conflict copies beside the store at `store_path`: regular files only (never through a
// symbolic link), oldest name first.
QStringList conflict_copies_beside(const QString& store_path);

} // namespace syncing
