#include "session.h"

#include "upkeep_feed.h"
#include "frmJournal.h"
#include "frmSync.h"
#include "sync_runner.h"
#include "messagebox.h"
#include "product.h"
#include "windowframe.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <QDir>

namespace app {

namespace {

// How soon a replaced diary is looked at again while a box is open.
constexpr int kReplacedRetryMs = 500;

// A small window of ours while a restore runs (seconds on a large diary, with every other window
// closed): which step it is at, and how many are left. The restore runs on this thread, so each
// step paints it before going on.
class RestoreProgress {
public:
    RestoreProgress()
    {
        window_.setObjectName(QStringLiteral("frmRestoring"));
        window_.setWindowTitle(PRODUCT_CAPTION);
        step_ = new QLabel(&window_);
        step_->setObjectName(QStringLiteral("lblStep"));
        bar_ = new QProgressBar(&window_);
        bar_->setObjectName(QStringLiteral("barSteps"));
        bar_->setRange(0, snapshots::kRestoreStepCount);
        bar_->setTextVisible(false);
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(step_);
        layout->addWidget(bar_);
        // Sized once for the longest step: a step's text never resizes the window.
        int longest = 0;
        for (int step = 1; step < snapshots::kRestoreStepCount; ++step) {
            if (std::strlen(snapshots::kRestoreSteps[step]) > std::strlen(snapshots::kRestoreSteps[longest]))
                longest = step;
        }
        step_->setText(text_of(longest));
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        window_.setFixedSize(window_.sizeHint().expandedTo(QSize(360, 0)));
        platform::centre_on_screen(&window_);
    }

