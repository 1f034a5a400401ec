/*
 * Looks at the store, its -wal and -shm and their folder by path, without opening any of them. One
 * function runs before a connection is made and throws when a companion is a link or a special
 * file; the other runs after an opening failed and turns the first obstacle it finds into a
 * sentence for the user.
 */
#include "file_guard.h"

#include "store_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace store {

void refuse_planted_links(const QString& store_path)
{
    QStringList stores{store_path};
    // SQLite resolves a linked store and keeps its log beside the target.
    const QString target = QFileInfo(store_path).canonicalFilePath();
    // The canonical path is empty when the store does not exist yet. A store a.db linked to
    // /data/b.db has four names checked: -wal and -shm beside each.
    if (!target.isEmpty() && target != QFileInfo(store_path).absoluteFilePath())
        stores << target;
    for (const QString& store : stores) {
        for (const char* suffix : {"-wal", "-shm"}) {
            const QString companion = store + QLatin1String(suffix);
            struct stat st {};
            // lstat looks at the link itself, not its target, and fails for a missing companion,
            // which is fine. Links pass here to get their own message below.
            if (::lstat(QFile::encodeName(companion).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
                !S_ISLNK(st.st_mode))
                throw StoreError(StoreError::Kind::PlantedLink, 0,
                                 QStringLiteral("日记文件旁的“%1”不是普通文件，不是日记程序留下的。程序不会打开日记；请删除它后再试。")
                                     .arg(QDir::toNativeSeparators(companion)),
                                 "not a regular file: " + companion.toStdString());
            if (QFileInfo(companion).isSymLink())
                throw StoreError(StoreError::Kind::PlantedLink, 0,
                                 QStringLiteral("日记文件旁的“%1”是一个符号链接，不是日记程序留下的文件。为了不把日记写到别处，程序不会打开日记；请删除这个链接后再试。")
                                     .arg(QDir::toNativeSeparators(companion)),
                                 "symbolic link at " + companion.toStdString());
        }
    }
}

} // namespace store

namespace store {

QString why_store_cannot_open(const QString& store_path)
{
    const auto shown = [](const QString& path) { return QDir::toNativeSeparators(path); };
    const auto usable = [](const QString& path) {
        return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
    };
    const QString folder = QFileInfo(store_path).absolutePath();
    // Asked first: without search permission on the folder, every check inside it fails and the
    // file would be blamed.
    if (::access(QFile::encodeName(folder).constData(), X_OK) != 0)
        return QStringLiteral("没有权限进入日记文件所在的文件夹“%1”。").arg(shown(folder));
    if (!usable(store_path))
        return QStringLiteral("没有读写日记文件的权限，请检查“%1”的权限。").arg(shown(store_path));
    bool companion_missing = false;
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = store_path + QLatin1String(suffix);
        if (!QFileInfo::exists(companion))
            companion_missing = true;
        else if (!usable(companion))
            return QStringLiteral("没有读写日记文件旁的“%1”的权限，请检查它的权限。").arg(shown(companion));
    }
    // A missing companion matters only when the folder is read-only, since it must then be created
    // there.
    if (companion_missing && ::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return QStringLiteral("日记文件所在的文件夹“%1”是只读的：程序需要在日记文件旁写入它的日志文件。").arg(shown(folder));
    return QStringLiteral("系统不允许程序打开日记文件（文件本身没有损坏）。");
}

} // namespace store
