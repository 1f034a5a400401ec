// jrnl's two forms: its JSON export (entries with date, time, title, body, tags) and its own
// journal file, where a line "[YYYY-MM-DD HH:MM] title" starts an entry and the body follows.

#include "readers.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace importing {

namespace {

// An entry's text as jrnl shows it: the title, then the body below it.
QString title_and_body(const QString& title, const QString& body)
{
    const QString trimmed_body = trimmed_lines(body);
    if (trimmed_body.isEmpty())
        return title;
    return title + QLatin1Char('\n') + trimmed_body;
}

} // namespace

void read_jrnl_json(const QString& path, const Sink& sink, const store::StopToken* stop)
{
    const QString name = shown_name(path);
    JsonEntries handle;
    handle.too_big = [&](qint64 index) { sink.unreadable({name, entry_place(index), too_long_text()}); };
    handle.element = [&](const QJsonValue& value, qint64 index) {
        const QString place = entry_place(index);
        const QJsonObject entry = value.toObject();
        Record record;
        record.day = QDate::fromString(entry.value(QStringLiteral("date")).toString(), Qt::ISODate);
        if (!record.day.isValid()) {
            sink.unreadable({name, place, QStringLiteral("日期“%1”不存在").arg(entry.value(QStringLiteral("date")).toString())});
            return;
        }
        const QString time = entry.value(QStringLiteral("time")).toString();
        if (!time.isEmpty()) {
            record.time = read_time(time);
            if (!record.time.isValid()) {
                sink.unreadable({name, place, QStringLiteral("时间“%1”不存在").arg(time)});
                return;
            }
            record.has_time = true;
        }
        record.text = title_and_body(entry.value(QStringLiteral("title")).toString(),
                                     entry.value(QStringLiteral("body")).toString());
        give(sink, std::move(record), name, place);
    };
    if (!read_json_entries(path, handle, stop))
        throw ImportError(QStringLiteral("文件“%1”不是 jrnl 导出的 JSON 文件（没有 entries）。").arg(name));
}

void read_jrnl_text(const QString& path, const QString& encoding, const Sink& sink, const store::StopToken* stop)
{
    const QString name = shown_name(path);
    static const QRegularExpression heading(
        QStringLiteral("^\\[(\\d{4}-\\d{1,2}-\\d{1,2}) (\\d{1,2}:\\d{2}(?::\\d{2})?)(?: ?([AaPp][Mm]))?\\] ?(.*)$"));
    TextLines lines(path, encoding);
    std::optional<Record> current;
    bool skipping = false; // in the body of an entry whose heading could not be read
    QString current_place;
    QString body;
    const auto finish = [&] {
        if (!current)
            return;
        current->text = title_and_body(current->text, body);
        give(sink, std::move(*current), name, current_place);
        current.reset();
        body.clear();
    };
    QString line;
    while (lines.next_readable(line, sink, name, stop)) {
        const QRegularExpressionMatch match = heading.match(line);
        if (!match.hasMatch()) {
            if (current) {
                if (body.size() * 2 > kMaxEntryBytes)
                    continue; // the entry is refused as too long when it ends
                body += line + QLatin1Char('\n');
            } else if (!skipping && !line.trimmed().isEmpty()) {
                sink.unreadable({name, line_place(lines.number()), QStringLiteral("在第一篇日记之前，不属于任何一篇")});
            }
            continue;
        }
        finish();
        skipping = false;
        current_place = line_place(lines.number());
        Record record;
        record.day = QDate::fromString(match.captured(1), QStringLiteral("yyyy-M-d"));
        QTime time = read_time(match.captured(2));
        const QString half = match.captured(3).toLower();
        if (time.isValid() && !half.isEmpty()) {
            if (time.hour() < 1 || time.hour() > 12)
                time = QTime();
            else
                time = QTime((time.hour() % 12) + (half == QLatin1String("pm") ? 12 : 0), time.minute(), time.second());
        }
        if (!record.day.isValid() || !time.isValid()) {
            sink.unreadable({name, current_place,
                             !record.day.isValid() ? QStringLiteral("日期“%1”不存在").arg(match.captured(1))
                                                   : QStringLiteral("时间“%1”不存在").arg(match.captured(2))});
            // Its body lines belong to no entry that can be read: skipped with it.
            skipping = true;
            continue;
        }
        record.time = time;
        record.has_time = true;
        record.text = match.captured(4);
        current = std::move(record);
    }
    if (!stopped(stop))
        finish();
}

} // namespace importing
