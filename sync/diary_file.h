#pragma once
// Another diary file (a USB-stick copy, an old backup, a sync tool's conflict copy, the file a
// sync tool replaced ours with) read out as records, to be merged by identity. The file is
// outside input: it is never written, only a private copy of it is opened, read-only, and its
// tables must be the ones the diary's schema names.

#include "merge.h"

#include <QString>
#include <vector>

namespace syncing {

// The database key in the settings file beside `diary_path` (Xjournal.ini in the same folder);
// empty when there is none or it cannot be read.
QString key_beside(const QString& diary_path);

// Every record of the diary file at `path` keyed with `key` (its -wal beside it taken along).
// Throws StoreError: FileMissing, WrongPassword (the key does not open it), NotAStore (not a
// diary, or a diary without identities: an earlier build's that this program never opened).
std::vector<Record> read_diary_file(const QString& path, const QString& key);

// What the records hold, for the question before a merge.
struct RecordCounts {
    int journals = 0;
    int entries = 0;
    int deletions = 0;
};
RecordCounts count_records(const std::vector<Record>& records);

// What a merge did (or a dry run would do), in plain Chinese, one line a kind; empty when it
// changed nothing.
QString merge_counts_text(const MergeReport& report);

} // namespace syncing
