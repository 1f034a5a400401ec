#include "journal_store.h"
#include "schema_check.h"

#include "drafts.h"
#include "identity.h"
#include "schema.h"
#include "sqlite.h"
#include "worker.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <limits>
#include <sys/stat.h>

namespace store {

namespace {

constexpr const char* kJournalsColumnsSql = "PRAGMA table_info(journals)";
constexpr const char* kEntriesColumnsSql = "PRAGMA table_info(entries)";
constexpr const char* kJournalsSql =
    "SELECT journal_id, name, password, protected FROM journals ORDER BY journal_id";
constexpr const char* kJournalByNameSql =
    "SELECT journal_id, name, password, protected FROM journals WHERE name = ? ORDER BY journal_id LIMIT 1";
// An entry as read: its columns, then its identity when the file has the tables (identity.h).
constexpr const char* kEntryColumns = "e.journal_id, e.entry_date, e.entry_time, e.entry, e.rowid";
constexpr const char* kIdentityColumns = ", i.uuid, i.day, i.v_time, i.v_count, n.uuid";
constexpr const char* kNoIdentityColumns = ", NULL, NULL, NULL, NULL, NULL";
constexpr const char* kIdentityJoin = " LEFT JOIN entry_ids AS i ON i.entry_rowid = e.rowid"
                                      " LEFT JOIN installations AS n ON n.installation = i.v_installation";
constexpr const char* kEntriesOfDayWhere = " WHERE e.journal_id = ? AND e.entry_date = ? ORDER BY e.entry_time, e.rowid";
// Days in the order their first entry was written, each day's entries as entries_of_day gives them.
constexpr const char* kEntriesByDayWhere =
    " JOIN (SELECT entry_date, MIN(rowid) AS day_first FROM entries WHERE journal_id = ?1 GROUP BY entry_date) AS d"
    " ON e.entry_date = d.entry_date"
    " WHERE e.journal_id = ?1 ORDER BY d.day_first, e.entry_time, e.rowid";
constexpr const char* kEntryAtWhere = " WHERE e.rowid = ?";
constexpr const char* kDayHasEntriesSql =
    "SELECT 1 FROM entries WHERE journal_id = ? AND entry_date = ? LIMIT 1";
constexpr const char* kAddJournalSql = "INSERT INTO journals(name, password, protected) VALUES (?, ?, ?)";
constexpr const char* kAddEntrySql =
    "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)";
constexpr const char* kAddEntryAtSql =
    "INSERT INTO entries(rowid, journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?, ?)";
constexpr const char* kSchemaCookieSql = "PRAGMA schema_version";
constexpr const char* kJournalRowSql = "SELECT 1 FROM journals WHERE journal_id = ?";
constexpr const char* kLastOfDaySql =
    "SELECT entry_time FROM entries WHERE journal_id = ? AND entry_date = ? ORDER BY entry_time DESC LIMIT 1";
constexpr const char* kDeleteJournalSql = "DELETE FROM journals WHERE journal_id = ?";
// A journal of more entries than this is hidden at once and its entries removed on a worker.
constexpr int kDeleteAtOnceLimit = 2000;
constexpr const char* kEntryCountUpToSql = "SELECT count(*) FROM (SELECT 1 FROM entries WHERE journal_id = ? LIMIT ?)";
// Hiding leaves a journal's entries behind its deleted row, so its number must never be given
// again: only a journals table that numbers with AUTOINCREMENT promises that to every writer.
constexpr const char* kNumbersNeverReusedSql =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'journals' AND sql LIKE '%AUTOINCREMENT%'"
    " AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence')";
// The sequence may have been edited by hand; it must stay past the hidden number whatever it says.
constexpr const char* kKeepNumberSql = "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'journals'";
constexpr const char* kAddSequenceSql = "INSERT INTO sqlite_sequence(name, seq) VALUES ('journals', ?1)";
// The journal numbers that have entries, one index seek each.
constexpr const char* kNextEntryJournalSql =
    "SELECT journal_id FROM entries WHERE journal_id > ? ORDER BY journal_id LIMIT 1";
// A batch is the journal's next rows in the table's own order, so it rewrites neighbouring pages
// once; in the days' text order ("1 Apr 1970" next to "1 Apr 1990") it rewrote pages all over the
// table batch after batch. The rows are only read on the journal's number (+), so the scan goes on
// from where the last batch stopped. Every day a batch reaches goes whole, so a reader that still
// asks for the deleted journal's day (an earlier build's window that showed it) finds the day
// whole or not at all.
constexpr const char* kFirstRowSql = "SELECT min(rowid) FROM entries WHERE journal_id = ?";
constexpr const char* kBatchDaysSql =
    "SELECT rowid, entry_date FROM entries WHERE rowid > ?2 AND +journal_id = ?1 ORDER BY rowid LIMIT ?3";
constexpr const char* kRemoveDaySql = "DELETE FROM entries WHERE journal_id = ? AND entry_date = ?";
constexpr const char* kAutoVacuumSql = "PRAGMA auto_vacuum";
constexpr const char* kFreePagesSql = "PRAGMA freelist_count";
constexpr const char* kPageCountSql = "PRAGMA page_count";
constexpr const char* kIncrementalVacuumSql = "PRAGMA incremental_vacuum(%1)";
constexpr const char* kToIncrementalSql = "PRAGMA auto_vacuum = INCREMENTAL";
constexpr const char* kVacuumSql = "VACUUM";
constexpr const char* kTruncateLogSql = "PRAGMA wal_checkpoint(TRUNCATE)";
constexpr int kAutoVacuumIncremental = 2;
// Pages given back per transaction: a few megabytes, so a writer waits a moment at most.
constexpr int kVacuumPagesPerStep = 1024;
// Switching an existing diary to giving back pages copies it whole once; it pays only when at
// least this share of the file is free.
constexpr int kConvertAtFreePercent = 25;
// The worker's maintenance waits this long for another connection and then leaves the work for
// next time: the window, another copy of the program or the sqlite shell comes first.
constexpr int kPoliteBusyMs = 200;
// The short-date formats the diary's date texts were written in (see schema::kDateFormats).
constexpr const char* kDateFormatsExistSql =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'date_formats'";
constexpr const char* kDateFormatsSql =
    "SELECT format_id, locale, format, checked_upto FROM date_formats ORDER BY format_id";
constexpr const char* kRecordDateFormatSql = "INSERT OR IGNORE INTO date_formats(locale, format) VALUES (?, ?)";
constexpr const char* kSetCheckedUptoSql =
    "UPDATE date_formats SET checked_upto = max(checked_upto, ?) WHERE format_id = 0";
// Deleting the newest entries lets their rowids be given again: what is read must not reach past them.
constexpr const char* kLowerCheckedUptoSql =
    "UPDATE date_formats SET checked_upto = min(checked_upto, (SELECT coalesce(max(rowid), 0) FROM entries))"
    " WHERE format_id = 0";
constexpr const char* kDateTextsAboveSql = "SELECT DISTINCT entry_date FROM entries WHERE rowid > ?";
constexpr const char* kDataVersionSql = "PRAGMA data_version";
// How many entries may be added before the record of the date texts read is brought forward.
constexpr qint64 kDatesRecordLag = 500;
// A deleted journal's entries may still wait for their removal: they are not the journal's any more.
constexpr const char* kUpdateEntrySql = "UPDATE entries SET entry = ? WHERE rowid = ? AND journal_id = ?";
constexpr const char* kDeleteEntrySql = "DELETE FROM entries WHERE rowid = ? AND journal_id = ?";
constexpr const char* kRenameJournalSql = "UPDATE journals SET name = ? WHERE journal_id = ?";
constexpr const char* kJournalExistsSql = "SELECT 1 FROM journals WHERE journal_id = ?";
constexpr const char* kReplacePasswordSql =
    "UPDATE journals SET password = ?, protected = ? WHERE journal_id = ? AND password = ?";
constexpr const char* kQuickCheckSql = "PRAGMA quick_check";
const QString kDamagedFileMessage = QStringLiteral("日记文件已损坏，有些内容无法读取。");
// Each page is read once, so the check gets by with a small cache of its own.
constexpr const char* kCheckCacheSql = "PRAGMA cache_size = -256";

// Settings that are not kept in the file and so are set on every connection. The log is cut back
// to 16 MiB whenever it starts over, so one big transaction does not keep it large for good. The journal mode
// is kept in the file (it is WAL from creation), so asking for it again writes nothing. The page
// cache (8 MiB, filled only as pages are read) holds the upper levels of a lifetime's tables and
// index, so a day query decrypts little more than the pages of that day.
constexpr const char* kConnectionPragmas =
    "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON; PRAGMA synchronous = FULL;"
    " PRAGMA journal_mode = WAL; PRAGMA cache_size = -8192; PRAGMA journal_size_limit = 16777216;";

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

Entry read_entry(const Statement& row)
{
    Entry entry{static_cast<qint32>(row.column_int(0)), row.column_text(1), parse_stored_time(row.column_text(2)),
                row.column_text(3), row.column_int(4), row.column_text(5),
                QDate::fromString(row.column_text(6), Qt::ISODate), Version{}};
    entry.version = Version{row.column_int(7), row.column_int(8), row.column_text(9)};
    return entry;
}

std::vector<Entry> read_entries(Statement& rows)
{
    std::vector<Entry> entries;
    while (rows.step())
        entries.push_back(read_entry(rows));
    return entries;
}

// The SELECT of entries with their identity when `identity`, and `where` after it.
QByteArray entries_sql(bool identity, const char* where)
{
    return QByteArray("SELECT ") + kEntryColumns + (identity ? kIdentityColumns : kNoIdentityColumns) +
           " FROM entries AS e" + (identity ? kIdentityJoin : "") + where;
}

// The program's own write: what the identities' triggers make of it carries its version (and the
// day, for an entry added), so nothing of it waits for the next look.
class OwnWrite {
public:
    explicit OwnWrite(Database& db, const QString& day = QString()) : db_(db), identity_(has_identity(db))
    {
        if (identity_)
            begin_writing(db_, day);
    }
    // Before the commit.
    void done()
    {
        if (identity_)
            finish_writing(db_);
        identity_ = false;
    }
    bool identity() const { return identity_; }

private:
    Database& db_;
    bool identity_;
};

// "?, ?, ?" for n parameters.
QByteArray placeholders(qsizetype n)
{
    QByteArray list;
    for (qsizetype i = 0; i < n; ++i)
        list += i == 0 ? "?" : ", ?";
    return list;
}

// The file at the path, by device and inode (stat opens no file); nullopt when there is none.
std::optional<std::pair<quint64, quint64>> file_at(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::make_pair(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino));
}

bool date_formats_exist(Database& db)
{
    Statement& probe = db.prepared(kDateFormatsExistSql);
    const bool exists = probe.step();
    probe.reset();
    return exists;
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
    if (access_ == Access::ReadWrite) {
        opened_file_ = file_at(path_);
        opened_salt_ = db_->file_salt();
    }
}

JournalStore::~JournalStore() = default;

void JournalStore::reopen_if_read_only()
{
    if (access_ == Access::ReadOnly)
        return;
    // What is written into a file no longer at the path (deleted, or another renamed over it) is
    // lost once the connection closes.
    const auto now = file_at(path_);
    if (!now)
        throw StoreError(StoreError::Kind::FileMissing, 0, QStringLiteral("找不到日记文件。"),
                         "the store file is gone: " + path_.toStdString());
    if ((opened_file_ && *now != *opened_file_) || file_overwritten())
        throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("日记文件已经被另一个文件替换了。"),
                         "another file took the store's place: " + path_.toStdString());
    if (!db_->read_only())
        return;
    auto fresh = std::make_unique<Database>(
        Database::open_existing(path_, database_password_.toUtf8(), busy_timeout_ms_, access_));
    if (fresh->read_only())
        return; // still read-only: the write itself says so
    fresh->exec(kConnectionPragmas);
    if (busy_notice_)
        fresh->set_busy_timeout(busy_timeout_ms_, busy_notice_);
    fresh->set_before_write(before_write_);
    data_version_query_.reset();
    written_query_.reset();
    written_version_ = -1;
    day_queries_.clear();
    db_ = std::move(fresh);
    data_version_ = -1; // a new connection counts its own versions
}

