// The looking-back window: "那年今日" newest year first, each row opening its day in the main
// window; the year view's shades, tooltip and click; the statistics, kept up as entries are added.

#include "chinese_ui.h"
#include "diary.h"
#include "frmJournal.h"
#include "frmLookBack.h"
#include "journal_store.h"
#include "look.h"
#include "lunar.h"
#include "rules.h"
#include "session.h"
#include "year_view.h"
#include "diaryfixture.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <cstdio>

using testing::child;

namespace {

// The helper mode: files an entry in the journal 日记 of the store, as another copy of the program.
constexpr char kAddMode[] = "--add-entry";

// The arguments are the store's path, the day and the text, in that order; main() has checked that
// they are there. The journal must exist already, as init() sees to, because the lookup's result
// is used at once. A StoreError is left for main() to turn into an exit code.
int run_helper(char** argv)
{
    store::JournalStore diary(QString::fromLocal8Bit(argv[2]), testing::kTestPassword);
    diary.add_entry(diary.journal_by_name(QStringLiteral("日记"))->journal_id, QString::fromUtf8(argv[3]), QTime(12, 0),
                    QString::fromUtf8(argv[4]));
    return 0;
}

} // namespace

// QtTest runs init() and cleanup() around each test, and around each data row, on this one object.
// Every test therefore starts from the same six entries and an open main window, and members keep
// their values from one test to the next unless they are reset.
class TestFrmLookBack : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void initTestCase() { platform::install_font_substitutions(); }

    void init()
    {
        // Filled newest first, so earlier_[0] is the latest of the three. On an ordinary day they
        // lie one, two and three years back; on 29 February 2028 they would be 2024, 2020 and
        // 2016.
        const QDate today = QDate::currentDate();
        // This calendar day in earlier years (a 29 February only in leap years).
        for (int year = today.year() - 1; earlier_.size() < 3; --year)
            if (QDate(year, today.month(), today.day()).isValid())
                earlier_.push_back(QDate(year, today.month(), today.day()));
        init_fixture(FreshStore);
        {
            // The block ends this store object's life before start_session() opens the diary for
            // the window.
            auto arrange = store::open_journal_store(temp_->path(), testing::kTestPassword);
            journal_ = arrange->add_journal(QStringLiteral("日记"), QString());
            const qint32 other = arrange->add_journal(QStringLiteral("别的"), QString());
            arrange->add_entry(journal_, store::date_text(earlier_[2]), QTime(7, 0), QStringLiteral("三年前的今天"));
            // Filed before the morning entry of the same day, so the list can't pass by merely
            // keeping the order of filing.
            arrange->add_entry(journal_, store::date_text(earlier_[0]), QTime(21, 0), QStringLiteral("晚上读了 two chapters"));
            arrange->add_entry(journal_, store::date_text(earlier_[0]), QTime(8, 0), QStringLiteral("今天和朋友去爬山"));
            // Makes the longest run two days, and must itself stay out of the list, being a day
            // off.
            arrange->add_entry(journal_, store::date_text(earlier_[0].addDays(-1)), QTime(8, 0), QStringLiteral("前一天"));
            arrange->add_entry(journal_, store::date_text(today), QTime(8, 0), QStringLiteral("今年的今天"));
            // The only entry on earlier_[1], and in a journal that isn't opened: it must be
            // missing from list and statistics alike, and it leaves that day free for the entry
            // written elsewhere.
            arrange->add_entry(other, store::date_text(earlier_[1]), QTime(8, 0), QStringLiteral("另一本日记"));
        }
        start_session();
        window_ = session_->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        session_->diary().open_journal(QStringLiteral("日记"), QString());
    }

    void cleanup()
    {
        // The object outlives the test, and init() fills the list only while it holds fewer than
        // three days; left full, it would never be worked out again.
        earlier_.clear();
        cleanup_fixture();
    }

    void this_day_in_earlier_years_newest_first_each_opening_its_day()
    {
        frmLookBack* look = open_look_back();
        auto* list = child<QTreeWidget>(look, "lstThisDay");
        // The counting goes on after the window is shown, so the rows are read only once it is
        // over; a timeout prints the status label.
        QTRY_VERIFY2(!look->counting(), qPrintable(child<QLabel>(look, "lblStatus")->text()));
        QCOMPARE(list->topLevelItemCount(), 3);
        const auto row = [&](int i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            return item->text(0) + "|" + item->text(1) + "|" + item->text(2) + "|" + item->text(3);
        };
        // Days run newest first, but within one day the earlier time comes first: 8:00 stands
        // above 21:00.
        QCOMPARE(row(0), store::date_text(earlier_[0]) + "|" + store::time_text(QTime(8, 0)) + "|8|今天和朋友去爬山");
        // Each Chinese character counts one and so does each English word: 晚上读了 gives 4 and "two
        // chapters" 2, together 6.
        QCOMPARE(row(1), store::date_text(earlier_[0]) + "|" + store::time_text(QTime(21, 0)) + "|6|晚上读了 two chapters");
        QCOMPARE(row(2), store::date_text(earlier_[2]) + "|" + store::time_text(QTime(7, 0)) + "|6|三年前的今天");

        list->setFocus();
        list->setCurrentItem(list->topLevelItem(2));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(child<QLabel>(window_, "lblDate")->text(), store::date_text(earlier_[2]));
        QVERIFY(child<QPlainTextEdit>(window_, "txtJournal")->toPlainText().contains(QStringLiteral("三年前的今天")));
    }

    void the_year_view_shades_names_and_opens_its_days()
    {
        frmLookBack* look = open_look_back();
        QTRY_VERIFY(!look->counting());
        auto* year = child<QSpinBox>(look, "spnYear");
        auto* view = child<YearView>(look, "yearView");
        QCOMPARE(view->year(), QDate::currentDate().year());
        // The oldest entry sets the lower end of the range. The day before earlier_[0] can't
        // undercut it, even when that day is a 31 December.
        QCOMPARE(year->minimum(), earlier_[2].year());
        year->setValue(earlier_[0].year());
        QCOMPARE(view->year(), earlier_[0].year());

        // Drawn: the written day in its shade, a day without an entry in the empty one.
        const QImage shot = view->grab().toImage();
        const auto colour_of = [&](const QDate& day) { return shot.pixelColor(view->square_of(day).center()); };
        // The day's two entries make 8 + 6 = 14 字, well under the 200 where the second shade
        // begins.
        QCOMPARE(colour_of(earlier_[0]), platform::look::kYearShades[1]);
        // Sixty days towards the middle of the year keep the day within the year shown and clear
        // of the written ones: 30 June leads to 29 August, 1 July to 2 May.
        const QDate empty = earlier_[0].addDays(earlier_[0].month() < 7 ? 60 : -60);
        QCOMPARE(colour_of(empty), platform::look::kYearShades[0]);

        const QPoint at = view->square_of(earlier_[0]).center();
        QCOMPARE(view->day_at(at), earlier_[0]);
        // Sent straight to the view, so the test depends neither on the real mouse pointer nor on
        // the tooltip delay.
        QHelpEvent help(QEvent::ToolTip, at, view->mapToGlobal(at));
        QApplication::sendEvent(view, &help);
        QCOMPARE(QToolTip::text(), store::date_text(earlier_[0]) + "\n" + platform::lunar::lunar_line(earlier_[0]) + "\n写了 14 字");
        QToolTip::hideText();

        const QDate next = earlier_[0].addDays(1);
        // After a 31 December the next day belongs to another year and has no square in this view,
        // so the click is left out. Otherwise it lands on a day without an entry, which must open
        // too.
        if (next.year() == earlier_[0].year()) {
            QTest::mouseClick(view, Qt::LeftButton, {}, view->square_of(next).center());
            QTRY_COMPARE(child<QLabel>(window_, "lblDate")->text(), store::date_text(next));
        }
    }

    // The squares between the shades' steps, and the shades apart in grey as well as in colour.
    void shades_by_count_readable_in_grey_data()
    {
        QTest::addColumn<bool>("written");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("shade");
        QTest::newRow("no entry") << false << qint64(0) << 0;
        // The count alone can't tell this day from an empty one, as both are 0; the written flag
        // lifts it to shade 1.
        QTest::newRow("an entry of emoji only") << true << qint64(0) << 1;
        QTest::newRow("199") << true << qint64(199) << 1;
        QTest::newRow("200") << true << qint64(200) << 2;
        QTest::newRow("999") << true << qint64(999) << 3;
        QTest::newRow("1000") << true << qint64(1000) << 4;
        QTest::newRow("a novel") << true << qint64(100000) << 4;
    }
    void shades_by_count_readable_in_grey()
    {
        QFETCH(bool, written);
        QFETCH(qint64, count);
        QFETCH(int, shade);
        QCOMPARE(YearView::shade_of(written, count), shade);
        // Neighbours must lie at least 30 grey levels apart, darkening as the index rises, so the
        // five shades span 120 levels or more.
        for (int i = 1; i < 5; ++i)
            QVERIFY2(qGray(platform::look::kYearShades[i - 1].rgb()) - qGray(platform::look::kYearShades[i].rgb()) >= 30,
                     "two shades look alike in grey");
    }

    void the_statistics_follow_new_entries()
    {
        frmLookBack* look = open_look_back();
        auto* stats = child<QLabel>(look, "lblStats");
        // 6 + 6 + 8 + 3 + 5 字 in five entries on four days, the longest run two days.
        QTRY_VERIFY2(stats->text().startsWith(QStringLiteral("全部：5 篇，28 字，写了 4 天；最长连续写了 2 天")),
                     qPrintable(stats->text()));
        // Two characters and three words add 5 字: 28 becomes 33. Today already had an entry, so
        // the days stay at 4, while this year's count goes from 5 to 10.
        session_->diary().add_entry(journal_, store::date_text(QDate::currentDate()), QTime(9, 0), QStringLiteral("又写 a few words"));
        QTRY_VERIFY2(stats->text().startsWith(QStringLiteral("全部：6 篇，33 字，写了 4 天")), qPrintable(stats->text()));
        QVERIFY(stats->text().contains(QStringLiteral("%1年：10 字，写了 1 天").arg(QDate::currentDate().year())));
    }

    // Another copy of the program files an entry on this day of an earlier year: the open window
    // lists it, counted, without being opened again.
    void an_entry_written_elsewhere_joins_this_day()
    {
        frmLookBack* look = open_look_back();
        auto* list = child<QTreeWidget>(look, "lstThisDay");
        QTRY_COMPARE(list->topLevelItemCount(), 3);
        // Together with the program's name these make the five arguments by which main()
        // recognises the helper mode.
        testing::Child other({QString::fromLatin1(kAddMode), temp_->path(), store::date_text(earlier_[1]),
                              QStringLiteral("别处写的一篇")});
        QVERIFY2(other.wait_for_exit(), qPrintable(other.describe_end()));
        QTRY_COMPARE(list->topLevelItemCount(), 4);
        // Third place: below the two entries of earlier_[0] and above the one of earlier_[2], so
        // the newcomer is sorted in and not just appended.
        QCOMPARE(list->topLevelItem(2)->text(0), store::date_text(earlier_[1]));
        QCOMPARE(list->topLevelItem(2)->text(2), QStringLiteral("6"));
    }

private:
    // Goes through the menu action, as a user would. The result of the wait is dropped; the tests
    // do their own waiting for what the window has to show.
    frmLookBack* open_look_back()
    {
        window_->findChild<QAction*>(QStringLiteral("FileLookBack"))->trigger();
        auto* look = testing::shown<frmLookBack>();
        if (look)
            (void)QTest::qWaitForWindowExposed(look);
        return look;
    }

    frmJournal* window_ = nullptr;
    qint32 journal_ = 0;
    std::vector<QDate> earlier_;
};

int main(int argc, char** argv)
{
    // Decided before a QApplication or the test object exists, so the helper files its entry
    // without any window. With any other arguments the program runs the tests and QtTest reads the
    // command line.
    if (argc == 5 && qstrcmp(argv[1], kAddMode) == 0) {
        QCoreApplication application(argc, argv);
        try {
            return run_helper(argv);
        } catch (const store::StoreError& error) {
            // The message and the exit code 1 are how a failed helper makes itself known to the
            // test that started it.
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    QApplication application(argc, argv);
    TestFrmLookBack test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_frmlookback.moc"
