#pragma once
// Checks on the store's files made by path alone, before SQLite opens them.

#include <QString>

namespace store {

// Throws StoreError (Kind::PlantedLink) when the store's -wal or -shm is a symbolic link, beside
// `store_path` or beside the file it links to: SQLite would write the log into the link's target.
// Opens no file (call it before any connection to the store is opened).
void refuse_planted_links(const QString& store_path);

} // namespace store
