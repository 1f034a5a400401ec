#pragma once
// The derived sync key, kept beside the store owner-only as the database key is: the passphrase
// itself is never stored. The file also holds this diary's writer id in the sync folder, made
// anew when the file turns up on another computer (a copied program folder must not write into
// the first computer's subfolder).

#include <QByteArray>
#include <QString>
#include <optional>

namespace syncing {

inline const QString kSyncKeyFileName = QStringLiteral("sync.key");

struct SyncKey {
    QByteArray key;  // kKeyBytes
    QByteArray salt; // the group's, to tell a new group from ours
    QString writer;  // a UUID
    bool writer_is_new = false; // made just now: the file should be written again
};

// The key file at `path`; nullopt when missing or not one.
std::optional<SyncKey> read_sync_key(const QString& path);
// Writes it (owner-only, whole or not at all). Throws platform::FileError.
void write_sync_key(const QString& path, const SyncKey& key);

// The name a computer goes by until its user gives one: its host name.
QString default_computer_name();

} // namespace syncing
