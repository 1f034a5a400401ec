// The diary's start-up exactly as the program runs it, reporting its first frame. The program's
// directory (settings and store) is the one argument, since the probe lives elsewhere.

#include "chinese_ui.h"
#include "frmJournal.h"
#include "images.h"
#include "messagebox.h"
#include "probe_report.h"
#include "settings.h"
#include "store_error.h"
#include "windowframe.h"

#include <QApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char** argv)
{
    bench::phase_clock().start();
    QApplication app(argc, argv);
    bench::phase("QApplication");
    app.setApplicationName(PRODUCT_CAPTION);
    QApplication::setWindowIcon(sorvik::window_icon());
    platform::install_chinese_ui(app);
    bench::phase("icon, Chinese interface");

    const QString program_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    const platform::Settings settings = platform::load_settings(program_dir);
    frmJournal* window = nullptr;
    try {
        window = new frmJournal(settings);
    } catch (const store::StoreError& error) {
        std::fprintf(stderr, "cannot open the diary: %s\n", error.what());
        return 1;
    }
    bench::phase("frmJournal (with its Load)");
    bench::FirstFrameReporter reporter(window);
    app.installEventFilter(&reporter);
    platform::centre_on_screen(window);
    window->show();
    bench::phase("show");
    return app.exec();
}
