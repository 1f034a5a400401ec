#include "identity.h"

#include "date_formats.h"
#include "schema.h"
#include "sqlite.h"
#include "store_error.h"
#include "worker.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace store {

namespace {

constexpr const char* kIdentityTableCountSql =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
    " AND name IN ('installations', 'journal_ids', 'entry_ids', 'tombstones', 'identity_clock')";
constexpr const char* kClockSql = "SELECT v_time, v_count FROM identity_clock WHERE one = 0";
constexpr const char* kSetClockSql = "UPDATE identity_clock SET v_time = ?1, v_count = ?2 WHERE one = 0";
constexpr const char* kBeginWritingSql =
    "UPDATE identity_clock SET v_time = ?1, v_count = ?2, w_time = ?1, w_count = ?2, w_installation = ?3,"
    " w_day = nullif(?4, '') WHERE one = 0";
constexpr const char* kFinishWritingSql =
    "UPDATE identity_clock SET w_time = NULL, w_count = NULL, w_installation = NULL, w_day = NULL WHERE one = 0";
constexpr const char* kNextEntryRowidSql =
    "SELECT max((SELECT coalesce(max(max_entry_rowid), 0) FROM identity_clock), (SELECT coalesce(max(rowid), 0) FROM entries)) + 1";
constexpr const char* kBeginAddingSql = "UPDATE identity_clock SET w_entry_rowid = ?1 WHERE one = 0";
constexpr const char* kIdentityAtSql = "SELECT 1 FROM entry_ids WHERE entry_rowid = ?1";
// What the trigger does with the identity of an entry whose rowid is given again.
constexpr const char* kRowidGivenAgainSql =
    "INSERT OR REPLACE INTO tombstones(uuid, kind, journal_uuid, v_time, v_count, v_installation)"
    " SELECT i.uuid, 'entry', (SELECT uuid FROM journal_ids WHERE journal_id = i.journal_id), ?2, ?3, ?4"
    " FROM entry_ids AS i WHERE i.entry_rowid = ?1";
constexpr const char* kDropIdentityAtSql = "DELETE FROM entry_ids WHERE entry_rowid = ?1";
constexpr const char* kAddIdentitySql =
    "INSERT INTO entry_ids(entry_rowid, uuid, journal_id, entry_date, day, v_time, v_count, v_installation)"
    " VALUES (?1, ?2, ?3, ?4, nullif(?5, ''), ?6, ?7, ?8)";
constexpr const char* kFinishAddingSql =
    "UPDATE identity_clock SET v_time = ?1, v_count = ?2, w_entry_rowid = NULL,"
    " max_entry_rowid = max(max_entry_rowid, ?3) WHERE one = 0";
constexpr const char* kAdvanceClockSql =
    "UPDATE identity_clock SET v_time = ?1, v_count = ?2 WHERE one = 0 AND (v_time < ?1 OR (v_time = ?1 AND v_count < ?2))";
constexpr const char* kAddInstallationSql = "INSERT OR IGNORE INTO installations(uuid) VALUES (?)";
constexpr const char* kInstallationSql = "SELECT installation FROM installations WHERE uuid = ?";
constexpr const char* kAnyUnsettledEntrySql = "SELECT 1 FROM entry_ids WHERE v_time IS NULL LIMIT 1";
constexpr const char* kAnyUnsettledJournalSql = "SELECT 1 FROM journal_ids WHERE v_time IS NULL LIMIT 1";
constexpr const char* kAnyUnsettledTombstoneSql = "SELECT 1 FROM tombstones WHERE v_time IS NULL LIMIT 1";
// The day where a row has none (the text's date, read by the connection's iso_day()).
constexpr const char* kSettleEntriesSql =
    "UPDATE entry_ids SET day = coalesce(day, iso_day(entry_date)), v_time = ?1, v_count = ?2, v_installation = ?3"
    " WHERE v_time IS NULL";
constexpr const char* kSettleJournalsSql =
    "UPDATE journal_ids SET v_time = ?1, v_count = ?2, v_installation = ?3 WHERE v_time IS NULL";
constexpr const char* kSettleTombstonesSql =
    "UPDATE tombstones SET v_time = ?1, v_count = ?2, v_installation = ?3 WHERE v_time IS NULL";
constexpr const char* kMissingJournalsSql =
    "INSERT INTO journal_ids(journal_id, uuid) SELECT journal_id, %1 FROM journals"
    " WHERE journal_id NOT IN (SELECT journal_id FROM journal_ids)";
constexpr const char* kBacklogSql = "SELECT backlog_done, backlog_upto FROM identity_clock WHERE one = 0";
constexpr const char* kMissingEntriesSql =
    "INSERT INTO entry_ids(entry_rowid, uuid, journal_id, entry_date, day, v_time, v_count, v_installation)"
    " SELECT e.rowid, new_uuid(), e.journal_id, e.entry_date, iso_day(e.entry_date), ?3, ?4, ?5 FROM entries AS e"
    // By the rowid range alone (+: not through the journals' index, which would read every
    // entry of the journal for each batch).
    " WHERE e.rowid > ?1 AND e.rowid <= ?2 AND +e.journal_id IN (SELECT journal_id FROM journals)"
    " AND NOT EXISTS (SELECT 1 FROM entry_ids WHERE entry_rowid = e.rowid)";
constexpr const char* kBacklogDoneSql = "UPDATE identity_clock SET backlog_done = ?1 WHERE one = 0";
constexpr const char* kWholeBacklogSql =
    "UPDATE identity_clock SET backlog_done = 0,"
    " backlog_upto = (SELECT coalesce(max(rowid), 0) FROM entries) WHERE one = 0";

QString uuid_pattern_glob()
{
    const QString hex = QStringLiteral("[0-9a-f]");
    QString glob;
    for (int group : {8, 4, 4, 4, 12}) {
        if (!glob.isEmpty())
            glob += QLatin1Char('-');
        glob += hex.repeated(group);
    }
    return glob;
}

qint64 single(const Database& db, const char* sql)
{
    Statement row(db, sql);
    return row.step() ? row.column_int(0) : 0;
}

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

qint64 installation_number(Database& db, const QString& installation)
{
    // Each prepared statement is reset before it is left: one left stepping holds a read
    // transaction open past the commit, and the next write of this connection would fail.
    Statement& number = db.prepared(kInstallationSql);
    number.bind(1, installation);
    const qint64 found = number.step() ? number.column_int(0) : 0;
    number.reset();
    if (found != 0)
        return found;
    db.prepared(kAddInstallationSql).bind(1, installation).run();
    return db.last_insert_rowid();
}

namespace {

qint64 installation_number(Database& db) { return installation_number(db, installation_id()); }

// Inside a write transaction: the version after the newest the file has seen.
Version next_in(Database& db)
{
    Statement& clock = db.prepared(kClockSql);
    Version last;
    if (clock.step()) {
        last.time = clock.column_int(0);
        last.count = clock.column_int(1);
    }
    clock.reset();
    return next_version(last, now_ms(), installation_id());
}

// Inside a write transaction: the next version, recorded as the newest the file has seen.
Version tick(Database& db)
{
    const Version next = next_in(db);
    db.prepared(kSetClockSql).bind(1, next.time).bind(2, next.count).run();
    return next;
}

// iso_day(text) on the connection for as long as it lives: the ISO date a stored date text names
// (NULL for none), each text read once.
class IsoDays {
public:
    IsoDays(Database& db, const DateReader& dates) : db_(db)
    {
        db_.add_text_function("iso_day", [&dates, days = QHash<QString, QString>()](const QString& text) mutable {
            auto known = days.constFind(text);
            if (known == days.cend()) {
                const std::optional<QDate> date = dates.date_of(text);
                known = days.insert(text, date ? date->toString(Qt::ISODate) : QString());
            }
            return *known;
        });
    }
    ~IsoDays() { db_.remove_text_function("iso_day"); }
    IsoDays(const IsoDays&) = delete;
    IsoDays& operator=(const IsoDays&) = delete;

private:
    Database& db_;
};

bool any(const Database& db, const char* sql) { return Statement(db, sql).step(); }

QByteArray with_new_uuid(const char* sql) { return QByteArray(sql).replace("%1", schema::kNewUuidSql); }

} // namespace

bool Version::operator<(const Version& other) const
{
    if (time != other.time)
        return time < other.time;
    if (count != other.count)
        return count < other.count;
    return installation < other.installation;
}

QString Version::text() const
{
    return QStringLiteral("%1-%2-%3").arg(time).arg(count).arg(installation);
}

Version Version::from_text(const QString& text)
{
    const qsizetype first = text.indexOf(QLatin1Char('-'));
    const qsizetype second = first < 0 ? -1 : text.indexOf(QLatin1Char('-'), first + 1);
    if (second < 0)
        return {};
    bool time_ok = false;
    bool count_ok = false;
    Version version{text.left(first).toLongLong(&time_ok), text.mid(first + 1, second - first - 1).toLongLong(&count_ok),
                    text.mid(second + 1)};
    if (!time_ok || !count_ok || version.time < 0 || version.count < 0)
        return {};
    return version;
}

Version next_version(const Version& last, qint64 now, const QString& installation)
{
    const qint64 believed = std::min(last.time, now + kClockMarginMs);
    if (now > believed)
        return Version{now, 0, installation};
    return Version{believed, (believed == last.time ? last.count : 0) + 1, installation};
}

namespace {

QString& installation_played()
{
    static QString id;
    return id;
}

} // namespace

void use_installation_id(const QString& id) { installation_played() = id; }

const QString& installation_id()
{
    if (!installation_played().isEmpty())
        return installation_played();
    // One user on one computer: the machine's own id with the user's number, never the id
    // itself (it is the machine's, not ours to publish).
    static const QString id = [] {
        QByteArray machine = QSysInfo::machineUniqueId();
        if (machine.isEmpty())
            machine = QSysInfo::machineHostName().toUtf8();
        static const QUuid kNamespace(QStringLiteral("6f1d5c1e-3b9a-4c55-9d63-2f0c8a7e4b10"));
        return QUuid::createUuidV5(kNamespace, machine + ':' + QByteArray::number(::getuid()))
            .toString(QUuid::WithoutBraces);
    }();
    return id;
}

QString new_time_ordered_uuid()
{
    // Version 7 (RFC 9562): the time in milliseconds, then 74 random bits. Those made together
    // sort together, so they land at the end of the index on them instead of all over it.
    const quint64 ms = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    QRandomGenerator* random = QRandomGenerator::global();
    const quint64 high = (ms << 16) | 0x7000 | (random->generate() & 0x0fff);
    const quint64 low = (random->generate64() & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    char bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<char>(low >> (56 - 8 * i));
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16)).toString(QUuid::WithoutBraces);
}

