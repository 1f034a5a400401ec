#include "diary.h"

#include "search_index.h"

#include <QDir>
#include <QFileInfo>

namespace store {

namespace {

// Tells the WaitNotice of a call for as long as it lives, on every way out.
class Waiting {
public:
    explicit Waiting(const Diary::WaitNotice& notice) : notice_(notice)
    {
        if (notice_)
            notice_(true);
    }
    ~Waiting()
    {
        if (notice_)
            notice_(false);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    const Diary::WaitNotice& notice_;
};

} // namespace

Diary::Diary(const QString& path, const QString& database_password, QObject* parent)
    : QObject(parent), path_(path), database_password_(database_password),
      opening_(std::async(std::launch::async, [this] { return open_connection(Access::ReadWrite); })),
      searcher_([this] { return open_connection(Access::ReadWrite); }, [this] { drop_leftover_indexes_later(); })
{
}

// The searcher may start the clearing of leftovers: it stops first. The future's destructor
// waits for an opening still running.
Diary::~Diary()
{
    searcher_.shut_down();
    stop_dropping_leftovers();
}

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
    return open_indexed_store(path_, database_password_, access);
}

QString Diary::backup_dir() const { return QFileInfo(path_).dir().filePath(kSnapshotFolderName); }

SnapshotOutcome Diary::take_snapshot_if_due(const StopToken* stop) const
{
    return store::take_snapshot_if_due(path_, database_password_, backup_dir(), QDateTime::currentDateTime(), stop);
}

std::optional<SnapshotInfo> Diary::restore_offer(const StoreError& failure) const
{
    return store::restore_offer(failure, backup_dir(), database_password_);
}

std::optional<SnapshotInfo> Diary::newest_good_snapshot() const
{
    return store::newest_good_snapshot(backup_dir(), database_password_);
}

void Diary::restore(const SnapshotInfo& snapshot)
{
    if (opening_.valid()) {
        try {
            opening_.get();
        } catch (const StoreError&) {
            // the broken store this restore replaces
        }
    }
    searcher_.shut_down();
    stop_dropping_leftovers();
    store_.reset();
    const QString moved_aside = restore_snapshot(snapshot.path, path_, QDateTime::currentDateTime());
    qInfo("restored the diary from %s; the broken file is kept as %s", qPrintable(snapshot.path),
          qPrintable(moved_aside.isEmpty() ? QStringLiteral("(none)") : moved_aside));
}

// A journal is handed over before its entries can be changed: an index an earlier build made is
// indexed afresh on the worker meanwhile, so a change need not do it while the window waits.
void Diary::hand_over(const QString& name, qint32 journal_id)
{
    emit journal_handed_over(name, journal_id);
    drop_leftover_indexes_later();
}

Journal Diary::journal_named(const QString& name)
{
    auto journal = store().journal_by_name(name);
    if (!journal)
        throw StoreError(StoreError::Kind::JournalGone, 0, QStringLiteral("这本日记已经不存在了。"),
                         "no journal has the name asked for");
    return std::move(*journal);
}

qint32 Diary::open_journal(const QString& name, const QString& typed, const WaitNotice& waiting)
{
    const std::optional<Journal> journal = journal_named(name);
    if (journal->is_protected()) {
        bool matches = false;
        {
            const Waiting wait(waiting);
            matches = password_matches(typed, journal->password);
        }
        if (!matches)
            throw StoreError(StoreError::Kind::WrongJournalPassword, 0,
                             QStringLiteral("密码输入错误，请重新输入！"), "the typed password is not the journal's");
    }
    hand_over(name, journal->journal_id);
    return journal->journal_id;
}

qint32 Diary::add_journal(const QString& name, const QString& password, const WaitNotice& waiting)
{
    std::optional<Journal> journal;
    {
        const Waiting wait(waiting);
        JournalStore& journals = store();
        journals.add_journal(name, password);
        // The caption shows the name as the store holds it, so read the row back.
        journal = journals.journal_by_name(name);
    }
    if (!journal)
        throw StoreError(StoreError::Kind::JournalGone, 0, QStringLiteral("这本日记刚刚创建，却已经找不到了。"),
                         "the new journal was deleted at once");
    emit journal_added(journal->journal_id, journal->name);
    hand_over(journal->name, journal->journal_id);
    return journal->journal_id;
}

qint32 Diary::delete_journal(const QString& name)
{
    const qint32 deleted = store().delete_journal(name);
    if (deleted != 0)
    {
        drop_leftover_indexes_later();
        emit journal_deleted(deleted);
    }
    return deleted;
}

void Diary::add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text)
{
    store().add_entry(journal_id, date_text, time, text);
    emit entry_added(journal_id);
}

