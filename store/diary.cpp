#include "diary.h"

namespace store {

Diary::Diary(const QString& path, const QString& database_password, QObject* parent)
    : QObject(parent), path_(path), database_password_(database_password),
      opening_(std::async(std::launch::async, [this] { return open_connection(Access::ReadWrite); }))
{
}

// The future's destructor waits for an opening still running.
Diary::~Diary() = default;

JournalStore& Diary::store()
{
    if (!store_) {
        // A failed opening is not remembered: a file fixed meanwhile opens on the next call.
        std::future<std::unique_ptr<JournalStore>> opening = std::move(opening_);
        store_ = opening.valid() ? opening.get() : open_connection(Access::ReadWrite);
    }
    return *store_;
}

std::unique_ptr<JournalStore> Diary::open_connection(Access access) const
{
    return open_journal_store(path_, database_password_, access);
}

void Diary::hand_over(const QString& name, qint32 journal_id) { emit journal_handed_over(name, journal_id); }

qint32 Diary::delete_journal(const QString& name)
{
    const qint32 deleted = store().delete_journal(name);
    if (deleted != 0)
        emit journal_deleted(deleted);
    return deleted;
}

} // namespace store
