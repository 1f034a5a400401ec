// The text rules: date text with a four-digit year in the user's format, time text with seconds
// and no zone, and how entry times are stored.

#include "rules.h"
#include "testsupport.h"

#include <QTest>

class TestRules : public QObject {
    Q_OBJECT

private slots:
    void init() { testing::fail_on_warnings(); }

    void date_text_always_has_a_four_digit_year_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << QStringLiteral("C");
        QTest::newRow("en_US") << QStringLiteral("en_US");
        QTest::newRow("en_GB") << QStringLiteral("en_GB");
        QTest::newRow("zh_CN") << QStringLiteral("zh_CN");
        QTest::newRow("de_DE") << QStringLiteral("de_DE");
    }
    void date_text_always_has_a_four_digit_year()
    {
        QFETCH(QString, locale);
        const QLocale user(locale);
        const QString old_day = store::date_text(QDate(1926, 3, 4), user);
        const QString new_day = store::date_text(QDate(2026, 3, 4), user);
        QVERIFY(old_day != new_day);
        QVERIFY2(old_day.contains(QStringLiteral("1926")), qPrintable(old_day));
        QVERIFY2(new_day.contains(QStringLiteral("2026")), qPrintable(new_day));
    }

    void time_text_has_seconds_and_no_zone()
    {
        for (const QLocale& locale : {QLocale::c(), QLocale(QStringLiteral("en_US")), QLocale(QStringLiteral("zh_CN"))}) {
        const QString text = store::time_text(QTime(21, 7, 9), locale);
        QVERIFY2(text.contains(QStringLiteral("07")) && text.contains(QStringLiteral("09")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("UTC")) && !text.contains(QStringLiteral("GMT")), qPrintable(text));
        }
    }

    void stored_times_sort_as_text_and_read_back()
    {
        QCOMPARE(store::stored_time(QTime(9, 5, 7)), QStringLiteral("09:05:07"));
        QVERIFY(store::stored_time(QTime(9, 0)) < store::stored_time(QTime(10, 0)));
        QCOMPARE(store::parse_stored_time(QStringLiteral("23:59:58")), QTime(23, 59, 58));
    }
};

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
