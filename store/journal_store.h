#pragma once
// The journal store: the diary's one file, its two tables, and every query and update the
// windows run. Windows reach the data only through this class.

#include "date_formats.h"
#include "records.h"
#include "rules.h"
#include "sqlite.h"
#include "store_error.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace store {

class StopToken;

// Told of each write inside the write's own transaction, so what it keeps beside the diary's
// tables (the search index) changes with them or not at all. It may write on the connection.
class WriteObserver {
public:
    virtual ~WriteObserver() = default;
    // After an entry was inserted with this rowid.
    virtual void follow_added_entry(Database& db, qint32 journal_id, qint64 rowid, const QString& text) = 0;
    // After the journal and its entries were deleted.
    virtual void follow_deleted_journal(Database& db, qint32 journal_id) = 0;
    // After the entry's text changed from `old_text` to `new_text`.
    virtual void follow_changed_entry(Database& db, qint32 journal_id, qint64 rowid, const QString& old_text,
                                      const QString& new_text) = 0;
    // After the entry was deleted.
    virtual void follow_deleted_entry(Database& db, qint32 journal_id, qint64 rowid, const QString& old_text) = 0;
};

inline constexpr int kDefaultBusyTimeoutMs = 5000;

class JournalStore {
public:
    // Connects to an existing store; see open_journal_store.
    JournalStore(const QString& path, const QString& database_password, Access access = Access::ReadWrite,
                 int busy_timeout_ms = kDefaultBusyTimeoutMs);
    ~JournalStore();
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    // Every journal, in table order.
    std::vector<Journal> journals() const;
    // The journal with exactly this name, if any (no pattern matching, case counts).
    std::optional<Journal> journal_by_name(const QString& name) const;
    // The journal's entries filed under the date text, earliest first; equal times in the order
    // they were added.
    std::vector<Entry> entries_of_day(qint32 journal_id, const QString& date_text) const;
    // The journal's entries of the date under every text it may be stored as (DateReader::texts_of),
    // earliest first; equal times in the order they were added.
    std::vector<Entry> entries_of_date(qint32 journal_id, const QDate& date) const;
    // Every entry of the journal, day by day: the days in the order their first entry was
    // written, each day's entries in time order as entries_of_day gives them.
    std::vector<Entry> entries_by_day(qint32 journal_id) const;
    // The same entries in the same order, each handed to `visit` as it is read, none kept.
    void visit_entries_by_day(qint32 journal_id, const std::function<void(Entry&&)>& visit) const;

    // Each date text the journal's entries are filed under, with how many are, in the order the
    // first entry under it was written (the order of entries_by_day's days).
    std::vector<std::pair<QString, qint64>> date_texts_with_counts(qint32 journal_id) const;

    // Whether another connection committed a write since the last call (the first call: false).
    // Cheap: a counter in the log's shared memory.
    bool written_elsewhere();

    // The entry with this rowid, with its identity, if there is one.
    std::optional<Entry> entry_at(qint64 rowid) const;
    // The journal's UUID; empty while it has none (an earlier build's file before its first look).
    QString journal_uuid(qint32 journal_id) const;

    // Which of the given date texts have entries of the journal.
    QSet<QString> days_with_entries(qint32 journal_id, const QStringList& date_texts) const;
    // Which dates from `first` to `last` have entries of the journal, under any of their texts.
    QSet<QDate> dates_with_entries(qint32 journal_id, const QDate& first, const QDate& last) const;

    // Reads the diary's date texts: the recorded formats, and those of entries an earlier build
    // added since, recognised here. Looks again whenever another connection has written.
    DateReader date_reader() const;

    // The formats of the entries read so far and how far they were read (an entry's rowid).
    struct LearntDateFormats {
        std::vector<DateFormat> formats;
        qint64 read_upto = 0;
    };
    // While on, the entries no recorded format reads are left unread here (reading them all takes
    // seconds in a big file of an earlier build): another connection learns their formats and
    // hands them in with take_date_formats, which turns it off. The day queries meanwhile read
    // the current and the recorded formats.
    void learn_date_formats_elsewhere(bool on) { learn_elsewhere_ = on; }
    // Whether entries were left unread so.
    bool date_formats_left_to_learn() const;
    // Reads every entry not read yet, and returns what this connection knows.
    LearntDateFormats learnt_date_formats() const;
    // Takes in what another connection learnt; true when that adds a format.
    bool take_date_formats(const LearntDateFormats& learnt);
    // Records in the file the formats date_reader() learnt and how far it read, making the table
    // when there is something to record. Cheap when nothing is new. Throws StoreError.
    void record_date_formats();

