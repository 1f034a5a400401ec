/*
 * Builds the encrypted store under a temporary name beside the target and moves it to its final
 * path only once the schema is in. A failed build removes the temporary file and its companions
 * and rethrows; a FileError from the move cleans up the same way but leaves as a StoreError.
 */
#include "make_store.h"

#include "durable_file.h"
#include "schema.h"
#include "sqlite.h"
#include "store_error.h"

#include <QFile>
#include <QFileInfo>

namespace tools {


void make_store(const QString& path, const QString& database_password)
{
    // exists() follows links, so a dangling symlink counts as absent there; isSymLink() catches
    // it.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("日记文件已经存在。"),
                         "refusing to overwrite " + path.toStdString());
    // Built under a temporary name beside the target, so a failed build never leaves a half-made store.
    const QString partial = platform::temporary_path_beside(path);
    const auto remove_partial = [&] {
        QFile::remove(partial);
        QFile::remove(partial + QStringLiteral("-wal"));
        QFile::remove(partial + QStringLiteral("-shm"));
    };
    // db is scoped to this block, so it is destroyed before the cleanup or the move touches the
    // file.
    try {
        store::Database db = store::Database::create_new(partial, database_password.toUtf8());
        // Owner-only before anything is written; SQLite gives -wal and -shm the store's mode.
        if (!QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner))
            throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("无法保存日记文件。"),
                             "could not make " + partial.toStdString() + " owner-only");
        db.exec(store::schema::kMakeStore);
    } catch (...) {
        remove_partial();
        throw;
    }
    try {
        // Replace::No also catches a file that appeared at path since the first check.
        platform::finish_durably(partial, path, platform::Replace::No);
    } catch (const platform::FileError& error) {
        remove_partial();
        throw store::StoreError(store::StoreError::Kind::Failed, 0,
                         error.step() == platform::FileError::Step::Exists ? QStringLiteral("日记文件已经存在。")
                                                                           : QStringLiteral("无法保存日记文件。"),
                         error.what());
    }
}

} // namespace tools
