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

struct Settings {
    QString program_dir;
    QString database_path;     // program_dir + "Xjournal.mdb"
    QString help_file_path;    // program_dir + "Myhelp.chm"
    QString settings_path;     // program_dir + "Xjournal.ini"
    QString database_password; // never logged or shown
    QString database_password_pending; // a key change under way (see SettingsFileValues)
    QString contact_mail_address;
    QString home_page_address;
    // Set when the settings file cannot be used: what is wrong, in Chinese, naming the file.
    QString problem;

    Links links() const { return Links{help_file_path, contact_mail_address, home_page_address}; }
};

// Reads program_dir/Xjournal.ini; missing keys come back empty.
Settings load_settings(const QString& program_dir);

} // namespace platform
