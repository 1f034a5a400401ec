#include "merge.h"

#include "date_formats.h"
#include "identity.h"
#include "journal_store.h"
#include "merge_rules.h"
#include "rules.h"
#include "schema.h"
#include "sqlite.h"
#include "store_error.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <optional>

namespace syncing {

namespace {

using store::Database;
using store::Statement;
using store::Version;

constexpr const char* kJournalByUuidSql =
    "SELECT j.journal_id, j.name, j.password, j.protected, ji.v_time, ji.v_count, n.uuid, b.b_time, b.b_count, bn.uuid"
    " FROM journal_ids AS ji JOIN journals AS j ON j.journal_id = ji.journal_id"
    " LEFT JOIN installations AS n ON n.installation = ji.v_installation"
    " LEFT JOIN version_bases AS b ON b.uuid = ji.uuid LEFT JOIN installations AS bn ON bn.installation = b.b_installation"
    " WHERE ji.uuid = ?";
constexpr const char* kJournalUuidOfNameSql =
    "SELECT ji.uuid FROM journals AS j JOIN journal_ids AS ji ON ji.journal_id = j.journal_id WHERE j.name = ?";
constexpr const char* kNameTakenSql = "SELECT 1 FROM journals WHERE name = ?";
constexpr const char* kEntryByUuidSql =
    "SELECT i.entry_rowid, e.journal_id, e.entry_date, e.entry_time, e.entry, i.day, i.v_time, i.v_count, n.uuid,"
    " b.b_time, b.b_count, bn.uuid"
    " FROM entry_ids AS i JOIN entries AS e ON e.rowid = i.entry_rowid"
    " LEFT JOIN installations AS n ON n.installation = i.v_installation"
    " LEFT JOIN version_bases AS b ON b.uuid = i.uuid LEFT JOIN installations AS bn ON bn.installation = b.b_installation"
    " WHERE i.uuid = ?";
constexpr const char* kTombstoneSql =
    "SELECT t.kind, t.v_time, t.v_count, n.uuid, b.b_time, b.b_count, bn.uuid FROM tombstones AS t"
    " LEFT JOIN installations AS n ON n.installation = t.v_installation"
    " LEFT JOIN version_bases AS b ON b.uuid = t.uuid LEFT JOIN installations AS bn ON bn.installation = b.b_installation"
    " WHERE t.uuid = ?";
constexpr const char* kAddJournalSql = "INSERT INTO journals(name, password, protected) VALUES (?, ?, ?)";
constexpr const char* kChangeJournalSql = "UPDATE journals SET name = ?, password = ?, protected = ? WHERE journal_id = ?";
constexpr const char* kRenameJournalSql = "UPDATE journals SET name = ? WHERE journal_id = ?";
constexpr const char* kDeleteJournalSql = "DELETE FROM journals WHERE journal_id = ?";
constexpr const char* kJournalIdentitySql =
    "UPDATE journal_ids SET uuid = ?1, v_time = ?2, v_count = ?3, v_installation = ?4 WHERE journal_id = ?5";
constexpr const char* kChangeEntrySql =
    "UPDATE entries SET journal_id = ?, entry_date = ?, entry_time = ?, entry = ? WHERE rowid = ?";
constexpr const char* kDeleteEntrySql = "DELETE FROM entries WHERE rowid = ?";
constexpr const char* kEntryIdentitySql =
    "UPDATE entry_ids SET uuid = ?1, day = ?2, v_time = ?3, v_count = ?4, v_installation = ?5 WHERE entry_rowid = ?6";
constexpr const char* kPutTombstoneSql =
    "INSERT OR REPLACE INTO tombstones(uuid, kind, journal_uuid, v_time, v_count, v_installation)"
    " VALUES (?1, ?2, nullif(?3, ''), ?4, ?5, ?6)";
constexpr const char* kDropTombstoneSql = "DELETE FROM tombstones WHERE uuid = ?";
constexpr const char* kPutBaseSql =
    "INSERT OR REPLACE INTO version_bases(uuid, b_time, b_count, b_installation) VALUES (?, ?, ?, ?)";
constexpr const char* kDropBaseSql = "DELETE FROM version_bases WHERE uuid = ?";
constexpr const char* kDateFormatsExistSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'date_formats'";
constexpr const char* kRecordedFormatsSql = "SELECT locale, format FROM date_formats WHERE format_id <> 0 ORDER BY format_id";
constexpr const char* kOutgoingExistsSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_outgoing'";
constexpr const char* kNextOutgoingMarkSql = "SELECT coalesce(max(mark), 0) + 1 FROM sync_outgoing";
constexpr const char* kPassOnSql = "INSERT OR REPLACE INTO sync_outgoing(uuid, mark) VALUES (?, ?)";
// Deleting the newest entries lets their rowids be given again: what was read must not reach past them.
constexpr const char* kLowerCheckedUptoSql =
    "UPDATE date_formats SET checked_upto = min(checked_upto, (SELECT coalesce(max(rowid), 0) FROM entries))"
    " WHERE format_id = 0";

Version version_at(const Statement& row, int column)
{
    if (row.column_text(column + 2).isEmpty())
        return {};
    return Version{row.column_int(column), row.column_int(column + 1), row.column_text(column + 2)};
}

struct LocalJournal {
    qint32 journal_id = 0;
    QString name;
    QString password;
    QString protected_flag;
    Version version;
    Version base;
};

struct LocalEntry {
    qint64 rowid = 0;
    qint32 journal_id = 0;
    QString date_text;
    QTime time;
    QString text;
    QDate day;
    Version version;
    Version base;
};

struct Tombstone {
    bool journal = false;
    Version version;
    Version base;
};

// One merge, inside its transaction.
class Merger {
public:
    // `pass_on`: what this merge writes goes out with this diary's next segment.
    Merger(Database& db, const store::DateReader& dates, store::WriteObserver* observer, MergeReport& report, bool pass_on)
        : db_(db), dates_(dates), observer_(observer), report_(report), now_(QDateTime::currentMSecsSinceEpoch())
    {
        if (pass_on && exists(kOutgoingExistsSql)) {
            Statement mark(db_, kNextOutgoingMarkSql);
            mark.step();
            outgoing_mark_ = mark.column_int(0);
        }
    }

