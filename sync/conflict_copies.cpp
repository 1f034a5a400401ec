#include "conflict_copies.h"

#include <QDir>
#include <QFileInfo>

namespace syncing {

bool is_partial_file_name(const QString& name)
{
    return (name.startsWith(QLatin1String(".syncthing.")) && name.endsWith(QLatin1String(".tmp"))) ||
           (name.startsWith(QLatin1String("~syncthing~")) && name.endsWith(QLatin1String(".tmp"))) ||
           name.endsWith(QLatin1String(".part")) || name.startsWith(QLatin1String(".~"));
}

bool is_conflict_copy_name(const QString& name, const QString& store_name)
{
    const QFileInfo store(store_name);
    const QString base = store.completeBaseName();
    const QString suffix = QLatin1Char('.') + store.suffix();
    if (name == store_name || is_partial_file_name(name) || !name.startsWith(base) || !name.endsWith(suffix))
        return false;
    const QString middle = name.mid(base.size(), name.size() - base.size() - suffix.size());
    if (middle.startsWith(QLatin1String(".sync-conflict-")))
        return true;
    // " (conflicted copy)", " (conflicted copy 2026-01-02 120000)", " (Lin's conflicted copy 2026-01-02)"
    return middle.startsWith(QLatin1String(" (")) && middle.contains(QLatin1String("conflicted copy")) &&
           middle.contains(QLatin1Char(')'));
}

QStringList conflict_copies_beside(const QString& store_path)
{
    const QFileInfo store(store_path);
    QStringList found;
    const QFileInfoList files = store.dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& file : files) {
        if (file.isSymLink() || !file.isFile())
            continue;
        if (is_conflict_copy_name(file.fileName(), store.fileName()))
            found << file.filePath();
    }
    return found;
}

} // namespace syncing
