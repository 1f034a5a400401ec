#pragma once
// File helpers the snapshot units share: the names SQLite keeps beside a store, reading a file
// without following a link, and failing with a message for the user.

#include "store_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace snapshots::snapshot_files {

// What SQLite keeps beside a store; each belongs to that store's bytes and to no other.
inline const QStringList kCompanionSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                               QStringLiteral("-journal")};
// How long a snapshot's connection waits for another.
constexpr int kBusyTimeoutMs = 5000;

// The path as the file system spells it.
QByteArray local(const QString& path);
[[noreturn]] void fail(store::StoreError::Kind kind, const QString& user, const std::string& detail);
// errno as text.
std::string errno_text();
// Opens a regular file for reading without following a link and without waiting on a FIFO or a
// device; null (errno set) for anything else. Closed when its last holder lets go of it.
std::shared_ptr<const int> open_regular_file(const QString& path);

} // namespace snapshots::snapshot_files
