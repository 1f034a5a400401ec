#include "search_index.h"

#include "rules.h"
#include "search_text.h"
#include "schema.h"
#include "sqlite.h"
#include "worker.h"

#include <QRandomGenerator>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <memory>

namespace search {
namespace search_index {

namespace {

constexpr const char* kIndexExistsSql =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'search_index'";
// Row 0 (never a journal's number) holds the frontier; every other row is a journal whose
// entry_grams_<n> table exists, with the largest rowid and the number of entries indexed there.
constexpr const char* kStateSql = "SELECT max_rowid, entry_count FROM search_index WHERE journal_id = ?";
constexpr const char* kAddStateSql =
    "INSERT INTO search_index(journal_id, max_rowid, entry_count) VALUES (?, 0, 0)";
constexpr const char* kBumpStateSql =
    "UPDATE search_index SET max_rowid = max(max_rowid, ?), entry_count = entry_count + ? WHERE journal_id = ?";
constexpr const char* kDeleteStateSql = "DELETE FROM search_index WHERE journal_id = ?";
constexpr const char* kLowerFrontierSql =
    "UPDATE search_index SET max_rowid = min(max_rowid, ?), entry_count = entry_count - ? WHERE journal_id = 0";
constexpr const char* kStaleJournalsSql =
    "SELECT journal_id, entry_count FROM search_index"
    " WHERE journal_id <> 0 AND journal_id NOT IN (SELECT journal_id FROM journals)";
constexpr const char* kJournalNumbersSql = "SELECT journal_id FROM journals ORDER BY journal_id";
constexpr const char* kNextEntriesSql =
    "SELECT rowid, journal_id, entry FROM entries WHERE rowid > ? ORDER BY rowid LIMIT ?";
constexpr const char* kMissedEntriesSql =
    "SELECT rowid, entry FROM entries WHERE journal_id = ? AND rowid > ? AND rowid <= ? ORDER BY rowid";
constexpr const char* kCountUpToSql = "SELECT count(*) FROM entries WHERE journal_id = ? AND rowid <= ?";
// The unary + keeps the engine on the rowid range rather than the journal's whole day index.
constexpr const char* kUnindexedSql =
    "SELECT rowid, entry_date, entry_time, entry FROM entries"
    " WHERE rowid > ? AND +journal_id = ? ORDER BY rowid DESC";

// Per journal, so a search reads one journal's terms and deleting a journal sets its table aside
// whole. The journal number is an integer of ours, never text.
// No stored copy of the terms and no per-document statistics (matchinfo=fts3). The content table
// is empty but for the moment of a change: full-text tables remove an entry's terms by reading
// them from their content table, so a change puts the entry's old terms there, deletes the
// entry from the index and empties it again in the same transaction. Earlier builds made their
// tables without one (content=""), which can only grow; migrate() replaces those.
constexpr const char* kOldTermsTable = "search_old_terms";
constexpr const char* kTermsLeftTable = "search_terms_left";
constexpr const char* kMarkTermsLeftSql = "INSERT OR IGNORE INTO search_terms_left(journal_id) VALUES (?)";
constexpr const char* kTermsLeftSql = "SELECT 1 FROM search_terms_left WHERE journal_id = ?";
constexpr const char* kForgetTermsLeftSql = "DELETE FROM search_terms_left WHERE journal_id = ?";
constexpr const char* kStaleTermsLeftSql =
    "DELETE FROM search_terms_left WHERE journal_id NOT IN (SELECT journal_id FROM search_index WHERE journal_id <> 0)";
constexpr const char* kGramsName = "entry_grams_%1";
constexpr const char* kGramsSqlSql = "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?";
constexpr const char* kPutOldTermsSql = "INSERT OR REPLACE INTO search_old_terms(docid, terms) VALUES (?, ?)";
constexpr const char* kRemoveGramsSql = "DELETE FROM entry_grams_%1 WHERE docid = ?";
constexpr const char* kClearOldTermsSql = "DELETE FROM search_old_terms";
constexpr const char* kIndexedJournalsSql = "SELECT journal_id FROM search_index WHERE journal_id <> 0";
constexpr const char* kEntriesUpToSql =
    "SELECT rowid, entry FROM entries WHERE journal_id = ? AND rowid <= ? ORDER BY rowid";
// A journal's new table is built beside the old one under a name of its own (a random number
// keeps two builders apart) and renamed into place when complete.
constexpr const char* kBuildingPrefix = "entry_grams_next_";
constexpr const char* kBuildingTablesSql =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB ? AND sql LIKE 'CREATE VIRTUAL TABLE%'";
constexpr const char* kInsertNamedSql = "INSERT INTO \"%1\"(docid, terms) VALUES (?, ?)";
constexpr const char* kRenameTableSql = "ALTER TABLE \"%1\" RENAME TO \"%2\"";
constexpr const char* kEntriesBetweenSql =
    "SELECT rowid, entry FROM entries WHERE journal_id = ? AND rowid > ? AND rowid <= ? ORDER BY rowid LIMIT ?";
constexpr const char* kRecountSql =
    "UPDATE search_index SET entry_count = ?, max_rowid = max(max_rowid, ?) WHERE journal_id = ?";
constexpr const char* kForgetEntrySql =
    "UPDATE search_index SET max_rowid = min(max_rowid, ?), entry_count = entry_count - ? WHERE journal_id = ?";
constexpr const char* kInsertGramsSql = "INSERT INTO entry_grams_%1(docid, terms) VALUES (?, ?)";
// A journal's table is retired by renaming it, which touches only the schema; its pages are
// cleared later, a batch at a time, by drop_leftovers (secure delete rewrites every freed page,
// seconds for a big journal). The new name never meets a live table, so the journal's number may
// be given again at once.
constexpr const char* kRetiredPrefix = "entry_grams_gone_";
constexpr const char* kTableExistsSql = "SELECT 1 FROM sqlite_master WHERE name = ?";
constexpr const char* kRetiredTablesSql =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB 'entry_grams_gone_*'"
    " AND sql LIKE 'CREATE VIRTUAL TABLE%'";
constexpr const char* kClearBlocksSql =
    "DELETE FROM \"%1_segments\" WHERE blockid IN (SELECT blockid FROM \"%1_segments\" LIMIT ?)";
constexpr const char* kDropRetiredSql = "DROP TABLE \"%1\"";
// CROSS JOIN: the index leads, newest first, and each candidate's entry is read by its rowid.
constexpr const char* kSearchGramsSql =
    "SELECT e.rowid, e.entry_date, e.entry_time, e.entry"
    " FROM entry_grams_%1 AS g CROSS JOIN entries AS e ON e.rowid = g.docid"
    " WHERE g.terms MATCH ? AND e.journal_id = ? ORDER BY g.docid DESC";

QByteArray with_journal(const char* sql, qint32 journal_id)
{
    return QString::fromLatin1(sql).arg(journal_id).toLatin1();
}

// The engine merges a table's segments 16 at a time, at the commit that makes the 16th: at a
// lifetime's scale one such commit merges tens of megabytes, and the window's next entry waits for
// it. Told to merge as it goes instead, each commit merges a little, in proportion to what it adds.
void merge_as_it_goes(store::Database& db, const QString& name)
{
    db.exec(QStringLiteral("INSERT INTO %1(%1) VALUES ('automerge=8')").arg(name).toLatin1().constData());
}

// Makes a full-text table of that name, and the content table it reads old terms from.
void create_grams(store::Database& db, const QString& name)
{
    db.exec(store::schema::kSearchOldTerms);
    db.exec(QString::fromLatin1(store::schema::kEntryGrams).arg(name).toLatin1().constData());
    merge_as_it_goes(db, name);
}

bool index_exists(const store::Database& db)
{
    store::Statement probe(db, kIndexExistsSql);
    return probe.step();
}

struct State {
    qint64 max_rowid = 0;
    qint64 entry_count = 0;
};

std::optional<State> state_of(const store::Database& db, qint32 journal_id)
{
    store::Statement row(db, kStateSql);
    row.bind(1, journal_id);
    if (!row.step())
        return std::nullopt;
    return State{row.column_int(0), row.column_int(1)};
}

void bump(store::Database& db, qint32 journal_id, qint64 rowid, qint64 count)
{
    store::Statement(db, kBumpStateSql).bind(1, rowid).bind(2, count).bind(3, journal_id).run();
}

// Writes entries into journals' index tables, creating a table with its journal's first entry.
// Keeps one prepared insert per journal for a batch.
class Writer {
public:
    explicit Writer(store::Database& db) : db_(db) {}

