#include "startup.h"

#include "chinese_ui.h"
#include "file_check.h"
#include "frmJournal.h"
#include "images.h"
#include "messagebox.h"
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

bool start_diary(QApplication& application, const QString& program_dir)
{
    application.setApplicationName(PRODUCT_CAPTION);
    QApplication::setWindowIcon(sorvik::window_icon());
    platform::install_chinese_ui(application);

    const platform::Settings settings = platform::load_settings(program_dir);
    frmJournal* window = nullptr;
    try {
        window = new frmJournal(settings);
    } catch (const store::StoreError& error) {
        qInfo("cannot open the diary: %s", error.what());
        report_unusable_diary(error.user_message(), settings.database_path);
        return false;
    }
    platform::centre_on_screen(window);
    window->show();

    // Damage deep in the file shows only when its page is read; look at every page now, and
    // stop the diary before the user relies on it.
    auto* check = new WholeFileCheck(settings.database_path, settings.database_password, &application);
    QObject::connect(check, &WholeFileCheck::damaged, &application,
                     [path = settings.database_path](const QString& user_message, const QString& detail) {
                         qInfo("the diary is damaged: %s", qPrintable(detail));
                         report_unusable_diary(user_message, path);
                         QApplication::closeAllWindows();
                         QCoreApplication::exit(1);
                     });
    return true;
}

} // namespace app
