// The diary's entry point: no arguments, no environment of its own.

#include "startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (!app::start_diary(application, QCoreApplication::applicationDirPath()))
        return 1;
    return application.exec();
}
