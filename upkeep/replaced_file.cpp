#include "replaced_file.h"

#include "diary_file.h"
#include "journal_store.h"
#include "merge.h"
#include "schema.h"
#include "search_index.h"
#include "snapshots.h"
#include "sqlite.h"
#include "store_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace upkeep {

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// A saved side put where the diary belongs: a snapshot's own record goes, it is a diary again.
void put_back(const QString& saved_side, const QString& store_path, const QString& database_password)
{
    if (!QFile::copy(saved_side, store_path))
        throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("无法把日记放回原处。"),
                                "copying the saved side to " + store_path.toStdString() + " failed");
    QFile::setPermissions(store_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    store::Database db = store::Database::open_existing(store_path, database_password.toUtf8(), store::kDefaultBusyTimeoutMs);
    db.exec("DROP TABLE IF EXISTS snapshot_taken");
}

} // namespace

QString save_replaced_side(store::Database& ours, const QString& database_password, const QString& backup_dir)
{
    const snapshots::SnapshotOutcome saved =
        snapshots::write_snapshot(ours, database_password, backup_dir, QDateTime::currentDateTime());
    if (saved.status != snapshots::SnapshotOutcome::Status::Written)
        throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("无法保存这份日记的内容。"),
                                "saving the replaced side failed: " + saved.detail);
    return saved.path;
}

ReplacedOutcome take_in_replaced_file(const QString& store_path, const QString& database_password,
                                      const QString& saved_side, const QString& backup_dir)
{
    ReplacedOutcome outcome;
    const QString saved_shown = native(saved_side);
    try {
        if (!QFileInfo::exists(store_path)) {
            put_back(saved_side, store_path, database_password);
            outcome.merged = true;
            outcome.message = QStringLiteral("日记文件 %1 被移走或删除了。这里的日记一篇不少，已经放回原处。").arg(native(store_path));
            return outcome;
        }
        std::unique_ptr<store::JournalStore> there;
        try {
            there = search::open_indexed_store(store_path, database_password);
        } catch (const store::StoreError& error) {
            if (error.kind() != store::StoreError::Kind::WrongPassword && error.kind() != store::StoreError::Kind::NotAStore)
                throw;
            // Not ours to read: kept aside whole, and ours goes back where it was.
            const QString aside = QDir(backup_dir).filePath(
                QStringLiteral("Xjournal.replaced-%1.mdb").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
            QDir().mkpath(backup_dir);
            if (!QFile::rename(store_path, aside))
                throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("无法把换进来的文件移开。"),
                                        "moving " + store_path.toStdString() + " aside failed");
            QFile::rename(store_path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
            QFile::remove(store_path + QStringLiteral("-shm"));
            put_back(saved_side, store_path, database_password);
            outcome.merged = true;
            outcome.set_aside = aside;
            outcome.message = QStringLiteral("日记文件被另一个程序（例如同步工具）换成了另一份，但这里的密码打不开它。\n"
                                             "这里的日记一篇不少，已经放回原处；换进来的那一份另存为：\n%1\n"
                                             "要把它也合并进来，请用“文件”菜单的“合并另一本日记…”，并输入它的密码。")
                                  .arg(native(aside));
            return outcome;
        }
        store::schema::upgrade(there->database());
        const std::vector<syncing::Record> records = syncing::read_diary_file(saved_side, database_password);
        const syncing::MergeReport report = syncing::apply_records(*there, records, false, &search::search_index_keeper());
        outcome.merged = true;
        const QString counts = syncing::merge_counts_text(report);
        outcome.message = QStringLiteral("日记文件被另一个程序（例如同步工具）换成了另一份（可能来自另一台电脑）。"
                                         "两份日记已经逐篇对照着合并到现在的日记文件里，两边的日记都在，一篇也不重复。\n") +
                          (counts.isEmpty() ? QStringLiteral("这里的日记在那一份里都已经有了。") : QStringLiteral("合并进来的：\n") + counts) +
                          (report.notes.isEmpty() ? QString() : QStringLiteral("\n\n") + report.notes.join(QLatin1Char('\n'))) +
                          QStringLiteral("\n\n换掉之前的那一份另存为备份：\n%1").arg(saved_shown) +
                          QStringLiteral("\n\n请不要用同步工具同步日记所在的文件夹。");
    } catch (const store::StoreError& error) {
        qInfo("taking in the replaced diary file failed: %s", error.what());
        outcome.message = QStringLiteral("日记文件被另一个程序换掉了，合并没有完成：%1\n这里原来的日记另存为：\n%2")
                              .arg(error.user_message(), saved_shown);
    }
    return outcome;
}

} // namespace upkeep
