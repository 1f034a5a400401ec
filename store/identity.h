#pragma once
// Who an entry or journal is, whatever file it is in: a random UUID given when it is made and
// kept for ever, the calendar day as an ISO date, and a version that moves forward on every
// change (a hybrid logical clock: wall time in milliseconds, a counter for changes within one
// millisecond, and the installation that wrote it). A deletion leaves a tombstone with the
// version that deleted it.
//
// The diary's own tables keep their meaning; all of this lives in tables of ours beside them
// (schema.h). The file's triggers give every row an earlier build or the sqlite shell adds a
// UUID, and mark what they change or delete; the next look (settle_identities) gives those rows
// their day and version.

#include <QDate>
#include <QString>
#include <QtGlobal>

namespace store {

class Database;
class DateReader;
class StopToken;

struct Version {
    qint64 time = 0;  // milliseconds since 1970 (UTC); 0: none yet
    qint64 count = 0; // orders changes within one millisecond
    QString installation;

    bool is_null() const { return time == 0; }
    bool operator==(const Version& other) const
    {
        return time == other.time && count == other.count && installation == other.installation;
    }
    bool operator!=(const Version& other) const { return !(*this == other); }
    // The later of two versions of one entry: time, then count, then installation.
    bool operator<(const Version& other) const;
    // As kept in an exchange file: "<time>-<count>-<installation>".
    QString text() const;
    static Version from_text(const QString& text);
};

// A version far ahead of the wall clock is not believed: the clock moves at most this far ahead.
inline constexpr qint64 kClockMarginMs = 24LL * 60 * 60 * 1000;

// The next version after `last` (the newest this file has seen) at wall time `now_ms`: later than
// both, but never believing `last` beyond now_ms + kClockMarginMs.
Version next_version(const Version& last, qint64 now_ms, const QString& installation);

// Inside a write transaction: the file's clock moved to `seen` when it is behind it, so every
// version given next is later than one taken in from elsewhere. Never moves it back.
void advance_clock(Database& db, const Version& seen);

// This installation's id: the same for one user on one computer, different on another.
const QString& installation_id();
// For tests that play two computers in one process: installation_id() is `id` from now on (empty:
// the computer's own again). Not for use while another thread writes.
void use_installation_id(const QString& id);

// The installation's number in this file (rows keep the number, not the UUID), made the first
// time the file meets it. Inside a write transaction.
qint64 installation_number(Database& db, const QString& installation);

// A new random UUID in the 8-4-4-4-12 form, lower case.
QString new_uuid();
// The same, time-ordered (version 7: the time in milliseconds, then 74 random bits): those made
// one after the other land side by side at the end of an index on them.
QString new_time_ordered_uuid();
// Whether `text` is a UUID in that form.
bool is_uuid(const QString& text);

// Whether the file has the identity tables (an earlier build's file has them after the schema
// upgrade).
bool has_identity(const Database& db);
// The same on prepared statements, for the paths that ask on every write.
bool has_identity(Database& db);

// Inside the caller's write transaction, around the program's own writes: the next version, which
// the triggers give every row those writes add, change or delete, with `day` (an ISO date, or
// empty) for an entry added. finish_writing ends it before the commit; a rollback ends it too.
Version begin_writing(Database& db, const QString& day = QString());
void finish_writing(Database& db);

// Inside the caller's write transaction, around the program's own add of one entry to a file
// that leaves it the identity of what it adds (schema::leaves_own_adds_to_the_program): the
// rowid the entry is to have (never given before), then begin_adding_entry before its insert,
// so the file's trigger leaves that entry alone, and finish_adding_entry after it, which gives
// the entry a time-ordered UUID, its day (an ISO date, or empty) and the next version.
qint64 next_entry_rowid(Database& db);
void begin_adding_entry(Database& db, qint64 rowid);
Version finish_adding_entry(Database& db, qint64 rowid, qint32 journal_id, const QString& date_text,
                            const QString& day);

// Inside the caller's write transaction: gives every row the triggers marked (added or changed by
// anyone, the program included) its ISO day where it has none and the next version, and every new
// tombstone that version. Returns how many rows it settled. Cheap when none is marked.
int settle_identities(Database& db, const DateReader& dates);

// Whether any row waits for settle_identities. Reads only.
bool has_unsettled_identities(const Database& db);

// Gives entries and journals that have no identity yet (those of a file written before it had
// the tables, or a table emptied by hand) one, about `batch` entries per transaction (a few tens of
// milliseconds, which a window's write may have to wait for), each row whole with its day and
// version. Returns false when `stop` (may be null) was asked for first. Throws StoreError.
bool assign_missing_identities(Database& db, const DateReader& dates, const StopToken* stop, int batch = 5000);

// Repairs, each in a transaction and logged, what hands or tools left wrong: missing tables or
// triggers remade, id rows of entries that no longer exist turned into tombstones, duplicate or
// malformed UUIDs given new ones, rows of another journal or day than their entry marked changed,
// versions far in the future brought back. Returns a line for the log (empty when all was well).
// Throws StoreError.
QString repair_identities(Database& db);

} // namespace store
