// The diary's entry point: no arguments, no environment of its own.

#include "session.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const auto diary = app::start_diary(application, QCoreApplication::applicationDirPath());
    if (!diary)
        return 1;
    return application.exec();
}