    void add(qint32 journal_id, qint64 rowid, const QString& text)
    {
        auto& insert = inserts_[journal_id];
        if (!insert) {
            if (!state_of(db_, journal_id)) {
                create_grams(db_, QString::fromLatin1(with_journal(kGramsName, journal_id)));
                store::Statement(db_, kAddStateSql).bind(1, journal_id).run();
            }
            sql_[journal_id] = with_journal(kInsertGramsSql, journal_id);
            insert = std::make_unique<store::Statement>(db_, sql_[journal_id].constData());
        }
        insert->reset();
        insert->bind(1, rowid).bind(2, index_terms(text)).run();
        auto& [max_rowid, count] = added_[journal_id];
        max_rowid = std::max(max_rowid, rowid);
        ++count;
    }

    // Records what was added in search_index; returns how many entries that was.
    qint64 finish()
    {
        qint64 total = 0;
        for (const auto& [journal_id, added] : added_) {
            bump(db_, journal_id, added.first, added.second);
            total += added.second;
        }
        inserts_.clear();
        added_.clear();
        return total;
    }

private:
    store::Database& db_;
    std::map<qint32, QByteArray> sql_;
    std::map<qint32, std::unique_ptr<store::Statement>> inserts_;
    std::map<qint32, std::pair<qint64, qint64>> added_;
};

bool table_exists(const store::Database& db, const QString& name)
{
    store::Statement probe(db, kTableExistsSql);
    probe.bind(1, name);
    return probe.step();
}

QString grams_table(qint32 journal_id) { return QStringLiteral("entry_grams_%1").arg(journal_id); }

// A table out of use under a retired name, which drop_leftovers clears.
void retire_table(store::Database& db, const QString& name, qint32 journal_id)
{
    QString retired;
    for (int n = 1; retired.isEmpty() || table_exists(db, retired); ++n)
        retired = QStringLiteral("%1%2_%3").arg(QLatin1String(kRetiredPrefix)).arg(journal_id).arg(n);
    db.exec(QString::fromLatin1(kRenameTableSql).arg(name, retired).toLatin1().constData());
}

// Only names we made are ever put into SQL text: the prefix, then digits and underscores.
bool is_our_name(const QString& name, const QString& prefix)
{
    if (!name.startsWith(prefix) || name.size() == prefix.size())
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!(c.unicode() >= '0' && c.unicode() <= '9') && c != QLatin1Char('_'))
            return false;
    }
    return true;
}

// Takes the journal's table out of use at once; drop_leftovers clears it later.
void drop_journal(store::Database& db, qint32 journal_id)
{
    retire_table(db, grams_table(journal_id), journal_id);
    store::Statement(db, kDeleteStateSql).bind(1, journal_id).run();
}

bool is_retired_name(const QString& name)
{
    return is_our_name(name, QLatin1String(kRetiredPrefix));
}

// After an earlier build deleted a journal, its rowids may have been given again to entries it
// added later, below the frontier. Drops the deleted journals' tables and indexes, journal by
// journal, what each living journal gained below the frontier: a living journal loses no entry,
// so what it gained lies above the largest rowid indexed for it. A journal whose count then
// still disagrees is indexed afresh. Returns false when nothing was stale.
bool repair(store::Database& db, qint64 frontier_rowid)
{
    std::vector<std::pair<qint32, qint64>> stale;
    {
        store::Statement rows(db, kStaleJournalsSql);
        while (rows.step())
            stale.emplace_back(static_cast<qint32>(rows.column_int(0)), rows.column_int(1));
    }
    if (stale.empty())
        return false;
    qint64 dropped = 0;
    for (const auto& [journal_id, count] : stale) {
        drop_journal(db, journal_id);
        dropped += count;
    }
    store::Statement(db, kLowerFrontierSql).bind(1, frontier_rowid).bind(2, dropped).run();

    std::vector<qint32> journals;
    {
        store::Statement rows(db, kJournalNumbersSql);
        while (rows.step())
            journals.push_back(static_cast<qint32>(rows.column_int(0)));
    }
    for (const qint32 journal_id : journals) {
        std::optional<State> state = state_of(db, journal_id);
        qint64 present = 0;
        {
            store::Statement counted(db, kCountUpToSql);
            counted.bind(1, journal_id).bind(2, frontier_rowid);
            counted.step();
            present = counted.column_int(0);
        }
        if (state && present < state->entry_count) {
            // Entries vanished from a living journal: nothing of ours does that; start it afresh.
            drop_journal(db, journal_id);
            store::Statement(db, kLowerFrontierSql).bind(1, frontier_rowid).bind(2, state->entry_count).run();
            state.reset();
        }
        const qint64 from = state ? state->max_rowid : 0;
        if (present == (state ? state->entry_count : 0))
            continue;
        Writer writer(db);
        store::Statement missed(db, kMissedEntriesSql);
        missed.bind(1, journal_id).bind(2, from).bind(3, frontier_rowid);
        while (missed.step())
            writer.add(journal_id, missed.column_int(0), missed.column_text(1));
        bump(db, 0, 0, writer.finish());
    }
    return true;
}

bool stopped(const store::StopToken* stop) { return stop && stop->stop_requested(); }

void throw_if_stopped(const store::StopToken* stop)
{
    if (stop)
        stop->throw_if_stopped();
}

// While it lives, statements on the connection end as Interrupted soon after `stop` is asked for.
class StopWatch {
public:
    StopWatch(const store::Database& db, const store::StopToken* stop)
    {
        if (stop)
            interrupt_.emplace(db, *stop);
    }

private:
    std::optional<store::InterruptOn> interrupt_;
};

bool has_stale_journals(const store::Database& db)
{
    store::Statement rows(db, kStaleJournalsSql);
    return rows.step();
}


// True when the journal's index table can remove an entry's terms (see kCreateGramsSql).
bool can_remove(const store::Database& db, qint32 journal_id)
{
    store::Statement row(db, kGramsSqlSql);
    row.bind(1, grams_table(journal_id));
    return row.step() && row.column_text(0).contains(QLatin1String(kOldTermsTable));
}

// Indexes the journal afresh in a table that can remove terms: everything of it up to the
// frontier, as the entries now read. The old table is set aside for drop_leftovers to clear.
void reindex(store::Database& db, qint32 journal_id)
{
    const qint64 upto = frontier(db);
    const std::optional<State> state = state_of(db, journal_id);
    if (state) {
        drop_journal(db, journal_id);
        store::Statement(db, kLowerFrontierSql).bind(1, upto).bind(2, state->entry_count).run();
    }
    Writer writer(db);
    {
        store::Statement rows(db, kEntriesUpToSql);
        rows.bind(1, journal_id).bind(2, upto);
        while (rows.step())
            writer.add(journal_id, rows.column_int(0), rows.column_text(1));
    }
    bump(db, 0, 0, writer.finish());
}

// Takes the entry's terms, as indexed from `old_text`, out of the journal's index.
void remove_terms(store::Database& db, qint32 journal_id, qint64 rowid, const QString& old_text)
{
    store::Statement(db, kPutOldTermsSql).bind(1, rowid).bind(2, index_terms(old_text)).run();
    store::Statement(db, with_journal(kRemoveGramsSql, journal_id).constData()).bind(1, rowid).run();
    db.exec(kClearOldTermsSql);
}

// True when the entry lies in the indexed part and its journal has an index table.
bool indexed(const store::Database& db, qint32 journal_id, qint64 rowid)
{
    return index_exists(db) && rowid <= frontier(db) && state_of(db, journal_id).has_value();
}

} // namespace

