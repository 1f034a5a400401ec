#pragma once
// The diary's records as the store reads them: a journal, an entry, and an entry a search found.

#include "identity.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <QtGlobal>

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
    qint64 rowid = 0; // which row: two entries may hold the same text at the same time
    // Who it is and which of its versions was read (identity.h); empty and null in a file whose
    // entries have no identity yet.
    QString uuid;
    QDate day; // the calendar day, read from entry_date by the recorded formats
    Version version;
};

// One entry found by a search.
struct Found {
    qint64 rowid = 0; // the entry's place in the order of writing
    QString entry_date;
    QTime entry_time;
    QString entry;
};

} // namespace store
