/*
 * Writes files so that a crash or a failure leaves the target with its old content or the complete
 * new one. The bytes go into a temporary file in the target's folder, which is synced, renamed
 * into place, and followed by a sync of the folder. The write and copy functions share
 * TemporaryFile for this, while finish_durably does the last steps for a temporary file its caller
 * has written. Failures are thrown as FileError with the step and errno; rename_no_replace and
 * make_owner_only also answer through their return value.
 */
#include "durable_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The bytes are a temporary object: constData() on the result is valid only within the same full
// expression, so pass it straight to the system call and do not store the pointer.
QByteArray local(const QString& path) { return QFile::encodeName(path); }

const char* step_name(FileError::Step step)
{
    switch (step) {
    case FileError::Step::Read:
        return "cannot read";
    case FileError::Step::Create:
        return "cannot create a temporary file for";
    case FileError::Step::Write:
        return "cannot write";
    case FileError::Step::Sync:
        return "cannot sync";
    case FileError::Step::Link:
        return "refusing to write through the symbolic link";
    case FileError::Step::Exists:
        return "refusing to replace";
    case FileError::Step::Rename:
        return "cannot rename into";
    case FileError::Step::SyncFolder:
        return "cannot sync the folder of";
    }
    return "failed on";
}

// Builds the text for what(), for example "cannot write /a/b: No space left on device".
std::string message(FileError::Step step, int error_number, const QString& path)
{
    return std::string(step_name(step)) + " " + path.toStdString() + ": " + std::strerror(error_number);
}

void sync_fd(int fd, FileError::Step step, const QString& path)
{
    if (::fsync(fd) != 0)
        throw FileError(step, errno, path);
}

// Refuses a symbolic link at the target before anything is made: a link planted there must not
// lead the write elsewhere, nor be silently replaced.
void refuse_link(const QString& path)
{
    struct stat status {};
    // A failing lstat passes, since a missing target is the normal case and other trouble shows up
    // in the later open or rename. lstat succeeded when a link is found, so ELOOP is supplied by
    // hand.
    if (::lstat(local(path).constData(), &status) == 0 && S_ISLNK(status.st_mode))
        throw FileError(FileError::Step::Link, ELOOP, path);
}

void rename_into_place(const QString& from, const QString& to, Replace replace)
{
    // Checked a second time because a link may have appeared while the content was being written;
    // rename would replace it.
    refuse_link(to);
    if (replace == Replace::Yes) {
        if (::rename(local(from).constData(), local(to).constData()) != 0)
            throw FileError(FileError::Step::Rename, errno, to);
        return;
    }
    if (!rename_no_replace(from, to))
        throw FileError(FileError::Step::Exists, EEXIST, to);
}

QString folder_of(const QString& path) { return QFileInfo(path).absolutePath(); }

// A temporary file of ours, removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const QString& final_path)
    {
        // A name already taken (a leftover of a killed writer) is never opened: O_EXCL, try another.
        for (int attempt = 0; attempt < 16; ++attempt) {
            path_ = temporary_path_beside(final_path);
            // The mode 0600 stays with the file through the rename, so the finished file is
            // owner-only as well.
            fd_ = ::open(local(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0 || errno != EEXIST)
                break;
        }
        // Also reached when all sixteen names were taken, with errno still EEXIST. Throwing here
        // skips the destructor, which is fine as no file was made.
        if (fd_ < 0)
            throw FileError(FileError::Step::Create, errno, final_path);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    void write_all(const QByteArray& bytes, const QString& final_path)
    {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, static_cast<size_t>(left));
            if (written < 0 && errno == EINTR)
                continue;
            // A write of zero bytes sets no errno, so EIO stands in, and the loop cannot spin on
            // it. A short write just advances: 4 of 10 bytes taken leaves 6 for the next round.
            if (written <= 0)
                throw FileError(FileError::Step::Write, written < 0 ? errno : EIO, final_path);
            data += written;
            left -= written;
        }
    }

    void finish(const QString& final_path, Replace replace)
    {
        // The content must reach the disk before the rename; otherwise a crash could leave the
        // final name on an incomplete file.
        sync_fd(fd_, FileError::Step::Sync, final_path);
        const int fd = fd_;
        // Cleared before close, so that discard() does not close the same number again if close
        // reports an error.
        fd_ = -1;
        if (::close(fd) != 0)
            throw FileError(FileError::Step::Write, errno, final_path); // e.g. a quota hit on close (NFS)
        // If this throws, path_ is still set and the destructor removes the temporary file.
        rename_into_place(path_, final_path, replace);
        path_.clear(); // in place: no longer ours to remove
        // A failure here is thrown although the new file is already in place, and the file stays
        // there.
        sync_folder(folder_of(final_path));
    }

private:
    void discard() noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (!path_.isEmpty())
            ::unlink(local(path_).constData());
        path_.clear();
    }

    // Empty once the file is in place or discarded; otherwise the name the destructor has to
    // unlink.
    QString path_;
    int fd_ = -1;
};

} // namespace

FileError::FileError(Step step, int error_number, const QString& path)
    : std::runtime_error(message(step, error_number, path)), step_(step), error_number_(error_number), path_(path)
{
}

void write_file_durably(const QString& path, const QByteArray& bytes, Replace replace)
{
    refuse_link(path);
    TemporaryFile file(path);
    file.write_all(bytes, path);
    file.finish(path, replace);
}

