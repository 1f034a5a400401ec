/*
 * Lets the user edit a journal's name and has the Diary store the result. The window opens with
 * the present name selected, and OK is enabled only while the box holds text. A store error is
 * shown over the window, which stays open with the typed name; a successful rename is announced
 * through the renamed signal before the window closes and deletes itself.
 */
#include "frmRename.h"
#include "ui_frmRename.h"

#include "diary.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "windowframe.h"

namespace {
const QString kFailureTitle = QStringLiteral("改名失败");
} // namespace

frmRename* frmRename::show_window(QWidget* owner, diary::Diary& diary, const QString& name)
{
    // open() returns at once, so the caller can still connect to renamed on the returned window
    // before the user presses OK.
    auto* window = new frmRename(owner, diary, name);
    window->open();
    return window;
}

frmRename::frmRename(QWidget* owner, diary::Diary& diary, const QString& name)
    : QDialog(owner), ui(std::make_unique<Ui::frmRename>()), diary_(diary), name_(name)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    look::set_colour(ui->Label1, look::kWindowColour);
    look::set_face(ui->Label1, look::kSong, look::kLabelPoints);
    look::set_face(ui->txtJournalName, look::kSong, look::kLabelPoints);
    look::set_buttons(this);
    platform::apply_fixed_dialog_frame(this);
    ui->cmdOK->setDefault(true);

    ui->txtJournalName->setText(name_);
    ui->txtJournalName->selectAll();
    ui->txtJournalName->setFocus();

    connect(ui->txtJournalName, &QLineEdit::textChanged, this, &frmRename::txtJournalName_Change);
    connect(ui->cmdOK, &QPushButton::clicked, this, &frmRename::cmdOK_Click);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmRename::reject);
    // The text was set before textChanged was connected, so the first state of OK has to be worked
    // out by hand.
    txtJournalName_Change();
}

frmRename::~frmRename() = default;

// As when creating: spaces are a name too, only the empty box is none.
void frmRename::txtJournalName_Change() { ui->cmdOK->setEnabled(!ui->txtJournalName->text().isEmpty()); }

void frmRename::cmdOK_Click()
{
    const QString new_name = ui->txtJournalName->text();
    // The comparison is exact: "Work" to "work" counts as a change and goes to the Diary. An
    // unchanged name closes as a cancel does, with no store call and no renamed signal.
    if (new_name == name_) {
        reject(); // nothing to change
        return;
    }
    try {
        diary_.rename_journal(name_, new_name);
    } catch (const store::StoreError& error) {
        qInfo().noquote() << "renaming a journal failed:" << error.what();
        // The store's own message would carry the whole name, however long.
        platform::message_box(this,
                              QStringLiteral("无法改名：") +
                                  (error.kind() == store::StoreError::Kind::DuplicateName
                                       ? QStringLiteral("已经有一本名为“%1”的日记了。")
                                             .arg(platform::name_for_message(new_name, this))
                                       : error.user_message()),
                              kFailureTitle, platform::kStyleCritical);
        return;
    }
    // Reached only when rename_journal did not throw. name_ still holds the old name here, so
    // receivers get both the old and the new one.
    emit renamed(name_, new_name);
    accept();
}
