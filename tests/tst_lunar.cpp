// The lunar calendar against the published dates of 春节 and 中秋 from 1950 to 2100, the
// corrected years' neighbouring days, the names of months and days, festivals and solar terms.

#include "lunar.h"

#include <QTest>

namespace lunar = platform::lunar;

class TestLunar : public QObject {
    Q_OBJECT

private slots:
    void spring_festival_and_mid_autumn_data()
    {
        QTest::addColumn<QDate>("spring");
        QTest::addColumn<QDate>("autumn");
        // 春节 and 中秋, year by year, 1950 to 2100, worked out from the table of Chinese years
        // (each year's first day, the length of each of its months, its leap month) that ICU4X
        // keeps for China, components/calendar/src/cal/east_asian_traditional/china_data.rs; an
        // earlier form of that table is stated there to agree with the Hong Kong Observatory's
        // Gregorian-Lunar Calendar Conversion Tables (https://www.hko.gov.hk/en/gts/time/conversion.htm)
        // and those of the Korea Astronomy and Space Science Institute. Each year's months were
        // checked to end on the next year's first day, and against the Observatory's own yearly
        // tables where they could be read: 春节 of 1976, 1978, 1988, 2009, 2014 and 2020, 中秋 of
        // 1976, 2014 and 2020; 2000 to 2030 also against the table this test had before.
        const int table[][3] = {
            {1950, 217, 926}, {1951, 206, 915}, {1952, 127, 1003}, {1953, 214, 922}, {1954, 203, 911},
            {1955, 124, 930}, {1956, 212, 919}, {1957, 131, 908}, {1958, 218, 927}, {1959, 208, 917},
            {1960, 128, 1005}, {1961, 215, 924}, {1962, 205, 913}, {1963, 125, 1002}, {1964, 213, 920},
            {1965, 202, 910}, {1966, 121, 929}, {1967, 209, 918}, {1968, 130, 1006}, {1969, 217, 926},
            {1970, 206, 915}, {1971, 127, 1003}, {1972, 215, 922}, {1973, 203, 911}, {1974, 123, 930},
            {1975, 211, 920}, {1976, 131, 908}, {1977, 218, 927}, {1978, 207, 917}, {1979, 128, 1005},
            {1980, 216, 923}, {1981, 205, 912}, {1982, 125, 1001}, {1983, 213, 921}, {1984, 202, 910},
            {1985, 220, 929}, {1986, 209, 918}, {1987, 129, 1007}, {1988, 217, 925}, {1989, 206, 914},
            {1990, 127, 1003}, {1991, 215, 922}, {1992, 204, 911}, {1993, 123, 930}, {1994, 210, 920},
            {1995, 131, 909}, {1996, 219, 927}, {1997, 207, 916}, {1998, 128, 1005}, {1999, 216, 924},
            {2000, 205, 912}, {2001, 124, 1001}, {2002, 212, 921}, {2003, 201, 911}, {2004, 122, 928},
            {2005, 209, 918}, {2006, 129, 1006}, {2007, 218, 925}, {2008, 207, 914}, {2009, 126, 1003},
            {2010, 214, 922}, {2011, 203, 912}, {2012, 123, 930}, {2013, 210, 919}, {2014, 131, 908},
            {2015, 219, 927}, {2016, 208, 915}, {2017, 128, 1004}, {2018, 216, 924}, {2019, 205, 913},
            {2020, 125, 1001}, {2021, 212, 921}, {2022, 201, 910}, {2023, 122, 929}, {2024, 210, 917},
            {2025, 129, 1006}, {2026, 217, 925}, {2027, 206, 915}, {2028, 126, 1003}, {2029, 213, 922},
            {2030, 203, 912}, {2031, 123, 1001}, {2032, 211, 919}, {2033, 131, 908}, {2034, 219, 927},
            {2035, 208, 916}, {2036, 128, 1004}, {2037, 215, 924}, {2038, 204, 913}, {2039, 124, 1002},
            {2040, 212, 920}, {2041, 201, 910}, {2042, 122, 928}, {2043, 210, 917}, {2044, 130, 1005},
            {2045, 217, 925}, {2046, 206, 915}, {2047, 126, 1004}, {2048, 214, 922}, {2049, 202, 911},
            {2050, 123, 930}, {2051, 211, 919}, {2052, 201, 907}, {2053, 219, 926}, {2054, 208, 916},
            {2055, 128, 1005}, {2056, 215, 924}, {2057, 204, 913}, {2058, 124, 1002}, {2059, 212, 921},
            {2060, 202, 909}, {2061, 121, 928}, {2062, 209, 917}, {2063, 129, 1006}, {2064, 217, 925},
            {2065, 205, 915}, {2066, 126, 1003}, {2067, 214, 923}, {2068, 203, 911}, {2069, 123, 929},
            {2070, 211, 919}, {2071, 131, 908}, {2072, 219, 926}, {2073, 207, 916}, {2074, 127, 1005},
            {2075, 215, 924}, {2076, 205, 912}, {2077, 124, 1001}, {2078, 212, 920}, {2079, 202, 910},
            {2080, 122, 928}, {2081, 209, 917}, {2082, 129, 1006}, {2083, 217, 926}, {2084, 206, 914},
            {2085, 126, 1003}, {2086, 214, 922}, {2087, 203, 911}, {2088, 124, 929}, {2089, 210, 918},
            {2090, 130, 908}, {2091, 218, 927}, {2092, 207, 916}, {2093, 127, 1005}, {2094, 215, 924},
            {2095, 205, 913}, {2096, 125, 930}, {2097, 212, 920}, {2098, 201, 909}, {2099, 121, 929},
            {2100, 209, 918},
        };
        for (const auto& row : table)
            QTest::newRow(QByteArray::number(row[0]).constData())
                << QDate(row[0], row[1] / 100, row[1] % 100) << QDate(row[0], row[2] / 100, row[2] % 100);
    }
    void spring_festival_and_mid_autumn()
    {
        QFETCH(QDate, spring);
        QFETCH(QDate, autumn);
        QCOMPARE(lunar::festival(spring), QStringLiteral("春节"));
        QCOMPARE(lunar::lunar_text(spring), QStringLiteral("农历正月初一"));
        QCOMPARE(lunar::festival(spring.addDays(-1)), QStringLiteral("除夕"));
        QCOMPARE(lunar::festival(spring.addDays(14)), QStringLiteral("元宵"));
        QCOMPARE(lunar::festival(autumn), QStringLiteral("中秋"));
        QCOMPARE(lunar::lunar_text(autumn), QStringLiteral("农历八月十五"));
    }

