#pragma once
// The search index of the store: a table of our own, `search_index`, and for each journal with
// indexed entries a full-text table `entry_grams_<journal number>` of the character pairs of its
// entries. The search side of the diary: searching, keeping the index with each write (as the
// journal store's write observer), building it, and clearing what a deleted journal left.
//
// The rule that keeps it right, whoever wrote the file: the entries with rowid up to the
// frontier (search_index row 0) are exactly the indexed ones; those above it are not indexed and
// searching reads them directly. This build also changes and deletes single entries, inside the
// write's transaction: the entry's old terms leave the index (the full-text engine
// drops their pages as it merges its segments). An earlier build can only add entries (rowids
// above the largest one) and delete whole journals (its index table then outlives it, which
// update() notices and repairs); the tables it made cannot remove an entry's terms, so migrate()
// indexes those journals afresh. Only plain tables and the built-in full-text module are in the file: no triggers, no
// functions of ours, so earlier builds open and write the store as before.

#include "journal_store.h"
#include "records.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace store {
class Database;
class StopToken;
} // namespace store

namespace search {


// Entries of the journal whose text contains every space-separated word of the query as a
// substring, compared after folding (search_text.h: full-width = half-width, Latin case
// ignored), most recently written first, at most `limit`. The query is plain text, never
// syntax. Correct whether or not the index is complete; fast once update_search_index() ran.
// Throws StoreError (Interrupted) once `stop` is asked for, if given. While the index is far
// behind (being built), `partial` (may be null) tells that the middle of the diary, neither
// indexed yet nor read directly, was not looked at (search_index::search).
std::vector<store::Found> search_entries(const store::JournalStore& store, qint32 journal_id, const QString& query,
                                  int limit, const store::StopToken* stop = nullptr, bool* partial = nullptr);
// Adds the search index to a store that lacks it, repairs it after an earlier build deleted
// a journal, and indexes entries an earlier build added, `batch` entries per transaction.
// Cheap when nothing changed. Returns false when `stop` was asked for first; the work done is kept.
bool update_search_index(store::JournalStore& store, const store::StopToken* stop = nullptr, int batch = 5000);
// Indexes afresh the journals whose index an earlier build made or still holds deleted entries'
// terms (see search_index::migrate), then clears away the old tables and the search index of
// deleted journals (delete_journal only sets it aside, as
// clearing it takes seconds), `batch` blocks per transaction. Returns false when `stop` was
// asked for first; the rest is done next time.
bool drop_leftover_indexes(store::JournalStore& store, const store::StopToken* stop = nullptr, int batch = 500);

// Keeps the index with every add and delete, inside the write's transaction.
store::WriteObserver& search_index_keeper();
// Keeps the index with every change and delete as search_index_keeper() does, but leaves an added
// entry above the frontier (searching reads it directly), so adding costs the insert alone;
// catch_up_search_index() indexes it afterwards.
store::WriteObserver& search_index_keeper_for_later_adds();
// Indexes the entries above the frontier, on a connection of its own (its commits are not synced:
// the index is rebuilt from the entries, so a crash loses only work that is done again). Does
// nothing to a store without the index. Returns false when `stop` was asked for first.
bool catch_up_search_index(store::JournalStore& store, const store::StopToken* stop = nullptr);
// Opens the store as open_journal_store does, with the index kept by its writes.
std::unique_ptr<store::JournalStore> open_indexed_store(const QString& path, const QString& database_password,
                                                 store::Access access = store::Access::ReadWrite);

namespace search_index {

// Inside add_entry's transaction, after the insert: indexes the entry when the index is complete
// up to it; otherwise leaves it to update().
void index_added_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& text);

// Inside delete_journal's transaction, after its entries are deleted: takes the journal's index
// out of use (renamed, so nothing finds it and its number may be reused); drop_leftovers clears it.
void retire_journal_index(store::Database& db, qint32 journal_id);

// Inside update_entry's transaction, after the update: the entry's old terms leave the index
// and its new ones come in (a journal whose table an earlier build made is indexed afresh).
void reindex_changed_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& old_text, const QString& new_text);
// Inside delete_entry's transaction, after the delete: the entry's terms leave the index.
void unindex_deleted_entry(store::Database& db, qint32 journal_id, qint64 rowid, const QString& old_text);

// Indexes afresh the journals whose index table an earlier build made (it cannot remove an
// entry's terms) or still holds terms of entries deleted or changed since it was built (a
// full-text table keeps them in its older segments), `batch` entries per transaction, each journal's new table built beside the old
// one and swapped in when complete. Returns false when `stop` was set before it finished; the
// next run starts that journal again.
bool migrate(store::Database& db, const store::StopToken* stop, int batch = 2000);

// Clears and drops the index tables of deleted journals, `batch` blocks per transaction so a
// writer never waits long. Returns false when `stop` (may be null) was set before it finished.
bool drop_leftovers(store::Database& db, const store::StopToken* stop, int batch);

// Whether index tables of deleted journals are still waiting for drop_leftovers.
bool has_leftovers(const store::Database& db);

// Adds the index to a store that lacks it (one transaction), repairs it after an earlier build
// deleted a journal, and indexes entries not yet indexed, `batch` entries per transaction.
// Returns false when `stop` (may be null) was set before it finished; what was done is kept.
bool update(store::Database& db, const store::StopToken* stop, int batch);

// Whether the journal's full-text table is whole as far as a search reads it: its tables have
// their columns, each segment its numbers and a root, and every node of every segment reads
// through (terms, doclists, children) without running past its bytes. Reads the whole table:
// once per journal and session, before its first search. True when the journal has no table.
// Throws StoreError.
bool journal_index_is_sound(const store::Database& db, qint32 journal_id);
// Takes the journal's table out of use (drop_leftovers clears it) and indexes its entries
// afresh, in one transaction. Throws StoreError.
void rebuild_journal_index(store::Database& db, qint32 journal_id);

// Entries of the journal containing every (folded) word, newest first, at most `limit`.
// Throws StoreError (Interrupted) when `stop` (may be null) is set while it runs. Entries not yet
// indexed are read directly, the newest kReadUnindexedAtMost rowids of them at most: when more
// lie between them and the index (it is being built), `partial` (may be null) is set, and
// those are not looked at.
inline constexpr qint64 kReadUnindexedAtMost = 20000;
std::vector<store::Found> search(const store::Database& db, qint32 journal_id, const QStringList& words, int limit,
                          const store::StopToken* stop, bool* partial = nullptr);

// How far the index reaches: the frontier rowid, or 0 when the store has no index.
qint64 frontier(const store::Database& db);
// How many rowids lie above the frontier: about how many entries are not indexed yet.
qint64 unindexed_span(const store::Database& db);

// Whether the table belongs to the index (its bookkeeping, a journal's table and the engine's
// tables behind it, built or set aside): a copy without them has no index, which update() builds.
bool is_index_table(const QString& name);

} // namespace search_index
} // namespace search
