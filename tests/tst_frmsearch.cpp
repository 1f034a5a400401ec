// The search window driven as a user would: typing fills the list from the current journal only,
// a result shows its day in the main window, and the list follows what the main window does.

#include "chinese_ui.h"
#include "diary.h"
#include "frmJournal.h"
#include "frmSearch.h"
#include "journal_store.h"
#include "search_worker.h"
#include "session.h"
#include "diaryfixture.h"
#include "testsupport.h"
#include "windowframe.h"

#include <QAction>
#include <QCalendarWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <sys/stat.h>

using testing::child;

class TestFrmSearch : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void initTestCase() { platform::install_font_substitutions(); }

    void init()
    {
        init_fixture(FreshStore);
        {
            auto arrange = store::open_journal_store(temp_->path(), testing::kTestPassword);
            open_ = arrange->add_journal(QStringLiteral("公开"), QString());
            secret_ = arrange->add_journal(QStringLiteral("私密"), QStringLiteral("口令"));
            arrange->add_entry(open_, march(1), QTime(9, 0, 5), QStringLiteral("今天天气很好，出去散步。"));
            arrange->add_entry(secret_, march(1), QTime(9, 30), QStringLiteral("秘密：天气和心情"));
            arrange->add_entry(open_, march(2), QTime(10, 0), QStringLiteral("天气预报说\n明天有雨"));
            arrange->add_entry(open_, QStringLiteral("某一天"), QTime(11, 0), QStringLiteral("没有日期的天气"));
            arrange->add_entry(open_, march(3), QTime(12, 0), QStringLiteral("读书"));
        }
        start_session();
        window_ = session_->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup() { cleanup_fixture(); }

    void typing_lists_the_entries_holding_every_word_newest_first_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows"); // date text, time text and excerpt, one a row
        const QString ten = store::time_text(QTime(10, 0));
        const QString nine = store::time_text(QTime(9, 0, 5));
        const QString eleven = store::time_text(QTime(11, 0));
        QTest::newRow("two characters")
            << "天气" << QStringList{"某一天|" + eleven + "|没有日期的天气", march(2) + "|" + ten + "|天气预报说 明天有雨",
                                    march(1) + "|" + nine + "|今天天气很好，出去散步。"};
        QTest::newRow("several words") << "散步 天气" << QStringList{march(1) + "|" + nine + "|今天天气很好，出去散步。"};
        QTest::newRow("white space only") << "　 " << QStringList{};
    }
    void typing_lists_the_entries_holding_every_word_newest_first()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        frmSearch* search = open_search(open_);
        testing::type_text(child<QLineEdit>(search, "txtQuery"), query);
        if (rows.isEmpty()) {
            settle();
            QCOMPARE(rows_of(search), rows);
            return;
        }
        QTRY_COMPARE(rows_of(search), rows);
        QCOMPARE(child<QLabel>(search, "lblStatus")->text(), QStringLiteral("在“公开”中找到 %1 篇").arg(rows.size()));

        // A word nothing holds says so.
        testing::type_text(child<QLineEdit>(search, "txtQuery"), QStringLiteral(" 没有的词"));
        QTRY_COMPARE(child<QLabel>(search, "lblStatus")->text(), QStringLiteral("在“公开”中没有找到。"));
        QVERIFY(rows_of(search).isEmpty());
    }

    // An answer from an index still being rebuilt (a diary put back from a snapshot) says so on
    // the status line, in place of its hint, with the entries it found listed as ever.
    void an_answer_while_the_index_is_rebuilt_says_so_data()
    {
        QTest::addColumn<int>("found");
        QTest::addColumn<QString>("status");
        QTest::newRow("some") << 2 << QStringLiteral("在“公开”中找到 2 篇；索引仍在重建，稍后结果更全");
        QTest::newRow("none") << 0 << QStringLiteral("在“公开”中暂时没有找到；索引仍在重建，稍后结果更全");
        QTest::newRow("a screenful") << kSearchScreenful
                                     << QStringLiteral("在“公开”中列出最近写的 %1 篇；索引仍在重建，稍后结果更全").arg(kSearchScreenful);
    }
    void an_answer_while_the_index_is_rebuilt_says_so()
    {
        QFETCH(int, found);
        QFETCH(QString, status);
        frmSearch* search = open_search(open_);
        search::Searcher& searcher = session_->diary().searcher();
        quint64 last = 0;
        connect(&searcher, &search::Searcher::finished, this, [&](quint64 number) { last = number; });
        testing::type_text(child<QLineEdit>(search, "txtQuery"), QStringLiteral("天气"));
        QTRY_COMPARE(rows_of(search).size(), 3);
        settle();
        std::vector<store::Found> entries(static_cast<size_t>(found),
                                          store::Found{1, march(1), QTime(9, 0), QStringLiteral("今天天气很好")});
        emit searcher.found(last, entries, true);
        QCOMPARE(child<QLabel>(search, "lblStatus")->text(), status);
        QCOMPARE(rows_of(search).size(), found);
    }

    void only_the_current_journal_is_searched()
    {
        // No journal: the window says so and searches nothing.
        frmSearch* search = open_search(0);
        QCOMPARE(child<QLabel>(search, "lblStatus")->text(), NO_JOURNAL_TO_SEARCH_TEXT);
        testing::type_text(child<QLineEdit>(search, "txtQuery"), QStringLiteral("天气"));
        settle();
        QVERIFY(rows_of(search).isEmpty());
        QCOMPARE(child<QLabel>(search, "lblStatus")->text(), NO_JOURNAL_TO_SEARCH_TEXT);

        // Another journal made current: the protected journal's entry never shows.
        session_->diary().open_journal(QStringLiteral("公开"), QString());
        QTRY_COMPARE(rows_of(search).size(), 3);
        QVERIFY(!rows_of(search).join(QLatin1Char('\n')).contains(QStringLiteral("秘密")));

        // Once its password is given it is current, and only then are its entries listed.
        session_->diary().open_journal(QStringLiteral("私密"), QStringLiteral("口令"));
        QTRY_COMPARE(rows_of(search), QStringList{march(1) + "|" + store::time_text(QTime(9, 30)) + "|秘密：天气和心情"});
    }

    void activating_a_result_shows_its_day_data()
    {
        QTest::addColumn<int>("row"); // in the list for "天气"
        QTest::addColumn<bool>("by_enter");
        QTest::addColumn<QString>("date_text");
        QTest::addColumn<QDate>("calendar");
        QTest::addColumn<QString>("day_holds");
        QTest::newRow("double-click") << 1 << false << march(2) << QDate(2026, 3, 2) << "明天有雨";
        QTest::newRow("enter") << 2 << true << march(1) << QDate(2026, 3, 1) << "出去散步";
        // A text that does not read back as a date leaves the calendar where it was.
        QTest::newRow("not a date") << 0 << true << "某一天" << QDate::currentDate() << "没有日期的天气";
    }
    void activating_a_result_shows_its_day()
    {
        QFETCH(int, row);
        QFETCH(bool, by_enter);
        QFETCH(QString, date_text);
        QFETCH(QDate, calendar);
        QFETCH(QString, day_holds);
        frmSearch* search = open_search(open_);
        testing::type_text(child<QLineEdit>(search, "txtQuery"), QStringLiteral("天气"));
        auto* list = child<QTreeWidget>(search, "lstResults");
        QTRY_COMPARE(list->topLevelItemCount(), 3);
        QTreeWidgetItem* item = list->topLevelItem(row);
        if (by_enter) {
            list->setCurrentItem(item);
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            const QPoint centre = list->visualItemRect(item).center();
            // As a mouse sends it: a click, then the second press arriving as a double-click.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
            QMouseEvent twice(QEvent::MouseButtonDblClick, centre, list->viewport()->mapToGlobal(centre),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &twice);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
        }
        QCOMPARE(window_->current_date_text(), date_text);
        QCOMPARE(child<QLabel>(window_, "lblDate")->text(), date_text);
        QCOMPARE(child<QCalendarWidget>(window_, "MonthView1")->selectedDate(), calendar);
        QVERIFY(testing::day_view_text(window_).contains(day_holds));
        QCOMPARE(window_->current_journal_id(), open_);
    }

    // A date text is stored as written, by an earlier build or another locale alike; markup in
    // it is shown as the characters it is. As rich text, the picture would be read from a FIFO
    // and the window would hang: the test finishing is the proof that it does not.
    void a_stored_date_text_with_markup_is_shown_as_text()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString date_text = QStringLiteral(R"(<img src="%1"><b>2026/1/1</b>)").arg(fifo);
        session_->diary().add_entry(open_, date_text, QTime(8, 0), QStringLiteral("带标记的日期"));
        frmSearch* search = open_search(open_);
        testing::type_text(child<QLineEdit>(search, "txtQuery"), QStringLiteral("标记"));
        auto* list = child<QTreeWidget>(search, "lstResults");
        QTRY_COMPARE(list->topLevelItemCount(), 1);
        list->setCurrentItem(list->topLevelItem(0));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);

        auto* label = child<QLabel>(window_, "lblDate");
        QCOMPARE(label->text(), date_text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        label->grab(); // lays the text out and draws it, as the screen would
        QVERIFY(testing::day_view_text(window_).contains(QStringLiteral("带标记的日期")));
    }

    void an_added_entry_and_a_deleted_journal_show_at_once()
    {
        frmSearch* search = open_search(open_);
        testing::type_text(child<QLineEdit>(search, "txtQuery"), QStringLiteral("天气"));
        QTRY_COMPARE(rows_of(search).size(), 3);

        testing::type_text(child<QPlainTextEdit>(window_, "txtEntry"), QStringLiteral("傍晚天气转晴"));
        QTest::mouseClick(child<QPushButton>(window_, "cmdAddEntry"), Qt::LeftButton);
        QTRY_COMPARE(rows_of(search).size(), 4);
        QVERIFY(rows_of(search).front().endsWith(QStringLiteral("|傍晚天气转晴")));

        QCOMPARE(session_->diary().delete_journal(QStringLiteral("公开")), open_);
        QVERIFY(rows_of(search).isEmpty());
        QCOMPARE(child<QLabel>(search, "lblStatus")->text(), NO_JOURNAL_TO_SEARCH_TEXT);
        settle(); // a search still under way may not bring the rows back
        QVERIFY(rows_of(search).isEmpty());
    }

    void ctrl_f_and_the_menu_item_open_one_window()
    {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        QTest::keyClick(window_, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(testing::shown<frmSearch>());
        window_->findChild<QAction*>(QStringLiteral("FileSearch"))->trigger();
        window_->findChild<QAction*>(QStringLiteral("FileSearch"))->trigger();
        int shown = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            shown += qobject_cast<frmSearch*>(widget) && widget->isVisible() ? 1 : 0;
        QCOMPARE(shown, 1);
        QPointer<frmSearch> search = testing::shown<frmSearch>();
        QVERIFY(search->parentWidget() == nullptr);
        QCOMPARE(search->windowTitle(), QStringLiteral("查找"));

        // It searches the main window's journal, so it goes with that window.
        window_->close();
        QTRY_VERIFY(!search);
    }

    // The window names the journal it searches, and follows the main window to another one.
    void the_title_names_the_journal_searched()
    {
        frmSearch* search = open_search(open_);
        QCOMPARE(search->windowTitle(), QStringLiteral("查找 - 公开"));
        open(secret_);
        QCOMPARE(search->windowTitle(), QStringLiteral("查找 - 私密"));
        QCOMPARE(session_->diary().delete_journal(QStringLiteral("私密"), QStringLiteral("口令")), secret_);
        QCOMPARE(search->windowTitle(), QStringLiteral("查找"));
    }

    // In a long entry the excerpt opens just before the match, and the match is marked.
    void the_excerpt_shows_and_marks_the_match()
    {
        QString entry;
        for (int i = 1; i <= 12; ++i)
            entry += QStringLiteral("第%1段，翻出很多旧报纸，想起小时候的事情。").arg(i);
        entry += QStringLiteral("箱子底下有一本相册，里面全是老照片。");
        session_->diary().add_entry(open_, march(4), QTime(8, 0), entry);
        frmSearch* search = open_search(open_);
        testing::type_text(child<QLineEdit>(search, "txtQuery"), QStringLiteral("老照片"));
        auto* list = child<QTreeWidget>(search, "lstResults");
        QTRY_COMPARE(list->topLevelItemCount(), 1);
        const QTreeWidgetItem* item = list->topLevelItem(0);
        const QString excerpt = item->text(2);
        const qsizetype at = excerpt.indexOf(QStringLiteral("老照片"));
        QVERIFY2(at > 0 && at <= 8, qPrintable(excerpt));
        const QVariantList marks = item->data(2, kMarksRole).toList();
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.front().toPoint(), QPoint(static_cast<int>(at), 3));
        // The count is the whole entry's in 字, not the excerpt's: twelve times 18, then 16.
        QCOMPARE(item->text(3), QStringLiteral("232"));

        // What the column shows, drawn: the match is in sight, in its mark's colour.
        QTRY_VERIFY(!list->visualItemRect(item).isEmpty());
        const QImage shot = list->viewport()->grab().toImage();
        QRect cell = list->visualItemRect(item);
        cell.setLeft(list->header()->sectionViewportPosition(2));
        cell = cell.intersected(list->viewport()->rect());
        bool marked = false;
        for (int y = cell.top(); y <= cell.bottom() && !marked; ++y)
            for (int x = cell.left(); x <= cell.right() && !marked; ++x)
                marked = shot.pixelColor(x, y) == QColor(255, 214, 102);
        QVERIFY2(marked, "the match is not marked where the column shows it");
    }

    // The window can be made larger; the excerpt's column takes the room.
    void the_window_resizes_and_the_excerpt_column_follows()
    {
        frmSearch* search = open_search(open_);
        QVERIFY(search->minimumSize() != search->maximumSize());
        auto* list = child<QTreeWidget>(search, "lstResults");
        testing::type_text(child<QLineEdit>(search, "txtQuery"), QStringLiteral("天气"));
        QTRY_COMPARE(list->topLevelItemCount(), 3);
        const int before = list->header()->sectionSize(2);
        search->resize(search->width() + 200, search->height() + 100);
        QTRY_COMPARE(list->header()->sectionSize(2), before + 200);
        QVERIFY(child<QLineEdit>(search, "txtQuery")->geometry().right() >= search->width() - 10);
        QCOMPARE(list->geometry().bottom(), search->height() - 9);
    }

    // Down goes from the query to the results, Enter in the query opens the newest result, Esc
    // closes the window.
    void the_keyboard_reaches_the_results_and_closes_the_window()
    {
        frmSearch* search = open_search(open_);
        search->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(search));
        auto* query = child<QLineEdit>(search, "txtQuery");
        auto* list = child<QTreeWidget>(search, "lstResults");
        query->setFocus();
        testing::type_text(query, QStringLiteral("天气"));
        QTRY_COMPARE(list->topLevelItemCount(), 3);

        QTest::keyClick(query, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), list);
        QCOMPARE(list->currentItem(), list->topLevelItem(0));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentItem(), list->topLevelItem(1));

        query->setFocus();
        QTest::keyClick(query, Qt::Key_Return);
        QCOMPARE(window_->current_date_text(), list->topLevelItem(0)->text(0));
        QVERIFY(testing::day_view_text(window_).contains(QStringLiteral("没有日期的天气")));

        QPointer<frmSearch> alive = search;
        QTest::keyClick(query, Qt::Key_Escape);
        QTRY_VERIFY(alive.isNull());
    }

    // A click on a result while a word is still being composed in the query ends the
    // composition first: the query never becomes its raw letters, not even from an input method
    // that commits them as the query loses the focus, and the click goes to the result.
    void a_click_while_composing_leaves_the_query_alone()
    {
        frmSearch* search = open_search(open_);
        search->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(search));
        auto* query = child<QLineEdit>(search, "txtQuery");
        auto* list = child<QTreeWidget>(search, "lstResults");
        query->setFocus();
        testing::type_text(query, QStringLiteral("天气"));
        QTRY_COMPARE(list->topLevelItemCount(), 3);
        testing::RawCommitOnFocusOut input_method(query);
        input_method.compose(QStringLiteral("san bu"));

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
        QCOMPARE(query->text(), QStringLiteral("天气"));
        QCOMPARE(list->currentItem(), list->topLevelItem(0));
        QCOMPARE(list->topLevelItemCount(), 3);
    }

    // The search window opens beside the main window, clear of its day view (where a found day
    // is shown) as far as the screen allows, and whole on the screen.
    void the_search_window_leaves_the_day_view_in_sight()
    {
        frmSearch* search = open_search(open_);
        QVERIFY(QTest::qWaitForWindowExposed(search));
        auto* day_view = child<QWidget>(window_, "txtJournal");
        const QRect shown(day_view->mapToGlobal(QPoint(0, 0)), day_view->size());
        const QRect screen = search->screen()->availableGeometry();
        QVERIFY(screen.contains(search->frameGeometry()));
        // Centred, as it opened before, it stood over the day view's right part; now its left
        // edge is at the day view's right edge, or as near as the screen lets it be.
        QCOMPARE(search->frameGeometry().left(), std::min(shown.right() + 1, screen.right() + 1 - search->frameGeometry().width()));
        QVERIFY(search->frameGeometry().left() > screen.center().x() - search->frameGeometry().width() / 2);
    }
    void placing_beside_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("room on the right") << QRect(0, 0, 1200, 800) << QRect(700, 50, 400, 300);
        QTest::newRow("room on the left only") << QRect(-500, 0, 1200, 800) << QRect(-300, 50, 400, 300);
        QTest::newRow("over the right part, narrowed, clear of the day view") << QRect(0, 0, 750, 600) << QRect(390, 50, 360, 300);
        QTest::newRow("no room even narrowed: as far right as it goes") << QRect(0, 0, 700, 600) << QRect(340, 50, 360, 300);
    }
    void placing_beside()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, placed);
        const QRect owner(100, 50, 600, 500);
        const QRect keep(110, 80, 280, 300); // right edge 389
        QCOMPARE(platform::place_beside(owner, QSize(400, 300), 360, screen, keep), placed);
    }