    void apply(const Record& record)
    {
        if (!acceptable(record)) {
            ++report_.refused;
            return;
        }
        if (newest_ < record.version)
            newest_ = record.version;
        switch (record.kind) {
        case RecordKind::Journal:
            put_journal(record);
            break;
        case RecordKind::JournalDeleted:
            delete_journal(record);
            break;
        case RecordKind::Entry:
            put_entry(record);
            break;
        case RecordKind::EntryDeleted:
            delete_entry(record);
            break;
        }
    }

    // The clock moves past everything taken in, so a change made here next is the later one.
    void finish()
    {
        if (!newest_.is_null())
            store::advance_clock(db_, newest_);
        if (deleted_entries_ && exists(kDateFormatsExistSql))
            db_.exec(kLowerCheckedUptoSql);
        if (refused_journal_ > 0)
            report_.notes << QStringLiteral("有 %1 篇日记所属的日记本在这里找不到，没有合并。").arg(refused_journal_);
        if (report_.refused > refused_journal_)
            report_.notes << QStringLiteral("有 %1 条记录不完整或时间不可信，没有合并。").arg(report_.refused - refused_journal_);
        if (report_.conflict_copies > 0)
            report_.notes << QStringLiteral("有 %1 篇日记在两处同时被修改过：两版都留下了，没有留作正文的那一版另存为一篇，"
                                            "开头标着“冲突副本”。")
                                 .arg(report_.conflict_copies);
        if (kept_edits_ > 0)
            report_.notes << QStringLiteral("有 %1 篇日记在另一处被删除，但这里在删除之前没见到的修改仍在，已保留。")
                                 .arg(kept_edits_);
    }

private:
    bool acceptable(const Record& record)
    {
        if (!store::is_uuid(record.uuid) || !believable(record.version, now_))
            return false;
        if (!record.base.is_null() && !believable(record.base, now_))
            return false;
        switch (record.kind) {
        case RecordKind::Journal:
            return !record.name.isEmpty() && !record.password_digest.isEmpty();
        case RecordKind::Entry:
            return store::is_uuid(record.journal_uuid) && record.day.isValid() && record.time.isValid();
        case RecordKind::JournalDeleted:
        case RecordKind::EntryDeleted:
            return true;
        }
        return false;
    }

    bool exists(const char* sql, const QString& value = QString())
    {
        Statement& probe = db_.prepared(sql);
        if (value.isNull())
            probe.reset();
        else
            probe.bind(1, value);
        const bool found = probe.step();
        probe.reset();
        return found;
    }

