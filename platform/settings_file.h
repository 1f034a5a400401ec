#pragma once
// Reading the settings file as plain text. Every way the file can be unusable is named, with the
// file's path, so the user can fix the right thing.

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace platform {

// The values of the settings file's [General] section.
struct SettingsFileValues {
    QString database_password; // never logged or shown
    // A key the store is being moved to, written before the store is re-keyed: a run killed
    // half-way leaves the store under one of the two. Empty when no change is under way.
    QString database_password_pending;
    QString contact_mail_address; // empty when the file has none
    QString home_page_address;    // empty when the file has none
    // Two computers: the folder the user syncs and this computer's name there (empty: not chosen).
    QString sync_folder;
    QString sync_computer_name;
    // Minutes without input after which a protected journal is closed, as written (see settings.h).
    QString lock_after_minutes;
};

struct SettingsFileResult {
    std::optional<SettingsFileValues> values; // set when the file is usable
    QString problem; // otherwise: Simplified Chinese, names the file and what is wrong with it
    QString detail;  // otherwise: the same for the log (holds no value from the file)
};

// The settings file may hold a key this long at most; anything bigger is not a settings file.
inline constexpr qint64 kMaxSettingsFileSize = 64 * 1024;

// Reads `path`: a regular file (or a link to one) of UTF-8 text in INI form. A value is taken
// exactly as written (commas and semicolons are part of it); a value in double quotes, as
// QSettings writes one, has its quotes and escapes removed. database_password is required and
// must not be empty; the other two keys may be missing. Never blocks on a FIFO or a device.
SettingsFileResult read_settings_file(const QString& path);

// The settings file's `text` with the [General] database_password line set to `key` (left as
// written when `key` is empty) and database_password_pending set to `pending` just after it
// (dropped when `pending` is empty). Every other line stays byte for byte. The keys are written
// unquoted: hex keys need no quoting. Empty when the text has no database_password in [General].
QByteArray settings_with_keys(const QByteArray& text, const QString& key, const QString& pending);

// The settings file's `text` with the [General] line of each key set to its value (added at the
// end of [General] when missing, dropped when the value is empty), quoted and escaped so it reads
// back exactly. Every other line stays byte for byte. Empty when the text has no [General]
// database_password.
QByteArray settings_with_values(const QByteArray& text, const QList<QPair<QString, QString>>& values);

} // namespace platform
