// The new journal window: when "创建" may be clicked, the row it stores, handing the journal to
// the main window, and what it does when the store refuses.

#include "frmConfirmPassword.h"
#include "frmJournal.h"
#include "frmNew.h"
#include "journal_store.h"
#include "messagebox.h"
#include "product.h"
#include "session.h"
#include "diaryfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QTest>

namespace {

QList<QWidget*> windows_left()
{
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->parentWidget())
            windows << widget;
    }
    return windows;
}

QList<frmNew*> new_journal_windows()
{
    QList<frmNew*> found;
    for (QWidget* widget : windows_left()) {
        if (auto* window = qobject_cast<frmNew*>(widget))
            found << window;
    }
    return found;
}

QLineEdit* name_box(QWidget* window) { return window->findChild<QLineEdit*>(QStringLiteral("txtJournalName")); }
QLineEdit* password_box(QWidget* window) { return window->findChild<QLineEdit*>(QStringLiteral("txtPassword")); }
QPushButton* create_button(QWidget* window) { return window->findChild<QPushButton*>(QStringLiteral("cmdCreate")); }
QPushButton* cancel_button(QWidget* window) { return window->findChild<QPushButton*>(QStringLiteral("cmdCancel")); }

// The box asking for the password once more, while it is shown.
frmConfirmPassword* confirm_box(QWidget* window)
{
    for (frmConfirmPassword* box : window->findChildren<frmConfirmPassword*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

bool confirm_password(QWidget* window, const QString& again) { return testing::confirm_new_password(window, again); }


} // namespace

class TestFrmNew : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void init() { init_diary(Boxes); }
    void cleanup() { cleanup_fixture(); }

    void opens_empty_with_the_cursor_in_the_name_box()
    {
        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(name_box(window)->text().isEmpty());
        QVERIFY(password_box(window)->text().isEmpty());
        QVERIFY(!create_button(window)->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), name_box(window));
        QCOMPARE(window->windowTitle(), QStringLiteral("创建新日记"));
        QCOMPARE(window->minimumSize(), QSize(337, 214));
        QCOMPARE(window->maximumSize(), QSize(337, 214));
        QCOMPARE(window->grab().toImage().pixelColor(2, 2), QColor(255, 224, 192));
        QVERIFY(!(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        testing::type_text(password_box(window), QStringLiteral("a b"));
        QCOMPARE(password_box(window)->displayText(), QStringLiteral("***"));
    }

    void create_follows_the_name_box_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("erased");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("one character") << "a" << 0 << "" << true;
        QTest::newRow("typed and erased") << "a" << 1 << "" << false;
        QTest::newRow("partly erased") << "ab" << 1 << "" << true;
        QTest::newRow("spaces only") << "  " << 0 << "" << true;
        QTest::newRow("password alone") << "" << 0 << "secret" << false;
    }
    void create_follows_the_name_box()
    {
        QFETCH(QString, name);
        QFETCH(int, erased);
        QFETCH(QString, password);
        QFETCH(bool, enabled);

        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), name);
        for (int i = 0; i < erased; ++i)
            QTest::keyClick(name_box(window), Qt::Key_Backspace);
        testing::type_text(password_box(window), password);
        QCOMPARE(create_button(window)->isEnabled(), enabled);
    }

    void create_stores_the_journal_as_typed_and_hands_it_over_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("no password") << QStringLiteral("我的日记") << QString();
        QTest::newRow("password") << QStringLiteral("我的日记") << QStringLiteral("Secret 1");
        QTest::newRow("password of spaces") << QStringLiteral("我的日记") << QStringLiteral("   ");
        for (const testing::NamedText& name : testing::hostile_journal_names())
            QTest::newRow(name.tag) << name.text << QString();
    }
    void create_stores_the_journal_as_typed_and_hands_it_over()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        frmJournal* main_window = session_->show_main_window();

        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), name);
        testing::type_text(password_box(window), password);
        QTest::mouseClick(create_button(window), Qt::LeftButton);
        QCOMPARE(confirm_box(window) != nullptr, !password.isEmpty());
        if (!password.isEmpty())
            QVERIFY(confirm_password(window, password));

        const auto rows = store::open_journal_store(temp_->path(), testing::kTestPassword)->journals();
        QCOMPARE(rows.size(), size_t(1));
        const store::Journal& row = rows.front();
        QCOMPARE(row.name, name);
        if (password.isEmpty()) {
            QCOMPARE(row.password, QStringLiteral("None"));
            QCOMPARE(row.protected_flag, QStringLiteral("0"));
        } else {
            QCOMPARE(row.protected_flag, QStringLiteral("1"));
            QVERIFY(row.password != password);
            QVERIFY(store::password_matches(password, row.password));
            QVERIFY(!store::password_matches(password.trimmed() + QStringLiteral("x"), row.password));
        }

        QVERIFY(boxes_->shown().empty());
        QCOMPARE(session_->main_window(), main_window);
        QCOMPARE(main_window->windowTitle(), CAPTION_PREFIX + name);
        QCOMPARE(main_window->current_journal_id(), row.journal_id);
        QCOMPARE(testing::day_view_text(main_window), NO_DATA_TEXT);
        QTRY_VERIFY(new_journal_windows().isEmpty());
    }

    void cancel_and_the_close_box_store_nothing_data()
    {
        QTest::addColumn<bool>("by_close_box");
        QTest::newRow("取消") << false;
        QTest::newRow("close box") << true;
    }
    void cancel_and_the_close_box_store_nothing()
    {
        QFETCH(bool, by_close_box);
        frmJournal* main_window = session_->show_main_window();
        const QString caption = main_window->windowTitle();

        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), QStringLiteral("draft"));
        testing::type_text(password_box(window), QStringLiteral("pw"));
        if (by_close_box)
            window->close();
        else
            QTest::mouseClick(cancel_button(window), Qt::LeftButton);

        QTRY_VERIFY(new_journal_windows().isEmpty());
        QVERIFY(store::open_journal_store(temp_->path(), testing::kTestPassword)->journals().empty());
        QCOMPARE(main_window->windowTitle(), caption);
        QCOMPARE(main_window->current_journal_id(), 0);
    }

    // Enter in either box creates, as "创建" does, and only when it may; Esc closes, creating nothing.
    void enter_creates_and_esc_closes_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("key");
        QTest::newRow("Return in the name") << "name" << int(Qt::Key_Return);
        QTest::newRow("Enter in the password box") << "password" << int(Qt::Key_Enter);
    }
    void enter_creates_and_esc_closes()
    {
        QFETCH(QString, box);
        QFETCH(int, key);
        QPointer<frmNew> window = frmNew::show_window(session_->windows(), session_->diary());
        // Without a name, Enter creates nothing.
        QTest::keyClick(name_box(window), Qt::Key_Return);
        QVERIFY(window->isVisible());
        testing::type_text(name_box(window), QStringLiteral("keys"));
        QTest::keyClick(box == QLatin1String("name") ? name_box(window) : password_box(window), Qt::Key(key));
        QTRY_VERIFY(window.isNull() || !window->isVisible());
        QCOMPARE(store::open_journal_store(temp_->path(), testing::kTestPassword)->journals().size(), size_t(1));

        window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), QStringLiteral("not made"));
        QTest::keyClick(name_box(window), Qt::Key_Escape);
        QTRY_VERIFY(window.isNull() || !window->isVisible());
        QCOMPARE(store::open_journal_store(temp_->path(), testing::kTestPassword)->journals().size(), size_t(1));
    }

    void one_window_that_keeps_its_text_until_closed()
    {
        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), QStringLiteral("half typed"));
        testing::type_text(password_box(window), QStringLiteral("pw"));

        QCOMPARE(frmNew::show_window(session_->windows(), session_->diary()), window);
        QCOMPARE(new_journal_windows().size(), 1);
        QCOMPARE(name_box(window)->text(), QStringLiteral("half typed"));
        QCOMPARE(password_box(window)->text(), QStringLiteral("pw"));
        QVERIFY(create_button(window)->isEnabled());

        window->close();
        QTRY_VERIFY(new_journal_windows().isEmpty());
        frmNew* again = frmNew::show_window(session_->windows(), session_->diary());
        QVERIFY(name_box(again)->text().isEmpty());
        QVERIFY(password_box(again)->text().isEmpty());
        QVERIFY(!create_button(again)->isEnabled());
    }

    void a_taken_name_is_refused_and_the_window_keeps_its_text()
    {
        const qint32 existing =
            store::open_journal_store(temp_->path(), testing::kTestPassword)->add_journal(QStringLiteral("旅行"), QString());
        frmJournal* main_window = session_->show_main_window();

        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), QStringLiteral("旅行"));
        testing::type_text(password_box(window), QStringLiteral("pw"));
        QTest::mouseClick(create_button(window), Qt::LeftButton);
        QVERIFY(confirm_password(window, QStringLiteral("pw")));

        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
        QVERIFY2(boxes_->shown().front().prompt.contains(QStringLiteral("“旅行”")),
                 qPrintable(boxes_->shown().front().prompt));
        QCOMPARE(new_journal_windows(), QList<frmNew*>{window});
        QVERIFY(window->isVisible());
        QCOMPARE(name_box(window)->text(), QStringLiteral("旅行"));
        QCOMPARE(password_box(window)->text(), QStringLiteral("pw"));

        const auto rows = store::open_journal_store(temp_->path(), testing::kTestPassword)->journals();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().journal_id, existing);
        QCOMPARE(rows.front().protected_flag, QStringLiteral("0"));
        QCOMPARE(main_window->current_journal_id(), 0);
    }

    void a_store_failure_keeps_the_window_and_stores_nothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("write refused") << QStringLiteral("write refused");
        QTest::newRow("store file gone") << QStringLiteral("file gone");
    }
    void a_store_failure_keeps_the_window_and_stores_nothing()
    {
        QFETCH(QString, failure);
        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), QStringLiteral("new one"));
        testing::type_text(password_box(window), QStringLiteral("pw"));

        if (failure == QStringLiteral("write refused"))
            temp_->fail_inserts_into("journals");
        else
            QVERIFY(QFile::remove(temp_->path()));
        QTest::mouseClick(create_button(window), Qt::LeftButton);
        QVERIFY(confirm_password(window, QStringLiteral("pw")));

        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
        QVERIFY(!boxes_->shown().front().prompt.isEmpty());
        QCOMPARE(new_journal_windows(), QList<frmNew*>{window});
        QVERIFY(window->isVisible());
        QCOMPARE(name_box(window)->text(), QStringLiteral("new one"));
        QCOMPARE(password_box(window)->text(), QStringLiteral("pw"));
        QVERIFY(!session_->main_window());

        if (QFile::exists(temp_->path()))
            temp_->exec("DROP TRIGGER IF EXISTS fail_insert_journals");
        if (QFile::exists(temp_->path()))
            QVERIFY(store::open_journal_store(temp_->path(), testing::kTestPassword)->journals().empty());
    }

    void a_password_over_the_limit_is_refused_and_nothing_stored()
    {
        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), QStringLiteral("长密码"));
        password_box(window)->setText(QString(store::kMaxPasswordLength + 1, QLatin1Char('p')));
        QTest::mouseClick(create_button(window), Qt::LeftButton);
        QVERIFY(confirm_password(window, QString(store::kMaxPasswordLength + 1, QLatin1Char('p'))));

        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().prompt, QStringLiteral("无法创建日记：") + store::kPasswordTooLongMessage);
        QVERIFY(window->isVisible());
        QCOMPARE(password_box(window)->text().size(), store::kMaxPasswordLength + 1);
        QVERIFY(store::open_journal_store(temp_->path(), testing::kTestPassword)->journals().empty());
    }

    // A password cannot be recovered: it is asked for once more in a modal box, and a typo in
    // either creates nothing.
    void a_password_is_asked_once_more_and_a_mismatch_creates_nothing_data()
    {
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("answer"); // "ok", "enter", "cancel" or "esc"
        QTest::addColumn<bool>("created");
        const QString password = QStringLiteral("Secret 密码");
        QTest::newRow("the same") << password << "ok" << true;
        QTest::newRow("the same, Enter") << password << "enter" << true;
        QTest::newRow("other case") << QStringLiteral("secret 密码") << "ok" << false;
        QTest::newRow("trailing space") << QStringLiteral("Secret 密码 ") << "ok" << false;
        QTest::newRow("nothing") << QString() << "enter" << false;
        QTest::newRow("cancelled") << password << "cancel" << false;
        QTest::newRow("Esc") << password << "esc" << false;
    }
    void a_password_is_asked_once_more_and_a_mismatch_creates_nothing()
    {
        QFETCH(QString, again);
        QFETCH(QString, answer);
        QFETCH(bool, created);
        const QString password = QStringLiteral("Secret 密码");
        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(name_box(window), QStringLiteral("私人"));
        testing::type_text(password_box(window), password);
        QTest::mouseClick(create_button(window), Qt::LeftButton);

        frmConfirmPassword* box = confirm_box(window);
        QVERIFY(box);
        QVERIFY(box->isModal());
        QCOMPARE(box->windowTitle(), QStringLiteral("确认密码"));
        QVERIFY(store::open_journal_store(temp_->path(), testing::kTestPassword)->journals().empty());
        auto* again_box = box->findChild<QLineEdit*>(QStringLiteral("txtAgain"));
        QCOMPARE(again_box->echoMode(), QLineEdit::Password);
        QTRY_COMPARE(QApplication::focusWidget(), again_box);
        testing::type_text(again_box, again);
        if (answer == QLatin1String("ok"))
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
        else if (answer == QLatin1String("cancel"))
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cmdCancel")), Qt::LeftButton);
        else
            QTest::keyClick(again_box, answer == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Escape);
        QVERIFY(!confirm_box(window));

        const auto rows = store::open_journal_store(temp_->path(), testing::kTestPassword)->journals();
        if (created) {
            QCOMPARE(rows.size(), size_t(1));
            QVERIFY(store::password_matches(password, rows.front().password));
            QVERIFY(boxes_->shown().empty());
            QTRY_VERIFY(new_journal_windows().isEmpty());
            return;
        }
        QVERIFY(rows.empty());
        QVERIFY(window->isVisible());
        QCOMPARE(name_box(window)->text(), QStringLiteral("私人"));
        const bool cancelled = answer == QLatin1String("cancel") || answer == QLatin1String("esc");
        if (cancelled) {
            // Going back changes nothing: the password can be looked at again and created.
            QVERIFY(boxes_->shown().empty());
            QCOMPARE(password_box(window)->text(), password);
            return;
        }
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().prompt, QStringLiteral("两次输入的密码不一致，日记没有创建。请重新输入密码。"));
        QCOMPARE(boxes_->shown().front().title, QStringLiteral("创建失败"));
        QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
        QVERIFY(password_box(window)->text().isEmpty());
        QCOMPARE(window->focusWidget(), password_box(window));
    }

    void create_after_the_main_window_closed_shows_a_new_one()
    {
        frmJournal* main_window = session_->show_main_window();
        frmNew* window = frmNew::show_window(session_->windows(), session_->diary());
        main_window->close();
        QTRY_VERIFY(!session_->main_window());

        testing::type_text(name_box(window), QStringLiteral("after"));
        QTest::mouseClick(create_button(window), Qt::LeftButton);

        frmJournal* shown = session_->main_window();
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->windowTitle(), CAPTION_PREFIX + QStringLiteral("after"));
        const auto row = store::open_journal_store(temp_->path(), testing::kTestPassword)->journal_by_name(QStringLiteral("after"));
        QVERIFY(row);
        QCOMPARE(shown->current_journal_id(), row->journal_id);
        QTRY_VERIFY(new_journal_windows().isEmpty());
    }

private:
};

QTEST_MAIN(TestFrmNew)
#include "tst_frmnew.moc"
