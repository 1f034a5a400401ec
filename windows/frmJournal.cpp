#include "frmJournal.h"

#include "ui_frmJournal.h"

#include "frmAbout.h"
#include "frmEditEntry.h"
#include "frmExport.h"
#include "frmNew.h"
#include "popup_menu.h"
#include "frmImport.h"
#include "frmLookBack.h"
#include "frmSearch.h"
#include "frmSelect.h"
#include "clock.h"
#include "diary.h"
#include "export.h"
#include "filedialog.h"
#include "helpviewer.h"
#include "images.h"
#include "merge_file.h"
#include "look.h"
#include "lunar.h"
#include "messagebox.h"
#include "openers.h"
#include "product.h"
#include "text_rules.h"
#include "window_registry.h"
#include "windowframe.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QAction>
#include <QHelpEvent>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QToolTip>
#include <algorithm>
#include <optional>

Q_LOGGING_CATEGORY(lcJournal, "sorvik.journal")

namespace {

const QSize kClientSize(686, 509);
// How long after the last change the writing box's text is kept as a draft: well inside the two
// seconds after which nothing typed may be lost, and seldom while the user types on.
constexpr int kDraftDelayMs = 1000;
// How soon a window of a locked journal is looked at again while a box is open.
constexpr int kCloseRetryMs = 500;


// The day under a point of the calendar's view, from the number its cell shows: the grey days
// of the months before and after sit in the first and last rows.
QDate calendar_date_at(const QCalendarWidget* calendar, const QAbstractItemView* view, const QPoint& at)
{
    const QModelIndex cell = view->indexAt(at);
    bool number = false;
    const int day = cell.data(Qt::DisplayRole).toInt(&number);
    if (!cell.isValid() || !number || day < 1 || day > 31)
        return {};
    QDate month(calendar->yearShown(), calendar->monthShown(), 1);
    const int rows = view->model()->rowCount();
    if (cell.row() <= 2 && day > 20)
        month = month.addMonths(-1);
    else if (cell.row() >= rows - 2 && day < 15)
        month = month.addMonths(1);
    return QDate(month.year(), month.month(), day);
}

// A day's tooltip: its date and its lunar date, with the festival or solar term it has.
QString day_tooltip(const QDate& date)
{
    return store::date_text(date) + QLatin1Char('\n') + platform::lunar::lunar_line(date);
}

// How many places of a text document the text takes once shown (a CR LF is one line break).
int shown_length(const QString& text)
{
    QTextDocument document;
    document.setPlainText(text);
    // The document counts the closing separator of its last paragraph too. "ab", CR LF, "cd" is
    // six characters as a string; the document counts two, a separator, two and the closing
    // separator, which less one gives five places.
    return document.characterCount() - 1;
}

// Closes a window that shows a locked journal's entries. One whose handler waits in a box's own
// loop must not be deleted under it: it is hidden now and closed once no box is open.
void close_when_free(QWidget* window)
{
    if (!QApplication::activeModalWidget()) {
        window->close();
        return;
    }
    window->hide();
    const QPointer<QWidget> later(window);
    QTimer::singleShot(kCloseRetryMs, window, [later] {
        if (later)
            close_when_free(later);
    });
}

} // namespace

