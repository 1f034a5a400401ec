// The diary's start-up exactly as the program runs it, reporting its first frame. The program's
// directory (settings and store) is the one argument, since the probe lives elsewhere.

#include "frmJournal.h"
#include "messagebox.h"
#include "probe_report.h"
#include "session.h"
#include "startup.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    bench::phase_clock().start();
    QApplication app(argc, argv);
    bench::phase("QApplication");
    // A diary that cannot be opened ends the probe with its reason instead of a waiting box.
    platform::set_message_box_answerer([](const QString& prompt, const QString&, int) {
        std::fprintf(stderr, "%s\n", qPrintable(prompt));
        return platform::kAnswerOk;
    });
    const QString program_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    const auto diary = app::start_diary(app, program_dir);
    if (!diary)
        return 1;
    bench::phase("start-up (frmJournal with its Load, shown)");
    bench::FirstFrameReporter reporter(diary->main_window());
    app.installEventFilter(&reporter);
    return app.exec();
}
