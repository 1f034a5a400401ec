#include "writing_count.h"

#include "journal_store.h"
#include "schema.h"
#include "sqlite.h"
#include "store_error.h"
#include "worker.h"

#include <QChar>
#include <QStringList>

#include <algorithm>
#include <map>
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

namespace {

// The months, years, total and streak of the days given.
void sum_days(WritingStats& stats)
{
    int run = 0;
    QDate previous;
    for (const auto& [day, count] : stats.per_day) {
        stats.per_month[day.year() * 100 + day.month()] += count;
        stats.per_year[day.year()] += count;
        stats.total += count;
        run = previous.isValid() && previous.daysTo(day) == 1 ? run + 1 : 1;
        if (run >= stats.longest_streak) {
            stats.longest_streak = run;
            stats.streak_last = day;
        }
        previous = day;
    }
}

// Newest year first; within a day in time order, equal times as they were written.
void order_this_day(LookBack& result)
{
    std::vector<size_t> order(result.this_day.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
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
}

bool earlier_year_same_day(const QDate& day, const QDate& today)
{
    return day.isValid() && day.year() < today.year() && day.month() == today.month() && day.day() == today.day();
}

// Every entry of the journal read through and counted: for a file without the day counts, or a
// connection that cannot write them.
LookBack recount(JournalStore& store, qint32 journal_id, const QDate& today, const StopToken* stop)
{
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
        if (earlier_year_same_day(entry.day, today)) {
            result.this_day.push_back(std::move(entry));
            result.this_day_counts.push_back(count);
        }
    });
    result.stats = writing_stats(counts);
    order_this_day(result);
    return result;
}

constexpr const char* kIsFilledSql = "SELECT 1 FROM writing_filled WHERE journal_id = ?";
// A journal's first count replaces whatever rows a deleted journal of the same number (or any
// deleted journal) left.
constexpr const char* kClearLeftSql =
    "DELETE FROM writing_days WHERE journal_id = ?1 OR journal_id NOT IN (SELECT journal_id FROM journals)";
constexpr const char* kClearLeftStaleSql =
    "DELETE FROM writing_stale WHERE journal_id <> ?1 AND journal_id NOT IN (SELECT journal_id FROM journals)";
constexpr const char* kFilledSql = "INSERT OR IGNORE INTO writing_filled(journal_id) VALUES (?1)";
constexpr const char* kAnyStaleSql = "SELECT 1 FROM writing_stale WHERE journal_id = ? LIMIT 1";
constexpr const char* kStaleSql = "SELECT entry_date FROM writing_stale WHERE journal_id = ? LIMIT ?";
constexpr const char* kPutDaySql =
    "INSERT OR REPLACE INTO writing_days(journal_id, entry_date, day, chars, entries) VALUES (?, ?, ?, ?, ?)";
constexpr const char* kDropDaySql = "DELETE FROM writing_days WHERE journal_id = ? AND entry_date = ?";
constexpr const char* kUnmarkSql = "DELETE FROM writing_stale WHERE journal_id = ? AND entry_date = ?";
constexpr const char* kDaysSql = "SELECT entry_date, day, chars, entries FROM writing_days WHERE journal_id = ?";

// Days recounted per transaction: a writer waits for one batch at most (a few milliseconds).
constexpr int kDaysPerBatch = 200;

struct DayTotal {
    QDate day;
    qint64 chars = 0;
    qint64 entries = 0;
};

void put_day(Database& db, qint32 journal_id, const QString& text, const DayTotal& total)
{
    Statement& put = db.prepared(kPutDaySql);
    put.bind(1, journal_id).bind(2, text).bind(3, total.day.isValid() ? total.day.toJulianDay() : 0);
    put.bind(4, total.chars).bind(5, total.entries).run();
}

// The journal's first count: every entry read through once (as of one moment), then every day's
// row written in one short transaction. Whatever any writer changes after that moment marks its
// day through the triggers, and is recounted next.
void fill(JournalStore& store, qint32 journal_id, const StopToken* stop)
{
    const DateReader dates = store.date_reader();
    std::map<QString, DayTotal> totals;
    store.visit_entries_by_day(journal_id, [&](Entry&& entry) {
        if (stop)
            stop->throw_if_stopped();
        DayTotal& total = totals[entry.entry_date];
        if (total.entries == 0)
            total.day = entry.day.isValid() ? entry.day : dates.date_of(entry.entry_date).value_or(QDate());
        total.chars += count_written(entry.entry);
        ++total.entries;
    });
    Database& db = store.database();
    Transaction write(db);
    Statement(db, kClearLeftSql).bind(1, journal_id).run();
    Statement(db, kClearLeftStaleSql).bind(1, journal_id).run();
    for (const auto& [text, total] : totals)
        put_day(db, journal_id, text, total);
    Statement(db, kFilledSql).bind(1, journal_id).run();
    write.commit();
}

