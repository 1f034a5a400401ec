/*
 * Turns times into snapshot names and back, tells whether the diary differs from the newest
 * snapshot, and picks the times to delete. Both deletion functions sort newest first and hand the
 * times to keeping_rules, whose labels match the sorted list index by index. One deletes what no
 * rule keeps; the other also adds up the kept sizes and gives up labelled snapshots until the rest
 * fit the room.
 */
#include "snapshot_policy.h"

#include <algorithm>
#include <functional>

namespace snapshots {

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
    // The format is as long as the stamps it writes, 15 characters, so a name with anything extra
    // in the middle is refused before parsing.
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

namespace {

// Which rule keeps each snapshot: 0 the days, 1 the weeks, 2 the months (the finest that keeps
// it), -1 none; the newest good one is kept whatever its date (-2).
constexpr int kNewestGood = -2;
constexpr int kNotKept = -1;

std::vector<int> keeping_rules(const std::vector<QDateTime>& newest_first,
                               const std::optional<QDateTime>& newest_good)
{
    struct Rule {
        int keep;
        qint64 (*period)(const QDate&);
        std::optional<qint64> last = std::nullopt;
    };
    Rule rules[] = {
        {7, [](const QDate& d) { return d.toJulianDay(); }},
        {4, [](const QDate& d) {
             // weekNumber also gives the year the ISO week belongs to: 2024-12-30 and 2025-01-01
             // both yield 202501, where the calendar year would split one week in two.
             int year = 0;
             const int week = d.weekNumber(&year);
             return qint64(year) * 100 + week;
         }},
        {12, [](const QDate& d) { return qint64(d.year()) * 12 + d.month(); }},
    };
    std::vector<int> kept_by;
    for (const QDateTime& when : newest_first) {
        // Newest first, so the first snapshot met in a period is the newest of it.
        int by = kNotKept;
        // Each rule spends its own slot, so one snapshot can use up a day, a week and a month;
        // running from coarse to fine leaves the finest in `by`.
        for (int r = 2; r >= 0; --r) {
            Rule& rule = rules[r];
            const qint64 period = rule.period(when.date());
            if (rule.keep > 0 && rule.last != period) {
                rule.last = period;
                --rule.keep;
                by = r;
            }
        }
        // Set after the rules have run, so this snapshot still uses their slots; -2 matches
        // neither kNotKept nor a rule number, which keeps it out of both deletion passes.
        if (newest_good && when == *newest_good)
            by = kNewestGood;
        kept_by.push_back(by);
    }
    return kept_by;
}

} // namespace

std::vector<QDateTime> snapshots_to_delete(std::vector<QDateTime> taken,
                                           const std::optional<QDateTime>& newest_good)
{
    std::sort(taken.begin(), taken.end(), std::greater<>());
    const std::vector<int> kept_by = keeping_rules(taken, newest_good);
    std::vector<QDateTime> doomed;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (kept_by[i] == kNotKept)
            doomed.push_back(taken[i]);
    }
    return doomed;
}

std::vector<QDateTime> snapshots_to_delete(const std::vector<SnapshotSize>& snapshots,
                                           const std::optional<QDateTime>& newest_good, qint64 room)
{
    std::vector<SnapshotSize> sorted = snapshots;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SnapshotSize& a, const SnapshotSize& b) { return a.taken > b.taken; });
    std::vector<QDateTime> times;
    for (const SnapshotSize& s : sorted)
        times.push_back(s.taken);
    std::vector<int> kept_by = keeping_rules(times, newest_good);
    std::vector<QDateTime> doomed;
    qint64 used = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (kept_by[i] == kNotKept)
            doomed.push_back(sorted[i].taken);
        else
            used += sorted[i].bytes;
    }
    // Months first: the coarsest rule's keepers go before finer ones, the oldest of each first.
    for (int rule = 2; rule >= 0 && used > room; --rule) {
        // Counts down from the oldest and stops once the rest fit: with eight kept at 10 bytes
        // each and room for 60, two go. If the newest good one alone exceeds the room, `used`
        // stays above it.
        for (std::size_t i = sorted.size(); i-- > 0 && used > room;) {
            if (kept_by[i] != rule)
                continue;
            kept_by[i] = kNotKept;
            used -= sorted[i].bytes;
            doomed.push_back(sorted[i].taken);
        }
    }
    return doomed;
}

} // namespace snapshots
