#include "diary_file.h"

#include "journal_store.h"
#include "settings_file.h"
#include "sqlite.h"
#include "store_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

namespace syncing {

namespace {

constexpr int kReadBusyMs = 2000;

// The tables the records are read from, each of which must be a table (never a view or a
// virtual table that a crafted file could put in its place).
constexpr const char* kNeededTables[] = {"journals", "entries", "installations", "journal_ids", "entry_ids", "tombstones"};

void require_tables(const store::Database& db)
{
    for (const char* name : kNeededTables) {
        store::Statement type(db, "SELECT type FROM sqlite_master WHERE name = ?");
        type.bind(1, QString::fromLatin1(name));
        if (!type.step())
            throw store::StoreError(store::StoreError::Kind::NotAStore, 0,
                                    QStringLiteral("这本日记是旧版程序写的，里面的日记还没有编号，无法合并。"
                                                   "请先用本程序把它作为日记文件打开一次。"),
                                    std::string("the file has no table ") + name);
        if (type.column_text(0) != QLatin1String("table"))
            throw store::StoreError(store::StoreError::Kind::NotAStore, 0,
                                    QStringLiteral("这个文件不是有效的日记文件。"),
                                    std::string(name) + " is not a table");
    }
    store::Statement bases(db, "SELECT type FROM sqlite_master WHERE name = 'version_bases'");
    if (bases.step() && bases.column_text(0) != QLatin1String("table"))
        throw store::StoreError(store::StoreError::Kind::NotAStore, 0, QStringLiteral("这个文件不是有效的日记文件。"),
                                "version_bases is not a table");
}

void copy_file(const QString& from, const QString& to)
{
    if (!QFile::copy(from, to))
        throw store::StoreError(store::StoreError::Kind::CannotOpen, 0, QStringLiteral("无法读取所选的日记文件。"),
                                "copying " + from.toStdString() + " failed");
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

QString key_beside(const QString& diary_path)
{
    const QString settings = QFileInfo(diary_path).dir().filePath(QStringLiteral("Xjournal.ini"));
    if (!QFileInfo::exists(settings))
        return {};
    const platform::SettingsFileResult read = platform::read_settings_file(settings);
    return read.values ? read.values->database_password : QString();
}

std::vector<Record> read_diary_file(const QString& path, const QString& key)
{
    const QFileInfo file(path);
    if (!file.exists() || !file.isFile())
        throw store::StoreError(store::StoreError::Kind::FileMissing, 0, QStringLiteral("找不到所选的日记文件。"),
                                "no file " + path.toStdString());
    // A private copy, so neither the engine nor a crafted file can write the original or its log.
    QTemporaryDir folder;
    if (!folder.isValid())
        throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("无法建立临时文件夹来读取所选的日记。"),
                                "no temporary folder");
    const QString copy = QDir(folder.path()).filePath(QStringLiteral("other.mdb"));
    copy_file(path, copy);
    const QString log = path + QStringLiteral("-wal");
    if (QFileInfo(log).isFile() && QFileInfo(log).size() > 0)
        copy_file(log, copy + QStringLiteral("-wal"));

    std::vector<Record> records;
    {
        store::Database db = store::Database::open_existing(copy, key.toUtf8(), kReadBusyMs, store::Access::ReadOnly);
        store::require_diary_schema(db);
        require_tables(db);
        read_records(db, {}, [&records](const Record& record) { records.push_back(record); });
    }
    return records;
}

RecordCounts count_records(const std::vector<Record>& records)
{
    RecordCounts counts;
    for (const Record& record : records) {
        switch (record.kind) {
        case RecordKind::Journal:
            ++counts.journals;
            break;
        case RecordKind::Entry:
            ++counts.entries;
            break;
        case RecordKind::JournalDeleted:
        case RecordKind::EntryDeleted:
            ++counts.deletions;
            break;
        }
    }
    return counts;
}

QString merge_counts_text(const syncing::MergeReport& report)
{
    QStringList lines;
    const auto line = [&lines](int count, const QString& text) {
        if (count > 0)
            lines << text.arg(count);
    };
    line(report.journals_added, QStringLiteral("新增日记本 %1 本"));
    line(report.journals_changed, QStringLiteral("改名或改密码的日记本 %1 本"));
    line(report.journals_deleted, QStringLiteral("删除日记本 %1 本（连同其中的日记）"));
    line(report.entries_added, QStringLiteral("新增日记 %1 篇"));
    line(report.entries_changed, QStringLiteral("修改日记 %1 篇"));
    line(report.entries_deleted, QStringLiteral("删除日记 %1 篇"));
    line(report.conflict_copies, QStringLiteral("冲突副本 %1 篇（两处同时修改过的日记，另一版另存为一篇）"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace syncing
