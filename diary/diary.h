#pragma once
// The diary of one running program: the one connection to the store that every window shares,
// the journal rules (a protected journal opens only with its password) and the hand-over of
// journals to the main window. It alone knows the store's path and the database password;
// windows take it by reference and never open the store themselves.

#include "drafts.h"
#include "export.h"
#include "import_entries.h"
#include "journal_store.h"
#include "rules.h"
#include "search_worker.h"
#include "worker.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <future>
#include <optional>
#include <utility>
#include <memory>
#include <mutex>

namespace diary {

class Diary : public QObject {
    Q_OBJECT

public:
    // Starts opening the store at once on a worker thread: keying the connection is slow on
    // purpose, and the windows can be built meanwhile.
    Diary(const QString& path, const QString& database_password, QObject* parent = nullptr);
    ~Diary() override;
    Diary(const Diary&) = delete;
    Diary& operator=(const Diary&) = delete;

    // Waits for the opening to finish, once before the first window. Throws StoreError when the
    // store cannot be opened (the next call tries again). Does nothing when open.
    void open();
    // Records in the file the date formats learnt, once the whole-file check said the file is
    // sound: nothing is written to a file before that. While they are still being learnt, they are
    // recorded when they arrive. Never throws.
    void record_date_formats();
    // Starts learning, on a worker, the formats of the date texts the opening left unread (an
    // earlier build's entries: in a big file that reads every entry); what it learns is taken in
    // on this thread and the windows are told (changed_elsewhere). Once per opening; called at
    // the main window's first frame, and a moment after open() at the latest.
    void learn_date_formats();
    // For tests: runs on the worker that learns the date formats of an earlier build's entries,
    // before it reads them.
    static void set_before_learning_dates(std::function<void()> hook);
    // Closes the process's connection (for a restore); open() opens the store anew.
    void close_connection();
    // The process's one connection, for the user-interface thread. Throws StoreError when the
    // diary is not open.
    store::JournalStore& store();

    const QString& path() const { return path_; }
    const QString& database_password() const { return database_password_.text(); }
    // A further connection of its own, for work on another thread (a read-only one never writes
    // the file). Safe to call from any thread; throws StoreError.
    std::unique_ptr<store::JournalStore> open_connection(store::Access access) const;
    // A connection for a worker: each of its write transactions lets a waiting window write
    // first, so batch after batch never keeps the window out. Throws StoreError.
    std::unique_ptr<store::JournalStore> worker_connection() const;
    // What the window's connection is doing, for the workers that step aside for it.
    store::WindowTraffic& traffic() { return traffic_; }

    // What the windows read, through the one connection. Each throws StoreError.
    std::vector<store::Journal> journals() { return store().journals(); }
    std::vector<store::Entry> entries_of_day(qint32 journal_id, const QString& date_text)
    {
        return store().entries_of_day(journal_id, date_text);
    }
    QSet<QString> days_with_entries(qint32 journal_id, const QStringList& date_texts)
    {
        return store().days_with_entries(journal_id, date_texts);
    }
    // A day's entries and the days with entries under every format the diary's dates were
    // written in, and how to read and show a stored date text (date_formats.h).
    std::vector<store::Entry> entries_of_date(qint32 journal_id, const QDate& date)
    {
        return store().entries_of_date(journal_id, date);
    }
    QSet<QDate> dates_with_entries(qint32 journal_id, const QDate& first, const QDate& last)
    {
        return store().dates_with_entries(journal_id, first, last);
    }
    store::DateReader date_reader() { return store().date_reader(); }

    // Told true before the slow step of a call (the password digest, waiting for a busy store)
    // and false after it, so a window can show its wait cursor for that step alone: not over the
    // main window's own messages during the hand-over.
    using WaitNotice = std::function<void(bool waiting)>;

    // Opens the journal of that name: a protected one only when `typed`, exactly as typed, is its
    // password. Hands it to the main window and returns its number. Throws StoreError:
    // JournalGone when no journal has that name, WrongJournalPassword when the password does not
    // match.
    qint32 open_journal(const QString& name, const QString& typed, const WaitNotice& waiting = {});
    // Adds a journal (an empty password for none), tells every window and hands it to the main
    // window. Returns its number. Throws StoreError (DuplicateName, PasswordTooLong, JournalGone
    // when another copy of the program deleted it at once).
    qint32 add_journal(const QString& name, const QString& password, const WaitNotice& waiting = {});
    // Deletes the journal of that name with all its entries and tells every window: a protected
    // one only when `typed`, exactly as typed, is its password. Returns the deleted journal's
    // number, or 0 when no journal has that name. Throws StoreError (WrongJournalPassword, also
    // when its password was changed elsewhere since it was checked).
    // A big journal is only hidden here (a short transaction); the upkeep removes its entries
    // and clears its search index.
    qint32 delete_journal(const QString& name, const QString& typed = QString(), const WaitNotice& waiting = {});
    // Files one entry in the journal (durably) and tells every window; the upkeep indexes it
    // afterwards. Returns the entry's rowid. Throws StoreError.
    // `typed`: the writing box's text, whose draft goes with the same commit.
    qint64 add_entry(qint32 journal_id, const QString& date_text, const QTime& time, const QString& text,
                     bool typed = false);