bool JournalStore::file_replaced() const
{
    if (access_ == Access::ReadOnly || !opened_file_)
        return false;
    const auto now = file_at(path_);
    return !now || *now != *opened_file_ || file_overwritten();
}

bool JournalStore::file_overwritten() const
{
    if (access_ == Access::ReadOnly || opened_salt_.isEmpty())
        return false;
    const QByteArray salt = db_->file_salt();
    return !salt.isEmpty() && salt != opened_salt_;
}

void JournalStore::set_busy_notice(std::function<void()> notice)
{
    busy_notice_ = std::move(notice);
    db_->set_busy_timeout(busy_timeout_ms_, busy_notice_);
}

void JournalStore::set_before_write(std::function<void()> wait)
{
    before_write_ = std::move(wait);
    db_->set_before_write(before_write_);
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
    // Prepared once: an export asks for every day of a journal in turn.
    std::unique_ptr<Statement>& query = day_queries_[{has_identity(*db_), -1}];
    if (!query)
        query = std::make_unique<Statement>(*db_, entries_sql(has_identity(*db_), kEntriesOfDayWhere).constData());
    Statement& rows = *query;
    // Reset on the way out too, so a query that failed half-way holds no read lock.
    const auto done = qScopeGuard([&rows] { rows.reset(); });
    rows.reset();
    rows.bind(1, journal_id).bind(2, date_text);
    return read_entries(rows);
}

