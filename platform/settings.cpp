#include "settings.h"

#include <QDir>
#include <QSettings>

namespace platform {

Settings load_settings(const QString& program_dir)
{
    const QDir dir(program_dir);
    const QSettings file(dir.filePath(kSettingsFileName), QSettings::IniFormat);
    Settings settings;
    settings.program_dir = program_dir;
    settings.database_path = dir.filePath(kStoreFileName);
    settings.help_file_path = dir.filePath(kHelpFileName);
    settings.database_password = file.value(QStringLiteral("database_password")).toString();
    settings.contact_mail_address = file.value(QStringLiteral("contact_mail_address")).toString();
    settings.home_page_address = file.value(QStringLiteral("home_page_address")).toString();
    return settings;
}

} // namespace platform
