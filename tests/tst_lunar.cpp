// The lunar calendar against the published dates of 春节 and 中秋 from 2000 to 2030, the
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
        // The official calendar's dates, year by year.
        const int table[][4] = {
            {2000, 205, 912}, {2001, 124, 1001}, {2002, 212, 921}, {2003, 201, 911}, {2004, 122, 928},
            {2005, 209, 918}, {2006, 129, 1006}, {2007, 218, 925}, {2008, 207, 914}, {2009, 126, 1003},
            {2010, 214, 922}, {2011, 203, 912}, {2012, 123, 930}, {2013, 210, 919}, {2014, 131, 908},
            {2015, 219, 927}, {2016, 208, 915}, {2017, 128, 1004}, {2018, 216, 924}, {2019, 205, 913},
            {2020, 125, 1001}, {2021, 212, 921}, {2022, 201, 910}, {2023, 122, 929}, {2024, 210, 917},
            {2025, 129, 1006}, {2026, 217, 925}, {2027, 206, 915}, {2028, 126, 1003}, {2029, 213, 922},
            {2030, 203, 912},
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

    // Every day of a year has one lunar date, one day after the other, and 24 solar terms.
    void a_year_runs_day_by_day()
    {
        int terms = 0;
        lunar::LunarDate previous = lunar::lunar_date(QDate(2026, 12, 31));
        for (QDate day(2027, 1, 1); day.year() == 2027; day = day.addDays(1)) {
            const lunar::LunarDate today = lunar::lunar_date(day);
            if (today.day == 1)
                QVERIFY2(previous.day == 29 || previous.day == 30, qPrintable(day.toString(Qt::ISODate)));
            else
                QVERIFY2(today.day == previous.day + 1 && today.month == previous.month, qPrintable(day.toString(Qt::ISODate)));
            terms += lunar::solar_term(day).isEmpty() ? 0 : 1;
            previous = today;
        }
        QCOMPARE(terms, 24);
    }
};

QTEST_APPLESS_MAIN(TestLunar)
#include "tst_lunar.moc"
