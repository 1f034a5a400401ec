#pragma once
// Writing a file that holds diary content or its key so that it is never seen half-written and
// never readable by others: an owner-only (0600) temporary file beside the target, synced, renamed
// into place, the folder synced. Never through a symbolic link at the target.

#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>

namespace platform {

// Whether the rename may replace a file already at the target.
enum class Replace { No, Yes };

// What failed, where, and the errno it failed with. The callers turn it into their own error.
class FileError : public std::runtime_error {
public:
    enum class Step {
        Read,       // the file to copy could not be read
        Create,     // the temporary file could not be made (folder missing, not writable …)
        Write,
        Sync,       // the file's bytes could not be synced
        Link,       // the target is a symbolic link: refused, nothing changed
        Exists,     // Replace::No and something is already at the target
        Rename,
        SyncFolder, // the file is in place, but its name may not be on the disk yet
    };

    FileError(Step step, int error_number, const QString& path);

    Step step() const noexcept { return step_; }
    int error_number() const noexcept { return error_number_; }
    const QString& path() const noexcept { return path_; }

private:
    Step step_;
    int error_number_;
    QString path_;
};

// Writes `bytes` to `path` whole or not at all, owner-only. On failure the temporary file is gone
// and the target is as it was (except for Step::SyncFolder). Throws FileError.
void write_file_durably(const QString& path, const QByteArray& bytes, Replace replace);

// Copies the bytes of `from` to `to` the same way, whole or not at all, owner-only; reads `from`
// a piece at a time, so a large file never sits in memory. Throws FileError.
void copy_file_durably(const QString& from, const QString& to, Replace replace);

// Writes what `read_piece` yields to `to` the same way: it is called with a buffer and its
// capacity and returns how many bytes it filled, 0 at the end (it throws to give up, and the
// temporary file goes). For bytes that must come from a descriptor the caller already has open.
void copy_durably(const std::function<qint64(char* buffer, qint64 capacity)>& read_piece, const QString& to,
                  Replace replace);

// Copies the regular file open at `fd` (from its start, with pread, so the descriptor's offset is
// left alone) to `to` the same way. `from` names it in errors. Throws FileError.
void copy_open_file_durably(int fd, const QString& from, const QString& to, Replace replace);

// A fresh hidden name in the folder of `final_path` for a file another writer (SQLite) creates;
// that writer must make it owner-only before writing content.
QString temporary_path_beside(const QString& final_path);

// For a file already written and closed at `temporary_path`: syncs it, renames it to `final_path`
// and syncs the folder. On a failure before the rename the temporary file is removed. Throws
// FileError.
void finish_durably(const QString& temporary_path, const QString& final_path, Replace replace);

// Renames `from` to `to` unless something is at `to` (then false). Throws FileError otherwise.
bool rename_no_replace(const QString& from, const QString& to);

// Takes group and other access away from an existing file or folder (0644 becomes 0600, 0755
// becomes 0700). A
// symbolic link is left alone, and so is what it points to. True when it is owner-only now (or
// missing); false when it is a link, or its mode could not be changed.
bool make_owner_only(const QString& path);

// Syncs a folder, so names just made or moved in it survive a power cut. Throws FileError.
void sync_folder(const QString& folder);

} // namespace platform
