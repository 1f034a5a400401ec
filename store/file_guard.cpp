#include "file_guard.h"

#include "store_error.h"

#include <QDir>
#include <QFileInfo>

namespace store {

void refuse_planted_links(const QString& store_path)
{
    QStringList stores{store_path};
    // SQLite resolves a linked store and keeps its log beside the target.
    const QString target = QFileInfo(store_path).canonicalFilePath();
    if (!target.isEmpty() && target != QFileInfo(store_path).absoluteFilePath())
        stores << target;
    for (const QString& store : stores) {
        for (const char* suffix : {"-wal", "-shm"}) {
            const QString companion = store + QLatin1String(suffix);
            if (QFileInfo(companion).isSymLink())
                throw StoreError(StoreError::Kind::PlantedLink, 0,
                                 QStringLiteral("日记文件旁的“%1”是一个符号链接，不是日记程序留下的文件。为了不把日记写到别处，程序不会打开日记；请删除这个链接后再试。")
                                     .arg(QDir::toNativeSeparators(companion)),
                                 "symbolic link at " + companion.toStdString());
        }
    }
}

} // namespace store
