#pragma once
// The search index of the store: a table of our own, `search_index`, and for each journal with
// indexed entries a full-text table `entry_grams_<journal number>` of the character pairs of its
// entries. Internal to the store; JournalStore is its only user.
//
// The rule that keeps it right, whoever wrote the file: the entries with rowid up to the
// frontier (search_index row 0) are exactly the indexed ones; those above it are not indexed and
// searching reads them directly. An earlier build can only add entries (rowids above the largest
// one) and delete whole journals (its index table then outlives it, which update() notices and
// repairs). Only plain tables and the built-in full-text module are in the file: no triggers, no
// functions of ours, so earlier builds open and write the store as before.

#include "journal_store.h"

#include <QStringList>
#include <atomic>
#include <vector>

namespace store {

class Database;

namespace search_index {

// Inside add_entry's transaction, after the insert: indexes the entry when the index is complete
// up to it; otherwise leaves it to update().
void entry_added(Database& db, qint32 journal_id, qint64 rowid, const QString& text);

// Inside delete_journal's transaction, after its entries are deleted: takes the journal's index
// out of use (renamed, so nothing finds it and its number may be reused); drop_leftovers clears it.
void journal_deleted(Database& db, qint32 journal_id);

// Clears and drops the index tables of deleted journals, `batch` blocks per transaction so a
// writer never waits long. Returns false when `stop` (may be null) was set before it finished.
bool drop_leftovers(Database& db, const std::atomic<bool>* stop, int batch);

// Adds the index to a store that lacks it (one transaction), repairs it after an earlier build
// deleted a journal, and indexes entries not yet indexed, `batch` entries per transaction.
// Returns false when `stop` (may be null) was set before it finished; what was done is kept.
bool update(Database& db, const std::atomic<bool>* stop, int batch);

// Entries of the journal containing every (folded) word, newest first, at most `limit`.
// Throws StoreError (Interrupted) when `stop` (may be null) is set while it runs.
std::vector<Found> search(const Database& db, qint32 journal_id, const QStringList& words, int limit,
                          const std::atomic<bool>* stop);

// How far the index reaches: the frontier rowid, or 0 when the store has no index.
qint64 frontier(const Database& db);

} // namespace search_index
} // namespace store