    void show_step(int step)
    {
        step_->setText(text_of(step));
        bar_->setValue(step);
        window_.show();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

private:
    static QString text_of(int step)
    {
        return QStringLiteral("正在从备份恢复：%1……").arg(QString::fromUtf8(snapshots::kRestoreSteps[step]));
    }

    QWidget window_;
    QLabel* step_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

} // namespace

Session::Session(const platform::Settings& settings, QObject* parent)
    : QObject(parent), links_(settings.links()), idle_watch_(settings.lock_after_minutes), diary_(settings.database_path, settings.database_password),
      upkeep_(diary_, this),
      sync_(std::make_unique<upkeep::SyncRunner>(diary_, upkeep_, settings.settings_path,
                                                 QDir(settings.program_dir).filePath(syncing::kSyncKeyFileName)))
{
    connect(&diary_, &diary::Diary::journal_handed_over, this, &Session::take_journal);
    feed_upkeep(diary_, upkeep_);
    connect(&upkeep_, &upkeep::Upkeep::damaged, this, &Session::damaged);
    // Queued: the Diary's look that noticed it has returned before its connection is closed.
    connect(&diary_, &diary::Diary::file_replaced, this, &Session::take_in_replaced_file, Qt::QueuedConnection);
    // This diary's writes go out once writing pauses.
    for (const auto signal : {&diary::Diary::entry_added, &diary::Diary::entry_changed, &diary::Diary::journal_deleted})
        connect(&diary_, signal, sync_.get(), &upkeep::SyncRunner::diary_wrote);
    connect(&diary_, &diary::Diary::journal_added, sync_.get(), &upkeep::SyncRunner::diary_wrote);
    connect(&diary_, &diary::Diary::journal_renamed, sync_.get(), &upkeep::SyncRunner::diary_wrote);
    connect(&diary_, &diary::Diary::journal_password_changed, sync_.get(), &upkeep::SyncRunner::diary_wrote);
    connect(sync_.get(), &upkeep::SyncRunner::conflict_copies_kept, this, &Session::tell_of_conflict_copies);
    connect(&idle_watch_, &platform::IdleWatch::idle, this, &Session::lock_protected_journal);
}

void Session::lock_protected_journal()
{
    frmJournal* main = main_window();
    if (!main || main->current_journal_id() == 0)
        return;
    const qint32 current = main->current_journal_id();
    // When the store cannot say, the journal is locked: that loses nothing.
    bool is_protected = true;
    try {
        for (const store::Journal& journal : diary_.journals()) {
            if (journal.journal_id == current)
                is_protected = journal.is_protected();
        }
    } catch (const store::StoreError& error) {
        qInfo("reading whether the current journal has a password failed: %s", error.what());
    }
    if (is_protected)
        main->lock_journal();
}

void Session::take_in_replaced_file()
{
    // Not from inside a box's own loop: its window is about to go. Nothing is written meanwhile.
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(kReplacedRetryMs, this, &Session::take_in_replaced_file);
        return;
    }
    // What was being written, and the journal it was for (by identity: journals are numbered per file).
    QString draft;
    QString journal_uuid;
    QString journal_name;
    if (frmJournal* main = main_window()) {
        draft = main->writing_box_text();
        const qint32 current = main->current_journal_id();
        if (current != 0 && handed_over_.first == current)
            journal_name = handed_over_.second;
        try {
            if (current != 0)
                journal_uuid = diary_.store().journal_uuid(current);
        } catch (const store::StoreError& error) {
            // A file copied over in place may no longer read: the name is what is left.
            qInfo("reading the current journal's identity failed: %s", error.what());
        }
    }
    const bool quit_on_close = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Every window goes, and with it every number of the old file.
    // The sync's connection goes too, before the old file is let go of.
    sync_->stop();
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Copied over in place, what the old file held since its newest snapshot is gone from it; this
    // computer's own segments in the sync folder still hold it.
    bool overwritten = false;
    try {
        overwritten = diary_.store().file_overwritten();
    } catch (const store::StoreError& error) {
        qInfo("looking at the replaced diary failed: %s", error.what());
    }
    QString told = upkeep_.take_in_replaced_file();
    if (overwritten)
        told += sync_->take_back_own();
    frmJournal* main = nullptr;
    try {
        main = show_main_window();
    } catch (const store::StoreError& error) {
        qInfo("opening the diary after it was replaced failed: %s", error.what());
    }
    QGuiApplication::setQuitOnLastWindowClosed(quit_on_close);
    if (main) {
        reopen_journal(journal_uuid, journal_name);
        main->set_writing_box_text(draft);
        start_whole_file_check();
    }
    platform::message_box(main, told, PRODUCT_CAPTION, platform::kStyleInformation);
}

void Session::start_whole_file_check()
{
    upkeep_.start_whole_file_check();
    sync_->start();
}

void Session::tell_of_conflict_copies(int count)
{
    platform::message_box(main_window(),
                          QStringLiteral("与另一台电脑合并时，有 %1 篇日记在两边都被修改过。两边的文字都保留了："
                                         "另一份作为同一天的单独一篇，文中标明是冲突副本。")
                              .arg(count),
                          PRODUCT_CAPTION, platform::kStyleInformation);
}

// The windows take the diary and the registry by reference: none outlives them. The sync and the
// upkeep's jobs stop with them, before the diary goes.
Session::~Session()
{
    windows_.delete_all();
    sync_.reset();
}

snapshots::RestoreOutcome Session::restore_and_reopen(const snapshots::SnapshotInfo& snapshot)
{
    // Closing the last window would end the program; this one is about to come back.
    const bool quit_on_close = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    upkeep_.stop_checking();
    sync_->stop();
    // Every window goes, and with it every pointer to the old connection.
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    snapshots::RestoreOutcome outcome;
    try {
        {
            RestoreProgress progress;
            outcome = upkeep_.restore(snapshot, std::move(damaged_hold_), [&](int step) { progress.show_step(step); });
        }
        show_main_window();
    } catch (const store::StoreError&) {
        QGuiApplication::setQuitOnLastWindowClosed(quit_on_close);
        throw;
    }
    QGuiApplication::setQuitOnLastWindowClosed(quit_on_close);
    start_whole_file_check();
    return outcome;
}

void Session::keep_damaged_store_as_it_is()
{
    diary_.hold_drafts();
    if (!damaged_hold_)
        damaged_hold_ = upkeep_.hold_store();
}

void Session::reopen_journal(const QString& journal_uuid, const QString& name)
{
    if (journal_uuid.isEmpty() && name.isEmpty())
        return;
    try {
        for (const store::Journal& journal : diary_.journals()) {
            const bool same = journal_uuid.isEmpty() ? journal.name == name
                                                     : diary_.store().journal_uuid(journal.journal_id) == journal_uuid;
            // A protected one opens only with its password, typed again.
            if (same && !journal.is_protected()) {
                diary_.open_journal(journal.name, QString());
                return;
            }
        }
    } catch (const store::StoreError& error) {
        qInfo("opening the journal again failed: %s", error.what());
    }
}

frmJournal* Session::main_window() const
{
    // A closed main window lingers hidden until its deletion; it cannot take a journal.
    frmJournal* main = windows_.find<frmJournal>();
    return main && main->isVisible() ? main : nullptr;
}

frmJournal* Session::show_main_window()
{
    frmJournal* main = main_window();
    if (!main) {
        diary_.open();
        main = windows_.put(new frmJournal(diary_, windows_, links_));
        main->set_sync_window([this] { windows_.show_single<frmSync>([this] { return new frmSync(*sync_); }); });
        platform::centre_on_screen(main);
    }
    main->show();
    return main;
}

// The one order in which a journal reaches the main window: caption, then its entries.
void Session::take_journal(const QString& name, qint32 journal_id)
{
    handed_over_ = {journal_id, name};
    frmJournal* window = nullptr;
    try {
        window = show_main_window();
    } catch (const store::StoreError& error) {
        qInfo("the main window cannot show the journal: %s", error.what());
        platform::message_box(nullptr,
                              QStringLiteral("日记“%1”无法在主窗口中显示：%2")
                                  .arg(platform::name_for_message(name), error.user_message()),
                              PRODUCT_CAPTION, platform::kStyleCritical);
        return;
    }
    window->show_entries(journal_id, name);
}

} // namespace app