std::vector<Entry> JournalStore::entries_of_date(qint32 journal_id, const QDate& date) const
{
    // The formats and the day as of one moment, under one read lock: asked on every date click.
    std::optional<Transaction> one_moment;
    if (!db_->in_transaction())
        one_moment.emplace(*db_, Transaction::Deferred);
    refresh_date_formats();
    const QStringList texts = date_reader_.texts_of(date);
    std::unique_ptr<Statement>& query = day_queries_[{identity_, texts.size()}];
    if (!query) {
        const QByteArray where = " WHERE e.journal_id = ? AND e.entry_date IN (" + placeholders(texts.size()) +
                                 ") ORDER BY e.entry_time, e.rowid";
        const QByteArray sql = entries_sql(identity_, where.constData());
        query = std::make_unique<Statement>(*db_, sql.constData());
    }
    Statement& rows = *query;
    // Reset on the way out too, so a query that failed half-way holds no read lock.
    const auto done = qScopeGuard([&rows] { rows.reset(); });
    rows.reset();
    rows.bind(1, journal_id);
    for (qsizetype i = 0; i < texts.size(); ++i)
        rows.bind(static_cast<int>(i) + 2, texts.at(i));
    std::vector<Entry> entries = read_entries(rows);
    rows.reset();
    if (one_moment)
        one_moment->commit();
    return entries;
}

std::vector<Entry> JournalStore::entries_by_day(qint32 journal_id) const
{
    Statement rows(*db_, entries_sql(has_identity(*db_), kEntriesByDayWhere).constData());
    rows.bind(1, journal_id);
    return read_entries(rows);
}

void JournalStore::visit_entries_by_day(qint32 journal_id, const std::function<void(Entry&&)>& visit) const
{
    Statement rows(*db_, entries_sql(has_identity(*db_), kEntriesByDayWhere).constData());
    rows.bind(1, journal_id);
    while (rows.step())
        visit(read_entry(rows));
}