QString new_uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool is_uuid(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return form.match(text).hasMatch();
}

bool has_identity(const Database& db) { return single(db, kIdentityTableCountSql) == 5; }

bool has_identity(Database& db)
{
    Statement& tables = db.prepared(kIdentityTableCountSql);
    const bool all = tables.step() && tables.column_int(0) == 5;
    tables.reset();
    return all;
}

Version begin_writing(Database& db, const QString& day)
{
    const Version version = next_in(db);
    db.prepared(kBeginWritingSql)
        .bind(1, version.time)
        .bind(2, version.count)
        .bind(3, installation_number(db))
        .bind(4, day)
        .run();
    return version;
}

void finish_writing(Database& db) { db.prepared(kFinishWritingSql).run(); }

void advance_clock(Database& db, const Version& seen)
{
    db.prepared(kAdvanceClockSql).bind(1, seen.time).bind(2, seen.count).run();
}

qint64 next_entry_rowid(Database& db)
{
    Statement& next = db.prepared(kNextEntryRowidSql);
    const qint64 rowid = next.step() ? next.column_int(0) : 1;
    next.reset();
    return rowid;
}

void begin_adding_entry(Database& db, qint64 rowid) { db.prepared(kBeginAddingSql).bind(1, rowid).run(); }

Version finish_adding_entry(Database& db, qint64 rowid, qint32 journal_id, const QString& date_text,
                            const QString& day)
{
    const Version version = next_in(db);
    const qint64 installation = installation_number(db);
    Statement& stale = db.prepared(kIdentityAtSql);
    const bool given_before = stale.bind(1, rowid).step();
    stale.reset();
    if (given_before) {
        db.prepared(kRowidGivenAgainSql).bind(1, rowid).bind(2, version.time).bind(3, version.count).bind(4, installation).run();
        db.prepared(kDropIdentityAtSql).bind(1, rowid).run();
    }
    db.prepared(kAddIdentitySql)
        .bind(1, rowid)
        .bind(2, new_time_ordered_uuid())
        .bind(3, journal_id)
        .bind(4, date_text)
        .bind(5, day)
        .bind(6, version.time)
        .bind(7, version.count)
        .bind(8, installation)
        .run();
    db.prepared(kFinishAddingSql).bind(1, version.time).bind(2, version.count).bind(3, rowid).run();
    return version;
}

