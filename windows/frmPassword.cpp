#include "frmPassword.h"
#include "ui_frmPassword.h"

#include "diary.h"
#include "hardening.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "rules.h"
#include "windowframe.h"

#include <QScopeGuard>
#include <optional>

namespace {
const QString kFailureTitle = QStringLiteral("修改密码"); // the title of every box it shows
} // namespace

frmPassword* frmPassword::show_window(QWidget* owner, diary::Diary& diary, const QString& name)
{
    auto* window = new frmPassword(owner, diary, name, diary.is_protected(name));
    window->open();
    return window;
}

frmPassword::frmPassword(QWidget* owner, diary::Diary& diary, const QString& name, bool asks_old)
    : QDialog(owner), ui(std::make_unique<Ui::frmPassword>()), diary_(diary), name_(name)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    for (QLabel* label : {ui->lblOldPassword, ui->lblNewPassword, ui->lblAgain}) {
        look::set_colour(label, look::kWindowColour);
        look::set_face(label, look::kSong, look::kLabelPoints);
    }
    look::set_buttons(this);
    platform::apply_fixed_dialog_frame(this);
    ui->cmdOK->setDefault(true);
    // No journal has a longer password: creating one refuses it, and so does the Diary here.
    for (QLineEdit* box : {ui->txtOldPassword, ui->txtNewPassword, ui->txtAgain})
        box->setMaxLength(store::kMaxPasswordLength);

    // An unprotected journal has no old password to ask for.
    ui->lblOldPassword->setVisible(asks_old);
    ui->txtOldPassword->setVisible(asks_old);
    ui->txtOldPassword->setEnabled(asks_old);
    (asks_old ? ui->txtOldPassword : ui->txtNewPassword)->setFocus();

    connect(ui->cmdOK, &QPushButton::clicked, this, &frmPassword::cmdOK_Click);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmPassword::reject);
}

frmPassword::~frmPassword()
{
    // What was typed leaves no copy in the boxes' buffers.
    for (QLineEdit* box : {ui->txtOldPassword, ui->txtNewPassword, ui->txtAgain})
        platform::wipe_box(box);
}

void frmPassword::cmdOK_Click()
{
    QString old_typed = ui->txtOldPassword->text();
    QString new_password = ui->txtNewPassword->text();
    QString again = ui->txtAgain->text();
    const auto wipe_typed = qScopeGuard([&] {
        platform::wipe(old_typed);
        platform::wipe(new_password);
        platform::wipe(again);
    });
    if (new_password != again) {
        report(QStringLiteral("两次输入的新密码不一致，请重新输入。"), kFailureTitle);
        platform::wipe_box(ui->txtNewPassword);
        platform::wipe_box(ui->txtAgain);
        ui->txtNewPassword->setFocus();
        return;
    }
    try {
        std::optional<platform::WaitCursor> wait;
        diary_.change_password(name_, old_typed, new_password,
                               [&wait](bool waiting) { platform::switch_wait_cursor(wait, waiting); });
    } catch (const store::StoreError& error) {
        qInfo().noquote() << "changing a password failed:" << error.what();
        if (error.kind() == store::StoreError::Kind::WrongJournalPassword) {
            report(error.user_message(), QStringLiteral("密码错误"));
            platform::wipe_box(ui->txtOldPassword);
            ui->txtOldPassword->setFocus();
            return;
        }
        report(QStringLiteral("密码没有修改：%1").arg(error.user_message()), kFailureTitle);
        return;
    }
    platform::message_box(this,
                          new_password.isEmpty() ? QStringLiteral("已经取消了这本日记的密码，打开它不再需要密码。")
                                                 : QStringLiteral("密码已经修改，以后打开这本日记请用新密码。"),
                          kFailureTitle, platform::kStyleInformation);
    accept();
}

void frmPassword::report(const QString& message, const QString& title)
{
    platform::message_box(this, message, title, platform::kStyleCritical);
}
