/*
 * Holds one unsent text per journal in a table made only when a first non-empty text is saved, so
 * reading and dropping first ask whether it exists. Saving runs its own transaction; dropping
 * joins the caller's.
 */
#include "drafts.h"

#include "schema.h"
#include "sqlite.h"

namespace store {

namespace {

constexpr const char* kDraftsExistSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'drafts'";
constexpr const char* kDropDraftSql = "DELETE FROM drafts WHERE journal_id = ?";
constexpr const char* kPutDraftSql = "INSERT INTO drafts(journal_id, entry_date, entry) VALUES (?, ?, ?)";
constexpr const char* kDraftOfSql = "SELECT entry_date, entry FROM drafts WHERE journal_id = ? ORDER BY rowid DESC LIMIT 1";

bool drafts_exist(Database& db)
{
    Statement& probe = db.prepared(kDraftsExistSql);
    const bool exists = probe.step();
    // Left stepping, this cached statement would hold a read transaction open past the commit.
    probe.reset();
    return exists;
}

} // namespace

void save_draft(Database& db, qint32 journal_id, const QString& date_text, const QString& text)
{
    Transaction transaction(db);
    if (!drafts_exist(db)) {
        if (text.isEmpty())
            return;
        db.exec(schema::kDrafts);
    }
    // Deleting first leaves one row however often a journal is saved; an empty text ends with the
    // delete.
    Statement(db, kDropDraftSql).bind(1, journal_id).run();
    if (!text.isEmpty())
        Statement(db, kPutDraftSql).bind(1, journal_id).bind(2, date_text).bind(3, text).run();
    transaction.commit();
}

std::optional<Draft> draft_of(Database& db, qint32 journal_id)
{
    if (!drafts_exist(db))
        return std::nullopt;
    Statement row(db, kDraftOfSql);
    row.bind(1, journal_id);
    if (!row.step())
        return std::nullopt;
    return Draft{journal_id, row.column_text(0), row.column_text(1)};
}

void drop_draft(Database& db, qint32 journal_id)
{
    // Preparing the DELETE without the table would fail, hence the probe.
    if (drafts_exist(db))
        db.prepared(kDropDraftSql).bind(1, journal_id).run();
}

} // namespace store
