#include "frmSelect.h"
#include "ui_frmSelect.h"

#include "diary.h"
#include "hardening.h"
#include "popup_menu.h"
#include "frmNew.h"
#include "frmPassword.h"
#include "frmRename.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "window_registry.h"
#include "windowframe.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScopeGuard>
#include <QPushButton>

namespace {
const QString kCaption = QStringLiteral("选择日记");
} // namespace

frmSelect* frmSelect::show_window(platform::WindowRegistry& windows, diary::Diary& diary)
{
    return windows.show_single<frmSelect>([&] { return new frmSelect(windows, diary); });
}

frmSelect::frmSelect(platform::WindowRegistry& windows, diary::Diary& diary)
    : ui(std::make_unique<Ui::frmSelect>()), windows_(windows), diary_(diary)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    look::set_colour(ui->Label1, look::kWindowColour);
    look::set_face(ui->Label1, look::kSong, look::kLabelPoints);
    look::set_buttons(this);
    // After the faces: they grow with the window under a larger font.
    platform::apply_fixed_dialog_frame(this);
    // The label's second line reaches the password box's top edge: the box stays in front, as
    // a text box stands in front of a label.
    ui->txtPassword->raise();
    // No journal has a longer password: creating one refuses it.
    ui->txtPassword->setMaxLength(store::kMaxPasswordLength);
    ui->txtPassword->setFocus();

    ui->lstJournals->installEventFilter(this);
    ui->lstJournals->viewport()->installEventFilter(this);
    connect(ui->lstJournals, &QListWidget::itemSelectionChanged, this, &frmSelect::lstJournals_Click);
    connect(ui->cmdOpen, &QPushButton::clicked, this, &frmSelect::cmdOpen_Click);
    connect(ui->cmdDelete, &QPushButton::clicked, this, &frmSelect::cmdDelete_Click);
    connect(ui->cmdNew, &QPushButton::clicked, this, &frmSelect::cmdNew_Click);
    connect(ui->cmdExit, &QPushButton::clicked, this, &frmSelect::cmdExit_Click);
    // Enter in the password box or on a journal of the list opens it, as "打开" does; Esc closes.
    connect(ui->txtPassword, &QLineEdit::returnPressed, this, &frmSelect::cmdOpen_Click);
    platform::close_on_escape(this);

    frmSelect_Load();
}

frmSelect::~frmSelect()
{
    // What was typed leaves no copy in the box's buffer.
    platform::wipe_box(ui->txtPassword);
}

// The list's menu names the journal under the pointer, or the selected one from the keyboard.
bool frmSelect::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->lstJournals && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            cmdOpen_Click();
            return true;
        }
    }
    if ((watched == ui->lstJournals || watched == ui->lstJournals->viewport()) && event->type() == QEvent::ContextMenu) {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        QListWidget* list = ui->lstJournals;
        if (menu->reason() == QContextMenuEvent::Mouse) {
            const QPoint in_viewport =
                watched == list ? list->viewport()->mapFrom(list, menu->pos()) : menu->pos();
            QListWidgetItem* item = list->itemAt(in_viewport);
            if (item)
                list->setCurrentItem(item); // selects it, as a click would
            lstJournals_ContextMenu(item ? list->row(item) : -1, menu->globalPos());
        } else {
            QListWidgetItem* item = list->selectedItems().isEmpty() ? nullptr : list->selectedItems().front();
            const QRect place = item ? list->visualItemRect(item) : QRect();
            lstJournals_ContextMenu(item ? list->row(item) : -1, list->viewport()->mapToGlobal(place.center()));
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmSelect::lstJournals_ContextMenu(int row, const QPoint& global_pos)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("lstJournalsMenu"));
    QAction* rename = menu->addAction(QStringLiteral("改名(&R)..."));
    rename->setObjectName(QStringLiteral("JournalRename"));
    QAction* password = menu->addAction(QStringLiteral("修改密码(&P)..."));
    password->setObjectName(QStringLiteral("JournalPassword"));
    QListWidgetItem* item = ui->lstJournals->item(row);
    rename->setEnabled(item != nullptr);
    password->setEnabled(item != nullptr);
    if (item) {
        const QString name = item->text();
        connect(rename, &QAction::triggered, this, [this, name] { JournalRename_Click(name); });
        connect(password, &QAction::triggered, this, [this, name] { JournalPassword_Click(name); });
    }
    platform::popup_menu(menu, global_pos);
}

