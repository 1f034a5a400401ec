#pragma once
// The window that changes a journal's password: the old one (only when the journal has one),
// the new one twice (empty for none), "确定" and "取消"; modal over the selection window. The
// password rules are the store's, applied by the Diary.

#include <QDialog>
#include <memory>

namespace Ui {
class frmPassword;
}
namespace diary {
class Diary;
}

class frmPassword : public QDialog {
    Q_OBJECT

public:
    // Opens the window for the journal of that name, modal over `owner`; it deletes itself when
    // closed. Throws store::StoreError when the journal cannot be read (JournalGone when it is gone).
    static frmPassword* show_window(QWidget* owner, diary::Diary& diary, const QString& name);
    ~frmPassword() override;

private:
    frmPassword(QWidget* owner, diary::Diary& diary, const QString& name, bool asks_old);

    void cmdOK_Click();
    void report(const QString& message, const QString& title);

    std::unique_ptr<Ui::frmPassword> ui;
    diary::Diary& diary_;
    QString name_;
};