bool has_unsettled_identities(const Database& db)
{
    return has_identity(db) && (any(db, kAnyUnsettledEntrySql) || any(db, kAnyUnsettledJournalSql) ||
                                any(db, kAnyUnsettledTombstoneSql));
}

int settle_identities(Database& db, const DateReader& dates)
{
    if (!has_unsettled_identities(db))
        return 0;
    const Version version = tick(db);
    const qint64 installation = installation_number(db);
    const IsoDays days(db, dates);
    int settled = 0;
    for (const char* settle : {kSettleEntriesSql, kSettleJournalsSql, kSettleTombstonesSql}) {
        db.prepared(settle).bind(1, version.time).bind(2, version.count).bind(3, installation).run();
        settled += db.changes();
    }
    return settled;
}

bool assign_missing_identities(Database& db, const DateReader& dates, const StopToken* stop, int batch)
{
    if (!has_identity(db))
        return true;
    {
        Transaction transaction(db);
        db.exec(with_new_uuid(kMissingJournalsSql).constData());
        settle_identities(db, dates);
        transaction.commit();
    }
    // Each row whole in one pass: its UUID and day made here, on this connection only.
    db.add_new_uuid_function();
    const IsoDays days(db, dates);
    // Random UUIDs land all over their index: with the index's pages in memory each batch
    // rewrites them once instead of reading and writing a page per row.
    db.exec("PRAGMA cache_size = -65536");
    const auto usual_cache = qScopeGuard([&db] {
        try {
            db.exec("PRAGMA cache_size = -8192");
        } catch (const StoreError&) {
            // only memory: the connection is kept for little longer
        }
    });
    for (;;) {
        if (stop && stop->stop_requested())
            return false;
        Transaction transaction(db);
        Statement backlog(db, kBacklogSql);
        if (!backlog.step())
            return true;
        const qint64 done = backlog.column_int(0);
        const qint64 upto = backlog.column_int(1);
        backlog.reset();
        if (done >= upto)
            return true;
        const qint64 until = std::min(upto, done + batch);
        const Version version = tick(db);
        Statement(db, kMissingEntriesSql)
            .bind(1, done)
            .bind(2, until)
            .bind(3, version.time)
            .bind(4, version.count)
            .bind(5, installation_number(db))
            .run();
        Statement(db, kBacklogDoneSql).bind(1, until).run();
        transaction.commit();
    }
}