    std::optional<LocalJournal> journal_by_uuid(const QString& uuid)
    {
        Statement& row = db_.prepared(kJournalByUuidSql);
        row.bind(1, uuid);
        std::optional<LocalJournal> journal;
        if (row.step())
            journal = LocalJournal{static_cast<qint32>(row.column_int(0)), row.column_text(1), row.column_text(2),
                                   row.column_text(3), version_at(row, 4), version_at(row, 7)};
        row.reset();
        return journal;
    }

    std::optional<LocalEntry> entry_by_uuid(const QString& uuid)
    {
        Statement& row = db_.prepared(kEntryByUuidSql);
        row.bind(1, uuid);
        std::optional<LocalEntry> entry;
        if (row.step())
            entry = LocalEntry{row.column_int(0), static_cast<qint32>(row.column_int(1)), row.column_text(2),
                               store::parse_stored_time(row.column_text(3)), row.column_text(4),
                               QDate::fromString(row.column_text(5), Qt::ISODate), version_at(row, 6), version_at(row, 9)};
        row.reset();
        return entry;
    }

    std::optional<Tombstone> tombstone(const QString& uuid)
    {
        Statement& row = db_.prepared(kTombstoneSql);
        row.bind(1, uuid);
        std::optional<Tombstone> found;
        if (row.step())
            found = Tombstone{row.column_text(0) == QLatin1String("journal"), version_at(row, 1), version_at(row, 4)};
        row.reset();
        return found;
    }

    qint64 installation(const Version& version) { return store::installation_number(db_, version.installation); }

    // Every row the merge writes comes through here, with the version it takes.
    void put_base(const QString& uuid, const Version& base)
    {
        if (outgoing_mark_ != 0)
            db_.prepared(kPassOnSql).bind(1, uuid).bind(2, outgoing_mark_).run();
        if (base.is_null())
            db_.prepared(kDropBaseSql).bind(1, uuid).run();
        else
            db_.prepared(kPutBaseSql).bind(1, uuid).bind(2, base.time).bind(3, base.count).bind(4, installation(base)).run();
    }

    void put_tombstone(const Record& record, const QString& journal_uuid)
    {
        db_.prepared(kPutTombstoneSql)
            .bind(1, record.uuid)
            .bind(2, record.kind == RecordKind::JournalDeleted ? QStringLiteral("journal") : QStringLiteral("entry"))
            .bind(3, journal_uuid)
            .bind(4, record.version.time)
            .bind(5, record.version.count)
            .bind(6, installation(record.version))
            .run();
        put_base(record.uuid, record.base);
    }

    void set_journal_identity(qint32 journal_id, const QString& uuid, const Version& version, const Version& base)
    {
        db_.prepared(kJournalIdentitySql)
            .bind(1, uuid)
            .bind(2, version.time)
            .bind(3, version.count)
            .bind(4, installation(version))
            .bind(5, journal_id)
            .run();
        put_base(uuid, base);
    }

    void set_entry_identity(qint64 rowid, const QString& uuid, const QDate& day, const Version& version,
                            const Version& base)
    {
        db_.prepared(kEntryIdentitySql)
            .bind(1, uuid)
            .bind(2, day.toString(Qt::ISODate))
            .bind(3, version.time)
            .bind(4, version.count)
            .bind(5, installation(version))
            .bind(6, rowid)
            .run();
        put_base(uuid, base);
    }

    // The name a journal `uuid` takes when it wants `name`: a journal of another identity holding
    // it keeps it when its UUID is the lower, else gives it up for a free one; every computer
    // decides alike, so they end with the same names.
    QString place_name(const QString& name, const QString& uuid)
    {
        Statement& holder = db_.prepared(kJournalUuidOfNameSql);
        holder.bind(1, name);
        const QString holder_uuid = holder.step() ? holder.column_text(0) : QString();
        holder.reset();
        if (holder_uuid.isEmpty() || holder_uuid == uuid) {
            // A name taken by a journal without an identity yet: it keeps it.
            if (holder_uuid.isEmpty() && exists(kNameTakenSql, name)) {
                const QString free = free_name(name, [this](const QString& n) { return exists(kNameTakenSql, n); });
                note_renamed(name, free);
                return free;
            }
            return name;
        }
        const QString free = free_name(name, [this](const QString& n) { return exists(kNameTakenSql, n); });
        note_renamed(name, free);
        if (holder_uuid < uuid)
            return free;
        // The journal here gives the name up, keeping its version: it did not change.
        const std::optional<LocalJournal> holder_journal = journal_by_uuid(holder_uuid);
        db_.prepared(kRenameJournalSql).bind(1, free).bind(2, holder_journal->journal_id).run();
        set_journal_identity(holder_journal->journal_id, holder_uuid, holder_journal->version, holder_journal->base);
        ++report_.journals_changed;
        report_.renamed_journals.emplace_back(holder_journal->journal_id, free);
        return name;
    }