qint64 frontier(const store::Database& db)
{
    if (!index_exists(db))
        return 0;
    return state_of(db, 0).value_or(State{}).max_rowid;
}

qint64 unindexed_span(const store::Database& db)
{
    store::Statement top(db, store::schema::kMaxEntryRowid);
    const qint64 max_rowid = top.step() ? top.column_int(0) : 0;
    return std::max<qint64>(0, max_rowid - frontier(db));
}

bool is_index_table(const QString& name)
{
    return name == QLatin1String("search_index") || name == QLatin1String(kOldTermsTable) ||
           name == QLatin1String(kTermsLeftTable) ||
           name.startsWith(QLatin1String("entry_grams_"));
}

void index_added_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& text)
{
    if (!index_exists(db))
        return;
    // Only the entry right above the frontier keeps the rule; any other is left to update().
    if (rowid != frontier(db) + 1)
        return;
    Writer writer(db);
    writer.add(journal_id, rowid, text);
    bump(db, 0, rowid, writer.finish());
}

void retire_journal_index(store::Database& db, qint32 journal_id)
{
    if (!index_exists(db))
        return;
    const std::optional<State> state = state_of(db, journal_id);
    if (state)
        drop_journal(db, journal_id);
    // The largest rowids may have gone with the journal; the next entry must still land right
    // above the frontier to be indexed at once.
    store::Statement largest(db, store::schema::kMaxEntryRowid);
    largest.step();
    store::Statement(db, kLowerFrontierSql)
        .bind(1, largest.column_int(0))
        .bind(2, state ? state->entry_count : 0)
        .run();
}

