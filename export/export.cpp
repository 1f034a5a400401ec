#include "export.h"

#include "durable_file.h"
#include "store_error.h"
#include "text_rules.h"
#include "worker.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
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
    // The last line has no successor and is left alone. "a\nb\n\nc" becomes "a  \nb\n\nc": only
    // the break between a and b has text on both sides.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!has_text(lines[i]) || !has_text(lines[i + 1]))
            continue;
        QString& line = lines[i];
        // A "\r\n" ends the line after its "\r".
        line.insert(line.endsWith(QLatin1Char('\r')) ? line.size() - 1 : line.size(), QLatin1String("  "));
    }
    return lines.join(QLatin1Char('\n'));
}

// Markdown gives meaning to punctuation: inline HTML and entities, links and pictures,
// emphasis, code, tables, strikethrough. A backslash before it makes it the character itself.
bool markdown_active(char16_t c)
{
    switch (c) {
    case u'\\': case u'`': case u'*': case u'_': case u'[': case u']': case u'<': case u'>': case u'&': case u'|':
    case u'~': case u'!':
        return true;
    default:
        return false;
    }
}

QString markdown_inline(const QString& text)
{
    // Most text has nothing to escape: it is given back as it is, uncopied.
    qsizetype first = 0;
    while (first < text.size() && !markdown_active(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8);
    escaped += QStringView(text).left(first);
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (markdown_active(c.unicode()))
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

// Names and texts are the user's, shown as written: never markup, never structure.
QString markdown_heading(const QString& marks, const QString& text)
{
    return marks + markdown_inline(one_line(text)).replace(QLatin1Char('#'), QStringLiteral("\\#")) + QLatin1Char('\n');
}

// Each piece ends with a line break, so making controls visible piece by piece (a "\r" is kept
// only before "\n") gives what it gives for the whole.
QString markdown_head(const QString& journal_name) { return controls_visible(markdown_heading(QStringLiteral("# "), journal_name)); }

QString markdown_day(const ExportDay& day, const QLocale& locale)
{
    QString text = QLatin1Char('\n') + markdown_heading(QStringLiteral("## "), day.date_text);
    for (const store::Entry& entry : day.entries) {
        text += QStringLiteral("\n### ") + store::time_text(entry.entry_time, locale) + QStringLiteral("\n\n");
        text += with_hard_breaks(markdown_text(entry.entry));
        text += QLatin1Char('\n');
    }
    return controls_visible(text);
}

QString markdown(const QString& journal_name, const std::vector<ExportDay>& days, const QLocale& locale)
{
    QString text = markdown_head(journal_name);
    for (const ExportDay& day : days)
        text += markdown_day(day, locale);
    return text;
}

QString plain_head(const QString& journal_name) { return controls_visible(one_line(journal_name) + QLatin1Char('\n')); }

QString plain_day(const ExportDay& day, const QLocale& locale)
{
    return controls_visible(QLatin1Char('\n') + one_line(day.date_text) + QLatin1Char('\n') + day_view_layout(day.entries, locale));
}

QString plain_text(const QString& journal_name, const std::vector<ExportDay>& days, const QLocale& locale)
{
    QString text = plain_head(journal_name);
    for (const ExportDay& day : days)
        text += plain_day(day, locale);
    return text;
}

// The date text and the time as the store keeps them: the JSON reads back exactly.
QJsonObject json_entry(const store::Entry& entry)
{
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
    return object;
}

QByteArray json(const QString& journal_name, const QString& journal_uuid, const std::vector<ExportDay>& days)
{
    QJsonArray entries;
    for (const ExportDay& day : days) {
        for (const store::Entry& entry : day.entries)
            entries.append(json_entry(entry));
    }
    QJsonObject journal{{QStringLiteral("journal"), journal_name}, {QStringLiteral("entries"), entries}};
    if (!journal_uuid.isEmpty())
        journal.insert(QStringLiteral("journal_uuid"), journal_uuid);
    return QJsonDocument(journal).toJson(QJsonDocument::Indented);
}

// A value as QJsonDocument writes it inside an object.
QByteArray json_string(const QString& text)
{
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The export written a piece at a time, each piece what the whole text has at that place. The
// JSON's pieces are laid out as QJsonDocument lays out the whole (its keys in order, "entries"
// first, four spaces a level), so a streamed file is the same bytes.
class Pieces {
public:
    Pieces(ExportFormat format, const QString& journal_name, const QString& journal_uuid, const QLocale& locale)
        : format_(format), name_(journal_name), uuid_(journal_uuid), locale_(locale)
    {
    }

    QByteArray head() const
    {
        switch (format_) {
        case ExportFormat::Markdown:
            return markdown_head(name_).toUtf8();
        case ExportFormat::PlainText:
            return plain_head(name_).toUtf8();
        case ExportFormat::Json:
            break;
        }
        return QByteArrayLiteral("{\n    \"entries\": [");
    }

    QByteArray day(const ExportDay& day)
    {
        switch (format_) {
        case ExportFormat::Markdown:
            return markdown_day(day, locale_).toUtf8();
        case ExportFormat::PlainText:
            return plain_day(day, locale_).toUtf8();
        case ExportFormat::Json:
            break;
        }
        QByteArray piece;
        for (const store::Entry& entry : day.entries) {
            piece += any_entry_ ? QByteArrayLiteral(",\n") : QByteArrayLiteral("\n");
            any_entry_ = true;
            // Its lines two levels in; a JSON string never holds a line break.
            const QByteArray object = QJsonDocument(json_entry(entry)).toJson(QJsonDocument::Indented);
            qsizetype from = 0;
            for (qsizetype end; (end = object.indexOf('\n', from)) >= 0; from = end + 1) {
                if (from > 0)
                    piece += '\n';
                piece += QByteArrayLiteral("        ") + object.mid(from, end - from);
            }
        }
        return piece;
    }

    QByteArray tail() const
    {
        if (format_ != ExportFormat::Json)
            return {};
        QByteArray piece = QByteArrayLiteral("\n    ],\n    \"journal\": ") + json_string(name_);
        if (!uuid_.isEmpty())
            piece += QByteArrayLiteral(",\n    \"journal_uuid\": ") + json_string(uuid_);
        return piece + QByteArrayLiteral("\n}\n");
    }

private:
    ExportFormat format_;
    QString name_;
    QString uuid_;
    QLocale locale_;
    bool any_entry_ = false;
};

// The order of days_for_export: dated days in calendar order, then the texts naming no date in
// the order first written.
void order_days(std::vector<size_t>& order, const std::vector<QDate>& dates)
{
    std::stable_sort(order.begin(), order.end(), [&dates](size_t a, size_t b) {
        const QDate& first = dates[a];
        const QDate& second = dates[b];
        if (first.isValid() != second.isValid())
            return first.isValid();
        return first.isValid() && first < second;
    });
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
    std::vector<QDate> dates(days.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        dates[i] = days[i].date;
    }
    order_days(order, dates);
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
        // The first break ends the entry's last line and the second makes the blank line. An empty
        // list of entries gives an empty text.
        text += QLatin1String("\n\n");
    }
    return text;
}

QByteArray export_text(const QString& journal_name, const std::vector<ExportDay>& days, ExportFormat format,
                       const QLocale& locale, const QString& journal_uuid)
{
    // The locale matters only to the two readable formats, and the journal's UUID only to JSON.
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

// A control character written as what it is, so that a terminal, an editor or a viewer shows it
// instead of acting on it (an escape sequence, a change of writing direction). Line breaks and
// tabs stay; a carriage return only as part of "\r\n".
namespace {

bool shown_as_is(const QString& text, qsizetype i)
{
    const char16_t c = text.at(i).unicode();
    const bool kept = c == u'\n' || c == u'\t' || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n');
    const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                      (c >= 0x2066 && c <= 0x2069);
    return kept || !(c < 0x20 || (c >= 0x7F && c <= 0x9F) || bidi);
}

} // namespace

QString controls_visible(const QString& text)
{
    // Most text has no control character: it is given back as it is, uncopied.
    qsizetype first = 0;
    while (first < text.size() && shown_as_is(text, first))
        ++first;
    if (first == text.size())
        return text;
    QString shown;
    shown.reserve(text.size());
    shown += QStringView(text).left(first);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (shown_as_is(text, i)) {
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

ExportTarget export_target(const QString& path)
{
    struct stat status {};
    // lstat looks at the link itself, so a dangling link is still found. Any failure of the call
    // counts as Nothing, not only a missing path.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return ExportTarget::Nothing;
    if (S_ISLNK(status.st_mode))
        return ExportTarget::Link;
    // Whatever is neither a link nor a folder counts as File, including devices and pipes.
    return S_ISDIR(status.st_mode) ? ExportTarget::Folder : ExportTarget::File;
}

void write_export(const QString& path, const QByteArray& content)
{
    try {
        // An existing file is replaced without asking here; a caller that wants to ask first can
        // look with export_target.
        platform::write_file_durably(path, content, platform::Replace::Yes);
    } catch (const platform::FileError& error) {
        throw export_error(error);
    }
}

store::StoreError export_error(const platform::FileError& error)
{
    using Kind = store::StoreError::Kind;
    // The Chinese message and the technical text of the FileError travel side by side in the
    // StoreError.
    const auto made = [&error](Kind kind, const QString& message) {
        return store::StoreError(kind, 0, message, error.what());
    };
    // Tested before the errno, because a refused link carries ELOOP, which the switch below does
    // not list and would report as a plain failure.
    if (error.step() == platform::FileError::Step::Link)
        return made(Kind::PlantedLink, QStringLiteral("无法在所选的位置创建文件。"));
    // The errno outranks the step: a disk that fills up while the temporary file is being created
    // is still reported as DiskFull.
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

DaySource::DaySource(store::JournalStore& store, qint32 journal_id, const DayRange& range, const QLocale& locale)
    : store_(store), journal_id_(journal_id)
{
    moment_.emplace(store.database(), store::Transaction::Deferred);
    const store::DateReader reader = store.date_reader();
    std::vector<Planned> found;
    std::vector<QDate> dates;
    std::vector<qint64> counts;
    QHash<QDate, size_t> index_of_date;
    for (const auto& [text, count] : store.date_texts_with_counts(journal_id)) {
        const QDate date = reader.date_of(text, locale).value_or(QDate());
        if (!range.holds(date))
            continue;
        if (date.isValid()) {
            const auto at = index_of_date.constFind(date);
            if (at != index_of_date.constEnd()) {
                found[*at].texts << text;
                counts[*at] += count;
                continue;
            }
            index_of_date.insert(date, found.size());
        }
        found.push_back(Planned{date, date.isValid() ? store::date_text(date, locale) : text, {text}});
        dates.push_back(date);
        counts.push_back(count);
    }
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    order_days(order, dates);
    days_.reserve(found.size());
    for (const size_t i : order) {
        days_.push_back(std::move(found[i]));
        entry_count_ += counts[i];
    }
}

DaySource::~DaySource() = default;

bool DaySource::next(ExportDay& day)
{
    if (next_ >= days_.size()) {
        if (moment_) {
            moment_->commit();
            moment_.reset();
        }
        return false;
    }
    const Planned& planned = days_[next_++];
    day.date_text = planned.heading;
    day.date = planned.date;
    day.entries.clear();
    for (const QString& text : planned.texts) {
        std::vector<store::Entry> run = store_.entries_of_day(journal_id_, text);
        std::move(run.begin(), run.end(), std::back_inserter(day.entries));
    }
    // A day written under several formats came as several runs, each in time order: merge them.
    if (planned.texts.size() > 1)
        std::stable_sort(day.entries.begin(), day.entries.end(),
                         [](const store::Entry& a, const store::Entry& b) { return a.entry_time < b.entry_time; });
    return true;
}

void export_journal(store::JournalStore& store, qint32 journal_id, const QString& journal_name, ExportFormat format,
                    const QString& path, const DayRange& range, const store::StopToken* stop,
                    const ExportProgress& progress)
{
    const QLocale locale;
    DaySource source(store, journal_id, range, locale);
    Pieces pieces(format, journal_name, store.journal_uuid(journal_id), locale);
    QByteArray pending = pieces.head();
    qsizetype sent = 0;
    bool ended = false;
    qint64 done = 0;
    ExportDay day;
    const qint64 total = source.entry_count();
    // The file is written as the pieces are made: a piece at most a day's text beyond the writer's buffer.
    const auto read_piece = [&](char* buffer, qint64 capacity) -> qint64 {
        while (sent == pending.size() && !ended) {
            if (stop)
                stop->throw_if_stopped();
            pending.clear();
            sent = 0;
            if (source.next(day)) {
                pending = pieces.day(day);
                done += static_cast<qint64>(day.entries.size());
                if (progress)
                    progress(done, total);
            } else {
                pending = pieces.tail();
                ended = true;
            }
        }
        const qint64 given = std::min<qint64>(capacity, pending.size() - sent);
        std::memcpy(buffer, pending.constData() + sent, static_cast<size_t>(given));
        sent += static_cast<qsizetype>(given);
        return given;
    };
    try {
        platform::copy_durably(read_piece, path, platform::Replace::Yes);
    } catch (const platform::FileError& error) {
        throw export_error(error);
    }
}

ExportFormat format_for_file(const QString& path, ExportFormat otherwise)
{
    // Only the part after the last dot counts: "diary.2024.MD" gives "md". A name without a dot
    // gives an empty suffix and falls through to `otherwise`.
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