    // The writing box's draft of a journal (drafts.h): kept durably, through the one connection;
    // an empty text removes it. Each throws StoreError.
    void save_draft(qint32 journal_id, const QString& date_text, const QString& text);
    std::optional<store::Draft> draft_of(qint32 journal_id);
    // The file was found damaged: no draft is written into it before it is set aside (a restore
    // closes the windows, which keep their drafts as they close). Until the connection closes.
    void hold_drafts() { drafts_held_ = true; }

    // Gives the entry, as the window read it (entries_of_day), a new text; its date text and time
    // stay. Tells every window. Throws StoreError: EntryGone or EntryChanged when it was deleted
    // or changed elsewhere since it was read; then nothing changed, and the windows are told to
    // draw it again.
    void update_entry(const store::Entry& drawn, const QString& text);
    // Deletes the entry as the window read it, by the same rule. Throws StoreError (EntryGone,
    // EntryChanged).
    void delete_entry(const store::Entry& drawn);
    // Names the journal `name` anew, by the rules of creating one (not empty, not taken), and
    // tells every window. Throws StoreError (EmptyName, DuplicateName, JournalGone).
    void rename_journal(const QString& name, const QString& new_name);
    // Whether the journal of that name has a password, which changing it first asks for.
    // Throws StoreError (JournalGone).
    bool is_protected(const QString& name);
    // Gives the journal of that name a new password (empty for none), a new digest with a new
    // salt. A protected journal's `old_typed` must be its password, exactly as typed; an
    // unprotected one ignores it. Throws StoreError (JournalGone, WrongJournalPassword,
    // PasswordTooLong).
    void change_password(const QString& name, const QString& old_typed, const QString& new_password,
                         const WaitNotice& waiting = {});

    // After an import filed entries into the journal on a worker's connection: tells every window,
    // and the upkeep, which indexes them. `made` when the import made the journal.
    void imported(qint32 journal_id, bool made, const QString& name);
    // What "撤销上次导入" would take back (store::last_import). Throws StoreError.
    store::LastImport last_import();
    // Takes back the last import (store::undo_last_import) and tells every window. Returns how
    // many entries went. Throws StoreError (EntryChanged, Failed).
    int undo_last_import();
    // On the window's thread after a merge into the diary (on a worker's connection): tells every
    // window and the upkeep what it changed, as if each change had been made here.
    void announce_merge(const std::vector<qint32>& deleted_journals,
                        const std::vector<std::pair<qint32, QString>>& renamed_journals, bool changed_anything);

    // Searches on a worker of its own, and brings the search index up to date before the first.
    search::Searcher& searcher() { return searcher_; }

    // After the indexing worker wrote, on the window's thread while it is idle: reads back the
    // pages the next entry of the last day written to needs (see JournalStore::read_ahead_for_entry),
    // then tells index_pass_done.
    void read_ahead();

signals:
    void journal_handed_over(const QString& name, qint32 journal_id);
    void journal_added(qint32 journal_id, const QString& name);
    void journal_deleted(qint32 journal_id);
    void entry_added(qint32 journal_id);
    void entry_changed(qint32 journal_id);
    void journal_renamed(qint32 journal_id, const QString& name);
    void journal_password_changed(qint32 journal_id);
    // The indexing worker finished a pass (the entries added before it are indexed, the log
    // checkpointed when that was asked for).
    void index_pass_done();
    // The window's connection leaves its checkpoints to the indexing worker: one is due.
    void checkpoint_due();
    // The searcher brought the search index up to date (on the searcher's worker thread).
    void search_index_updated();
    // Another connection wrote to the file (another copy of the program, the shell, our own
    // workers): what the windows show may be out of date. Looked for twice a second.
    void changed_elsewhere();
    // The file at the diary's path is no longer the one opened (a sync tool renamed another over
    // it, or it was moved away): nothing more is written into the old one. Told once, within a
    // second; opening the diary again looks anew.
    void file_replaced();

private:
    // Hands a journal to the main window: its name for the caption, then its number.
    void hand_over(const QString& name, qint32 journal_id);
    store::Journal journal_named(const QString& name);
    // Runs a correction of `drawn` and tells the windows, also when it found the entry changed.
    void correct(const store::Entry& drawn, const std::function<void()>& change);

    const QString path_;
    const store::LockedSecret database_password_;
    // The file the window's connection opened (device and inode): no further connection opens
    // another file at the path while that one is still open, since the two would share the log's
    // names. Guarded, and made before the opening below starts: workers open connections too.
    mutable std::mutex opened_mutex_;
    std::optional<std::pair<quint64, quint64>> opened_file_;
    std::future<std::unique_ptr<store::JournalStore>> opening_;
    std::unique_ptr<store::JournalStore> store_;
    std::optional<std::pair<qint32, QString>> last_added_; // the journal and day of the last entry
    bool drafts_held_ = false;
    QTimer other_writers_; // looks for another connection's writes
    store::WindowTraffic traffic_;
    search::Searcher searcher_;
    // The learning of the date formats (learn_date_formats). Declared last: stopped and joined first.
    int learning_round_ = 0; // what a result from an earlier round (before a restore) is told by
    bool record_when_learnt_ = false;
    std::unique_ptr<store::Worker> learning_;
};

} // namespace diary