bool has_leftovers(const store::Database& db)
{
    store::Statement rows(db, kRetiredTablesSql);
    return rows.step();
}

namespace {

QString building_prefix(qint32 journal_id)
{
    return QStringLiteral("%1%2_").arg(QLatin1String(kBuildingPrefix)).arg(journal_id);
}

// Sets aside every table being built for the journal (a builder whose table is gone stops).
void set_aside_builds(store::Database& db, qint32 journal_id)
{
    const QString mine = building_prefix(journal_id);
    QStringList building;
    {
        store::Statement rows(db, kBuildingTablesSql);
        rows.bind(1, mine + QLatin1Char('*'));
        while (rows.step())
            building << rows.column_text(0);
    }
    for (const QString& name : std::as_const(building)) {
        if (is_our_name(name, mine))
            retire_table(db, name, journal_id);
    }
}

bool has_terms_left(const store::Database& db, qint32 journal_id)
{
    if (!table_exists(db, QLatin1String(kTermsLeftTable)))
        return false;
    store::Statement row(db, kTermsLeftSql);
    row.bind(1, journal_id);
    return row.step();
}

// The entry's old terms are gone from what a search reads, but stay in the table's older
// segments until they are merged, which may be never: the journal is marked to be built afresh.
// A build already under way may hold the entry as it was: it is set aside, the next starts over.
void leave_terms_behind(store::Database& db, qint32 journal_id)
{
    db.exec(store::schema::kSearchTermsLeft);
    store::Statement(db, kMarkTermsLeftSql).bind(1, journal_id).run();
    set_aside_builds(db, journal_id);
}

} // namespace

void reindex_changed_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& old_text, const QString& new_text)
{
    if (!indexed(db, journal_id, rowid))
        return; // searching reads it directly
    if (!can_remove(db, journal_id)) {
        reindex(db, journal_id); // reads the new text
        return;
    }
    remove_terms(db, journal_id, rowid, old_text);
    store::Statement(db, with_journal(kInsertGramsSql, journal_id).constData())
        .bind(1, rowid)
        .bind(2, index_terms(new_text))
        .run();
    leave_terms_behind(db, journal_id);
}

void unindex_deleted_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& old_text)
{
    if (!index_exists(db))
        return;
    qint64 forgotten = 0; // entries the index no longer counts, beyond what reindex() recounted
    if (indexed(db, journal_id, rowid)) {
        if (can_remove(db, journal_id)) {
            remove_terms(db, journal_id, rowid, old_text);
            store::Statement(db, kForgetEntrySql).bind(1, rowid).bind(2, 1).bind(3, journal_id).run();
            forgotten = 1;
            leave_terms_behind(db, journal_id);
        } else {
            reindex(db, journal_id); // the entry is gone already
        }
    }
    // As after a journal's delete: the next entry may take this rowid again, and must land right
    // above the frontier to be indexed at once.
    store::Statement largest(db, store::schema::kMaxEntryRowid);
    largest.step();
    const qint64 top = largest.column_int(0);
    store::Statement(db, kForgetEntrySql).bind(1, top).bind(2, 0).bind(3, journal_id).run();
    store::Statement(db, kLowerFrontierSql).bind(1, top).bind(2, forgotten).run();
}

