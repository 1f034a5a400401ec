#include "journal_store.h"

#include "sqlite.h"
#include "worker.h"

#include <QSet>

namespace store {

namespace {

constexpr const char* kJournalsColumnsSql = "PRAGMA table_info(journals)";
constexpr const char* kEntriesColumnsSql = "PRAGMA table_info(entries)";
constexpr const char* kJournalsSql =
    "SELECT journal_id, name, password, protected FROM journals ORDER BY journal_id";
constexpr const char* kJournalByNameSql =
    "SELECT journal_id, name, password, protected FROM journals WHERE name = ? ORDER BY journal_id LIMIT 1";
constexpr const char* kEntriesOfDaySql =
    "SELECT journal_id, entry_date, entry_time, entry, rowid FROM entries "
    "WHERE journal_id = ? AND entry_date = ? ORDER BY entry_time, rowid";
// Days in the order their first entry was written, each day's entries as entries_of_day gives them.
constexpr const char* kEntriesByDaySql =
    "SELECT e.journal_id, e.entry_date, e.entry_time, e.entry, e.rowid FROM entries AS e"
    " JOIN (SELECT entry_date, MIN(rowid) AS day_first FROM entries WHERE journal_id = ?1 GROUP BY entry_date) AS d"
    " ON e.entry_date = d.entry_date"
    " WHERE e.journal_id = ?1 ORDER BY d.day_first, e.entry_time, e.rowid";
constexpr const char* kDayHasEntriesSql =
    "SELECT 1 FROM entries WHERE journal_id = ? AND entry_date = ? LIMIT 1";
constexpr const char* kAddJournalSql = "INSERT INTO journals(name, password, protected) VALUES (?, ?, ?)";
constexpr const char* kAddEntrySql =
    "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)";
constexpr const char* kJournalIdByNameSql =
    "SELECT journal_id FROM journals WHERE name = ? ORDER BY journal_id LIMIT 1";
constexpr const char* kDeleteEntriesSql = "DELETE FROM entries WHERE journal_id = ?";
constexpr const char* kDeleteJournalSql = "DELETE FROM journals WHERE journal_id = ?";
constexpr const char* kEntryTextSql = "SELECT entry FROM entries WHERE rowid = ? AND journal_id = ?";
constexpr const char* kUpdateEntrySql = "UPDATE entries SET entry = ? WHERE rowid = ? AND journal_id = ?";
constexpr const char* kDeleteEntrySql = "DELETE FROM entries WHERE rowid = ? AND journal_id = ?";
constexpr const char* kRenameJournalSql = "UPDATE journals SET name = ? WHERE journal_id = ?";
constexpr const char* kJournalExistsSql = "SELECT 1 FROM journals WHERE journal_id = ?";
constexpr const char* kReplacePasswordSql =
    "UPDATE journals SET password = ?, protected = ? WHERE journal_id = ? AND password = ?";
constexpr const char* kQuickCheckSql = "PRAGMA quick_check";
// Each page is read once, so the check gets by with a small cache of its own.
constexpr const char* kCheckCacheSql = "PRAGMA cache_size = -256";

// Settings that are not kept in the file and so are set on every connection. The journal mode
// is kept in the file (it is WAL from creation), so asking for it again writes nothing. The page
// cache (8 MiB, filled only as pages are read) holds the upper levels of a lifetime's tables and
// index, so a day query decrypts little more than the pages of that day.
constexpr const char* kConnectionPragmas =
    "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON; PRAGMA synchronous = FULL;"
    " PRAGMA journal_mode = WAL; PRAGMA cache_size = -8192;";

void require_columns(const Database& db, const char* table_info_sql, const char* table,
                     std::initializer_list<const char*> wanted)
{
    Statement columns(db, table_info_sql);
    QSet<QString> present;
    while (columns.step())
        present.insert(columns.column_text(1));
    for (const char* column : wanted) {
        if (!present.contains(QLatin1String(column)))
            throw StoreError(StoreError::Kind::NotAStore, kSqliteError,
                             QStringLiteral("日记文件缺少必要的表或列，不是有效的日记库。"),
                             std::string("missing ") + table + "." + column);
    }
}

Journal read_journal(const Statement& row)
{
    return Journal{static_cast<qint32>(row.column_int(0)), row.column_text(1), row.column_text(2),
                   row.column_text(3)};
}

std::vector<Entry> read_entries(Statement& rows)
{
    std::vector<Entry> entries;
    while (rows.step())
        entries.push_back(Entry{static_cast<qint32>(rows.column_int(0)), rows.column_text(1),
                                parse_stored_time(rows.column_text(2)), rows.column_text(3), rows.column_int(4)});
    return entries;
}

} // namespace

bool Journal::is_protected() const
{
    bool ok = false;
    const double value = protected_flag.trimmed().toDouble(&ok);
    return ok && value == 1.0;
}

JournalStore::JournalStore(const QString& path, const QString& database_password, Access access,
                           int busy_timeout_ms)
    : db_(std::make_unique<Database>(
          Database::open_existing(path, database_password.toUtf8(), busy_timeout_ms, access))),
      path_(path), database_password_(database_password), access_(access), busy_timeout_ms_(busy_timeout_ms)
{
    require_diary_schema(*db_);
    db_->exec(kConnectionPragmas);
}

JournalStore::~JournalStore() = default;

void JournalStore::reopen_if_read_only()
{
    if (access_ == Access::ReadOnly || !db_->read_only())
        return;
    auto fresh = std::make_unique<Database>(
        Database::open_existing(path_, database_password_.toUtf8(), busy_timeout_ms_, access_));
    if (fresh->read_only())
        return; // still read-only: the write itself says so
    fresh->exec(kConnectionPragmas);
    db_ = std::move(fresh);
}

std::vector<Journal> JournalStore::journals() const
{
    Statement rows(*db_, kJournalsSql);
    std::vector<Journal> journals;
    while (rows.step())
        journals.push_back(read_journal(rows));
    return journals;
}

std::optional<Journal> JournalStore::journal_by_name(const QString& name) const
{
    Statement rows(*db_, kJournalByNameSql);
    rows.bind(1, name);
    if (!rows.step())
        return std::nullopt;
    return read_journal(rows);
}

std::vector<Entry> JournalStore::entries_of_day(qint32 journal_id, const QString& date_text) const
{
    Statement rows(*db_, kEntriesOfDaySql);
    rows.bind(1, journal_id).bind(2, date_text);
    return read_entries(rows);
}

std::vector<Entry> JournalStore::entries_by_day(qint32 journal_id) const
{
    Statement rows(*db_, kEntriesByDaySql);
    rows.bind(1, journal_id);
    return read_entries(rows);
}

QSet<QString> JournalStore::days_with_entries(qint32 journal_id, const QStringList& date_texts) const
{
    QSet<QString> days;
    for (const QString& date_text : date_texts) {
        Statement probe(*db_, kDayHasEntriesSql);
        probe.bind(1, journal_id).bind(2, date_text);
        if (probe.step())
            days.insert(date_text);
    }
    return days;
}

qint32 JournalStore::add_journal(const QString& name, const QString& password)
{
    if (password.size() > kMaxPasswordLength)
        throw StoreError(StoreError::Kind::PasswordTooLong, 0, kPasswordTooLongMessage,
                         "password of " + std::to_string(password.size()) + " characters");
    // The digest is slow on purpose; compute it before taking the write lock.
    const bool protect = !password.isEmpty();
    const QString digest = protect ? password_digest(password) : kNoPasswordDigest;

    reopen_if_read_only();
    Transaction transaction(*db_);
    Statement insert(*db_, kAddJournalSql);
    insert.bind(1, name).bind(2, digest).bind(3, protect ? QStringLiteral("1") : QStringLiteral("0"));
    try {
        insert.run();
    } catch (const StoreError& error) {
        if (error.sqlite_code() == kConstraintUnique)
            throw StoreError(StoreError::Kind::DuplicateName, error.sqlite_code(),
                             QStringLiteral("已经有一本名为“%1”的日记了。").arg(name), error.what());
        throw;
    }
    const auto journal_id = static_cast<qint32>(db_->last_insert_rowid());
    transaction.commit();
    return journal_id;
}

void JournalStore::add_entry(qint32 journal_id, const QString& date_text, const QTime& time,
                             const QString& text)
{
    reopen_if_read_only();
    Transaction transaction(*db_);
    Statement insert(*db_, kAddEntrySql);
    insert.bind(1, journal_id).bind(2, date_text).bind(3, stored_time(time)).bind(4, text);
    try {
        insert.run();
    } catch (const StoreError& error) {
        if (error.sqlite_code() == kConstraintForeignKey)
            throw StoreError(StoreError::Kind::JournalGone, error.sqlite_code(),
                             QStringLiteral("这本日记已经被删除了。"), error.what());
        throw;
    }
    if (observer_)
        observer_->entry_added(*db_, journal_id, db_->last_insert_rowid(), text);
    transaction.commit();
}

qint32 JournalStore::delete_journal(const QString& name)
{
    reopen_if_read_only();
    Transaction transaction(*db_);
    Statement find(*db_, kJournalIdByNameSql);
    find.bind(1, name);
    if (!find.step())
        return 0;
    const auto journal_id = static_cast<qint32>(find.column_int(0));
    find.reset(); // the observer may change the schema, which needs no statement left running
    Statement(*db_, kDeleteEntriesSql).bind(1, journal_id).run();
    Statement(*db_, kDeleteJournalSql).bind(1, journal_id).run();
    if (observer_)
        observer_->journal_deleted(*db_, journal_id);
    transaction.commit();
    return journal_id;
}

namespace {

StoreError entry_gone(const std::string& detail)
{
    return StoreError(StoreError::Kind::EntryGone, 0, QStringLiteral("这一篇日记已经不存在了，可能已在别处被删除。"),
                      detail);
}

bool journal_exists(const Database& db, qint32 journal_id)
{
    Statement probe(db, kJournalExistsSql);
    probe.bind(1, journal_id);
    return probe.step();
}

StoreError journal_gone(const std::string& detail)
{
    return StoreError(StoreError::Kind::JournalGone, 0, QStringLiteral("这本日记已经不存在了。"), detail);
}

// The entry's text inside the caller's transaction; throws EntryGone when the journal has no such row.
QString entry_text(const Database& db, qint32 journal_id, qint64 rowid)
{
    Statement row(db, kEntryTextSql);
    row.bind(1, rowid).bind(2, journal_id);
    if (!row.step())
        throw entry_gone("no entry " + std::to_string(rowid) + " in journal " + std::to_string(journal_id));
    return row.column_text(0);
}

} // namespace

void JournalStore::update_entry(qint32 journal_id, qint64 rowid, const QString& text)
{
    reopen_if_read_only();
    Transaction transaction(*db_);
    const QString old_text = entry_text(*db_, journal_id, rowid);
    Statement(*db_, kUpdateEntrySql).bind(1, text).bind(2, rowid).bind(3, journal_id).run();
    if (observer_)
        observer_->entry_changed(*db_, journal_id, rowid, old_text, text);
    transaction.commit();
}

void JournalStore::delete_entry(qint32 journal_id, qint64 rowid)
{
    reopen_if_read_only();
    Transaction transaction(*db_);
    const QString old_text = entry_text(*db_, journal_id, rowid);
    Statement(*db_, kDeleteEntrySql).bind(1, rowid).bind(2, journal_id).run();
    if (observer_)
        observer_->entry_deleted(*db_, journal_id, rowid, old_text);
    transaction.commit();
}

void JournalStore::rename_journal(qint32 journal_id, const QString& new_name)
{
    if (new_name.isEmpty())
        throw StoreError(StoreError::Kind::EmptyName, 0, QStringLiteral("日记名称不能为空。"), "empty journal name");
    reopen_if_read_only();
    Transaction transaction(*db_);
    Statement rename(*db_, kRenameJournalSql);
    rename.bind(1, new_name).bind(2, journal_id);
    try {
        rename.run();
    } catch (const StoreError& error) {
        if (error.sqlite_code() == kConstraintUnique)
            throw StoreError(StoreError::Kind::DuplicateName, error.sqlite_code(),
                             QStringLiteral("已经有一本名为“%1”的日记了。").arg(new_name), error.what());
        throw;
    }
    if (db_->changes() == 0)
        throw journal_gone("no journal " + std::to_string(journal_id) + " to rename");
    transaction.commit();
}

void JournalStore::replace_password(qint32 journal_id, const QString& old_digest, const QString& new_digest,
                                    bool protect)
{
    reopen_if_read_only();
    Transaction transaction(*db_);
    Statement(*db_, kReplacePasswordSql)
        .bind(1, new_digest)
        .bind(2, protect ? QStringLiteral("1") : QStringLiteral("0"))
        .bind(3, journal_id)
        .bind(4, old_digest)
        .run();
    if (db_->changes() == 0) {
        if (!journal_exists(*db_, journal_id))
            throw journal_gone("no journal " + std::to_string(journal_id) + " for a new password");
        throw StoreError(StoreError::Kind::WrongJournalPassword, 0,
                         QStringLiteral("这本日记的密码刚刚在别处被修改过，请用新的密码再试一次。"),
                         "the stored digest changed since it was verified");
    }
    transaction.commit();
}

void JournalStore::check_whole_file(const StopToken* stop) const
{
    db_->exec(kCheckCacheSql);
    std::optional<InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(*db_, *stop);
    Statement check(*db_, kQuickCheckSql);
    // The first few findings are enough to tell what is wrong; a damaged page can yield a hundred.
    constexpr int kFindingsKept = 5;
    std::string problems;
    int findings = 0;
    while (check.step()) {
        const QString row = check.column_text(0);
        if (row == QLatin1String("ok"))
            continue;
        for (const QString& line : row.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (++findings <= kFindingsKept)
                problems += line.toStdString() + "; ";
        }
    }
    // A stopped check had its reads refused: what it found says nothing of the file.
    if (stop)
        stop->throw_if_stopped();
    if (findings > 0)
        throw StoreError(StoreError::Kind::NotAStore, kSqliteCorrupt,
                         QStringLiteral("日记文件已损坏，有些内容无法读取。"),
                         "quick_check found " + std::to_string(findings) + " problems, the first: " + problems);
}

void require_diary_schema(const Database& db)
{
    require_columns(db, kJournalsColumnsSql, "journals", {"journal_id", "name", "password", "protected"});
    require_columns(db, kEntriesColumnsSql, "entries", {"journal_id", "entry_date", "entry_time", "entry"});
}

std::unique_ptr<JournalStore> open_journal_store(const QString& path, const QString& database_password,
                                                Access access)
{
    return std::make_unique<JournalStore>(path, database_password, access);
}

} // namespace store
