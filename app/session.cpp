#include "session.h"

#include "file_check.h"
#include "frmJournal.h"
#include "messagebox.h"
#include "windowframe.h"

namespace app {

Session::Session(const platform::Settings& settings, QObject* parent)
    : QObject(parent), links_(settings.links()), diary_(settings.database_path, settings.database_password)
{
    connect(&diary_, &store::Diary::journal_handed_over, this, &Session::take_journal);
}

// The check works on the diary: stop it before the diary goes.
Session::~Session() { delete check_.data(); }

void Session::start_whole_file_check()
{
    if (check_)
        return;
    check_ = new WholeFileCheck(diary_, this);
    connect(check_, &WholeFileCheck::damaged, this, &Session::damaged);
}

frmJournal* Session::main_window() const
{
    // A closed main window lingers hidden until its deletion; it cannot take a journal.
    return main_ && main_->isVisible() ? main_.data() : nullptr;
}

frmJournal* Session::show_main_window()
{
    if (!main_window()) {
        main_ = new frmJournal(diary_, links_);
        platform::centre_on_screen(main_);
    }
    main_->show();
    return main_;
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
                              QStringLiteral("日记“%1”无法在主窗口中显示：%2").arg(name, error.user_message()),
                              PRODUCT_CAPTION, platform::kStyleCritical);
        return;
    }
    window->setWindowTitle(CAPTION_PREFIX + name);
    window->show_entries(journal_id);
}

} // namespace app
