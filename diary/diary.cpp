#include "diary.h"

#include "search_index.h"
#include "sqlite.h"


namespace diary {

namespace {

// Frames in the log after which the window's commit asks the indexing worker for a checkpoint.
// Small, so the log's file soon stops growing and an entry's write overwrites it in place.
constexpr int kCheckpointFrames = 256;
// How often the window looks for another connection's writes: a change shows within a second.
constexpr int kOtherWritersMs = 500;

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

store::StoreError wrong_password()
{
    return store::StoreError(store::StoreError::Kind::WrongJournalPassword, 0, QStringLiteral("密码输入错误，请重新输入！"),
                      "the typed password is not the journal's");
}

// Learns the formats of the diary's date texts while the windows are built: in a file from an
// earlier build that reads every entry once. Without it the first day query does the reading.
// The windows' connection also leaves each added entry for the index's catch-up.
std::unique_ptr<store::JournalStore> with_date_formats(std::unique_ptr<store::JournalStore> store)
{
    store->set_write_observer(&search::search_index_keeper_for_later_adds());
    try {
        store->record_date_formats();
    } catch (const store::StoreError& error) {
        qInfo("recording the date formats failed: %s", error.what());
    }
    return store;
}

} // namespace

Diary::Diary(const QString& path, const QString& database_password, QObject* parent)
    : QObject(parent), path_(path), database_password_(database_password),
      opening_(std::async(std::launch::async,
                          [this] { return with_date_formats(open_connection(store::Access::ReadWrite)); })),
      searcher_([this] { return worker_connection(); }, [this] { emit search_index_updated(); })
{
    // PRAGMA data_version reads a counter in shared memory: far less than a frame.
    other_writers_.setInterval(kOtherWritersMs);
    connect(&other_writers_, &QTimer::timeout, this, [this] {
        try {
            if (store_ && store_->written_elsewhere())
                emit changed_elsewhere();
        } catch (const store::StoreError& error) {
            qInfo("looking for other writers failed: %s", error.what());
        }
    });
}

// The future's destructor waits for an opening still running.
Diary::~Diary() = default;

void Diary::open()
{
    if (store_)
        return;
    // A failed opening is not remembered: a file fixed meanwhile opens on the next call.
    std::future<std::unique_ptr<store::JournalStore>> opening = std::move(opening_);
    store_ = opening.valid() ? opening.get() : with_date_formats(open_connection(store::Access::ReadWrite));
    store_->set_busy_notice([this] { traffic_.window_waits(); });
    store_->set_before_write([this] { traffic_.window_writes(); });
    // The window's entries never wait for a checkpoint, nor for the log to be cut back to
    // its kept size: the indexing worker does both.
    store_->database().hand_checkpoints_to(kCheckpointFrames, [this] { emit checkpoint_due(); });
    store_->database().exec("PRAGMA journal_size_limit = -1");
    store_->written_elsewhere(); // from now on
    other_writers_.start();
}

void Diary::close_connection()
{
    if (opening_.valid()) {
        try {
            opening_.get();
        } catch (const store::StoreError&) {
            // the broken store a restore replaces
        }
    }
    other_writers_.stop();
    store_.reset();
}

store::JournalStore& Diary::store()
{
    if (!store_)
        throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("日记文件还没有打开。"),
                         "the diary is used before it was opened");
    return *store_;
}

void Diary::read_ahead()
{
    if (store_ && last_added_) {
        try {
            store_->read_ahead_for_entry(last_added_->first, last_added_->second);
        } catch (const store::StoreError& error) {
            qInfo("reading ahead for the next entry failed: %s", error.what());
        }
    }
    emit index_pass_done();
}

std::unique_ptr<store::JournalStore> Diary::open_connection(store::Access access) const
{
    return search::open_indexed_store(path_, database_password_.text(), access);
}

std::unique_ptr<store::JournalStore> Diary::worker_connection() const
{
    auto connection = open_connection(store::Access::ReadWrite);
    connection->set_before_write([this] { traffic_.let_the_window_go_first(); });
    return connection;
}