    void note_renamed(const QString& name, const QString& free)
    {
        report_.notes << QStringLiteral("两本不同的日记都叫“%1”：两本都保留了，其中一本改名为“%2”。").arg(name, free);
    }

    static QString flag(bool is_protected) { return is_protected ? QStringLiteral("1") : QStringLiteral("0"); }

    void put_journal(const Record& record)
    {
        const std::optional<LocalJournal> here = journal_by_uuid(record.uuid);
        if (!here) {
            const std::optional<Tombstone> gone = tombstone(record.uuid);
            if (gone && gone->journal) { // deleted everywhere once seen
                ++report_.unchanged;
                return;
            }
            const QString name = place_name(record.name, record.uuid);
            db_.prepared(kAddJournalSql).bind(1, name).bind(2, record.password_digest).bind(3, flag(record.is_protected)).run();
            set_journal_identity(static_cast<qint32>(db_.last_insert_rowid()), record.uuid, record.version, record.base);
            ++report_.journals_added;
            return;
        }
        const Decision decision = decide(here->version, here->base, record.version, record.base);
        if (decision == Decision::Same || decision == Decision::Older) {
            ++report_.unchanged;
            return;
        }
        if (decision == Decision::ConcurrentOlder) {
            ++report_.unchanged;
            report_.notes << QStringLiteral("日记“%1”的名称或密码在两处同时被修改过，保留了较新的一次修改。").arg(here->name);
            return;
        }
        const bool same = here->name == record.name && here->password == record.password_digest &&
                          store::Journal{0, {}, {}, here->protected_flag}.is_protected() == record.is_protected;
        if (same) {
            set_journal_identity(here->journal_id, record.uuid, record.version, record.base);
            ++report_.unchanged;
            return;
        }
        const QString name = here->name == record.name ? record.name : place_name(record.name, record.uuid);
        db_.prepared(kChangeJournalSql)
            .bind(1, name)
            .bind(2, record.password_digest)
            .bind(3, flag(record.is_protected))
            .bind(4, here->journal_id)
            .run();
        set_journal_identity(here->journal_id, record.uuid, record.version, record.base);
        ++report_.journals_changed;
        if (name != here->name)
            report_.renamed_journals.emplace_back(here->journal_id, name);
        if (decision == Decision::ConcurrentNewer)
            report_.notes << QStringLiteral("日记“%1”的名称或密码在两处同时被修改过，保留了较新的一次修改。").arg(name);
        else if (name != here->name)
            report_.notes << QStringLiteral("日记“%1”在另一处改名为“%2”。").arg(here->name, name);
    }

    void delete_journal(const Record& record)
    {
        const std::optional<LocalJournal> here = journal_by_uuid(record.uuid);
        if (!here) {
            const std::optional<Tombstone> gone = tombstone(record.uuid);
            if (!gone || gone->version < record.version)
                put_tombstone(record, QString());
            ++report_.unchanged;
            return;
        }
        Statement(db_, store::schema::kDeleteEntriesOfJournal).bind(1, here->journal_id).run();
        db_.prepared(kDeleteJournalSql).bind(1, here->journal_id).run();
        put_tombstone(record, QString());
        if (observer_)
            observer_->follow_deleted_journal(db_, here->journal_id);
        deleted_entries_ = true;
        ++report_.journals_deleted;
        report_.deleted_journals.push_back(here->journal_id);
        report_.notes << QStringLiteral("日记“%1”在另一处被删除了，这里也删除了它和它的全部日记。").arg(here->name);
    }

    // The text the day is filed under: the sender's when it reads as that day here, else the day
    // in this diary's current format (the ISO day is the truth).
    QString date_text_for(const Record& record) const
    {
        const std::optional<QDate> read = dates_.date_of(record.date_text);
        if (read && *read == record.day)
            return record.date_text;
        return store::date_text(record.day);
    }

