/*
 * Files imported entries into a journal within one write transaction, leaves out those the diary
 * already holds, and takes the last such run back. The EntryImport constructor opens the
 * transaction and finds or makes the journal, add() asks DuplicateCheck before each insert, and
 * commit() records the run together with the version its rows were written under. last_import()
 * compares that version with what the entries carry now, and undo_last_import() deletes them only
 * when all still match. Import and undo meet only in the tables last_import and
 * last_import_entries, so a change to what one stores there has to be followed in the other.
 */
#include "import_entries.h"

#include "journal_store.h"
#include "rules.h"
#include "schema.h"
#include "sqlite.h"
#include "store_error.h"

#include <QByteArray>

namespace store {

namespace {

constexpr const char* kByUuidSql = "SELECT 1 FROM entry_ids WHERE uuid = ?";
constexpr const char* kTombstoneSql = "SELECT 1 FROM tombstones WHERE uuid = ? AND kind = 'entry'";
constexpr const char* kByContentSql =
    "SELECT 1 FROM entries WHERE journal_id = ? AND entry_time = ? AND entry = ? AND entry_date IN (%1) LIMIT 1";
constexpr const char* kJournalExistsSql = "SELECT 1 FROM journals WHERE journal_id = ?";
constexpr const char* kAddJournalSql = "INSERT INTO journals(name, password, protected) VALUES (?, ?, '0')";
constexpr const char* kJournalUuidTakenSql = "SELECT 1 FROM journal_ids WHERE uuid = ?";
constexpr const char* kGiveJournalUuidSql = "UPDATE journal_ids SET uuid = ? WHERE journal_id = ?";
constexpr const char* kDropTombstoneSql = "DELETE FROM tombstones WHERE uuid = ?";
// The newest version a deletion left: what comes back must be later, so a later sync does not
// delete it again.
constexpr const char* kNewestTombstoneSql =
    "SELECT v_time, v_count FROM tombstones WHERE v_time IS NOT NULL ORDER BY v_time DESC, v_count DESC LIMIT 1";
// The parameters are numbered, so they are bound as rowid, UUID, day, whatever their order in the
// statement. An entry without a valid day gets NULL there.
constexpr const char* kSetIdentitySql =
    "UPDATE entry_ids SET uuid = ?2, day = nullif(?3, '') WHERE entry_rowid = ?1";
constexpr const char* kRecordFormatSql = "INSERT OR IGNORE INTO date_formats(locale, format) VALUES (?, ?)";
constexpr const char* kDateFormatsExistSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'date_formats'";
constexpr const char* kForgetEntriesSql = "DELETE FROM last_import_entries";
constexpr const char* kForgetRunSql = "DELETE FROM last_import";
constexpr const char* kRememberEntrySql = "INSERT OR IGNORE INTO last_import_entries(uuid) VALUES (?)";
// The run is filed under the fixed key one = 0, which is also the row kLastRunSql reads back.
constexpr const char* kRememberRunSql =
    "INSERT OR REPLACE INTO last_import(one, journal_id, made_journal, v_time, v_count, v_installation)"
    " VALUES (0, ?, ?, ?, ?, ?)";
constexpr const char* kLastImportExistsSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'last_import'";
constexpr const char* kLastRunSql =
    "SELECT journal_id, made_journal, v_time, v_count, v_installation FROM last_import WHERE one = 0";
// Each entry the last import added: still there (rowid), and still in the version it was given.
constexpr const char* kLastEntriesSql =
    "SELECT l.uuid, i.entry_rowid, i.journal_id, i.v_time, i.v_count, i.v_installation, e.entry, e.rowid IS NOT NULL"
    " FROM last_import_entries AS l LEFT JOIN entry_ids AS i ON i.uuid = l.uuid"
    " LEFT JOIN entries AS e ON e.rowid = i.entry_rowid";
constexpr const char* kDeleteEntrySql = "DELETE FROM entries WHERE rowid = ?";
constexpr const char* kJournalEmptySql = "SELECT NOT EXISTS (SELECT 1 FROM entries WHERE journal_id = ?)";
constexpr const char* kDeleteJournalSql = "DELETE FROM journals WHERE journal_id = ?";

bool any(const Database& db, const char* sql, qint64 id)
{
    Statement probe(db, sql);
    probe.bind(1, id);
    return probe.step();
}

bool any(const Database& db, const char* sql, const QString& text)
{
    Statement probe(db, sql);
    probe.bind(1, text);
    return probe.step();
}

// Fills the IN list of kByContentSql: for n = 3 it gives "?, ?, ?", which holds() binds as
// parameters 4 to 6, after journal, time and text.
QByteArray placeholders(qsizetype n)
{
    QByteArray list;
    for (qsizetype i = 0; i < n; ++i)
        list += i == 0 ? "?" : ", ?";
    return list;
}

// The clock brought past the newest tombstone, so the version the import writes with is later.
void clock_past_tombstones(Database& db)
{
    Statement newest(db, kNewestTombstoneSql);
    if (!newest.step())
        return;
    Version seen;
    seen.time = newest.column_int(0);
    seen.count = newest.column_int(1);
    // Ends the read before advance_clock writes on the same connection.
    newest.reset();
    advance_clock(db, seen);
}

} // namespace

// Both statements stay null in a file without identity tables, so holds() and was_deleted() test
// them before use.
DuplicateCheck::DuplicateCheck(const Database& db, qint32 journal_id, DateReader dates)
    : db_(db), journal_id_(journal_id), dates_(std::move(dates))
{
    if (has_identity(db_)) {
        by_uuid_ = std::make_unique<Statement>(db_, kByUuidSql);
        tombstone_ = std::make_unique<Statement>(db_, kTombstoneSql);
    }
}

// Defined here because the header only declares Statement, and unique_ptr needs the complete type
// to delete one.
DuplicateCheck::~DuplicateCheck() = default;

bool DuplicateCheck::holds(const ImportEntry& entry)
{
    // A UUID decides alone: the same day, time and text under another UUID does not count as held.
    // Content is compared only for entries that come without one.
    if (!entry.uuid.isEmpty()) {
        if (!by_uuid_)
            return false;
        by_uuid_->reset();
        by_uuid_->bind(1, entry.uuid);
        const bool found = by_uuid_->step();
        // Reset at once, so no read stays open between calls.
        by_uuid_->reset();
        return found;
    }
    if (journal_id_ == 0)
        return false;
    const QStringList texts =
        entry.date_text.isEmpty() || !entry.day.isValid() ? QStringList{entry.date_text.isEmpty() ? date_text(entry.day) : entry.date_text}
                                                          : dates_.texts_of(entry.day) << entry.date_text;
    // The SQL differs only in the length of its IN list, so one prepared statement is kept for
    // each number of date texts and used again.
    auto& query = by_content_[texts.size()];
    if (!query)
        query = std::make_unique<Statement>(db_, QByteArray(kByContentSql).replace("%1", placeholders(texts.size())).constData());
    query->reset();
    query->bind(1, journal_id_).bind(2, stored_time(entry.time)).bind(3, entry.text);
    for (qsizetype i = 0; i < texts.size(); ++i)
        query->bind(static_cast<int>(4 + i), texts[i]);
    const bool found = query->step();
    query->reset();
    return found;
}

bool DuplicateCheck::was_deleted(const QString& uuid)
{
    if (!tombstone_ || uuid.isEmpty())
        return false;
    tombstone_->reset();
    tombstone_->bind(1, uuid);
    const bool found = tombstone_->step();
    tombstone_->reset();
    return found;
}

// What lives as long as the import's transaction. The transaction is declared first and so
// destroyed last: the statements prepared on the connection are gone before it ends. `began` is
// true while a begin_writing still has to be ended.
struct EntryImport::Writing {
    Transaction transaction;
    std::unique_ptr<DuplicateCheck> duplicates;
    std::unique_ptr<Statement> insert;
    std::unique_ptr<Statement> identity;
    std::unique_ptr<Statement> drop_tombstone;
    std::unique_ptr<Statement> remember;
    bool identities = false;
    bool began = false;
    explicit Writing(Database& db) : transaction(db) {}
};

EntryImport::EntryImport(JournalStore& store, qint32 journal_id, const QString& new_journal, const QString& journal_uuid)
    : store_(store), db_(store.database())
{
    store_.reopen_if_read_only();
    const DateReader dates = store_.date_reader();
    // From here on a throw undoes everything. The destructor of EntryImport does not run when its
    // constructor throws, but writing_ is destroyed with its transaction, and that rollback ends
    // begin_writing too.
    writing_ = std::make_unique<Writing>(db_);
    Writing& w = *writing_;
    w.identities = has_identity(db_);
    db_.exec(schema::kLastImportTables);
    if (w.identities) {
        // Has to come before begin_writing, which picks the version for the whole import from the
        // file's clock.
        clock_past_tombstones(db_);
        version_ = begin_writing(db_);
        w.began = true;
    }
    if (journal_id == 0) {
        Statement add(db_, kAddJournalSql);
        add.bind(1, new_journal).bind(2, kNoPasswordDigest);
        try {
            add.run();
        } catch (const StoreError& error) {
            // Only a clash with the unique constraint means the name is taken; other errors go on
            // unchanged.
            if (error.sqlite_code() == kConstraintUnique)
                throw StoreError(StoreError::Kind::DuplicateName, error.sqlite_code(),
                                 QStringLiteral("已经有一本名为“%1”的日记了。").arg(new_journal), error.what());
            throw;
        }
        journal_id = static_cast<qint32>(db_.last_insert_rowid());
        made_journal_ = true;
        // The journal the export came from, deleted here since: it comes back as itself.
        if (w.identities && is_uuid(journal_uuid) && !any(db_, kJournalUuidTakenSql, journal_uuid)) {
            // Replaces the UUID the new journal got when it was inserted. The tombstone goes as
            // well, or the journal would be both present and recorded as deleted.
            Statement(db_, kGiveJournalUuidSql).bind(1, journal_uuid).bind(2, journal_id).run();
            Statement(db_, kDropTombstoneSql).bind(1, journal_uuid).run();
        }
    } else if (!any(db_, kJournalExistsSql, journal_id)) {
        throw StoreError(StoreError::Kind::JournalGone, 0, QStringLiteral("这本日记已经被删除了。"),
                         "no journal " + std::to_string(journal_id) + " to import into");
    }
    journal_id_ = journal_id;
    // Built only now that the journal has its number, so entries without a UUID can be compared by
    // content in a new journal too.
    w.duplicates = std::make_unique<DuplicateCheck>(db_, journal_id_, dates);
    w.insert = std::make_unique<Statement>(db_, schema::kAddNumberedEntry);
    if (w.identities) {
        w.identity = std::make_unique<Statement>(db_, kSetIdentitySql);
        w.drop_tombstone = std::make_unique<Statement>(db_, kDropTombstoneSql);
    }
    w.remember = std::make_unique<Statement>(db_, kRememberEntrySql);
    // The record of the run before is cleared in this same transaction, so it is back if this
    // import is never committed.
    Statement(db_, kForgetEntriesSql).run();
    Statement(db_, kForgetRunSql).run();
    // The texts are written in the current format: recorded, so other languages read them.
    if (Statement(db_, kDateFormatsExistSql).step()) {
        const DateFormat current = date_format_of();
        Statement(db_, kRecordFormatSql).bind(1, current.locale_name).bind(2, current.format).run();
    }
}

// Ends begin_writing when commit() was not reached, failed early or had nothing to write. The
// error is swallowed because an exception leaving a destructor would end the program.
EntryImport::~EntryImport()
{
    if (writing_ && writing_->began) {
        try {
            finish_writing(db_);
        } catch (const StoreError&) {
            // rolled back with the transaction
        }
    }
}

bool EntryImport::add(const ImportEntry& entry)
{
    Writing& w = *writing_;
    // The check runs on the import's own connection and sees what it has filed so far: of two
    // identical entries without a UUID in one source, the first counts as added and the second as
    // skipped.
    if (w.duplicates->holds(entry)) {
        ++skipped_;
        return false;
    }
    const QString text_of_day = entry.date_text.isEmpty() ? date_text(entry.day) : entry.date_text;
    w.insert->reset();
    w.insert->bind(1, journal_id_).bind(2, text_of_day).bind(3, stored_time(entry.time)).bind(4, entry.text);
    w.insert->run();
    // SQLite restores this value when a trigger ends, so it is the entry's rowid even though the
    // file's triggers add rows of their own.
    const qint64 rowid = db_.last_insert_rowid();
    if (w.identities) {
        // A revived entry also counts in added_. Its tombstone is removed so the UUID does not
        // stand for a living and a deleted entry at once.
        if (w.duplicates->was_deleted(entry.uuid)) {
            w.drop_tombstone->reset();
            w.drop_tombstone->bind(1, entry.uuid).run();
            ++revived_;
        }
        // Given here when the source has none, so the record of the import knows it.
        const QString uuid = entry.uuid.isEmpty() ? new_uuid() : entry.uuid;
        w.identity->reset();
        w.identity->bind(1, rowid)
            .bind(2, uuid)
            .bind(3, entry.day.isValid() ? entry.day.toString(Qt::ISODate) : QString())
            .run();
        w.remember->reset();
        w.remember->bind(1, uuid).run();
    }
    ++added_;
    return true;
}

qint32 EntryImport::commit()
{
    Writing& w = *writing_;
    // Returns without committing, so the transaction is rolled back when the import is destroyed.
    // A journal made for it vanishes, hence the 0, and the earlier import can still be taken back.
    if (added_ == 0)
        return made_journal_ ? 0 : journal_id_;
    if (w.identities) {
        // Rows keep the installation's number, not its UUID, so the number is recorded for
        // last_import() to compare.
        Statement(db_, kRememberRunSql)
            .bind(1, journal_id_)
            .bind(2, made_journal_ ? 1 : 0)
            .bind(3, version_.time)
            .bind(4, version_.count)
            .bind(5, installation_number(db_, version_.installation))
            .run();
        finish_writing(db_);
        // Keeps the destructor from ending the writing a second time.
        w.began = false;
    }
    w.transaction.commit();
    return journal_id_;
}

LastImport last_import(const Database& db)
{
    LastImport last;
    if (!Statement(db, kLastImportExistsSql).step() || !has_identity(db))
        return last;
    Statement run(db, kLastRunSql);
    if (!run.step())
        return last;
    last.journal_id = static_cast<qint32>(run.column_int(0));
    last.made_journal = run.column_int(1) != 0;
    const qint64 time = run.column_int(2);
    const qint64 count = run.column_int(3);
    const qint64 installation = run.column_int(4);
    Statement entries(db, kLastEntriesSql);
    while (entries.step()) {
        // Counts every remembered entry, deleted ones included, since the query keeps them through
        // its left joins. With three imported, one edited and one deleted since, entries is 3 and
        // changed is 2.
        ++last.entries;
        if (entries.column_int(7) == 0 || entries.column_int(3) != time || entries.column_int(4) != count || entries.column_int(5) != installation)
            ++last.changed;
    }
    return last;
}

int undo_last_import(JournalStore& store, WriteObserver* observer)
{
    store.reopen_if_read_only();
    Database& db = store.database();
    // Opened before the check, so the entries found unchanged are the ones deleted below.
    Transaction transaction(db);
    const LastImport last = last_import(db);
    // Also the case in a file without identity tables, so begin_writing below can rely on them.
    if (last.entries == 0)
        throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("没有可以撤销的导入。"), "no import recorded");
    if (last.changed > 0)
        throw StoreError(StoreError::Kind::EntryChanged, 0,
                         QStringLiteral("上次导入的 %1 篇日记中，有 %2 篇在导入后被修改或删除过，无法撤销上次导入。")
                             .arg(last.entries)
                             .arg(last.changed),
                         "entries of the last import changed since");
    begin_writing(db);
    struct Gone {
        qint64 rowid;
        qint32 journal_id;
        QString text;
    };
    // Read in full before the first delete: the query joins the very rows being removed, and the
    // observer needs each text after its row is gone.
    std::vector<Gone> gone;
    {
        Statement entries(db, kLastEntriesSql);
        while (entries.step())
            gone.push_back({entries.column_int(1), static_cast<qint32>(entries.column_int(2)), entries.column_text(6)});
    }
    for (const Gone& entry : gone) {
        Statement(db, kDeleteEntrySql).bind(1, entry.rowid).run();
        if (observer)
            observer->follow_deleted_entry(db, entry.journal_id, entry.rowid, entry.text);
    }
    // A journal that was there before the import is never removed, and one the import made stays
    // if other entries have been written into it since.
    if (last.made_journal && any(db, kJournalExistsSql, last.journal_id)) {
        Statement empty(db, kJournalEmptySql);
        empty.bind(1, last.journal_id);
        const bool is_empty = empty.step() && empty.column_int(0) == 1;
        empty.reset();
        if (is_empty) {
            Statement(db, kDeleteJournalSql).bind(1, last.journal_id).run();
            if (observer)
                observer->follow_deleted_journal(db, last.journal_id);
        }
    }
    // With the record gone, a second undo finds no entries and throws Failed.
    Statement(db, kForgetEntriesSql).run();
    Statement(db, kForgetRunSql).run();
    finish_writing(db);
    transaction.commit();
    return static_cast<int>(gone.size());
}

} // namespace store
