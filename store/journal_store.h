#pragma once
// The journal store: the diary's one file, its two tables, and every query and update the
// windows run. Windows reach the data only through this class.

#include "rules.h"
#include "sqlite.h"
#include "store_error.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace store {

struct Journal {
    qint32 journal_id = 0;
    QString name;
    QString password;       // "None" or the password digest
    QString protected_flag; // "1" or "0" as stored

    // Protected when the stored flag, read as a number, equals 1.
    bool is_protected() const;
};

struct Entry {
    qint32 journal_id = 0;
    QString entry_date;
    QTime entry_time;
    QString entry;
};

// One entry found by search_entries.
struct Found {
    qint64 rowid = 0; // the entry's place in the order of writing
    QString entry_date;
    QTime entry_time;
    QString entry;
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
    // Every entry of the journal, in no particular order.
    std::vector<Entry> entries_of_journal(qint32 journal_id) const;
    // Every entry of the journal, day by day: the days in the order their first entry was
    // written, each day's entries in time order as entries_of_day gives them.
    std::vector<Entry> entries_by_day(qint32 journal_id) const;

    // Which of the given date texts have entries of the journal.
    QSet<QString> days_with_entries(qint32 journal_id, const QStringList& date_texts) const;

    // Adds a journal; an empty password leaves it unprotected. Returns its new number.
    // Throws StoreError (DuplicateName when the name is taken, PasswordTooLong over kMaxPasswordLength).
    qint32 add_journal(const QString& name, const QString& password);
    // Files one entry. Throws StoreError (JournalGone when no such journal exists).
    void add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text);
    // Deletes the journal of that name and all its entries, in one transaction.
    // Returns the deleted journal's number, or 0 when no journal has that name.
    qint32 delete_journal(const QString& name);

    // Entries of the journal whose text contains every space-separated word of the query as a
    // substring, compared after folding (search_text.h: full-width = half-width, Latin case
    // ignored), most recently written first, at most `limit`. The query is plain text, never
    // syntax. Correct whether or not the index is complete; fast once update_search_index() ran.
    // Throws StoreError (Interrupted) once `stop` is set, if given; safe to set from any thread.
    std::vector<Found> search_entries(qint32 journal_id, const QString& query, int limit,
                                      const std::atomic<bool>* stop = nullptr) const;
    // Adds the search index to a store that lacks it, repairs it after an earlier build deleted
    // a journal, and indexes entries an earlier build added, `batch` entries per transaction.
    // Cheap when nothing changed. Returns false when `stop` was set first; the work done is kept.
    bool update_search_index(const std::atomic<bool>* stop = nullptr, int batch = 5000);
    // Clears away the search index of deleted journals (delete_journal only sets it aside, as
    // clearing it takes seconds), `batch` blocks per transaction. Returns false when `stop` was
    // set first; the rest is done next time.
    bool drop_leftover_indexes(const std::atomic<bool>* stop = nullptr, int batch = 500);

    // Reads every page of the file and checks its structure, which finds damage anywhere in the
    // file (each page carries its own authentication code). Takes time in proportion to the
    // file's size. Throws StoreError (NotAStore) when the file is damaged.
    void check_whole_file() const;
    // Makes a query running on another thread stop soon with an error. Safe from any thread.
    void interrupt() const noexcept;

private:
    void reopen_if_read_only();

    std::unique_ptr<Database> db_;
    QString path_;
    QString database_password_;
    Access access_;
    int busy_timeout_ms_;
};

// Opens the store file read-write (never creating it), keys it with the database password and
// checks that it holds both diary tables. Throws StoreError, leaving the file as it was.
std::unique_ptr<JournalStore> open_journal_store(const QString& path, const QString& database_password,
                                                Access access = Access::ReadWrite);

// The check opening makes: both diary tables with their columns. Throws StoreError (NotAStore).
void require_diary_schema(const Database& db);

} // namespace store
