#pragma once
// What the "同步" window asks of the sync that runs in the background, and what it is told: the
// window knows nothing of workers or files. The upkeep's sync runner is the one there is.

#include "sync_folder.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace syncing {

struct SyncStatus {
    bool configured = false; // a folder and a key are set
    QString folder;
    QString computer;
    bool running = false;       // a pass or a set-up is under way
    qint64 last_pass_ms = 0;    // when the last pass ended; 0 none yet
    QString folder_problem;     // from the last pass
    QStringList problems;       // segments left unread by the last pass
    MergeReport last_merged;    // what the last pass that read anything merged
    std::vector<Peer> peers;    // the other computers
};

class SyncControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual SyncStatus status() const = 0;
    // Joins (or makes) the sync group in `folder` with the passphrase and keeps the derived key,
    // the folder and the name; in the background. configure_done tells how it went.
    virtual void configure(const QString& folder, const QString& passphrase, const QString& computer) = 0;
    // Only the computer's name, kept at once; the others see it after the next pass.
    virtual QString rename_computer(const QString& computer) = 0;
    // A pass as soon as the worker is free.
    virtual void sync_now() = 0;

signals:
    void status_changed();
    // Empty when the set-up worked; else what went wrong, in Chinese.
    void configure_done(const QString& problem);
    // A pass kept the losing text of a concurrent edit as entries of their own.
    void conflict_copies_kept(int count);
};

} // namespace syncing