void frmSelect::JournalRename_Click(const QString& name)
{
    frmRename* window = frmRename::show_window(this, diary_, name);
    connect(window, &frmRename::renamed, this, [this](const QString&, const QString& new_name) {
        try {
            fill_journal_list();
        } catch (const store::StoreError& error) {
            report_failure(QStringLiteral("无法重新读出日记列表。"), error);
            return;
        }
        const auto found = ui->lstJournals->findItems(new_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (!found.isEmpty())
            ui->lstJournals->setCurrentItem(found.front());
        set_commands_enabled(!ui->lstJournals->selectedItems().isEmpty());
    });
}

void frmSelect::JournalPassword_Click(const QString& name)
{
    try {
        frmPassword::show_window(this, diary_, name);
    } catch (const store::StoreError& error) {
        if (error.kind() == store::StoreError::Kind::JournalGone)
            report_journal_gone(name);
        else
            report_failure(QStringLiteral("无法修改日记“%1”的密码。").arg(platform::name_for_message(name, this)), error);
    }
}

void frmSelect::frmSelect_Load()
{
    set_commands_enabled(false);
    fill_journal_list();
}

void frmSelect::fill_journal_list()
{
    // Read first, so that a failed read leaves the list as it was.
    const auto journals = diary_.journals();
    ui->lstJournals->clear();
    for (const auto& journal : journals)
        ui->lstJournals->addItem(journal.name);
}

void frmSelect::lstJournals_Click() { set_commands_enabled(!ui->lstJournals->selectedItems().isEmpty()); }

void frmSelect::cmdOpen_Click()
{
    const auto selected = selected_name();
    if (!selected)
        return;
    const QString name = *selected;
    QString typed = ui->txtPassword->text();
    const auto wipe_typed = qScopeGuard([&] { platform::wipe(typed); });
    try {
        std::optional<platform::WaitCursor> wait;
        diary_.open_journal(name, typed, [&wait](bool waiting) { platform::switch_wait_cursor(wait, waiting); });
    } catch (const store::StoreError& error) {
        if (error.kind() == store::StoreError::Kind::JournalGone) {
            report_journal_gone(name);
        } else if (error.kind() == store::StoreError::Kind::WrongJournalPassword) {
            platform::message_box(this, error.user_message(), QStringLiteral("密码错误"), platform::kStyleCritical);
            platform::wipe_box(ui->txtPassword);
            ui->txtPassword->setFocus();
        } else {
            report_failure(QStringLiteral("无法打开日记“%1”。").arg(platform::name_for_message(name, this)), error);
        }
        return;
    }
    close();
}

void frmSelect::cmdDelete_Click()
{
    const auto selected = selected_name();
    if (!selected)
        return;
    const QString name = *selected;
    const QString shown = platform::name_for_message(name, this);
    const int answer = platform::message_box(this, QStringLiteral("确定要删除\n") + shown + QStringLiteral("?"),
                                             QStringLiteral("删除") + shown + QStringLiteral("?"),
                                             platform::kStyleQuestionYes);
    if (answer != platform::kAnswerYes)
        return;

    qint32 deleted = 0;
    QString typed = ui->txtPassword->text();
    const auto wipe_typed = qScopeGuard([&] { platform::wipe(typed); });
    try {
        // The diary checks a protected journal's password, and tells the main window, which
        // must not go on writing into it.
        std::optional<platform::WaitCursor> wait;
        deleted = diary_.delete_journal(name, typed, [&wait](bool waiting) { platform::switch_wait_cursor(wait, waiting); });
    } catch (const store::StoreError& error) {
        if (error.kind() == store::StoreError::Kind::WrongJournalPassword) {
            platform::message_box(this, error.user_message(), QStringLiteral("密码错误"), platform::kStyleCritical);
            platform::wipe_box(ui->txtPassword);
            return;
        }
        report_failure(QStringLiteral("无法删除日记“%1”，日记和其中的内容都没有改动。").arg(shown), error);
        return;
    }
    if (deleted == 0) {
        report_journal_gone(name);
        return;
    }
    platform::wipe_box(ui->txtPassword);
    try {
        fill_journal_list();
    } catch (const store::StoreError& error) {
        report_failure(QStringLiteral("日记“%1”已删除，但无法重新读出日记列表。").arg(shown), error);
    }
    set_commands_enabled(false);
}

void frmSelect::cmdNew_Click()
{
    try {
        frmNew::show_window(windows_, diary_);
    } catch (const store::StoreError& error) {
        report_failure(QStringLiteral("无法打开新建日记窗口。"), error);
        return;
    }
    close();
}

void frmSelect::cmdExit_Click() { close(); }

std::optional<QString> frmSelect::selected_name() const
{
    const auto selected = ui->lstJournals->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.front()->text();
}

void frmSelect::set_commands_enabled(bool enabled)
{
    ui->cmdOpen->setEnabled(enabled);
    ui->cmdDelete->setEnabled(enabled);
}

// Another copy of the program may delete a journal after this list was drawn.
void frmSelect::report_journal_gone(const QString& name)
{
    platform::message_box(this,
                          QStringLiteral("日记“%1”已经不存在了，可能已在别处被删除。")
                              .arg(platform::name_for_message(name, this)),
                          kCaption,
                          platform::kStyleCritical);
    try {
        fill_journal_list();
    } catch (const store::StoreError& error) {
        report_failure(QStringLiteral("无法重新读出日记列表。"), error);
        return;
    }
    set_commands_enabled(false);
}

void frmSelect::report_failure(const QString& what_failed, const store::StoreError& error)
{
    qInfo("frmSelect: %s", error.what());
    platform::message_box(this, what_failed + QLatin1Char('\n') + error.user_message(), kCaption,
                          platform::kStyleCritical);
}
