#pragma once
// A journal written out as a file the user can take elsewhere: Markdown, plain text in the
// layout of the day view, or JSON that reads back into every entry exactly.

#include "journal_store.h"
#include "store_error.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace platform {
class FileError;
}
namespace store {
class StopToken;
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

// A control character written as what it is (its picture, or its code point), so that a
// viewer shows it instead of acting on it. Line breaks and tabs stay.
QString controls_visible(const QString& text);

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

// The days an export takes: the whole journal, or the dates from `first` to `last` (both
// included). A range never takes the texts that name no date.
struct DayRange {
    QDate first;
    QDate last;
    static DayRange whole_journal() { return {}; }
    bool whole() const { return !first.isValid() && !last.isValid(); }
    bool holds(const QDate& date) const
    {
        return whole() || (date.isValid() && (!first.isValid() || date >= first) && (!last.isValid() || date <= last));
    }
};

// Told how many entries of how many are written, after each day.
using ExportProgress = std::function<void(qint64 done, qint64 total)>;

// The days of a journal as days_for_export orders them, read from the store one day at a time
// under one read transaction, so an export holds one day, never the whole journal. Reads only
// on its own thread's connection. Throws StoreError.
class DaySource {
public:
    DaySource(store::JournalStore& store, qint32 journal_id, const DayRange& range = DayRange::whole_journal(),
              const QLocale& locale = QLocale());
    ~DaySource();
    DaySource(const DaySource&) = delete;
    DaySource& operator=(const DaySource&) = delete;

    // The entries of the days taken, all told.
    qint64 entry_count() const { return entry_count_; }
    qint64 day_count() const { return static_cast<qint64>(days_.size()); }
    // The next day with its entries, or false after the last.
    bool next(ExportDay& day);

private:
    struct Planned {
        QDate date;
        QString heading;
        QStringList texts; // the date texts it is stored under, in the order first written
    };
    store::JournalStore& store_;
    qint32 journal_id_;
    std::optional<store::Transaction> moment_; // one moment of the file for the whole export
    std::vector<Planned> days_;
    size_t next_ = 0;
    qint64 entry_count_ = 0;
};

// Reads the journal through the store a day at a time and writes its export to `path` as it
// goes, so memory stays bounded whatever the journal's size; the file appears whole or not at
// all. The same bytes as export_text over days_for_export for the days in `range`. Between days
// it looks at `stop` (Interrupted: nothing is left at `path`) and tells `progress`.
// Throws StoreError.
void export_journal(store::JournalStore& store, qint32 journal_id, const QString& journal_name, ExportFormat format,
                    const QString& path, const DayRange& range = DayRange::whole_journal(),
                    const store::StopToken* stop = nullptr, const ExportProgress& progress = {});

// The format a chosen file name asks for by its suffix (.md, .markdown, .txt, .json, any
// case); `otherwise` when it names none of them.
ExportFormat format_for_file(const QString& path, ExportFormat otherwise);

} // namespace exporting