void copy_file_durably(const QString& from, const QString& to, Replace replace)
{
    refuse_link(to);
    QFile in(from);
    // The source is opened before the temporary file is made, so a missing source leaves nothing
    // in the target's folder. Any failure other than missing permission is reported as ENOENT.
    if (!in.open(QIODevice::ReadOnly))
        throw FileError(FileError::Step::Read, in.error() == QFileDevice::PermissionsError ? EACCES : ENOENT, from);
    TemporaryFile file(to);
    for (;;) {
        const QByteArray chunk = in.read(1 << 20);
        // Tested before the empty chunk, because a failed read also returns no bytes and would
        // otherwise pass for the end of the file.
        if (in.error() != QFileDevice::NoError)
            throw FileError(FileError::Step::Read, EIO, from);
        if (chunk.isEmpty())
            break;
        file.write_all(chunk, to);
    }
    file.finish(to, replace);
}

void copy_durably(const std::function<qint64(char* buffer, qint64 capacity)>& read_piece, const QString& to,
                  Replace replace)
{
    refuse_link(to);
    TemporaryFile file(to);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    // Zero or a negative count ends the input, and the file is then finished as complete, so a
    // reader must throw to report a failure. The wrapped buffer is not copied; write_all is done
    // with it before the next piece overwrites it.
    for (qint64 got; (got = read_piece(piece.data(), piece.size())) > 0;)
        file.write_all(QByteArray::fromRawData(piece.constData(), static_cast<qsizetype>(got)), to);
    file.finish(to, replace);
}

void copy_open_file_durably(int fd, const QString& from, const QString& to, Replace replace)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw FileError(FileError::Step::Read, errno, from);
    if (!S_ISREG(st.st_mode))
        throw FileError(FileError::Step::Read, EINVAL, from);
    // pread works from this offset, so the descriptor's own position is neither used nor moved.
    // The descriptor stays open for the caller.
    off_t offset = 0;
    copy_durably(
        [&](char* buffer, qint64 capacity) -> qint64 {
            for (;;) {
                const ssize_t got = ::pread(fd, buffer, static_cast<size_t>(capacity), offset);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    throw FileError(FileError::Step::Read, errno, from);
                offset += got;
                return got;
            }
        },
        to, replace);
}

QString temporary_path_beside(const QString& final_path)
{
    // Placed in the target's folder because a rename cannot cross file systems. For
    // "/a/diary.txt", process 812 might get "/a/.diary.txt.812.k3f9z.partial".
    const QFileInfo target(final_path);
    // Hidden, with the process number and a random part, so no two writers ever share one.
    return target.absoluteDir().filePath(QStringLiteral(".") + target.fileName() + QLatin1Char('.') +
                                         QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.') +
                                         QString::number(QRandomGenerator::global()->generate(), 36) +
                                         QStringLiteral(".partial"));
}

// Takes over the temporary file: when a step up to the rename fails with a FileError, the file is
// deleted before the error goes on. The folder is synced outside the try block, since by then the
// temporary name is gone.
void finish_durably(const QString& temporary_path, const QString& final_path, Replace replace)
{
    try {
        const int fd = ::open(local(temporary_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw FileError(FileError::Step::Sync, errno, final_path);
        const int synced = ::fsync(fd);
        // Saved at once, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (synced != 0)
            throw FileError(FileError::Step::Sync, error, final_path);
        rename_into_place(temporary_path, final_path, replace);
    } catch (const FileError&) {
        ::unlink(local(temporary_path).constData());
        throw;
    }
    sync_folder(folder_of(final_path));
}

bool rename_no_replace(const QString& from, const QString& to)
{
    // The kernel checks and renames in one step here, so no other writer can slip in. The two
    // fallbacks below are tried only when this is not supported.
    if (::renameat2(AT_FDCWD, local(from).constData(), AT_FDCWD, local(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        throw FileError(FileError::Step::Rename, errno, to);
    // A file system without the flag: a hard link fails rather than replace, where links exist.
    if (::link(local(from).constData(), local(to).constData()) == 0) {
        ::unlink(local(from).constData());
        // The result of the unlink is not checked: the target already has the content, and a
        // failure only leaves the old name beside it.
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        throw FileError(FileError::Step::Rename, errno, to);
    // Neither: look, then rename. Only a writer racing us in this very folder could slip between.
    struct stat status {};
    // lstat also finds a dangling link, which therefore counts as taken.
    if (::lstat(local(to).constData(), &status) == 0)
        return false;
    if (::rename(local(from).constData(), local(to).constData()) != 0)
        throw FileError(FileError::Step::Rename, errno, to);
    return true;
}

void sync_folder(const QString& folder)
{
    const int fd = ::open(local(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileError::Step::SyncFolder, errno, folder);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0)
        throw FileError(FileError::Step::SyncFolder, error, folder);
}

bool make_owner_only(const QString& path)
{
    // Opened without following a link, and changed through that descriptor: the path cannot be
    // swapped for a link in between.
    const int fd = ::open(local(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A missing path counts as success, as there is nothing to restrict. A link fails to open
    // because of O_NOFOLLOW and gives false.
    if (fd < 0)
        return errno == ENOENT;
    struct stat status {};
    bool done = false;
    // Mode 0644 has bits in 07077 and becomes 0600; 0400 has none and is left as it is. Anything
    // but a regular file or folder gives false.
    if (::fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
        // The owner's own bits stay: a file the owner made read-only stays read-only.
        done = (status.st_mode & 07077) == 0 || ::fchmod(fd, status.st_mode & 0700) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace platform