private:
    static QString march(int day) { return store::date_text(QDate(2026, 3, day)); }

    frmSearch* open_search(qint32 journal_id)
    {
        if (journal_id != 0)
            open(journal_id);
        window_->findChild<QAction*>(QStringLiteral("FileSearch"))->trigger();
        auto* search = testing::shown<frmSearch>();
        if (search)
            (void)QTest::qWaitForWindowExposed(search);
        return search;
    }

    // Makes a journal current the way the selection window does, with its password.
    void open(qint32 journal_id)
    {
        if (journal_id == open_)
            session_->diary().open_journal(QStringLiteral("公开"), QString());
        else
            session_->diary().open_journal(QStringLiteral("私密"), QStringLiteral("口令"));
    }

    // Waits until the diary's searcher has finished every search it was given, so an answer
    // that should not show has had its chance to.
    void settle() { QTRY_VERIFY(!session_->diary().searcher().busy()); }

    static QStringList rows_of(const frmSearch* search)
    {
        QStringList rows;
        const auto* list = child<QTreeWidget>(search, "lstResults");
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
        }
        return rows;
    }

    frmJournal* window_ = nullptr;
    qint32 open_ = 0;
    qint32 secret_ = 0;
};

QTEST_MAIN(TestFrmSearch)
#include "tst_frmsearch.moc"