namespace {

// Builds the journal's new table beside the old one, `batch` entries per transaction so a writer
// never waits long, then swaps it in: for a table of an earlier build's form, or one that holds
// terms of entries deleted or changed since (see leave_terms_behind). Searching and every write
// go on through the old table meanwhile; a change through it indexes the journal afresh at once
// (an earlier build's form) or sets this build aside (it may hold the entry as it was), which
// makes this build moot. A build cut short (or another builder's) is set aside for drop_leftovers
// when the next build of the journal starts; a builder whose table was set aside stops.
bool migrate_journal(store::Database& db, qint32 journal_id, const store::StopToken* stop, int batch)
{
    const QString mine = building_prefix(journal_id);
    const QString building = mine + QString::number(QRandomGenerator::global()->bounded(1000000000));
    bool afresh = false; // the table can remove terms, and holds some it should not
    {
        store::Transaction transaction(db);
        if (!state_of(db, journal_id))
            return true;
        afresh = can_remove(db, journal_id);
        if (afresh && !has_terms_left(db, journal_id))
            return true;
        QStringList stale;
        {
            store::Statement rows(db, kBuildingTablesSql);
            rows.bind(1, mine + QLatin1Char('*'));
            while (rows.step())
                stale << rows.column_text(0);
        }
        for (const QString& name : std::as_const(stale)) {
            if (is_our_name(name, mine))
                retire_table(db, name, journal_id);
        }
        create_grams(db, QLatin1Char('"') + building + QLatin1Char('"'));
        transaction.commit();
    }
    const QByteArray insert_sql = QString::fromLatin1(kInsertNamedSql).arg(building).toLatin1();
    qint64 last = 0;
    for (;;) {
        if (stopped(stop))
            return false;
        store::Transaction transaction(db);
        const store::ChunkClock clock;
        if (!table_exists(db, building))
            return true; // set aside by another builder
        const qint64 upto = frontier(db);
        int added = 0;
        bool more = false;
        {
            store::Statement rows(db, kEntriesBetweenSql);
            rows.bind(1, journal_id).bind(2, last).bind(3, upto).bind(4, batch);
            store::Statement insert(db, insert_sql.constData());
            while (rows.step()) {
                last = rows.column_int(0);
                insert.reset();
                insert.bind(1, last).bind(2, index_terms(rows.column_text(1))).run();
                if (++added == batch || clock.spent()) {
                    more = true; // the rest in the next transaction: the window may be waiting
                    break;
                }
            }
        }
        if (more) {
            transaction.commit();
            continue;
        }
        // Everything of the journal up to the frontier is in: swap, unless the journal went or
        // was indexed afresh meanwhile.
        const std::optional<State> state = state_of(db, journal_id);
        if (!state || (!afresh && can_remove(db, journal_id))) {
            retire_table(db, building, journal_id);
            transaction.commit();
            return true;
        }
        if (afresh)
            store::Statement(db, kForgetTermsLeftSql).bind(1, journal_id).run();
        retire_table(db, grams_table(journal_id), journal_id);
        db.exec(QString::fromLatin1(kRenameTableSql).arg(building, grams_table(journal_id)).toLatin1().constData());
        qint64 present = 0;
        {
            store::Statement counted(db, kCountUpToSql);
            counted.bind(1, journal_id).bind(2, upto);
            counted.step();
            present = counted.column_int(0);
        }
        store::Statement(db, kRecountSql).bind(1, present).bind(2, last).bind(3, journal_id).run();
        store::Statement(db, kBumpStateSql).bind(1, 0).bind(2, present - state->entry_count).bind(3, 0).run();
        transaction.commit();
        return true;
    }
}

} // namespace

bool migrate(store::Database& db, const store::StopToken* stop, int batch)
{
    const StopWatch watch(db, stop);
    if (!index_exists(db))
        return true;
    if (table_exists(db, QLatin1String(kTermsLeftTable)))
        db.exec(kStaleTermsLeftSql); // journals deleted since, their tables set aside whole
    std::vector<qint32> journals;
    {
        store::Statement rows(db, kIndexedJournalsSql);
        while (rows.step())
            journals.push_back(static_cast<qint32>(rows.column_int(0)));
    }
    for (const qint32 journal_id : journals) {
        if (!migrate_journal(db, journal_id, stop, batch))
            return false;
    }
    return true;
}

bool drop_leftovers(store::Database& db, const store::StopToken* stop, int batch)
{
    const StopWatch watch(db, stop);
    QStringList retired;
    {
        store::Statement rows(db, kRetiredTablesSql);
        while (rows.step())
            retired << rows.column_text(0);
    }
    for (const QString& name : std::as_const(retired)) {
        if (!is_retired_name(name))
            continue;
        const QByteArray clear = QString::fromLatin1(kClearBlocksSql).arg(name).toLatin1();
        const store::DefensiveOff clearing(db);
        store::ChunkRows rows(batch);
        for (;;) {
            if (stopped(stop))
                return false;
            const store::ChunkClock clock;
            store::Transaction transaction(db);
            if (!table_exists(db, name))
                break; // another connection dropped it meanwhile
            store::Statement(db, clear.constData()).bind(1, rows.rows()).run();
            const bool cleared = db.changes() == 0;
            if (cleared)
                db.exec(QString::fromLatin1(kDropRetiredSql).arg(name).toLatin1().constData());
            transaction.commit();
            if (cleared)
                break;
            rows.took(clock.elapsed());
        }
    }
    return true;
}