    // Adds a journal; an empty password leaves it unprotected. Returns its new number.
    // Throws StoreError (DuplicateName when the name is taken, PasswordTooLong over kMaxPasswordLength).
    qint32 add_journal(const QString& name, const QString& password);
    // Files one entry and returns its rowid; `typed`: the entry is the writing box's, whose draft
    // (drafts.h) goes with it. Throws StoreError (JournalGone when no such journal exists).
    qint64 add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text,
                     bool typed = false);
    // Reads what the next entry of that journal and day will be written beside, and what the
    // diary's dates hold: another connection's commit empties this one's page cache, and reading
    // the pages back while idle spares the entry's own write the reading. Writes nothing.
    // Throws StoreError.
    void read_ahead_for_entry(qint32 journal_id, const QString& date_text) const;
    // Deletes the journal of that name, in one short transaction: a small one with its entries; a
    // big one's entries are left behind its deleted row, unreachable (its number is never given
    // again), for finish_deleting_journals. A diary whose journals table may give a number again
    // has every journal deleted with its entries.
    // Returns the deleted journal's number, or 0 when no journal has that name.
    qint32 delete_journal(const QString& name);
    // The same for a journal whose password was checked against `verified` (as journal_by_name
    // read it): deletes only while its row is still that one, else throws WrongJournalPassword.
    qint32 delete_journal(const Journal& verified);
    // Removes the entries deleted journals left behind (see remove_hidden_entries). Returns false
    // when `stop` was asked for first; the rest is done next time. Throws StoreError.
    bool finish_deleting_journals(const StopToken* stop = nullptr, int batch = 5000);
    // Whether the file gives free pages back (incremental auto-vacuum).
    bool gives_back_free_pages() const;
    // Gives the file's free pages back and cuts back its log (see store::give_back_free_pages).
    bool give_back_free_pages(const StopToken* stop = nullptr);

    // Gives the entry a new text; its date text and time stay. `drawn` is the entry as it was
    // read (entries_of_day): it is changed only while it is still that entry in that version, or
    // the same text where a version is missing. Throws StoreError: EntryGone when it was deleted
    // (its rowid may be another entry's now), EntryChanged when it was changed since.
    void update_entry(const Entry& drawn, const QString& text);
    // Deletes the entry, by the same rule as update_entry. Throws StoreError (EntryGone, EntryChanged).
    void delete_entry(const Entry& drawn);
    // Gives the rows other writers added or changed their day and version, and leaves tombstones
    // of what they deleted their version (settle_identities). Returns how many rows it settled.
    // Throws StoreError.
    int settle_identities();
    // Names the journal anew. Throws StoreError (EmptyName, DuplicateName, JournalGone).
    void rename_journal(qint32 journal_id, const QString& new_name);
    // Replaces the journal's password digest by `new_digest` ("None" with `protect` false for
    // none), only while the stored digest is still `old_digest`, so a password changed
    // meanwhile elsewhere is never overwritten unseen. Throws StoreError (JournalGone;
    // WrongJournalPassword when the digest changed meanwhile).
    void replace_password(qint32 journal_id, const QString& old_digest, const QString& new_digest, bool protect);

    // Reads every page of the file and checks its structure, which finds damage anywhere in the
    // file (each page carries its own authentication code). Takes time in proportion to the
    // file's size. Throws StoreError (NotAStore) when the file is damaged.
    // Throws StoreError (Interrupted) once `stop` is asked for, if given.
    void check_whole_file(const StopToken* stop = nullptr) const;

    // Called on this connection's thread while one of its statements waits for another
    // connection's lock, each time it looks again (see Database::set_busy_timeout).
    void set_busy_notice(std::function<void()> notice);
    // Called as each of this connection's write transactions is about to begin
    // (see Database::set_before_write).
    void set_before_write(std::function<void()> wait);
    // Told of every later write on this connection, inside its transaction; null for none. The
    // observer must outlive the store.
    void set_write_observer(WriteObserver* observer) { observer_ = observer; }

    // The connection, for the layers above that keep their own tables in the file.
    Database& database() { return *db_; }
    const Database& database() const { return *db_; }
    // A file that could not be written when it was opened gives a connection that stays
    // read-only for good; this opens it afresh, so a write succeeds once the file is writable.
    // Throws StoreError (FileMissing) when the file at the path is gone, or no longer the one
    // opened. Call before writing through database().
    void reopen_if_read_only();
    // Whether the file at the path is no longer the one this read-write connection opened: another
    // was renamed over it (as a sync tool does), or it was deleted or moved away. One stat.
    bool file_replaced() const;
    // Of those, whether another file's bytes were copied over the one opened, in place (the
    // same inode, another file's salt): what the file held is gone, but for what this
    // connection's cache and log still hold.
    bool file_overwritten() const;

