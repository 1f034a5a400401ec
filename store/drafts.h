#pragma once
// The writing box's text not yet added as an entry, kept in the diary file (encrypted with it) so
// that quitting, a crash or a power loss loses nothing typed. One draft per journal, under the
// day it would be filed on; a draft is never an entry, and nothing reads it but the main window.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace store {

class Database;

struct Draft {
    qint32 journal_id = 0;
    QString date_text; // the day shown when it was typed
    QString text;
};

// Keeps `text` as the journal's draft for that day, replacing whatever draft the journal had, in a
// transaction of its own (durable when it returns); an empty text removes the draft. Makes the
// table when it is missing. Throws StoreError.
void save_draft(Database& db, qint32 journal_id, const QString& date_text, const QString& text);
// The journal's draft, if it has one. Throws StoreError.
std::optional<Draft> draft_of(Database& db, qint32 journal_id);
// Inside the caller's write transaction: removes the journal's draft (the entry it became was
// added, or the journal deleted). Nothing when the file has no drafts. Throws StoreError.
void drop_draft(Database& db, qint32 journal_id);

} // namespace store
