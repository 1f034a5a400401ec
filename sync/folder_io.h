#pragma once
// The few POSIX calls the sync folder needs, in one place.

#include <QByteArray>
#include <QString>
#include <optional>

namespace folder_io {

struct PathInfo {
    bool exists = false;
    bool is_link = false;
    bool target_exists = false; // for a link: what it points to; else the same as exists
    bool is_folder = false;     // of the target
    bool ours = false;          // the target belongs to this process's user
    bool writable = false;      // the target's owner may write and so may we, on a volume not read-only
    int error_number = 0;       // why it could not be looked at, when not ENOENT
};

// What is at `path`, never following a link beyond telling what it points to.
PathInfo look_at(const QString& path);
// Whether `path` is a folder of ours itself, not a link to one.
bool is_own_folder(const QString& path);

// The bytes of a regular file, never through a symbolic link and never more than `limit` (then
// nullopt with `too_large` set).
std::optional<QByteArray> read_regular_file(const QString& path, qint64 limit, bool* too_large = nullptr);

// Makes an owner-only folder; the errno when it fails, else 0.
int make_private_folder(const QString& path);

} // namespace folder_io
