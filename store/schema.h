#pragma once
// Every table and index the diary file may hold, the schema version of ours, and the ordered
// upgrade steps that bring a file of an earlier build up to it. The journals and entries are the
// diary's own and keep their meaning; every other table is ours, and earlier builds, which know
// nothing of it, go on reading and writing the file beside it.

#include <QString>

namespace store {

class Database;

namespace schema {

// The empty diary as the build places it: its two tables and their index. Incremental auto-vacuum
// is set before the first table (later only a full copy can set it).
extern const char* const kMakeStore;

// Ours: the short-date formats the diary's date texts were written in; row 0 holds how far the
// entries were read (checked_upto, a rowid). Made by the first upgrade step.
extern const char* const kDateFormats;
// Ours: the search index's state, row 0 the frontier, every other row an indexed journal.
extern const char* const kSearchIndex;
// Ours: the old terms of an entry for the moment of a change (full-text tables read them there).
extern const char* const kSearchOldTerms;
// The journals whose full-text table still holds terms of entries deleted or changed since it
// was built (a full-text table removes an entry's terms only from its newest segments): the
// table is built afresh beside it, and the old one cleared.
extern const char* const kSearchTermsLeft;
// Ours: a journal's full-text table; %1 is its name, entry_grams_<journal number>, or the quoted
// name of one being built.
extern const char* const kEntryGrams;
// Ours, inside every snapshot only: when it was taken and what it holds (one row).
extern const char* const kSnapshotTaken;

// Ours: how far the sync read each other computer's segments, and what it wrote itself.
extern const char* const kSyncTables;
extern const char* const kSyncOutgoing;

// Ours: who each journal and entry is (identity.h). The tables, their indexes and the triggers
// that keep them with every writer's changes, the earlier builds' and the shell's included; each
// statement may run again on a file that has some of them.
extern const char* const kIdentityTables;
extern const char* const kIdentityTriggers;
// The names of every table, index and trigger of kIdentityTables and kIdentityTriggers.
extern const char* const kIdentityObjects[];
extern const int kIdentityObjectCount;
// Ours: what the last import added (each entry's UUID) and how: the journal, whether the import
// made it, and the one version every added entry got. Replaced by the next import that adds
// anything, emptied by undoing it.
extern const char* const kLastImportTables;
// A new random UUID, as SQL that any SQLite runs (the triggers use it).
extern const char* const kNewUuidSql;

// Ours: the version each entry's and journal's version replaced (or a delete removed), kept by
// triggers on the identity tables for every writer. Each statement may run again.
extern const char* const kVersionBases;
// Ours: the writing box's text not yet added, one row per journal (drafts.h). The program also
// makes it at its first draft, before the upgrade runs.
extern const char* const kDrafts;

// Ours: the characters written per journal and date text, the days whose count waits for a
// recount, and the journals counted once (writing_count.h); the triggers that mark every writer's
// changes. Each statement may run again.
extern const char* const kWritingCounts;
extern const char* const kWritingCountTriggers;
// Whether the file has those tables.
bool has_writing_counts(const Database& db);
// Makes whatever of the triggers is missing (a snapshot's copy gets them after its rows).
void make_writing_count_triggers(Database& db);
// The triggers of the version bases and of the day counts: a copy made table by table makes them
// after its rows, with these functions, so none of them fires for a copied row.
bool is_trigger_made_after_rows(const QString& name);
// Makes the version bases' triggers where the file has their table.
void make_version_base_triggers(Database& db);

// Statements several units run alike.
extern const char* const kDeleteEntriesOfJournal; // ?1 the journal's number
// Files an entry (?1 journal, ?2 date text, ?3 time, ?4 text) above every rowid ever given, so a
// view still showing a deleted entry can never reach a new one through its number.
extern const char* const kAddNumberedEntry;
extern const char* const kMaxEntryRowid;          // 0 when there is no entry

// The version from which a file has the identity tables.
inline constexpr int kIdentityVersion = 2;
// The version from which the file's trigger leaves the identity of an entry the program adds to
// the program (identity_clock.w_entry_rowid names that entry while it is added).
inline constexpr int kOwnAddsVersion = 3;

// Makes whatever of the identity tables, indexes and triggers is missing, each in the form this
// build writes (an earlier form of the entry-added trigger is replaced). Throws StoreError.
void make_identity_objects(Database& db);
// Brings the entry-added trigger to the form that leaves the program's own adds to it (and the
// column it reads), replacing an earlier form. Returns whether it changed anything; nothing when
// the identity tables are not there. Throws StoreError.
bool leave_own_adds_to_the_program(Database& db);
// Whether the program gives the entries it adds their identity itself (the file is at
// kOwnAddsVersion or later and has the column the trigger reads).
bool leaves_own_adds_to_the_program(const Database& db);

// The schema version this build brings a file to, kept in the file's user_version: earlier
// builds neither read nor change it, so a file of ours opens in them as it is.
int current_version();
// The file's schema version (0: as the build made it, or an earlier build's).
int version_of(const Database& db);
// Runs, in order, every upgrade step the file has not had, each in a transaction of its own
// that also records the version it reached. A file of a later build is left as it is. Throws
// StoreError.
void upgrade(Database& db);
// The same, up to `version` only (for making each earlier form of the schema).
void upgrade(Database& db, int version);

} // namespace schema
} // namespace store
