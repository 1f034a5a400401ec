#pragma once
// The window "同步": the folder shared with the other computers, the sync passphrase (typed twice)
// and this computer's name, "立即同步", and what the sync did in words a person understands. The
// work is the sync runner's, in the background; the window only asks and shows.

#include <QPointer>
#include <QWidget>
#include <memory>

namespace Ui {
class frmSync;
}
namespace syncing {
class SyncControl;
struct SyncStatus;
} // namespace syncing

class QDateTime;

// The status as the window writes it: this computer, then each other one with the time its last
// segment arrived and what it brought, then any problem.
QString sync_status_text(const syncing::SyncStatus& status, const QDateTime& now);

class frmSync : public QWidget {
    Q_OBJECT

public:
    // A modeless window; it deletes itself when closed: create it with new.
    explicit frmSync(syncing::SyncControl& sync, QWidget* parent = nullptr);
    ~frmSync() override;

private:
    void frmSync_Load();
    void cmdChooseFolder_Click();
    void cmdSave_Click();
    void cmdSyncNow_Click();
    void sync_StatusChange();
    void sync_ConfigureDone(const QString& problem);

    std::unique_ptr<Ui::frmSync> ui;
    QPointer<syncing::SyncControl> sync_;
    bool setting_up_ = false;
};
