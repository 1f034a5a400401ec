#include "filedialog.h"

#include <QFileDialog>

namespace platform {

namespace {

SaveFileAnswerer& answerer()
{
    static SaveFileAnswerer instance;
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

FolderAnswerer& folder_answerer()
{
    static FolderAnswerer instance;
    return instance;
}

} // namespace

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

} // namespace platform
