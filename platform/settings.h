#pragma once
// The program's settings, read from the settings file beside the program.

#include <QString>

namespace platform {

inline const QString kSettingsFileName = QStringLiteral("Xjournal.ini");
inline const QString kStoreFileName = QStringLiteral("Xjournal.mdb");
inline const QString kHelpFileName = QStringLiteral("Myhelp.chm");

// What the windows need of the settings: the help file and the two addresses, never the
// store's path or the database password.
struct Links {
    QString help_file_path;
    QString contact_mail_address;
    QString home_page_address;
};

inline constexpr int kDefaultLockMinutes = 10;
// A week: anything longer is no lock the user meant.
inline constexpr int kMaxLockMinutes = 7 * 24 * 60;

// lock_after_minutes as written in the settings file: a whole number from 0 to kMaxLockMinutes;
// missing or anything else gives kDefaultLockMinutes, so a typo never turns the lock off.
int lock_minutes_of(const QString& written);

struct Settings {
    QString program_dir;
    QString database_path;     // program_dir + "Xjournal.mdb"
    QString help_file_path;    // program_dir + "Myhelp.chm"
    QString settings_path;     // program_dir + "Xjournal.ini"
    QString database_password; // never logged or shown
    QString database_password_pending; // a key change under way (see SettingsFileValues)
    QString contact_mail_address;
    QString home_page_address;
    // After this many minutes without a key or the mouse in any window, a protected current
    // journal is closed; 0: never.
    int lock_after_minutes = kDefaultLockMinutes;
    // Set when the settings file cannot be used: what is wrong, in Chinese, naming the file.
    QString problem;

    Links links() const { return Links{help_file_path, contact_mail_address, home_page_address}; }
};

// Reads program_dir/Xjournal.ini; missing keys come back empty.
Settings load_settings(const QString& program_dir);

} // namespace platform
