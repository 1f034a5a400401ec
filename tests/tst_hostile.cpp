// Strange and hostile input through the real windows: what the writing box, the new-journal
// window and the selection window take in is what the file holds and the day view shows, and
// nothing of it reaches another journal.

#include "frmJournal.h"
#include "frmNew.h"
#include "frmSelect.h"
#include "journal_store.h"
#include "messagebox.h"
#include "session.h"
#include "diaryfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Names and text of a second journal that stands beside the one under test, so that a write or
// delete that strays shows up in cleanup().
const QString kOtherJournal = QStringLiteral("另一本日记");
const QString kOtherEntry = QStringLiteral("别的日记里的话，不能被改动。");

// About `bytes` of UTF-8 in lines of mixed Chinese and Latin text.
QString lines_of(qsizetype bytes)
{
    QString text;
    for (qsizetype line = 0, size = 0; size < bytes; ++line) {
        const QString next = QStringLiteral("第%1行：今天写了很多很多字，一行又一行。Line of a long entry.\n").arg(line);
        text += next;
        // Counted in UTF-8, not in QChars, because each Chinese character here is one QChar but
        // three bytes.
        size += next.toUtf8().size();
    }
    return text;
}

} // namespace

class TestHostile : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    // Qt Test runs this before every data row, so each row starts with the other journal holding
    // its single entry.
    void init()
    {
        // Has to come first, since store_ is used right below.
        init_diary(Connection | Boxes);
        other_id_ = store_->add_journal(kOtherJournal, QStringLiteral("other"));
        store_->add_entry(other_id_, QStringLiteral("2026-12-15"), QTime(9, 0), kOtherEntry);
    }
    // Runs after every row, so the check on the other journal covers all the tests without their
    // asking for it.
    void cleanup()
    {
        QApplication::closeAllWindows();
        // Retries while events are processed, since a window may need the event loop to finish
        // closing.
        QTRY_VERIFY(testing::no_window_visible());
        // Whatever happened, the other journal is as it was.
        const auto other = store_->journal_by_name(kOtherJournal);
        QVERIFY(other);
        QCOMPARE(other->journal_id, other_id_);
        // The field holds a digest, so the plain password is verified against it, not compared
        // with it.
        QVERIFY(store::password_matches(QStringLiteral("other"), other->password));
        const auto entries = testing::entries_of_journal(*store_, other_id_);
        // An entry that landed in the wrong journal would make this two.
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries.front().entry, kOtherEntry);
        // Last, because the checks above still read store_.
        cleanup_fixture();
    }

    // What the box holds is stored exactly, except where noted: the box has no way to hold an
    // unpaired surrogate, so it comes back as U+FFFD, the replacement character.
    void entries_are_stored_and_shown_as_written_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        // For rows where the text must come back unchanged: the same string fills both columns.
        auto exact = [](const char* tag, const QString& text) { QTest::newRow(tag) << text << text; };
        exact("Chinese", QStringLiteral("今天下雪了。我们在院子里堆了一个雪人，很开心！"));
        exact("emoji with joiners", QStringLiteral("一家人 👨‍👩‍👧‍👦，旗 🏳️‍🌈，肤色 👋🏽"));
        exact("right to left", QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u202B\u0645\u0631\u062D\u0628\u0627\u202C end"));
        exact("tabs", QStringLiteral("时间\t地点\t\t人物"));
        exact("no-break space", QStringLiteral("100\u00A0元 和 50\u00A0分"));
        exact("line separator", QStringLiteral("上一行\u2028下一行"));
        // Text cut off at the NUL would come back as the first character alone.
        exact("embedded NUL", QStringLiteral("前") + QChar(0) + QStringLiteral("后"));
        exact("whitespace only", QStringLiteral("  \t \n  "));
        exact("several paragraphs", QStringLiteral("第一段\n\n第二段\n"));
        // U+D83D is a high surrogate and the character after it is no low one, so it stays
        // unpaired. The only row whose two columns differ.
        QTest::newRow("lone surrogate") << (QStringLiteral("前") + QChar(0xD83D) + QStringLiteral("后"))
                                        << (QStringLiteral("前") + QChar(QChar::ReplacementCharacter) + QStringLiteral("后"));
        exact("10 MB in lines", lines_of(10 * 1024 * 1024));
        // U+5199 takes three bytes in UTF-8, so 349525 of them make 1048575 bytes, all in one
        // paragraph.
        exact("1 MB on one line", QString(1024 * 1024 / 3, QChar(0x5199)));
    }
    void entries_are_stored_and_shown_as_written()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        session_->diary().open_journal(QStringLiteral("日记"), QString());
        frmJournal* window = session_->main_window();
        auto* box = window->findChild<QPlainTextEdit*>(QStringLiteral("txtEntry"));
        auto* add = window->findChild<QPushButton*>(QStringLiteral("cmdAddEntry"));
        testing::type_text(box, typed);
        // A click on a disabled button does nothing, so this is checked first; it must hold even
        // for the row of whitespace only.
        QVERIFY(add->isEnabled());
        QTest::mouseClick(add, Qt::LeftButton);
        // Fails with the text of the box itself, which tells more than a bare count would.
        if (!boxes_->shown().empty())
            QFAIL(qPrintable(boxes_->shown().front().prompt));
        QVERIFY(box->document()->isEmpty());

        // The file holds it.
        const auto entries = testing::entries_of_journal(*store_, id);
        QCOMPARE(entries.size(), size_t(1));
        // Prints only the first 40 QChars, as UTF-8 in hex: invisible characters become readable
        // and the 10 MB row does not flood the log.
        if (entries.front().entry != stored)
            QFAIL(qPrintable(QStringLiteral("stored %1").arg(QString::fromLatin1(entries.front().entry.left(40).toUtf8().toHex(' ')))));

        // The day view shows it under its time.
        const QString shown = window->findChild<QPlainTextEdit*>(QStringLiteral("txtJournal"))->document()->toRawText();
        const QString expected = store::time_text(entries.front().entry_time) + QLatin1Char('\n') + stored +
                                 QStringLiteral("\n\n");
        // toRawText() separates paragraphs with U+2029, so each newline expected is turned into
        // that. toPlainText() would not do, as it turns no-break spaces into plain ones and U+2028
        // into a newline. For the row of several paragraphs, six newlines are replaced: one after
        // the time, three in the text, two at the end.
        QVERIFY2(shown == QString(expected).replace(QLatin1Char('\n'), QChar(QChar::ParagraphSeparator)),
                 "the day view differs from what was written");
    }

    void journal_names_are_stored_and_found_exactly_data() { testing::add_hostile_name_rows(); }
    void journal_names_are_stored_and_found_exactly()
    {
        QFETCH(QString, name);
        frmNew* create = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(create->findChild<QLineEdit*>(QStringLiteral("txtJournalName")), name);
        QTest::mouseClick(create->findChild<QPushButton*>(QStringLiteral("cmdCreate")), Qt::LeftButton);
        QVERIFY(boxes_->shown().empty());
        const auto journal = store_->journal_by_name(name);
        QVERIFY(journal);
        QCOMPARE(journal->name, name);
        // The new journal and the other one: the click created exactly one.
        QCOMPARE(store_->journals().size(), size_t(2));
        QVERIFY(session_->main_window());
        QVERIFY(session_->main_window()->windowTitle().endsWith(name));

        // The selection window lists it as it is and deletes only it.
        frmSelect* select = frmSelect::show_window(session_->windows(), session_->diary());
        auto* list = select->findChild<QListWidget*>(QStringLiteral("lstJournals"));
        // Matches the whole text, so an item that merely contains the name does not count.
        const auto found = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->setCurrentItem(found.front());
        // Set before the click, because the click handler runs before mouseClick() returns.
        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(select->findChild<QPushButton*>(QStringLiteral("cmdDelete")), Qt::LeftButton);
        QVERIFY(!store_->journal_by_name(name));
        QCOMPARE(store_->journals().size(), size_t(1));
    }

    // Through the new-journal window in, through the selection window out.
    void passwords_open_only_with_themselves_data()
    {
        testing::add_exact_password_rows();
        QTest::newRow("no password") << QString() << QString() << true;
        // A journal without a password opens whatever is typed.
        QTest::newRow("no password, something typed") << QString() << QStringLiteral("x") << true;
    }
    void passwords_open_only_with_themselves()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        const QString name = QStringLiteral("带密码的日记");
        frmNew* create = frmNew::show_window(session_->windows(), session_->diary());
        testing::type_text(create->findChild<QLineEdit*>(QStringLiteral("txtJournalName")), name);
        testing::type_text(create->findChild<QLineEdit*>(QStringLiteral("txtPassword")), stored);
        QTest::mouseClick(create->findChild<QPushButton*>(QStringLiteral("cmdCreate")), Qt::LeftButton);
        // Only a journal with a password asks for it a second time before it is created.
        if (!stored.isEmpty())
            QVERIFY(testing::confirm_new_password(create, stored));
        QVERIFY(boxes_->shown().empty());
        const auto journal = store_->journal_by_name(name);
        QVERIFY(journal);
        QCOMPARE(journal->is_protected(), !stored.isEmpty());
        // Only a digest is kept, never the password; a journal without one keeps the marker.
        if (stored.isEmpty())
            QCOMPARE(journal->password, store::kNoPasswordDigest);
        else
            QVERIFY(journal->password.startsWith(QStringLiteral("$argon2id$")) && !journal->password.contains(stored));
        // Creating a journal also opens it. A main window left over from that would make a refused
        // password look like a successful opening.
        close_all_windows();

        QCOMPARE(open_in_selection_window(name, typed), opens ? journal->journal_id : 0);
        if (opens) {
            QVERIFY(boxes_->shown().empty());
        } else {
            QCOMPARE(boxes_->shown().size(), size_t(1));
            QCOMPARE(boxes_->shown().front().prompt, QStringLiteral("密码输入错误，请重新输入！"));
        }
    }

