// Plain text with dates in it: a line that is a date (2024-01-31, 2024/1/31, 2024年1月31日, with
// a weekday or a time after it) starts a new entry of that day; the lines below are its text.

#include "readers.h"

namespace importing {

void read_plain_text(const QString& path, const QString& encoding, const Sink& sink, const store::StopToken* stop)
{
    const QString name = shown_name(path);
    TextLines lines(path, encoding);
    std::optional<Record> current;
    QString place;
    QString body;
    bool too_long = false;
    bool skipping = false; // below a date line that names no day
    const auto finish = [&] {
        if (!current)
            return;
        if (too_long)
            sink.unreadable({name, place, QStringLiteral("内容超过 %1 MB，太长了").arg(kMaxEntryBytes / (1024 * 1024))});
        else {
            current->text = trimmed_lines(body);
            give(sink, std::move(*current), name, place);
        }
        current.reset();
        body.clear();
        too_long = false;
    };
    QString line;
    while (lines.next_readable(line, sink, name, stop)) {
        const DateLine date = read_date_line(line);
        if (!date.is_date) {
            if (current) {
                if (body.size() * 2 + line.size() * 2 > kMaxEntryBytes)
                    too_long = true;
                else
                    body += line + QLatin1Char('\n');
            } else if (!skipping && !line.trimmed().isEmpty()) {
                sink.unreadable({name, line_place(lines.number()), QStringLiteral("在第一个日期之前，不属于任何一天")});
                skipping = true; // one report for the whole run of such lines
            }
            continue;
        }
        finish();
        place = line_place(lines.number());
        if (!date.why.isEmpty()) {
            sink.unreadable({name, place, date.why});
            skipping = true;
            continue;
        }
        skipping = false;
        Record record;
        record.day = date.day;
        record.time = date.time;
        record.has_time = date.has_time;
        current = std::move(record);
    }
    if (!stopped(stop))
        finish();
}

} // namespace importing
