#pragma once
// What moves between two copies of the diary (another computer's segments, another diary file
// merged in): whole records of journals and entries with their identity and version, and the
// deletions. The merge rules (merge.h) decide what each does to a diary.

#include "identity.h"

#include <QDate>
#include <QString>
#include <QTime>

namespace syncing {

enum class RecordKind { Journal, Entry, JournalDeleted, EntryDeleted };

struct Record {
    RecordKind kind = RecordKind::Entry;
    QString uuid;           // the journal's or the entry's
    store::Version version; // its installation is the writer's installation UUID, not a file's number
    // The version this one replaced or deleted (null for a first version): a delete removes only
    // what it had seen, and two versions made from the same base are a concurrent edit.
    store::Version base;

    // A journal
    QString name;
    QString password_digest; // "None" or the stored digest, as the journals table keeps it
    bool is_protected = false;

    // An entry (and the journal an entry deletion belonged to)
    QString journal_uuid;
    QDate day;
    QString date_text; // as it was stored where it was written
    QTime time;
    QString text;
};

} // namespace syncing
