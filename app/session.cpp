#include "session.h"

#include "upkeep_feed.h"
#include "frmJournal.h"
#include "messagebox.h"
#include "product.h"
#include "windowframe.h"

#include <QApplication>

namespace app {

Session::Session(const platform::Settings& settings, QObject* parent)
    : QObject(parent), links_(settings.links()), diary_(settings.database_path, settings.database_password),
      upkeep_(diary_, this)
{
    connect(&diary_, &diary::Diary::journal_handed_over, this, &Session::take_journal);
    feed_upkeep(diary_, upkeep_);
    connect(&upkeep_, &upkeep::Upkeep::damaged, this, &Session::damaged);
}

// The windows take the diary and the registry by reference: none outlives them. The upkeep's jobs
// stop with it, before the diary goes.
Session::~Session() { windows_.delete_all(); }

snapshots::RestoreOutcome Session::restore_and_reopen(const snapshots::SnapshotInfo& snapshot)
{
    // Closing the last window would end the program; this one is about to come back.
    const bool quit_on_close = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    upkeep_.stop_checking();
    // Every window goes, and with it every pointer to the old connection.
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    snapshots::RestoreOutcome outcome;
    try {
        outcome = upkeep_.restore(snapshot, std::move(damaged_hold_));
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