std::vector<std::pair<QString, qint64>> JournalStore::date_texts_with_counts(qint32 journal_id) const
{
    Statement rows(*db_, "SELECT entry_date, MIN(rowid) AS first, count(*) FROM entries"
                         " WHERE journal_id = ? GROUP BY entry_date ORDER BY first");
    rows.bind(1, journal_id);
    std::vector<std::pair<QString, qint64>> texts;
    while (rows.step())
        texts.emplace_back(rows.column_text(0), rows.column_int(2));
    return texts;
}

bool JournalStore::written_elsewhere()
{
    if (!written_query_)
        written_query_ = std::make_unique<Statement>(*db_, kDataVersionSql);
    written_query_->reset();
    const qint64 version = written_query_->step() ? written_query_->column_int(0) : -1;
    written_query_->reset();
    const bool changed = written_version_ >= 0 && version != written_version_;
    written_version_ = version;
    return changed;
}

std::optional<Entry> JournalStore::entry_at(qint64 rowid) const
{
    Statement row(*db_, entries_sql(has_identity(*db_), kEntryAtWhere).constData());
    row.bind(1, rowid);
    if (!row.step())
        return std::nullopt;
    return read_entry(row);
}

QString JournalStore::journal_uuid(qint32 journal_id) const
{
    if (!has_identity(*db_))
        return {};
    Statement row(*db_, "SELECT uuid FROM journal_ids WHERE journal_id = ?");
    row.bind(1, journal_id);
    return row.step() ? row.column_text(0) : QString();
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

QSet<QDate> JournalStore::dates_with_entries(qint32 journal_id, const QDate& first, const QDate& last) const
{
    const DateReader reader = date_reader();
    QHash<QString, QDate> date_of;
    for (QDate day = first; day.isValid() && day <= last; day = day.addDays(1)) {
        for (const QString& text : reader.texts_of(day))
            date_of.insert(text, day);
    }
    QSet<QDate> dates;
    if (date_of.isEmpty())
        return dates;
    const QByteArray sql = "SELECT DISTINCT entry_date FROM entries WHERE journal_id = ? AND entry_date IN (" +
                           placeholders(date_of.size()) + ")";
    Statement rows(*db_, sql.constData());
    rows.bind(1, journal_id);
    int index = 2;
    for (auto it = date_of.cbegin(); it != date_of.cend(); ++it)
        rows.bind(index++, it.key());
    while (rows.step())
        dates.insert(date_of.value(rows.column_text(0)));
    return dates;
}

DateReader JournalStore::date_reader() const
{
    refresh_date_formats();
    return date_reader_;
}

bool JournalStore::date_formats_left_to_learn() const
{
    refresh_date_formats();
    return left_to_learn_;
}

JournalStore::LearntDateFormats JournalStore::learnt_date_formats() const
{
    refresh_date_formats();
    return {date_formats_, dates_checked_upto_};
}

bool JournalStore::take_date_formats(const LearntDateFormats& learnt)
{
    learn_elsewhere_ = false;
    bool changed = false;
    for (const DateFormat& format : learnt.formats) {
        if (std::find(date_formats_.begin(), date_formats_.end(), format) == date_formats_.end()) {
            date_formats_.push_back(format);
            changed = true;
            formats_unrecorded_ = true;
        }
    }
    dates_checked_upto_ = std::max(dates_checked_upto_, learnt.read_upto);
    if (changed)
        date_reader_ = DateReader(date_formats_);
    // Entries added since that connection read are read at the next look.
    data_version_ = -1;
    return changed;
}

void JournalStore::refresh_date_formats() const
{
    // Asked before every day query: prepared once per connection.
    if (!data_version_query_)
        data_version_query_ = std::make_unique<Statement>(*db_, kDataVersionSql);
    data_version_query_->reset();
    const qint64 version = data_version_query_->step() ? data_version_query_->column_int(0) : -1;
    data_version_query_->reset();
    if (version == data_version_ && dates_checked_upto_ >= 0)
        return;
    // The table and the entries as of one moment.
    std::optional<Transaction> one_moment;
    if (!db_->in_transaction())
        one_moment.emplace(*db_, Transaction::Deferred);
    identity_ = has_identity(*db_);
    bool changed = false;
    qint64 recorded_upto = 0;
    if (date_formats_exist(*db_)) {
        try {
            Statement rows(*db_, kDateFormatsSql);
            while (rows.step()) {
                if (rows.column_int(0) == 0) {
                    recorded_upto = rows.column_int(3);
                    continue;
                }
                const DateFormat format{rows.column_text(1), rows.column_text(2)};
                if (std::find(date_formats_.begin(), date_formats_.end(), format) == date_formats_.end()) {
                    date_formats_.push_back(format);
                    changed = true;
                }
            }
        } catch (const StoreError& error) {
            // A table of that name that is not ours: the texts themselves still teach the formats.
            qInfo("reading the recorded date formats failed: %s", error.what());
        }
    }
    qint64 checked = std::max(dates_checked_upto_, recorded_upto);
    Statement max_row(*db_, schema::kMaxEntryRowid);
    const qint64 max_rowid = max_row.step() ? max_row.column_int(0) : 0;
    if (checked > max_rowid)
        checked = max_rowid; // the newest entries were deleted: their rowids may come again
    left_to_learn_ = learn_elsewhere_ && max_rowid > checked;
    if (max_rowid > checked && !learn_elsewhere_) {
        // Entries we have not read: an earlier build's, or another copy's. Learn the formats of
        // the texts that no recorded format reads.
        std::vector<QLocale> locales;
        for (const DateFormat& format : date_formats_)
            locales.emplace_back(format.locale_name);
        QStringList unread;
        Statement texts(*db_, kDateTextsAboveSql);
        texts.bind(1, checked);
        while (texts.step()) {
            const QString text = texts.column_text(0);
            bool read = false;
            for (size_t i = 0; i < date_formats_.size() && !read; ++i)
                read = read_date(date_formats_[i], locales[i], text).has_value();
            if (!read)
                unread << text;
        }
        for (const DateFormat& format : recognise_date_formats(unread)) {
            date_formats_.push_back(format);
            changed = true;
            formats_unrecorded_ = true;
        }
        checked = max_rowid;
    }
    dates_recorded_upto_ = recorded_upto;
    dates_checked_upto_ = checked;
    data_version_ = version;
    if (changed || date_reader_.recorded().size() != date_formats_.size())
        date_reader_ = DateReader(date_formats_);
}

bool JournalStore::write_date_formats(const std::vector<DateFormat>& formats, qint64 checked_upto, bool create)
{
    if (!date_formats_exist(*db_)) {
        if (!create)
            return false;
        db_->exec(schema::kDateFormats);
    }
    for (const DateFormat& format : formats)
        db_->prepared(kRecordDateFormatSql).bind(1, format.locale_name).bind(2, format.format).run();
    db_->prepared(kSetCheckedUptoSql).bind(1, checked_upto).run();
    return true;
}

void JournalStore::record_date_formats()
{
    refresh_date_formats();
    if (!formats_unrecorded_ && dates_checked_upto_ == dates_recorded_upto_)
        return;
    reopen_if_read_only();
    Transaction transaction(*db_);
    write_date_formats(date_formats_, dates_checked_upto_, true);
    transaction.commit();
    formats_unrecorded_ = false;
    dates_recorded_upto_ = dates_checked_upto_;
}

qint32 JournalStore::add_journal(const QString& name, const QString& password)
{
    // The digest is slow on purpose; compute it before taking the write lock.
    const QString digest = new_password_digest(password);
    const bool protect = !password.isEmpty();

    reopen_if_read_only();
    Transaction transaction(*db_);
    OwnWrite own(*db_);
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
    own.done();
    transaction.commit();
    return journal_id;
}

qint64 JournalStore::add_entry(qint32 journal_id, const QString& date_text, const QTime& time,
                               const QString& text, bool typed)
{
    reopen_if_read_only();
    // Read what others wrote before this write, never inside it: a damaged older page must not
    // cost the entry (an error there may end the write's transaction).
    try {
        refresh_date_formats();
    } catch (const StoreError& error) {
        qInfo("reading the date texts failed: %s", error.what());
    }
    Transaction transaction(*db_);
    const std::optional<QDate> day = date_reader_.date_of(date_text);
    const QString iso_day = day ? day->toString(Qt::ISODate) : QString();
    const auto journal_gone = [](const StoreError& error) {
        if (error.sqlite_code() == kConstraintForeignKey)
            throw StoreError(StoreError::Kind::JournalGone, error.sqlite_code(),
                             QStringLiteral("这本日记已经被删除了。"), error.what());
    };
    qint64 rowid = 0;
    if (gives_own_identities()) {
        // Its identity written here, beside it, in statements of its own.
        rowid = next_entry_rowid(*db_);
        begin_adding_entry(*db_, rowid);
        Statement& insert = db_->prepared(kAddEntryAtSql);
        insert.bind(1, rowid).bind(2, journal_id).bind(3, date_text).bind(4, stored_time(time)).bind(5, text);
        try {
            insert.run();
        } catch (const StoreError& error) {
            journal_gone(error);
            throw;
        }
        finish_adding_entry(*db_, rowid, journal_id, date_text, iso_day);
        if (observer_)
            observer_->follow_added_entry(*db_, journal_id, rowid, text);
    } else {
        // Its identity, if the file keeps identities, comes out of the file's trigger whole: UUID,
        // day and first version.
        OwnWrite own(*db_, iso_day);
        Statement& insert = db_->prepared(own.identity() ? schema::kAddNumberedEntry : kAddEntrySql);
        insert.bind(1, journal_id).bind(2, date_text).bind(3, stored_time(time)).bind(4, text);
        try {
            insert.run();
        } catch (const StoreError& error) {
            journal_gone(error);
            throw;
        }
        rowid = db_->last_insert_rowid();
        if (observer_)
            observer_->follow_added_entry(*db_, journal_id, rowid, text);
        own.done();
    }
    // The draft it was typed as goes with the same commit: never both, never neither.
    if (typed)
        drop_draft(*db_, journal_id);
    // Record the format the text was written in, and read no further for this entry. A text
    // in no date format (a day chosen from a search result) records nothing.
    std::vector<DateFormat> formats = date_formats_;
    const DateFormat current = date_format_of();
    if (std::find(formats.begin(), formats.end(), current) == formats.end() && date_of_text(date_text))
        formats.push_back(current);
    const qint64 checked = dates_checked_upto_ == rowid - 1 ? rowid : dates_checked_upto_;
    // A new format is recorded at once; how far the texts were read only every so often, since
    // reading a few hundred newer texts at the next opening costs less than one more page
    // written with every entry.
    const bool new_format = formats.size() != date_formats_.size();
    const bool due = formats_unrecorded_ || new_format || checked - dates_recorded_upto_ >= kDatesRecordLag;
    // Only into a table that exists: adding an entry never changes the schema (the opening of
    // the diary makes the table), so the next opening records what this one could not.
    bool recorded = false;
    if (due) {
        try {
            recorded = write_date_formats(formats, checked, false);
        } catch (const StoreError& error) {
            // The entry matters, the record of its format does not: the next look learns it again.
            qInfo("recording the date format failed: %s", error.what());
        }
    }
    transaction.commit();
    if (new_format) {
        date_formats_ = formats;
        date_reader_ = DateReader(date_formats_);
    }
    dates_checked_upto_ = checked;
    if (due) {
        formats_unrecorded_ = !recorded;
        if (recorded)
            dates_recorded_upto_ = checked;
    }
    return rowid;
}

bool JournalStore::gives_own_identities()
{
    Statement& cookie = db_->prepared(kSchemaCookieSql);
    const qint64 version = cookie.step() ? cookie.column_int(0) : -1;
    cookie.reset();
    if (version != schema_cookie_) {
        own_identities_ = schema::leaves_own_adds_to_the_program(*db_);
        schema_cookie_ = version;
    }
    return own_identities_;
}

void JournalStore::read_ahead_for_entry(qint32 journal_id, const QString& date_text) const
{
    refresh_date_formats(); // also reads the newest entries' pages, which the next one joins
    // Each reset at once: a statement left stepped would hold on to the log's frames.
    Statement& journal = db_->prepared(kJournalRowSql);
    journal.bind(1, journal_id).step();
    journal.reset();
    Statement& day = db_->prepared(kLastOfDaySql);
    day.bind(1, journal_id).bind(2, date_text).step();
    day.reset();
}

namespace {

// Foreign keys are checked statement by statement: a journal's row cannot go before its entries
// while they are on. Only outside a transaction can they be switched.
class ForeignKeysOff {
public:
    explicit ForeignKeysOff(Database& db) : db_(db) { db_.exec("PRAGMA foreign_keys = OFF"); }
    ~ForeignKeysOff()
    {
        try {
            db_.exec("PRAGMA foreign_keys = ON");
        } catch (const StoreError& error) {
            qWarning("foreign keys could not be switched on again: %s", error.what());
        }
    }
    ForeignKeysOff(const ForeignKeysOff&) = delete;
    ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

private:
    Database& db_;
};

bool exists(const Database& db, const char* sql, qint64 id)
{
    Statement probe(db, sql);
    probe.bind(1, id);
    return probe.step();
}

qint64 single_int(const Database& db, const char* sql)
{
    Statement row(db, sql);
    return row.step() ? row.column_int(0) : 0;
}

// Numbers of journals whose row is gone while entries remain.
std::vector<qint64> hidden_journals(const Database& db)
{
    std::vector<qint64> hidden;
    Statement next(db, kNextEntryJournalSql);
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        next.reset();
        next.bind(1, after);
        if (!next.step())
            break;
        after = next.column_int(0);
        if (!exists(db, "SELECT 1 FROM journals WHERE journal_id = ?", after))
            hidden.push_back(after);
    }
    return hidden;
}

void throw_if_stopped(const StopToken* stop)
{
    if (stop)
        stop->throw_if_stopped();
}

} // namespace

