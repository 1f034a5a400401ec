#include "hardening.h"

#include <QDebug>
#include <QFile>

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
