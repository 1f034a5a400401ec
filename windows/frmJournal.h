#pragma once
// The main window: the month calendar, the day view of the current journal and the writing box.
// Journals are handed to it through the diary, by the selection and new journal windows.

#include "frmExport.h"
#include "settings.h"

#include <QColor>
#include <QDate>
#include <QMainWindow>
#include <functional>
#include <QTimer>
#include <memory>
#include <vector>

namespace Ui {
class frmJournal;
}
namespace store {
struct Entry;
} // namespace store
namespace diary {
class Diary;
}
namespace platform {
class WindowRegistry;
} // namespace platform

class frmSearch;
class MergeDiaryFile;

class frmJournal : public QMainWindow {
    Q_OBJECT

public:
    // Runs the window's Load over the diary, which must be open. The window deletes itself when
    // closed: create it with new.
    // The windows it opens that exist once are kept in `windows`.
    frmJournal(diary::Diary& diary, platform::WindowRegistry& windows, const platform::Links& links,
               QWidget* parent = nullptr);
    ~frmJournal() override;

    // Makes the journal current, with its name in the caption, and shows its entries of today;
    // the calendar stays where it is.
    void show_entries(qint32 journal_id, const QString& name);

    // Shows the day filed under the date text as a date click does: when the text names a date
    // in any of the diary's date formats, that date with all its entries, the calendar on it;
    // otherwise the entries filed under exactly that text.
    void show_day_of(const QString& date_text);

    // What "同步(&Y)..." does: show the window of the sync with other computers. Until it is
    // given, the item is hidden.
    void set_sync_window(std::function<void()> show);

    qint32 current_journal_id() const { return current_journal_id_; }
    // What the writing box holds, and putting it back: a main window made anew (over a diary file
    // a sync tool replaced) keeps what was being written.
    QString writing_box_text() const { return written_text(); }
    void set_writing_box_text(const QString& text);
    const QString& current_date_text() const { return current_date_text_; }
    // The user walked away or the screen locked: the current journal is closed as if none had
    // been opened. The writing box's text is kept as its draft, the windows that show its entries
    // close, the caption loses its name; it comes back only through opening it again.
    void lock_journal();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void frmJournal_Load();
    void MonthView1_DateClick(QDate date);
    // The calendar's selection moved by keyboard or by its month arrows: that day is shown, as a
    // click shows it.
    void MonthView1_SelectionChange();
    // Puts the calendar's selection on the date without showing it (the caller shows it).
    void select_in_calendar(const QDate& date);
    void cmdTodayJump_Click();
    void txtEntry_Change();
    void cmdAddEntry_Click();
    void cmdNew_Click();
    void cmdOpen_Click();
    void FileSearch_Click();
    void show_export(frmExport::Kind kind);
    void add_print_commands();
    void FileImport_Click();
    void FileUndoImport_Click();
    void FileSync_Click();
    void cmdExit_Click();
    void cmdAbout_Click();
    void HelpFile_Click();
    void HelpWrite_Click();
    void Homepage_Click();
    void set_day_view_size(int points);
    void set_day_view_colour(const QColor& colour);
    // A journal was deleted: if it is the current one, go back to no journal.
    void leave_deleted_journal(qint32 journal_id);
    // The day view's context menu: the text box's own commands and those of the entry at `position`.
    void txtJournal_ContextMenu(int position, const QPoint& global_pos);
    // 修改这一篇 and 删除这一篇 in the File menu, on the entry at the day view's caret.
    void add_correction_commands();
    // "回顾(&L)..." in the File menu, after the items before the separator.
    void add_look_back_command();
    void EntryEdit_Click(const store::Entry& entry);
    void EntryDelete_Click(const store::Entry& entry);
    // The entry drawn at that place of the day view, if any.
    const store::Entry* entry_at(int position) const;
    // An entry of a journal was changed or deleted, here or in another window.
    void redraw_changed_day(qint32 journal_id);
    // After another connection wrote: the day and the bold days as they are now, drawn again only
    // when they differ, the reader's place kept; the writing box is never touched.
    void follow_other_writers();
    // The entries of the day shown, as the store holds them now. Throws StoreError.
    std::vector<store::Entry> entries_of_current_day();
    void retitle_renamed_journal(qint32 journal_id, const QString& name);
    // The search window, which searches the current journal and closes with this window.
    frmSearch* search_window() const;

    // Shows the date's entries under every format, or with no date, those of exactly the text.
    void show_day(const QDate& date, const QString& date_text);
    void render_day();
    void show_added_entry(qint64 rowid);
    QString written_text() const;
    void mark_days_with_entries();
    // Keeps the writing box's text as the current journal's draft now, if it changed since it was
    // last kept. Never throws: a failure leaves it to the next key or the window's closing.
    void save_draft_now();
    // Puts the current journal's draft, if any, into the writing box, on the day it was typed for.
    void offer_draft();
    // Sets the writing box's text without taking it for a change of the user's.
    void set_writing_box(const QString& text);
    // The clock passed midnight while the view showed the day that was today: the view moves to the
    // new today, as a click on it would, so the next entry is filed on the day it is written.
    // Then waits for the next midnight.
    void follow_midnight();

    std::unique_ptr<Ui::frmJournal> ui;
    diary::Diary& diary_;
    platform::WindowRegistry& windows_;
    platform::Links links_;
    qint32 current_journal_id_ = 0;
    QString current_date_text_;
    QDate current_date_; // the date current_date_text_ names; invalid when it names none
    bool selecting_ = false;   // the program itself moves the calendar's selection
    QDate shown_by_selection_; // shown as the selection moved, for the click that moved it
    std::vector<store::Entry> recordset_; // the result of the last day query
    std::vector<int> entry_ends_;         // where each entry's text ends in the day view
    MergeDiaryFile* merge_file_ = nullptr; // "合并另一本日记…", owned by this window
    std::function<void()> show_sync_;
    QTimer* draft_timer_ = nullptr;       // restarted by every change of the writing box
    bool draft_unsaved_ = false;          // the box changed since its text was last kept
    bool draft_stored_ = false;           // the current journal has a draft in the file
    bool setting_box_ = false;            // the program itself sets the writing box
    QDate today_;                         // today, when the window last looked at the clock
    QTimer* midnight_ = nullptr;
    // What the writing box held when the journal was locked and its draft could not be kept: given
    // back when the journal is opened again, so a failing write at the lock loses nothing.
    qint32 held_journal_id_ = 0;
    QString held_text_;
};