qint32 JournalStore::delete_journal(const QString& name) { return delete_journal_row(name, nullptr); }

qint32 JournalStore::delete_journal(const Journal& verified) { return delete_journal_row(verified.name, &verified); }

qint32 JournalStore::delete_journal_row(const QString& name, const Journal* verified)
{
    reopen_if_read_only();
    const ForeignKeysOff keys_off(*db_);
    Transaction transaction(*db_);
    OwnWrite own(*db_);
    Statement find(*db_, kJournalByNameSql);
    find.bind(1, name);
    if (!find.step())
        return 0;
    const Journal found = read_journal(find);
    find.reset(); // the observer may change the schema, which needs no statement left running
    // The password was checked against the row as read before; another copy may have changed
    // the password since (or put a new journal under that name), and that one is not deleted.
    if (verified && (found.journal_id != verified->journal_id || found.password != verified->password
                     || found.is_protected() != verified->is_protected()))
        throw StoreError(StoreError::Kind::WrongJournalPassword, 0,
                         QStringLiteral("这本日记的密码刚刚在别处被修改过，请用新的密码再试一次。"),
                         "the journal's row changed since its password was verified");
    const qint32 journal_id = found.journal_id;
    Statement counted(*db_, kEntryCountUpToSql);
    counted.bind(1, journal_id).bind(2, kDeleteAtOnceLimit + 1);
    counted.step();
    const bool hide = counted.column_int(0) > kDeleteAtOnceLimit && single_int(*db_, kNumbersNeverReusedSql) == 1;
    counted.reset();
    if (hide) {
        // The row goes now; the entries, unreachable without it, are removed on a worker
        // (remove_hidden_entries), and the number is never given to another journal.
        Statement(*db_, kKeepNumberSql).bind(1, journal_id).run();
        if (db_->changes() == 0)
            Statement(*db_, kAddSequenceSql).bind(1, journal_id).run();
    } else {
        Statement(*db_, schema::kDeleteEntriesOfJournal).bind(1, journal_id).run();
    }
    Statement(*db_, kDeleteJournalSql).bind(1, journal_id).run();
    drop_draft(*db_, journal_id);
    if (!hide && date_formats_exist(*db_))
        Statement(*db_, kLowerCheckedUptoSql).run();
    if (observer_)
        observer_->follow_deleted_journal(*db_, journal_id);
    own.done();
    transaction.commit();
    return journal_id;
}