private:
    // Opens the named journal through the selection window; the number of the journal the main
    // window then shows, or 0.
    qint32 open_in_selection_window(const QString& name, const QString& password)
    {
        frmSelect* select = frmSelect::show_window(session_->windows(), session_->diary());
        auto* list = select->findChild<QListWidget*>(QStringLiteral("lstJournals"));
        // value(0) gives a null pointer, not an assertion, when no item has the name.
        list->setCurrentItem(list->findItems(name, Qt::MatchExactly).value(0));
        auto* box = select->findChild<QLineEdit*>(QStringLiteral("txtPassword"));
        box->clear();
        testing::type_text(box, password);
        QTest::mouseClick(select->findChild<QPushButton*>(QStringLiteral("cmdOpen")), Qt::LeftButton);
        // Read before the windows are closed below; a refused password leaves no main window,
        // hence 0.
        const qint32 opened = session_->main_window() ? session_->main_window()->current_journal_id() : 0;
        close_all_windows();
        return opened;
    }
    // Closes every window and lets the closed ones go, so the next one starts afresh.
    static void close_all_windows()
    {
        QApplication::closeAllWindows();
        // Deferred deletions otherwise wait for the event loop; naming the event type delivers
        // them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!testing::shown<frmJournal>());
    }

    // Kept from init() so that cleanup() can tell the same journal from a new one of that name.
    qint32 other_id_ = 0;
};

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
