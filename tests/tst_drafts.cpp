// What is typed into the writing box and not yet added is kept as a draft in the diary: a copy of
// the program killed with SIGKILL two seconds after the last key, or ended with "退出", gives it
// back at the next start; adding the entry, emptying the box or deleting the journal leaves no
// draft in the file; each journal keeps its own, on the day it was typed for.

#include "chinese_ui.h"
#include "diary.h"
#include "drafts.h"
#include "frmJournal.h"
#include "journal_store.h"
#include "messagebox.h"
#include "rules.h"
#include "session.h"
#include "startup.h"
#include "diaryfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <iostream>

namespace {

constexpr const char* kTypeMode = "--type"; // starts the program, types, says "typed", then waits
const QString kJournal = QStringLiteral("日记");
const QString kOther = QStringLiteral("另一本");
// A paragraph as an input method commits it: Chinese, a line break, punctuation.
const QString kParagraph = QStringLiteral("今天下午去了图书馆，借了三本书。\n晚上读完了第一本的前两章，很有意思！");

// ---- The helper side -------------------------------------------------------------------------

void quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::cerr << message.toStdString() << std::endl;
}

// The program as it starts, with the journal opened and the paragraph typed into the writing box;
// with "exit", then "退出" clicked at once.
int type_into_program(int argc, char** argv)
{
    qInstallMessageHandler(quiet);
    QApplication application(argc, argv);
    platform::set_message_box_answerer([](const QString& prompt, const QString&, int) {
        std::cerr << "message: " << prompt.toStdString() << std::endl;
        return platform::kAnswerOk;
    });
    const auto session = app::start_diary(application, QString::fromLocal8Bit(argv[2]));
    if (!session)
        return 1;
    session->diary().open_journal(kJournal, QString());
    frmJournal* window = session->main_window();
    testing::type_text(testing::child<QPlainTextEdit>(window, "txtEntry"), kParagraph);
    std::cout << "typed" << std::endl;
    if (argc == 4 && qstrcmp(argv[3], "exit") == 0) {
        // Once the event loop runs, which ends with the last window.
        QTimer::singleShot(0, window, [window] {
            QTest::mouseClick(testing::child<QToolButton>(window, "cmdExit"), Qt::LeftButton);
        });
    }
    return application.exec();
}

// ---- The test side ---------------------------------------------------------------------------

testing::Child::Options helper_options()
{
    testing::Child::Options options;
    options.environment = QProcessEnvironment::systemEnvironment();
    options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return options;
}

} // namespace

