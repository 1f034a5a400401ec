#include "export.h"

#include "durable_file.h"
#include "store_error.h"
#include "text_rules.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace exporting {

namespace {

// A name or date text as one line of a heading. The JSON keeps them as they are.
QString one_line(const QString& text) { return platform::controls_as_spaces(text); }

// An entry's text for Markdown, which joins the lines of a paragraph: each line break between
// two lines with text becomes a hard break (two spaces before it), so the entry reads with its
// own lines. Empty lines stay paragraph breaks.
QString with_hard_breaks(const QString& entry)
{
    QStringList lines = entry.split(QLatin1Char('\n'));
    const auto has_text = [](const QString& line) { return !line.trimmed().isEmpty(); };
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!has_text(lines[i]) || !has_text(lines[i + 1]))
            continue;
        QString& line = lines[i];
        // A "\r\n" ends the line after its "\r".
        line.insert(line.endsWith(QLatin1Char('\r')) ? line.size() - 1 : line.size(), QLatin1String("  "));
    }
    return lines.join(QLatin1Char('\n'));
}

// A control character written as what it is, so that a terminal, an editor or a viewer shows it
// instead of acting on it (an escape sequence, a change of writing direction). Line breaks and
// tabs stay; a carriage return only as part of "\r\n".
QString controls_visible(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool kept = c == u'\n' || c == u'\t' || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n');
        const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                          (c >= 0x2066 && c <= 0x2069);
        if (kept || !(c < 0x20 || (c >= 0x7F && c <= 0x9F) || bidi)) {
            shown += text.at(i);
        } else if (c < 0x20) {
            shown += QChar(char16_t(0x2400 + c)); // the control's own picture: ␛ for an escape
        } else if (c == 0x7F) {
            shown += QChar(char16_t(0x2421));
        } else {
            shown += QStringLiteral("⟨U+%1⟩").arg(QString::number(int(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        }
    }
    return shown;
}

// Markdown gives meaning to punctuation: inline HTML and entities, links and pictures,
// emphasis, code, tables, strikethrough. A backslash before it makes it the character itself.
QString markdown_inline(const QString& text)
{
    static const QString kActive = QStringLiteral("\\`*_[]<>&|~!");
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        if (kActive.contains(c))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

// What starts a line may start a block: a heading, a quote, a list, a rule or heading underline,
// a code fence. Its first mark is escaped as well.
QString markdown_line(const QString& line)
{
    QString escaped = markdown_inline(line);
    qsizetype at = 0;
    while (at < escaped.size() && escaped.at(at) == QLatin1Char(' '))
        ++at;
    if (at < escaped.size()) {
        const QChar first = escaped.at(at);
        if (first == QLatin1Char('#') || first == QLatin1Char('-') || first == QLatin1Char('+') ||
            first == QLatin1Char('=')) {
            escaped.insert(at, QLatin1Char('\\'));
        } else if (first.isDigit()) {
            qsizetype end = at;
            while (end < escaped.size() && escaped.at(end).isDigit())
                ++end;
            if (end < escaped.size() && (escaped.at(end) == QLatin1Char('.') || escaped.at(end) == QLatin1Char(')')))
                escaped.insert(end, QLatin1Char('\\'));
        }
    }
    return escaped;
}

QString markdown_text(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = markdown_line(line);
    return lines.join(QLatin1Char('\n'));
}

QString markdown(const QString& journal_name, const std::vector<ExportDay>& days, const QLocale& locale)
{
    // Names and texts are the user's, shown as written: never markup, never structure.
    QString text = QStringLiteral("# ") + markdown_inline(one_line(journal_name)).replace(QLatin1Char('#'), QStringLiteral("\\#")) +
                   QLatin1Char('\n');
    for (const ExportDay& day : days) {
        text += QStringLiteral("\n## ") +
                markdown_inline(one_line(day.date_text)).replace(QLatin1Char('#'), QStringLiteral("\\#")) + QLatin1Char('\n');
        for (const store::Entry& entry : day.entries) {
            text += QStringLiteral("\n### ") + store::time_text(entry.entry_time, locale) + QStringLiteral("\n\n");
            text += with_hard_breaks(markdown_text(entry.entry));
            text += QLatin1Char('\n');
        }
    }
    return controls_visible(text);
}

QString plain_text(const QString& journal_name, const std::vector<ExportDay>& days, const QLocale& locale)
{
    QString text = one_line(journal_name) + QLatin1Char('\n');
    for (const ExportDay& day : days) {
        text += QLatin1Char('\n') + one_line(day.date_text) + QLatin1Char('\n');
        text += day_view_layout(day.entries, locale);
    }
    return controls_visible(text);
}

QByteArray json(const QString& journal_name, const QString& journal_uuid, const std::vector<ExportDay>& days)
{
    QJsonArray entries;
    for (const ExportDay& day : days) {
        for (const store::Entry& entry : day.entries) {
            // The date text and the time as the store keeps them: the JSON reads back exactly.
            QJsonObject object{{QStringLiteral("date"), entry.entry_date},
                               {QStringLiteral("time"), store::stored_time(entry.entry_time)},
                               {QStringLiteral("text"), entry.entry}};
            // Who it is, so reading the file back recreates the entry rather than a copy of it.
            if (!entry.uuid.isEmpty()) {
                object.insert(QStringLiteral("uuid"), entry.uuid);
                object.insert(QStringLiteral("day"), entry.day.isValid() ? QJsonValue(entry.day.toString(Qt::ISODate))
                                                                         : QJsonValue(QJsonValue::Null));
                object.insert(QStringLiteral("version"), entry.version.is_null() ? QJsonValue(QJsonValue::Null)
                                                                                 : QJsonValue(entry.version.text()));
            }
            entries.append(object);
        }
    }
    QJsonObject journal{{QStringLiteral("journal"), journal_name}, {QStringLiteral("entries"), entries}};
    if (!journal_uuid.isEmpty())
        journal.insert(QStringLiteral("journal_uuid"), journal_uuid);
    return QJsonDocument(journal).toJson(QJsonDocument::Indented);
}

} // namespace

std::vector<ExportDay> days_for_export(const std::vector<store::Entry>& entries_by_day, const QLocale& locale,
                                       const store::DateReader& reader)
{
    std::vector<ExportDay> days;
    QHash<QDate, size_t> index_of_date;
    QHash<QString, size_t> index_of_text; // texts that name no date
    QHash<QString, QDate> date_of;        // each stored text read once
    for (const store::Entry& entry : entries_by_day) {
        auto read = date_of.constFind(entry.entry_date);
        if (read == date_of.constEnd())
            read = date_of.insert(entry.entry_date, reader.date_of(entry.entry_date, locale).value_or(QDate()));
        const QDate date = *read;
        const size_t next = days.size();
        const size_t index = date.isValid() ? index_of_date.value(date, next) : index_of_text.value(entry.entry_date, next);
        if (index != next) {
            days[index].entries.push_back(entry);
            continue;
        }
        if (date.isValid())
            index_of_date.insert(date, next);
        else
            index_of_text.insert(entry.entry_date, next);
        days.push_back(ExportDay{date.isValid() ? store::date_text(date, locale) : entry.entry_date, date, {entry}});
    }
    // A day written under several formats came as several runs, each in time order: merge them.
    for (ExportDay& day : days)
        std::stable_sort(day.entries.begin(), day.entries.end(),
                         [](const store::Entry& a, const store::Entry& b) { return a.entry_time < b.entry_time; });

    std::vector<size_t> order(days.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&days](size_t a, size_t b) {
        const QDate& first = days[a].date;
        const QDate& second = days[b].date;
        if (first.isValid() != second.isValid())
            return first.isValid();
        return first.isValid() && first < second;
    });
    std::vector<ExportDay> ordered;
    ordered.reserve(days.size());
    for (const size_t i : order)
        ordered.push_back(std::move(days[i]));
    return ordered;
}

QString day_view_layout(const std::vector<store::Entry>& entries, const QLocale& locale)
{
    QString text;
    for (const store::Entry& entry : entries) {
        text += store::time_text(entry.entry_time, locale);
        text += QLatin1Char('\n');
        text += entry.entry;
        text += QLatin1String("\n\n");
    }
    return text;
}

QByteArray export_text(const QString& journal_name, const std::vector<ExportDay>& days, ExportFormat format,
                       const QLocale& locale, const QString& journal_uuid)
{
    switch (format) {
    case ExportFormat::Markdown:
        return markdown(journal_name, days, locale).toUtf8();
    case ExportFormat::PlainText:
        return plain_text(journal_name, days, locale).toUtf8();
    case ExportFormat::Json:
        break;
    }
    return json(journal_name, journal_uuid, days);
}

ExportTarget export_target(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return ExportTarget::Nothing;
    if (S_ISLNK(status.st_mode))
        return ExportTarget::Link;
    return S_ISDIR(status.st_mode) ? ExportTarget::Folder : ExportTarget::File;
}

void write_export(const QString& path, const QByteArray& content)
{
    try {
        platform::write_file_durably(path, content, platform::Replace::Yes);
    } catch (const platform::FileError& error) {
        throw export_error(error);
    }
}

store::StoreError export_error(const platform::FileError& error)
{
    using Kind = store::StoreError::Kind;
    const auto made = [&error](Kind kind, const QString& message) {
        return store::StoreError(kind, 0, message, error.what());
    };
    if (error.step() == platform::FileError::Step::Link)
        return made(Kind::PlantedLink, QStringLiteral("无法在所选的位置创建文件。"));
    switch (error.error_number()) {
    case EACCES:
    case EPERM:
        return made(Kind::ReadOnly, QStringLiteral("没有权限写入所选的位置。"));
    case EROFS:
        return made(Kind::ReadOnly, QStringLiteral("所选的位置是只读的，无法写入。"));
    case ENOSPC:
    case EDQUOT:
        return made(Kind::DiskFull, QStringLiteral("磁盘已满，无法写入文件。"));
    case EISDIR:
        return made(Kind::Failed, QStringLiteral("所选的位置是一个文件夹。"));
    default:
        break;
    }
    // Nothing was made where the user chose, or what was there is still there.
    if (error.step() == platform::FileError::Step::Create)
        return made(Kind::Failed, QStringLiteral("无法在所选的位置创建文件。"));
    return made(Kind::Failed, QStringLiteral("写入文件时出错。"));
}

void export_journal(const store::JournalStore& store, qint32 journal_id, const QString& journal_name, ExportFormat format,
                    const QString& path)
{
    write_export(path, export_text(journal_name,
                                   days_for_export(store.entries_by_day(journal_id), QLocale(), store.date_reader()),
                                   format, QLocale(), store.journal_uuid(journal_id)));
}

ExportFormat format_for_file(const QString& path, ExportFormat otherwise)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("md") || suffix == QLatin1String("markdown"))
        return ExportFormat::Markdown;
    if (suffix == QLatin1String("txt"))
        return ExportFormat::PlainText;
    if (suffix == QLatin1String("json"))
        return ExportFormat::Json;
    return otherwise;
}

} // namespace exporting