QString repair_identities(Database& db)
{
    QStringList repaired;
    Transaction transaction(db);
    // Tables, indexes or triggers missing: remade, and every entry looked at again, since
    // writers may have changed entries while a trigger was missing.
    int present = 0;
    for (int i = 0; i < schema::kIdentityObjectCount; ++i) {
        Statement object(db, "SELECT 1 FROM sqlite_master WHERE name = ?");
        object.bind(1, QString::fromLatin1(schema::kIdentityObjects[i]));
        present += object.step() ? 1 : 0;
    }
    const bool whole = present != schema::kIdentityObjectCount;
    if (whole) {
        repaired << QStringLiteral("%1 of %2 identity tables, indexes and triggers were missing")
                        .arg(schema::kIdentityObjectCount - present)
                        .arg(schema::kIdentityObjectCount);
        // A unique index cannot be made over duplicates: those get new UUIDs first.
        for (const char* table : {"entry_ids", "journal_ids"}) {
            Statement exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
            exists.bind(1, QString::fromLatin1(table));
            if (!exists.step())
                continue;
            exists.reset();
            const QByteArray key = qstrcmp(table, "entry_ids") == 0 ? "entry_rowid" : "journal_id";
            const QByteArray sql = "UPDATE " + QByteArray(table) + " SET uuid = " + schema::kNewUuidSql +
                                   ", v_time = NULL WHERE " + key + " NOT IN (SELECT min(" + key + ") FROM " +
                                   QByteArray(table) + " GROUP BY uuid)";
            db.exec(sql.constData());
            if (db.changes() > 0)
                repaired << QStringLiteral("%1 duplicate UUIDs in %2 replaced").arg(db.changes()).arg(QLatin1String(table));
        }
        schema::make_identity_objects(db);
    } else if (schema::version_of(db) >= schema::kOwnAddsVersion && schema::leave_own_adds_to_the_program(db)) {
        repaired << QStringLiteral("the entry-added trigger was of an earlier form");
    }
    // Malformed UUIDs: a new one (the old never named anything another file could know). Counted
    // first on the UUID indexes, a fraction of the tables' size.
    const QByteArray glob = uuid_pattern_glob().toLatin1();
    for (const char* table : {"entry_ids", "journal_ids"}) {
        const QByteArray where = " WHERE uuid NOT GLOB '" + glob + "'";
        if (single(db, ("SELECT count(*) FROM " + QByteArray(table) + where).constData()) == 0)
            continue;
        db.exec(("UPDATE " + QByteArray(table) + " SET uuid = " + schema::kNewUuidSql + ", v_time = NULL" + where)
                    .constData());
        repaired << QStringLiteral("%1 malformed UUIDs in %2 replaced").arg(db.changes()).arg(QLatin1String(table));
    }
    // The bases of versions: their triggers remade where the file has the table (IF NOT EXISTS).
    if (any(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'version_bases'"))
        db.exec(schema::kVersionBases);
    // Half-filled or out of step: the counts tell (cheap beside reading every entry).
    const qint64 entries = single(db, "SELECT count(*) FROM entries WHERE journal_id IN (SELECT journal_id FROM journals)");
    const qint64 ids = single(db, "SELECT count(*) FROM entry_ids");
    if (whole || entries != ids) {
        if (!whole)
            repaired << QStringLiteral("%1 entries beside %2 identities").arg(entries).arg(ids);
        // Identities of entries that are gone become tombstones.
        db.exec("INSERT OR REPLACE INTO tombstones(uuid, kind, journal_uuid)"
                " SELECT i.uuid, 'entry', (SELECT uuid FROM journal_ids WHERE journal_id = i.journal_id)"
                " FROM entry_ids AS i WHERE NOT EXISTS (SELECT 1 FROM entries WHERE rowid = i.entry_rowid)"
                " AND i.journal_id IN (SELECT journal_id FROM journals)");
        db.exec("DELETE FROM entry_ids WHERE NOT EXISTS (SELECT 1 FROM entries WHERE rowid = entry_ids.entry_rowid)");
        if (db.changes() > 0)
            repaired << QStringLiteral("%1 identities of deleted entries made tombstones").arg(db.changes());
        // Rows changed while no trigger watched: another journal or day than recorded.
        db.exec("UPDATE entry_ids SET journal_id = (SELECT journal_id FROM entries WHERE rowid = entry_rowid),"
                " entry_date = (SELECT entry_date FROM entries WHERE rowid = entry_rowid),"
                " day = NULL, v_time = NULL, v_count = NULL, v_installation = NULL"
                " WHERE EXISTS (SELECT 1 FROM entries AS e WHERE e.rowid = entry_rowid"
                " AND (e.journal_id IS NOT entry_ids.journal_id OR e.entry_date IS NOT entry_ids.entry_date))");
        if (db.changes() > 0)
            repaired << QStringLiteral("%1 identities out of step with their entry").arg(db.changes());
        db.exec(kWholeBacklogSql);
    }
    // Versions far in the future are not believed: such rows get a version of now. The clock's
    // own is looked at always, every row's when the tables were found out of step.
    const QByteArray limit = QByteArray::number(now_ms() + kClockMarginMs);
    if (whole || entries != ids) {
        for (const char* table : {"entry_ids", "journal_ids", "tombstones"}) {
            db.exec(("UPDATE " + QByteArray(table) + " SET v_time = NULL WHERE v_time > " + limit).constData());
            if (db.changes() > 0)
                repaired << QStringLiteral("%1 versions in %2 ahead of the clock").arg(db.changes()).arg(QLatin1String(table));
        }
    }
    db.exec(("UPDATE identity_clock SET v_time = " + limit + " WHERE v_time > " + limit).constData());
    if (db.changes() > 0)
        repaired << QStringLiteral("the clock was ahead of the wall clock");
    transaction.commit();
    return repaired.join(QStringLiteral("; "));
}

} // namespace store
