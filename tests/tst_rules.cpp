// The text rules: date text with a four-digit year in the user's format, time text with seconds
// and no zone, and how entry times are stored.

#include "rules.h"
#include "store_error.h"
#include "testsupport.h"

#include <QTest>

// Checks the store's plain text rules: how dates and times read in a locale, how a time is stored,
// which password digests are accepted and which database keys pass as strong enough. The tests
// only pass values to those functions, so the fixture is set up with Nothing. Qt Test feeds a test
// from the function of the same name ending in _data and runs it once per row, with init and
// cleanup around each run.
class TestRules : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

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
        // The two dates differ only by a century, so a two-digit year would show 26 for both and
        // make the texts equal.
        QVERIFY(old_day != new_day);
        QVERIFY2(old_day.contains(QStringLiteral("1926")), qPrintable(old_day));
        QVERIFY2(new_day.contains(QStringLiteral("2026")), qPrintable(new_day));
    }

    void time_text_has_seconds_and_no_zone()
    {
        for (const QLocale& locale : {QLocale::c(), QLocale(QStringLiteral("en_US")), QLocale(QStringLiteral("zh_CN"))}) {
        const QString text = store::time_text(QTime(21, 7, 9), locale);
        // The hour is left unchecked, because 21 may be shown as 9 with a PM mark; the padded
        // minute and second must both appear.
        QVERIFY2(text.contains(QStringLiteral("07")) && text.contains(QStringLiteral("09")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("UTC")) && !text.contains(QStringLiteral("GMT")), qPrintable(text));
        }
    }

    void stored_times_sort_as_text_and_read_back()
    {
        QCOMPARE(store::stored_time(QTime(9, 5, 7)), QStringLiteral("09:05:07"));
        // This compares characters: unpadded, 9:00:00 would sort after 10:00:00, because 9 is
        // greater than 1.
        QVERIFY(store::stored_time(QTime(9, 0)) < store::stored_time(QTime(10, 0)));
        QCOMPARE(store::parse_stored_time(QStringLiteral("23:59:58")), QTime(23, 59, 58));
    }

    // A digest we never write is a damaged row, named as such before libsodium acts on its limits.
    void digests_beyond_our_limits_are_damaged_rows_data()
    {
        QTest::addColumn<QString>("limits"); // replaces "m=65536,t=2,p=1"; or a whole digest when it starts with '$'
        QTest::addColumn<bool>("damaged");
        QTest::newRow("ours") << "m=65536,t=2,p=1" << false;
        // Each limit at its highest accepted value; 262144 KiB is 256 MiB. The next rows go over
        // one limit at a time.
        QTest::newRow("at the limits") << "m=262144,t=10,p=4" << false;
        QTest::newRow("4 GiB") << "m=4194304,t=2,p=1" << true;
        QTest::newRow("memory just over") << "m=262145,t=2,p=1" << true;
        QTest::newRow("11 passes") << "m=65536,t=11,p=1" << true;
        QTest::newRow("a billion passes") << "m=65536,t=1000000000,p=1" << true;
        QTest::newRow("5 lanes") << "m=65536,t=2,p=5" << true;
        QTest::newRow("beyond 64 bits") << "m=99999999999999999999,t=2,p=1" << true;
        // The same number as in our own digest, yet refused: a limit must be spelled plainly,
        // without padding or a sign.
        QTest::newRow("leading zero") << "m=065536,t=2,p=1" << true;
        QTest::newRow("sign") << "m=+65536,t=2,p=1" << true;
        QTest::newRow("order changed") << "t=2,m=65536,p=1" << true;
        QTest::newRow("a limit missing") << "m=65536,t=2" << true;
        QTest::newRow("argon2i") << "$argon2i$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA" << true;
        QTest::newRow("not a digest") << "$garbage" << true;
        QTest::newRow("too long") << QString(QLatin1Char('$')) + QString(200, QLatin1Char('a')) << true;
    }
    void digests_beyond_our_limits_are_damaged_rows()
    {
        QFETCH(QString, limits);
        QFETCH(bool, damaged);
        // Hashing costs 64 MiB and two passes, so one digest is made and shared by all rows.
        static const QString ours = store::password_digest(QStringLiteral("密码"));
        QVERIFY(ours.contains(QStringLiteral("$m=65536,t=2,p=1$")));
        // Works on a copy, since replace changes the string it is called on and later rows need
        // ours whole.
        QString digest = limits.startsWith(QLatin1Char('$')) ? limits : QString(ours).replace(QStringLiteral("m=65536,t=2,p=1"), limits);
        try {
            const bool matches = store::password_matches(QStringLiteral("密码"), digest);
            QVERIFY2(!damaged, "a damaged digest was verified");
            // Changed but allowed limits are still computed and just give another hash: the row at
            // the limits expects false here, the row with our own limits expects true.
            QCOMPARE(matches, digest == ours);
        } catch (const store::StoreError& error) {
            QVERIFY2(damaged, error.what());
            QCOMPARE(error.kind(), store::StoreError::Kind::DamagedJournal);
            QVERIFY(error.user_message().contains(QStringLiteral("密码记录已损坏")));
        }
    }

    void weak_database_keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("weak");
        const auto hex = [](int n) { return QStringLiteral("0123456789abcdef").repeated(8).left(n); };
        QTest::newRow("old shipped key") << QStringLiteral("418207") << true;
        QTest::newRow("six digits") << QStringLiteral("999999") << true;
        QTest::newRow("one digit") << QStringLiteral("7") << true;
        // A digit counts for log2(10), about 3.32 bits: 38 give 126.2 and 39 give 129.6, on either
        // side of 128. Length and the kinds of character count, repetition does not.
        QTest::newRow("38 digits: 126 bits") << QStringLiteral("1").repeated(38) << true;
        QTest::newRow("39 digits: 130 bits") << QStringLiteral("1").repeated(39) << false;
        QTest::newRow("31 hex: 124 bits") << hex(31) << true;
        QTest::newRow("32 hex: 128 bits") << hex(32) << false;
        QTest::newRow("64 hex as the build writes") << hex(64) << false;
        QTest::newRow("64 upper-case hex") << hex(64).toUpper() << false;
        QTest::newRow("27 lower-case letters: 127 bits") << QStringLiteral("q").repeated(27) << true;
        QTest::newRow("28 lower-case letters") << QStringLiteral("q").repeated(28) << false;
        QTest::newRow("22 mixed letters: 125 bits") << QStringLiteral("qQ").repeated(11) << true;
        // Seven times three characters plus one is 22; digits widen the alphabet from 52 to 62
        // symbols, and 22 times 5.95 is 131.
        QTest::newRow("22 letters and digits: 131 bits") << QStringLiteral("q7Q").repeated(7) + QStringLiteral("z") << false;
        QTest::newRow("a short pass phrase") << QStringLiteral("my diary!") << true;
        QTest::newRow("20 of anything: 131 bits") << QStringLiteral("日记-本!").repeated(4) << false;
    }
    void weak_database_keys()
    {
        QFETCH(QString, key);
        QFETCH(bool, weak);
        QCOMPARE(store::key_is_weak(key), weak);
    }
};

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
