// The journal selection window driven as the user drives it: listing, selecting, opening with and
// without a password, deleting, turning to a new journal, renaming a journal and changing its
// password from the list's menu, and what happens when the store fails or changes under the window.

#include "frmJournal.h"
#include "frmPassword.h"
#include "frmRename.h"
#include "frmSelect.h"
#include "journal_store.h"
#include "messagebox.h"
#include "product.h"
#include "session.h"
#include "diaryfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using store::StoreError;

namespace {

// The tests for opening, deleting and changing a password all compare against these two texts, so
// the three commands must word a wrong password identically. The password-change test also uses
// the prompt to tell which refusal it is looking at.
const QString kWrongPasswordPrompt = QStringLiteral("密码输入错误，请重新输入！");
const QString kWrongPasswordTitle = QStringLiteral("密码错误");

// Collects the texts in row order, so one comparison with a QStringList checks the number of rows,
// their order and their exact spelling together. An empty list gives an empty QStringList.
QStringList item_texts(const QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}




// Looks through the application's top-level windows by object name, for a window that the test has
// no pointer to. A hidden window does not count: the search passes over it and goes on to the next
// one.
bool is_shown(const char* object_name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String(object_name) && window->isVisible())
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table of rows for the
// slot of the same name without the ending. The store, the session, the temporary files and the
// recorded message boxes come from the fixture, while window_ follows the window under test. The
// usual order is to fill the store, show the main window if it matters, call show(), then act with
// mouse and keys. Helpers stand under plain "private:" so that Qt Test does not take them for
// tests.
class TestFrmSelect : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:

    // Qt Test calls this before each test and again before each data row, so the journals one row
    // adds are not carried by this class into the next. No window is shown here; a test shows what
    // it needs.
    void init() { init_diary(Connection | Boxes); }
    void cleanup()
    {
        cleanup_fixture();
        // The override cursor belongs to the whole application, so one left set would last into
        // the following tests. Checking here fails the very test whose command did not restore it.
        QVERIFY(!QApplication::overrideCursor());
    }

    void an_empty_store_lists_nothing_and_offers_only_new_and_cancel()
    {
        show();
        QCOMPARE(list()->count(), 0);
        QVERIFY(!button("cmdOpen")->isEnabled());
        QVERIFY(!button("cmdDelete")->isEnabled());
        QVERIFY(button("cmdNew")->isEnabled());
        QVERIFY(button("cmdExit")->isEnabled());
        QCOMPARE(window_->windowTitle(), QStringLiteral("选择日记"));
        // Samples the picture as painted, close to the corner where no control lies, so the
        // background colour is tested by its effect and not by a palette setting.
        QCOMPARE(window_->grab().toImage().pixelColor(2, 2), QColor(255, 224, 192));
    }

    void journals_are_listed_as_stored_in_table_order_with_nothing_selected()
    {
        // The order is neither ascending nor descending by character code, so a list that sorted
        // its names would fail. The quotes and the outer spaces show that names reach the list
        // unaltered and untrimmed.
        const QStringList names{"丙", "Tom's \"diary\"", "甲", " 空格 "};
        for (const QString& name : names)
            store_->add_journal(name, QString());
        show();
        QCOMPARE(item_texts(list()), names);
        QVERIFY(list()->selectedItems().isEmpty());
        QVERIFY(!button("cmdOpen")->isEnabled());
        QVERIFY(!button("cmdDelete")->isEnabled());
    }

    void selecting_a_row_enables_open_and_delete_data()
    {
        // Both ways of selecting must enable the buttons, since a user may reach a row without a
        // click.
        QTest::addColumn<bool>("by_keyboard");
        QTest::newRow("mouse") << false;
        QTest::newRow("keyboard") << true;
    }
    void selecting_a_row_enables_open_and_delete()
    {
        QFETCH(bool, by_keyboard);
        store_->add_journal(QStringLiteral("甲"), QString());
        store_->add_journal(QStringLiteral("乙"), QString());
        show();
        if (by_keyboard) {
            // Two presses end on row 1 whether the first lands on row 0 or on row 1, because Down
            // on the last row stays there.
            list()->setFocus();
            QTest::keyClick(list(), Qt::Key_Down);
            QTest::keyClick(list(), Qt::Key_Down);
        } else {
            click_row(1);
        }
        QCOMPARE(list()->selectedItems().size(), 1);
        QCOMPARE(list()->selectedItems().front()->text(), QStringLiteral("乙"));
        QVERIFY(button("cmdOpen")->isEnabled());
        QVERIFY(button("cmdDelete")->isEnabled());
    }

