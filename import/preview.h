#pragma once
// An import as the user sees it before and while it is written: what the source holds (the
// preview) and the run that files it, both reading the source once, on a worker.

#include "import.h"

#include <QSet>
#include <functional>
#include <vector>

namespace store {
class Database;
class DateReader;
class JournalStore;
class StopToken;
} // namespace store

namespace importing {

inline constexpr int kUnreadableShown = 5;

struct Preview {
    Format format = Format::PlainText;
    QString encoding;       // for the text formats
    QStringList journals;   // the source's journal names, in the order met
    QString journal_uuid;   // this diary's export: the journal it came from
    qint64 entries = 0;     // readable entries
    QDate first_day;
    QDate last_day;
    qint64 already = 0;     // of those, already in the diary (skipped)
    qint64 come_back = 0;   // of those, deleted here once and coming back with their UUID
    qint64 unreadable = 0;
    std::vector<Unreadable> first_unreadable; // the first kUnreadableShown
    qint64 without_time = 0; // filed at 00:00:00
    qint64 photos_left_out = 0;
};

// Called now and then with how many entries were read so far.
using Progress = std::function<void(qint64 read)>;

// Reads the source and counts, against the diary on `db` (only read) for the journal
// `journal_id` (0: a new one). Throws ImportError.
Preview preview_import(const store::Database& db, const store::DateReader& dates, qint32 journal_id, const QString& path,
                       Format format, const QString& encoding, const store::StopToken* stop = nullptr,
                       const Progress& progress = {});

struct ImportResult {
    bool cancelled = false;
    qint32 journal_id = 0;
    bool made_journal = false;
    int added = 0;
    int skipped = 0;
    int come_back = 0;
};

// Files the source's entries into the journal `journal_id`, or a new journal `new_journal`
// when 0 (given `journal_uuid`, the source's, when no journal here has it), in one transaction:
// nothing is written when it is stopped, or fails. Throws ImportError, StoreError.
ImportResult run_import(store::JournalStore& store, qint32 journal_id, const QString& new_journal,
                        const QString& journal_uuid, const QString& path, Format format, const QString& encoding,
                        const store::StopToken* stop = nullptr, const Progress& progress = {});

} // namespace importing