bool has_hidden_entries(const Database& db) { return !hidden_journals(db).empty(); }

bool remove_hidden_entries(Database& db, const StopToken* stop, int batch, WriteObserver* observer)
{
    std::optional<InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(db, *stop);
    const std::vector<qint64> hidden = hidden_journals(db);
    if (hidden.empty())
        return true;
    const ForeignKeysOff keys_off(db);
    for (const qint64 journal_id : hidden) {
        qint64 after = 0;
        {
            Statement first(db, kFirstRowSql);
            first.bind(1, journal_id);
            if (first.step()) // no row: none left, and a scan from the start finds none
                after = first.column_int(0) - 1;
        }
        // Sized by time, not rows: the window's entry waits for each transaction.
        ChunkRows rows_per_chunk(batch);
        for (bool more = true; more;) {
            if (stop && stop->stop_requested())
                return false;
            const ChunkClock clock;
            Transaction transaction(db);
            // Read again inside the transaction: another copy may have finished it meanwhile.
            if (exists(db, "SELECT 1 FROM journals WHERE journal_id = ?", journal_id))
                break;
            // The days in the order the scan meets them, so the rows go in the table's order: in
            // a set's order the same batches wrote a fifth more pages to the log (measured).
            QStringList days;
            {
                QSet<QString> seen;
                Statement rows(db, kBatchDaysSql);
                rows.bind(1, journal_id).bind(2, after).bind(3, rows_per_chunk.rows());
                while (rows.step()) {
                    after = rows.column_int(0);
                    QString day = rows.column_text(1);
                    if (!seen.contains(day)) {
                        seen.insert(day);
                        days << std::move(day);
                    }
                }
            }
            more = !days.isEmpty();
            if (more) {
                Statement remove(db, kRemoveDaySql);
                for (const QString& day : std::as_const(days)) {
                    remove.bind(1, journal_id).bind(2, day);
                    remove.run();
                    remove.reset();
                }
            } else {
                // Rows a scan from the first one cannot see (another copy's, under a lower rowid).
                Statement(db, schema::kDeleteEntriesOfJournal).bind(1, journal_id).run();
            }
            // The newest rowids may have gone: what was read of the dates, and the search index,
            // must not reach past what is left.
            if (date_formats_exist(db))
                Statement(db, kLowerCheckedUptoSql).run();
            if (observer)
                observer->follow_deleted_journal(db, static_cast<qint32>(journal_id));
            transaction.commit();
            rows_per_chunk.took(clock.elapsed());
        }
    }
    return true;
}

