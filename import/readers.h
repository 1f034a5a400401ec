#pragma once
// The readers behind read_source, one per format, and what several of them share.

#include "import.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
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

// A JSON document read whole (bounded by kMaxJsonBytes). Throws ImportError naming the file and
// the byte where it went wrong.
QJsonDocument read_json(const QString& path);
QJsonDocument parse_json(const QByteArray& bytes, const QString& name);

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
