// Days that survive a change of language: entries written under one short-date format are found,
// shown, marked, searched and exported on their day under every other, through the store and
// through the main window; a file of an earlier build learns its formats.

#include "diary.h"
#include "diaryfixture.h"
#include "export.h"
#include "frmJournal.h"
#include "frmExport.h"
#include "frmSearch.h"
#include "filedialog.h"
#include "journal_store.h"
#include "search_index.h"
#include "session.h"
#include "sqlite.h"
#include "testsupport.h"

#include <QAction>
#include <QCalendarWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QTreeWidget>

using store::JournalStore;
using testing::MessageBoxes;

namespace {

const QStringList kLocales{"zh_CN", "zh_TW", "en_US", "en_GB", "de_DE", "ja_JP", "C"};

// The user's language for as long as it lives: what date_text and the windows take as the
// user's short-date format.
class UnderLocale {
public:
    explicit UnderLocale(const QString& name) { QLocale::setDefault(QLocale(name)); }
    ~UnderLocale() { QLocale::setDefault(QLocale::system()); }
    UnderLocale(const UnderLocale&) = delete;
    UnderLocale& operator=(const UnderLocale&) = delete;
};

QStringList texts_of(const std::vector<store::Entry>& entries)
{
    QStringList texts;
    for (const auto& entry : entries)
        texts << entry.entry;
    return texts;
}

// Every entry's text and date text as stored, in the order written.
QStringList stored_rows(const store::Database& db)
{
    store::Statement rows(db, "SELECT entry, entry_date FROM entries ORDER BY rowid");
    QStringList found;
    while (rows.step())
        found << rows.column_text(0) + QLatin1Char('|') + rows.column_text(1);
    return found;
}

void add_locale_pairs()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("reader");
    for (const QString& writer : kLocales) {
        for (const QString& reader : kLocales) {
            if (writer != reader)
                QTest::addRow("%s to %s", qPrintable(writer), qPrintable(reader)) << writer << reader;
        }
    }
}

} // namespace

