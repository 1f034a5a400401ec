#pragma once
// The new journal window: the user names a journal, optionally protects it with a password, and
// the window stores it and hands it to the main window.

#include "settings.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace Ui {
class frmNew;
}
namespace store {
class JournalStore;
}

class frmNew : public QWidget {
    Q_OBJECT

public:
    // Shows the one new journal window, creating it (empty) when it is not open.
    static frmNew* show_window(const platform::Settings& settings);
    ~frmNew() override;

private:
    explicit frmNew(const platform::Settings& settings);

    void frmNew_Load();
    void txtJournalName_Change();
    void cmdCreate_Click();
    void cmdCancel_Click();

    void report_failure(const QString& what_failed);

    std::unique_ptr<Ui::frmNew> ui;
    platform::Settings settings_;
    // Opened by Create, not by Load; kept for as long as the window lives.
    std::unique_ptr<store::JournalStore> store_;
    static QPointer<frmNew> instance_;
};
