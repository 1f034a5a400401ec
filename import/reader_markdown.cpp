// A folder of Markdown files, one per day (YYYY-MM-DD.md, as daily-note tools write them): the
// file is one entry, or one per "## HH:MM" heading when it has them.

#include "readers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace importing {

namespace {

// Splits the file into sections, each ended by the next time heading or the end of the file.
// `current` carries the day through all of them, while the time changes with each heading.
void read_day_file(const QString& path, const QDate& day, const QString& encoding, const Sink& sink,
                   const store::StopToken* stop)
{
    // The time must stand alone: "## 9:05" starts a section, while "### 9:05" and "## 9:05 Lunch"
    // stay body text.
    static const QRegularExpression heading(QStringLiteral("^##\\s+(\\d{1,2}:\\d{2}(?::\\d{2})?)\\s*$"));
    const QString name = shown_name(path);
    TextLines lines(path, encoding);
    Record current;
    current.day = day;
    QString place = line_place(1);
    QString body;
    bool too_long = false;
    bool skipping = false;
    const auto finish = [&] {
        // The heading was already reported when it was met, so its section is dropped without a
        // second report.
        if (skipping) {
            skipping = false;
        } else if (too_long) {
            sink.unreadable({name, place, QStringLiteral("内容超过 %1 MB，太长了").arg(kMaxEntryBytes / (1024 * 1024))});
        } else if (!trimmed_lines(body).isEmpty() || current.has_time) {
            // Text before the first heading is an entry of its own, without a time; an empty
            // heading's section is reported empty.
            Record record = current;
            record.text = trimmed_lines(body);
            give(sink, std::move(record), name, place);
        }
        body.clear();
        too_long = false;
    };
    QString line;
    while (lines.next_readable(line, sink, name, stop)) {
        const QRegularExpressionMatch match = heading.match(line);
        if (!match.hasMatch()) {
            // A QString holds two bytes per UTF-16 unit, hence the doubling. A section that passes
            // the limit is refused whole in finish(), not cut short.
            if (body.size() * 2 + line.size() * 2 > kMaxEntryBytes)
                too_long = true;
            else
                body += line + QLatin1Char('\n');
            continue;
        }
        // Must come before the place and time change, as it files the previous section under the
        // old ones.
        finish();
        place = line_place(lines.number());
        current.time = read_time(match.captured(1));
        // The pattern checks only the shape of the time, so 25:10 gets this far and its range is
        // left to read_time.
        current.has_time = current.time.isValid();
        if (!current.has_time) {
            sink.unreadable({name, place, QStringLiteral("时间“%1”不存在").arg(match.captured(1))});
            skipping = true;
        }
    }
    // After a stop the last section may be only half read, so it is not filed.
    if (!stopped(stop))
        finish();
}

} // namespace

void read_markdown_folder(const QString& path, const QString& encoding, const Sink& sink, const store::StopToken* stop)
{
    static const QRegularExpression day_name(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})\\.md$"));
    const QFileInfoList files = folder_files(path);
    for (const QFileInfo& file : files) {
        if (stopped(stop))
            return;
        // Other files in the folder are ignored without a report; from here on, a file that can't
        // be used is reported.
        if (!file.fileName().endsWith(QLatin1String(".md"), Qt::CaseInsensitive))
            continue;
        if (file.isSymLink()) {
            sink.unreadable({file.fileName(), QString(), QStringLiteral("是符号链接，已跳过")});
            continue;
        }
        // This pattern is case-sensitive, unlike the suffix test above: "2024-01-31.MD" is
        // reported, not silently ignored.
        const QRegularExpressionMatch match = day_name.match(file.fileName());
        if (!match.hasMatch()) {
            sink.unreadable({file.fileName(), QString(), QStringLiteral("文件名不是 YYYY-MM-DD.md 形式的日期")});
            continue;
        }
        // The name only has the shape of a date; 2024-02-30 makes an invalid QDate, which is
        // refused next.
        const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        if (!usable_day(day)) {
            sink.unreadable({file.fileName(), QString(), QStringLiteral("文件名中的日期不存在或超出了日历的范围")});
            continue;
        }
        read_day_file(file.filePath(), day, encoding, sink, stop);
    }
}

} // namespace importing
