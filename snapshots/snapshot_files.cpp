/*
 * Small file helpers over Qt and POSIX, in which an opened descriptor travels in a shared pointer,
 * so every copy of the handle shares one close.
 */
#include "snapshot_files.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snapshots::snapshot_files {

namespace {

// A file descriptor closed when its last holder lets go of it.
std::shared_ptr<const int> hold_descriptor(int fd)
{
    return std::shared_ptr<const int>(new int(fd), [](const int* held) {
        ::close(*held);
        delete held;
    });
}

} // namespace

QByteArray local(const QString& path) { return QFile::encodeName(path); }

[[noreturn]] void fail(store::StoreError::Kind kind, const QString& user, const std::string& detail)
{
    throw store::StoreError(kind, 0, user, detail);
}

std::string errno_text() { return std::strerror(errno); }

std::shared_ptr<const int> open_regular_file(const QString& path)
{
    const int fd = ::open(local(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto held = hold_descriptor(fd);
    struct stat st {};
    // The type is checked on the open descriptor, not on the name, so a file swapped in afterwards
    // cannot change the answer. A FIFO opens at once and is refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    return held;
}

} // namespace snapshots::snapshot_files
