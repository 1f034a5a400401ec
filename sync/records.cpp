#include "merge.h"

#include "identity.h"
#include "journal_store.h"
#include "rules.h"
#include "sqlite.h"
#include "store_error.h"

#include <QByteArray>

#include <optional>

namespace syncing {

namespace {

using store::Statement;
using store::Version;

// Each row's version, then its base; rows not yet settled (no version) wait for the next look.
constexpr const char* kJournalsSql =
    "SELECT ji.uuid, ji.v_time, ji.v_count, n.uuid, %B, j.name, j.password, j.protected"
    " FROM journal_ids AS ji JOIN journals AS j ON j.journal_id = ji.journal_id"
    " JOIN installations AS n ON n.installation = ji.v_installation %J"
    " WHERE ji.v_time IS NOT NULL %W(ji) ORDER BY ji.journal_id";
constexpr const char* kEntriesSql =
    "SELECT i.uuid, i.v_time, i.v_count, n.uuid, %B, ji.uuid, i.day, e.entry_date, e.entry_time, e.entry"
    " FROM entry_ids AS i JOIN entries AS e ON e.rowid = i.entry_rowid"
    " JOIN journal_ids AS ji ON ji.journal_id = e.journal_id"
    " JOIN installations AS n ON n.installation = i.v_installation %J"
    " WHERE i.v_time IS NOT NULL AND i.day IS NOT NULL %W(i) ORDER BY i.entry_rowid";
// Entry deletions before journal deletions.
constexpr const char* kTombstonesSql =
    "SELECT t.uuid, t.v_time, t.v_count, n.uuid, %B, t.kind, t.journal_uuid"
    " FROM tombstones AS t JOIN installations AS n ON n.installation = t.v_installation %J"
    " WHERE t.v_time IS NOT NULL %W(t) ORDER BY t.kind = 'journal', t.uuid";

constexpr const char* kBaseColumns = "b.b_time, b.b_count, bn.uuid";
constexpr const char* kNoBaseColumns = "NULL, NULL, NULL";
constexpr const char* kBaseJoin =
    "LEFT JOIN version_bases AS b ON b.uuid = %T.uuid LEFT JOIN installations AS bn ON bn.installation = b.b_installation";
// One installation's rows after a version: (time, count, installation) above (?2, ?3, ?4).
constexpr const char* kAfterWhere =
    "AND (?1 = '' OR n.uuid = ?1) AND (%T.v_time > ?2 OR (%T.v_time = ?2 AND (%T.v_count > ?3"
    " OR (%T.v_count = ?3 AND n.uuid > ?4))))";
// The same, or merged in from another file since the last segment.
constexpr const char* kAfterOrMergedInWhere =
    "AND (((?1 = '' OR n.uuid = ?1) AND (%T.v_time > ?2 OR (%T.v_time = ?2 AND (%T.v_count > ?3"
    " OR (%T.v_count = ?3 AND n.uuid > ?4))))) OR %T.uuid IN (SELECT uuid FROM sync_outgoing))";

QByteArray query(const char* sql, const char* table, bool bases, bool merged_in)
{
    QByteArray text(sql);
    text.replace("%B", bases ? kBaseColumns : kNoBaseColumns);
    text.replace("%J", bases ? kBaseJoin : "");
    text.replace(QByteArray("%W(") + table + ")", merged_in ? kAfterOrMergedInWhere : kAfterWhere);
    text.replace("%T", table);
    return text;
}

Version version_at(const Statement& row, int column)
{
    return Version{row.column_int(column), row.column_int(column + 1), row.column_text(column + 2)};
}

Version base_at(const Statement& row, int column)
{
    if (row.column_text(column + 2).isEmpty())
        return {};
    return version_at(row, column);
}

void bind_filter(Statement& rows, const RecordFilter& filter)
{
    rows.bind(1, filter.installation)
        .bind(2, filter.after.time)
        .bind(3, filter.after.count)
        .bind(4, filter.after.installation);
}

} // namespace

bool has_version_bases(const store::Database& db)
{
    Statement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'version_bases'");
    return table.step();
}

void read_records(store::Database& db, const RecordFilter& filter, const std::function<void(const Record&)>& sink)
{
    if (!store::has_identity(db))
        throw store::StoreError(store::StoreError::Kind::NotAStore, 0,
                                QStringLiteral("这本日记是旧版程序写的，里面的日记还没有编号，无法合并。"),
                                "the file has no identity tables");
    // One moment of the file, whatever another writer does meanwhile.
    std::optional<store::Transaction> one_moment;
    if (!db.in_transaction())
        one_moment.emplace(db, store::Transaction::Deferred);
    const bool bases = has_version_bases(db);
    {
        Statement rows(db, query(kJournalsSql, "ji", bases, filter.merged_in).constData());
        bind_filter(rows, filter);
        while (rows.step()) {
            Record record;
            record.kind = RecordKind::Journal;
            record.uuid = rows.column_text(0);
            record.version = version_at(rows, 1);
            record.base = base_at(rows, 4);
            record.name = rows.column_text(7);
            record.password_digest = rows.column_text(8);
            record.is_protected = store::Journal{0, {}, {}, rows.column_text(9)}.is_protected();
            sink(record);
        }
    }
    {
        Statement rows(db, query(kEntriesSql, "i", bases, filter.merged_in).constData());
        bind_filter(rows, filter);
        while (rows.step()) {
            Record record;
            record.kind = RecordKind::Entry;
            record.uuid = rows.column_text(0);
            record.version = version_at(rows, 1);
            record.base = base_at(rows, 4);
            record.journal_uuid = rows.column_text(7);
            record.day = QDate::fromString(rows.column_text(8), Qt::ISODate);
            record.date_text = rows.column_text(9);
            record.time = store::parse_stored_time(rows.column_text(10));
            record.text = rows.column_text(11);
            sink(record);
        }
    }
    {
        Statement rows(db, query(kTombstonesSql, "t", bases, filter.merged_in).constData());
        bind_filter(rows, filter);
        while (rows.step()) {
            Record record;
            record.kind = rows.column_text(7) == QLatin1String("journal") ? RecordKind::JournalDeleted
                                                                          : RecordKind::EntryDeleted;
            record.uuid = rows.column_text(0);
            record.version = version_at(rows, 1);
            record.base = base_at(rows, 4);
            record.journal_uuid = rows.column_text(8);
            sink(record);
        }
    }
    if (one_moment)
        one_moment->commit();
}

} // namespace syncing
