#include "hardening.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace platform {

bool harden_process()
{
    bool hardened = true;
    const rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0) {
        qWarning("Could not turn core dumps off");
        hardened = false;
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        qWarning("Could not make the process undumpable");
        hardened = false;
    }
    return hardened;
}

bool warn_if_readable_by_others(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return true;
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;
    qWarning("%s can be read by other users of this computer (mode %03o); chmod 600 keeps the diary private",
             qPrintable(path), static_cast<unsigned>(status.st_mode & 0777));
    return false;
}

namespace {

// Opened without following a link, so the mode changed is the one of what is at the path.
bool tighten(const QString& path, QStringList& changed)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false; // missing, a link, or not ours to open: nothing to tighten here
    struct stat status {};
    bool folder = false;
    if (::fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) &&
        status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        if (::fchmod(fd, status.st_mode & S_IRWXU) == 0)
            changed << path;
        else
            qInfo("cannot make %s owner-only: %s", local.constData(), std::strerror(errno));
    }
    folder = S_ISDIR(status.st_mode);
    ::close(fd);
    return folder;
}

} // namespace

QStringList make_owner_only(const QString& path, bool with_files)
{
    QStringList changed;
    if (tighten(path, changed) && with_files) {
        for (const QString& name : QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
            tighten(QDir(path).filePath(name), changed);
    }
    return changed;
}

void overwrite_box(QLineEdit* box)
{
    // text() shares the box's own buffer: that buffer is overwritten in place, so no freed copy
    // of what was typed is left behind when the box lets it go. Only while the box and this copy
    // are all that hold it: a text set from elsewhere (a literal in read-only data, a string the
    // caller keeps) is its holder's.
    QString shared = box->text();
    const auto* data = shared.data_ptr().d_ptr(); // looks, never detaches
    if (!shared.isEmpty() && data && data->ref_.loadRelaxed() == 2)
        sodium_memzero(const_cast<QChar*>(shared.constData()), static_cast<size_t>(shared.size()) * sizeof(QChar));
}

void wipe_box(QLineEdit* box)
{
    overwrite_box(box);
    box->clear();
}

void wipe(QString& text)
{
    // detach() first: another QString sharing the characters keeps them (it is its owner's to
    // wipe); only this string's own buffer is overwritten.
    text.detach();
    if (!text.isEmpty())
        sodium_memzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    // resize, not clear: the string keeps its zeroed buffer until it goes, so what the overwrite
    // did can be read back from it.
    text.resize(0);
}

} // namespace platform
