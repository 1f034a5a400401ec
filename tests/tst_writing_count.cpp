// Counting what was written in 字 (Han characters one each, words and numbers one each,
// punctuation, spaces and emoji nothing) and the statistics made from the counts.

#include "writing_count.h"

#include <QTest>

class TestWritingCount : public QObject {
    Q_OBJECT

private slots:
    void counts_by_the_rule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("han, one each") << QStringLiteral("今天下雨") << 4;
        QTest::newRow("chinese punctuation is nothing") << QStringLiteral("好，很好！“对”。、……《书》") << 5;
        QTest::newRow("a latin word is one") << QStringLiteral("hello world") << 2;
        QTest::newRow("words without spaces around han") << QStringLiteral("去了Starbucks喝latte") << 5;
        QTest::newRow("apostrophe and hyphen stay inside a word") << QStringLiteral("don't re-use it") << 3;
        QTest::newRow("a trailing hyphen is not a join") << QStringLiteral("well- done") << 2;
        QTest::newRow("digits are one word") << QStringLiteral("2026年3月4日") << 6;
        QTest::newRow("decimal and thousands are one number") << QStringLiteral("3.14 和 1,000 元") << 4;
        QTest::newRow("a sentence stop after a number") << QStringLiteral("走了 5. 然后") << 5;
        QTest::newRow("letters and digits together") << QStringLiteral("MP3 播放器") << 4;
        QTest::newRow("emoji count nothing") << QStringLiteral("开心😀😀 ok 👍🏽") << 3;
        QTest::newRow("emoji between han") << QStringLiteral("吃😋饭") << 2;
        QTest::newRow("han outside the basic plane") << QStringLiteral("𠀀𪚥字") << 3;
        QTest::newRow("accented letters keep their word") << QStringLiteral("café naïve") << 2;
        QTest::newRow("full-width latin and digits") << QStringLiteral("ＡＢＣ １２３") << 2;
        QTest::newRow("spaces, tabs and lines") << QStringLiteral("  \t\n 字 \r\n") << 1;
        QTest::newRow("symbols and marks") << QStringLiteral("→ ★ ° % & @ # ~ _") << 0;
        QTest::newRow("kana one each") << QStringLiteral("ありがとう") << 5;
        QTest::newRow("a lone surrogate is nothing") << QString(QChar(0xD800)) + QStringLiteral("字") << 1;
    }
    void counts_by_the_rule()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QCOMPARE(store::count_written(text), count);
    }

    void statistics_by_day_month_year_and_streak()
    {
        using store::DayCount;
        const std::vector<DayCount> counts{
            {QDate(2025, 12, 30), 10}, {QDate(2025, 12, 31), 5}, {QDate(2025, 12, 31), 7},
            {QDate(2026, 1, 1), 0}, // a day with an entry of emoji only still keeps the streak
            {QDate(2026, 1, 3), 4}, {QDate(2026, 1, 4), 1}, {QDate(2026, 1, 5), 2},
            {QDate(2026, 2, 28), 3}, {QDate(2026, 3, 1), 3}, {QDate(), 99},
        };
        const store::WritingStats stats = store::writing_stats(counts);
        QCOMPARE(stats.total, 35);
        QCOMPARE(stats.entries, 9);
        QCOMPARE(stats.per_day.size(), size_t(8));
        QCOMPARE(stats.per_day.at(QDate(2025, 12, 31)), 12);
        QCOMPARE(stats.per_month.at(202512), 22);
        QCOMPARE(stats.per_month.at(202601), 7);
        QCOMPARE(stats.per_year.at(2025), 22);
        QCOMPARE(stats.per_year.at(2026), 13);
        // Two streaks of three days, across the new year and early in January: the latest of the
        // longest is the one kept.
        QCOMPARE(stats.longest_streak, 3);
        QCOMPARE(stats.streak_last, QDate(2026, 1, 5));

        const store::WritingStats none = store::writing_stats({});
        QCOMPARE(none.longest_streak, 0);
        QCOMPARE(none.total, 0);
    }
};

QTEST_APPLESS_MAIN(TestWritingCount)
#include "tst_writing_count.moc"
