#pragma once
// Filing entries read from elsewhere: all of one import in one transaction, each entry with its
// day, time and (where the source has one) UUID, nothing the diary already holds, and a record
// of what was added so the last import can be taken back while none of it was changed.

#include "date_formats.h"
#include "identity.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGlobal>
#include <map>
#include <memory>

namespace store {

class Database;
class JournalStore;
class Statement;
class WriteObserver;

struct ImportEntry {
    QString uuid;      // empty: a new one is given
    QDate day;         // invalid only with a date_text that names no date
    QString date_text; // empty: the day in the current date format
    QTime time;
    QString text;
};

// Whether the diary already holds an entry, as an import decides it: by UUID anywhere in the
// diary, otherwise by journal, day (under any of its date texts), time and text. Reads only.
class DuplicateCheck {
public:
    // `journal_id` 0: a journal not made yet, where only the UUID can match.
    DuplicateCheck(const Database& db, qint32 journal_id, DateReader dates);
    ~DuplicateCheck();
    DuplicateCheck(const DuplicateCheck&) = delete;
    DuplicateCheck& operator=(const DuplicateCheck&) = delete;
    bool holds(const ImportEntry& entry);
    // Whether the UUID was a deleted entry's (it comes back).
    bool was_deleted(const QString& uuid);

private:
    const Database& db_;
    qint32 journal_id_;
    DateReader dates_;
    std::unique_ptr<Statement> by_uuid_;
    std::unique_ptr<Statement> tombstone_;
    std::map<qsizetype, std::unique_ptr<Statement>> by_content_; // by how many date texts
};

// One import, a write transaction from construction to commit(); destroyed uncommitted, it
// leaves the diary as it was.
class EntryImport {
public:
    // Files into the journal `journal_id`, or into a new journal named `new_journal` (given
    // `journal_uuid` when no journal of this diary has it) when journal_id is 0.
    // Throws StoreError (JournalGone, DuplicateName).
    EntryImport(JournalStore& store, qint32 journal_id, const QString& new_journal, const QString& journal_uuid);
    ~EntryImport();
    EntryImport(const EntryImport&) = delete;
    EntryImport& operator=(const EntryImport&) = delete;

    // Files the entry unless the diary holds it already; true when filed. A UUID a deletion left a
    // tombstone of comes back, with a version later than the tombstone's.
    bool add(const ImportEntry& entry);
    // Commits, when anything was added (otherwise nothing is written, not even a new journal).
    // Returns the journal's number.
    qint32 commit();

    int added() const { return added_; }
    int skipped() const { return skipped_; }
    int revived() const { return revived_; }
    qint32 journal_id() const { return journal_id_; }
    bool made_journal() const { return made_journal_; }

private:
    struct Writing;
    JournalStore& store_;
    Database& db_;
    std::unique_ptr<Writing> writing_;
    qint32 journal_id_ = 0;
    bool made_journal_ = false;
    Version version_;
    int added_ = 0;
    int skipped_ = 0;
    int revived_ = 0;
};

// What "撤销上次导入" would take back.
struct LastImport {
    int entries = 0;          // added by it and still there
    int changed = 0;          // of those, changed or deleted since
    qint32 journal_id = 0;
    bool made_journal = false;
};
// The last import that added anything, if any was recorded and not yet taken back. Reads only.
LastImport last_import(const Database& db);

// Removes exactly the entries the last import added (and the journal it made, once empty), in
// one transaction, and forgets it. Tells `observer` (may be null) of each delete. Returns how many
// entries went. Throws StoreError: EntryChanged when any was changed or deleted since (then
// nothing changes), Failed when there is nothing to take back.
int undo_last_import(JournalStore& store, WriteObserver* observer);

} // namespace store
