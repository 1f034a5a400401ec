/*
 * Edits a copy of one entry and hands it to the diary together with the new text. show_window
 * looks among the owner's children first, so that an entry already open is not edited in two
 * places. The constructor fills the box, reads the text back as the mark of "unchanged", and only
 * then listens for typing. The button's state and the save both compare with that mark, and a
 * failed save leaves the window open with the text in it.
 */
#include "frmEditEntry.h"
#include "ui_frmEditEntry.h"

#include "diary.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "rules.h"
#include "windowframe.h"

#include <QKeyEvent>

namespace {
const QString kCaption = QStringLiteral("修改日记");
} // namespace

frmEditEntry* frmEditEntry::show_window(QWidget* owner, diary::Diary& diary, qint32 journal_id,
                                        const store::Entry& entry)
{
    frmEditEntry* window = nullptr;
    for (frmEditEntry* open : owner->findChildren<frmEditEntry*>(Qt::FindDirectChildrenOnly)) {
        // A closed window stays among the owner's children until its deferred deletion runs, so
        // one that is no longer visible is passed over. Both numbers have to agree, the journal's
        // and the entry's.
        if (open->journal_id() == journal_id && open->rowid() == entry.rowid && open->isVisible())
            window = open;
    }
    if (!window) {
        window = new frmEditEntry(owner, diary, journal_id, entry);
        platform::centre_on_screen(window);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

frmEditEntry::frmEditEntry(QWidget* owner, diary::Diary& diary, qint32 journal_id, const store::Entry& entry)
    : QWidget(owner, Qt::Window), ui(std::make_unique<Ui::frmEditEntry>()), diary_(diary), journal_id_(journal_id),
      entry_(entry)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    look::set_colour(ui->lblWhen, look::kWindowColour);
    look::set_face(ui->lblWhen, look::kSong, look::kLabelPoints);
    look::set_face(ui->txtEntry, look::kSong, look::kTextPoints);
    look::set_buttons(this);
    platform::apply_fixed_dialog_frame(this);
    ui->txtEntry->setTabChangesFocus(true);

    ui->lblWhen->setText(entry_.entry_date + QLatin1Char(' ') + store::time_text(entry_.entry_time));
    ui->txtEntry->setPlainText(entry_.entry);
    // Read back from the box, not taken from entry_: the box turns a CR LF into one paragraph
    // break, and an untouched text compared with the stored one would then count as changed.
    shown_ = typed_text();
    ui->txtEntry->moveCursor(QTextCursor::End);
    ui->txtEntry->setFocus();

    // Connected after the box is filled, so filling it does not call the slot while shown_ is
    // being set; the call at the end gives the button its first state.
    connect(ui->txtEntry, &QPlainTextEdit::textChanged, this, &frmEditEntry::txtEntry_Change);
    connect(ui->cmdSave, &QPushButton::clicked, this, &frmEditEntry::cmdSave_Click);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmEditEntry::cmdCancel_Click);
    txtEntry_Change();
}

frmEditEntry::~frmEditEntry() = default;

// Esc is "取消", as in a dialog; the text box leaves the key to its window.
void frmEditEntry::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cmdCancel_Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The box's text as typed: only Enter's paragraph breaks become '\n', as the writing box does it.
QString frmEditEntry::typed_text() const
{
    return ui->txtEntry->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

void frmEditEntry::txtEntry_Change()
{
    const QString text = typed_text();
    // Emptying the box does not count as a change to save, and typing back to the first text
    // disables the button again.
    ui->cmdSave->setEnabled(!text.isEmpty() && text != shown_);
}

void frmEditEntry::cmdSave_Click()
{
    const QString text = typed_text();
    // The same test as for the button, made again here so that the slot holds the rule by itself.
    if (text.isEmpty() || text == shown_)
        return;
    try {
        // entry_ is the entry as it was when the window opened, even if the day view has been
        // redrawn since.
        diary_.update_entry(entry_, text);
    } catch (const store::StoreError& error) {
        qInfo().noquote() << "changing an entry failed:" << error.what();
        platform::message_box(this, QStringLiteral("日记没有修改：%1").arg(error.user_message()), kCaption,
                              platform::kStyleCritical);
        return;
    }
    close(); // the Diary tells the main window, which draws the day again
}

void frmEditEntry::cmdCancel_Click() { close(); }
