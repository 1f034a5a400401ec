// This diary's own JSON export: the journal's name and UUID, and per entry its date text, time
// and text, with (since entries have an identity) its UUID, ISO day and version.

#include "readers.h"

#include "date_formats.h"
#include "identity.h"
#include "rules.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

namespace importing {

namespace {

// The day a date text names, in the current format or any other it may have been written in
// (an export made under another language); each text read once.
class TextDays {
public:
    QDate day_of(const QString& text)
    {
        auto known = days_.constFind(text);
        if (known != days_.cend())
            return *known;
        QDate day = store::date_of_text(text).value_or(QDate());
        if (!day.isValid())
            day = QDate::fromString(text, Qt::ISODate);
        if (!day.isValid()) {
            const std::vector<store::DateFormat> formats = store::recognise_date_formats({text});
            day = store::DateReader(formats).date_of(text).value_or(QDate());
        }
        return *days_.insert(text, day);
    }

private:
    QHash<QString, QDate> days_;
};

} // namespace

void read_own_json(const QString& path, const Sink& sink, const store::StopToken* stop)
{
    const QString name = shown_name(path);
    const QJsonDocument document = read_json(path);
    const QJsonObject journal = document.object();
    if (!journal.value(QStringLiteral("entries")).isArray())
        throw ImportError(QStringLiteral("文件“%1”不是本日记导出的 JSON 文件（没有 entries）。").arg(name));
    const QString journal_name = journal.value(QStringLiteral("journal")).toString();
    QString journal_uuid = journal.value(QStringLiteral("journal_uuid")).toString();
    if (!store::is_uuid(journal_uuid))
        journal_uuid.clear();
    TextDays days;
    const QJsonArray entries = journal.value(QStringLiteral("entries")).toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (stopped(stop))
            return;
        const QString place = QStringLiteral("第 %1 篇").arg(i + 1);
        if (!entries[i].isObject()) {
            sink.unreadable({name, place, QStringLiteral("不是一篇日记")});
            continue;
        }
        const QJsonObject entry = entries[i].toObject();
        Record record;
        record.journal = journal_name;
        record.journal_uuid = journal_uuid;
        record.uuid = entry.value(QStringLiteral("uuid")).toString();
        if (!store::is_uuid(record.uuid))
            record.uuid.clear();
        record.date_text = entry.value(QStringLiteral("date")).toString();
        const QJsonValue day = entry.value(QStringLiteral("day"));
        if (day.isString()) {
            record.day = QDate::fromString(day.toString(), Qt::ISODate);
            if (!record.day.isValid()) {
                sink.unreadable({name, place, QStringLiteral("日期“%1”不存在").arg(day.toString())});
                continue;
            }
            // The text is kept as filed only when it names that day: otherwise the day files it.
            if (!record.date_text.isEmpty() && days.day_of(record.date_text) != record.day)
                record.date_text.clear();
        } else if (!record.date_text.isEmpty()) {
            record.day = days.day_of(record.date_text);
        }
        // A text that names no date is kept as the entry was filed; without any, nothing to file under.
        if (!record.day.isValid() && record.date_text.trimmed().isEmpty()) {
            sink.unreadable({name, place, QStringLiteral("没有日期")});
            continue;
        }
        const QJsonValue time = entry.value(QStringLiteral("time"));
        if (time.isString()) {
            record.time = store::parse_stored_time(time.toString());
            if (!record.time.isValid())
                record.time = read_time(time.toString());
            if (!record.time.isValid()) {
                sink.unreadable({name, place, QStringLiteral("时间“%1”不存在").arg(time.toString())});
                continue;
            }
            record.has_time = true;
        }
        if (!entry.value(QStringLiteral("text")).isString()) {
            sink.unreadable({name, place, QStringLiteral("没有正文")});
            continue;
        }
        record.text = entry.value(QStringLiteral("text")).toString();
        give(sink, std::move(record), name, place);
    }
}

} // namespace importing
