#pragma once
// Whether a diary file holds only what this build's schema names, before anything is read from
// it or written to it: a file handed over (a copy, a snapshot, a file to merge) may carry
// triggers and views that would run with the program's own writes, or text that is not a table
// of ours at all. Nothing in the file's schema is ever run; this only reads it.

#include <QString>
#include <vector>

namespace store {

class Database;

// What to do with a plain table or index the schema does not name (a table of a newer build, or
// one the user made in the shell): it runs nothing, so the diary's own file may keep it.
enum class UnnamedTables { Refuse, Allow };

// What the schema names is what the upgrade steps (schema.h) make, each in every form a step
// wrote, with the search index's tables and a snapshot's record: a table a new step adds is
// named, and copied into snapshots, with no change here.
//
// Checks the file's schema: journals and entries with their columns, every trigger exactly in a
// form this build or an earlier one wrote, no view, no virtual table but the search index's
// full-text tables (their own tables included), and (unless allowed) no table or index the
// schema does not name. Throws StoreError (NotAStore) with a Chinese message naming what is wrong.
void check_schema(const Database& db, UnnamedTables unnamed = UnnamedTables::Refuse);

// The tables and indexes of the file the schema does not name (for the log, and for leaving
// them out of a copy).
std::vector<QString> unnamed_tables(const Database& db);

namespace schema {
// Whether a table or index of that name is one of the schema's (the search index's full-text
// tables and their own tables included).
bool names_table(const QString& name);
// The statement of this build's schema that makes its table or index of that name in an empty
// file; empty for the search index's full-text tables, the engine's own and unknown names.
QString statement_for(const QString& name);
// Whether the file's table of that name is exactly as this build makes it.
bool has_our_form(const Database& db, const QString& table);
// For journals and entries of another form (an earlier build's, or one made by hand): the same
// columns with no type and no constraint, so that every value is kept exactly as it is.
QString plain_form_for(const QString& table);
} // namespace schema

} // namespace store
