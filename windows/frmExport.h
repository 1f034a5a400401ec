#pragma once
// The window of an export, a PDF or a print of the main window's current journal: the days to
// take (the whole journal, or from one date to another), then the file chosen, written on a
// worker with a progress bar and "取消", the main window live meanwhile. One instance,
// modeless; it deletes itself when closed, and closing it while the file is written cancels it
// (nothing is left at the chosen path).

#include "export.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class frmExport;
}
namespace store {
class Worker;
}
namespace diary {
class Diary;
}

class frmExport : public QWidget {
    Q_OBJECT

public:
    enum class Kind { File, Pdf, Print };
    // `current` gives the main window's current journal, which may change while a dialog is open.
    frmExport(diary::Diary& diary, Kind kind, qint32 journal_id, const QString& journal_name,
              std::function<qint32()> current, QWidget* parent = nullptr);
    ~frmExport() override;

    Kind kind() const { return kind_; }
    qint32 journal() const { return journal_id_; }
    // The days chosen.
    exporting::DayRange range() const;
    // The main window's current journal now (0 for none): the one exported next. A file being
    // written stays the journal it was started for.
    void follow_journal(qint32 journal_id, const QString& journal_name);
    // Whether the file is being written.
    bool running() const { return worker_ != nullptr; }

private:
    void cmdStart_Click();
    void cmdCancel_Click();
    void optRange_Toggle();
    // Asks for the file and what to do with what is at its path; empty when the user gave up.
    QString chosen_path(qint32 journal_id, const QString& name, exporting::ExportFormat& format);
    void start(qint32 journal_id, const QString& name, const QString& path, exporting::ExportFormat format);
    void print(qint32 journal_id, const QString& name);
    void show_progress(quint64 number, int permille);
    void finished(quint64 number, const QString& path, bool cancelled, bool planted_link, const QString& message);
    void set_running(bool running);

    std::unique_ptr<Ui::frmExport> ui;
    diary::Diary& diary_;
    Kind kind_;
    qint32 journal_id_;
    QString journal_name_;
    std::function<qint32()> current_;
    quint64 job_ = 0;
    std::unique_ptr<store::Worker> worker_;
};