class TestDrafts : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void initTestCase() { platform::install_chinese_ui(*qApp); }

    void init()
    {
        init_diary(Connection | Boxes);
        journal_ = store_->add_journal(kJournal, QString());
        other_ = store_->add_journal(kOther, QString());
    }

    void cleanup() { cleanup_fixture(); }

    void the_next_start_gives_back_what_was_typed_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("killed two seconds after the last key") << true;
        QTest::newRow("退出 at once") << false;
    }
    void the_next_start_gives_back_what_was_typed()
    {
        QFETCH(bool, killed);
        testing::write_settings(temp_->dir());
        {
            QStringList arguments{QString::fromLatin1(kTypeMode), temp_->dir()};
            if (!killed)
                arguments << QStringLiteral("exit");
            testing::Child program(arguments, helper_options());
            QVERIFY2(program.wait_for("typed\n"), qPrintable(program.describe_end()));
            if (killed) {
                // The user stops typing; two seconds later the power goes.
                QTest::qWait(2000);
                QVERIFY(program.running());
                program.kill();
            } else {
                QVERIFY2(program.wait_for_exit(), qPrintable(program.describe_end()));
            }
        }
        hand_over(kJournal);
        QCOMPARE(writing_box()->toPlainText(), kParagraph);
        QVERIFY(add_button()->isEnabled());
        // A draft, never an entry by itself.
        QVERIFY(testing::entries_of_journal(*store_, journal_).empty());
        QTest::mouseClick(add_button(), Qt::LeftButton);
        const auto entries = testing::entries_of_journal(*store_, journal_);
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries[0].entry, kParagraph);
        QCOMPARE(entries[0].entry_date, store::date_text(QDate::currentDate()));
        QVERIFY(!store::draft_of(store_->database(), journal_));
    }

    // What ends a draft: the entry added, the box emptied, the journal deleted.
    void nothing_is_left_once_the_text_is_done_with_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("added") << "add";
        QTest::newRow("emptied") << "empty";
        QTest::newRow("journal deleted") << "delete";
    }
    void nothing_is_left_once_the_text_is_done_with()
    {
        QFETCH(QString, how);
        hand_over(kJournal);
        testing::type_text(writing_box(), QStringLiteral("写了一半"));
        QTRY_VERIFY(store::draft_of(store_->database(), journal_));
        if (how == QLatin1String("add")) {
            QTest::mouseClick(add_button(), Qt::LeftButton);
            // Gone with the entry's own commit, not a moment later.
            QVERIFY(!store::draft_of(store_->database(), journal_));
            QCOMPARE(testing::entries_of_journal(*store_, journal_).size(), size_t(1));
        } else if (how == QLatin1String("empty")) {
            writing_box()->selectAll();
            QTest::keyClick(writing_box(), Qt::Key_Delete);
            QTRY_VERIFY(!store::draft_of(store_->database(), journal_));
        } else {
            session_->diary().delete_journal(kJournal);
            QVERIFY(!store::draft_of(store_->database(), journal_));
        }
        QCOMPARE(count_of("SELECT count(*) FROM drafts"), 0);
    }

    // Each journal its own draft: another journal handed over takes its own, and the first comes
    // back on the day it was typed for, where the entry is then filed.
    void each_journal_keeps_its_own_draft_on_its_day()
    {
        const QDate past(2024, 2, 29);
        hand_over(kJournal);
        click_date(past);
        testing::type_text(writing_box(), QStringLiteral("补记二月"));
        hand_over(kOther);
        QCOMPARE(writing_box()->toPlainText(), QString());
        QVERIFY(!add_button()->isEnabled());
        testing::type_text(writing_box(), QStringLiteral("另一本的草稿"));
        hand_over(kJournal);
        QCOMPARE(writing_box()->toPlainText(), QStringLiteral("补记二月"));
        QCOMPARE(window()->current_date_text(), store::date_text(past));
        QCOMPARE(calendar()->selectedDate(), past);
        QTest::mouseClick(add_button(), Qt::LeftButton);
        QCOMPARE(store_->entries_of_day(journal_, store::date_text(past)).size(), size_t(1));
        hand_over(kOther);
        QCOMPARE(writing_box()->toPlainText(), QStringLiteral("另一本的草稿"));
        QCOMPARE(window()->current_date_text(), store::date_text(QDate::currentDate()));
    }

    // Found damaged, the file is kept as it is until it is set aside: the window closing for the
    // restore keeps no draft in it.
    void no_draft_goes_into_a_file_found_damaged()
    {
        hand_over(kJournal);
        testing::type_text(writing_box(), QStringLiteral("损坏以后打的字"));
        session_->keep_damaged_store_as_it_is();
        window()->close();
        QVERIFY(!store::draft_of(store_->database(), journal_));
    }

private:
    frmJournal* window() const { return session_->main_window(); }
    QPlainTextEdit* writing_box() const { return testing::child<QPlainTextEdit>(window(), "txtEntry"); }
    QPushButton* add_button() const { return testing::child<QPushButton>(window(), "cmdAddEntry"); }
    QCalendarWidget* calendar() const { return testing::child<QCalendarWidget>(window(), "MonthView1"); }
    void hand_over(const QString& name)
    {
        session_->show_main_window();
        session_->diary().open_journal(name, QString());
    }
    void click_date(const QDate& date)
    {
        calendar()->setSelectedDate(date);
        emit calendar()->clicked(date);
    }
    int count_of(const char* sql) const
    {
        store::Statement count(store_->database(), sql);
        count.step();
        return static_cast<int>(count.column_int(0));
    }

    qint32 journal_ = 0;
    qint32 other_ = 0;
};

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], kTypeMode) == 0)
        return type_into_program(argc, argv);
    QApplication application(argc, argv);
    TestDrafts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_drafts.moc"
