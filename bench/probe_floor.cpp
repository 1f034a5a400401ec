// The start-up floor: a bare Qt window with a month calendar and a text box, nothing else.

#include "probe_report.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QTextEdit>
#include <QWidget>

int main(int argc, char** argv)
{
    bench::phase_clock().start();
    QApplication app(argc, argv);
    bench::phase("QApplication");
    QWidget window;
    window.resize(686, 530);
    auto* calendar = new QCalendarWidget(&window);
    calendar->setGeometry(392, 56, 271, 148);
    auto* text = new QTextEdit(&window);
    text->setGeometry(8, 32, 361, 233);
    bench::phase("window");
    bench::FirstFrameReporter reporter(&window);
    app.installEventFilter(&reporter);
    window.show();
    bench::phase("show");
    return app.exec();
}
