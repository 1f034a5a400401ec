#pragma once
// The window that names a journal anew: the name box with "确定" and "取消", modal over the
// selection window. The name rules are the Diary's, as for a new journal.

#include <QDialog>
#include <memory>

namespace Ui {
class frmRename;
}
namespace diary {
class Diary;
}

class frmRename : public QDialog {
    Q_OBJECT

public:
    // Opens the window for the journal of that name, modal over `owner`; it deletes itself when closed.
    static frmRename* show_window(QWidget* owner, diary::Diary& diary, const QString& name);
    ~frmRename() override;

signals:
    // The journal is now called `new_name`.
    void renamed(const QString& old_name, const QString& new_name);

private:
    frmRename(QWidget* owner, diary::Diary& diary, const QString& name);

    void txtJournalName_Change();
    void cmdOK_Click();

    std::unique_ptr<Ui::frmRename> ui;
    diary::Diary& diary_;
    QString name_;
};
