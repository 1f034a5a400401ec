// Build tool: makes the shipped empty store beside the program, only when none is there yet,
// keyed with the database password from the shipped settings file.

#include "make_store.h"
#include "store_error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: sorvik_make_store STORE_FILE SETTINGS_FILE\n");
        return 2;
    }
    const QString store_path = args.at(1);
    if (QFileInfo::exists(store_path))
        return 0; // a diary in use is never touched
    const QSettings settings(args.at(2), QSettings::IniFormat);
    const QString password = settings.value(QStringLiteral("database_password")).toString();
    try {
        store::make_store(store_path, password);
    } catch (const store::StoreError& error) {
        std::fprintf(stderr, "sorvik_make_store: %s\n", error.what());
        return 1;
    }
    return 0;
}