void Diary::hand_over(const QString& name, qint32 journal_id) { emit journal_handed_over(name, journal_id); }

store::Journal Diary::journal_named(const QString& name)
{
    auto journal = store().journal_by_name(name);
    if (!journal)
        throw store::StoreError(store::StoreError::Kind::JournalGone, 0, QStringLiteral("这本日记已经不存在了。"),
                         "no journal has the name asked for");
    return std::move(*journal);
}

qint32 Diary::open_journal(const QString& name, const QString& typed, const WaitNotice& waiting)
{
    const std::optional<store::Journal> journal = journal_named(name);
    if (journal->is_protected()) {
        bool matches = false;
        {
            const Waiting wait(waiting);
            matches = store::password_matches(typed, journal->password);
        }
        if (!matches)
            throw wrong_password();
    }
    hand_over(name, journal->journal_id);
    return journal->journal_id;
}

qint32 Diary::add_journal(const QString& name, const QString& password, const WaitNotice& waiting)
{
    std::optional<store::Journal> journal;
    {
        const Waiting wait(waiting);
        store::JournalStore& journals = store();
        journals.add_journal(name, password);
        // The caption shows the name as the store holds it, so read the row back.
        journal = journals.journal_by_name(name);
    }
    if (!journal)
        throw store::StoreError(store::StoreError::Kind::JournalGone, 0, QStringLiteral("这本日记刚刚创建，却已经找不到了。"),
                         "the new journal was deleted at once");
    emit journal_added(journal->journal_id, journal->name);
    hand_over(journal->name, journal->journal_id);
    return journal->journal_id;
}

qint32 Diary::delete_journal(const QString& name, const QString& typed, const WaitNotice& waiting)
{
    const std::optional<store::Journal> journal = store().journal_by_name(name);
    if (!journal)
        return 0;
    // Deleting takes every entry with it, for good: it needs the password as opening does.
    if (journal->is_protected()) {
        bool matches = false;
        {
            const Waiting wait(waiting);
            matches = store::password_matches(typed, journal->password);
        }
        if (!matches)
            throw wrong_password();
    }
    const qint32 deleted = store().delete_journal(*journal);
    if (deleted != 0)
        emit journal_deleted(deleted);
    return deleted;
}

qint64 Diary::add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text)
{
    const qint64 rowid = store().add_entry(journal_id, date_text, time, text);
    last_added_.emplace(journal_id, date_text);
    emit entry_added(journal_id);
    return rowid;
}

void Diary::update_entry(const store::Entry& drawn, const QString& text)
{
    correct(drawn, [&] { store().update_entry(drawn, text); });
}

void Diary::delete_entry(const store::Entry& drawn)
{
    correct(drawn, [&] { store().delete_entry(drawn); });
}

void Diary::correct(const store::Entry& drawn, const std::function<void()>& change)
{
    try {
        change();
    } catch (const store::StoreError& error) {
        // Drawn from a version that is no more: every window draws the entry as it is now.
        if (error.kind() == store::StoreError::Kind::EntryGone || error.kind() == store::StoreError::Kind::EntryChanged)
            emit entry_changed(drawn.journal_id);
        throw;
    }
    emit entry_changed(drawn.journal_id);
}

void Diary::rename_journal(const QString& name, const QString& new_name)
{
    const store::Journal journal = journal_named(name);
    store().rename_journal(journal.journal_id, new_name);
    emit journal_renamed(journal.journal_id, new_name);
}

bool Diary::is_protected(const QString& name) { return journal_named(name).is_protected(); }

void Diary::change_password(const QString& name, const QString& old_typed, const QString& new_password,
                            const WaitNotice& waiting)
{
    store::require_password_length(new_password);
    const store::Journal journal = journal_named(name);
    const bool protect = !new_password.isEmpty();
    QString digest;
    {
        // Both digests are slow on purpose; neither holds the write lock.
        const Waiting wait(waiting);
        if (journal.is_protected() && !store::password_matches(old_typed, journal.password))
            throw wrong_password();
        digest = store::new_password_digest(new_password);
    }
    store().replace_password(journal.journal_id, journal.password, digest, protect);
}

} // namespace diary
