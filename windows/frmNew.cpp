#include "frmNew.h"
#include "ui_frmNew.h"

#include "diary.h"
#include "frmConfirmPassword.h"
#include "hardening.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "window_registry.h"
#include "windowframe.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <exception>
#include <optional>

namespace {

const QString kFailureTitle = QStringLiteral("创建失败");

} // namespace

frmNew* frmNew::show_window(platform::WindowRegistry& windows, diary::Diary& diary)
{
    return windows.show_single<frmNew>([&] { return new frmNew(diary); });
}

frmNew::frmNew(diary::Diary& diary) : QWidget(nullptr), ui(std::make_unique<Ui::frmNew>()), diary_(diary)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    look::set_colour(ui->Label1, look::kWindowColour);
    look::set_colour(ui->Label2, look::kWindowColour);
    for (QWidget* widget : {static_cast<QWidget*>(ui->Label1), static_cast<QWidget*>(ui->txtJournalName),
                            static_cast<QWidget*>(ui->Label2), static_cast<QWidget*>(ui->txtPassword)})
        look::set_face(widget, look::kSong, look::kLabelPoints);
    // Two lines of the first Song face are taller than the label's box.
    look::set_compact_song(ui->Label2);
    look::set_buttons(this);
    platform::apply_fixed_dialog_frame(this);

    connect(ui->txtJournalName, &QLineEdit::textChanged, this, &frmNew::txtJournalName_Change);
    connect(ui->cmdCreate, &QPushButton::clicked, this, &frmNew::cmdCreate_Click);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmNew::cmdCancel_Click);
    // Enter in either box creates, as "创建" does (when it may); Esc closes.
    for (QLineEdit* box : {ui->txtJournalName, ui->txtPassword})
        connect(box, &QLineEdit::returnPressed, this, [this] {
            if (ui->cmdCreate->isEnabled())
                cmdCreate_Click();
        });
    platform::close_on_escape(this);

    frmNew_Load();
}

frmNew::~frmNew()
{
    // What was typed leaves no copy in the box's buffer.
    platform::wipe_box(ui->txtPassword);
}

void frmNew::frmNew_Load()
{
    ui->cmdCreate->setEnabled(false);
    ui->txtJournalName->setFocus();
}

void frmNew::txtJournalName_Change()
{
    // Spaces are a name too: no trimming.
    ui->cmdCreate->setEnabled(!ui->txtJournalName->text().isEmpty());
}

void frmNew::cmdCreate_Click()
{
    if (ui->txtPassword->text().isEmpty()) {
        create_journal();
        return;
    }
    // The box is modal: neither of this window's boxes changes while it is open.
    frmConfirmPassword* confirm = frmConfirmPassword::show_window(this);
    connect(confirm, &QDialog::accepted, this, [this, confirm] {
        QString password = ui->txtPassword->text();
        QString again = confirm->typed();
        const auto wipe_typed = qScopeGuard([&] {
            platform::wipe(password);
            platform::wipe(again);
        });
        if (again != password) {
            report_failure(QStringLiteral("两次输入的密码不一致，日记没有创建。请重新输入密码。"));
            platform::wipe_box(ui->txtPassword);
            ui->txtPassword->setFocus();
            return;
        }
        create_journal();
    });
}

void frmNew::create_journal()
{
    const QString name = ui->txtJournalName->text();
    try {
        // The digest is slow on purpose and a busy store makes Create wait.
        std::optional<platform::WaitCursor> wait;
        QString password = ui->txtPassword->text();
        const auto wipe_password = qScopeGuard([&] { platform::wipe(password); });
        diary_.add_journal(name, password, [&wait](bool waiting) { platform::switch_wait_cursor(wait, waiting); });
    } catch (const store::StoreError& error) {
        qInfo().noquote() << "creating a journal failed:" << error.what();
        if (error.kind() == store::StoreError::Kind::JournalGone) {
            // Only another copy of the program deleting it in between can get here.
            report_failure(
                QStringLiteral("日记“%1”刚刚创建，却已经找不到了。").arg(platform::name_for_message(name, this)));
            return;
        }
        // The store's own message would carry the whole name, however long.
        report_failure(QStringLiteral("无法创建日记：") +
                       (error.kind() == store::StoreError::Kind::DuplicateName
                            ? QStringLiteral("已经有一本名为“%1”的日记了。").arg(platform::name_for_message(name, this))
                            : error.user_message()));
        return;
    } catch (const std::exception& error) {
        qInfo().noquote() << "creating a journal failed:" << error.what();
        report_failure(QStringLiteral("无法创建日记。"));
        return;
    }
    close();
}

void frmNew::cmdCancel_Click() { close(); }

void frmNew::report_failure(const QString& what_failed)
{
    platform::message_box(this, what_failed, kFailureTitle, platform::kStyleCritical);
}
