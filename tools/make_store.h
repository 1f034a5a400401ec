#pragma once
// Makes a new, empty journal store. A build step and a test fixture: the program never runs it.

#include <QString>

namespace tools {

// Creates an encrypted store with both tables at `path`, keyed with the database password.
// The file appears whole or not at all, owner-only (mode 0600). Throws StoreError if a file is
// already there.
void make_store(const QString& path, const QString& database_password);

} // namespace tools