    // Around a month ICU starts a day off: the days before and after follow the official start,
    // and the month after it is untouched.
    void corrected_months_and_their_neighbours_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("1954 腊月 is 29 days") << QDate(1954, 2, 2) << QStringLiteral("农历腊月廿九");
        QTest::newRow("1954 正月十五") << QDate(1954, 2, 17) << QStringLiteral("农历正月十五");
        QTest::newRow("1954 正月三十") << QDate(1954, 3, 4) << QStringLiteral("农历正月三十");
        QTest::newRow("1954 二月初一") << QDate(1954, 3, 5) << QStringLiteral("农历二月初一");
        QTest::newRow("2027 腊月 is 29 days") << QDate(2027, 2, 5) << QStringLiteral("农历腊月廿九");
        QTest::newRow("2027 正月初二") << QDate(2027, 2, 7) << QStringLiteral("农历正月初二");
        QTest::newRow("2027 正月三十") << QDate(2027, 3, 7) << QStringLiteral("农历正月三十");
        QTest::newRow("2027 二月初一") << QDate(2027, 3, 8) << QStringLiteral("农历二月初一");
        QTest::newRow("2030 腊月三十") << QDate(2030, 2, 2) << QStringLiteral("农历腊月三十");
        QTest::newRow("2030 正月初二") << QDate(2030, 2, 4) << QStringLiteral("农历正月初二");
        QTest::newRow("2030 正月十五") << QDate(2030, 2, 17) << QStringLiteral("农历正月十五");
    }
    void corrected_months_and_their_neighbours()
    {
        QFETCH(QDate, date);
        QFETCH(QString, text);
        QCOMPARE(lunar::lunar_text(date), text);
    }

    void names_festivals_and_terms_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("line");
        QTest::newRow("冬月, a plain day") << QDate(2027, 1, 4) << QStringLiteral("农历冬月廿七");
        QTest::newRow("初十") << QDate(2026, 12, 18) << QStringLiteral("农历冬月初十");
        QTest::newRow("二十") << QDate(2024, 3, 29) << QStringLiteral("农历二月二十");
        QTest::newRow("a leap month") << QDate(2023, 3, 22) << QStringLiteral("农历闰二月初一");
        QTest::newRow("another leap month") << QDate(2020, 5, 23) << QStringLiteral("农历闰四月初一");
        QTest::newRow("腊八") << QDate(2024, 1, 18) << QStringLiteral("农历腊月初八 腊八");
        QTest::newRow("端午") << QDate(2024, 6, 10) << QStringLiteral("农历五月初五 端午");
        QTest::newRow("七夕") << QDate(2024, 8, 10) << QStringLiteral("农历七月初七 七夕");
        QTest::newRow("重阳") << QDate(2024, 10, 11) << QStringLiteral("农历九月初九 重阳");
        QTest::newRow("清明") << QDate(2024, 4, 4) << QStringLiteral("农历二月廿六 清明");
        QTest::newRow("冬至") << QDate(2024, 12, 21) << QStringLiteral("农历冬月廿一 冬至");
        QTest::newRow("冬至 on the 22nd") << QDate(2023, 12, 22) << QStringLiteral("农历冬月初十 冬至");
        QTest::newRow("立春 on the 3rd") << QDate(2025, 2, 3) << QStringLiteral("农历正月初六 立春");
        QTest::newRow("小寒") << QDate(2025, 1, 5) << QStringLiteral("农历腊月初六 小寒");
        QTest::newRow("the day after a term") << QDate(2024, 4, 5) << QStringLiteral("农历二月廿七");
        QTest::newRow("invalid") << QDate() << QString();
    }
    void names_festivals_and_terms()
    {
        QFETCH(QDate, date);
        QFETCH(QString, line);
        QCOMPARE(lunar::lunar_line(date), line);
    }

    // Every day of a year has one lunar date, one day after the other, months of 29 or 30 days,
    // and 24 solar terms: the years a correction moves a month most of all.
    void a_year_runs_day_by_day_data()
    {
        QTest::addColumn<int>("year");
        for (int year : {1953, 1954, 2024, 2027, 2030})
            QTest::newRow(QByteArray::number(year).constData()) << year;
    }
    void a_year_runs_day_by_day()
    {
        QFETCH(int, year);
        int terms = 0;
        lunar::LunarDate previous = lunar::lunar_date(QDate(year - 1, 12, 31));
        for (QDate day(year, 1, 1); day.year() == year; day = day.addDays(1)) {
            const lunar::LunarDate today = lunar::lunar_date(day);
            if (today.day == 1)
                QVERIFY2(previous.day == 29 || previous.day == 30, qPrintable(day.toString(Qt::ISODate)));
            else
                QVERIFY2(today.day == previous.day + 1 && today.month == previous.month && today.leap == previous.leap,
                         qPrintable(day.toString(Qt::ISODate)));
            terms += lunar::solar_term(day).isEmpty() ? 0 : 1;
            previous = today;
        }
        QCOMPARE(terms, 24);
    }
};

QTEST_APPLESS_MAIN(TestLunar)
#include "tst_lunar.moc"
