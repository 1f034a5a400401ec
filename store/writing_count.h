#pragma once
// How much was written, counted the way a Chinese writer counts 字: every Han character (and
// kana) one, a word of Latin or other spaced letters one, a number one; punctuation, spaces,
// emoji and other symbols nothing, since they are not written words. The one rule wherever
// the program counts, and the statistics of a journal built on it.

#include "records.h"

#include <QDate>
#include <QStringView>
#include <QtGlobal>

#include <map>
#include <vector>

namespace store {

class JournalStore;
class StopToken;

// The count of `text` by the rule above.
int count_written(QStringView text);

// One entry's day and count, what the statistics are made from.
struct DayCount {
    QDate day;
    int count = 0;
};

struct WritingStats {
    std::map<QDate, qint64> per_day;   // days with at least one entry, even one that counts 0
    std::map<int, qint64> per_month;   // year * 100 + month
    std::map<int, qint64> per_year;
    qint64 total = 0;
    qint64 entries = 0;
    int longest_streak = 0;            // consecutive days with an entry
    QDate streak_last;                 // the last day of the (latest) longest streak
};

// The statistics of the entries given, in any order; entries without a day are left out.
WritingStats writing_stats(const std::vector<DayCount>& counts);

// What the looking-back window shows of a journal: its statistics, and the entries written on
// today's calendar day in earlier years, newest year first (a day's entries in time order), each
// with its count.
struct LookBack {
    WritingStats stats;
    std::vector<Entry> this_day;
    std::vector<int> this_day_counts;
};

// On the connection given (a worker's, read-write): brings the journal's day counts in the file
// up to date, recounting only the days written since the last look (every day, the first time,
// in short transactions), then reads the statistics from them. A connection that cannot write,
// or a file without the counts, has every entry read and counted instead. A stop ends it at once
// (what was recounted stays). Throws StoreError (Interrupted when asked to stop).
LookBack look_back(JournalStore& store, qint32 journal_id, const QDate& today, const StopToken* stop);

} // namespace store
