#include "lunar.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <vector>

namespace platform::lunar {

namespace {

constexpr qint64 kChinaOffsetMs = 8 * 3600 * 1000;

// A lunar month that ICU starts a day off the official calendar: the day ICU starts it and the
// day it starts. The months' numbers and leaps stay as ICU reckons them.
struct Correction {
    QDate icu_start;
    QDate official_start;
};
const std::vector<Correction>& corrections()
{
    // New moons within minutes of midnight China time, which ICU places on the other side of
    // it: 春节 1954 is on the 3rd (ICU: the 4th), 春节 2027 on the 6th (ICU: the 7th), 春节 2030
    // on the 3rd (ICU: the 2nd).
    static const std::vector<Correction> table{
        {QDate(1954, 2, 4), QDate(1954, 2, 3)},
        {QDate(2027, 2, 7), QDate(2027, 2, 6)},
        {QDate(2030, 2, 2), QDate(2030, 2, 3)},
    };
    return table;
}

// Milliseconds since the epoch of noon China time on the day: far from either midnight.
double noon_in_china(const QDate& date)
{
    const qint64 days = QDate(1970, 1, 1).daysTo(date);
    return static_cast<double>(days * 86400000LL + 12 * 3600 * 1000LL - kChinaOffsetMs);
}

LunarDate from_icu(const QDate& date)
{
    // Calendars are costly to make and not safe to share across threads: one per thread.
    thread_local std::unique_ptr<icu::Calendar> calendar = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> made(icu::Calendar::createInstance(
            icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT+08:00")), icu::Locale("zh_CN@calendar=chinese"),
            status));
        if (U_FAILURE(status))
            made.reset();
        return made;
    }();
    if (!calendar || !date.isValid())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(noon_in_china(date), status);
    LunarDate lunar;
    lunar.month = calendar->get(UCAL_MONTH, status) + 1;
    lunar.leap = calendar->get(UCAL_IS_LEAP_MONTH, status) != 0;
    lunar.day = calendar->get(UCAL_DATE, status);
    if (U_FAILURE(status))
        return {};
    return lunar;
}

// The sun's apparent longitude in degrees at the moment (Julian day, universal time), to about
// 0.01° (a quarter of an hour of the sun's course): enough for the day of a term except when it
// falls within minutes of midnight.
double sun_longitude(double jd_ut)
{
    const double year = 2000.0 + (jd_ut - 2451545.0) / 365.25;
    const double u = (year - 1820.0) / 100.0;
    const double delta_t = -20.0 + 32.0 * u * u; // seconds; rough, and small beside the rest
    const double t = (jd_ut + delta_t / 86400.0 - 2451545.0) / 36525.0;
    constexpr double rad = M_PI / 180.0;
    const double l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t * t;
    const double m = (357.52911 + 35999.05029 * t - 0.0001537 * t * t) * rad;
    const double c = (1.914602 - 0.004817 * t - 0.000014 * t * t) * std::sin(m)
                     + (0.019993 - 0.000101 * t) * std::sin(2 * m) + 0.000289 * std::sin(3 * m);
    const double omega = (125.04 - 1934.136 * t) * rad;
    const double apparent = l0 + c - 0.00569 - 0.00478 * std::sin(omega);
    return std::fmod(std::fmod(apparent, 360.0) + 360.0, 360.0);
}

// The Julian day (universal time) of midnight China time at the start of the day.
double midnight_in_china(const QDate& date) { return static_cast<double>(date.toJulianDay()) - 0.5 - 8.0 / 24.0; }

// Counted from 春分, where the longitude is 0.
const char16_t* const kTerms[24] = {
    u"春分", u"清明", u"谷雨", u"立夏", u"小满", u"芒种", u"夏至", u"小暑", u"大暑", u"立秋", u"处暑", u"白露",
    u"秋分", u"寒露", u"霜降", u"立冬", u"小雪", u"大雪", u"冬至", u"小寒", u"大寒", u"立春", u"雨水", u"惊蛰",
};

const char16_t* const kMonths[12] = {u"正月", u"二月", u"三月", u"四月", u"五月", u"六月",
                                     u"七月", u"八月", u"九月", u"十月", u"冬月", u"腊月"};

QString day_name(int day)
{
    static const char16_t* const digits[10] = {u"十", u"一", u"二", u"三", u"四", u"五", u"六", u"七", u"八", u"九"};
    if (day == 10)
        return QStringLiteral("初十");
    if (day == 20)
        return QStringLiteral("二十");
    if (day == 30)
        return QStringLiteral("三十");
    static const char16_t* const tens[3] = {u"初", u"十", u"廿"};
    return QString::fromUtf16(tens[day / 10]) + QString::fromUtf16(digits[day % 10]);
}

} // namespace

LunarDate lunar_date(const QDate& date)
{
    const LunarDate icu = from_icu(date);
    for (const Correction& moved : corrections()) {
        const QDate first = std::min(moved.icu_start, moved.official_start);
        if (date < first || first.daysTo(date) > 31)
            continue;
        const LunarDate month = from_icu(moved.icu_start);
        // The day before ICU's start that officially opens the month.
        if (date < moved.icu_start)
            return {month.month, month.leap, 1};
        if (icu.month != month.month || icu.leap != month.leap)
            continue; // past the month: ICU's next month starts where it should
        if (date >= moved.official_start)
            return {month.month, month.leap, static_cast<int>(moved.official_start.daysTo(date)) + 1};
        // ICU's first day that officially still ends the month before.
        LunarDate before = from_icu(date.addDays(-1));
        ++before.day;
        return before;
    }
    return icu;
}

QString lunar_text(const QDate& date)
{
    const LunarDate lunar = lunar_date(date);
    if (lunar.month < 1 || lunar.month > 12 || lunar.day < 1 || lunar.day > 30)
        return {};
    return QStringLiteral("农历") + (lunar.leap ? QStringLiteral("闰") : QString())
           + QString::fromUtf16(kMonths[lunar.month - 1]) + day_name(lunar.day);
}

QString solar_term(const QDate& date)
{
    if (!date.isValid())
        return {};
    const double start = sun_longitude(midnight_in_china(date));
    const double end = sun_longitude(midnight_in_china(date) + 1.0);
    const int first = static_cast<int>(std::floor(start / 15.0));
    const int last = static_cast<int>(std::floor(end / 15.0));
    if (first == last)
        return {};
    return QString::fromUtf16(kTerms[last % 24]);
}

QString festival(const QDate& date)
{
    const LunarDate lunar = lunar_date(date);
    if (lunar.month > 0 && !lunar.leap) {
        const int key = lunar.month * 100 + lunar.day;
        switch (key) {
        case 101: return QStringLiteral("春节");
        case 115: return QStringLiteral("元宵");
        case 505: return QStringLiteral("端午");
        case 707: return QStringLiteral("七夕");
        case 815: return QStringLiteral("中秋");
        case 909: return QStringLiteral("重阳");
        case 1208: return QStringLiteral("腊八");
        default: break;
        }
        // 除夕: the last day of the year, the 29th or the 30th of 腊月.
        if (lunar.month == 12 && lunar.day >= 29 && lunar_date(date.addDays(1)).month == 1)
            return QStringLiteral("除夕");
    }
    return solar_term(date);
}

QString lunar_line(const QDate& date)
{
    const QString text = lunar_text(date);
    const QString day = festival(date);
    return day.isEmpty() ? text : text + QLatin1Char(' ') + day;
}

} // namespace platform::lunar