namespace {

// Tables an earlier build made merge 16 segments at once: told once to merge as they go (the
// setting is kept in the table's own statistics, row 2).
void keep_merging_as_they_go(store::Database& db)
{
    std::vector<qint32> journals;
    {
        store::Statement rows(db, kIndexedJournalsSql);
        while (rows.step())
            journals.push_back(static_cast<qint32>(rows.column_int(0)));
    }
    for (const qint32 journal_id : journals) {
        const QString table = grams_table(journal_id);
        const QString stat = table + QStringLiteral("_stat");
        if (!table_exists(db, table))
            continue;
        if (table_exists(db, stat) &&
            store::Statement(db, QStringLiteral("SELECT 1 FROM %1 WHERE id = 2").arg(stat).toLatin1().constData()).step())
            continue;
        merge_as_it_goes(db, table);
    }
}

} // namespace

bool update(store::Database& db, const store::StopToken* stop, int batch)
{
    const StopWatch watch(db, stop);
    {
        store::Transaction transaction(db);
        if (!index_exists(db))
            db.exec(store::schema::kSearchIndex);
        repair(db, frontier(db));
        keep_merging_as_they_go(db);
        transaction.commit();
    }
    if (!migrate(db, stop, batch))
        return false;
    for (;;) {
        if (stopped(stop))
            return false;
        store::Transaction transaction(db);
        const store::ChunkClock clock;
        const qint64 from = frontier(db);
        Writer writer(db);
        qint64 last = from;
        {
            store::Statement next(db, kNextEntriesSql);
            next.bind(1, from).bind(2, batch);
            // Up to `batch` entries, and never past the chunk's time: the window may be waiting.
            while (!clock.spent() && next.step()) {
                last = next.column_int(0);
                writer.add(static_cast<qint32>(next.column_int(1)), last, next.column_text(2));
            }
        }
        const qint64 added = writer.finish();
        if (added == 0)
            return true; // nothing left: the transaction wrote nothing
        bump(db, 0, last, added);
        transaction.commit();
    }
}

std::vector<store::Found> search(const store::Database& db, qint32 journal_id, const QStringList& words, int limit,
                          const store::StopToken* stop, bool* partial)
{
    std::vector<store::Found> found;
    if (partial)
        *partial = false;
    if (words.isEmpty() || limit <= 0)
        return found;
    const StopWatch watch(db, stop);
    // A journal deleted by an earlier build may have left rowids below the frontier to entries
    // that are not indexed: until update() repairs it, read the journal directly.
    const bool exists = index_exists(db);
    const bool stale = exists && has_stale_journals(db);
    const qint64 indexed_upto = exists && !stale ? frontier(db) : 0;
    // An index not built yet or being built (a diary put back from a snapshot) lies far behind:
    // reading every entry above it took seconds at a lifetime's scale, so only the newest are
    // read, and the answer says what it left out.
    qint64 read_from = indexed_upto;
    if (partial && !stale) {
        store::Statement newest_row(db, "SELECT coalesce(max(rowid), 0) FROM entries");
        newest_row.step();
        const qint64 newest = newest_row.column_int(0);
        if (newest - indexed_upto > kReadUnindexedAtMost) {
            read_from = newest - kReadUnindexedAtMost;
            *partial = true;
        }
    }
    // Each statement reads the file as it is when it starts: the indexing worker may index the
    // entries read directly above the frontier before the index is read, so each is taken once.
    std::set<qint64> taken;
    const auto take = [&](store::Statement& rows) {
        while (static_cast<int>(found.size()) < limit && rows.step()) {
            throw_if_stopped(stop);
            if (!taken.insert(rows.column_int(0)).second)
                continue;
            const QString text = rows.column_text(3);
            if (contains_every_word(fold_for_search(text), words))
                found.push_back(store::Found{rows.column_int(0), rows.column_text(1),
                                      store::parse_stored_time(rows.column_text(2)), text});
        }
    };
    {
        store::Statement unindexed(db, kUnindexedSql);
        unindexed.bind(1, read_from).bind(2, journal_id);
        take(unindexed);
    }
    if (indexed_upto > 0 && static_cast<int>(found.size()) < limit && state_of(db, journal_id)) {
        const QByteArray sql = with_journal(kSearchGramsSql, journal_id);
        store::Statement candidates(db, sql.constData());
        candidates.bind(1, index_query(words)).bind(2, journal_id);
        take(candidates);
    }
    return found;
}


