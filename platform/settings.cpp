#include "settings.h"

#include "settings_file.h"

#include <QDir>

namespace platform {

int lock_minutes_of(const QString& written)
{
    const QString text = written.trimmed();
    if (text.isEmpty())
        return kDefaultLockMinutes;
    bool number = false;
    const uint minutes = text.toUInt(&number);
    if (!number || minutes > uint(kMaxLockMinutes) || text.startsWith(QLatin1Char('+'))) {
        qInfo("lock_after_minutes is not a number of minutes from 0 to %d: the default is used", kMaxLockMinutes);
        return kDefaultLockMinutes;
    }
    return int(minutes);
}

Settings load_settings(const QString& program_dir)
{
    const QDir dir(program_dir);
    Settings settings;
    settings.program_dir = program_dir;
    settings.database_path = dir.filePath(kStoreFileName);
    settings.help_file_path = dir.filePath(kHelpFileName);
    settings.settings_path = dir.filePath(kSettingsFileName);
    // Read as plain text: QSettings would turn a comma into a list and block on a FIFO.
    const SettingsFileResult file = read_settings_file(settings.settings_path);
    if (!file.values) {
        qInfo("settings not usable: %s", qPrintable(file.detail));
        settings.problem = file.problem;
        return settings;
    }
    settings.database_password = file.values->database_password;
    settings.database_password_pending = file.values->database_password_pending;
    settings.contact_mail_address = file.values->contact_mail_address;
    settings.home_page_address = file.values->home_page_address;
    settings.lock_after_minutes = lock_minutes_of(file.values->lock_after_minutes);
    return settings;
}

} // namespace platform
