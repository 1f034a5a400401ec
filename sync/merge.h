#pragma once
// Merging records into a diary by identity, on one connection, in one transaction. (The
// namespace is `syncing`: <unistd.h> declares a function sync().)
//
// Per journal and entry the higher version wins; the losing text of a concurrent edit is kept as
// an entry of its own on the same day; a delete removes only a version it had seen; a record
// already applied changes nothing.

#include "records.h"

#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace store {
class Database;
class DateReader;
class JournalStore;
class WriteObserver;
} // namespace store

namespace syncing {

struct MergeReport {
    int journals_added = 0;
    int journals_changed = 0;
    int journals_deleted = 0;
    int entries_added = 0;
    int entries_changed = 0;
    int entries_deleted = 0;
    int conflict_copies = 0; // losing texts of concurrent edits kept as entries of their own
    int unchanged = 0;       // already there, or older than what is there
    int refused = 0;         // malformed records (a bad UUID, a missing journal): nothing applied
    QStringList notes;       // what a person should be told, in Chinese
    std::vector<qint32> deleted_journals; // the numbers here of the journals deleted (their snapshots are purged)
    std::vector<std::pair<qint32, QString>> renamed_journals; // the numbers here of journals named anew, and the names

    bool changed_anything() const
    {
        return journals_added + journals_changed + journals_deleted + entries_added + entries_changed +
                   entries_deleted + conflict_copies > 0;
    }
};

// Which records read_records gives: all of them, or only those one installation wrote after a
// version (for the next segment of this installation), and with them the rows merged in from
// another diary file since (apply_records marks them in sync_outgoing).
struct RecordFilter {
    QString installation; // empty: every writer
    store::Version after; // null: from the beginning
    bool merged_in = false;
};

// Streams the diary's records (journals first, then entries and deletions) to `sink`.
// Throws StoreError.
void read_records(store::Database& db, const RecordFilter& filter, const std::function<void(const Record&)>& sink);

// Applies `records` by the merge rules in one transaction (rolled back when `dry_run`: only counts).
// What it writes is marked to go out with this diary's next segment (sync_folder.h).
// `observer` (may be null) is told of every entry written, as the store's own writes tell it.
// Throws StoreError; then nothing was written.
// A dry run does it all and then rolls it back, so its counts are exactly those of the merge;
// it holds the write lock meanwhile. An entry's date text is the sender's where it reads as the
// same day here, else the day in the current format: `dates` reads the diary's texts (the
// overload without it reads the formats recorded in the file).
MergeReport apply_records(store::Database& db, const std::vector<Record>& records, bool dry_run,
                          store::WriteObserver* observer = nullptr);
MergeReport apply_records(store::Database& db, const std::vector<Record>& records, bool dry_run,
                          store::WriteObserver* observer, const store::DateReader& dates);

// The same for another computer's segment: what it brings is not marked to go out again (every
// other computer reads that computer's segments itself).
MergeReport apply_segment_records(store::Database& db, const std::vector<Record>& records, store::WriteObserver* observer);

// The same through a store's connection, reading its dates as the store does.
MergeReport apply_records(store::JournalStore& store, const std::vector<Record>& records, bool dry_run,
                          store::WriteObserver* observer);

// The date formats recorded in the file.
store::DateReader recorded_dates(const store::Database& db);
// Whether the file keeps the versions' bases (a file of an earlier build may not: its records
// then carry none).
bool has_version_bases(const store::Database& db);

} // namespace syncing
