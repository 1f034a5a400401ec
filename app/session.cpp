#include "session.h"

#include "file_check.h"
#include "frmJournal.h"
#include "messagebox.h"
#include "product.h"
#include "windowframe.h"
#include "worker.h"

#include <QApplication>

namespace app {

namespace {

// Writing usually comes in bursts: one snapshot after the burst, not one per entry.
constexpr int kQuietMs = 60 * 1000;

} // namespace

Session::Session(const platform::Settings& settings, QObject* parent)
    : QObject(parent), links_(settings.links()), diary_(settings.database_path, settings.database_password)
{
    connect(&diary_, &store::Diary::journal_handed_over, this, &Session::take_journal);
    quiet_.setSingleShot(true);
    quiet_.setInterval(kQuietMs);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        if (checked_)
            diary_.snapshot_later(false);
    });
    const auto written = [this] { quiet_.start(); };
    connect(&diary_, &store::Diary::entry_added, this, written);
    connect(&diary_, &store::Diary::journal_added, this, written);
    // Deleted means deleted: the snapshots lose the journal now, not after a quiet minute.
    connect(&diary_, &store::Diary::journal_deleted, this, [this] {
        quiet_.start();
        if (checked_)
            diary_.snapshot_later(true);
    });
}

// The check and the snapshot work on the diary: stop them before the diary goes. The windows take
// the diary and the registry by reference: none outlives them.
Session::~Session()
{
    windows_.delete_all();
    delete check_.data();
    stop_snapshot();
}

void Session::start_whole_file_check()
{
    if (check_)
        return;
    check_ = new WholeFileCheck(diary_, this);
    connect(check_, &WholeFileCheck::damaged, this, &Session::damaged);
    connect(check_, &WholeFileCheck::passed, this, &Session::start_snapshot);
    // What a deletion left of the search index, and entries not yet indexed (the program may have
    // ended before either was done).
    connect(check_, &WholeFileCheck::passed, this, [this] {
        diary_.drop_leftover_indexes_later();
        diary_.index_new_entries_later();
    });
}

// Only a diary that passed the check is worth keeping a copy of, and only its journal list may
// decide what the snapshots drop. The copy reads on its own connection, so the windows and other
// copies of the program go on writing meanwhile. The purge also finishes one a kill cut short.
void Session::start_snapshot()
{
    checked_ = true;
    diary_.snapshot_later(true);
}

void Session::stop_snapshot()
{
    checked_ = false;
    quiet_.stop();
    diary_.stop_snapshot_jobs();
}

store::RestoreOutcome Session::restore_and_reopen(const store::SnapshotInfo& snapshot)
{
    // Closing the last window would end the program; this one is about to come back.
    const bool quit_on_close = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    delete check_.data();
    stop_snapshot();
    // Every window goes, and with it every pointer to the old connection.
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    store::RestoreOutcome outcome;
    try {
        outcome = diary_.restore(snapshot, std::move(damaged_hold_));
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
    if (!damaged_hold_)
        damaged_hold_ = diary_.hold_store();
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
        main = windows_.put(new frmJournal(diary_, windows_, links_));
        platform::centre_on_screen(main);
    }
    main->show();
    return main;
}

// The one order in which a journal reaches the main window: caption, then its entries.
void Session::take_journal(const QString& name, qint32 journal_id)
{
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
