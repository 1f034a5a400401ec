#pragma once
// The diary as one running program has it: the Diary over the store beside the program, the
// Upkeep of its file, the registry of the windows that exist once, and the main window that takes
// every journal handed over through the Diary.

#include "diary.h"
#include "sqlite.h"
#include "settings.h"
#include "upkeep.h"
#include "composition.h"
#include "idle_watch.h"
#include "window_registry.h"

#include <QObject>
#include <memory>
#include <utility>

class frmJournal;
namespace upkeep {
class SyncRunner;
}

namespace app {

class Session : public QObject {
    Q_OBJECT

public:
    // Starts opening the store named by the settings (see diary::Diary).
    explicit Session(const platform::Settings& settings, QObject* parent = nullptr);
    ~Session() override;

    diary::Diary& diary() { return diary_; }
    upkeep::Upkeep& upkeep() { return upkeep_; }
    // The windows that exist once: the main window, the selection, new journal, search and
    // About windows, the help viewer.
    platform::WindowRegistry& windows() { return windows_; }
    // The open main window, if any.
    frmJournal* main_window() const;
    // Shows the main window, making it (centred on the screen) when none is open; opens the
    // diary first when it is not open. Throws store::StoreError when the diary cannot be opened.
    frmJournal* show_main_window();
    // Checks every page of the store on a thread of its own and signals damaged when the file is
    // damaged; once it has passed, the upkeep's jobs start (see upkeep::Upkeep).
    // The sync with other computers starts with it.
    void start_whole_file_check();
    // The sync with other computers through the folder chosen in "同步".
    upkeep::SyncRunner& sync() { return *sync_; }
    // Closes every window and puts the snapshot in place of the store; the main window is then
    // shown again over it. Returns what the restore recovered besides the snapshot. Throws
    // store::StoreError, leaving no window open.
    snapshots::RestoreOutcome restore_and_reopen(const snapshots::SnapshotInfo& snapshot);
    // The store was found damaged: from now on no connection of ours may checkpoint into it or
    // delete its log when it closes (the program may quit before a restore sets them aside).
    // Throws store::StoreError.
    void keep_damaged_store_as_it_is();

    // The file at the diary's path was replaced (a sync tool renamed another over it): every
    // window closes, both sides are merged into the file now at the path, the main window comes
    // back over it and says in a box what happened.
    void take_in_replaced_file();

    // The screen locked, or no window had input for lock_after_minutes: a protected current
    // journal is closed (frmJournal::lock_journal) and opens again only with its password. An
    // unprotected one stays.
    void lock_protected_journal();
    // What tells the session that the user walked away.
    platform::IdleWatch& idle_watch() { return idle_watch_; }

signals:
    void damaged(const QString& user_message, const QString& detail);

private:
    void take_journal(const QString& name, qint32 journal_id);
    // Hands the journal of that identity (or, with none, of that name) to the main window again,
    // unless it has a password.
    void reopen_journal(const QString& journal_uuid, const QString& name);
    // A merge kept the losing text of a concurrent edit: the main window says so.
    void tell_of_conflict_copies(int count);

    platform::Links links_;
    // A word still being composed in any box is never taken half made (composition.h).
    platform::CompositionGuard composition_guard_;
    platform::IdleWatch idle_watch_;
    std::pair<qint32, QString> handed_over_; // the journal last handed to the main window
    // Declared before the diary, so it is let go of only after every connection has closed.
    std::unique_ptr<store::StoreHold> damaged_hold_;
    platform::WindowRegistry windows_;
    diary::Diary diary_;
    // After the diary: its jobs stop before the diary goes.
    upkeep::Upkeep upkeep_;
    // After the upkeep: it stops first.
    std::unique_ptr<upkeep::SyncRunner> sync_;
};

} // namespace app
