#pragma once
// Checks on the store's files made by path alone, before SQLite opens them.

#include <QString>

namespace store {

// Throws StoreError (Kind::PlantedLink) when the store's -wal or -shm is a symbolic link or not a
// regular file (a FIFO would block the engine's first read for good), beside
// `store_path` or beside the file it links to: SQLite would write the log into the link's target.
// Opens no file (call it before any connection to the store is opened).
void refuse_planted_links(const QString& store_path);

} // namespace store

namespace store {

// Why the engine could not open a store that is there (SQLITE_CANTOPEN), for the user: the
// file, its -wal or -shm may not be read or written, or its folder may not be written while a
// -wal or -shm must be made in it. Looks by path only; a general sentence when nothing is found.
QString why_store_cannot_open(const QString& store_path);

} // namespace store