void Diary::update_entry(qint32 journal_id, qint64 rowid, const QString& text)
{
    store().update_entry(journal_id, rowid, text);
    emit entry_changed(journal_id);
}

void Diary::delete_entry(qint32 journal_id, qint64 rowid)
{
    store().delete_entry(journal_id, rowid);
    emit entry_changed(journal_id);
}

void Diary::rename_journal(const QString& name, const QString& new_name)
{
    const Journal journal = journal_named(name);
    store().rename_journal(journal.journal_id, new_name);
    emit journal_renamed(journal.journal_id, new_name);
}

bool Diary::is_protected(const QString& name) { return journal_named(name).is_protected(); }

void Diary::change_password(const QString& name, const QString& old_typed, const QString& new_password,
                            const WaitNotice& waiting)
{
    if (new_password.size() > kMaxPasswordLength)
        throw StoreError(StoreError::Kind::PasswordTooLong, 0, kPasswordTooLongMessage,
                         "password of " + std::to_string(new_password.size()) + " characters");
    const Journal journal = journal_named(name);
    const bool protect = !new_password.isEmpty();
    QString digest = kNoPasswordDigest;
    {
        // Both digests are slow on purpose; neither holds the write lock.
        const Waiting wait(waiting);
        if (journal.is_protected() && !password_matches(old_typed, journal.password))
            throw StoreError(StoreError::Kind::WrongJournalPassword, 0,
                             QStringLiteral("密码输入错误，请重新输入！"), "the typed password is not the journal's");
        if (protect)
            digest = password_digest(new_password);
    }
    store().replace_password(journal.journal_id, journal.password, digest, protect);
}

void Diary::drop_leftover_indexes_later()
{
    const std::lock_guard<std::mutex> lock(leftovers_mutex_);
    leftovers_again_ = true;
    if (leftovers_running_ || leftovers_stopped_)
        return;
    leftovers_running_ = true;
    // The last worker has finished its loop (it cleared leftovers_running_): this only reaps it.
    dropping_leftovers_ = std::make_unique<Worker>([this](const StopToken& stop) { drop_leftovers(stop); });
}

void Diary::drop_leftovers(const StopToken& stop)
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(leftovers_mutex_);
            if (!leftovers_again_ || stop.stop_requested()) {
                leftovers_running_ = false;
                return;
            }
            leftovers_again_ = false;
        }
        try {
            drop_leftover_indexes(*open_connection(Access::ReadWrite), &stop);
        } catch (const StoreError& error) {
            // Nothing is lost: the leftovers are unreachable, and the next start-up tries again.
            qInfo("dropping the index of deleted journals failed: %s", error.what());
        }
    }
}

void Diary::stop_dropping_leftovers()
{
    std::unique_ptr<Worker> worker;
    {
        const std::lock_guard<std::mutex> lock(leftovers_mutex_);
        leftovers_stopped_ = true;
        worker = std::move(dropping_leftovers_);
    }
    worker.reset(); // asks it to stop and waits
    const std::lock_guard<std::mutex> lock(leftovers_mutex_);
    leftovers_stopped_ = false;
    leftovers_again_ = false;
    leftovers_running_ = false;
}

} // namespace store
