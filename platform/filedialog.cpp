#include "filedialog.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

namespace platform {

namespace {

SaveFileAnswerer& answerer()
{
    static SaveFileAnswerer instance;
    return instance;
}

OpenPathAnswerer& open_answerer()
{
    static OpenPathAnswerer instance;
    return instance;
}

// "Markdown (*.md *.markdown)" -> "md"
QString first_suffix(const QString& filter)
{
    const qsizetype star = filter.indexOf(QStringLiteral("*."));
    if (star < 0)
        return QString();
    qsizetype end = star + 2;
    while (end < filter.size() && filter.at(end) != QLatin1Char(' ') && filter.at(end) != QLatin1Char(')'))
        ++end;
    return filter.mid(star + 2, end - star - 2);
}

OpenFileAnswerer& open_file_answerer()
{
    static OpenFileAnswerer instance;
    return instance;
}

PasswordAnswerer& password_answerer()
{
    static PasswordAnswerer instance;
    return instance;
}

FolderAnswerer& folder_answerer()
{
    static FolderAnswerer instance;
    return instance;
}

} // namespace

void set_open_file_answerer(OpenFileAnswerer replacement) { open_file_answerer() = std::move(replacement); }

QString open_file_name(QWidget* parent, const QString& title, const QString& folder, const QStringList& filters)
{
    if (open_file_answerer())
        return open_file_answerer()(title, folder, filters);
    return open_path(parent, title, folder, filters, false);
}

void set_password_answerer(PasswordAnswerer replacement) { password_answerer() = std::move(replacement); }

std::optional<QString> ask_password(QWidget* parent, const QString& title, const QString& prompt)
{
    if (password_answerer())
        return password_answerer()(title, prompt);
    bool ok = false;
    const QString typed = QInputDialog::getText(parent, title, prompt, QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return typed;
}

void set_folder_answerer(FolderAnswerer replacement) { folder_answerer() = std::move(replacement); }

QString existing_folder(QWidget* parent, const QString& title, const QString& start)
{
    if (folder_answerer())
        return folder_answerer()(title, start);
    return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

void set_save_file_answerer(SaveFileAnswerer replacement) { answerer() = std::move(replacement); }

SaveFileChoice save_file_name(QWidget* parent, const QString& title, const QString& suggested_path,
                              const QStringList& filters)
{
    if (answerer())
        return answerer()(title, suggested_path, filters);

    QFileDialog dialog(parent, title, suggested_path);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // The caller asks about an existing file itself, so the user is never asked twice.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!filters.isEmpty())
        dialog.setDefaultSuffix(first_suffix(filters.first()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) { dialog.setDefaultSuffix(first_suffix(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return {dialog.selectedFiles().constFirst(), static_cast<int>(qMax<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter())))};
}

void set_open_path_answerer(OpenPathAnswerer replacement) { open_answerer() = std::move(replacement); }

QString open_path(QWidget* parent, const QString& title, const QString& start_folder, const QStringList& filters,
                  bool folder)
{
    if (open_answerer())
        return open_answerer()(title, folder);

    QFileDialog dialog(parent, title, start_folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (folder)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    else
        dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace platform
