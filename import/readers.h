#pragma once
// The readers behind read_source, one per format, and what several of them share.

#include "import.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringDecoder>
#include <memory>

namespace importing {

void read_own_json(const QString& path, const Sink& sink, const store::StopToken* stop);
void read_jrnl_json(const QString& path, const Sink& sink, const store::StopToken* stop);
void read_jrnl_text(const QString& path, const QString& encoding, const Sink& sink, const store::StopToken* stop);
void read_plain_text(const QString& path, const QString& encoding, const Sink& sink, const store::StopToken* stop);
void read_markdown_folder(const QString& path, const QString& encoding, const Sink& sink, const store::StopToken* stop);
void read_rednotebook(const QString& path, const Sink& sink, const store::StopToken* stop);
void read_day_one(const QString& path, const Sink& sink, const store::StopToken* stop);

bool stopped(const store::StopToken* stop);

// The file's name as messages show it.
QString shown_name(const QString& path);

// What to do with the parts of a JSON source: an object whose "entries" array is read one
// element at a time (each parsed alone), beside its other members (parsed whole).
struct JsonEntries {
    // Reads up to `size` bytes into `data`: how many, 0 at the end, -1 on an error.
    using Read = std::function<qint64(char* data, qint64 size)>;
    std::function<void(const QJsonValue& element, qint64 index)> element;
    std::function<void(qint64 index)> too_big; // an element longer than any entry may be
    std::function<void(const QString& key, const QJsonValue& value)> member;
};
// Reads the source; whether it had an "entries" array. Throws ImportError naming the file and the
// byte where it is not JSON.
bool read_json_entries(const JsonEntries::Read& read, const QString& name, const JsonEntries& handle,
                       const store::StopToken* stop);
bool read_json_entries(const QString& path, const JsonEntries& handle, const store::StopToken* stop);
// "第 N 篇", from an index from 0.
QString entry_place(qint64 index);
// "内容超过 4 MB，太长了"
QString too_long_text();

// The lines of a text file in one encoding, one at a time: memory bounded by the longest line
// kept (kMaxEntryBytes); a longer line is skipped to its end and reported.
class TextLines {
public:
    // Throws ImportError when the file cannot be opened or the encoding is unknown.
    TextLines(const QString& path, const QString& encoding);
    // The next line without its line end; false at the end of the file. `bad` is set (the line
    // empty) when the line is not valid in the encoding or is too long.
    bool next(QString& line, QString& bad);
    // The number of the line next() gave last, from 1.
    qint64 number() const { return number_; }
    // The next line that reads, telling `sink` of each one on the way that does not (as from
    // `name`); false at the end of the file or once `stop` is asked for.
    bool next_readable(QString& line, const Sink& sink, const QString& name, const store::StopToken* stop);

private:
    bool fill();
    bool next_raw(QByteArray& raw, bool& too_long);

    QFile file_;
    QString encoding_;
    bool utf16_ = false;
    bool big_endian_ = false;
    QByteArray buffer_;
    qsizetype at_ = 0;
    bool end_ = false;
    qint64 number_ = 0;
};

// "第 N 行"
QString line_place(qint64 number);

// The files of a chosen folder, by name, links listed as what they are and never followed (a
// link may lead out of the folder). Throws ImportError when it is missing or holds more than
// kMaxFolderFiles.
QFileInfoList folder_files(const QString& path);

// A date line of the plain-text and Markdown forms: 2024-01-31, 2024/1/31, 2024.01.31,
// 2024年1月31日, optionally followed by a weekday and a time (HH:MM or HH:MM:SS). Sets `why` when
// the line has a date's shape but names no day (2026-02-30, year 0) or no time (25:00).
struct DateLine {
    bool is_date = false;
    QDate day;
    QTime time;
    bool has_time = false;
    QString why; // set when the shape fits but the date or time does not exist
};
DateLine read_date_line(const QString& line);
// "HH:MM" or "HH:MM:SS" (24-hour); an invalid QTime when not a time of day.
QTime read_time(const QString& text);

// Trims the blank lines at both ends of an entry's text.
QString trimmed_lines(const QString& text);

// Gives `sink` the record, or an unreadable part when its text or day cannot be taken.
void give(const Sink& sink, Record&& record, const QString& file, const QString& place);

} // namespace importing