bool give_back_free_pages(Database& db, const StopToken* stop)
{
    std::optional<InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(db, *stop);
    db.set_busy_timeout(kPoliteBusyMs);
    try {
        if (single_int(db, kAutoVacuumSql) != kAutoVacuumIncremental) {
            const qint64 free_pages = single_int(db, kFreePagesSql);
            const qint64 pages = single_int(db, kPageCountSql);
            if (free_pages == 0 || free_pages * 100 < pages * kConvertAtFreePercent)
                return true;
            // Once: the copy the engine makes switches the file to giving back pages from now on.
            db.exec(kToIncrementalSql);
            db.exec(kVacuumSql);
        }
        const QByteArray step = QString::fromLatin1(kIncrementalVacuumSql).arg(kVacuumPagesPerStep).toLatin1();
        while (single_int(db, kFreePagesSql) > 0) {
            throw_if_stopped(stop);
            db.exec(step.constData());
        }
        // A reader of another connection may hold the log: then it is cut back next time.
        Statement truncate(db, kTruncateLogSql);
        const bool done = truncate.step() && truncate.column_int(0) == 0;
        db.set_busy_timeout(kDefaultBusyTimeoutMs);
        return done;
    } catch (const StoreError& error) {
        db.set_busy_timeout(kDefaultBusyTimeoutMs);
        if (error.kind() == StoreError::Kind::Busy)
            return false;
        if (error.kind() == StoreError::Kind::Interrupted && stop && stop->stop_requested())
            return false;
        throw;
    }
}

bool JournalStore::finish_deleting_journals(const StopToken* stop, int batch)
{
    reopen_if_read_only();
    try {
        return remove_hidden_entries(*db_, stop, batch, observer_);
    } catch (const StoreError& error) {
        // A stop fails the statement running then: the rest is done next time.
        if (error.kind() == StoreError::Kind::Interrupted && stop && stop->stop_requested())
            return false;
        throw;
    }
}

bool JournalStore::gives_back_free_pages() const { return single_int(*db_, kAutoVacuumSql) == kAutoVacuumIncremental; }

