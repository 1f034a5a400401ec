// The main window driven as a user would: start-up state, choosing days, writing entries, the
// format commands, failures while adding, the bold days of the calendar, and changing or deleting
// an entry from the day view's menu.

#include "chinese_ui.h"
#include "clock.h"
#include "export.h"
#include "frmExport.h"
#include "filedialog.h"
#include "frmAbout.h"
#include "frmEditEntry.h"
#include "helpviewer.h"
#include "frmJournal.h"
#include "frmNew.h"
#include "frmSearch.h"
#include "frmSelect.h"
#include "journal_store.h"
#include "messagebox.h"
#include "product.h"
#include "session.h"
#include "diaryfixture.h"
#include "testsupport.h"

#include <QAction>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTimer>
#include <QDateEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>
#include <QApplication>
#include <algorithm>
#include <cmath>

using testing::MessageBoxes;

Q_DECLARE_METATYPE(exporting::ExportFormat)

namespace {
// What the test puts at the path the user chooses for an export.
enum class AtPath { LinkToFile, DanglingLink, FileKept, FileReplaced, ReadOnlyFolder };
} // namespace
Q_DECLARE_METATYPE(AtPath)

class TestFrmJournal : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void initTestCase() { platform::install_chinese_ui(*qApp); }

    void init()
    {
        init_diary(Connection);
        window_ = session_->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup()
    {
        platform::set_clock({});
        platform::set_save_file_answerer({});
        cleanup_fixture();
    }

    void starts_with_no_journal_on_today()
    {
        QCOMPARE(window_->windowTitle(), QStringLiteral("Sorvik日记本"));
        QCOMPARE(calendar()->selectedDate(), QDate::currentDate());
        QCOMPARE(child<QLabel>("lblDate")->text(), store::date_text(QDate::currentDate()));
        QVERIFY(day_view()->toPlainText().isEmpty());
        QVERIFY(writing_box()->toPlainText().isEmpty());
        QVERIFY(!add_button()->isEnabled());
        QCOMPARE(window_->current_journal_id(), 0);
        QCOMPARE(QApplication::focusWidget(), day_view());
        QVERIFY(day_view()->isReadOnly());
    }

    void the_window_is_laid_out_as_designed()
    {
        QCOMPARE(window_->centralWidget()->size(), QSize(686, 509));
        QCOMPARE(window_->minimumSize(), window_->maximumSize());
        QVERIFY(window_->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(window_->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(child<QWidget>("txtJournal")->geometry(), QRect(8, 32, 361, 233));
        QCOMPARE(child<QWidget>("MonthView1")->geometry(), QRect(392, 56, 271, 148));
        QCOMPARE(child<QWidget>("cmdAddEntry")->geometry(), QRect(8, 472, 361, 25));
        QCOMPARE(child<QWidget>("cmdAbout")->geometry(), QRect(432, 408, 81, 65));
        QCOMPARE(calendar()->minimumDate(), QDate(1753, 1, 1));
        QCOMPARE(calendar()->maximumDate(), QDate(9999, 12, 31));
    }

    void the_kai_labels_need_nothing_of_the_full_kai_face()
    {
        // Every character the Kai labels show must be in the cut-down face, or the program
        // would map the full collection again for it.
        const QFontMetrics cut_down(QFont(platform::kKaiLabelsFamily, 10));
        QPointer<QWidget> about = frmAbout::show_window(session_->windows());
        QLabel* title = about->findChild<QLabel*>(QStringLiteral("Label1"));
        QVERIFY(title);
        for (const QLabel* label : {child<QLabel>("label"), child<QLabel>("Label1"), title}) {
            QCOMPARE(QFontInfo(label->font()).family(), platform::kKaiLabelsFamily);
            for (const uint ch : label->text().toUcs4())
                QVERIFY2(cut_down.inFontUcs4(ch), qPrintable(label->text()));
        }
        about->close();
        QTRY_VERIFY(about.isNull());
    }

    // Labels show stored and outside texts (dates, names, counts, messages): none may read them
    // as markup. Every window of the program is opened and every label in it looked at.
    void every_label_of_every_window_is_plain_text()
    {
        for (const char* button : {"cmdNew", "cmdOpen", "cmdAbout"})
            QTest::mouseClick(child<QWidget>(button), Qt::LeftButton);
        trigger(QStringLiteral("FileSearch"));
        trigger(QStringLiteral("HelpFile"));
        QStringList windows;
        QStringList rich;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            windows << window->objectName();
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                if (label->textFormat() != Qt::PlainText)
                    rich << windows.last() + QLatin1Char('.') + label->objectName();
            }
        }
        windows.sort();
        QCOMPARE(windows, QStringList({"frmAbout", "frmJournal", "frmNew", "frmSearch", "frmSelect", "helpViewer"}));
        QVERIFY2(rich.isEmpty(), qPrintable(rich.join(QLatin1String(", "))));
    }

    // Every label's text, laid out as the label draws it (its font, its width, its alignment),
    // must show whole inside its box: no line cut off at the bottom or the top.
    void every_label_of_every_window_shows_its_whole_text()
    {
        for (const char* button : {"cmdNew", "cmdOpen", "cmdAbout"})
            QTest::mouseClick(child<QWidget>(button), Qt::LeftButton);
        trigger(QStringLiteral("FileSearch"));
        trigger(QStringLiteral("HelpFile"));
        QStringList cut;
        int looked_at = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                if (label->text().isEmpty() || !label->isVisible())
                    continue;
                ++looked_at;
                // The label shows what lies inside its border; its margins may take ink.
                const int border = label->frameWidth();
                const QRect box = label->rect().adjusted(border, border, -border, -border);
                const auto [top, bottom, widest] = ink_of(label, label->contentsRect().width());
                // Half a pixel is the soft edge of an outline, not a cut.
                if (top < box.top() - 0.5 || bottom > box.bottom() + 1.5 || widest > label->contentsRect().width())
                    cut << QStringLiteral("%1.%2 (%3: ink %4..%5 in %6..%7, %8 wide in %9)")
                               .arg(window->objectName(), label->objectName(), QFontInfo(label->font()).family())
                               .arg(top).arg(bottom).arg(box.top()).arg(box.bottom() + 1).arg(widest).arg(box.width());
            }
        }
        QVERIFY(looked_at >= 8);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
    }

    void the_whole_month_fits_in_the_calendar_box()
    {
        auto* view = calendar()->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(view);
        const int rows = view->model()->rowCount();
        QCOMPARE(rows, 7); // the day names and six weeks
        const QRect last(view->columnViewportPosition(6), view->rowViewportPosition(rows - 1),
                         view->columnWidth(6), view->rowHeight(rows - 1));
        QVERIFY2(view->viewport()->rect().contains(last), "the last week of the month is cut off");
        const QRect in_window(view->viewport()->mapTo(calendar(), last.topLeft()), last.size());
        QVERIFY(calendar()->rect().contains(in_window));
    }

    void each_frame_shows_its_own_colour()
    {
        const QImage shot = window_->grab().toImage();
        const auto holds = [&](const char* frame, const QColor& colour) {
            const QRect area = child<QWidget>(frame)->geometry().translated(window_->centralWidget()->pos());
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (shot.pixelColor(x, y) == colour)
                        return true;
            return false;
        };
        QVERIFY2(holds("Frame2", QColor(255, 192, 128)), "the date frame lacks its colour");
        QVERIFY2(holds("Frame1", QColor(255, 224, 192)), "the commands' frame lacks the window colour");
        QVERIFY(!holds("Frame1", QColor(255, 192, 128)));
    }

    // Tab walks the controls in their order and back, out of both text boxes too.
    void tab_walks_the_focus_order()
    {
        hand_over(store_->add_journal(QStringLiteral("日记"), QString()));
        QTest::keyClicks(writing_box(), QStringLiteral("x")); // so "增加到日记" takes the focus
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        day_view()->setFocus();
        const QStringList order{"txtJournal", "MonthView1", "cmdTodayJump", "txtEntry", "cmdAddEntry",
                                "cmdOpen", "cmdNew", "cmdExit", "cmdAbout", "txtJournal"};
        const auto focused = [] {
            // The calendar takes the focus through its inner view.
            QWidget* widget = QApplication::focusWidget();
            while (widget && widget->objectName().startsWith(QLatin1String("qt_")))
                widget = widget->parentWidget();
            return widget ? widget->objectName() : QString();
        };
        QStringList walked{focused()};
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << focused();
        }
        QCOMPARE(walked, order);
        QStringList back{focused()};
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            back << focused();
        }
        std::reverse(back.begin(), back.end());
        QCOMPARE(back, order);
        QCOMPARE(writing_box()->toPlainText(), QStringLiteral("x"));
        QCOMPARE(day_view()->toPlainText(), NO_DATA_TEXT);
    }

    void ctrl_tab_types_a_tab_in_the_writing_box()
    {
        writing_box()->setFocus();
        QTest::keyClicks(writing_box(), QStringLiteral("a"));
        QTest::keyClick(writing_box(), Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyClicks(writing_box(), QStringLiteral("b"));
        QCOMPARE(writing_box()->toPlainText(), QStringLiteral("a\tb"));
    }

    // A day's tooltip names its date and its lunar date, in the calendar (the grey days of the
    // months around too) and on the date label.
    void the_tooltips_show_the_lunar_date()
    {
        const auto tooltip_of = [](QWidget* widget, const QPoint& at) {
            QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
            QApplication::sendEvent(widget, &help);
            const QString text = QToolTip::text();
            QToolTip::hideText();
            return text;
        };
        calendar()->setCurrentPage(2027, 2);
        auto* view = calendar()->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(view);
        const auto cell = [&](int row, int column) {
            const QModelIndex index = view->model()->index(row, column);
            return std::make_pair(view->visualRect(index).center(), index.data().toInt());
        };
        const int rows = view->model()->rowCount();
        bool found_new_year = false;
        for (int row = 1; row < rows; ++row)
            for (int column = 0; column < 7; ++column) {
                const auto [at, day] = cell(row, column);
                if (day != 6 || row > 2)
                    continue;
                QCOMPARE(tooltip_of(view->viewport(), at),
                         store::date_text(QDate(2027, 2, 6)) + QStringLiteral("\n农历正月初一 春节"));
                found_new_year = true;
            }
        QVERIFY(found_new_year);
        // February 2027 begins on a Monday: the first row is the end of January whichever day
        // the week starts on, and the last row the start of March.
        const auto [first_at, first_day] = cell(1, 0);
        QVERIFY(first_day > 20);
        QVERIFY(tooltip_of(view->viewport(), first_at).startsWith(store::date_text(QDate(2027, 1, first_day)) + QStringLiteral("\n农历腊月")));
        const auto [last_at, last_day] = cell(rows - 1, 6);
        QVERIFY(last_day < 15);
        QVERIFY(tooltip_of(view->viewport(), last_at).startsWith(store::date_text(QDate(2027, 3, last_day)) + QStringLiteral("\n农历")));

        calendar()->setSelectedDate(QDate(2027, 9, 15));
        auto* label = child<QLabel>("lblDate");
        QCOMPARE(label->text(), store::date_text(QDate(2027, 9, 15)));
        QCOMPARE(tooltip_of(label, label->rect().center()), label->text() + QStringLiteral("\n农历八月十五 中秋"));
    }

    // Year first, "2026年12月"; the arrows and the month menu keep it so.
    void the_calendar_bar_reads_year_then_month()
    {
        calendar()->setCurrentPage(2026, 12);
        auto* year = calendar()->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
        auto* month = calendar()->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
        QVERIFY(year && month);
        QCOMPARE(year->text() + month->text(), QStringLiteral("2026年12月"));
        QVERIFY(year->geometry().right() < month->geometry().left());
        // The texts are centred in their buttons: from the end of the year to the month's start.
        const auto text_width = [](const QToolButton* button) {
            return button->fontMetrics().horizontalAdvance(button->text());
        };
        const int year_end = year->x() + (year->width() + text_width(year)) / 2;
        const int month_start = month->x() + (month->width() - text_width(month)) / 2;
        QVERIFY2(month_start - year_end <= 1, "the year and the month stand apart");

        QTest::mouseClick(calendar()->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")), Qt::LeftButton);
        QCOMPARE(year->text() + month->text(), QStringLiteral("2027年1月"));
        QAction* march = nullptr;
        for (QAction* action : month->menu()->actions())
            if (action->data().toInt() == 3)
                march = action;
        QVERIFY(march);
        QCOMPARE(march->text(), QStringLiteral("3月"));
        march->trigger();
        QCOMPARE(calendar()->monthShown(), 3);
        QCOMPARE(calendar()->yearShown(), 2027);
        QCOMPARE(year->text() + month->text(), QStringLiteral("2027年3月"));
    }

    // Editing the year: the year box stands where the year reads, beside the month, not over it;
    // leaving it, by Enter or Esc, brings back "2027年12月".
    void editing_the_year_keeps_the_month_in_sight_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");
        QTest::newRow("enter a new year") << int(Qt::Key_Return) << QStringLiteral("2030年12月");
        QTest::newRow("esc") << int(Qt::Key_Escape) << QStringLiteral("2027年12月");
    }
    void editing_the_year_keeps_the_month_in_sight()
    {
        QFETCH(int, key);
        QFETCH(QString, after);
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        calendar()->setCurrentPage(2027, 12);
        auto* year = calendar()->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
        auto* month = calendar()->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
        auto* edit = calendar()->findChild<QSpinBox*>(QStringLiteral("qt_calendar_yearedit"));
        QVERIFY(year && month && edit);
        const QRect year_place = year->geometry();
        QTest::mouseClick(year, Qt::LeftButton);
        QTRY_VERIFY(edit->isVisible());
        QVERIFY(month->isVisible());
        QVERIFY2(!edit->geometry().intersects(month->geometry()), "the year box covers the month");
        QCOMPARE(edit->geometry().right(), year_place.right());
        if (key == Qt::Key_Return) {
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("2030"));
        }
        QTest::keyClick(edit, Qt::Key(key));
        QTRY_VERIFY(!edit->isVisible());
        QTRY_COMPARE(year->text() + month->text(), after);
    }

    // The day view is read-only: an input method composes nothing in it and what one commits
    // into it shows nowhere (Fcitx 5 and IBus composed in it, and the word then stood in the day).
    void the_day_view_takes_no_input_method_text()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(8, 0), QStringLiteral("原来的"));
        hand_over(id);
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        day_view()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), day_view());
        // What an input method asks the box with the focus.
        QInputMethodQueryEvent query(Qt::ImEnabled);
        QApplication::sendEvent(day_view(), &query);
        QVERIFY(!query.value(Qt::ImEnabled).toBool());
        const QString shown = day_view()->toPlainText();
        QInputMethodEvent composing(QStringLiteral("xiu gai"), {});
        QApplication::sendEvent(day_view(), &composing);
        QInputMethodEvent committed;
        committed.setCommitString(QStringLiteral("修改"));
        QApplication::sendEvent(day_view(), &committed);
        QCOMPARE(day_view()->toPlainText(), shown);
        QVERIFY(shown.contains(QStringLiteral("原来的")));
    }

    // A word still being composed when another control is clicked: the composition ends before
    // the click is taken, so neither what a control then stores nor any box ever holds its raw
    // letters, even from an input method that commits them as the box loses the focus. Every
    // control that takes text, and those that take the focus on the way.
    void a_click_while_composing_stores_no_raw_letters_data()
    {
        QTest::addColumn<QString>("window");  // where the box is
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("clicks"); // in order; the last one stores
        QTest::newRow("writing box, 增加到日记") << "main" << "txtEntry" << QStringList{"cmdAddEntry"};
        QTest::newRow("writing box, a calendar day") << "main" << "txtEntry" << QStringList{"day", "cmdAddEntry"};
        QTest::newRow("writing box, 跳到今天") << "main" << "txtEntry" << QStringList{"cmdTodayJump", "cmdAddEntry"};
        QTest::newRow("writing box, the day view") << "main" << "txtEntry" << QStringList{"txtJournal", "cmdAddEntry"};
        QTest::newRow("new journal's name, 创建") << "new" << "txtJournalName" << QStringList{"cmdCreate"};
        QTest::newRow("new journal's name, the password box")
            << "new" << "txtJournalName" << QStringList{"txtPassword", "cmdCreate"};
        QTest::newRow("修改日记, 保存") << "edit" << "txtEntry" << QStringList{"cmdSave"};
    }
    void a_click_while_composing_stores_no_raw_letters()
    {
        QFETCH(QString, window);
        QFETCH(QString, box);
        QFETCH(QStringList, clicks);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(8, 0), QStringLiteral("原来的"));
        hand_over(id);
        QWidget* shown = window_;
        if (window == QLatin1String("new")) {
            QTest::mouseClick(child<QWidget>("cmdNew"), Qt::LeftButton);
            shown = testing::shown<frmNew>();
        } else if (window == QLatin1String("edit")) {
            QMenu* menu = open_day_menu(text_place_of(0), false);
            QVERIFY(menu);
            choose(menu, menu->findChild<QAction*>(QStringLiteral("EntryEdit")), Qt::Key_unknown);
            shown = window_->findChild<frmEditEntry*>();
        }
        QVERIFY(shown);
        shown->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(shown));
        auto* text_box = shown->findChild<QWidget*>(box);
        QVERIFY(text_box);
        if (window == QLatin1String("edit"))
            static_cast<QPlainTextEdit*>(text_box)->clear();
        testing::type_text(text_box, QStringLiteral("工作"));
        testing::RawCommitOnFocusOut input_method(text_box);
        input_method.compose(QStringLiteral("ri ji"));

        for (const QString& name : clicks) {
            if (name == QLatin1String("day")) {
                auto* view = calendar()->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
                const QDate other = calendar()->selectedDate().addDays(calendar()->selectedDate().day() > 1 ? -1 : 1);
                QModelIndex cell;
                for (int row = 0; row < view->model()->rowCount() && !cell.isValid(); ++row)
                    for (int column = 0; column < view->model()->columnCount(); ++column)
                        if (view->model()->index(row, column).data().toString() == QString::number(other.day()) && row > 0) {
                            cell = view->model()->index(row, column);
                            break;
                        }
                QVERIFY(cell.isValid());
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
                continue;
            }
            auto* target = shown->findChild<QWidget*>(name);
            QVERIFY2(target, qPrintable(name));
            QTest::mouseClick(target, Qt::LeftButton);
            // What the input method commits as the box lost the focus lands nowhere.
            for (QLineEdit* line : shown->findChildren<QLineEdit*>())
                QVERIFY2(!line->text().contains(QLatin1String("ri")), qPrintable(line->text()));
            for (QPlainTextEdit* text : shown->findChildren<QPlainTextEdit*>())
                QVERIFY2(!text->toPlainText().contains(QLatin1String("ri")), qPrintable(text->toPlainText()));
        }
        QStringList stored;
        for (const auto& entry : testing::entries_of_journal(*store_, id))
            stored << entry.entry;
        for (const auto& journal : store_->journals())
            stored << journal.name;
        QTRY_VERIFY2(stored.join(u'|').contains(QStringLiteral("工作")), qPrintable(stored.join(u'|')));
        QVERIFY2(!stored.join(u'|').contains(QLatin1String("ri")), qPrintable(stored.join(u'|')));
        if (auto* editor = window_->findChild<frmEditEntry*>())
            editor->close();
    }

    // On a full day the entry just added lies among the others in time order: the day view
    // shows it.
    void the_day_view_shows_the_entry_just_added()
    {
        const QTime now = QTime::currentTime();
        if (now < QTime(0, 1) || now > QTime(23, 58))
            QSKIP("the day's other entries need room before and after now");
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const QString today = store::date_text(QDate::currentDate());
        for (int i = 0; i < 15; ++i) {
            store_->add_entry(id, today, QTime(0, 0, i), QStringLiteral("早上第%1篇").arg(i));
            store_->add_entry(id, today, QTime(23, 59, i), QStringLiteral("夜里第%1篇").arg(i));
        }
        hand_over(id);
        write_and_add(QStringLiteral("刚写的一篇"));
        const qsizetype at = day_view()->toPlainText().indexOf(QStringLiteral("刚写的一篇"));
        QVERIFY(at > 0);
        QTextCursor cursor(day_view()->document());
        cursor.setPosition(static_cast<int>(at));
        QVERIFY2(day_view()->viewport()->rect().contains(day_view()->cursorRect(cursor)),
                 "the new entry is out of sight");
    }

    void the_menus_hold_their_items_in_order()
    {
        QCOMPARE(menu_captions("FileMenu"), (QStringList{"新建(&N)", "打开(&O)", "查找(&F)...", "导出(&X)...", "合并另一本日记(&M)...",
                                                         "导入(&I)...", "撤销上次导入", "同步(&Y)...", "修改这一篇(&G)...", "删除这一篇(&D)",
                                                         "回顾(&L)...", "导出为 PDF", "打印(&P)...", "-",
                                                         "离开(&E)"}));
        QCOMPARE(menu_captions("FormatMenu"), (QStringList{"字号", "颜色"}));
        QCOMPARE(menu_captions("FormatSize"), (QStringList{"大号", "中号", "小号"}));
        QCOMPARE(menu_captions("Forma"), (QStringList{"红色", "蓝色", "黑色"}));
        QCOMPARE(menu_captions("HelpMenu"), (QStringList{"关于(&A)", "给我写信", "-", "帮助文件", "访问作者网站"}));
    }

    void a_day_without_a_journal_shows_no_data_and_cannot_be_written()
    {
        click_date(QDate::currentDate().addDays(-3));
        QCOMPARE(day_view()->toPlainText(), NO_DATA_TEXT);
        QCOMPARE(child<QLabel>("lblDate")->text(), store::date_text(QDate::currentDate().addDays(-3)));
        QTest::keyClicks(writing_box(), QStringLiteral("hello"));
        QVERIFY(!add_button()->isEnabled());

        QTest::mouseClick(child<QPushButton>("cmdTodayJump"), Qt::LeftButton);
        QCOMPARE(calendar()->selectedDate(), QDate::currentDate());
        QCOMPARE(child<QLabel>("lblDate")->text(), store::date_text(QDate::currentDate()));
        QCOMPARE(day_view()->toPlainText(), NO_DATA_TEXT);
    }

    void the_add_button_follows_the_writing_box()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        QTest::keyClicks(writing_box(), QStringLiteral("ab"));
        hand_over(id);
        // Text typed before the journal became current needs one more change.
        QVERIFY(!add_button()->isEnabled());
        QTest::keyClick(writing_box(), Qt::Key_Backspace);
        QVERIFY(add_button()->isEnabled());
        QTest::keyClick(writing_box(), Qt::Key_Backspace);
        QVERIFY(!add_button()->isEnabled());
        QTest::keyClicks(writing_box(), QStringLiteral("   "));
        QVERIFY(add_button()->isEnabled());
    }

    void entries_show_in_time_order_with_their_line_breaks()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const QString today = store::date_text(QDate::currentDate());
        store_->add_entry(id, today, QTime(0, 0, 1), QStringLiteral("凌晨"));
        hand_over(id);
        QCOMPARE(window_->windowTitle(), QStringLiteral("Sorvik日记本 - 日记"));

        write_and_add(QStringLiteral("第一行\n第二行"));
        QVERIFY(writing_box()->toPlainText().isEmpty());
        QVERIFY(!add_button()->isEnabled());
        const auto entries = store_->entries_of_day(id, today);
        QCOMPARE(entries.size(), size_t(2));
        QCOMPARE(entries.back().entry, QStringLiteral("第一行\n第二行"));
        QCOMPARE(day_view()->toPlainText(),
                 store::time_text(QTime(0, 0, 1)) + "\n凌晨\n\n" + store::time_text(entries.back().entry_time) +
                     "\n第一行\n第二行\n\n");
    }

    void an_entry_is_filed_under_the_day_clicked()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const QDate past(2024, 2, 29);
        const QString past_text = store::date_text(past);
        store_->add_entry(id, past_text, QTime(23, 59, 59), QStringLiteral("最晚"));
        store_->add_entry(id, past_text, QTime(0, 0, 0), QStringLiteral("最早"));
        hand_over(id);
        click_date(past);
        const QTime before = QTime::currentTime();
        write_and_add(QStringLiteral("补记"));
        const auto entries = store_->entries_of_day(id, past_text);
        QCOMPARE(entries.size(), size_t(3));
        QStringList order;
        for (const auto& entry : entries)
            order << entry.entry;
        QCOMPARE(order, (QStringList{"最早", "补记", "最晚"}));
        QVERIFY(entries[1].entry_time >= before.addSecs(-1));
        QVERIFY(day_view()->toPlainText().contains(QStringLiteral("补记")));
        QVERIFY(store_->entries_of_day(id, store::date_text(QDate::currentDate())).empty());
    }

    // The clock passes midnight while the text is typed: shown the day that was today, the view
    // moves to the new day before the entry is added (a month boundary too); a day chosen in the
    // past keeps it.
    void an_entry_after_midnight_is_filed_on_its_day_data()
    {
        QTest::addColumn<int>("shown"); // days before the evening's today
        QTest::addColumn<int>("filed"); // days after it
        QTest::newRow("today shown") << 0 << 1;
        QTest::newRow("a past day chosen") << 3 << -3;
    }
    void an_entry_after_midnight_is_filed_on_its_day()
    {
        QFETCH(int, shown);
        QFETCH(int, filed);
        const QDate evening(2026, 3, 31);
        QDateTime now(evening, QTime(23, 59, 58));
        platform::set_clock([&now] { return now; });
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        hand_over(id);
        if (shown != 0)
            click_date(evening.addDays(-shown));
        writing_box()->setFocus();
        writing_box()->insertPlainText(QStringLiteral("过了午夜"));
        now = QDateTime(evening.addDays(1), QTime(0, 0, 3));
        QTest::mouseClick(add_button(), Qt::LeftButton);
        const QDate day = evening.addDays(filed);
        const auto entries = store_->entries_of_day(id, store::date_text(day));
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries[0].entry_time, QTime(0, 0, 3));
        QCOMPARE(calendar()->selectedDate(), day);
        QCOMPARE(child<QLabel>("lblDate")->text(), store::date_text(day));
        QVERIFY(day_view()->toPlainText().contains(QStringLiteral("过了午夜")));
        QCOMPARE(testing::entries_of_journal(*store_, id).size(), size_t(1));
    }

    // Opening a journal shows today in the calendar, the date label and the day view alike, and
    // the next entry goes under the day they show.
    void handing_over_a_journal_shows_today_everywhere()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(9, 0), QStringLiteral("今天"));
        click_date(QDate(2020, 5, 4));
        hand_over(id);
        QCOMPARE(calendar()->selectedDate(), QDate::currentDate());
        QCOMPARE(child<QLabel>("lblDate")->text(), store::date_text(QDate::currentDate()));
        QVERIFY(day_view()->toPlainText().contains(QStringLiteral("今天")));
        write_and_add(QStringLiteral("又一篇"));
        QCOMPARE(store_->entries_of_day(id, child<QLabel>("lblDate")->text()).size(), size_t(2));
    }

    // The calendar's arrow keys and its month arrows: the date label and the day view show the
    // day selected after them (a day they moved to, as a click shows it), and the next entry goes
    // under it.
    void moving_the_selection_shows_that_day_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("right arrow") << "Right";
        QTest::newRow("down arrow") << "Down";
        QTest::newRow("page down") << "PageDown";
        QTest::newRow("next month arrow") << "qt_calendar_nextmonth";
        QTest::newRow("previous month arrow") << "qt_calendar_prevmonth";
    }
    void moving_the_selection_shows_that_day()
    {
        QFETCH(QString, how);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const QDate start(2026, 6, 10);
        for (const QDate& day : {start.addDays(-1), start, start.addDays(1), start.addDays(7), start.addMonths(1), start.addMonths(-1)})
            store_->add_entry(id, store::date_text(day), QTime(9, 0), QStringLiteral("写于") + day.toString(Qt::ISODate));
        hand_over(id);
        click_date(start);
        auto* view = calendar()->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(view);
        const QHash<QString, Qt::Key> keys{{"Right", Qt::Key_Right}, {"Down", Qt::Key_Down}, {"PageDown", Qt::Key_PageDown}};
        if (keys.contains(how)) {
            QTest::keyClick(view, keys.value(how));
            QVERIFY(calendar()->selectedDate() != start);
        } else {
            QTest::mouseClick(calendar()->findChild<QToolButton*>(how), Qt::LeftButton);
        }
        const QDate selected = calendar()->selectedDate();
        QCOMPARE(child<QLabel>("lblDate")->text(), store::date_text(selected));
        QVERIFY2(day_view()->toPlainText().contains(QStringLiteral("写于") + selected.toString(Qt::ISODate)),
                 qPrintable(day_view()->toPlainText()));
        write_and_add(QStringLiteral("补一篇"));
        QCOMPARE(store_->entries_of_day(id, store::date_text(selected)).size(), size_t(2));
    }

    void format_commands_change_the_day_view_and_survive_a_redraw_data()
    {
        QTest::addColumn<QString>("size_item");
        QTest::addColumn<QString>("colour_item");
        QTest::addColumn<int>("points");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("big red") << "FormatBig" << "FormatRed" << 18 << QColor(255, 0, 0);
        QTest::newRow("middle blue") << "FormatMiddle" << "FormatBlue" << 14 << QColor(0, 0, 255);
        QTest::newRow("small black") << "FormatSmall" << "FormatBlack" << 12 << QColor(0, 0, 0);
    }
    void format_commands_change_the_day_view_and_survive_a_redraw()
    {
        QFETCH(QString, size_item);
        QFETCH(QString, colour_item);
        QFETCH(int, points);
        QFETCH(QColor, colour);
        // Start from a different state so every item visibly acts.
        trigger("FormatBig");
        trigger("FormatBlue");
        trigger(size_item);
        trigger(colour_item);
        click_date(QDate::currentDate().addDays(-1));
        QCOMPARE(day_view()->font().pointSize(), points);
        QCOMPARE(day_view()->palette().color(QPalette::Text), colour);
        QCOMPARE(writing_box()->font().pointSize(), 12);
        QVERIFY(writing_box()->palette().color(QPalette::Text) != QColor(255, 0, 0));
    }

    void a_failed_add_keeps_the_text_and_the_button()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        hand_over(id);
        temp_->fail_inserts_into("entries");
        MessageBoxes boxes;
        writing_box()->insertPlainText(QStringLiteral("不要丢"));
        QTest::mouseClick(add_button(), Qt::LeftButton);
        QCOMPARE(boxes.shown().size(), size_t(1));
        QCOMPARE(boxes.shown().front().style, platform::kStyleCritical);
        QVERIFY(boxes.shown().front().prompt.contains(QStringLiteral("没有保存")));
        QCOMPARE(writing_box()->toPlainText(), QStringLiteral("不要丢"));
        QVERIFY(add_button()->isEnabled());
        QVERIFY(testing::entries_of_journal(*store_, id).empty());
    }

    void days_with_entries_are_bold_in_the_shown_month()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const qint32 other = store_->add_journal(QStringLiteral("别的"), QString());
        const QDate today = QDate::currentDate();
        const QDate earlier_this_month(today.year(), today.month(), 1);
        store_->add_entry(id, store::date_text(earlier_this_month), QTime(9, 0), QStringLiteral("x"));
        store_->add_entry(other, store::date_text(today), QTime(9, 0), QStringLiteral("y"));
        hand_over(id);
        QVERIFY(is_bold(earlier_this_month));
        QVERIFY(today == earlier_this_month || !is_bold(today));

        write_and_add(QStringLiteral("today"));
        QVERIFY(is_bold(today));

        // Another month: its days are looked up when it is shown.
        const QDate elsewhere(2001, 9, 11);
        store_->add_entry(id, store::date_text(elsewhere), QTime(9, 0), QStringLiteral("z"));
        calendar()->setCurrentPage(2001, 9);
        QVERIFY(is_bold(elsewhere));

        hand_over(other);
        QVERIFY(!is_bold(elsewhere));
    }

    void a_deleted_current_journal_returns_the_window_to_its_start()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        hand_over(id);
        QTest::keyClicks(writing_box(), QStringLiteral("x"));
        QVERIFY(add_button()->isEnabled());
        session_->diary().delete_journal(QStringLiteral("日记"));
        QCOMPARE(window_->windowTitle(), QStringLiteral("Sorvik日记本"));
        QCOMPARE(window_->current_journal_id(), 0);
        QVERIFY(day_view()->toPlainText().isEmpty());
        QVERIFY(!add_button()->isEnabled());
        QTest::keyClicks(writing_box(), QStringLiteral("y"));
        QVERIFY(!add_button()->isEnabled());
    }

    void commands_show_one_window_each_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("menu_item");
        QTest::addColumn<QString>("window_class");
        QTest::newRow("new") << "cmdNew" << "FileNew" << "frmNew";
        QTest::newRow("open") << "cmdOpen" << "FileOpen" << "frmSelect";
        QTest::newRow("about") << "cmdAbout" << "HelpAbout" << "frmAbout";
    }
    void commands_show_one_window_each()
    {
        QFETCH(QString, button);
        QFETCH(QString, menu_item);
        QFETCH(QString, window_class);
        QTest::mouseClick(child<QWidget>(qPrintable(button)), Qt::LeftButton);
        QTest::mouseClick(child<QWidget>(qPrintable(button)), Qt::LeftButton);
        trigger(menu_item);
        QList<QWidget*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && window_class == QLatin1String(widget->metaObject()->className()))
                shown << widget;
        QCOMPARE(shown.size(), 1);
        // None of them owns or changes the main window.
        QVERIFY(shown.front()->parentWidget() == nullptr);
        QCOMPARE(window_->windowTitle(), QStringLiteral("Sorvik日记本"));
        QPointer<QWidget> other = shown.front();
        other->close();
        QTRY_VERIFY(other.isNull());
    }

    void export_writes_the_current_journal_data()
    {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<int>("filter");
        QTest::addColumn<exporting::ExportFormat>("format");
        QTest::newRow("Markdown") << "旅行.md" << 0 << exporting::ExportFormat::Markdown;
        QTest::newRow("plain text") << "旅行.txt" << 1 << exporting::ExportFormat::PlainText;
        QTest::newRow("JSON") << "旅行.json" << 2 << exporting::ExportFormat::Json;
        QTest::newRow("the name's suffix over the filter") << "旅行.JSON" << 0 << exporting::ExportFormat::Json;
        QTest::newRow("no suffix of ours: the filter") << "旅行.diary" << 1 << exporting::ExportFormat::PlainText;
    }
    void export_writes_the_current_journal()
    {
        QFETCH(QString, file_name);
        QFETCH(int, filter);
        QFETCH(exporting::ExportFormat, format);
        const qint32 other = store_->add_journal(QStringLiteral("别的"), QString());
        store_->add_entry(other, store::date_text(QDate::currentDate()), QTime(8, 0), QStringLiteral("不导出"));
        const qint32 id = store_->add_journal(QStringLiteral("旅行"), QString());
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(9, 0), QStringLiteral("出发"));
        store_->add_entry(id, store::date_text(QDate::currentDate().addDays(-1)), QTime(21, 0), QStringLiteral("收拾行李"));
        hand_over(id);
        QTemporaryDir dir;
        const QString path = dir.filePath(file_name);
        QString suggested;
        platform::set_save_file_answerer([&](const QString&, const QString& suggested_path, const QStringList&) {
            suggested = QFileInfo(suggested_path).fileName();
            return platform::SaveFileChoice{path, filter};
        });
        MessageBoxes boxes;
        export_through_window(QStringLiteral("FileExport"));

        QCOMPARE(suggested, QStringLiteral("旅行.md"));
        QCOMPARE(boxes.shown().size(), size_t(1));
        QCOMPARE(boxes.shown().front().style, platform::kStyleInformation);
        QVERIFY2(boxes.shown().front().prompt.contains(path), qPrintable(boxes.shown().front().prompt));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), exporting::export_text(QStringLiteral("旅行"),
                                                    exporting::days_for_export(store_->entries_by_day(id)), format));
        // The tests' user owns the file, so its "user" bits are the owner's.
        QCOMPARE(file.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // The days chosen in the export's window, and the PDF beside the other formats: the file
    // holds those days only.
    void the_export_window_writes_the_days_chosen_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("file_name");
        QTest::newRow("Markdown") << "FileExport" << "旅行.md";
        QTest::newRow("PDF") << "FilePdf" << "旅行.pdf";
    }
    void the_export_window_writes_the_days_chosen()
    {
        QFETCH(QString, item);
        QFETCH(QString, file_name);
        const qint32 id = store_->add_journal(QStringLiteral("旅行"), QString());
        const QDate first(2026, 3, 1);
        for (int day = 0; day < 10; ++day)
            store_->add_entry(id, store::date_text(first.addDays(day)), QTime(9, 0), QStringLiteral("第%1天").arg(day));
        hand_over(id);
        QTemporaryDir dir;
        const QString path = dir.filePath(file_name);
        platform::set_save_file_answerer(
            [&](const QString&, const QString&, const QStringList&) { return platform::SaveFileChoice{path, 0}; });
        MessageBoxes boxes;
        trigger(item);
        QPointer<frmExport> window = testing::shown<frmExport>();
        QVERIFY(window);
        QTest::mouseClick(testing::child<QRadioButton>(window, "optRange"), Qt::LeftButton);
        testing::child<QDateEdit>(window, "dtpFrom")->setDate(first.addDays(2));
        testing::child<QDateEdit>(window, "dtpTo")->setDate(first.addDays(4));
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdStart"), Qt::LeftButton);
        QTRY_VERIFY(!window);
        QCOMPARE(boxes.shown().size(), size_t(1));
        QCOMPARE(boxes.shown().front().style, platform::kStyleInformation);

        std::vector<exporting::ExportDay> days;
        for (exporting::ExportDay& day : exporting::days_for_export(store_->entries_by_day(id))) {
            if (day.date >= first.addDays(2) && day.date <= first.addDays(4))
                days.push_back(std::move(day));
        }
        QCOMPARE(days.size(), size_t(3));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (file_name.endsWith(QLatin1String(".md"))) {
            QCOMPARE(file.readAll(), exporting::export_text(QStringLiteral("旅行"), days, exporting::ExportFormat::Markdown));
        } else {
            QVERIFY(file.readAll().startsWith("%PDF-"));
        }
    }

    // A window opened for one journal exports the one current when it starts: another opened
    // meanwhile, or none once the journal is deleted.
    void the_export_window_follows_the_current_journal()
    {
        const qint32 first = store_->add_journal(QStringLiteral("甲"), QString());
        const qint32 second = store_->add_journal(QStringLiteral("乙"), QString());
        store_->add_entry(first, store::date_text(QDate::currentDate()), QTime(9, 0), QStringLiteral("甲的一篇"));
        store_->add_entry(second, store::date_text(QDate::currentDate()), QTime(9, 0), QStringLiteral("乙的一篇"));
        hand_over(first);
        QTemporaryDir dir;
        QString suggested;
        platform::set_save_file_answerer([&](const QString&, const QString& suggested_path, const QStringList&) {
            suggested = QFileInfo(suggested_path).fileName();
            return platform::SaveFileChoice{dir.filePath(QStringLiteral("导出.md")), 0};
        });
        MessageBoxes boxes;
        trigger(QStringLiteral("FileExport"));
        QPointer<frmExport> window = testing::shown<frmExport>();
        QVERIFY(window);
        hand_over(second);
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdStart"), Qt::LeftButton);
        QTRY_VERIFY(!window);
        QCOMPARE(suggested, QStringLiteral("乙.md"));
        QFile file(dir.filePath(QStringLiteral("导出.md")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        QVERIFY2(written.startsWith(QStringLiteral("# 乙\n")) && written.contains(QStringLiteral("乙的一篇")) &&
                     !written.contains(QStringLiteral("甲的一篇")),
                 qPrintable(written));

        trigger(QStringLiteral("FileExport"));
        window = testing::shown<frmExport>();
        QVERIFY(window);
        session_->diary().delete_journal(QStringLiteral("乙"), QString());
        boxes.clear();
        suggested.clear();
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdStart"), Qt::LeftButton);
        QVERIFY(suggested.isEmpty());
        QCOMPARE(boxes.shown().size(), size_t(1));
        QVERIFY(boxes.shown().front().prompt.startsWith(NO_JOURNAL_OPEN_TEXT));
        window->close();
    }

    // 打印 shows the pages of the days chosen in a print preview before anything is printed.
    void printing_shows_a_preview_of_the_pages()
    {
        const qint32 id = store_->add_journal(QStringLiteral("旅行"), QString());
        for (int day = 0; day < 40; ++day)
            store_->add_entry(id, store::date_text(QDate(2026, 3, 1).addDays(day)), QTime(9, 0), QString(600, QChar(u'字')));
        hand_over(id);
        trigger(QStringLiteral("FilePrint"));
        QPointer<frmExport> window = testing::shown<frmExport>();
        QVERIFY(window);
        int pages = -1;
        QString title;
        QTimer::singleShot(0, this, [&] {
            auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            if (!preview)
                return;
            title = preview->windowTitle();
            if (auto* pages_view = preview->findChild<QPrintPreviewWidget*>())
                pages = pages_view->pageCount();
            preview->reject();
        });
        // The offscreen platform says so of any dialog that sizes itself, as Qt's preview does.
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdStart"), Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("打印预览"));
        QVERIFY2(pages > 3, qPrintable(QString::number(pages)));
        window->close();
    }

    // 取消 stops the worker: nothing at the chosen path, nothing beside it, the window stays for
    // another try, and the main window answered meanwhile.
    void cancelling_the_export_leaves_nothing()
    {
        const qint32 id = store_->add_journal(QStringLiteral("长"), QString());
        {
            // Many days in one transaction, as another program would write them.
            store::Transaction many(store_->database());
            store::Statement insert(store_->database(),
                                    "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)");
            for (int day = 0; day < 3000; ++day) {
                insert.reset();
                insert.bind(1, id)
                    .bind(2, store::date_text(QDate(2000, 1, 1).addDays(day)))
                    .bind(3, QStringLiteral("09:00:00"))
                    .bind(4, QString(400, QChar(u'字')))
                    .run();
            }
            many.commit();
        }
        hand_over(id);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("长.md"));
        platform::set_save_file_answerer(
            [&](const QString&, const QString&, const QStringList&) { return platform::SaveFileChoice{path, 0}; });
        MessageBoxes boxes;
        trigger(QStringLiteral("FileExport"));
        QPointer<frmExport> window = testing::shown<frmExport>();
        QVERIFY(window);
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdStart"), Qt::LeftButton);
        QVERIFY(window->running());
        QVERIFY(!testing::child<QPushButton>(window, "cmdStart")->isEnabled());
        click_date(QDate(2000, 1, 2)); // the main window is live while the worker writes
        QCOMPARE(day_view()->toPlainText(), exporting::day_view_layout(store_->entries_of_day(id, store::date_text(QDate(2000, 1, 2)))));
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdCancel"), Qt::LeftButton);
        QTRY_VERIFY(!window->running());
        QVERIFY(window->isVisible());
        QCOMPARE(testing::child<QLabel>(window, "lblStatus")->text(), QStringLiteral("已取消导出，没有写入文件。"));
        QCOMPARE(boxes.shown().size(), size_t(0));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{});
        QVERIFY(testing::child<QPushButton>(window, "cmdStart")->isEnabled());
        window->close();
    }

    // A protected journal whose password was not given is not current, so nothing is exported:
    // the item says so and never asks for a file.
    void export_without_a_current_journal_writes_nothing()
    {
        store_->add_journal(QStringLiteral("私人"), QStringLiteral("秘密"));
        MessageBoxes boxes;
        QTest::mouseClick(child<QWidget>("cmdOpen"), Qt::LeftButton);
        auto* select = testing::shown<frmSelect>();
        QVERIFY(select);
        auto* list = testing::child<QListWidget>(select, "lstJournals");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        testing::type_text(testing::child<QLineEdit>(select, "txtPassword"), QStringLiteral("wrong"));
        QTest::mouseClick(testing::child<QWidget>(select, "cmdOpen"), Qt::LeftButton);
        QCOMPARE(boxes.shown().size(), size_t(1)); // the wrong password
        QCOMPARE(window_->current_journal_id(), 0);

        QTemporaryDir dir;
        bool asked = false;
        platform::set_save_file_answerer([&](const QString&, const QString&, const QStringList&) {
            asked = true;
            return platform::SaveFileChoice{dir.filePath(QStringLiteral("私人.md")), 0};
        });
        boxes.clear();
        trigger(QStringLiteral("FileExport"));
        QVERIFY(!asked);
        QCOMPARE(boxes.shown().size(), size_t(1));
        QVERIFY(QDir(dir.path()).isEmpty());
        // Export and search say it the same way.
        const QString said = boxes.shown().front().prompt;
        QVERIFY2(said.startsWith(QStringLiteral("还没有打开日记。请先单击“打开”选择一本日记，")), qPrintable(said));
        trigger(QStringLiteral("FileSearch"));
        auto* search = testing::shown<frmSearch>();
        QVERIFY(search);
        const QString status = testing::child<QLabel>(search, "lblStatus")->text();
        QCOMPARE(status.left(status.indexOf(QStringLiteral("，"))), said.left(said.indexOf(QStringLiteral("，"))));
    }

    // The tests run as root, who may write into any folder: a path under a plain file fails for all.
    void a_failing_export_says_so_and_leaves_no_file()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(9, 0), QStringLiteral("内容"));
        hand_over(id);
        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("a file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString path = dir.filePath(QStringLiteral("a file/日记.md"));
        platform::set_save_file_answerer(
            [&](const QString&, const QString&, const QStringList&) { return platform::SaveFileChoice{path, 0}; });
        MessageBoxes boxes;
        export_through_window(QStringLiteral("FileExport"));
        QCOMPARE(boxes.shown().size(), size_t(1));
        QCOMPARE(boxes.shown().front().style, platform::kStyleCritical);
        QVERIFY(boxes.shown().front().prompt.startsWith(QStringLiteral("日记没有导出")));
        QVERIFY(boxes.shown().front().prompt.contains(path));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("a file")});
    }

    // A link at the chosen name is refused whatever it points to, an existing file is replaced
    // only when the user says so, and a folder the user may not write says just that. Each row
    // lists the boxes shown, "%1" standing for the path as shown.
    void export_looks_at_what_is_at_the_chosen_path_data()
    {
        QTest::addColumn<AtPath>("at_path");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QList<int>>("styles");
        QTest::addColumn<QStringList>("prompts");
        const QString link = QStringLiteral("日记没有导出：所选的位置“%1”是一个符号链接。为了安全，日记不会通过"
                                            "链接写入文件，请另选一个文件名。");
        const QString question = QStringLiteral("“日记.md”已经存在。\n要替换它吗？");
        const int critical = platform::kStyleCritical;
        QTest::newRow("link to another file")
            << AtPath::LinkToFile << platform::kAnswerOk << QList<int>{critical} << QStringList{link};
        QTest::newRow("dangling link")
            << AtPath::DanglingLink << platform::kAnswerOk << QList<int>{critical} << QStringList{link};
        QTest::newRow("existing file, answered No") << AtPath::FileKept << platform::kAnswerNo
                                                    << QList<int>{platform::kStyleQuestionNo} << QStringList{question};
        QTest::newRow("existing file, answered Yes")
            << AtPath::FileReplaced << platform::kAnswerYes
            << QList<int>{platform::kStyleQuestionNo, platform::kStyleInformation}
            << QStringList{question, QStringLiteral("日记已导出到：\n%1\n\n导出的文件没有加密，能打开这个文件的人都能读到其中的"
                                                    "日记。请妥善保管，不用时删除。")};
        QTest::newRow("folder not writable")
            << AtPath::ReadOnlyFolder << platform::kAnswerOk << QList<int>{critical}
            << QStringList{QStringLiteral("日记没有导出：没有权限写入所选的位置。\n\n%1")};
    }
    void export_looks_at_what_is_at_the_chosen_path()
    {
        QFETCH(AtPath, at_path);
        QFETCH(int, answer);
        QFETCH(QList<int>, styles);
        QFETCH(QStringList, prompts);
        if (at_path == AtPath::ReadOnlyFolder && testing::rerun_row_as_unprivileged_user())
            return;
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(9, 0), QStringLiteral("内容"));
        hand_over(id);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("日记.md"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        const auto write = [](const QString& file_path, const QByteArray& bytes) {
            QFile file(file_path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        switch (at_path) {
        case AtPath::LinkToFile:
            QVERIFY(write(elsewhere, "theirs"));
            QVERIFY(QFile::link(elsewhere, path));
            break;
        case AtPath::DanglingLink:
            QVERIFY(QFile::link(elsewhere, path));
            break;
        case AtPath::FileKept:
        case AtPath::FileReplaced:
            QVERIFY(write(path, "an older export"));
            break;
        case AtPath::ReadOnlyFolder:
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
            break;
        }
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        platform::set_save_file_answerer(
            [&](const QString&, const QString&, const QStringList&) { return platform::SaveFileChoice{path, 0}; });
        MessageBoxes boxes(answer);
        export_through_window(QStringLiteral("FileExport"));

        const QString shown_path = platform::name_for_message(QDir::toNativeSeparators(path), window_);
        QCOMPARE(boxes.shown().size(), size_t(styles.size()));
        for (qsizetype i = 0; i < styles.size(); ++i) {
            QCOMPARE(boxes.shown()[i].style, styles[i]);
            QCOMPARE(boxes.shown()[i].prompt, QString(prompts[i]).replace(QStringLiteral("%1"), shown_path));
        }
        // Nothing beside the target: no temporary file left, nothing made where a link points.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 before);
        QFile target(path);
        switch (at_path) {
        case AtPath::LinkToFile:
        case AtPath::DanglingLink: {
            QCOMPARE(QFile::symLinkTarget(path), elsewhere);
            QFile other(elsewhere);
            QCOMPARE(other.open(QIODevice::ReadOnly), at_path == AtPath::LinkToFile);
            if (other.isOpen())
                QCOMPARE(other.readAll(), QByteArrayLiteral("theirs"));
            break;
        }
        case AtPath::FileKept:
            QVERIFY(target.open(QIODevice::ReadOnly));
            QCOMPARE(target.readAll(), QByteArrayLiteral("an older export"));
            break;
        case AtPath::FileReplaced:
            QVERIFY(target.open(QIODevice::ReadOnly));
            QCOMPARE(target.readAll(), exporting::export_text(QStringLiteral("日记"),
                                                          exporting::days_for_export(store_->entries_by_day(id)),
                                                          exporting::ExportFormat::Markdown));
            break;
        case AtPath::ReadOnlyFolder:
            QVERIFY(!target.exists());
            break;
        }
    }

    // The day view's menu acts on the entry drawn where it opens, by the pointer or at the caret:
    // never on the other entry with the same text and time.
    void the_day_views_menu_changes_the_entry_where_it_opens_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("by_keyboard");
        QTest::newRow("the first, by the mouse") << 0 << false;
        QTest::newRow("the second of two alike, by the mouse") << 1 << false;
        QTest::newRow("the second of two alike, from the keyboard") << 1 << true;
        QTest::newRow("the last, from the keyboard") << 2 << true;
    }
    void the_day_views_menu_changes_the_entry_where_it_opens()
    {
        QFETCH(int, target);
        QFETCH(bool, by_keyboard);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QStringLiteral("pw"));
        const QString today = store::date_text(QDate::currentDate());
        store_->add_entry(id, today, QTime(8, 0), QStringLiteral("一样的话"));
        store_->add_entry(id, today, QTime(8, 0), QStringLiteral("一样的话"));
        store_->add_entry(id, today, QTime(21, 30, 5), QStringLiteral("晚上"));
        session_->diary().open_journal(QStringLiteral("日记"), QStringLiteral("pw"));
        const auto before = store_->entries_of_day(id, today);

        QMenu* menu = open_day_menu(text_place_of(target), by_keyboard);
        QVERIFY(menu);
        QAction* edit = menu->findChild<QAction*>(QStringLiteral("EntryEdit"));
        QCOMPARE(edit->text(), QStringLiteral("修改这一篇(&E)..."));
        QCOMPARE(menu->findChild<QAction*>(QStringLiteral("EntryDelete"))->text(), QStringLiteral("删除这一篇(&D)"));
        choose(menu, edit, by_keyboard ? Qt::Key_E : Qt::Key_unknown);

        frmEditEntry* editor = window_->findChild<frmEditEntry*>();
        QVERIFY(editor);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        QCOMPARE(editor->windowTitle(), QStringLiteral("修改日记"));
        QCOMPARE(testing::child<QLabel>(editor, "lblWhen")->text(),
                 today + QLatin1Char(' ') + store::time_text(before.at(target).entry_time));
        auto* box = testing::child<QPlainTextEdit>(editor, "txtEntry");
        auto* save = testing::child<QPushButton>(editor, "cmdSave");
        QCOMPARE(box->toPlainText(), before.at(target).entry);
        QCOMPARE(save->text(), QStringLiteral("保存(&S)"));
        QVERIFY(!save->isEnabled());
        box->selectAll();
        box->insertPlainText(QStringLiteral("改过的\n两行"));
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY(!window_->findChild<frmEditEntry*>());

        const auto after = store_->entries_of_day(id, today);
        QCOMPARE(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].rowid, before[i].rowid);
            QCOMPARE(after[i].entry_time, before[i].entry_time);
            QCOMPARE(after[i].entry, int(i) == target ? QStringLiteral("改过的\n两行") : before[i].entry);
        }
        QCOMPARE(day_view()->toPlainText(), exporting::day_view_layout(after));
    }

    // "保存" waits for a real change; emptying the box is none; Esc and "取消" change nothing.
    void the_edit_window_saves_only_a_real_change()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const QString today = store::date_text(QDate::currentDate());
        store_->add_entry(id, today, QTime(8, 0), QStringLiteral("原来的"));
        hand_over(id);
        for (const bool by_escape : {true, false}) {
            choose(open_day_menu(text_place_of(0), false), nullptr, Qt::Key_E);
            frmEditEntry* editor = window_->findChild<frmEditEntry*>();
            QVERIFY(editor);
            QVERIFY(QTest::qWaitForWindowActive(editor));
            auto* box = testing::child<QPlainTextEdit>(editor, "txtEntry");
            auto* save = testing::child<QPushButton>(editor, "cmdSave");
            box->selectAll();
            box->insertPlainText(QStringLiteral("原来"));
            QVERIFY(save->isEnabled());
            box->insertPlainText(QStringLiteral("的"));
            QVERIFY(!save->isEnabled()); // the same text again
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete);
            QVERIFY(!save->isEnabled());
            box->insertPlainText(QStringLiteral("不要了"));
            if (by_escape)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(testing::child<QPushButton>(editor, "cmdCancel"), Qt::LeftButton);
            QTRY_VERIFY(!window_->findChild<frmEditEntry*>());
        }
        QCOMPARE(texts_of_day(id, today), QStringList{"原来的"});
    }

    // Deleting asks first, No the default; the day is drawn again, and its last entry takes the
    // calendar's bold mark with it.
    void the_day_views_menu_deletes_the_entry_where_it_opens_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("only_entry");
        QTest::newRow("No keeps it") << platform::kAnswerNo << false;
        QTest::newRow("Yes deletes that one") << platform::kAnswerYes << false;
        QTest::newRow("Yes deletes the day's last") << platform::kAnswerYes << true;
    }
    void the_day_views_menu_deletes_the_entry_where_it_opens()
    {
        QFETCH(int, answer);
        QFETCH(bool, only_entry);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const QDate today = QDate::currentDate();
        const QString day = store::date_text(today);
        store_->add_entry(id, day, QTime(8, 0), QStringLiteral("一样的话"));
        if (!only_entry)
            store_->add_entry(id, day, QTime(8, 0), QStringLiteral("一样的话"));
        hand_over(id);
        QVERIFY(is_bold(today));
        const auto before = store_->entries_of_day(id, day);
        const int target = int(before.size()) - 1;

        MessageBoxes boxes(answer);
        choose(open_day_menu(text_place_of(target), true), nullptr, Qt::Key_D);
        QCOMPARE(boxes.shown().size(), size_t(1));
        QCOMPARE(boxes.shown().front().prompt, QStringLiteral("确定要删除这一篇日记吗？"));
        QCOMPARE(boxes.shown().front().style, platform::kStyleQuestionNo);

        const auto after = store_->entries_of_day(id, day);
        if (answer != platform::kAnswerYes) {
            QCOMPARE(after.size(), before.size());
            return;
        }
        QCOMPARE(after.size(), before.size() - 1);
        for (const auto& entry : after)
            QVERIFY(entry.rowid != before.at(target).rowid);
        QCOMPARE(day_view()->toPlainText(), after.empty() ? NO_DATA_TEXT : exporting::day_view_layout(after));
        QCOMPARE(is_bold(today), !after.empty());
    }

    // Where no entry is drawn (no journal, a day without entries, below the last one) the
    // entry commands are there but disabled, beside the text box's own.
    void the_entry_commands_are_off_where_no_entry_is()
    {
        QMenu* menu = open_day_menu(0, false);
        QVERIFY(menu);
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("EntryEdit"))->isEnabled());
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("EntryDelete"))->isEnabled());
        menu->close();
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(8, 0), QStringLiteral("一篇"));
        hand_over(id);
        menu = open_day_menu(day_view()->document()->characterCount() - 1, false);
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("EntryEdit"))->isEnabled());
        QVERIFY(menu->actions().size() > 3); // copy and select all stay
        menu->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    // The menus from the keyboard: F10 opens the menu bar and the arrows move through it, F1 the
    // help file, Shift+F10 the day view's menu at the caret; the corrections are in the File menu
    // too, on the entry at the caret.
    void the_menus_answer_the_keyboard()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(8, 0), QStringLiteral("第一篇"));
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(9, 0), QStringLiteral("第二篇"));
        hand_over(id);
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        writing_box()->setFocus();
        // The offscreen platform says so for each menu that opens: the File menu, the Format
        // menu, the day view's menu.
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the keyboard");
        QTest::keyClick(writing_box(), Qt::Key_F10);
        QTRY_COMPARE(QApplication::activePopupWidget(), window_->findChild<QMenu*>(QStringLiteral("FileMenu")));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
        QTRY_COMPARE(QApplication::activePopupWidget(), window_->findChild<QMenu*>(QStringLiteral("FormatMenu")));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : window_.data(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(writing_box()->toPlainText().isEmpty());

        day_view()->setFocus();
        QTextCursor cursor = day_view()->textCursor();
        cursor.setPosition(text_place_of(1));
        day_view()->setTextCursor(cursor);
        QTest::keyClick(day_view(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QVERIFY(QApplication::activePopupWidget()->findChild<QAction*>(QStringLiteral("EntryEdit"))->isEnabled());
        QApplication::activePopupWidget()->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // 删除这一篇 from the File menu takes the entry at the caret, after its question.
        MessageBoxes boxes(platform::kAnswerYes);
        auto* file = window_->findChild<QMenu*>(QStringLiteral("FileMenu"));
        emit file->aboutToShow();
        QAction* remove = window_->findChild<QAction*>(QStringLiteral("FileEntryDelete"));
        QVERIFY(remove->isEnabled());
        remove->trigger();
        QStringList left;
        for (const auto& entry : testing::entries_of_journal(*store_, id))
            left << entry.entry;
        QCOMPARE(left, QStringList{QStringLiteral("第一篇")});
        QCOMPARE(boxes.shown().size(), size_t(1));

        QTest::keyClick(day_view(), Qt::Key_F1);
        QTRY_VERIFY(platform::help_viewer(session_->windows()));
    }

    // The help's page on the main window names every command of its menus, as the menus caption
    // them (without the access key's "&").
    void the_help_names_every_menu_command()
    {
        QFile page(QStringLiteral(SORVIK_HELP_SOURCE_DIR "/main_window.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString help = QString::fromUtf8(page.readAll());
        QStringList missing;
        for (QMenu* menu : window_->menuBar()->findChildren<QMenu*>()) {
            for (QAction* action : menu->actions()) {
                if (action->isSeparator() || action->menu())
                    continue;
                const QString caption = QString(action->text()).remove(QLatin1Char('&')).remove(QStringLiteral("..."));
                if (!help.contains(caption))
                    missing << caption;
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    void exit_closes_the_window()
    {
        QTest::mouseClick(child<QWidget>("cmdExit"), Qt::LeftButton);
        QTRY_VERIFY(window_.isNull());
    }

private:
    // The offscreen platform cannot grab the keyboard for a menu, and says so once per menu.
    static void ignore_popup_grab()
    {
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the keyboard");
    }
    template <typename T> T* child(const char* name) const { return testing::child<T>(window_, name); }
    QCalendarWidget* calendar() const { return child<QCalendarWidget>("MonthView1"); }
    QPlainTextEdit* day_view() const { return child<QPlainTextEdit>("txtJournal"); }
    QPlainTextEdit* writing_box() const { return child<QPlainTextEdit>("txtEntry"); }
    QPushButton* add_button() const { return child<QPushButton>("cmdAddEntry"); }

    void hand_over(qint32 id)
    {
        session_->diary().open_journal(name_of(id), QString());
    }
    QString name_of(qint32 id) const
    {
        for (const auto& journal : store_->journals())
            if (journal.journal_id == id)
                return journal.name;
        return {};
    }
    void click_date(const QDate& date)
    {
        calendar()->setSelectedDate(date);
        emit calendar()->clicked(date);
    }
    void write_and_add(const QString& text)
    {
        // Typed in as a paste would: key events carry Latin-1 only.
        writing_box()->setFocus();
        writing_box()->insertPlainText(text);
        QVERIFY(add_button()->isEnabled());
        QTest::mouseClick(add_button(), Qt::LeftButton);
    }
    void trigger(const QString& name) { window_->findChild<QAction*>(name)->trigger(); }
    // The export's window, opened by the menu item, started, and waited for until its worker is done.
    void export_through_window(const QString& item)
    {
        trigger(item);
        QPointer<frmExport> window = testing::shown<frmExport>();
        QVERIFY(window);
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdStart"), Qt::LeftButton);
        QTRY_VERIFY(!window || !window->running());
    }
    // A place inside the text of the day view's entry number `n` (each entry: a time line, a
    // one-line text, an empty line).
    int text_place_of(int n) const { return day_view()->document()->findBlockByNumber(3 * n + 1).position() + 1; }
    // Opens the day view's menu as the user does: a right click at that place, or the menu key
    // with the caret there.
    QMenu* open_day_menu(int place, bool by_keyboard)
    {
        ignore_popup_grab();
        QTextCursor caret(day_view()->document());
        caret.setPosition(place);
        if (by_keyboard) {
            day_view()->setFocus();
            day_view()->setTextCursor(caret);
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
            QApplication::sendEvent(day_view(), &event);
        } else {
            const QPoint at = day_view()->cursorRect(caret).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, day_view()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(day_view()->viewport(), &event);
        }
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Takes the command from the open menu: by its access key, or by clicking it.
    void choose(QMenu* menu, QAction* action, Qt::Key access_key)
    {
        QVERIFY(menu);
        if (access_key != Qt::Key_unknown)
            QTest::keyClick(menu, access_key);
        else
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
    QStringList texts_of_day(qint32 id, const QString& day) const
    {
        QStringList texts;
        for (const auto& entry : store_->entries_of_day(id, day))
            texts << entry.entry;
        return texts;
    }

    QStringList menu_captions(const char* name) const
    {
        QStringList captions;
        for (QAction* action : child<QMenu>(name)->actions())
            captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return captions;
    }
    bool is_bold(const QDate& date) const { return calendar()->dateTextFormat(date).fontWeight() == QFont::Bold; }

    struct Ink {
        qreal top, bottom, widest;
    };
    // Where the label's text puts ink, in the label's coordinates: Qt's own line layout (the
    // one QPainter::drawText uses for a label), each line's glyphs measured tight, the lines
    // placed by the label's vertical alignment. A face's line box is often taller than its
    // glyphs, so a single line may overhang a low box unseen; a cut glyph is what counts.
    static Ink ink_of(const QLabel* label, int width)
    {
        const QFontMetricsF metrics(label->font());
        // As QPainter::drawText does, a line break of the text becomes a line separator; a label
        // with a buddy shows its "&" as the underline of the next letter.
        QString text = label->text();
        if (label->buddy())
            text.remove(QRegularExpression(QStringLiteral("&(?!&)"))).replace(QStringLiteral("&&"), QStringLiteral("&"));
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(text, label->font());
        QTextOption option;
        option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
        layout.setTextOption(option);
        struct Line {
            qreal y;
            qreal ascent;
            QString text;
        };
        std::vector<Line> lines;
        qreal height = 0;
        if (const auto* title = qobject_cast<const WrappedTitleLabel*>(label)) {
            // It draws its own lines, one line spacing apart.
            for (const QString& text : title->wrapped_lines(width)) {
                lines.push_back({height, metrics.ascent(), text.trimmed()});
                height += metrics.lineSpacing();
            }
            height -= metrics.leading();
        }
        layout.beginLayout();
        for (QTextLine line = lines.empty() ? layout.createLine() : QTextLine(); line.isValid();
             line = layout.createLine()) {
            line.setLineWidth(width);
            height = std::ceil(height + (lines.empty() ? 0 : metrics.leading()));
            lines.push_back({height, line.ascent(),
                             text.mid(line.textStart(), line.textLength()).trimmed()});
            height += line.height();
        }
        layout.endLayout();
        const QRect box = label->contentsRect();
        qreal offset = box.top();
        if (label->alignment() & Qt::AlignVCenter)
            offset += (box.height() - height) / 2;
        else if (label->alignment() & Qt::AlignBottom)
            offset += box.height() - height;
        Ink ink{1e9, -1e9, 0};
        for (const Line& line : lines) {
            if (line.text.isEmpty())
                continue;
            const QRectF glyphs = metrics.tightBoundingRect(line.text);
            const qreal baseline = offset + line.y + line.ascent;
            ink.top = std::min(ink.top, baseline + glyphs.top());
            ink.bottom = std::max(ink.bottom, baseline + glyphs.bottom());
            ink.widest = std::max(ink.widest, metrics.horizontalAdvance(line.text));
        }
        return ink;
    }

    QPointer<frmJournal> window_;
};

QTEST_MAIN(TestFrmJournal)
#include "tst_frmjournal.moc"
