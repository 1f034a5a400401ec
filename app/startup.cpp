#include "startup.h"

#include "chinese_ui.h"
#include "frmJournal.h"
#include "images.h"
#include "messagebox.h"
#include "session.h"
#include "settings.h"
#include "store_error.h"
#include "windowframe.h"

#include <QApplication>
#include <QDir>

namespace app {

namespace {

void report_unusable_diary(const QString& user_message, const QString& database_path)
{
    platform::message_box(nullptr,
                          QStringLiteral("无法打开日记文件：%1\n\n日记文件应当位于：\n%2")
                              .arg(user_message, QDir::toNativeSeparators(database_path)),
                          PRODUCT_CAPTION, platform::kStyleCritical);
}

} // namespace

std::unique_ptr<Session> start_diary(QApplication& application, const QString& program_dir)
{
    application.setApplicationName(PRODUCT_CAPTION);
    const platform::Settings settings = platform::load_settings(program_dir);
    // The store is keyed on a worker thread while the interface is prepared and the window built.
    auto session = std::make_unique<Session>(settings);
    QApplication::setWindowIcon(sorvik::window_icon());
    platform::install_chinese_ui(application);

    try {
        session->show_main_window();
    } catch (const store::StoreError& error) {
        qInfo("cannot open the diary: %s", error.what());
        report_unusable_diary(error.user_message(), settings.database_path);
        return nullptr;
    }

    // Damage deep in the file shows only when its page is read; look at every page now, and
    // stop the diary before the user relies on it.
    QObject::connect(session.get(), &Session::damaged, &application,
                     [path = settings.database_path](const QString& user_message, const QString& detail) {
                         qInfo("the diary is damaged: %s", qPrintable(detail));
                         report_unusable_diary(user_message, path);
                         QApplication::closeAllWindows();
                         QCoreApplication::exit(1);
                     });
    session->start_whole_file_check();
    return session;
}

} // namespace app
