#pragma once
// The Chinese lunar date of a Gregorian day, its traditional festival and its solar term, as
// the official calendar (China time, UTC+8) gives them: the lunar months from ICU's Chinese
// calendar, with a few corrections where ICU's astronomy lands a new moon on the wrong side of
// midnight; the solar terms from the sun's apparent longitude.

#include <QDate>
#include <QString>

namespace platform::lunar {

struct LunarDate {
    int month = 0;     // 1 to 12
    bool leap = false; // a leap (闰) month
    int day = 0;       // 1 to 30
};

// The lunar date of the day; month 0 for a date outside what the calendar reckons.
LunarDate lunar_date(const QDate& date);
// "农历冬月初十", "农历闰四月廿三"; empty for an invalid date.
QString lunar_text(const QDate& date);
// The day's solar term, "清明", "冬至", or empty.
QString solar_term(const QDate& date);
// The day's festival or, when it has none, its solar term: "春节", "中秋", "清明"; or empty.
// A festival that falls on a solar term (清明 and 冬至 are both) gives the festival's name.
QString festival(const QDate& date);
// For tooltips: the lunar date and the festival or solar term after it, "农历八月十五 中秋".
QString lunar_line(const QDate& date);

} // namespace platform::lunar
