#pragma once
// A journal written out as a file the user can take elsewhere: Markdown, plain text in the
// layout of the day view, or JSON that reads back into every entry exactly.

#include "journal_store.h"
#include "store_error.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <vector>

namespace platform {
class FileError;
}

namespace exporting {

enum class ExportFormat { Markdown, PlainText, Json };

struct ExportDay {
    QString date_text; // the heading: the date in the locale's format, or the stored text that names none
    QDate date;        // invalid when the stored text names no date
    std::vector<store::Entry> entries;
};

// Puts the days of a journal in the order an export shows them: one day per date, whatever
// formats its entries' date texts were written in (as `reader` reads them), in calendar order
// with the date in the locale's format; then the texts that name no date, as stored, in the
// order given. Takes entries as entries_by_day gives them; each day's entries in time order.
std::vector<ExportDay> days_for_export(const std::vector<store::Entry>& entries_by_day, const QLocale& locale = QLocale(),
                                       const store::DateReader& reader = store::DateReader());

// The text of a day in the day view: per entry its time, its text, and a blank line.
QString day_view_layout(const std::vector<store::Entry>& entries, const QLocale& locale = QLocale::system());

// The whole export of a journal, UTF-8. The JSON carries the journal's UUID (when given) and each
// entry's UUID, ISO day and version beside its date text, time and text, so that reading it back
// recreates every entry as it was.
QByteArray export_text(const QString& journal_name, const std::vector<ExportDay>& days, ExportFormat format,
                       const QLocale& locale = QLocale::system(), const QString& journal_uuid = QString());

// What is at a chosen path before an export is written there, as the path itself is (a symbolic
// link is a Link whatever it points to, or if it points nowhere).
enum class ExportTarget { Nothing, File, Folder, Link };
ExportTarget export_target(const QString& path);

// Writes `content` to `path`, owner-only (0600), under a temporary name in the same folder that
// is renamed into place, so the path holds either what was there before or the whole export.
// A symbolic link at `path` is refused, neither followed nor replaced (Kind::PlantedLink).
// Throws StoreError.
void write_export(const QString& path, const QByteArray& content);

// The error an export reports for a failed write: its kind and message from what failed and the
// errno (no permission, read-only, disk full …).
store::StoreError export_error(const platform::FileError& error);

// Reads the journal through the store and writes its export to `path`. Throws StoreError.
void export_journal(const store::JournalStore& store, qint32 journal_id, const QString& journal_name,
                    ExportFormat format, const QString& path);

// The format a chosen file name asks for by its suffix (.md, .markdown, .txt, .json, any
// case); `otherwise` when it names none of them.
ExportFormat format_for_file(const QString& path, ExportFormat otherwise);

} // namespace exporting