    qint64 add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text,
                     const QString& uuid, const QDate& day, const Version& version, const Version& base)
    {
        db_.prepared(store::schema::kAddNumberedEntry).bind(1, journal_id).bind(2, date_text).bind(3, store::stored_time(time)).bind(4, text).run();
        const qint64 rowid = db_.last_insert_rowid();
        set_entry_identity(rowid, uuid, day, version, base);
        if (observer_)
            observer_->follow_added_entry(db_, journal_id, rowid, text);
        return rowid;
    }

    // Keeps a losing text as an entry of its own, once: a copy already made (or deleted since) stays as it is.
    void keep_copy(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text, const QDate& day,
                   const QString& uuid, const Version& losing)
    {
        const QString copy = conflict_copy_uuid(uuid, losing);
        if (entry_by_uuid(copy) || tombstone(copy))
            return;
        add_entry(journal_id, date_text, time, conflict_copy_text(text), copy, day, losing, Version{});
        ++report_.conflict_copies;
    }

    void change_entry(const LocalEntry& here, qint32 journal_id, const Record& record)
    {
        const QString date_text = record.day == here.day ? here.date_text : date_text_for(record);
        db_.prepared(kChangeEntrySql)
            .bind(1, journal_id)
            .bind(2, date_text)
            .bind(3, store::stored_time(record.time))
            .bind(4, record.text)
            .bind(5, here.rowid)
            .run();
        set_entry_identity(here.rowid, record.uuid, record.day, record.version, record.base);
        if (observer_) {
            if (journal_id == here.journal_id) {
                observer_->follow_changed_entry(db_, journal_id, here.rowid, here.text, record.text);
            } else {
                observer_->follow_deleted_entry(db_, here.journal_id, here.rowid, here.text);
                observer_->follow_added_entry(db_, journal_id, here.rowid, record.text);
            }
        }
    }

    void put_entry(const Record& record)
    {
        const std::optional<LocalJournal> journal = journal_by_uuid(record.journal_uuid);
        if (!journal) {
            const std::optional<Tombstone> gone = tombstone(record.journal_uuid);
            if (gone && gone->journal) {
                ++report_.unchanged;
            } else {
                ++report_.refused;
                ++refused_journal_;
            }
            return;
        }
        const std::optional<LocalEntry> here = entry_by_uuid(record.uuid);
        if (!here) {
            const std::optional<Tombstone> gone = tombstone(record.uuid);
            if (gone && saw(gone->version, gone->base, record.version)) {
                ++report_.unchanged;
                return;
            }
            add_entry(journal->journal_id, date_text_for(record), record.time, record.text, record.uuid, record.day,
                      record.version, record.base);
            if (gone) {
                // Deleted here without having seen this edit: the edit survives.
                db_.prepared(kDropTombstoneSql).bind(1, record.uuid).run();
                ++kept_edits_;
            }
            ++report_.entries_added;
            return;
        }
        const bool same_content = here->journal_id == journal->journal_id && here->day == record.day &&
                                  here->time == record.time && here->text == record.text;
        switch (decide(here->version, here->base, record.version, record.base)) {
        case Decision::Same:
        case Decision::Older:
            ++report_.unchanged;
            return;
        case Decision::Newer:
            if (same_content) {
                set_entry_identity(here->rowid, record.uuid, record.day, record.version, record.base);
                ++report_.unchanged;
            } else {
                change_entry(*here, journal->journal_id, record);
                ++report_.entries_changed;
            }
            return;
        case Decision::ConcurrentNewer:
            if (same_content) {
                set_entry_identity(here->rowid, record.uuid, record.day, record.version, record.base);
                ++report_.unchanged;
                return;
            }
            change_entry(*here, journal->journal_id, record);
            ++report_.entries_changed;
            if (here->text != record.text)
                keep_copy(here->journal_id, here->date_text, here->time, here->text, here->day, record.uuid, here->version);
            return;
        case Decision::ConcurrentOlder:
            ++report_.unchanged;
            if (here->text != record.text)
                keep_copy(journal->journal_id, date_text_for(record), record.time, record.text, record.day, record.uuid,
                          record.version);
            return;
        }
    }

