#pragma once
// The sync with the other computers, run in the background: a pass (sync_folder.h) on a worker
// with a connection of its own, after this diary's writes settle, when the folder changes, when
// asked, and once a minute at most otherwise. The window hears of it through SyncControl.

#include "sync_control.h"
#include "sync_key.h"

#include "repeating_job.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <memory>
#include <mutex>

namespace diary {
class Diary;
}
namespace store {
class Worker;
}

namespace upkeep {

class Upkeep;

class SyncRunner : public syncing::SyncControl {
    Q_OBJECT

public:
    // Reads the folder and name from the settings file and the key from `key_path`; starts
    // nothing before start(). The diary and upkeep must outlive it.
    SyncRunner(diary::Diary& diary, Upkeep& upkeep, const QString& settings_path, const QString& key_path,
               QObject* parent = nullptr);
    ~SyncRunner() override;

    // The first pass soon, then the rest as they come.
    void start();
    // Stops the worker and waits for it (before a restore, and before the diary goes).
    void stop();

    syncing::SyncStatus status() const override;
    void configure(const QString& folder, const QString& passphrase, const QString& computer) override;
    QString rename_computer(const QString& computer) override;
    void sync_now() override;
    // This diary wrote: a pass once writing pauses.
    void diary_wrote();
    // After a file was copied over the diary in place (stopped, the diary's connection closed):
    // takes back into the file at the diary's path what this computer's own segments hold.
    // What it brought, in Chinese for the box; empty when the sync is not set up or it brought nothing.
    QString take_back_own();

private:
    void pass(const store::StopToken& stop);
    void pass_done(const syncing::PassOutcome& outcome);
    void set_up(const QString& folder, const QString& passphrase, const QString& computer);
    void watch_folder();
    // Writes the folder and name into the settings file. Empty, or what went wrong.
    QString save_settings(const QString& folder, const QString& computer);

    diary::Diary& diary_;
    Upkeep& upkeep_;
    const QString settings_path_;
    const QString key_path_;
    mutable std::mutex mutex_; // member_ and status_, shared with the worker
    syncing::Member member_;      // key empty: not configured
    syncing::SyncStatus status_;
    bool started_ = false;
    QTimer soon_;   // after a write, a change in the folder
    QTimer minute_; // a quiet diary looks once a minute
    QFileSystemWatcher watcher_;
    RepeatingJob passes_;
    std::unique_ptr<store::Worker> setting_up_;
};

} // namespace upkeep
