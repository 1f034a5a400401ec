#include "startup.h"

#include "chinese_ui.h"
#include "frmJournal.h"
#include "images.h"
#include "messagebox.h"
#include "settings.h"
#include "store_error.h"
#include "windowframe.h"

#include <QApplication>
#include <QDir>

namespace app {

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
        platform::message_box(nullptr,
                              QStringLiteral("无法打开日记文件：%1\n\n日记文件应当位于：\n%2")
                                  .arg(error.user_message(), QDir::toNativeSeparators(settings.database_path)),
                              PRODUCT_CAPTION, platform::kStyleCritical);
        return false;
    }
    platform::centre_on_screen(window);
    window->show();
    return true;
}

} // namespace app