frmJournal::frmJournal(diary::Diary& diary, platform::WindowRegistry& windows, const platform::Links& links,
                       QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::frmJournal>()), diary_(diary), windows_(windows), links_(links)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    for (QWidget* label : {static_cast<QWidget*>(ui->label), static_cast<QWidget*>(ui->lblDate),
                           static_cast<QWidget*>(ui->Label1)})
        look::set_colour(label, look::kWindowColour);
    look::set_frame(ui->Frame1, look::kWindowColour);
    look::set_frame(ui->Frame2, look::kDateFrameColour);
    look::set_face(ui->label, look::kKai, look::kLabelPoints);
    look::set_face(ui->Label1, look::kKai, look::kLabelPoints);
    for (QWidget* widget : {static_cast<QWidget*>(ui->lblDate), static_cast<QWidget*>(ui->Frame1),
                            static_cast<QWidget*>(ui->Frame2)})
        look::set_face(widget, look::kSong, look::kLabelPoints);
    look::set_face(ui->txtJournal, look::kSong, look::kTextPoints);
    look::set_face(ui->txtEntry, look::kSong, look::kTextPoints);
    look::set_buttons(this);
    // Tab leaves the text boxes as it leaves every other control; Ctrl+Tab types a tab.
    ui->txtJournal->setTabChangesFocus(true);
    ui->txtEntry->setTabChangesFocus(true);
    ui->txtEntry->installEventFilter(this);
    // The day view's menu names the entry under the pointer, or at the caret from the keyboard.
    ui->txtJournal->setContextMenuPolicy(Qt::DefaultContextMenu);
    ui->txtJournal->installEventFilter(this);
    ui->txtJournal->viewport()->installEventFilter(this);
    draft_timer_ = new QTimer(this);
    draft_timer_->setSingleShot(true);
    draft_timer_->setInterval(kDraftDelayMs);
    connect(draft_timer_, &QTimer::timeout, this, &frmJournal::save_draft_now);
    midnight_ = new QTimer(this);
    midnight_->setSingleShot(true);
    midnight_->setTimerType(Qt::VeryCoarseTimer); // to the second, however long the wait
    connect(midnight_, &QTimer::timeout, this, &frmJournal::follow_midnight);

    ui->MonthView1->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    ui->MonthView1->setDateRange(QDate(1753, 1, 1), QDate(9999, 12, 31));
    look::fit_calendar(ui->MonthView1);
    // The lunar date in the tooltips of the calendar's days and of the date label.
    if (auto* view = ui->MonthView1->findChild<QAbstractItemView*>())
        view->viewport()->installEventFilter(this);
    ui->lblDate->installEventFilter(this);

    // Added after the items the File menu was drawn with.
    auto* file_merge = new QAction(QStringLiteral("合并另一本日记(&M)..."), this);
    file_merge->setObjectName(QStringLiteral("FileMerge"));
    ui->FileMenu->insertAction(ui->FileMenu->actions().value(ui->FileMenu->actions().indexOf(ui->FileExport) + 1), file_merge);
    merge_file_ = new MergeDiaryFile(diary_, this);

    for (QMenu* menu : {ui->FileMenu, ui->HelpMenu}) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                action->setObjectName(menu == ui->FileMenu ? QStringLiteral("FileSub") : QStringLiteral("HelpSub"));
        }
    }

    // The client area is fixed; the menu bar sits above it.
    resize(kClientSize.width(), kClientSize.height() + ui->menubar->sizeHint().height());
    platform::apply_fixed_dialog_frame(this);

    connect(ui->MonthView1, &QCalendarWidget::clicked, this, &frmJournal::MonthView1_DateClick);
    connect(ui->MonthView1, &QCalendarWidget::activated, this, &frmJournal::MonthView1_DateClick);
    connect(ui->MonthView1, &QCalendarWidget::selectionChanged, this, &frmJournal::MonthView1_SelectionChange);
    connect(ui->MonthView1, &QCalendarWidget::currentPageChanged, this, &frmJournal::mark_days_with_entries);
    connect(ui->cmdTodayJump, &QPushButton::clicked, this, &frmJournal::cmdTodayJump_Click);
    connect(ui->txtEntry, &QPlainTextEdit::textChanged, this, &frmJournal::txtEntry_Change);
    connect(ui->cmdAddEntry, &QPushButton::clicked, this, &frmJournal::cmdAddEntry_Click);
    connect(ui->cmdNew, &QToolButton::clicked, this, &frmJournal::cmdNew_Click);
    connect(ui->FileNew, &QAction::triggered, this, &frmJournal::cmdNew_Click);
    connect(ui->cmdOpen, &QToolButton::clicked, this, &frmJournal::cmdOpen_Click);
    connect(ui->FileOpen, &QAction::triggered, this, &frmJournal::cmdOpen_Click);
    connect(ui->FileSearch, &QAction::triggered, this, &frmJournal::FileSearch_Click);
    connect(ui->FileExport, &QAction::triggered, this, [this] { show_export(frmExport::Kind::File); });
    connect(ui->FileImport, &QAction::triggered, this, &frmJournal::FileImport_Click);
    connect(ui->FileUndoImport, &QAction::triggered, this, &frmJournal::FileUndoImport_Click);
    connect(file_merge, &QAction::triggered, merge_file_, &MergeDiaryFile::start);
    connect(ui->FileSync, &QAction::triggered, this, &frmJournal::FileSync_Click);
    ui->FileSync->setVisible(false);
    connect(ui->cmdAbout, &QToolButton::clicked, this, &frmJournal::cmdAbout_Click);
    connect(ui->HelpAbout, &QAction::triggered, this, &frmJournal::cmdAbout_Click);
    connect(ui->HelpFile, &QAction::triggered, this, &frmJournal::HelpFile_Click);
    connect(ui->HelpWrite, &QAction::triggered, this, &frmJournal::HelpWrite_Click);
    connect(ui->Homepage, &QAction::triggered, this, &frmJournal::Homepage_Click);
    connect(ui->cmdExit, &QToolButton::clicked, this, &frmJournal::cmdExit_Click);
    connect(ui->FileExit, &QAction::triggered, this, &frmJournal::cmdExit_Click);
    // The keyboard's way into the menus, as desktop programs have it, and to the help file.
    auto* menu_bar_key = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menu_bar_key, &QShortcut::activated, this, [this] {
        ui->menubar->setFocus(Qt::MenuBarFocusReason);
        ui->menubar->setActiveAction(ui->FileMenu->menuAction());
    });
    auto* help_key = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help_key, &QShortcut::activated, this, &frmJournal::HelpFile_Click);
    add_correction_commands();
    add_look_back_command();
    add_print_commands();
    connect(ui->FormatBig, &QAction::triggered, this, [this] { set_day_view_size(18); });
    connect(ui->FormatMiddle, &QAction::triggered, this, [this] { set_day_view_size(14); });
    connect(ui->FormatSmall, &QAction::triggered, this, [this] { set_day_view_size(12); });
    connect(ui->FormatRed, &QAction::triggered, this, [this] { set_day_view_colour(QColor(255, 0, 0)); });
    connect(ui->FormatBlue, &QAction::triggered, this, [this] { set_day_view_colour(QColor(0, 0, 255)); });
    connect(ui->FormatBlack, &QAction::triggered, this, [this] { set_day_view_colour(QColor(0, 0, 0)); });

    connect(&diary_, &diary::Diary::journal_deleted, this, &frmJournal::leave_deleted_journal);
    connect(&diary_, &diary::Diary::entry_changed, this, &frmJournal::redraw_changed_day);
    connect(&diary_, &diary::Diary::changed_elsewhere, this, &frmJournal::follow_other_writers);
    connect(&diary_, &diary::Diary::journal_renamed, this, &frmJournal::retitle_renamed_journal);

    frmJournal_Load();
}

