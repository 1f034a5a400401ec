#include "frmSync.h"
#include "ui_frmSync.h"

#include "filedialog.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "sync_control.h"
#include "windowframe.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QShortcut>

namespace {

const QString kTitle = QStringLiteral("同步");

QString when(qint64 ms, const QDateTime& now)
{
    if (ms <= 0)
        return QStringLiteral("还没有收到");
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
    const QString time = at.time().toString(QStringLiteral("HH:mm:ss"));
    if (at.date() == now.date())
        return QStringLiteral("今天 %1").arg(time);
    if (at.date() == now.date().addDays(-1))
        return QStringLiteral("昨天 %1").arg(time);
    return QStringLiteral("%1 %2").arg(at.date().toString(Qt::ISODate), time);
}

QString merged_text(int journals, int added, int changed, int deleted, int conflicts)
{
    QStringList parts;
    if (added)
        parts << QStringLiteral("新增 %1 篇").arg(added);
    if (changed)
        parts << QStringLiteral("修改 %1 篇").arg(changed);
    if (deleted)
        parts << QStringLiteral("删除 %1 篇").arg(deleted);
    if (conflicts)
        parts << QStringLiteral("冲突副本 %1 篇").arg(conflicts);
    if (journals)
        parts << QStringLiteral("日记本变化 %1 处").arg(journals);
    return parts.isEmpty() ? QStringLiteral("没有需要合并的内容") : parts.join(QStringLiteral("，"));
}

} // namespace

QString sync_status_text(const syncing::SyncStatus& status, const QDateTime& now)
{
    if (!status.configured)
        return QStringLiteral("还没有设置同步。选择一个由 Syncthing 等工具同步的文件夹，输入同步口令两次，"
                              "然后点“保存设置”。另一台电脑上选择同一个文件夹，输入同一个同步口令。");
    QStringList lines;
    lines << QStringLiteral("这台电脑：%1").arg(status.computer);
    if (status.running)
        lines << QStringLiteral("正在同步……");
    else if (status.last_pass_ms > 0)
        lines << QStringLiteral("上次同步：%1").arg(when(status.last_pass_ms, now));
    if (!status.folder_problem.isEmpty())
        lines << QString() << status.folder_problem;
    lines << QString();
    if (status.peers.empty()) {
        lines << QStringLiteral("还没有见到其他电脑。");
    } else {
        lines << QStringLiteral("其他电脑：");
        for (const syncing::Peer& peer : status.peers) {
            lines << QStringLiteral("%1 —— 最近一次收到：%2").arg(peer.computer, when(peer.arrived_ms, now));
            lines << QStringLiteral("    合并了：%1")
                         .arg(merged_text(peer.journals, peer.added, peer.changed, peer.deleted, peer.conflicts));
        }
    }
    if (!status.problems.isEmpty())
        lines << QString() << status.problems;
    return lines.join(QLatin1Char('\n'));
}

frmSync::frmSync(syncing::SyncControl& sync, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmSync>()), sync_(&sync)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    for (QWidget* label : {static_cast<QWidget*>(ui->lblFolder), static_cast<QWidget*>(ui->lblPassphrase),
                           static_cast<QWidget*>(ui->lblPassphrase2), static_cast<QWidget*>(ui->lblComputer),
                           static_cast<QWidget*>(ui->lblStatus)}) {
        look::set_colour(label, look::kWindowColour);
        look::set_face(label, look::kSong, look::kLabelPoints);
    }
    look::set_buttons(this);
    platform::apply_fixed_dialog_frame(this);

    connect(ui->cmdChooseFolder, &QPushButton::clicked, this, &frmSync::cmdChooseFolder_Click);
    connect(ui->cmdSave, &QPushButton::clicked, this, &frmSync::cmdSave_Click);
    connect(ui->cmdSyncNow, &QPushButton::clicked, this, &frmSync::cmdSyncNow_Click);
    connect(ui->cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(sync_, &syncing::SyncControl::status_changed, this, &frmSync::sync_StatusChange);
    connect(sync_, &syncing::SyncControl::configure_done, this, &frmSync::sync_ConfigureDone);
    auto* close_key = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close_key, &QShortcut::activated, this, &QWidget::close);
    frmSync_Load();
}

frmSync::~frmSync() = default;

void frmSync::frmSync_Load()
{
    const syncing::SyncStatus status = sync_->status();
    ui->txtFolder->setText(QDir::toNativeSeparators(status.folder));
    ui->txtComputer->setText(status.computer);
    sync_StatusChange();
}

void frmSync::cmdChooseFolder_Click()
{
    const QString start = ui->txtFolder->text().isEmpty() ? QDir::homePath() : ui->txtFolder->text();
    const QString folder = platform::existing_folder(this, QStringLiteral("选择同步文件夹"), start);
    if (!folder.isEmpty())
        ui->txtFolder->setText(QDir::toNativeSeparators(folder));
}

void frmSync::cmdSave_Click()
{
    if (!sync_)
        return;
    const QString folder = QDir::fromNativeSeparators(ui->txtFolder->text());
    const QString passphrase = ui->txtPassphrase->text();
    const syncing::SyncStatus status = sync_->status();
    if (folder.isEmpty()) {
        platform::message_box(this, QStringLiteral("请先选择同步文件夹。"), kTitle, platform::kStyleInformation);
        return;
    }
    if (passphrase != ui->txtPassphrase2->text()) {
        platform::message_box(this, QStringLiteral("两次输入的同步口令不一致，请重新输入。"), kTitle,
                              platform::kStyleCritical);
        ui->txtPassphrase2->clear();
        ui->txtPassphrase2->setFocus();
        return;
    }
    if (passphrase.isEmpty()) {
        // Only the name changes: the key stays as it was.
        if (status.configured && folder == status.folder) {
            const QString problem = sync_->rename_computer(ui->txtComputer->text());
            if (!problem.isEmpty())
                platform::message_box(this, problem, kTitle, platform::kStyleCritical);
            return;
        }
        platform::message_box(this, QStringLiteral("请输入同步口令（两次）。"), kTitle, platform::kStyleInformation);
        ui->txtPassphrase->setFocus();
        return;
    }
    setting_up_ = true;
    ui->cmdSave->setEnabled(false);
    sync_->configure(folder, passphrase, ui->txtComputer->text());
}

void frmSync::sync_ConfigureDone(const QString& problem)
{
    if (!setting_up_)
        return;
    setting_up_ = false;
    ui->cmdSave->setEnabled(true);
    if (!problem.isEmpty()) {
        platform::message_box(this, problem, kTitle, platform::kStyleCritical);
        return;
    }
    ui->txtPassphrase->clear();
    ui->txtPassphrase2->clear();
    ui->txtComputer->setText(sync_->status().computer);
}

void frmSync::cmdSyncNow_Click()
{
    if (!sync_)
        return;
    if (!sync_->status().configured) {
        platform::message_box(this, QStringLiteral("请先设置同步文件夹和同步口令。"), kTitle,
                              platform::kStyleInformation);
        return;
    }
    sync_->sync_now();
}

void frmSync::sync_StatusChange()
{
    if (!sync_)
        return;
    const syncing::SyncStatus status = sync_->status();
    const QString text = sync_status_text(status, QDateTime::currentDateTime());
    if (ui->txtStatus->toPlainText() != text)
        ui->txtStatus->setPlainText(text);
    ui->cmdSyncNow->setEnabled(status.configured && !status.running);
}
