#include "folder_io.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace folder_io {

PathInfo look_at(const QString& path)
{
    PathInfo info;
    const QByteArray local = QFile::encodeName(path);
    struct stat link {};
    if (::lstat(local.constData(), &link) != 0) {
        info.error_number = errno == ENOENT ? 0 : errno;
        return info;
    }
    info.exists = true;
    info.is_link = S_ISLNK(link.st_mode);
    struct stat target = link;
    if (info.is_link && ::stat(local.constData(), &target) != 0)
        return info;
    info.target_exists = true;
    info.is_folder = S_ISDIR(target.st_mode);
    info.ours = target.st_uid == ::getuid();
    struct statvfs volume {};
    // The owner's write bit too: the superuser may write where the owner said no.
    info.writable = (target.st_mode & S_IWUSR) != 0 && ::access(local.constData(), R_OK | W_OK | X_OK) == 0 &&
                    !(::statvfs(local.constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY));
    return info;
}

bool is_own_folder(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid();
}

std::optional<QByteArray> read_regular_file(const QString& path, qint64 limit, bool* too_large)
{
    if (too_large)
        *too_large = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if (info.st_size > limit) {
        ::close(fd);
        if (too_large)
            *too_large = true;
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(info.st_size), '\0');
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    ::close(fd);
    bytes.truncate(static_cast<qsizetype>(done));
    return bytes;
}

int make_private_folder(const QString& path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 ? 0 : errno;
}

} // namespace folder_io
