#include "diary.h"

#include "search_index.h"
#include "sqlite.h"

#include <algorithm>
#include <QFile>

#include <sys/stat.h>


namespace diary {

namespace {

// Frames in the log after which the window's commit asks the indexing worker for a checkpoint.
// Small, so the log's file soon stops growing and an entry's write overwrites it in place.
constexpr int kCheckpointFrames = 256;
// How often the window looks for another connection's writes: a change shows within a second.
constexpr int kOtherWritersMs = 500;
// When the date formats are learnt at the latest after the opening, should start-up not ask first.
constexpr int kLearnDatesLatestMs = 1000;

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

// The file at the path, by device and inode; nullopt when there is none.
std::optional<std::pair<quint64, quint64>> file_at(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::make_pair(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino));
}

store::StoreError wrong_password()
{
    return store::StoreError(store::StoreError::Kind::WrongJournalPassword, 0, QStringLiteral("密码输入错误，请重新输入！"),
                      "the typed password is not the journal's");
}

// Reads the recorded date formats while the windows are built. The entries of an earlier build
// that no recorded format reads are left to learn_date_formats: in a big file that reads
// every entry, and the first window never waits for it. Only read: what is learnt is recorded
// once the whole-file check passed (record_date_formats). The windows' connection also leaves
// each added entry for the index's catch-up.
std::unique_ptr<store::JournalStore> with_date_formats(std::unique_ptr<store::JournalStore> store)
{
    store->set_write_observer(&search::search_index_keeper_for_later_adds());
    store->learn_date_formats_elsewhere(true);
    try {
        store->date_reader();
    } catch (const store::StoreError& error) {
        qInfo("reading the date formats failed: %s", error.what());
    }
    return store;
}

std::function<void()>& before_learning_dates()
{
    static std::function<void()> hook;
    return hook;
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
            if (store_ && store_->file_replaced()) {
                other_writers_.stop();
                emit file_replaced();
                return;
            }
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
    {
        const std::lock_guard<std::mutex> lock(opened_mutex_);
        opened_file_ = file_at(path_);
    }
    other_writers_.start();
    // Not before the first frame: the worker's reading competes with it for the processor and
    // raises the memory the window starts with. Start-up calls it at the frame; this is for
    // a window shown otherwise.
    QTimer::singleShot(kLearnDatesLatestMs, this, [this, round = learning_round_] {
        if (round == learning_round_)
            learn_date_formats();
    });
}

void Diary::set_before_learning_dates(std::function<void()> hook) { before_learning_dates() = std::move(hook); }

void Diary::learn_date_formats()
{
    if (!store_ || learning_)
        return;
    try {
        if (!store_->date_formats_left_to_learn())
            return;
    } catch (const store::StoreError& error) {
        qInfo("reading the date formats failed: %s", error.what());
        return;
    }
    const int round = learning_round_;
    learning_ = std::make_unique<store::Worker>([this, round](const store::StopToken& stop) {
        try {
            if (before_learning_dates())
                before_learning_dates()();
            const auto connection = open_connection(store::Access::ReadOnly);
            const store::InterruptOn interrupt(connection->database(), stop);
            const store::JournalStore::LearntDateFormats learnt = connection->learnt_date_formats();
            QMetaObject::invokeMethod(
                this,
                [this, round, learnt] {
                    if (round != learning_round_ || !store_)
                        return;
                    const bool new_formats = store_->take_date_formats(learnt);
                    if (record_when_learnt_)
                        record_date_formats();
                    // The days and marks drawn so far miss the entries of the formats learnt.
                    if (new_formats)
                        emit changed_elsewhere();
                },
                Qt::QueuedConnection);
        } catch (const store::StoreError& error) {
            if (error.kind() == store::StoreError::Kind::Interrupted)
                return; // the diary is closing
            qInfo("learning the date formats failed: %s", error.what());
            // The window's connection learns them itself then, as it reads.
            QMetaObject::invokeMethod(
                this,
                [this, round] {
                    if (round != learning_round_ || !store_)
                        return;
                    store_->learn_date_formats_elsewhere(false);
                    emit changed_elsewhere();
                },
                Qt::QueuedConnection);
        }
    });
}

void Diary::record_date_formats()
{
    try {
        if (store().date_formats_left_to_learn()) {
            record_when_learnt_ = true;
            return;
        }
        record_when_learnt_ = false;
        store().record_date_formats();
    } catch (const store::StoreError& error) {
        qInfo("recording the date formats failed: %s", error.what());
    }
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
    learning_.reset();
    ++learning_round_;
    record_when_learnt_ = false;
    store_.reset();
    const std::lock_guard<std::mutex> lock(opened_mutex_);
    opened_file_.reset();
    drafts_held_ = false;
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
    {
        const std::lock_guard<std::mutex> lock(opened_mutex_);
        if (opened_file_ && file_at(path_) != opened_file_)
            throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("日记文件已经被另一个文件替换了。"),
                                    "another file took the store's place; the one opened is still open");
    }
    return search::open_indexed_store(path_, database_password_.text(), access);
}

std::unique_ptr<store::JournalStore> Diary::worker_connection() const
{
    auto connection = open_connection(store::Access::ReadWrite);
    connection->set_before_write([this] { traffic_.let_the_window_go_first(); });
    return connection;
}

void Diary::announce_merge(const std::vector<qint32>& deleted_journals,
                           const std::vector<std::pair<qint32, QString>>& renamed_journals, bool changed_anything)
{
    for (const qint32 journal_id : deleted_journals)
        emit journal_deleted(journal_id);
    for (const auto& [journal_id, name] : renamed_journals)
        emit journal_renamed(journal_id, name);
    // The day and the bold days are drawn again as for any other writer.
    if (changed_anything)
        emit changed_elsewhere();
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

qint64 Diary::add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text,
                        bool typed)
{
    const qint64 rowid = store().add_entry(journal_id, date_text, time, text, typed);
    last_added_.emplace(journal_id, date_text);
    emit entry_added(journal_id);
    return rowid;
}

void Diary::imported(qint32 journal_id, bool made, const QString& name)
{
    if (made)
        emit journal_added(journal_id, name);
    emit entry_added(journal_id);
}

store::LastImport Diary::last_import() { return store::last_import(store().database()); }

int Diary::undo_last_import()
{
    const store::LastImport last = last_import();
    // The search index loses each entry's terms with it, as a delete of the window's does.
    const int removed = store::undo_last_import(store(), &search::search_index_keeper());
    emit entry_changed(last.journal_id);
    if (last.made_journal) {
        const std::vector<store::Journal> journals = store().journals();
        if (std::none_of(journals.begin(), journals.end(),
                         [&last](const store::Journal& journal) { return journal.journal_id == last.journal_id; }))
            emit journal_deleted(last.journal_id);
    }
    return removed;
}
void Diary::save_draft(qint32 journal_id, const QString& date_text, const QString& text)
{
    if (drafts_held_)
        throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("日记文件已损坏，草稿没有保存。"),
                                "the damaged file is kept as it is until it is set aside");
    store::JournalStore& journals = store();
    journals.reopen_if_read_only();
    store::save_draft(journals.database(), journal_id, date_text, text);
}

std::optional<store::Draft> Diary::draft_of(qint32 journal_id) { return store::draft_of(store().database(), journal_id); }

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
    emit journal_password_changed(journal.journal_id);
}

} // namespace diary
