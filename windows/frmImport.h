#pragma once
// The import window: the source chosen with the standard dialog (a file, or a folder for the
// formats that are folders), a preview of what it holds before anything is written (the
// format, the journals and entries, the days they span, what is already in the diary, what
// cannot be read and why, entries without a time, photos left out, the encoding, which the user
// may change) and the journal it goes into. "导入" writes it all in one go, "取消" writes nothing.
// Reading and writing run on a worker with a progress bar; the window stays live, and cancelling
// a running import writes nothing. One instance, modeless; the main window creates it.

#include "preview.h"
#include "worker.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class frmImport;
}
namespace diary {
class Diary;
}

class frmImport : public QWidget {
    Q_OBJECT

public:
    // `open_journal_id`: the main window's current journal, whose password (if any) was given.
    // The window deletes itself when closed: create it with new.
    frmImport(diary::Diary& diary, qint32 open_journal_id, QWidget* parent = nullptr);
    ~frmImport() override;

    // Asks for a file (or a folder) with the standard dialog and previews it.
    void cmdChooseFile_Click();
    void cmdChooseFolder_Click();
    // Previews the source at `path` (tests, and the two buttons).
    void preview(const QString& path);

signals:
    // The import was written: `added` entries into the journal.
    void imported(qint32 journal_id, int added);

private:
    void cboEncoding_Change();
    void cboJournal_Change();
    void cmdImport_Click();
    void cmdCancel_Click();

    // Runs `job` on a worker; what it returns runs afterwards on the window's thread.
    void run(std::function<std::function<void()>(const store::StopToken&)> job);
    void start_preview();
    void show_preview();
    void fill_journals();
    void update_password_box();
    void set_busy(bool busy, const QString& what);
    void show_progress(qint64 read);
    // The new journal's name: the source's, made unique among the diary's.
    QString new_journal_name() const;

    std::unique_ptr<Ui::frmImport> ui;
    diary::Diary& diary_;
    qint32 open_journal_id_;
    QString path_;
    std::optional<importing::Format> format_;
    std::optional<importing::Preview> preview_;
    bool busy_ = false;
    bool filling_ = false; // the lists are being filled, not chosen from
    quint64 generation_ = 0; // of the job running: what an earlier one posts is dropped
    std::unique_ptr<store::Worker> worker_; // declared last: joined before the rest goes
};