// Deleted without being closed (the program ends): what was typed since the last draft is kept.
frmJournal::~frmJournal() { save_draft_now(); }

bool frmJournal::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QDate date;
        auto* view = ui->MonthView1->findChild<QAbstractItemView*>();
        if (view && watched == view->viewport())
            date = calendar_date_at(ui->MonthView1, view, help->pos());
        else if (watched == ui->lblDate)
            date = current_date_.isValid() ? current_date_ : store::date_of_text(ui->lblDate->text()).value_or(QDate());
        if ((view && watched == view->viewport()) || watched == ui->lblDate) {
            if (date.isValid())
                QToolTip::showText(help->globalPos(), day_tooltip(date), static_cast<QWidget*>(watched));
            else
                QToolTip::hideText();
            return true;
        }
    }
    if (watched == ui->txtJournal && event->type() == QEvent::KeyPress) {
        // Shift+F10 opens the context menu, as the Menu key does.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            const QPoint at = ui->txtJournal->cursorRect().bottomLeft();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, ui->txtJournal->viewport()->mapToGlobal(at));
            return eventFilter(ui->txtJournal, &menu);
        }
    }
    if ((watched == ui->txtJournal || watched == ui->txtJournal->viewport()) && event->type() == QEvent::ContextMenu) {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        if (menu->reason() == QContextMenuEvent::Mouse) {
            const QPoint in_viewport = watched == ui->txtJournal ? ui->txtJournal->viewport()->mapFrom(ui->txtJournal, menu->pos())
                                                                 : menu->pos();
            txtJournal_ContextMenu(ui->txtJournal->cursorForPosition(in_viewport).position(), menu->globalPos());
        } else {
            const QRect caret = ui->txtJournal->cursorRect();
            txtJournal_ContextMenu(ui->txtJournal->textCursor().position(),
                                   ui->txtJournal->viewport()->mapToGlobal(caret.bottomLeft()));
        }
        return true;
    }
    if (watched == ui->txtEntry && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            ui->txtEntry->insertPlainText(QStringLiteral("\t"));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// The search window belongs to this window's current journal: it goes with it.
void frmJournal::closeEvent(QCloseEvent* event)
{
    save_draft_now();
    if (frmSearch* search = search_window())
        search->close();
    QMainWindow::closeEvent(event);
}

void frmJournal::frmJournal_Load()
{
    today_ = platform::local_now().date();
    follow_midnight();
    select_in_calendar(today_);
    ui->lblDate->setText(store::date_text(ui->MonthView1->selectedDate()));
    current_journal_id_ = 0;
    ui->cmdAddEntry->setEnabled(false);
    ui->txtJournal->setFocus();
}

void frmJournal::MonthView1_DateClick(QDate)
{
    const QDate date = ui->MonthView1->selectedDate();
    // A click on another day moves the selection first, which showed the day already.
    const bool shown = shown_by_selection_.isValid() && shown_by_selection_ == date && current_date_ == date;
    shown_by_selection_ = QDate();
    if (shown)
        return;
    ui->lblDate->setText(store::date_text(date));
    show_day(date, ui->lblDate->text());
}

void frmJournal::MonthView1_SelectionChange()
{
    const QDate date = ui->MonthView1->selectedDate();
    if (selecting_ || date == current_date_)
        return;
    ui->lblDate->setText(store::date_text(date));
    show_day(date, ui->lblDate->text());
    shown_by_selection_ = date;
}

void frmJournal::select_in_calendar(const QDate& date)
{
    selecting_ = true;
    ui->MonthView1->setSelectedDate(date);
    selecting_ = false;
}

void frmJournal::cmdTodayJump_Click()
{
    follow_midnight();
    select_in_calendar(today_);
    shown_by_selection_ = QDate();
    MonthView1_DateClick(ui->MonthView1->selectedDate());
}

void frmJournal::show_day_of(const QString& date_text)
{
    std::optional<QDate> date;
    try {
        date = diary_.date_reader().date_of(date_text);
    } catch (const store::StoreError& error) {
        // Read as the current format alone: the day query below reports the store's trouble.
        qCInfo(lcJournal) << "reading the date formats failed:" << error.what();
        date = store::date_of_text(date_text);
    }
    if (date) {
        select_in_calendar(*date);
        ui->lblDate->setText(store::date_text(*date));
        show_day(*date, ui->lblDate->text());
        return;
    }
    ui->lblDate->setText(date_text);
    show_day(QDate(), date_text);
}

void frmJournal::show_entries(qint32 journal_id, const QString& name)
{
    setWindowTitle(CAPTION_PREFIX + name);
    const bool other_journal = journal_id != current_journal_id_;
    if (other_journal && current_journal_id_ != 0) {
        // The box's text stays the former journal's draft; the box only lets go of it once kept.
        save_draft_now();
        if (!draft_unsaved_ && draft_stored_)
            set_writing_box(QString());
    }
    draft_stored_ = draft_stored_ && !other_journal;
    current_journal_id_ = journal_id;
    // Today, in the calendar and the date label too: the entries shown are those the next one
    // joins.
    follow_midnight();
    const QDate today = today_;
    select_in_calendar(today);
    ui->lblDate->setText(store::date_text(today));
    show_day(today, store::date_text(today));
    if (other_journal)
        offer_draft();
    if (held_journal_id_ == journal_id && !held_text_.isEmpty()) {
        const QString box = written_text();
        set_writing_box(box.isEmpty() ? held_text_ : box + QLatin1Char('\n') + held_text_);
        draft_unsaved_ = true;
        draft_timer_->start();
    }
    if (held_journal_id_ == journal_id) {
        held_journal_id_ = 0;
        held_text_.clear();
    }
    mark_days_with_entries();
    if (frmSearch* search = search_window())
        search->set_journal(current_journal_id_);
    if (frmLookBack* look_back = windows_.find<frmLookBack>())
        look_back->set_journal(current_journal_id_);
    if (frmExport* exporting = windows_.find<frmExport>())
        exporting->follow_journal(current_journal_id_, name);
}

// Looked up at each use and not kept, since the search window can be closed by itself at any time.
// Null when none is open, so callers test it.
frmSearch* frmJournal::search_window() const { return windows_.find<frmSearch>(); }

void frmJournal::leave_deleted_journal(qint32 journal_id)
{
    if (journal_id == 0 || journal_id != current_journal_id_)
        return;
    // Never file another entry under a number that no longer has a journal.
    current_journal_id_ = 0;
    // Its draft went with it; the box itself is the user's.
    draft_timer_->stop();
    draft_stored_ = false;
    draft_unsaved_ = false;
    recordset_.clear();
    setWindowTitle(PRODUCT_CAPTION);
    ui->txtJournal->clear();
    ui->cmdAddEntry->setEnabled(false);
    mark_days_with_entries();
    if (frmSearch* search = search_window())
        search->set_journal(0);
    if (frmLookBack* look_back = windows_.find<frmLookBack>())
        look_back->set_journal(0);
    if (frmExport* exporting = windows_.find<frmExport>())
        exporting->follow_journal(0, QString());
}

void frmJournal::lock_journal()
{
    if (current_journal_id_ == 0)
        return;
    save_draft_now();
    if (draft_unsaved_) {
        held_journal_id_ = current_journal_id_;
        held_text_ = written_text();
    }
    for (frmEditEntry* edit : findChildren<frmEditEntry*>(Qt::FindDirectChildrenOnly))
        close_when_free(edit);
    if (frmSearch* search = search_window())
        close_when_free(search);
    if (frmLookBack* look_back = windows_.find<frmLookBack>())
        close_when_free(look_back);
    current_journal_id_ = 0;
    draft_timer_->stop();
    draft_stored_ = false;
    draft_unsaved_ = false;
    set_writing_box(QString());
    recordset_.clear();
    entry_ends_.clear();
    setWindowTitle(PRODUCT_CAPTION);
    ui->txtJournal->clear();
    ui->cmdAddEntry->setEnabled(false);
    mark_days_with_entries();
}

// Sets the day the view shows and under which entries are filed, and shows it. New entries of a
// date go under its text in the current format, whatever format its earlier entries have.
void frmJournal::show_day(const QDate& date, const QString& date_text)
{
    // The box's text goes with the day shown: its draft moves there too.
    if (date_text != current_date_text_ && (draft_stored_ || draft_unsaved_)) {
        draft_unsaved_ = true;
        draft_timer_->start();
    }
    current_date_ = date;
    current_date_text_ = date_text;
    try {
        recordset_ = entries_of_current_day();
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "day query failed:" << error.what();
        recordset_.clear();
        platform::message_box(this, QStringLiteral("无法读取这一天的日记：%1").arg(error.user_message()),
                              PRODUCT_CAPTION, platform::kStyleCritical);
    }
    render_day();
}

std::vector<store::Entry> frmJournal::entries_of_current_day()
{
    // A real date is looked up as a date, which also finds entries whose text writes it in another
    // format. Only text that is no date is matched as text.
    return current_date_.isValid() ? diary_.entries_of_date(current_journal_id_, current_date_)
                                   : diary_.entries_of_day(current_journal_id_, current_date_text_);
}

void frmJournal::render_day()
{
    // entry_ends_ runs parallel to recordset_, so it is emptied even for a day without entries;
    // the placeholder text then belongs to no entry.
    entry_ends_.clear();
    if (recordset_.empty()) {
        ui->txtJournal->setPlainText(NO_DATA_TEXT);
        return;
    }
    ui->txtJournal->setPlainText(exporting::day_view_layout(recordset_));
    // Each entry's place as drawn, so the context menu finds an entry by where it is, never by
    // its text (two entries may read the same).
    int end = 0;
    for (const store::Entry& entry : recordset_) {
        // Adding up the entries one by one works only while the layout of the whole day is the
        // layouts of its entries end to end. A separator added between entries in day_view_layout
        // would shift every later end.
        end += shown_length(exporting::day_view_layout({entry}));
        entry_ends_.push_back(end);
    }
}

const store::Entry* frmJournal::entry_at(int position) const
{
    // Each end is one past its entry's last place. With ends 20 and 35, position 19 is the first
    // entry, 20 the second and 35 none. The second bound matters after leave_deleted_journal,
    // which empties recordset_ but leaves the ends as they were.
    for (size_t i = 0; i < entry_ends_.size() && i < recordset_.size(); ++i) {
        if (position < entry_ends_[i])
            return &recordset_[i];
    }
    return nullptr;
}

void frmJournal::txtJournal_ContextMenu(int position, const QPoint& global_pos)
{
    QMenu* menu = ui->txtJournal->createStandardContextMenu(ui->txtJournal->viewport()->mapFromGlobal(global_pos));
    // The standard menu belongs to the caller, so it is set to delete itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("txtJournalMenu"));
    menu->addSeparator();
    QAction* edit = menu->addAction(QStringLiteral("修改这一篇(&E)..."));
    edit->setObjectName(QStringLiteral("EntryEdit"));
    QAction* remove = menu->addAction(QStringLiteral("删除这一篇(&D)"));
    remove->setObjectName(QStringLiteral("EntryDelete"));
    const store::Entry* entry = entry_at(position);
    // Past the last entry, or on a day without any, the two actions stay visible but disabled, and
    // no slot is connected to them.
    edit->setEnabled(entry != nullptr);
    remove->setEnabled(entry != nullptr);
    if (entry) {
        // A copy: the day may be redrawn while the menu is open.
        const store::Entry chosen = *entry;
        connect(edit, &QAction::triggered, this, [this, chosen] { EntryEdit_Click(chosen); });
        connect(remove, &QAction::triggered, this, [this, chosen] { EntryDelete_Click(chosen); });
    }
    platform::popup_menu(menu, global_pos);
}

void frmJournal::add_look_back_command()
{
    auto* look_back = new QAction(QStringLiteral("回顾(&L)..."), this);
    look_back->setObjectName(QStringLiteral("FileLookBack"));
    QAction* before = ui->FileExit;
    const QList<QAction*> actions = ui->FileMenu->actions();
    const qsizetype exit_at = actions.indexOf(ui->FileExit);
    if (exit_at > 0 && actions.at(exit_at - 1)->isSeparator())
        before = actions.at(exit_at - 1);
    ui->FileMenu->insertAction(before, look_back);
    connect(look_back, &QAction::triggered, this, [this] {
        windows_.show_single<frmLookBack>([this] {
            auto* window = new frmLookBack(diary_);
            connect(window, &frmLookBack::day_wanted, this, &frmJournal::show_day_of);
            window->set_journal(current_journal_id_);
            return window;
        });
    });
}

void frmJournal::add_print_commands()
{
    // The PDF and the print, before the separator above 离开.
    auto* file_pdf = new QAction(QStringLiteral("导出为 PDF"), this);
    file_pdf->setObjectName(QStringLiteral("FilePdf"));
    auto* file_print = new QAction(QStringLiteral("打印(&P)..."), this);
    file_print->setObjectName(QStringLiteral("FilePrint"));
    const QList<QAction*> actions = ui->FileMenu->actions();
    const qsizetype exit_at = actions.indexOf(ui->FileExit);
    ui->FileMenu->insertActions(exit_at > 0 && actions.at(exit_at - 1)->isSeparator() ? actions.at(exit_at - 1)
                                                                                      : ui->FileExit,
                                {file_pdf, file_print});
    connect(file_pdf, &QAction::triggered, this, [this] { show_export(frmExport::Kind::Pdf); });
    connect(file_print, &QAction::triggered, this, [this] { show_export(frmExport::Kind::Print); });
}

void frmJournal::add_correction_commands()
{
    // In the File menu too, so they are found without knowing the day view's menu: on the entry
    // at the day view's caret. Before the separator above 退出.
    // Its own access keys: &E is 离开's in this menu.
    auto* edit = new QAction(QStringLiteral("修改这一篇(&G)..."), this);
    edit->setObjectName(QStringLiteral("FileEntryEdit"));
    auto* remove = new QAction(QStringLiteral("删除这一篇(&D)"), this);
    remove->setObjectName(QStringLiteral("FileEntryDelete"));
    QAction* before = ui->FileExit;
    const QList<QAction*> actions = ui->FileMenu->actions();
    const qsizetype exit_at = actions.indexOf(ui->FileExit);
    if (exit_at > 0 && actions.at(exit_at - 1)->isSeparator())
        before = actions.at(exit_at - 1);
    ui->FileMenu->insertActions(before, {edit, remove});
    const auto at_caret = [this]() -> std::optional<store::Entry> {
        if (const store::Entry* entry = entry_at(ui->txtJournal->textCursor().position()))
            return *entry;
        return std::nullopt;
    };
    connect(ui->FileMenu, &QMenu::aboutToShow, this, [edit, remove, at_caret] {
        const bool any = at_caret().has_value();
        edit->setEnabled(any);
        remove->setEnabled(any);
    });
    connect(edit, &QAction::triggered, this, [this, at_caret] {
        if (const auto entry = at_caret())
            EntryEdit_Click(*entry);
    });
    connect(remove, &QAction::triggered, this, [this, at_caret] {
        if (const auto entry = at_caret())
            EntryDelete_Click(*entry);
    });
}

void frmJournal::EntryEdit_Click(const store::Entry& entry)
{
    // The menu may have stayed open while the journal was deleted or another one opened, so the
    // copied entry is checked against the journal that is current now.
    if (current_journal_id_ == 0 || entry.journal_id != current_journal_id_)
        return;
    frmEditEntry::show_window(this, diary_, current_journal_id_, entry);
}

void frmJournal::EntryDelete_Click(const store::Entry& entry)
{
    if (current_journal_id_ == 0 || entry.journal_id != current_journal_id_)
        return;
    // Any answer but yes leaves the entry alone.
    if (platform::message_box(this, QStringLiteral("确定要删除这一篇日记吗？"), PRODUCT_CAPTION,
                              platform::kStyleQuestionNo) != platform::kAnswerYes)
        return;
    try {
        // Nothing is drawn here on success; redraw_changed_day is connected to the diary's
        // entry_changed signal for that.
        diary_.delete_entry(entry);
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "deleting an entry failed:" << error.what();
        // It may be gone or changed already: the day as it is now, then why nothing was deleted.
        redraw_changed_day(entry.journal_id);
        platform::message_box(this, QStringLiteral("日记没有删除：%1").arg(error.user_message()), PRODUCT_CAPTION,
                              platform::kStyleCritical);
    }
}

void frmJournal::follow_other_writers()
{
    if (current_journal_id_ == 0)
        return;
    std::vector<store::Entry> now;
    try {
        now = entries_of_current_day();
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "reading the day again failed:" << error.what();
        // Logged without a message box, since the user asked for nothing here. The day stays as
        // last drawn.
        return;
    }
    const auto same = [](const store::Entry& a, const store::Entry& b) {
        // Compares more than the visible text: an entry whose version alone moved on is also taken
        // over, so that the menu hands the diary the entry as it now stands.
        return a.rowid == b.rowid && a.uuid == b.uuid && a.version == b.version && a.entry == b.entry &&
               a.entry_time == b.entry_time && a.entry_date == b.entry_date;
    };
    // Given both ends of both lists, std::equal is false for different lengths, so an added or
    // removed entry counts as a change. An unchanged day is not redrawn, which keeps the reader's
    // selection and caret.
    if (!std::equal(now.begin(), now.end(), recordset_.begin(), recordset_.end(), same)) {
        QScrollBar* scroll = ui->txtJournal->verticalScrollBar();
        // Setting the text anew sends the view back to its top, so the place is saved and
        // restored. A place beyond the end of a shorter text is cut to the scroll bar's new range.
        const int place = scroll->value();
        recordset_ = std::move(now);
        render_day();
        scroll->setValue(place);
    }
    // Done even when this day is unchanged, as other days of the month may have gained or lost
    // entries.
    mark_days_with_entries();
}

void frmJournal::redraw_changed_day(qint32 journal_id)
{
    // A change in another journal does not touch what is shown here.
    if (journal_id == 0 || journal_id != current_journal_id_)
        return;
    show_day(current_date_, current_date_text_);
    mark_days_with_entries();
}

void frmJournal::retitle_renamed_journal(qint32 journal_id, const QString& name)
{
    if (journal_id != 0 && journal_id == current_journal_id_) {
        setWindowTitle(CAPTION_PREFIX + name);
        if (frmExport* exporting = windows_.find<frmExport>())
            exporting->follow_journal(journal_id, name);
    }
}

void frmJournal::txtEntry_Change()
{
    if (!setting_box_) {
        draft_unsaved_ = true;
        draft_timer_->start();
    }
    if (ui->txtEntry->document()->isEmpty())
        ui->cmdAddEntry->setEnabled(false);
    else if (current_journal_id_ != 0)
        ui->cmdAddEntry->setEnabled(true);
}

// The writing box's text as typed. toPlainText() would turn no-break spaces into spaces and
// line separators into line breaks; only the paragraph breaks of Enter become '\n'.
void frmJournal::set_writing_box_text(const QString& text) { ui->txtEntry->setPlainText(text); }

// The writing box's text as typed. toPlainText() would turn no-break spaces into spaces and
// line separators into line breaks; only the paragraph breaks of Enter become '\n'.
QString frmJournal::written_text() const
{
    return ui->txtEntry->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

void frmJournal::cmdAddEntry_Click()
{
    // The midnight timer may not have fired yet (a suspended computer, a clock set forward).
    follow_midnight();
    const QTime now = platform::local_now().time();
    const QString text = written_text();
    qint64 added = 0;
    try {
        added = diary_.add_entry(current_journal_id_, current_date_text_, now, text, true);
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "adding an entry failed:" << error.what();
        platform::message_box(this, QStringLiteral("日记没有保存：%1\n您写的内容仍在写日记框中。").arg(error.user_message()),
                              PRODUCT_CAPTION, platform::kStyleCritical);
        return;
    }
    // Its draft went with the same commit.
    draft_timer_->stop();
    draft_stored_ = false;
    draft_unsaved_ = false;
    set_writing_box(QString());
    show_day(current_date_, current_date_text_);
    show_added_entry(added);
    mark_days_with_entries();
}

// Scrolls the day view to the entry just added: on a full day it sits among the others in time
// order, often below the fold.
void frmJournal::show_added_entry(qint64 rowid)
{
    qsizetype start = -1;
    qsizetype length = 0;
    qsizetype at = 0;
    for (const store::Entry& entry : recordset_) {
        const qsizetype size = exporting::day_view_layout({entry}).size();
        if (entry.rowid == rowid) {
            start = at;
            length = size;
        }
        at += size;
    }
    // The entry is not in the list when reading the day again failed, since show_day emptied it;
    // there is then nothing to scroll to.
    if (start < 0)
        return;
    // The end first, then the start: the whole entry shows when it fits, its start when not.
    const auto within = [this](qsizetype position) {
        // The last place a cursor can take is one less than the character count, because of the
        // closing separator. Positions outside the document are refused by setPosition, so they
        // are brought to the nearest valid one.
        return static_cast<int>(std::clamp<qsizetype>(position, 0, ui->txtJournal->document()->characterCount() - 1));
    };
    QTextCursor cursor(ui->txtJournal->document());
    cursor.setPosition(within(start + length - 2));
    ui->txtJournal->setTextCursor(cursor);
    ui->txtJournal->ensureCursorVisible();
    cursor.setPosition(within(start));
    ui->txtJournal->setTextCursor(cursor);
    ui->txtJournal->ensureCursorVisible();
}

void frmJournal::set_writing_box(const QString& text)
{
    setting_box_ = true;
    ui->txtEntry->setPlainText(text);
    setting_box_ = false;
}

void frmJournal::save_draft_now()
{
    draft_timer_->stop();
    if (!draft_unsaved_ || current_journal_id_ == 0)
        return;
    const QString text = written_text();
    if (text.isEmpty() && !draft_stored_) {
        draft_unsaved_ = false;
        return;
    }
    try {
        diary_.save_draft(current_journal_id_, current_date_text_, text);
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "keeping the draft failed:" << error.what();
        return;
    }
    draft_stored_ = !text.isEmpty();
    draft_unsaved_ = false;
}

void frmJournal::offer_draft()
{
    std::optional<store::Draft> draft;
    try {
        draft = diary_.draft_of(current_journal_id_);
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "reading the draft failed:" << error.what();
        return;
    }
    if (!draft)
        return;
    // Text typed while no journal was current stays, after the draft.
    const QString typed = written_text();
    set_writing_box(typed.isEmpty() ? draft->text : draft->text + QLatin1Char('\n') + typed);
    draft_stored_ = true;
    if (draft->date_text != current_date_text_)
        show_day_of(draft->date_text);
    draft_unsaved_ = !typed.isEmpty();
    if (draft_unsaved_)
        draft_timer_->start();
    else
        draft_timer_->stop();
}

void frmJournal::follow_midnight()
{
    const QDateTime now = platform::local_now();
    const QDate today = now.date();
    if (today != today_) {
        const bool on_former_today = current_date_.isValid() && current_date_ == today_;
        today_ = today;
        if (on_former_today) {
            select_in_calendar(today);
            shown_by_selection_ = QDate();
            MonthView1_DateClick(today);
        }
    }
    const qint64 to_midnight = now.msecsTo(QDateTime(today.addDays(1), QTime(0, 0)));
    midnight_->start(static_cast<int>(std::clamp<qint64>(to_midnight + 1000, 1000, 24 * 3600 * 1000)));
}

void frmJournal::cmdNew_Click() { frmNew::show_window(windows_, diary_); }

void frmJournal::cmdOpen_Click()
{
    try {
        frmSelect::show_window(windows_, diary_);
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "the selection window could not open the store:" << error.what();
        platform::message_box(this, QStringLiteral("无法列出日记：%1").arg(error.user_message()), PRODUCT_CAPTION,
                              platform::kStyleCritical);
    }
}

void frmJournal::FileSearch_Click()
{
    const bool new_window = !search_window();
    frmSearch* search = windows_.show_single<frmSearch>([this] {
        auto* window = new frmSearch(diary_);
        connect(window, &frmSearch::day_wanted, this, &frmJournal::show_day_of);
        window->set_journal(current_journal_id_);
        return window;
    });
    // A found day is shown in the day view: the search window stands beside it, not over it.
    if (new_window && screen()) {
        const QRect day_view(ui->txtJournal->mapToGlobal(QPoint(0, 0)), ui->txtJournal->size());
        const QSize frame = search->frameGeometry().size() - search->size(); // the frame's own part
        const QRect placed = platform::place_beside(frameGeometry(), search->frameGeometry().size(),
                                                    // never so narrow that a label is cut
                                                    std::max(search->minimumWidth(), search->minimumSizeHint().width()) + frame.width(),
                                                    screen()->availableGeometry(), day_view);
        search->resize(placed.size() - frame);
        search->move(placed.topLeft());
    }
}

void frmJournal::set_sync_window(std::function<void()> show)
{
    show_sync_ = std::move(show);
    ui->FileSync->setVisible(static_cast<bool>(show_sync_));
}

void frmJournal::FileSync_Click()
{
    if (show_sync_)
        show_sync_();
}

// Exports, or prints, the current journal only: a protected one is current only after its
// password was given.
void frmJournal::show_export(frmExport::Kind kind)
{
    const qint32 journal_id = current_journal_id_;
    if (journal_id == 0) {
        platform::message_box(this, NO_JOURNAL_OPEN_TEXT + (kind == frmExport::Kind::Print ? QStringLiteral("再打印它。")
                                                                                             : QStringLiteral("再导出它。")),
                              PRODUCT_CAPTION, platform::kStyleInformation);
        return;
    }
    QString name;
    try {
        for (const store::Journal& journal : diary_.journals()) {
            if (journal.journal_id == journal_id)
                name = journal.name;
        }
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "reading the journal's name for an export failed:" << error.what();
        platform::message_box(this, QStringLiteral("日记没有导出：%1").arg(error.user_message()), PRODUCT_CAPTION,
                              platform::kStyleCritical);
        return;
    }
    // One at a time: a window of another kind gives way unless it is writing.
    if (frmExport* open = windows_.find<frmExport>(); open && !open->running() && open->kind() != kind)
        delete open;
    windows_.show_single<frmExport>([&] {
        return new frmExport(diary_, kind, journal_id, name, [this] { return current_journal_id_; }, this);
    });
}

void frmJournal::FileImport_Click()
{
    const bool made = windows_.find<frmImport>() == nullptr;
    frmImport* window = windows_.show_single<frmImport>([this] { return new frmImport(diary_, current_journal_id_); });
    if (made)
        window->cmdChooseFile_Click();
}

void frmJournal::FileUndoImport_Click()
{
    try {
        const store::LastImport last = diary_.last_import();
        if (last.entries == 0) {
            platform::message_box(this, QStringLiteral("没有可以撤销的导入。"), PRODUCT_CAPTION, platform::kStyleInformation);
            return;
        }
        if (platform::message_box(this, QStringLiteral("要撤销上次导入吗？\n上次导入的 %1 篇日记将被删除。").arg(last.entries),
                                  PRODUCT_CAPTION, platform::kStyleQuestionNo) != platform::kAnswerYes)
            return;
        const int removed = diary_.undo_last_import();
        platform::message_box(this, QStringLiteral("已撤销上次导入，删除了 %1 篇日记。").arg(removed), PRODUCT_CAPTION,
                              platform::kStyleInformation);
    } catch (const store::StoreError& error) {
        qCInfo(lcJournal) << "undoing the last import failed:" << error.what();
        platform::message_box(this, error.user_message(), PRODUCT_CAPTION, platform::kStyleCritical);
    }
}

void frmJournal::cmdExit_Click() { close(); }

void frmJournal::cmdAbout_Click() { frmAbout::show_window(windows_); }

void frmJournal::HelpFile_Click() { platform::show_help(windows_, this, links_.help_file_path); }

void frmJournal::HelpWrite_Click() { platform::open_mail(links_.contact_mail_address); }

void frmJournal::Homepage_Click() { platform::open_home_page(links_.home_page_address); }

void frmJournal::set_day_view_size(int points)
{
    // Changes a copy of the present font, so the face set in the constructor stays. The size
    // belongs to the widget and lasts when another day is shown.
    QFont font = ui->txtJournal->font();
    font.setPointSize(points);
    ui->txtJournal->setFont(font);
}

void frmJournal::set_day_view_colour(const QColor& colour)
{
    QPalette palette = ui->txtJournal->palette();
    // Only the text's colour changes; the background and selection colours stay as they are. Like
    // the size, it applies to the whole view, not to a selection.
    palette.setColor(QPalette::Text, colour);
    ui->txtJournal->setPalette(palette);
}

// Shows in bold the days of the shown month that hold entries of the current journal.
void frmJournal::mark_days_with_entries()
{
    // A null date with an empty format removes the formats of all dates. It has to come before
    // both early returns, or marks of a former journal or month would stay.
    ui->MonthView1->setDateTextFormat(QDate(), QTextCharFormat());
    if (current_journal_id_ == 0)
        return;
    const QDate first(ui->MonthView1->yearShown(), ui->MonthView1->monthShown(), 1);
    QSet<QDate> marked;
    try {
        // Both ends lie within the month: for February 2024, with 29 days, 28 are added to the
        // 1st, which gives the 29th.
        marked = diary_.dates_with_entries(current_journal_id_, first, first.addDays(first.daysInMonth() - 1));
    } catch (const store::StoreError& error) {
        // Only the bold marks are lost; the diary itself is unaffected.
        qCInfo(lcJournal) << "finding the days with entries failed:" << error.what();
        return;
    }
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (const QDate& day : std::as_const(marked))
        ui->MonthView1->setDateTextFormat(day, bold);
}