class TestDates : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Connection); }
    void cleanup()
    {
        platform::set_save_file_answerer({});
        cleanup_fixture();
        diary::Diary::set_before_learning_dates({});
        QLocale::setDefault(QLocale::system());
    }

    // The main window of an earlier build's file is up, and works, while the formats of its
    // entries are still being learnt; the day shows them once they are.
    void the_main_window_does_not_wait_for_the_date_formats()
    {
        const UnderLocale under(QStringLiteral("zh_CN"));
        const QDate today = QDate::currentDate();
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        // As an earlier build under German wrote it: no format recorded.
        store::Statement insert(store_->database(),
                                "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, '08:00:00', ?)");
        insert.bind(1, id).bind(2, QLocale(QStringLiteral("de_DE")).toString(today, QStringLiteral("dd.MM.yyyy")))
            .bind(3, QStringLiteral("旧版写的"));
        insert.run();
        QSemaphore learning;
        QSemaphore go_on;
        diary::Diary::set_before_learning_dates([&] {
            learning.release();
            go_on.acquire();
        });
        const auto release = qScopeGuard([&] { go_on.release(); });
        start_session();
        QPointer<frmJournal> window = session_->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        session_->diary().learn_date_formats(); // as start-up does at the first frame
        QVERIFY(learning.tryAcquire(1, 30000));
        session_->diary().open_journal(QStringLiteral("日记"), QString());
        QVERIFY(!testing::day_view_text(window).contains(QStringLiteral("旧版写的")));
        auto* writing_box = testing::child<QPlainTextEdit>(window, "txtEntry");
        writing_box->setFocus();
        writing_box->insertPlainText(QStringLiteral("现在写的"));
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdAddEntry"), Qt::LeftButton);
        QVERIFY(testing::day_view_text(window).contains(QStringLiteral("现在写的")));

        go_on.release();
        QTRY_VERIFY(testing::day_view_text(window).contains(QStringLiteral("旧版写的")));
        QVERIFY(testing::day_view_text(window).contains(QStringLiteral("现在写的")));
        QCOMPARE(testing::child<QCalendarWidget>(window, "MonthView1")->dateTextFormat(today).fontWeight(),
                 int(QFont::Bold));
    }

    void a_day_keeps_its_entries_under_every_locale_data() { add_locale_pairs(); }
    void a_day_keeps_its_entries_under_every_locale()
    {
        QFETCH(QString, writer);
        QFETCH(QString, reader);
        const QDate day(2026, 3, 7);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        QString written;
        QString written_next;
        {
            const UnderLocale under(writer);
            written = store::date_text(day);
            written_next = store::date_text(day.addDays(1));
            store_->add_entry(id, written, QTime(21, 0), QStringLiteral("晚上"));
            store_->add_entry(id, written, QTime(9, 0), QStringLiteral("早上"));
            store_->add_entry(id, written_next, QTime(10, 0), QStringLiteral("第二天"));
        }
        {
            const UnderLocale under(reader);
            const QString shown = store::date_text(day);
            // A second copy of the program, started under the reader's language, files one more.
            auto other = search::open_indexed_store(temp_->path(), testing::kTestPassword);
            other->add_entry(id, shown, QTime(12, 0), QStringLiteral("中午"));
            for (const JournalStore* connection : {store_.get(), other.get()}) {
                QCOMPARE(texts_of(connection->entries_of_date(id, day)), (QStringList{"早上", "中午", "晚上"}));
                QCOMPARE(connection->dates_with_entries(id, QDate(2026, 3, 1), QDate(2026, 3, 31)),
                         (QSet<QDate>{day, day.addDays(1)}));
                QCOMPARE(connection->date_reader().shown_text(written), shown);
                const auto days = exporting::days_for_export(connection->entries_by_day(id), QLocale(),
                                                         connection->date_reader());
                QCOMPARE(days.size(), size_t(2));
                QCOMPARE(days[0].date_text, shown);
                QCOMPARE(texts_of(days[0].entries), (QStringList{"早上", "中午", "晚上"}));
                QCOMPARE(days[1].date_text, store::date_text(day.addDays(1)));
            }
            // Nothing stored was rewritten.
            QCOMPARE(stored_rows(temp_->raw()),
                     (QStringList{"晚上|" + written, "早上|" + written, "第二天|" + written_next, "中午|" + shown}));
        }
        const UnderLocale back(writer);
        QCOMPARE(texts_of(store_->entries_of_date(id, day)), (QStringList{"早上", "中午", "晚上"}));
    }

    // A file of an earlier build has no formats recorded: its texts teach them, and what a copy
    // of an earlier build adds later, in a format not recorded, is learnt as it comes. A text
    // that names no date is still found by a search and exported, after the dates.
    void an_earlier_builds_file_learns_its_formats_data()
    {
        QTest::addColumn<QString>("reader");
        for (const QString& reader : kLocales)
            QTest::newRow(qPrintable(reader)) << reader;
    }
    void an_earlier_builds_file_learns_its_formats()
    {
        QFETCH(QString, reader);
        const UnderLocale under(reader);
        const QString path = temp_->dir() + QStringLiteral("/earlier.mdb");
        QVERIFY(QFile::copy(QStringLiteral(SORVIK_FIXTURES_DIR "/Xjournal-2026-12.mdb"), path));
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        auto earlier = search::open_indexed_store(path, store::kOldShippedDatabaseKey);
        const qint32 id = earlier->journal_by_name(QStringLiteral("旧日记"))->journal_id;
        const QDate day(2026, 12, 15);
        QCOMPARE(texts_of(earlier->entries_of_date(id, day)), (QStringList{"第一篇", "第二篇\n两行"}));
        earlier->record_date_formats();
        QCOMPARE(earlier->date_reader().recorded().size(), size_t(1));
        QCOMPARE(QLocale(earlier->date_reader().recorded().front().locale_name)
                     .toString(day, earlier->date_reader().recorded().front().format),
                 QStringLiteral("2026/12/15"));

        // A copy of an earlier build, under English (United States), adds entries meanwhile.
        {
            store::Database raw = store::Database::open_existing(path, store::kOldShippedDatabaseKey.toUtf8(), 5000);
            for (const char* date : {"12/16/2026", "某一天"}) {
                store::Statement insert(raw, "INSERT INTO entries(journal_id, entry_date, entry_time, entry) "
                                             "VALUES (?, ?, '08:00:00', ?)");
                insert.bind(1, id).bind(2, QString::fromUtf8(date)).bind(3, QStringLiteral("旧版写的 ") + QString::fromUtf8(date));
                insert.run();
            }
        }
        QCOMPARE(texts_of(earlier->entries_of_date(id, day.addDays(1))), QStringList{"旧版写的 12/16/2026"});
        QCOMPARE(earlier->dates_with_entries(id, QDate(2026, 12, 1), QDate(2026, 12, 31)),
                 (QSet<QDate>{day, day.addDays(1)}));
        const auto days = exporting::days_for_export(earlier->entries_by_day(id), QLocale(), earlier->date_reader());
        QStringList headings;
        for (const auto& exported : days)
            headings << exported.date_text;
        QCOMPARE(headings, (QStringList{store::date_text(day), store::date_text(day.addDays(1)), "某一天"}));
        const auto found = search::search_entries(*earlier, id, QStringLiteral("某一天"), 10);
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(earlier->date_reader().shown_text(found.front().entry_date), QStringLiteral("某一天"));

        // What was learnt is recorded, so a later connection needs no reading of old entries.
        earlier->record_date_formats();
        earlier.reset();
        auto later = store::open_journal_store(path, store::kOldShippedDatabaseKey);
        QCOMPARE(later->date_reader().recorded().size(), size_t(2));
    }

    // Through the main window: written under one language, the day is read, marked, searched,
    // written to and exported under another.
    void the_main_window_keeps_the_day_under_every_locale_data() { add_locale_pairs(); }
    void the_main_window_keeps_the_day_under_every_locale()
    {
        QFETCH(QString, writer);
        QFETCH(QString, reader);
        const QDate today = QDate::currentDate();
        const QDate yesterday = today.addDays(-1);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        {
            const UnderLocale under(writer);
            store_->add_entry(id, store::date_text(today), QTime(23, 59, 59), QStringLiteral("晚上写的"));
            store_->add_entry(id, store::date_text(today), QTime(0, 0), QStringLiteral("半夜写的"));
            store_->add_entry(id, store::date_text(yesterday), QTime(10, 0), QStringLiteral("昨天写的"));
        }
        const UnderLocale under(reader);
        start_session();
        QPointer<frmJournal> window = session_->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        session_->diary().open_journal(QStringLiteral("日记"), QString());
        QCOMPARE(texts_of(store_->entries_of_date(id, today)), (QStringList{"半夜写的", "晚上写的"}));
        // The writer's format is learnt once the window is up (as start-up asks at the first
        // frame), and the day drawn again.
        session_->diary().learn_date_formats();
        QTRY_VERIFY(testing::day_view_text(window).contains(QStringLiteral("晚上写的")));

        // A new entry of the day is filed in the reader's format, and shown in time order.
        auto* writing_box = testing::child<QPlainTextEdit>(window, "txtEntry");
        writing_box->setFocus();
        writing_box->insertPlainText(QStringLiteral("现在写的"));
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdAddEntry"), Qt::LeftButton);
        QCOMPARE(stored_rows(temp_->raw()).last(), QStringLiteral("现在写的|") + store::date_text(today));
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdTodayJump"), Qt::LeftButton);
        QCOMPARE(testing::child<QLabel>(window, "lblDate")->text(), store::date_text(today));
        const QString view = testing::day_view_text(window);
        QVERIFY2(view.indexOf(QStringLiteral("半夜写的")) < view.indexOf(QStringLiteral("现在写的")) &&
                     view.indexOf(QStringLiteral("现在写的")) < view.indexOf(QStringLiteral("晚上写的")),
                 qPrintable(view));
        QVERIFY(!view.contains(QStringLiteral("昨天写的")));
        auto* calendar = testing::child<QCalendarWidget>(window, "MonthView1");
        QCOMPARE(calendar->dateTextFormat(today).fontWeight(), int(QFont::Bold));
        if (yesterday.month() == today.month())
            QCOMPARE(calendar->dateTextFormat(yesterday).fontWeight(), int(QFont::Bold));

        // Search shows every date in the reader's format; a result shows its whole day.
        window->findChild<QAction*>(QStringLiteral("FileSearch"))->trigger();
        auto* search = testing::shown<frmSearch>();
        QVERIFY(search);
        testing::type_text(testing::child<QLineEdit>(search, "txtQuery"), QStringLiteral("写的"));
        auto* results = testing::child<QTreeWidget>(search, "lstResults");
        // The first search builds the search index on the searcher's worker: slow under the
        // sanitizers on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(results->topLevelItemCount(), 4, 60000);
        QTreeWidgetItem* of_yesterday = nullptr;
        for (int row = 0; row < results->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = results->topLevelItem(row);
            const bool yesterdays = item->text(2).contains(QStringLiteral("昨天"));
            QCOMPARE(item->text(0), store::date_text(yesterdays ? yesterday : today));
            if (yesterdays)
                of_yesterday = item;
        }
        QVERIFY(of_yesterday);
        emit results->itemActivated(of_yesterday, 0);
        QCOMPARE(testing::child<QLabel>(window, "lblDate")->text(), store::date_text(yesterday));
        QCOMPARE(window->current_date_text(), store::date_text(yesterday));
        QCOMPARE(calendar->selectedDate(), yesterday);
        QVERIFY(testing::day_view_text(window).contains(QStringLiteral("昨天写的")));
        search->close();

        // The export has one section a day, headed in the reader's format.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("日记.md"));
        platform::set_save_file_answerer(
            [&](const QString&, const QString&, const QStringList&) { return platform::SaveFileChoice{path, 0}; });
        MessageBoxes boxes;
        window->findChild<QAction*>(QStringLiteral("FileExport"))->trigger();
        QPointer<frmExport> exporting = testing::shown<frmExport>();
        QVERIFY(exporting);
        QTest::mouseClick(testing::child<QPushButton>(exporting, "cmdStart"), Qt::LeftButton);
        QTRY_VERIFY(!exporting); // written on its worker; the window closes when the file is there
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString markdown = QString::fromUtf8(file.readAll());
        QStringList headings;
        for (const QString& line : markdown.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("## ")))
                headings << line.mid(3);
        }
        QCOMPARE(headings, (QStringList{store::date_text(yesterday), store::date_text(today)}));
        QCOMPARE(markdown.count(QStringLiteral("### ")), 4);
    }
};

QTEST_MAIN(TestDates)
#include "tst_dates.moc"
