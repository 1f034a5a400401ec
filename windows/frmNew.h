#pragma once
// The new journal window: the user names a journal, optionally protects it with a password, and
// the window stores it and hands it to the main window. A password is asked for once more first.

#include <QWidget>
#include <memory>

namespace Ui {
class frmNew;
}
namespace diary {
class Diary;
}
namespace platform {
class WindowRegistry;
} // namespace platform

class frmNew : public QWidget {
    Q_OBJECT

public:
    // Shows the one new journal window of `windows`, creating it (empty) when it is not open.
    static frmNew* show_window(platform::WindowRegistry& windows, diary::Diary& diary);
    ~frmNew() override;

private:
    explicit frmNew(diary::Diary& diary);

    void frmNew_Load();
    void txtJournalName_Change();
    void cmdCreate_Click();
    void cmdCancel_Click();
    // Adds the journal as the boxes hold it and closes the window, or says what went wrong.
    void create_journal();

    void report_failure(const QString& what_failed);

    std::unique_ptr<Ui::frmNew> ui;
    diary::Diary& diary_;
};