// Reading a journal's full-text table as the engine keeps it (a segment b-tree of nodes: a
// leaf holds terms with their doclists, an interior node terms and its first child's block),
// trusting nothing: an engine as old as SQLite 3.15 reads these blobs without checking them,
// and a damaged or crafted one takes the program down inside a search.
namespace soundness {

constexpr int kMaxHeight = 16;

class Reader {
public:
    explicit Reader(const QByteArray& bytes) : data_(bytes.constData()), end_(bytes.constData() + bytes.size()) {}
    bool at_end() const { return data_ == end_; }
    bool varint(quint64& value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (data_ == end_)
                return false;
            const auto byte = static_cast<unsigned char>(*data_++);
            value |= static_cast<quint64>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }
    // `n` bytes, which must be there.
    bool take(quint64 n, const char*& bytes)
    {
        if (n > static_cast<quint64>(end_ - data_))
            return false;
        bytes = data_;
        data_ += n;
        return true;
    }

private:
    const char* data_;
    const char* end_;
};

// One document after another: its number (ascending or descending by a positive step), then
// its positions up to a 0; the table has one column, so no column marker (1) may come.
bool sound_doclist(const char* bytes, quint64 size)
{
    Reader list(QByteArray::fromRawData(bytes, static_cast<qsizetype>(size)));
    if (list.at_end())
        return false;
    bool first = true;
    while (!list.at_end()) {
        quint64 docid = 0;
        if (!list.varint(docid) || (!first && docid == 0))
            return false;
        first = false;
        for (;;) {
            quint64 value = 0;
            if (!list.varint(value) || value == 1)
                return false;
            if (value == 0)
                break;
        }
    }
    return true;
}

// The terms of a node: the first whole, each next as a prefix of the one before and a suffix,
// in ascending order; a leaf's each with its doclist. Counts the terms.
bool sound_terms(Reader& node, bool leaf, quint64& terms)
{
    QByteArray previous;
    terms = 0;
    while (!node.at_end()) {
        quint64 prefix = 0;
        if (terms > 0 && !node.varint(prefix))
            return false;
        quint64 suffix_size = 0;
        const char* suffix = nullptr;
        if (!node.varint(suffix_size) || !node.take(suffix_size, suffix) ||
            prefix > static_cast<quint64>(previous.size()) || (terms > 0 && suffix_size == 0))
            return false;
        QByteArray term = previous.left(static_cast<qsizetype>(prefix));
        term.append(suffix, static_cast<qsizetype>(suffix_size));
        if (terms > 0 && !(previous < term))
            return false;
        previous = term;
        ++terms;
        if (leaf) {
            quint64 doclist_size = 0;
            const char* doclist = nullptr;
            if (!node.varint(doclist_size) || !node.take(doclist_size, doclist) || !sound_doclist(doclist, doclist_size))
                return false;
        }
    }
    return terms > 0;
}

struct Segment {
    qint64 start = 0;
    qint64 leaves_end = 0;
    qint64 end = 0;
};

// A node at the height its parent expects (any, for the root), its children within the segment.
bool sound_node(const store::Database& db, const QString& table, const QByteArray& bytes, const Segment& segment,
                int expected_height, int depth)
{
    Reader node(bytes);
    quint64 height = 0;
    if (!node.varint(height) || height > kMaxHeight || depth > kMaxHeight ||
        (expected_height >= 0 && height != static_cast<quint64>(expected_height)))
        return false;
    if (height == 0) {
        quint64 terms = 0;
        return sound_terms(node, true, terms);
    }
    quint64 first_child = 0;
    quint64 terms = 0;
    if (!node.varint(first_child) || !sound_terms(node, false, terms))
        return false;
    // One child more than it has terms, in consecutive blocks of the segment.
    const quint64 last_child = first_child + terms;
    if (first_child < static_cast<quint64>(segment.start) || last_child > static_cast<quint64>(segment.end) ||
        last_child < first_child)
        return false;
    store::Statement blocks(db, QStringLiteral("SELECT blockid, typeof(block), block FROM \"%1_segments\""
                                               " WHERE blockid BETWEEN ? AND ? ORDER BY blockid")
                                    .arg(table)
                                    .toLatin1()
                                    .constData());
    blocks.bind(1, static_cast<qint64>(first_child)).bind(2, static_cast<qint64>(last_child));
    quint64 expected = first_child;
    std::vector<QByteArray> children;
    while (blocks.step()) {
        if (static_cast<quint64>(blocks.column_int(0)) != expected++ || blocks.column_text(1) != QLatin1String("blob"))
            return false;
        children.push_back(blocks.column_blob(2));
    }
    blocks.reset();
    if (expected != last_child + 1)
        return false;
    for (const QByteArray& child : children) {
        if (!sound_node(db, table, child, segment, static_cast<int>(height) - 1, depth + 1))
            return false;
    }
    return true;
}

// end_block is a number, or (in newer engines) the number and the segment's size as text.
bool read_end_block(const QString& text, qint64& end)
{
    bool ok = false;
    end = text.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    return ok;
}

} // namespace soundness

bool journal_index_is_sound(const store::Database& db, qint32 journal_id)
{
    const QString table = grams_table(journal_id);
    if (!index_exists(db) || !table_exists(db, table))
        return true;
    const auto columns = [&](const QString& name) {
        QStringList found;
        store::Statement info(db, QStringLiteral("PRAGMA table_info(\"%1\")").arg(name).toLatin1().constData());
        while (info.step())
            found << info.column_text(1);
        return found;
    };
    if (columns(table + QStringLiteral("_segdir")) !=
            QStringList{"level", "idx", "start_block", "leaves_end_block", "end_block", "root"} ||
        columns(table + QStringLiteral("_segments")) != QStringList{"blockid", "block"})
        return false;
    store::Statement segments(db, QStringLiteral("SELECT typeof(level), level, typeof(idx), idx, typeof(start_block),"
                                                 " start_block, typeof(leaves_end_block), leaves_end_block, end_block,"
                                                 " typeof(root), root FROM \"%1_segdir\"")
                                      .arg(table)
                                      .toLatin1()
                                      .constData());
    std::vector<std::pair<soundness::Segment, QByteArray>> roots;
    const QString integer = QStringLiteral("integer");
    while (segments.step()) {
        soundness::Segment segment;
        segment.start = segments.column_int(5);
        segment.leaves_end = segments.column_int(7);
        if (segments.column_text(0) != integer || segments.column_text(2) != integer ||
            segments.column_text(4) != integer || segments.column_text(6) != integer ||
            segments.column_text(9) != QLatin1String("blob") || segments.column_int(1) < 0 ||
            segments.column_int(1) > 1024 || segments.column_int(3) < 0 ||
            !soundness::read_end_block(segments.column_text(8), segment.end))
            return false;
        // A segment all in its root has no blocks; any other has its leaves, then its interior nodes.
        if (segment.start == 0 ? segment.leaves_end != 0 || segment.end != 0
                               : segment.start < 0 || segment.leaves_end < segment.start || segment.end < segment.leaves_end)
            return false;
        roots.emplace_back(segment, segments.column_blob(10));
    }
    segments.reset();
    for (const auto& [segment, root] : roots) {
        // A root with blocks below it is an interior node.
        quint64 height = 0;
        soundness::Reader top(root);
        if (!top.varint(height) || (segment.start != 0) != (height > 0))
            return false;
        if (!soundness::sound_node(db, table, root, segment, static_cast<int>(height), 0))
            return false;
    }
    return true;
}