    void delete_entry(const Record& record)
    {
        const std::optional<LocalEntry> here = entry_by_uuid(record.uuid);
        if (!here) {
            const std::optional<Tombstone> gone = tombstone(record.uuid);
            if (!gone || gone->version < record.version)
                put_tombstone(record, record.journal_uuid);
            ++report_.unchanged;
            return;
        }
        // A delete removes only what it had seen: an edit made meanwhile elsewhere stays.
        if (!saw(record.version, record.base, here->version) || !(here->version < record.version)) {
            ++report_.unchanged;
            ++kept_edits_;
            return;
        }
        db_.prepared(kDeleteEntrySql).bind(1, here->rowid).run();
        put_tombstone(record, record.journal_uuid);
        if (observer_)
            observer_->follow_deleted_entry(db_, here->journal_id, here->rowid, here->text);
        deleted_entries_ = true;
        ++report_.entries_deleted;
    }

    Database& db_;
    const store::DateReader& dates_;
    store::WriteObserver* observer_;
    MergeReport& report_;
    const qint64 now_;
    Version newest_;
    qint64 outgoing_mark_ = 0; // 0: nothing is passed on
    bool deleted_entries_ = false;
    int refused_journal_ = 0;
    int kept_edits_ = 0;
};

// Journals first (entries need theirs), then their deletions (which make entries of theirs moot),
// then entries and their deletions, each group in the order given.
int rank(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Journal:
        return 0;
    case RecordKind::JournalDeleted:
        return 1;
    case RecordKind::Entry:
    case RecordKind::EntryDeleted:
        return 2;
    }
    return 2;
}

} // namespace

store::DateReader recorded_dates(const store::Database& db)
{
    std::vector<store::DateFormat> formats;
    Statement exists(db, kDateFormatsExistSql);
    if (exists.step()) {
        Statement rows(db, kRecordedFormatsSql);
        while (rows.step())
            formats.push_back(store::DateFormat{rows.column_text(0), rows.column_text(1)});
    }
    return store::DateReader(formats);
}

MergeReport apply_records(store::Database& db, const std::vector<Record>& records, bool dry_run,
                          store::WriteObserver* observer)
{
    return apply_records(db, records, dry_run, observer, recorded_dates(db));
}

MergeReport apply_records(store::JournalStore& store, const std::vector<Record>& records, bool dry_run,
                          store::WriteObserver* observer)
{
    return apply_records(store.database(), records, dry_run, observer, store.date_reader());
}

namespace {

MergeReport apply(store::Database& db, const std::vector<Record>& records, bool dry_run, store::WriteObserver* observer,
                  const store::DateReader& dates, bool pass_on)
{
    // A diary not yet brought up to this build's schema (the upkeep does it at start-up) is now.
    if (!db.in_transaction() && (!store::has_identity(db) || !has_version_bases(db)))
        store::schema::upgrade(db);
    if (!store::has_identity(db))
        throw store::StoreError(store::StoreError::Kind::Failed, 0,
                                QStringLiteral("这本日记还没有准备好合并，请稍后再试。"), "the diary has no identity tables yet");
    std::vector<const Record*> ordered;
    ordered.reserve(records.size());
    for (const Record& record : records)
        ordered.push_back(&record);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Record* a, const Record* b) { return rank(a->kind) < rank(b->kind); });

    MergeReport report;
    store::Transaction transaction(db);
    if (!has_version_bases(db))
        db.exec(store::schema::kVersionBases);
    // What this diary's own writers left unsettled gets its version first: it is compared below.
    store::settle_identities(db, dates);
    // Rows the triggers make beside the merge's own (an entry's tombstone when its journal goes)
    // carry a version of this writer.
    store::begin_writing(db);
    Merger merger(db, dates, dry_run ? nullptr : observer, report, pass_on);
    for (const Record* record : ordered)
        merger.apply(*record);
    merger.finish();
    store::finish_writing(db);
    // A dry run did it all, to count it exactly, and leaves it all undone.
    if (!dry_run)
        transaction.commit();
    return report;
}

} // namespace

MergeReport apply_records(store::Database& db, const std::vector<Record>& records, bool dry_run,
                          store::WriteObserver* observer, const store::DateReader& dates)
{
    return apply(db, records, dry_run, observer, dates, true);
}

MergeReport apply_segment_records(store::Database& db, const std::vector<Record>& records, store::WriteObserver* observer)
{
    return apply(db, records, false, observer, recorded_dates(db), false);
}

} // namespace syncing
