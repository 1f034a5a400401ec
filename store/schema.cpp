#include "schema.h"

#include "sqlite.h"

#include <QByteArray>

#include <algorithm>
#include <iterator>

namespace store::schema {

// AUTOINCREMENT: a journal number is never 0 and never given again after a delete, so a window
// still holding a deleted journal's number can never file entries under a newer journal.
const char* const kMakeStore = R"sql(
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

// An earlier build knows nothing of the table and only adds entries above checked_upto, which the
// next look reads.
const char* const kDateFormats =
    "CREATE TABLE IF NOT EXISTS date_formats ("
    " format_id INTEGER PRIMARY KEY, locale TEXT NOT NULL, format TEXT NOT NULL,"
    " checked_upto INTEGER NOT NULL DEFAULT 0, UNIQUE (locale, format));"
    " INSERT OR IGNORE INTO date_formats(format_id, locale, format, checked_upto) VALUES (0, '', '', 0);";

const char* const kSearchIndex =
    "CREATE TABLE search_index ("
    " journal_id INTEGER PRIMARY KEY, max_rowid INTEGER NOT NULL, entry_count INTEGER NOT NULL);"
    " INSERT INTO search_index(journal_id, max_rowid, entry_count) VALUES (0, 0, 0);";

const char* const kSearchOldTerms =
    "CREATE TABLE IF NOT EXISTS search_old_terms(docid INTEGER PRIMARY KEY, terms TEXT NOT NULL)";

const char* const kSearchTermsLeft = "CREATE TABLE IF NOT EXISTS search_terms_left(journal_id INTEGER PRIMARY KEY)";

// No stored copy of the terms and no per-document statistics (matchinfo=fts3); the content table
// is empty but for the moment of a change. Earlier builds made theirs with content="".
const char* const kEntryGrams =
    "CREATE VIRTUAL TABLE %1 USING fts4(content=\"search_old_terms\", matchinfo=fts3, order=DESC, terms)";

const char* const kSnapshotTaken =
    "DROP TABLE IF EXISTS snapshot_taken;"
    " CREATE TABLE snapshot_taken (taken INTEGER NOT NULL, journals INTEGER NOT NULL,"
    " max_journal_id INTEGER NOT NULL, entries INTEGER NOT NULL, max_entry_rowid INTEGER NOT NULL)";

// Ours: how far this diary read each other computer's segments in the sync folder, and what it
// wrote there itself (sync_folder.h).
const char* const kSyncTables =
    "CREATE TABLE IF NOT EXISTS sync_peers("
    " installation TEXT PRIMARY KEY, last_sequence INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL DEFAULT '',"
    " arrived_ms INTEGER NOT NULL DEFAULT 0, journals INTEGER NOT NULL DEFAULT 0, added INTEGER NOT NULL DEFAULT 0,"
    " changed INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, conflicts INTEGER NOT NULL DEFAULT 0);"
    " CREATE TABLE IF NOT EXISTS sync_own("
    " writer TEXT PRIMARY KEY, last_sequence INTEGER NOT NULL DEFAULT 0, exported TEXT NOT NULL DEFAULT '',"
    " since_full INTEGER NOT NULL DEFAULT 0)";

// Ours: rows merged in from another diary file (not from another computer's segment), with
// versions of other writers: the next segment carries them though they are not this writer's.
// A merge gives all its rows one mark, higher than any before; a segment written clears the marks
// it read up to.
const char* const kSyncOutgoing =
    "CREATE TABLE IF NOT EXISTS sync_outgoing(uuid TEXT PRIMARY KEY, mark INTEGER NOT NULL)";

#define SORVIK_NEW_UUID                                                                          \
    "lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||"                   \
    " substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (random() & 3), 1) ||"    \
    " substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))"

const char* const kNewUuidSql = SORVIK_NEW_UUID;

// A version is (v_time, v_count, v_installation); v_time NULL marks a row a writer added or changed
// and the next look has not yet given its version. Installations are numbered in the file so each
// row holds a small number instead of a UUID. identity_clock holds the newest version given, the
// highest entry rowid ever given (never given again by the program), and how far the entries
// written before the triggers existed have been given an identity (backlog_done up to
// backlog_upto). While the program writes, inside its transaction, w_* hold the version (and the
// day) it writes with, so its own rows come out of the triggers whole; NULL for everyone else.
const char* const kIdentityTables = R"sql(
CREATE TABLE IF NOT EXISTS installations (
    installation INTEGER PRIMARY KEY,
    uuid         TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS journal_ids (
    journal_id     INTEGER PRIMARY KEY,
    uuid           TEXT NOT NULL,
    v_time         INTEGER,
    v_count        INTEGER,
    v_installation INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS journal_ids_by_uuid ON journal_ids(uuid);
CREATE TABLE IF NOT EXISTS entry_ids (
    entry_rowid    INTEGER PRIMARY KEY,
    uuid           TEXT NOT NULL,
    journal_id     INTEGER NOT NULL,
    entry_date     TEXT NOT NULL,
    day            TEXT,
    v_time         INTEGER,
    v_count        INTEGER,
    v_installation INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS entry_ids_by_uuid ON entry_ids(uuid);
CREATE INDEX IF NOT EXISTS entry_ids_unsettled ON entry_ids(entry_rowid) WHERE v_time IS NULL;
CREATE TABLE IF NOT EXISTS tombstones (
    uuid           TEXT PRIMARY KEY,
    kind           TEXT NOT NULL,
    journal_uuid   TEXT,
    v_time         INTEGER,
    v_count        INTEGER,
    v_installation INTEGER
);
CREATE INDEX IF NOT EXISTS tombstones_unsettled ON tombstones(uuid) WHERE v_time IS NULL;
CREATE TABLE IF NOT EXISTS identity_clock (
    one             INTEGER PRIMARY KEY CHECK (one = 0),
    v_time          INTEGER NOT NULL,
    v_count         INTEGER NOT NULL,
    max_entry_rowid INTEGER NOT NULL,
    backlog_done    INTEGER NOT NULL,
    backlog_upto    INTEGER NOT NULL,
    w_time          INTEGER,
    w_count         INTEGER,
    w_installation  INTEGER,
    w_day           TEXT
);
INSERT OR IGNORE INTO identity_clock(one, v_time, v_count, max_entry_rowid, backlog_done, backlog_upto)
    SELECT 0, 0, 0, coalesce(max(rowid), 0), 0, coalesce(max(rowid), 0) FROM entries;
)sql";

#define SORVIK_WRITING(column) "(SELECT " column " FROM identity_clock WHERE one = 0)"
#define SORVIK_WRITING_VERSION SORVIK_WRITING("w_time") ", " SORVIK_WRITING("w_count") ", " SORVIK_WRITING("w_installation")

// A rowid given again by a writer that knows nothing of identities (it numbers from the highest
// rowid left) is a new entry: the one that had it was deleted. Entries of a journal already
// deleted (hidden, removed later) leave no tombstone: the journal's says it all.
#define SORVIK_ENTRY_ADDED_BODY \
    " INSERT OR REPLACE INTO tombstones(uuid, kind, journal_uuid, v_time, v_count, v_installation)" \
    "  SELECT i.uuid, 'entry', (SELECT uuid FROM journal_ids WHERE journal_id = i.journal_id), " SORVIK_WRITING_VERSION \
    "  FROM entry_ids AS i WHERE i.entry_rowid = NEW.rowid;" \
    " DELETE FROM entry_ids WHERE entry_rowid = NEW.rowid;" \
    " INSERT INTO entry_ids(entry_rowid, uuid, journal_id, entry_date, day, v_time, v_count, v_installation)" \
    "  VALUES (NEW.rowid, " SORVIK_NEW_UUID ", NEW.journal_id, NEW.entry_date, " SORVIK_WRITING("w_day") ", " \
    SORVIK_WRITING_VERSION ");" \
    " UPDATE identity_clock SET max_entry_rowid = NEW.rowid WHERE one = 0 AND max_entry_rowid < NEW.rowid;" \
    " END;"

const char* const kIdentityTriggers =
    "CREATE TRIGGER IF NOT EXISTS identity_entry_added AFTER INSERT ON entries BEGIN"
    SORVIK_ENTRY_ADDED_BODY
    "CREATE TRIGGER IF NOT EXISTS identity_entry_changed AFTER UPDATE ON entries BEGIN"
    " UPDATE entry_ids SET entry_rowid = NEW.rowid, journal_id = NEW.journal_id, entry_date = NEW.entry_date,"
    "  day = CASE WHEN entry_date = NEW.entry_date THEN day END,"
    "  v_time = " SORVIK_WRITING("w_time") ", v_count = " SORVIK_WRITING("w_count") ","
    "  v_installation = " SORVIK_WRITING("w_installation")
    "  WHERE entry_rowid = OLD.rowid;"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS identity_entry_deleted AFTER DELETE ON entries BEGIN"
    " INSERT OR REPLACE INTO tombstones(uuid, kind, journal_uuid, v_time, v_count, v_installation)"
    "  SELECT i.uuid, 'entry', (SELECT uuid FROM journal_ids WHERE journal_id = i.journal_id), " SORVIK_WRITING_VERSION
    "  FROM entry_ids AS i WHERE i.entry_rowid = OLD.rowid"
    "  AND EXISTS (SELECT 1 FROM journals WHERE journal_id = OLD.journal_id);"
    " DELETE FROM entry_ids WHERE entry_rowid = OLD.rowid;"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS identity_journal_added AFTER INSERT ON journals BEGIN"
    " INSERT OR REPLACE INTO journal_ids(journal_id, uuid, v_time, v_count, v_installation)"
    "  VALUES (NEW.journal_id, " SORVIK_NEW_UUID ", " SORVIK_WRITING_VERSION ");"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS identity_journal_changed AFTER UPDATE ON journals BEGIN"
    " UPDATE journal_ids SET journal_id = NEW.journal_id, v_time = " SORVIK_WRITING("w_time") ","
    "  v_count = " SORVIK_WRITING("w_count") ", v_installation = " SORVIK_WRITING("w_installation")
    "  WHERE journal_id = OLD.journal_id;"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS identity_journal_deleted AFTER DELETE ON journals BEGIN"
    " INSERT OR REPLACE INTO tombstones(uuid, kind, v_time, v_count, v_installation)"
    "  SELECT uuid, 'journal', " SORVIK_WRITING_VERSION " FROM journal_ids WHERE journal_id = OLD.journal_id;"
    " DELETE FROM journal_ids WHERE journal_id = OLD.journal_id;"
    " END;";

// The program gives the entries it adds their identity itself, with plain statements: the statements
// of a trigger copy every page they change, encrypted, into the statement journal, which cost more
// than the entry's own write. While it adds the entry with rowid w_entry_rowid, the trigger leaves
// that one entry to it; every other entry, by any writer, it keeps as before.
const char* const kOwnAddsColumn = "ALTER TABLE identity_clock ADD COLUMN w_entry_rowid INTEGER";
const char* const kEntryAddedTrigger =
    "CREATE TRIGGER IF NOT EXISTS identity_entry_added AFTER INSERT ON entries"
    " WHEN NEW.rowid IS NOT (SELECT w_entry_rowid FROM identity_clock WHERE one = 0) BEGIN"
    SORVIK_ENTRY_ADDED_BODY;

#undef SORVIK_WRITING_VERSION
#undef SORVIK_ENTRY_ADDED_BODY
#undef SORVIK_WRITING
#undef SORVIK_NEW_UUID

const char* const kIdentityObjects[] = {
    "installations", "journal_ids", "journal_ids_by_uuid", "entry_ids", "entry_ids_by_uuid",
    "entry_ids_unsettled", "tombstones", "tombstones_unsettled", "identity_clock",
    "identity_entry_added", "identity_entry_changed", "identity_entry_deleted",
    "identity_journal_added", "identity_journal_changed", "identity_journal_deleted",
};
const int kIdentityObjectCount = static_cast<int>(std::size(kIdentityObjects));

const char* const kLastImportTables =
    "CREATE TABLE IF NOT EXISTS last_import_entries (uuid TEXT PRIMARY KEY);"
    " CREATE TABLE IF NOT EXISTS last_import ("
    " one INTEGER PRIMARY KEY CHECK (one = 0), journal_id INTEGER NOT NULL, made_journal INTEGER NOT NULL,"
    " v_time INTEGER NOT NULL, v_count INTEGER NOT NULL, v_installation INTEGER NOT NULL)";
// The version each entry's and journal's version replaced, or the version a delete removed, by
// UUID: two versions made from the same one are a concurrent edit, and a delete removes only what
// it had seen. A chain of changes by one installation keeps the base its first change replaced,
// so a run of edits on one computer still reads as made from what it last had from another. A
// row another writer changes loses its version until the next look: its base is taken then.
const char* const kVersionBases = R"sql(
CREATE TABLE IF NOT EXISTS version_bases (
    uuid           TEXT PRIMARY KEY,
    b_time         INTEGER NOT NULL,
    b_count        INTEGER NOT NULL,
    b_installation INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS base_entry_changed AFTER UPDATE OF v_time, v_count, v_installation ON entry_ids
    WHEN OLD.v_time IS NOT NULL AND (NEW.v_time IS NULL OR NEW.v_installation IS NOT OLD.v_installation)
BEGIN
    INSERT OR REPLACE INTO version_bases(uuid, b_time, b_count, b_installation)
        VALUES (OLD.uuid, OLD.v_time, OLD.v_count, OLD.v_installation);
END;
CREATE TRIGGER IF NOT EXISTS base_entry_deleted AFTER DELETE ON entry_ids WHEN OLD.v_time IS NOT NULL
BEGIN
    INSERT OR REPLACE INTO version_bases(uuid, b_time, b_count, b_installation)
        VALUES (OLD.uuid, OLD.v_time, OLD.v_count, OLD.v_installation);
END;
CREATE TRIGGER IF NOT EXISTS base_journal_changed AFTER UPDATE OF v_time, v_count, v_installation ON journal_ids
    WHEN OLD.v_time IS NOT NULL AND (NEW.v_time IS NULL OR NEW.v_installation IS NOT OLD.v_installation)
BEGIN
    INSERT OR REPLACE INTO version_bases(uuid, b_time, b_count, b_installation)
        VALUES (OLD.uuid, OLD.v_time, OLD.v_count, OLD.v_installation);
END;
CREATE TRIGGER IF NOT EXISTS base_journal_deleted AFTER DELETE ON journal_ids WHEN OLD.v_time IS NOT NULL
BEGIN
    INSERT OR REPLACE INTO version_bases(uuid, b_time, b_count, b_installation)
        VALUES (OLD.uuid, OLD.v_time, OLD.v_count, OLD.v_installation);
END;
)sql";
// One draft per journal, under the day it would be filed on (drafts.h).
const char* const kDrafts =
    "CREATE TABLE IF NOT EXISTS drafts (journal_id INTEGER NOT NULL, entry_date TEXT NOT NULL,"
    " entry TEXT NOT NULL, PRIMARY KEY (journal_id, entry_date))";

// Ours: each journal's characters written and entries per date text, and the day the text
// reads as (a Julian day number; 0 for none), for the statistics (writing_count.h). A row is exact unless its (journal, date text) is in writing_stale, which
// every writer's change marks through the triggers, since no trigger can run our counting rule; a
// journal has rows only once it is in writing_filled (the first count marks all its days stale).
const char* const kWritingCounts = R"sql(
CREATE TABLE IF NOT EXISTS writing_days (
    journal_id INTEGER NOT NULL,
    entry_date TEXT NOT NULL,
    day        INTEGER NOT NULL,
    chars      INTEGER NOT NULL,
    entries    INTEGER NOT NULL,
    PRIMARY KEY (journal_id, entry_date)
);
CREATE TABLE IF NOT EXISTS writing_stale (
    journal_id INTEGER NOT NULL,
    entry_date TEXT NOT NULL,
    PRIMARY KEY (journal_id, entry_date)
);
CREATE TABLE IF NOT EXISTS writing_filled (journal_id INTEGER PRIMARY KEY);
)sql";
// A journal deleted loses its fill, so a number given again starts afresh; its rows are left for
// the next fill to clear, which keeps a big journal's delete short, and the entries it left
// behind (removed later, journal_store.h) mark nothing.
const char* const kWritingCountTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS writing_entry_added AFTER INSERT ON entries BEGIN
    INSERT OR IGNORE INTO writing_stale(journal_id, entry_date) VALUES (NEW.journal_id, NEW.entry_date);
END;
CREATE TRIGGER IF NOT EXISTS writing_entry_changed AFTER UPDATE OF journal_id, entry_date, entry ON entries BEGIN
    INSERT OR IGNORE INTO writing_stale(journal_id, entry_date) VALUES (OLD.journal_id, OLD.entry_date);
    INSERT OR IGNORE INTO writing_stale(journal_id, entry_date) VALUES (NEW.journal_id, NEW.entry_date);
END;
CREATE TRIGGER IF NOT EXISTS writing_entry_deleted AFTER DELETE ON entries
    WHEN EXISTS (SELECT 1 FROM journals WHERE journal_id = OLD.journal_id) BEGIN
    INSERT OR IGNORE INTO writing_stale(journal_id, entry_date) VALUES (OLD.journal_id, OLD.entry_date);
END;
CREATE TRIGGER IF NOT EXISTS writing_journal_deleted AFTER DELETE ON journals BEGIN
    DELETE FROM writing_filled WHERE journal_id = OLD.journal_id;
END;
)sql";

bool has_writing_counts(const Database& db)
{
    return Statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'writing_stale'").step();
}

void make_writing_count_triggers(Database& db) { db.exec(kWritingCountTriggers); }

bool is_trigger_made_after_rows(const QString& name)
{
    const QByteArray wanted = "CREATE TRIGGER IF NOT EXISTS " + name.toUtf8() + ' ';
    for (const char* sql : {kVersionBases, kWritingCountTriggers}) {
        if (QByteArray(sql).contains(wanted))
            return true;
    }
    return false;
}

void make_version_base_triggers(Database& db)
{
    if (Statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'version_bases'").step())
        db.exec(kVersionBases);
}

const char* const kDeleteEntriesOfJournal = "DELETE FROM entries WHERE journal_id = ?";
// A writer that knows nothing of this numbers from the highest rowid left.
const char* const kAddNumberedEntry =
    "INSERT INTO entries(rowid, journal_id, entry_date, entry_time, entry) VALUES ("
    "max((SELECT coalesce(max(max_entry_rowid), 0) FROM identity_clock), (SELECT coalesce(max(rowid), 0) FROM entries)) + 1,"
    " ?, ?, ?, ?)";
const char* const kMaxEntryRowid = "SELECT coalesce(max(rowid), 0) FROM entries";

namespace {

bool has_own_adds_column(const Database& db)
{
    Statement columns(db, "PRAGMA table_info(identity_clock)");
    while (columns.step())
        if (columns.column_text(1) == QLatin1String("w_entry_rowid"))
            return true;
    return false;
}

} // namespace

bool leave_own_adds_to_the_program(Database& db)
{
    if (!Statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'identity_clock'").step())
        return false;
    if (!has_own_adds_column(db))
        db.exec(kOwnAddsColumn);
    Statement trigger(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'identity_entry_added'");
    const bool current = trigger.step() && trigger.column_text(0).contains(QLatin1String("w_entry_rowid"));
    trigger.reset();
    if (current)
        return false;
    db.exec("DROP TRIGGER IF EXISTS identity_entry_added");
    db.exec(kEntryAddedTrigger);
    return true;
}

namespace {

constexpr const char* kVersionSql = "PRAGMA user_version";
constexpr const char* kSetVersionSql = "PRAGMA user_version = %1";

// The upgrade steps, oldest first: step i brings a file from version i to i + 1. Each may meet a
// file an earlier build wrote to since, or one in which the step's table already exists; a new
// step goes at the end, and no step is ever changed once shipped.
using Step = void (*)(Database& db);
const Step kSteps[] = {
    [](Database& db) { db.exec(kDateFormats); },
    [](Database& db) {
        db.exec(kIdentityTables);
        db.exec(kIdentityTriggers);
    },
    [](Database& db) { leave_own_adds_to_the_program(db); },
    // What the last import added, for taking it back.
    [](Database& db) { db.exec(kLastImportTables); },
    [](Database& db) { db.exec(kVersionBases); },
    [](Database& db) { db.exec(kSyncTables); },
    [](Database& db) { db.exec(kDrafts); },
    [](Database& db) { db.exec(kSyncOutgoing); },
    [](Database& db) {
        db.exec(kWritingCounts);
        db.exec(kWritingCountTriggers);
    },
};

} // namespace

void make_identity_objects(Database& db)
{
    db.exec(kIdentityTables);
    leave_own_adds_to_the_program(db);
    db.exec(kIdentityTriggers); // the others; the entry-added trigger is there already
}

bool leaves_own_adds_to_the_program(const Database& db)
{
    return version_of(db) >= kOwnAddsVersion && has_own_adds_column(db);
}

int current_version() { return static_cast<int>(std::size(kSteps)); }

int version_of(const Database& db)
{
    Statement version(db, kVersionSql);
    return version.step() ? static_cast<int>(version.column_int(0)) : 0;
}

void upgrade(Database& db) { upgrade(db, current_version()); }

void upgrade(Database& db, int up_to)
{
    up_to = std::min(up_to, current_version());
    if (version_of(db) >= up_to)
        return;
    for (;;) {
        Transaction step(db);
        // Read inside the transaction: another copy of the program may have taken a step meanwhile.
        const int version = version_of(db);
        if (version >= up_to)
            return;
        kSteps[version](db);
        db.exec(QByteArray(kSetVersionSql).replace("%1", QByteArray::number(version + 1)).constData());
        step.commit();
    }
}

} // namespace store::schema