// Recounts the journal's days that wait for it, filling the journal first if it never was.
void bring_up_to_date(JournalStore& store, qint32 journal_id, const StopToken* stop)
{
    Database& db = store.database();
    Statement& filled = db.prepared(kIsFilledSql);
    filled.bind(1, journal_id);
    const bool was_filled = filled.step();
    filled.reset();
    if (!was_filled)
        fill(store, journal_id, stop);
    for (;;) {
        if (stop)
            stop->throw_if_stopped();
        // Looked at before the write lock is taken: most looks find nothing to recount, and then
        // neither wait for a writer nor make one wait.
        Statement& any = db.prepared(kAnyStaleSql);
        any.bind(1, journal_id);
        const bool stale_left = any.step();
        any.reset();
        if (!stale_left)
            return;
        const DateReader dates = store.date_reader();
        Transaction batch(db);
        QStringList texts;
        Statement& stale = db.prepared(kStaleSql);
        stale.bind(1, journal_id).bind(2, kDaysPerBatch);
        while (stale.step())
            texts << stale.column_text(0);
        stale.reset();
        if (texts.isEmpty())
            return;
        for (const QString& text : texts) {
            const std::vector<Entry> entries = store.entries_of_day(journal_id, text);
            if (entries.empty()) {
                db.prepared(kDropDaySql).bind(1, journal_id).bind(2, text).run();
            } else {
                DayTotal total;
                for (const Entry& entry : entries)
                    total.chars += count_written(entry.entry);
                total.entries = static_cast<qint64>(entries.size());
                total.day = entries.front().day.isValid() ? entries.front().day : dates.date_of(text).value_or(QDate());
                put_day(db, journal_id, text, total);
            }
            db.prepared(kUnmarkSql).bind(1, journal_id).bind(2, text).run();
        }
        batch.commit();
    }
}

bool falls_back(const StoreError& error)
{
    return error.kind() == StoreError::Kind::ReadOnly || error.kind() == StoreError::Kind::Busy
           || error.kind() == StoreError::Kind::DiskFull;
}

} // namespace

WritingStats writing_stats(const std::vector<DayCount>& counts)
{
    WritingStats stats;
    for (const DayCount& one : counts) {
        if (!one.day.isValid())
            continue;
        stats.per_day[one.day] += one.count;
        ++stats.entries;
    }
    sum_days(stats);
    return stats;
}

LookBack look_back(JournalStore& store, qint32 journal_id, const QDate& today, const StopToken* stop)
{
    // A new count replaces this one at each change: the window waits for this one to stop.
    std::optional<InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(store.database(), *stop);
    Database& db = store.database();
    if (db.read_only() || !schema::has_writing_counts(db))
        return recount(store, journal_id, today, stop);
    try {
        bring_up_to_date(store, journal_id, stop);
    } catch (const StoreError& error) {
        if (!falls_back(error))
            throw;
        qInfo("keeping the day counts failed, counting every entry: %s", error.what());
        return recount(store, journal_id, today, stop);
    }
    // The counts and this day's entries as of one moment.
    Transaction one_moment(db, Transaction::Deferred);
    const DateReader dates = store.date_reader();
    LookBack result;
    QStringList this_day_texts;
    // Gathered, sorted and then put in the map in order: a lifetime's days are a hundred thousand.
    std::vector<std::pair<qint64, qint64>> per_day;
    Statement& days = db.prepared(kDaysSql);
    days.bind(1, journal_id);
    while (days.step()) {
        QDate day = QDate::fromJulianDay(days.column_int(1));
        if (days.column_int(1) == 0) // a format learnt since may read it now
            day = dates.date_of(days.column_text(0)).value_or(QDate());
        if (!day.isValid())
            continue;
        per_day.emplace_back(day.toJulianDay(), days.column_int(2));
        result.stats.entries += days.column_int(3);
        if (earlier_year_same_day(day, today))
            this_day_texts << days.column_text(0);
    }
    days.reset();
    std::sort(per_day.begin(), per_day.end());
    for (const auto& [julian, chars] : per_day) {
        const QDate day = QDate::fromJulianDay(julian);
        auto& total = result.stats.per_day.empty() || result.stats.per_day.rbegin()->first != day
                          ? result.stats.per_day.emplace_hint(result.stats.per_day.end(), day, 0)->second
                          : result.stats.per_day.rbegin()->second;
        total += chars;
    }
    sum_days(result.stats);
    for (const QString& text : this_day_texts) {
        for (Entry& entry : store.entries_of_day(journal_id, text)) {
            if (!entry.day.isValid())
                entry.day = dates.date_of(entry.entry_date).value_or(QDate());
            result.this_day_counts.push_back(count_written(entry.entry));
            result.this_day.push_back(std::move(entry));
        }
    }
    one_moment.commit();
    order_this_day(result);
    return result;
}

} // namespace store