    void an_unprotected_journal_opens_whatever_the_box_holds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty box") << QStringLiteral("日记") << QString();
        QTest::newRow("something typed") << QStringLiteral("日记") << QStringLiteral("whatever");
        // Each hostile name becomes a row of its own under its tag, so a failure tells which name
        // broke. The box holds "x" in these rows, which an unprotected journal has to ignore.
        for (const testing::NamedText& name : testing::hostile_journal_names())
            QTest::newRow(name.tag) << name.text << QStringLiteral("x");
    }
    void an_unprotected_journal_opens_whatever_the_box_holds()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        // Another journal takes row 0, so the one to open is at row 1. A command that opened the
        // first row instead of the selected one would give the wrong caption and id.
        store_->add_journal(QStringLiteral("别的"), QString());
        const qint32 id = store_->add_journal(name, QString());
        auto* main = show_main_window();
        show();
        click_row(1);
        testing::type_text(password(), typed);
        QTest::mouseClick(button("cmdOpen"), Qt::LeftButton);

        QVERIFY(boxes_->shown().empty());
        QCOMPARE(main->windowTitle(), CAPTION_PREFIX + name);
        QCOMPARE(main->current_journal_id(), id);
        // A journal opens at today's date, whatever entries it has.
        QCOMPARE(main->current_date_text(), store::date_text(QDate::currentDate()));
        // The window goes away through the event loop, not within the click, so the test waits
        // until the QPointer turns null. Until then window_ may still point to a closing window.
        QTRY_VERIFY(!window_);
        // The main window that was already there has to be reused, not replaced by a second one.
        QCOMPARE(session_->main_window(), main);
    }

    void a_protected_journal_opens_only_with_its_exact_password_data()
    {
        // The same rows serve the deletion test below, which keeps the two commands to one rule
        // about what counts as the exact password.
        testing::add_exact_password_rows();
    }
    void a_protected_journal_opens_only_with_its_exact_password()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        store_->add_journal(QStringLiteral("公开"), QString());
        const qint32 id = store_->add_journal(QStringLiteral("私人"), stored);
        auto* main = show_main_window();
        show();
        click_row(1);
        testing::type_text(password(), typed);
        QTest::mouseClick(button("cmdOpen"), Qt::LeftButton);
        // Checked right after the click, for the accepted and the refused password alike: neither
        // way out of the command may leave the busy cursor behind.
        QVERIFY(!QApplication::overrideCursor());

        if (opens) {
            QVERIFY(boxes_->shown().empty());
            QCOMPARE(main->windowTitle(), CAPTION_PREFIX + QStringLiteral("私人"));
            QCOMPARE(main->current_journal_id(), id);
            QTRY_VERIFY(!window_);
            return;
        }
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().prompt, kWrongPasswordPrompt);
        QCOMPARE(boxes_->shown().front().title, kWrongPasswordTitle);
        QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
        // After a refusal the user can try again at once: the window stays, the row stays selected
        // and both commands stay enabled. The password box alone is emptied.
        QVERIFY(window_ && window_->isVisible());
        QVERIFY(password()->text().isEmpty());
        QCOMPARE(list()->currentRow(), 1);
        QVERIFY(list()->item(1)->isSelected());
        QVERIFY(button("cmdOpen")->isEnabled());
        QVERIFY(button("cmdDelete")->isEnabled());
        QCOMPARE(main->windowTitle(), PRODUCT_CAPTION);
        // An id of 0 means that the main window has no journal open; here it shows that a refused
        // password opened nothing.
        QCOMPARE(main->current_journal_id(), 0);
    }

    // Opening must not depend on the main window the program started with.
    void opening_after_the_main_window_closed_shows_a_new_one_with_the_journal()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        // The entry is dated today because a journal opens at today's page; under another date its
        // text would not be in the day view checked at the end.
        store_->add_entry(id, store::date_text(QDate::currentDate()), QTime(9, 30), QStringLiteral("今天的事"));
        QPointer<frmJournal> first = show_main_window();
        show();
        first->close();
        // The first window must really be deleted, not just hidden, before the session can be
        // asked whether it has dropped it. The selection window stays open meanwhile and is used
        // afterwards.
        QTRY_VERIFY(!first);
        QVERIFY(!session_->main_window());

        click_row(0);
        QTest::mouseClick(button("cmdOpen"), Qt::LeftButton);
        QVERIFY(boxes_->shown().empty());
        frmJournal* main = session_->main_window();
        QVERIFY(main);
        QVERIFY(main->isVisible());
        QCOMPARE(main->windowTitle(), CAPTION_PREFIX + QStringLiteral("日记"));
        QCOMPARE(main->current_journal_id(), id);
        // Finding the entry's text proves that the new window loaded the journal's page and did
        // not merely take over its caption.
        QVERIFY(testing::day_view_text(main).contains(QStringLiteral("今天的事")));
        QTRY_VERIFY(!window_);
    }

    void delete_asks_first_and_removes_the_journal_with_every_entry_data()
    {
        testing::add_hostile_name_rows();
    }
    void delete_asks_first_and_removes_the_journal_with_every_entry()
    {
        QFETCH(QString, name);
        // The journal to delete stands between two others, so the test can see that the neighbours
        // on both sides survive and keep their order.
        const qint32 before = store_->add_journal(QStringLiteral("之前"), QString());
        const qint32 id = store_->add_journal(name, QStringLiteral("pw"));
        const qint32 after = store_->add_journal(QStringLiteral("之后"), QString());
        for (int i = 0; i < 3; ++i)
            store_->add_entry(id, QStringLiteral("day %1").arg(i), QTime(8, i), QStringLiteral("gone"));
        // This entry has the same date text and time as the first entry of the doomed journal:
        // "day 0" at 8:00. A delete that matched entries by date and time without the journal's id
        // would remove it too.
        store_->add_entry(before, QStringLiteral("day 0"), QTime(8, 0), QStringLiteral("kept"));
        show();
        click_row(1);

        // Answers are queued before the click that raises the box. The password box is still empty
        // here although the journal is protected, and yet just one box appears: the question comes
        // before the password check, and "No" ends the command there.
        boxes_->answer_next(platform::kAnswerNo);
        QTest::mouseClick(button("cmdDelete"), Qt::LeftButton);
        QCOMPARE(boxes_->shown().size(), size_t(1));
        // A name too long for the screen is shown shortened; the stored name stays whole.
        const QString shown = platform::name_for_message(name, window_);
        QCOMPARE(boxes_->shown().front().prompt, QStringLiteral("确定要删除\n") + shown + QStringLiteral("?"));
        QCOMPARE(boxes_->shown().front().title, QStringLiteral("删除") + shown + QStringLiteral("?"));
        // Keeps the shortened form below 300 characters, so that even the longest of the hostile
        // names leaves a message of bounded length.
        QVERIFY(shown.size() < 300);
        QCOMPARE(boxes_->shown().front().style, platform::kStyleQuestionYes);
        QVERIFY(store_->journal_by_name(name));
        QCOMPARE(testing::entries_of_journal(*store_, id).size(), size_t(3));
        QCOMPARE(list()->count(), 3);
        QVERIFY(list()->item(1)->isSelected());
        QVERIFY(button("cmdDelete")->isEnabled());

        // Forgets the first question, so that the count of one below refers to the second attempt
        // alone.
        boxes_->clear();
        testing::type_text(password(), QStringLiteral("pw"));
        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(button("cmdDelete"), Qt::LeftButton);
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QVERIFY(!store_->journal_by_name(name));
        // What was typed belonged to the deleted journal, so it must not stay for the next one
        // selected.
        QVERIFY(password()->text().isEmpty());
        QVERIFY(testing::entries_of_journal(*store_, id).empty());
        QCOMPARE(testing::entries_of_journal(*store_, before).size(), size_t(1));
        QCOMPARE(store_->journals().size(), size_t(2));
        // The last journal left has the id handed out for the third, so the right row went and not
        // merely one of three.
        QCOMPARE(store_->journals().back().journal_id, after);
        QCOMPARE(item_texts(list()), (QStringList{"之前", "之后"}));
        QVERIFY(list()->selectedItems().isEmpty());
        QVERIFY(!button("cmdOpen")->isEnabled());
        QVERIFY(!button("cmdDelete")->isEnabled());
        QVERIFY(window_ && window_->isVisible());
    }

    // Deleting takes every entry for good, so a protected journal needs its password for it
    // exactly as for opening; a wrong one gets the same stop box and changes nothing.
    void deleting_a_protected_journal_needs_its_exact_password_data()
    {
        testing::add_exact_password_rows();
    }
    void deleting_a_protected_journal_needs_its_exact_password()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        // The column is named for the opening test; here true means that the typed password lets
        // the deletion go through.
        QFETCH(bool, opens);
        store_->add_journal(QStringLiteral("公开"), QString());
        const qint32 id = store_->add_journal(QStringLiteral("私人"), stored);
        store_->add_entry(id, QStringLiteral("d"), QTime(9, 0), QStringLiteral("秘密"));
        show();
        click_row(1);
        testing::type_text(password(), typed);
        // The question is answered with "Yes" in every row, so that the password alone decides the
        // outcome.
        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(button("cmdDelete"), Qt::LeftButton);
        QVERIFY(!QApplication::overrideCursor());

        if (opens) {
            QCOMPARE(boxes_->shown().size(), size_t(1)); // the question only
            QVERIFY(!store_->journal_by_name(QStringLiteral("私人")));
            QCOMPARE(item_texts(list()), QStringList{QStringLiteral("公开")});
            return;
        }
        // The question comes first and the stop box second, so back() is the refusal and front()
        // would be the question.
        QCOMPARE(boxes_->shown().size(), size_t(2));
        QCOMPARE(boxes_->shown().back().prompt, kWrongPasswordPrompt);
        QCOMPARE(boxes_->shown().back().title, kWrongPasswordTitle);
        QCOMPARE(boxes_->shown().back().style, platform::kStyleCritical);
        QVERIFY(store_->journal_by_name(QStringLiteral("私人")));
        QCOMPARE(testing::entries_of_journal(*store_, id).size(), size_t(1));
        QVERIFY(password()->text().isEmpty());
        QCOMPARE(item_texts(list()), (QStringList{"公开", "私人"}));
        QVERIFY(list()->item(1)->isSelected());
        QVERIFY(button("cmdDelete")->isEnabled());
        QVERIFY(window_ && window_->isVisible());
    }

    void deleting_the_only_journal_leaves_an_empty_list()
    {
        // With the last row gone there is nothing left to select, so both commands must be
        // disabled again as they are for an empty store.
        store_->add_journal(QStringLiteral("唯一"), QString());
        show();
        click_row(0);
        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(button("cmdDelete"), Qt::LeftButton);
        QVERIFY(store_->journals().empty());
        QCOMPARE(list()->count(), 0);
        QVERIFY(!button("cmdOpen")->isEnabled());
        QVERIFY(!button("cmdDelete")->isEnabled());
    }

    void a_delete_that_fails_changes_nothing_and_says_so()
    {
        store_->add_journal(QStringLiteral("甲"), QString());
        const qint32 id = store_->add_journal(QStringLiteral("乙"), QString());
        // Three entries give the deletion something to undo; a journal without any would look
        // unchanged even if the entries were not restored.
        for (int i = 0; i < 3; ++i)
            store_->add_entry(id, QStringLiteral("d"), QTime(9, i), QStringLiteral("entry"));
        // The entries go first; refusing the journal row's delete fails the last step.
        temp_->exec("CREATE TRIGGER keep_journals BEFORE DELETE ON journals "
                    "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END;");
        show();
        click_row(1);
        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(button("cmdDelete"), Qt::LeftButton);

        QCOMPARE(boxes_->shown().size(), size_t(2));
        // The failure is the second box, after the question. Its text has to name the journal and
        // to say that nothing was changed, which the checks after it then verify in the store and
        // in the list.
        const auto& failure = boxes_->shown().back();
        QCOMPARE(failure.style, platform::kStyleCritical);
        QVERIFY(failure.prompt.contains(QStringLiteral("乙")));
        QVERIFY(failure.prompt.contains(QStringLiteral("没有改动")));
        QVERIFY(store_->journal_by_name(QStringLiteral("乙")));
        // RAISE(ABORT) undoes just the statement that fired the trigger, not the ones before it.
        // All three entries can be back only if the whole deletion is undone as one transaction.
        QCOMPARE(testing::entries_of_journal(*store_, id).size(), size_t(3));
        QCOMPARE(item_texts(list()), (QStringList{"甲", "乙"}));
        QVERIFY(list()->item(1)->isSelected());
        QVERIFY(button("cmdDelete")->isEnabled());
    }

    void deleting_the_journal_the_main_window_shows_puts_it_back_to_its_start()
    {
        store_->add_journal(QStringLiteral("别的"), QString());
        const qint32 id = store_->add_journal(QStringLiteral("当前"), QString());
        auto* main = show_main_window();
        // Opens the journal through the diary and not through the selection window, which would
        // close on success and is needed for the two deletions.
        session_->diary().open_journal(QStringLiteral("当前"), QString());
        show();

        // First the journal that is not open: the main window must not react to a deletion that
        // does not concern it.
        click_row(0);
        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(button("cmdDelete"), Qt::LeftButton);
        QCOMPARE(main->current_journal_id(), id);
        QCOMPARE(main->windowTitle(), CAPTION_PREFIX + QStringLiteral("当前"));

        // Row 0 again, but another journal: once "别的" is gone, "当前" moves up from row 1 to row 0.
        click_row(0);
        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(button("cmdDelete"), Qt::LeftButton);
        QCOMPARE(main->current_journal_id(), 0);
        QCOMPARE(main->windowTitle(), PRODUCT_CAPTION);
    }

    void a_journal_deleted_elsewhere_is_reported_and_the_list_refilled_data()
    {
        // Both commands act on the selected row, so both can meet a journal that no longer exists.
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("open") << QByteArray("cmdOpen");
        QTest::newRow("delete") << QByteArray("cmdDelete");
    }
    void a_journal_deleted_elsewhere_is_reported_and_the_list_refilled()
    {
        QFETCH(QByteArray, command);
        store_->add_journal(QStringLiteral("留下"), QString());
        store_->add_journal(QStringLiteral("消失"), QString());
        auto* main = show_main_window();
        show();
        click_row(1);
        // Deletes straight from the store, so the window still lists the name and keeps it
        // selected until a command finds out.
        store_->delete_journal(QStringLiteral("消失"));

        boxes_->answer_next(platform::kAnswerYes); // the delete confirmation, if asked
        QTest::mouseClick(button(command.constData()), Qt::LeftButton);
        // Takes the last box because the number differs by command: deleting may ask its question
        // before the report.
        const auto& report = boxes_->shown().back();
        QCOMPARE(report.style, platform::kStyleCritical);
        QVERIFY(report.prompt.contains(QStringLiteral("消失")));
        QVERIFY(report.prompt.contains(QStringLiteral("不存在")));
        // The refilled list has lost the missing journal and with it the selection, so the user
        // cannot run into the same report again from the same row.
        QCOMPARE(item_texts(list()), QStringList{"留下"});
        QVERIFY(list()->selectedItems().isEmpty());
        QVERIFY(!button("cmdOpen")->isEnabled());
        QVERIFY(!button("cmdDelete")->isEnabled());
        QVERIFY(window_ && window_->isVisible());
        QCOMPARE(main->current_journal_id(), 0);
    }

    void a_store_failure_while_opening_leaves_everything_as_it_was()
    {
        store_->add_journal(QStringLiteral("甲"), QString());
        auto* main = show_main_window();
        show();
        click_row(0);
        // The typed text is there to be found again: a store failure says nothing about the
        // password, so the box must keep it, unlike after a wrong one.
        testing::type_text(password(), QStringLiteral("typed"));
        // A store whose journals table went missing behind the window's back.
        temp_->exec("ALTER TABLE journals RENAME TO journals_elsewhere");
        QTest::mouseClick(button("cmdOpen"), Qt::LeftButton);

        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
        QVERIFY(boxes_->shown().front().prompt.contains(QStringLiteral("甲")));
        QVERIFY(window_ && window_->isVisible());
        // The list must stay filled. Reading the journals again at this point would fail too,
        // since their table has gone.
        QCOMPARE(item_texts(list()), QStringList{"甲"});
        QVERIFY(list()->item(0)->isSelected());
        QCOMPARE(password()->text(), QStringLiteral("typed"));
        QCOMPARE(main->current_journal_id(), 0);
        QCOMPARE(main->windowTitle(), PRODUCT_CAPTION);
    }

    void new_and_cancel_close_the_window_without_touching_the_store_data()
    {
        QTest::addColumn<QByteArray>("command");
        // Both buttons close this window; the column tells whether another one has to take its
        // place.
        QTest::addColumn<bool>("new_window_shown");
        QTest::newRow("新建") << QByteArray("cmdNew") << true;
        QTest::newRow("取消") << QByteArray("cmdExit") << false;
    }
    void new_and_cancel_close_the_window_without_touching_the_store()
    {
        QFETCH(QByteArray, command);
        QFETCH(bool, new_window_shown);
        store_->add_journal(QStringLiteral("甲"), QString());
        show();
        click_row(0);
        QTest::mouseClick(button(command.constData()), Qt::LeftButton);
        QTRY_VERIFY(!window_);
        // Asked once the selection window is gone, so the new-journal window must be able to
        // outlive the one that brought it up.
        QCOMPARE(is_shown("frmNew"), new_window_shown);
        QVERIFY(boxes_->shown().empty());
        QCOMPARE(store_->journals().size(), size_t(1));
    }

    void there_is_one_window_and_it_loads_afresh_after_closing()
    {
        store_->add_journal(QStringLiteral("甲"), QString());
        show();
        click_row(0);
        testing::type_text(password(), QStringLiteral("pw"));
        // Added while the window is open, so the two cases can be told apart: calling the open
        // window again must not reload it, opening it after closing must.
        store_->add_journal(QStringLiteral("乙"), QString());

        // A second call returns the window already there, with its list, selection and typed
        // password untouched; reloading would throw away what the user had begun.
        QCOMPARE(frmSelect::show_window(session_->windows(), session_->diary()), window_.data());
        QCOMPARE(item_texts(list()), QStringList{"甲"});
        QVERIFY(list()->item(0)->isSelected());
        QCOMPARE(password()->text(), QStringLiteral("pw"));

        window_->close();
        QTRY_VERIFY(!window_);
        // The registry must have let go of the closed window too, or the next call would hand out
        // a window that no longer exists.
        QVERIFY(!session_->windows().find<frmSelect>());
        show();
        QCOMPARE(item_texts(list()), (QStringList{"甲", "乙"}));
        QVERIFY(list()->selectedItems().isEmpty());
        QVERIFY(password()->text().isEmpty());
        QVERIFY(!button("cmdOpen")->isEnabled());
    }

    void a_store_that_cannot_be_opened_is_thrown_to_the_caller_and_shows_nothing()
    {
        diary::Diary missing(temp_->dir() + QStringLiteral("/missing.mdb"), testing::kTestPassword);
        // Either of the two calls may throw; reaching QFAIL means that neither did. StoreError
        // alone is caught, so an exception of another type fails the test as well.
        try {
            missing.open();
            frmSelect::show_window(session_->windows(), missing);
            QFAIL("the window opened without a store");
        } catch (const StoreError& error) {
            QCOMPARE(error.kind(), StoreError::Kind::FileMissing);
        }
        QVERIFY(!session_->windows().find<frmSelect>());
        // Stronger than asking the registry: no top-level window of any kind may remain, not even
        // a hidden one that was only partly built.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // The password box has the focus and shows stars; Enter there or on the list opens the
    // journal, as "打开" does; a wrong password's box gives the focus back to the password box;
    // Esc closes the window.
    void the_password_box_has_the_focus_and_enter_opens_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("Enter in the password box") << "password";
        QTest::newRow("Enter on the list") << "list";
    }
    void the_password_box_has_the_focus_and_enter_opens()
    {
        QFETCH(QString, where);
        store_->add_journal(QStringLiteral("甲"), QStringLiteral("abc"));
        auto* main = show_main_window();
        show();
        // Asks the window for its focus child instead of calling hasFocus(), which would be true
        // only while the window is active.
        QCOMPARE(window_->focusWidget(), password());
        QCOMPARE(password()->maxLength(), store::kMaxPasswordLength);
        click_row(0);
        // Three characters and wrong in the last one: "abd" for "abc". The display must show three
        // stars, and the journal must not open.
        testing::type_text(password(), QStringLiteral("abd"));
        QCOMPARE(password()->displayText(), QStringLiteral("***"));
        // The key is sent to the widget the row names. The cast gives both branches of the
        // conditional a common type, as QListWidget and QLineEdit pointers do not convert to each
        // other.
        QWidget* target = where == QLatin1String("list") ? static_cast<QWidget*>(list()) : password();
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().prompt, kWrongPasswordPrompt);
        // Holds for the list row too: wherever Enter was pressed, the focus ends in the password
        // box, ready for another try.
        QCOMPARE(window_->focusWidget(), password());
        QCOMPARE(main->current_journal_id(), 0);
        testing::type_text(password(), QStringLiteral("abc"));
        // Key_Enter is the key on the numeric pad, Key_Return the main one used before; the window
        // has to accept both.
        QTest::keyClick(target, Qt::Key_Enter);
        QTRY_VERIFY(!window_);
        QVERIFY(main->current_journal_id() != 0);
    }
    // A graphical button reached by Tab says so: it draws otherwise than when another has the focus.
    void a_button_with_the_focus_shows_it()
    {
        show();
        window_->activateWindow();
        // A widget has the focus only in an active window, so hasFocus() below would fail if the
        // test did not wait here.
        QVERIFY(QTest::qWaitForWindowActive(window_));
        QPushButton* exit = button("cmdExit");
        // Puts the focus on a neighbour first, so both pictures are taken in the same active
        // window and differ in nothing but where the focus is.
        button("cmdNew")->setFocus(Qt::TabFocusReason);
        const QImage without = exit->grab().toImage();
        exit->setFocus(Qt::TabFocusReason);
        QVERIFY(exit->hasFocus());
        QVERIFY(exit->grab().toImage() != without);
    }
    void esc_closes_the_window()
    {
        show();
        // The key goes to the password box, where the user's focus is, so it has to get past the
        // line edit and reach the window.
        QTest::keyClick(password(), Qt::Key_Escape);
        QTRY_VERIFY(!window_);
    }

    // "改名" from the list's menu: the rules of creating, the same messages; the main window's
    // caption follows when the journal is its current one.
    void the_lists_menu_renames_a_journal_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("a new name") << QStringLiteral("旅行日记") << QString();
        QTest::newRow("spaces and quotes") << QStringLiteral(" 它's \"日记\" ") << QString();
        QTest::newRow("a taken name") << QStringLiteral("乙") << QStringLiteral("无法改名：已经有一本名为“乙”的日记了。");
    }
    void the_lists_menu_renames_a_journal()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        const qint32 id = store_->add_journal(QStringLiteral("甲"), QString());
        store_->add_journal(QStringLiteral("乙"), QString());
        auto* main = show_main_window();
        // Makes the renamed journal the main window's current one, so that its caption has to
        // change with the name.
        session_->diary().open_journal(QStringLiteral("甲"), QString());
        show();

        // This test takes the mouse route, a right click and then a click on the command; the
        // password test takes the keyboard route, so the two cover both.
        choose(open_list_menu(0, false), "JournalRename", Qt::Key_unknown);
        // The rename window is looked up as a child of the selection window. Its disappearance
        // from there is later the sign that it has closed.
        frmRename* rename = window_->findChild<frmRename*>();
        QVERIFY(rename);
        QVERIFY(QTest::qWaitForWindowExposed(rename));
        QCOMPARE(rename->windowTitle(), QStringLiteral("日记改名"));
        QVERIFY(rename->isModal());
        auto* name = testing::child<QLineEdit>(rename, "txtJournalName");
        auto* ok = testing::child<QPushButton>(rename, "cmdOK");
        QCOMPARE(name->text(), QStringLiteral("甲"));
        name->clear();
        QVERIFY(!ok->isEnabled()); // no name is none
        // Set exactly as given, outer spaces included: " it's..." style names have to be stored
        // without trimming, which the lookup by the typed name proves.
        name->setText(typed);
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);

        if (!refusal.isEmpty()) {
            QCOMPARE(boxes_->shown().size(), size_t(1));
            QCOMPARE(boxes_->shown().front().prompt, refusal);
            QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
            QVERIFY(rename->isVisible()); // what was typed stays to be mended
            QCOMPARE(item_texts(list()), (QStringList{"甲", "乙"}));
            QCOMPARE(main->windowTitle(), CAPTION_PREFIX + QStringLiteral("甲"));
            QTest::keyClick(name, Qt::Key_Escape);
            QTRY_VERIFY(!window_->findChild<frmRename*>());
            return;
        }
        QTRY_VERIFY(!window_->findChild<frmRename*>());
        // The id is the old one, so the journal was renamed in place; a new journal with copied
        // contents would have another id.
        QCOMPARE(store_->journal_by_name(typed)->journal_id, id);
        QCOMPARE(item_texts(list()), (QStringList{typed, "乙"}));
        // The renamed row stays the current one in its old place, so the user can open it at once.
        QCOMPARE(list()->currentRow(), 0);
        QVERIFY(button("cmdOpen")->isEnabled());
        QCOMPARE(main->windowTitle(), CAPTION_PREFIX + typed);
        QCOMPARE(main->current_journal_id(), id);
    }

    // "修改密码" from the list's menu: the old password only for a protected journal (a wrong
    // one gets the open command's message), the new one twice, empty for none.
    void the_lists_menu_changes_a_password_data()
    {
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("old_typed");
        QTest::addColumn<QString>("new_password");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::addColumn<QString>("refusal_title");
        QTest::newRow("protect an open one") << "公开" << "" << "新口令" << "新口令" << "" << "";
        QTest::newRow("change a protected one") << "私密" << "口令" << "新口令" << "新口令" << "" << "";
        QTest::newRow("remove the protection") << "私密" << "口令" << "" << "" << "" << "";
        // The old password is "口令" and the typed one has a space after it, so a comparison that
        // trimmed its input would wrongly accept it. The row below does the same with the repeated
        // new password.
        QTest::newRow("wrong old password") << "私密" << "口令 " << "新口令" << "新口令"
                                            << kWrongPasswordPrompt << kWrongPasswordTitle;
        QTest::newRow("the two differ") << "公开" << "" << "新口令" << "新口令 "
                                        << "两次输入的新密码不一致，请重新输入。" << "修改密码";
    }
    void the_lists_menu_changes_a_password()
    {
        QFETCH(QString, journal);
        QFETCH(QString, old_typed);
        QFETCH(QString, new_password);
        QFETCH(QString, again);
        QFETCH(QString, refusal);
        QFETCH(QString, refusal_title);
        store_->add_journal(QStringLiteral("公开"), QString());
        store_->add_journal(QStringLiteral("私密"), QStringLiteral("口令"));
        // Kept from before the change, so a refusal can be shown to have left the stored value
        // exactly as it was.
        const QString digest_before = store_->journal_by_name(journal)->password;
        show();

        const int row = int(item_texts(list()).indexOf(journal));
        // The row is selected first because the menu key carries no position: the list has to work
        // out the journal from its selection.
        click_row(row);
        choose(open_list_menu(row, true), "JournalPassword", Qt::Key_P);
        frmPassword* window = window_->findChild<frmPassword*>();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->windowTitle(), QStringLiteral("修改密码"));
        auto* old_box = testing::child<QLineEdit>(window, "txtOldPassword");
        // Only "私密" is stored with a password, so only there may the box for the old one be
        // visible.
        const bool asks_old = journal == QStringLiteral("私密");
        QCOMPARE(old_box->isVisible(), asks_old);
        for (const char* box : {"txtOldPassword", "txtNewPassword", "txtAgain"}) {
            QCOMPARE(testing::child<QLineEdit>(window, box)->echoMode(), QLineEdit::Password);
            QCOMPARE(testing::child<QLineEdit>(window, box)->maxLength(), store::kMaxPasswordLength);
        }
        if (asks_old)
            old_box->setText(old_typed);
        testing::child<QLineEdit>(window, "txtNewPassword")->setText(new_password);
        testing::child<QLineEdit>(window, "txtAgain")->setText(again);
        QTest::keyClick(testing::child<QLineEdit>(window, "txtAgain"), Qt::Key_Return); // "确定" is the default

        const auto after = store_->journal_by_name(journal);
        if (!refusal.isEmpty()) {
            QCOMPARE(boxes_->shown().size(), size_t(1));
            QCOMPARE(boxes_->shown().front().prompt, refusal);
            QCOMPARE(boxes_->shown().front().title, refusal_title);
            QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
            QCOMPARE(after->password, digest_before);
            QVERIFY(window->isVisible());
            // A wrong old password is cleared for retyping, as in the selection window. When the
            // two new ones differ the old box is not examined.
            if (refusal == kWrongPasswordPrompt)
                QVERIFY(old_box->text().isEmpty());
            QTest::mouseClick(testing::child<QPushButton>(window, "cmdCancel"), Qt::LeftButton);
            QTRY_VERIFY(!window_->findChild<frmPassword*>());
            return;
        }
        QTRY_VERIFY(!window_->findChild<frmPassword*>());
        // Said so, once.
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().style, platform::kStyleInformation);
        QCOMPARE(boxes_->shown().front().prompt,
                 new_password.isEmpty() ? QStringLiteral("已经取消了这本日记的密码，打开它不再需要密码。")
                                        : QStringLiteral("密码已经修改，以后打开这本日记请用新密码。"));
        boxes_->clear();
        // An empty new password removes the protection; any other text sets it.
        QCOMPARE(after->is_protected(), !new_password.isEmpty());
        // The journal now opens by its new password only.
        click_row(row);
        // Without protection any text must open the journal, so something arbitrary is typed; with
        // it, the new password has to be accepted.
        password()->setText(new_password.isEmpty() ? QStringLiteral("随便") : new_password);
        QTest::mouseClick(button("cmdOpen"), Qt::LeftButton);
        QTRY_VERIFY(!window_);
        QVERIFY(boxes_->shown().empty());
    }

    // Only a row carries a journal: the menu below the last row offers nothing to do.
    void the_lists_menu_below_the_rows_does_nothing()
    {
        store_->add_journal(QStringLiteral("甲"), QString());
        show();
        // Three pixels above the bottom edge of the list's viewport, well below the single row at
        // its top.
        const QPoint below(5, list()->viewport()->height() - 3);
        ignore_popup_grab();
        QContextMenuEvent event(QContextMenuEvent::Mouse, below, list()->viewport()->mapToGlobal(below));
        QApplication::sendEvent(list()->viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // The menu still opens with both its commands, rename and change password, but neither can
        // be chosen.
        QCOMPARE(menu->actions().size(), 2);
        for (QAction* action : menu->actions())
            QVERIFY(!action->isEnabled());
        menu->close();
        // Waits for the menu to be gone, so that no open popup is left to take the input of the
        // next test.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

private:
    // The offscreen platform cannot grab the keyboard for a menu, and says so once per menu.
    static void ignore_popup_grab()
    {
        // Has to be called before the menu opens and once for each menu: Qt Test also fails a test
        // when an announced message does not arrive.
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the keyboard");
    }
    // Opens the list's menu on the row: a right click on it, or the menu key with it selected.
    QMenu* open_list_menu(int row, bool by_keyboard)
    {
        ignore_popup_grab();
        // The rectangle is in viewport coordinates, which is why the mouse event goes to the
        // viewport. The keyboard event goes to the list itself with empty positions, as it has no
        // place of its own.
        const QRect rect = list()->visualItemRect(list()->item(row));
        if (by_keyboard) {
            list()->setFocus();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
            QApplication::sendEvent(list(), &event);
        } else {
            QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), list()->viewport()->mapToGlobal(rect.center()));
            QApplication::sendEvent(list()->viewport(), &event);
        }
        // The menu must be popped up without blocking, since sendEvent() has to return while it is
        // open. The result is null if no menu appeared; choose() checks that, because QVERIFY
        // cannot stand in a function that returns a value.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Takes the named command from the open menu: by its access key, or by clicking it.
    void choose(QMenu* menu, const char* name, Qt::Key access_key)
    {
        QVERIFY(menu);
        // Found by object name, so the caption can be compared separately, with the letter after
        // "&" that serves as the access key.
        QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
        QVERIFY(action);
        QCOMPARE(action->text(), QString::fromLatin1(name) == QLatin1String("JournalRename")
                                     ? QStringLiteral("改名(&R)...")
                                     : QStringLiteral("修改密码(&P)..."));
        // Key_unknown stands for "use the mouse": the click then goes to the centre of the
        // command's place in the menu. Any other key is pressed in the menu.
        if (access_key != Qt::Key_unknown)
            QTest::keyClick(menu, access_key);
        else
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        // The menu must have closed before the caller looks for the window that the command opens.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
    // Opens the window through the same call the program uses and waits until it is on screen,
    // because clicks on rows need a finished layout. A store must already hold the journals to be
    // listed.
    void show()
    {
        window_ = frmSelect::show_window(session_->windows(), session_->diary());
        QVERIFY(window_);
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }
    frmJournal* show_main_window() { return session_->show_main_window(); }
    // The three lookups below go through window_ each time and so are usable only while the window
    // exists. They return null if no child of that type has the name.
    QListWidget* list() const { return window_->findChild<QListWidget*>(QStringLiteral("lstJournals")); }
    QLineEdit* password() const { return window_->findChild<QLineEdit*>(QStringLiteral("txtPassword")); }
    QPushButton* button(const char* name) const
    {
        return window_->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Clicks the middle of the row as a user would, so selection runs through the list's own mouse
    // handling. The row must exist and be scrolled into view.
    void click_row(int row)
    {
        const QRect rect = list()->visualItemRect(list()->item(row));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Turns null by itself when the window is deleted, which is what the tests wait for after
    // closing it.
    QPointer<frmSelect> window_;
};

// Supplies main() with a QApplication and runs the test class. The generated .moc file is included
// after it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestFrmSelect)
#include "tst_frmselect.moc"