private:
    // Both delete_journal: checks the row against `verified` when given.
    qint32 delete_journal_row(const QString& name, const Journal* verified);
    // Inside a write transaction: whether the file leaves the identity of the entries this
    // connection adds to it (schema::leaves_own_adds_to_the_program), looked at again whenever
    // the schema changed.
    bool gives_own_identities();
    // Brings the formats up to date when another connection wrote since the last look.
    void refresh_date_formats() const;
    // Inside a write's transaction: puts the formats and the reach in the file, making the table
    // when `create`. False when there is no table and it was not made.
    bool write_date_formats(const std::vector<DateFormat>& formats, qint64 checked_upto, bool create);

    std::unique_ptr<Database> db_;
    mutable std::unique_ptr<Statement> data_version_query_; // on db_, so declared after it: finalised first
    // The day query by how many date texts it asks for (one per recorded format), prepared once.
    // (with the identity tables or without them, texts asked for).
    mutable std::map<std::pair<bool, qsizetype>, std::unique_ptr<Statement>> day_queries_;
    mutable bool identity_ = false; // the file had the identity tables at the last look
    qint64 schema_cookie_ = -1;     // the schema version at the last look of gives_own_identities
    bool own_identities_ = false;
    std::unique_ptr<Statement> written_query_; // on db_, so declared after it: finalised first
    qint64 written_version_ = -1;
    // The formats of the file's date texts: those recorded in it first, then those learnt here.
    mutable std::vector<DateFormat> date_formats_;
    mutable DateReader date_reader_;
    mutable qint64 dates_checked_upto_ = -1; // entries up to this rowid were read; -1 before the first look
    mutable qint64 dates_recorded_upto_ = 0; // what the file says was read, as last read or written
    mutable qint64 data_version_ = -1;
    mutable bool formats_unrecorded_ = false; // learnt here and not yet in the file
    bool learn_elsewhere_ = false;
    mutable bool left_to_learn_ = false; // entries above dates_checked_upto_ left for another connection
    QString path_;
    QString database_password_;
    Access access_;
    int busy_timeout_ms_;
    // The file a read-write connection opened (device and inode): it writes only while the file
    // at its path is still that one.
    std::optional<std::pair<quint64, quint64>> opened_file_;
    QByteArray opened_salt_; // the file's first bytes then
    WriteObserver* observer_ = nullptr;
    std::function<void()> busy_notice_;
    std::function<void()> before_write_;
};

// Opens the store file read-write (never creating it), keys it with the database password and
// checks that it holds both diary tables. Throws StoreError, leaving the file as it was.
std::unique_ptr<JournalStore> open_journal_store(const QString& path, const QString& database_password,
                                                Access access = Access::ReadWrite);

// Whether a deleted journal's entries still wait for their removal.
bool has_hidden_entries(const Database& db);
// Removes the entries of deleted journals, whole days of about `batch` entries per transaction so a
// writer never waits long; each batch tells `observer` (may be null) of the journal's delete again,
// so what it keeps follows the rowids that went. Returns false when `stop` (may be null) was asked
// for first. Throws StoreError.
bool remove_hidden_entries(Database& db, const StopToken* stop, int batch, WriteObserver* observer);
// Gives free pages back to the file system, a few megabytes per transaction; a diary made before
// it could is switched over once by a full copy (VACUUM) when a quarter of it is free. Then
// empties the log. Waits only briefly for other connections: returns false when one kept it from
// finishing (or `stop` was asked for), true when the file holds no free page and the log is
// empty. Throws StoreError on other failures.
bool give_back_free_pages(Database& db, const StopToken* stop);

// The check opening makes: both diary tables with their columns, and nothing in the file that
// would run with the program's statements (check_schema). Throws StoreError (NotAStore).
void require_diary_schema(const Database& db);

} // namespace store
