#include "snapshot_policy.h"

#include <algorithm>
#include <functional>

namespace store {

namespace {

const QString kNamePrefix = QStringLiteral("Xjournal-");
const QString kNameSuffix = QStringLiteral(".mdb");
const QString kNameTimeFormat = QStringLiteral("yyyyMMdd-HHmmss");

} // namespace

QString time_stamp(const QDateTime& when) { return when.toLocalTime().toString(kNameTimeFormat); }

QString snapshot_name_filter() { return kNamePrefix + QStringLiteral("*") + kNameSuffix; }

QString snapshot_file_name(const QDateTime& taken)
{
    return kNamePrefix + time_stamp(taken) + kNameSuffix;
}

std::optional<QDateTime> snapshot_time(const QString& file_name)
{
    if (!file_name.startsWith(kNamePrefix) || !file_name.endsWith(kNameSuffix))
        return std::nullopt;
    const QString stamp = file_name.mid(kNamePrefix.size(),
                                        file_name.size() - kNamePrefix.size() - kNameSuffix.size());
    if (stamp.size() != kNameTimeFormat.size())
        return std::nullopt;
    const QDateTime taken = QDateTime::fromString(stamp, kNameTimeFormat);
    if (!taken.isValid())
        return std::nullopt;
    return taken;
}

bool snapshot_due(const std::optional<Fingerprint>& newest_contents, const Fingerprint& diary)
{
    return !newest_contents || *newest_contents != diary;
}

std::vector<QDateTime> snapshots_to_delete(std::vector<QDateTime> taken,
                                           const std::optional<QDateTime>& newest_good)
{
    std::sort(taken.begin(), taken.end(), std::greater<>());
    struct Rule {
        int keep;
        qint64 (*period)(const QDate&);
        std::optional<qint64> last = std::nullopt;
    };
    Rule rules[] = {
        {7, [](const QDate& d) { return d.toJulianDay(); }},
        {4, [](const QDate& d) {
             int year = 0;
             const int week = d.weekNumber(&year);
             return qint64(year) * 100 + week;
         }},
        {12, [](const QDate& d) { return qint64(d.year()) * 12 + d.month(); }},
    };
    std::vector<QDateTime> doomed;
    for (const QDateTime& when : taken) {
        // Newest first, so the first snapshot met in a period is the newest of it.
        bool kept = newest_good && when == *newest_good;
        for (Rule& rule : rules) {
            const qint64 period = rule.period(when.date());
            if (rule.keep > 0 && rule.last != period) {
                rule.last = period;
                --rule.keep;
                kept = true;
            }
        }
        if (!kept)
            doomed.push_back(when);
    }
    return doomed;
}

} // namespace store
