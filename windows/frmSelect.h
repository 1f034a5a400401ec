#pragma once
// The journal selection window: lists every journal, opens the chosen one in the main window
// (after its password when it has one), deletes one with all its entries, or turns to making a
// new journal.

#include <QWidget>
#include <memory>
#include <optional>

namespace Ui {
class frmSelect;
}
namespace store {
class StoreError;
} // namespace store
namespace diary {
class Diary;
}
namespace platform {
class WindowRegistry;
}

class frmSelect : public QWidget {
    Q_OBJECT

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Shows the one selection window of `windows`, loading it anew when it is not open.
    // Throws store::StoreError when the store cannot be opened (the caller reports it).
    static frmSelect* show_window(platform::WindowRegistry& windows, diary::Diary& diary);

    ~frmSelect() override;

private:
    // Runs the window's Load: throws store::StoreError when the store cannot be opened.
    frmSelect(platform::WindowRegistry& windows, diary::Diary& diary);

    void frmSelect_Load();
    void fill_journal_list();
    void lstJournals_Click();
    void cmdOpen_Click();
    void cmdDelete_Click();
    void cmdNew_Click();
    void cmdExit_Click();
    // The list's context menu on the journal at `row` (-1: none).
    void lstJournals_ContextMenu(int row, const QPoint& global_pos);
    void JournalRename_Click(const QString& name);
    void JournalPassword_Click(const QString& name);

    std::optional<QString> selected_name() const;
    void set_commands_enabled(bool enabled);
    void report_journal_gone(const QString& name);
    void report_failure(const QString& what_failed, const store::StoreError& error);

    std::unique_ptr<Ui::frmSelect> ui;
    platform::WindowRegistry& windows_;
    diary::Diary& diary_;
};