bool JournalStore::give_back_free_pages(const StopToken* stop)
{
    reopen_if_read_only();
    return store::give_back_free_pages(*db_, stop);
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

StoreError entry_changed(const std::string& detail)
{
    return StoreError(StoreError::Kind::EntryChanged, 0, QStringLiteral("这一篇日记已经在别处被修改过了。"), detail);
}

// Inside the caller's transaction: the text of the entry `drawn` was read as, while it is still
// that entry and that version of it. Throws EntryGone when it is gone (or its rowid is another
// entry's), EntryChanged when it was changed since it was read.
QString current_entry_text(const Database& db, const Entry& drawn)
{
    Statement row(db, entries_sql(has_identity(db), kEntryAtWhere).constData());
    row.bind(1, drawn.rowid);
    const std::string which = "entry " + std::to_string(drawn.rowid) + " of journal " + std::to_string(drawn.journal_id);
    if (!row.step())
        throw entry_gone("no " + which);
    const Entry now = read_entry(row);
    if (now.journal_id != drawn.journal_id || !journal_exists(db, now.journal_id))
        throw entry_gone("no " + which + ": the rowid is another journal's, or its journal was deleted");
    if (!now.uuid.isEmpty() && !drawn.uuid.isEmpty() && now.uuid != drawn.uuid)
        throw entry_gone(which + " is another entry now (" + now.uuid.toStdString() + ", not " + drawn.uuid.toStdString() + ")");
    const bool same_version = !now.version.is_null() && now.version == drawn.version;
    // A version not yet given (a row another writer just changed, or an earlier build's file)
    // says nothing: the entry itself must be as read.
    const bool same_entry = now.entry_date == drawn.entry_date && now.entry_time == drawn.entry_time && now.entry == drawn.entry;
    if (!same_version && !same_entry)
        throw entry_changed(which + " changed since it was read (" + drawn.version.text().toStdString() + " then, " +
                            now.version.text().toStdString() + " now)");
    return now.entry;
}

} // namespace

void JournalStore::update_entry(const Entry& drawn, const QString& text)
{
    reopen_if_read_only();
    Transaction transaction(*db_);
    const QString old_text = current_entry_text(*db_, drawn);
    OwnWrite own(*db_);
    Statement(*db_, kUpdateEntrySql).bind(1, text).bind(2, drawn.rowid).bind(3, drawn.journal_id).run();
    if (observer_)
        observer_->follow_changed_entry(*db_, drawn.journal_id, drawn.rowid, old_text, text);
    own.done();
    transaction.commit();
}

void JournalStore::delete_entry(const Entry& drawn)
{
    reopen_if_read_only();
    Transaction transaction(*db_);
    const QString old_text = current_entry_text(*db_, drawn);
    OwnWrite own(*db_);
    Statement(*db_, kDeleteEntrySql).bind(1, drawn.rowid).bind(2, drawn.journal_id).run();
    own.done();
    if (date_formats_exist(*db_))
        Statement(*db_, kLowerCheckedUptoSql).run();
    if (observer_)
        observer_->follow_deleted_entry(*db_, drawn.journal_id, drawn.rowid, old_text);
    transaction.commit();
}

int JournalStore::settle_identities()
{
    if (!has_identity(*db_))
        return 0;
    refresh_date_formats();
    if (!has_unsettled_identities(*db_))
        return 0;
    reopen_if_read_only();
    Transaction transaction(*db_);
    const int settled = store::settle_identities(*db_, date_reader_);
    transaction.commit();
    return settled;
}

void JournalStore::rename_journal(qint32 journal_id, const QString& new_name)
{
    if (new_name.isEmpty())
        throw StoreError(StoreError::Kind::EmptyName, 0, QStringLiteral("日记名称不能为空。"), "empty journal name");
    reopen_if_read_only();
    Transaction transaction(*db_);
    OwnWrite own(*db_);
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
    own.done();
    transaction.commit();
}

void JournalStore::replace_password(qint32 journal_id, const QString& old_digest, const QString& new_digest,
                                    bool protect)
{
    reopen_if_read_only();
    Transaction transaction(*db_);
    OwnWrite own(*db_);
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
    own.done();
    transaction.commit();
}

void JournalStore::check_whole_file(const StopToken* stop) const
{
    db_->exec(kCheckCacheSql);
    std::optional<InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(*db_, *stop);
    Statement check(*db_, kQuickCheckSql);
    const QStringList findings = file_check_findings(check, kDamagedFileMessage);
    // A stopped check had its reads refused: what it found says nothing of the file.
    if (stop)
        stop->throw_if_stopped();
    // The first few findings are enough to tell what is wrong; a damaged page can yield a hundred.
    if (!findings.isEmpty())
        throw StoreError(StoreError::Kind::NotAStore, kSqliteCorrupt, kDamagedFileMessage,
                         "quick_check found " + std::to_string(findings.size()) + " problems, the first: "
                             + findings.mid(0, 5).join(QStringLiteral("; ")).toStdString());
}

void require_diary_schema(const Database& db)
{
    require_columns(db, kJournalsColumnsSql, "journals", {"journal_id", "name", "password", "protected"});
    require_columns(db, kEntriesColumnsSql, "entries", {"journal_id", "entry_date", "entry_time", "entry"});
    // A trigger or view the file carries would run with the program's own statements.
    check_schema(db, UnnamedTables::Allow);
}

std::unique_ptr<JournalStore> open_journal_store(const QString& path, const QString& database_password,
                                                Access access)
{
    return std::make_unique<JournalStore>(path, database_password, access);
}

} // namespace store
