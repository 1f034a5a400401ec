#include "writing_count.h"

#include "journal_store.h"
#include "sqlite.h"
#include "worker.h"

#include <QChar>

#include <algorithm>
#include <optional>

namespace store {

namespace {

enum class Kind { Other, Han, Letter, Digit, Mark };

Kind kind_of(char32_t c)
{
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
        // 々 and the iteration marks are Han too; the prolonged sound mark ー is Common.
        if (QChar::isLetterOrNumber(c) || c == 0x3005)
            return Kind::Han;
        break;
    default:
        break;
    }
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return Kind::Letter;
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return Kind::Digit;
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return Kind::Mark;
    default:
        return Kind::Other;
    }
}

// The code point at `i` and how many UTF-16 units it takes.
char32_t code_point_at(QStringView text, qsizetype i, int* units)
{
    const QChar high = text[i];
    if (high.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(high, text[i + 1]);
    }
    *units = 1;
    return high.unicode();
}

// Inside a word these join its two halves: "don't", "e-mail"; inside a number "3.14", "1,000".
bool joins_letters(char32_t c) { return c == '\'' || c == 0x2019 || c == '-'; }
bool joins_digits(char32_t c) { return c == '.' || c == ',' || c == ':'; }

} // namespace

int count_written(QStringView text)
{
    int count = 0;
    Kind last = Kind::Other; // Letter or Digit while inside a word
    for (qsizetype i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = code_point_at(text, i, &units);
        i += units;
        const Kind kind = kind_of(c);
        if (kind == Kind::Han) {
            ++count;
            last = Kind::Other;
        } else if (kind == Kind::Letter || kind == Kind::Digit) {
            if (last == Kind::Other)
                ++count;
            last = kind;
        } else if (kind == Kind::Mark) {
            // An accent goes with its letter; alone it is nothing.
        } else if (last != Kind::Other && i < text.size()) {
            int next_units = 1;
            const Kind next = kind_of(code_point_at(text, i, &next_units));
            const bool joined = (joins_letters(c) && (next == Kind::Letter || next == Kind::Digit))
                                || (joins_digits(c) && last == Kind::Digit && next == Kind::Digit);
            if (!joined)
                last = Kind::Other;
        } else {
            last = Kind::Other;
        }
    }
    return count;
}

WritingStats writing_stats(const std::vector<DayCount>& counts)
{
    WritingStats stats;
    for (const DayCount& one : counts) {
        if (!one.day.isValid())
            continue;
        stats.per_day[one.day] += one.count;
        stats.per_month[one.day.year() * 100 + one.day.month()] += one.count;
        stats.per_year[one.day.year()] += one.count;
        stats.total += one.count;
        ++stats.entries;
    }
    int run = 0;
    QDate previous;
    for (const auto& [day, count] : stats.per_day) {
        run = previous.isValid() && previous.daysTo(day) == 1 ? run + 1 : 1;
        if (run >= stats.longest_streak) {
            stats.longest_streak = run;
            stats.streak_last = day;
        }
        previous = day;
    }
    return stats;
}

LookBack look_back(JournalStore& store, qint32 journal_id, const QDate& today, const StopToken* stop)
{
    // A new count replaces this one at each change: the window waits for this one to stop.
    std::optional<InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(store.database(), *stop);
    // Entries not yet given their identity have no day read: read it here the same way.
    const DateReader dates = store.date_reader();
    // Only the counts are kept, not the texts: a lifetime's journal is read through once.
    std::vector<DayCount> counts;
    LookBack result;
    store.visit_entries_by_day(journal_id, [&](Entry&& entry) {
        if (stop)
            stop->throw_if_stopped();
        if (!entry.day.isValid())
            entry.day = dates.date_of(entry.entry_date).value_or(QDate());
        const int count = count_written(entry.entry);
        counts.push_back({entry.day, count});
        if (entry.day.isValid() && entry.day.year() < today.year() && entry.day.month() == today.month()
            && entry.day.day() == today.day()) {
            result.this_day.push_back(std::move(entry));
            result.this_day_counts.push_back(count);
        }
    });
    result.stats = writing_stats(counts);
    // Newest year first; within a day in time order, equal times as they were written.
    std::vector<size_t> order(result.this_day.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) {
                         const Entry& x = result.this_day[a];
                         const Entry& y = result.this_day[b];
                         return x.day != y.day ? x.day > y.day : x.entry_time < y.entry_time;
                     });
    std::vector<Entry> sorted;
    std::vector<int> sorted_counts;
    for (size_t i : order) {
        sorted.push_back(std::move(result.this_day[i]));
        sorted_counts.push_back(result.this_day_counts[i]);
    }
    result.this_day = std::move(sorted);
    result.this_day_counts = std::move(sorted_counts);
    return result;
}

} // namespace store
