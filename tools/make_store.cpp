#include "make_store.h"

#include "durable_file.h"
#include "sqlite.h"
#include "store_error.h"

#include <QFile>
#include <QFileInfo>

namespace store {

namespace {

// AUTOINCREMENT: a journal number is never 0 and never given again after a delete, so a window
// still holding a deleted journal's number can never file entries under a newer journal.
// Incremental auto-vacuum (set before the first table, or only a full copy can set it later): what
// a deleted journal frees can be given back to the file system in the background.
constexpr const char* kSchemaSql = R"sql(
PRAGMA auto_vacuum = INCREMENTAL;
PRAGMA journal_mode = WAL;
BEGIN;
CREATE TABLE journals (
    journal_id INTEGER PRIMARY KEY AUTOINCREMENT,
    name       TEXT NOT NULL UNIQUE,
    password   TEXT NOT NULL,
    protected  TEXT NOT NULL
);
CREATE TABLE entries (
    journal_id INTEGER NOT NULL REFERENCES journals(journal_id),
    entry_date TEXT NOT NULL,
    entry_time TEXT NOT NULL,
    entry      TEXT NOT NULL
);
CREATE INDEX entries_by_day ON entries(journal_id, entry_date, entry_time);
COMMIT;
)sql";

} // namespace

void make_store(const QString& path, const QString& database_password)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("日记文件已经存在。"),
                         "refusing to overwrite " + path.toStdString());
    // Built under a temporary name beside the target, so a failed build never leaves a half-made store.
    const QString partial = platform::temporary_path_beside(path);
    const auto remove_partial = [&] {
        QFile::remove(partial);
        QFile::remove(partial + QStringLiteral("-wal"));
        QFile::remove(partial + QStringLiteral("-shm"));
    };
    try {
        Database db = Database::create_new(partial, database_password.toUtf8());
        // Owner-only before anything is written; SQLite gives -wal and -shm the store's mode.
        if (!QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner))
            throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("无法保存日记文件。"),
                             "could not make " + partial.toStdString() + " owner-only");
        db.exec(kSchemaSql);
    } catch (...) {
        remove_partial();
        throw;
    }
    try {
        platform::finish_durably(partial, path, platform::Replace::No);
    } catch (const platform::FileError& error) {
        remove_partial();
        throw StoreError(StoreError::Kind::Failed, 0,
                         error.step() == platform::FileError::Step::Exists ? QStringLiteral("日记文件已经存在。")
                                                                           : QStringLiteral("无法保存日记文件。"),
                         error.what());
    }
}

} // namespace store
