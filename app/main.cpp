// Start-up: the Chinese interface, the settings, and the main window. If the diary cannot be
// opened, say why and where, and end with a failure status.

#include "chinese_ui.h"
#include "frmJournal.h"
#include "images.h"
#include "messagebox.h"
#include "settings.h"
#include "store_error.h"
#include "windowframe.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(PRODUCT_CAPTION);
    QApplication::setWindowIcon(sorvik::window_icon());
    platform::install_chinese_ui(app);

    const platform::Settings settings = platform::load_settings(QCoreApplication::applicationDirPath());
    frmJournal* window = nullptr;
    try {
        window = new frmJournal(settings);
    } catch (const store::StoreError& error) {
        qInfo("cannot open the diary: %s", error.what());
        platform::message_box(nullptr,
                              QStringLiteral("无法打开日记文件：%1\n\n日记文件应当位于：\n%2")
                                  .arg(error.user_message(), QDir::toNativeSeparators(settings.database_path)),
                              PRODUCT_CAPTION, platform::kStyleCritical);
        return 1;
    }
    platform::centre_on_screen(window);
    window->show();
    return app.exec();
}
