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
#include <QElapsedTimer>

#include <cstdio>

namespace {

// With SORVIK_PROBE_PHASES set, how long each step of start-up took, on standard error.
QElapsedTimer phase_clock;
void phase(const char* name)
{
    if (qEnvironmentVariableIsSet("SORVIK_PROBE_PHASES"))
        std::fprintf(stderr, "%-28s %6.1f ms\n", name, static_cast<double>(phase_clock.nsecsElapsed()) / 1e6);
    phase_clock.restart();
}

} // namespace

int main(int argc, char** argv)
{
    phase_clock.start();
    QApplication app(argc, argv);
    phase("QApplication");
    app.setApplicationName(PRODUCT_CAPTION);
    QApplication::setWindowIcon(sorvik::window_icon());
    platform::install_chinese_ui(app);
    phase("icon, Chinese interface");

    const QString program_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    const platform::Settings settings = platform::load_settings(program_dir);
    frmJournal* window = nullptr;
    try {
        window = new frmJournal(settings);
    } catch (const store::StoreError& error) {
        std::fprintf(stderr, "cannot open the diary: %s\n", error.what());
        return 1;
    }
    phase("frmJournal (with its Load)");
    bench::FirstFrameReporter reporter(window);
    app.installEventFilter(&reporter);
    platform::centre_on_screen(window);
    window->show();
    phase("show");
    return app.exec();
}
