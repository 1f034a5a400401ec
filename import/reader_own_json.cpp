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
        // Entries come day by day: the recent texts are the ones met again.
        if (days_.size() >= 4096)
            days_.clear();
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
    // The journal's name and UUID may come after its entries (keys in order): each record gets
    // them as far as they are known, the sink at the end.
    QString journal_name;
    QString journal_uuid;
    TextDays days;
    JsonEntries handle;
    handle.member = [&](const QString& key, const QJsonValue& value) {
        if (key == QLatin1String("journal"))
            journal_name = value.toString();
        else if (key == QLatin1String("journal_uuid") && store::is_uuid(value.toString()))
            journal_uuid = value.toString();
    };
    handle.too_big = [&](qint64 index) { sink.unreadable({name, entry_place(index), too_long_text()}); };
    handle.element = [&](const QJsonValue& value, qint64 index) {
        const QString place = entry_place(index);
        if (!value.isObject()) {
            sink.unreadable({name, place, QStringLiteral("不是一篇日记")});
            return;
        }
        const QJsonObject entry = value.toObject();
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
                return;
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
            return;
        }
        const QJsonValue time = entry.value(QStringLiteral("time"));
        if (time.isString()) {
            record.time = store::parse_stored_time(time.toString());
            if (!record.time.isValid())
                record.time = read_time(time.toString());
            if (!record.time.isValid()) {
                sink.unreadable({name, place, QStringLiteral("时间“%1”不存在").arg(time.toString())});
                return;
            }
            record.has_time = true;
        }
        if (!entry.value(QStringLiteral("text")).isString()) {
            sink.unreadable({name, place, QStringLiteral("没有正文")});
            return;
        }
        record.text = entry.value(QStringLiteral("text")).toString();
        give(sink, std::move(record), name, place);
    };
    if (!read_json_entries(path, handle, stop))
        throw ImportError(QStringLiteral("文件“%1”不是本日记导出的 JSON 文件（没有 entries）。").arg(name));
    if (sink.journal && (!journal_name.isEmpty() || !journal_uuid.isEmpty()))
        sink.journal(journal_name, journal_uuid);
}

} // namespace importing
