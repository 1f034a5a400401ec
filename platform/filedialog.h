#pragma once
// The file dialogs of the program (and its small password box) go through here, so tests can
// answer them.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace platform {

struct SaveFileChoice {
    QString path;        // empty when the user cancelled
    int filter_index = 0; // which of the filters was chosen
};

// Asks, with the standard save dialog, where a file should go. `filters` are name filters such
// as "Markdown (*.md)"; a name typed without a suffix gets the chosen filter's first one. The
// dialog never asks before an existing file is replaced: the caller does, once it has looked at
// what is there (a symbolic link is refused, not replaced).
SaveFileChoice save_file_name(QWidget* parent, const QString& title, const QString& suggested_path,
                              const QStringList& filters);

// Replaces the real dialog (tests): the answerer gets what would be shown and returns the choice.
// An empty function restores the real dialog.
using SaveFileAnswerer =
    std::function<SaveFileChoice(const QString& title, const QString& suggested_path, const QStringList& filters)>;
void set_save_file_answerer(SaveFileAnswerer answerer);

// Asks, with the standard open dialog, for an existing file to read (`filters` as above), or with
// `folder` for a folder. Empty when the user cancelled.
QString open_path(QWidget* parent, const QString& title, const QString& start_folder, const QStringList& filters,
                  bool folder);

// Replaces the real open dialog (tests), as set_save_file_answerer does.
using OpenPathAnswerer = std::function<QString(const QString& title, bool folder)>;
void set_open_path_answerer(OpenPathAnswerer answerer);
// Asks, with the standard open dialog, for an existing file; empty when the user cancelled.
QString open_file_name(QWidget* parent, const QString& title, const QString& folder, const QStringList& filters);

// Replaces the real open dialog (tests); an empty function restores it.
using OpenFileAnswerer = std::function<QString(const QString& title, const QString& folder, const QStringList& filters)>;
void set_open_file_answerer(OpenFileAnswerer answerer);

// Asks for a password in a small box, the typed characters hidden; nothing when the user
// cancelled.
std::optional<QString> ask_password(QWidget* parent, const QString& title, const QString& prompt);

// Replaces the real password box (tests); an empty function restores it.
using PasswordAnswerer = std::function<std::optional<QString>(const QString& title, const QString& prompt)>;
void set_password_answerer(PasswordAnswerer answerer);
// Asks, with the standard dialog, for an existing folder; empty when the user cancelled.
QString existing_folder(QWidget* parent, const QString& title, const QString& start);
// Replaces the real folder dialog (tests), as set_save_file_answerer does.
using FolderAnswerer = std::function<QString(const QString& title, const QString& start)>;
void set_folder_answerer(FolderAnswerer answerer);

} // namespace platform