void rebuild_journal_index(store::Database& db, qint32 journal_id)
{
    store::Transaction transaction(db);
    if (!index_exists(db))
        return;
    const std::optional<State> state = state_of(db, journal_id);
    if (table_exists(db, grams_table(journal_id)))
        retire_table(db, grams_table(journal_id), journal_id);
    store::Statement(db, kDeleteStateSql).bind(1, journal_id).run();
    const qint64 upto = frontier(db);
    if (state)
        store::Statement(db, kLowerFrontierSql).bind(1, upto).bind(2, state->entry_count).run();
    // Its entries up to the frontier, indexed afresh into a new table.
    Writer writer(db);
    {
        store::Statement missed(db, kMissedEntriesSql);
        missed.bind(1, journal_id).bind(2, 0).bind(3, upto);
        while (missed.step())
            writer.add(journal_id, missed.column_int(0), missed.column_text(1));
    }
    bump(db, 0, 0, writer.finish());
    transaction.commit();
}

} // namespace search_index

namespace {

class Keeper final : public store::WriteObserver {
public:
    explicit Keeper(bool index_adds) : index_adds_(index_adds) {}
    void follow_added_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& text) override
    {
        if (index_adds_)
            search_index::index_added_entry(db, journal_id, rowid, text);
    }
    void follow_deleted_journal(store::Database& db, qint32 journal_id) override
    {
        search_index::retire_journal_index(db, journal_id);
    }
    void follow_changed_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& old_text,
                              const QString& new_text) override
    {
        search_index::reindex_changed_entry(db, journal_id, rowid, old_text, new_text);
    }
    void follow_deleted_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& old_text) override
    {
        search_index::unindex_deleted_entry(db, journal_id, rowid, old_text);
    }

private:
    const bool index_adds_;
};

// Entries come one at a time: a batch is rarely more than one.
constexpr int kCatchUpBatch = 500;

// A stop that interrupted a statement ends the job early; any other failure is the caller's.
bool stopped_early(const store::StoreError& error, const store::StopToken* stop)
{
    return stop && stop->stop_requested() && error.kind() == store::StoreError::Kind::Interrupted;
}

} // namespace

std::vector<store::Found> search_entries(const store::JournalStore& store, qint32 journal_id, const QString& query,
                                  int limit, const store::StopToken* stop, bool* partial)
{
    return search_index::search(store.database(), journal_id, search_words(query), limit, stop, partial);
}

bool update_search_index(store::JournalStore& store, const store::StopToken* stop, int batch)
{
    store.reopen_if_read_only();
    try {
        return search_index::update(store.database(), stop, batch);
    } catch (const store::StoreError& error) {
        if (stopped_early(error, stop))
            return false;
        throw;
    }
}

bool drop_leftover_indexes(store::JournalStore& store, const store::StopToken* stop, int batch)
{
    store.reopen_if_read_only();
    try {
        if (!search_index::migrate(store.database(), stop))
            return false;
        return search_index::drop_leftovers(store.database(), stop, batch);
    } catch (const store::StoreError& error) {
        if (stopped_early(error, stop))
            return false;
        throw;
    }
}

store::WriteObserver& search_index_keeper()
{
    static Keeper keeper(true);
    return keeper;
}

store::WriteObserver& search_index_keeper_for_later_adds()
{
    static Keeper keeper(false);
    return keeper;
}

bool catch_up_search_index(store::JournalStore& store, const store::StopToken* stop)
{
    store.reopen_if_read_only();
    try {
        if (!search_index::index_exists(store.database()))
            return true; // built whole before the first search, not entry by entry
        // Commits synced here, not left to the window's next commit to flush with its own.
        return search_index::update(store.database(), stop, kCatchUpBatch);
    } catch (const store::StoreError& error) {
        if (stopped_early(error, stop))
            return false;
        throw;
    }
}

std::unique_ptr<store::JournalStore> open_indexed_store(const QString& path, const QString& database_password,
                                                 store::Access access)
{
    auto store = open_journal_store(path, database_password, access);
    store->set_write_observer(&search_index_keeper());
    return store;
}

} // namespace search
