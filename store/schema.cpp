#include "schema.h"

#include "sqlite.h"

#include <QByteArray>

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

// No stored copy of the terms and no per-document statistics (matchinfo=fts3); the content table
// is empty but for the moment of a change. Earlier builds made theirs with content="".
const char* const kEntryGrams =
    "CREATE VIRTUAL TABLE %1 USING fts4(content=\"search_old_terms\", matchinfo=fts3, order=DESC, terms)";

const char* const kSnapshotTaken =
    "DROP TABLE IF EXISTS snapshot_taken;"
    " CREATE TABLE snapshot_taken (taken INTEGER NOT NULL, journals INTEGER NOT NULL,"
    " max_journal_id INTEGER NOT NULL, entries INTEGER NOT NULL, max_entry_rowid INTEGER NOT NULL)";

const char* const kDeleteEntriesOfJournal = "DELETE FROM entries WHERE journal_id = ?";
const char* const kMaxEntryRowid = "SELECT coalesce(max(rowid), 0) FROM entries";

namespace {

constexpr const char* kVersionSql = "PRAGMA user_version";
constexpr const char* kSetVersionSql = "PRAGMA user_version = %1";

// The upgrade steps, oldest first: step i brings a file from version i to i + 1. Each may meet a
// file an earlier build wrote to since, or one in which the step's table already exists; a new
// step goes at the end, and no step is ever changed once shipped.
const char* const kSteps[] = {
    kDateFormats,
};

} // namespace

int current_version() { return static_cast<int>(std::size(kSteps)); }

int version_of(const Database& db)
{
    Statement version(db, kVersionSql);
    return version.step() ? static_cast<int>(version.column_int(0)) : 0;
}

void upgrade(Database& db)
{
    if (version_of(db) >= current_version())
        return;
    for (;;) {
        Transaction step(db);
        // Read inside the transaction: another copy of the program may have taken a step meanwhile.
        const int version = version_of(db);
        if (version >= current_version())
            return;
        db.exec(kSteps[version]);
        db.exec(QByteArray(kSetVersionSql).replace("%1", QByteArray::number(version + 1)).constData());
        step.commit();
    }
}

} // namespace store::schema
