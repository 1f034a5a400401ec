#pragma once
// The window that changes one entry's text: its day and time as a label, its text in a box,
// "保存" and "取消". Modeless, opened from the day view's context menu, one per entry; it goes
// with the main window that opened it.

#include "records.h"

#include <QWidget>
#include <memory>

namespace Ui {
class frmEditEntry;
}
namespace diary {
class Diary;
}

class frmEditEntry : public QWidget {
    Q_OBJECT

public:
    // Shows the window for the entry of that journal, bringing the open one forward if the entry
    // has one. `owner` is the main window: the window is its child and closes with it.
    static frmEditEntry* show_window(QWidget* owner, diary::Diary& diary, qint32 journal_id, const store::Entry& entry);

    ~frmEditEntry() override;

    qint32 journal_id() const { return journal_id_; }
    qint64 rowid() const { return entry_.rowid; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    frmEditEntry(QWidget* owner, diary::Diary& diary, qint32 journal_id, const store::Entry& entry);

    void txtEntry_Change();
    void cmdSave_Click();
    void cmdCancel_Click();
    QString typed_text() const;

    std::unique_ptr<Ui::frmEditEntry> ui;
    diary::Diary& diary_;
    qint32 journal_id_;
    store::Entry entry_;
    QString shown_; // the text as the box first showed it: "保存" waits for a change to it
};
