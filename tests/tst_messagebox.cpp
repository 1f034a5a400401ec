// The real message boxes with names from outside: shown as typed, never as markup, and never
// larger than the screen.

#include "messagebox.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

namespace {

// What was seen of a box while it was up. The flags start as true and are only ever turned to
// false; what_did_not_fit holds the last misfit found.
struct Seen {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool labels_plain = true;
    bool fits = true;
    QString what_did_not_fit;
};

// Shows a real box and looks at it while it is up, then answers it.
Seen show_and_look(const QString& prompt)
{
    Seen seen;
    // message_box blocks until the box is answered, so the look has to be queued before the call.
    // The timer fires once the box's event loop runs, and the reference to seen stays valid
    // because this function is still waiting in that call.
    QTimer::singleShot(0, qApp, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A missing box is recorded as a misfit, so the reason reaches the test that checks fits.
        if (!box) {
            seen.fits = false;
            seen.what_did_not_fit = QStringLiteral("no box");
            return;
        }
        seen.text = box->text();
        seen.format = box->textFormat();
        // The search also finds labels that QMessageBox makes for itself, such as the one for the
        // icon, which has no text. Empty labels are let through for that reason.
        for (const QLabel* label : box->findChildren<QLabel*>())
            seen.labels_plain = seen.labels_plain && (label->textFormat() == Qt::PlainText || label->text().isEmpty());
        const QRect screen = box->screen()->availableGeometry();
        // The frame includes the title bar and borders, and the available area leaves out panels,
        // so the window as a whole has to fit.
        if (!screen.contains(box->frameGeometry())) {
            seen.fits = false;
            seen.what_did_not_fit = QStringLiteral("box %1x%2").arg(box->width()).arg(box->height());
        }
        for (const QAbstractButton* button : box->buttons()) {
            // A button's position is relative to its parent, so its corner is mapped to global
            // coordinates before it is compared with the screen.
            const QRect on_screen(button->mapToGlobal(QPoint(0, 0)), button->size());
            if (!button->isVisible() || !screen.contains(on_screen)) {
                seen.fits = false;
                seen.what_did_not_fit = button->text();
            }
        }
        // Ends the blocking call below; without an answer the test would hang. Which answer is
        // given does not matter, as the result is not used.
        box->done(QMessageBox::No);
    });
    platform::message_box(nullptr, prompt, QStringLiteral("Sorvik日记本"), platform::kStyleQuestionYes);
    return seen;
}

} // namespace

class TestMessageBox : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init()
    {
        // A real box on the offscreen platform warns that it cannot pass size hints on; nothing
        // else may warn.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not support propagateSizeHints)")));
    }
    void cleanup() { cleanup_fixture(); }

    void shows_names_as_typed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a link") << R"(<a href="file:///etc/passwd">点我</a>)";
        QTest::newRow("bold") << "<b>日记</b>";
        QTest::newRow("a picture") << R"(<img src="file:///dev/urandom">)";
        QTest::newRow("an entity") << "&lt;&amp;";
        QTest::newRow("a whole page") << "<html><body><h1>大</h1></body></html>";
    }
    void shows_names_as_typed()
    {
        QFETCH(QString, name);
        QCOMPARE(platform::name_for_message(name), name);
        const QString prompt = QStringLiteral("确定要删除\n") + platform::name_for_message(name) + QLatin1Char('?');
        const Seen seen = show_and_look(prompt);
        QCOMPARE(seen.text, prompt);
        QCOMPARE(seen.format, Qt::PlainText);
        QVERIFY(seen.labels_plain);
    }

    // A box shows the message exactly as written: what a screen reader reads, what Ctrl+C copies
    // and what another program finds is the message, with no invisible characters in it.
    void shows_the_message_as_written_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::newRow("wrong password") << QStringLiteral("密码输入错误，请重新输入！");
        QTest::newRow("a count and a time") << QStringLiteral("有一份完好的备份：2027-01-04 21:30:05 的快照，其中有 3 本日记、120 篇。");
        QTest::newRow("letters") << QStringLiteral("<a href=\"x\">diary</a> 日记");
    }
    void shows_the_message_as_written()
    {
        QFETCH(QString, prompt);
        const Seen seen = show_and_look(prompt);
        QCOMPARE(seen.text, prompt);
        QVERIFY(!seen.text.contains(QChar(0x2060)));
    }

    // Wrapped at any width, Chinese breaks between any two characters, and Qt's own line breaker
    // keeps what must stay whole: a number, a date, a time, a Latin word.
    void numbers_dates_and_times_stay_whole_when_wrapped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("whole");
        QTest::newRow("offer") << QStringLiteral("有一份完好的备份：2027-01-04 21:30:05 的快照，其中有 3 本日记、120 篇。")
                               << QStringList{QStringLiteral("2027-01-04"), QStringLiteral("21:30:05"), QStringLiteral("120")};
        QTest::newRow("a name of emoji and letters") << QStringLiteral("确定要删除“😀😀 diary 日记”吗？")
                                                     << QStringList{QStringLiteral("diary")};
    }
    void numbers_dates_and_times_stay_whole_when_wrapped()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, whole);
        const QFont font = QApplication::font("QMessageBox");
        const QFontMetrics metrics(font);
        const int em = metrics.horizontalAdvance(QChar(0x65E5));
        bool han_split = false;
        for (int width = em; width <= em * text.size(); width += em / 2) {
            QTextLayout layout(text, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            QList<qsizetype> starts;
            QStringList lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                starts << line.textStart();
                lines << text.mid(line.textStart(), line.textLength());
            }
            layout.endLayout();
            for (const QString& word : whole) {
                if (metrics.horizontalAdvance(word) >= width)
                    continue; // wider than the line: it has to break
                const qsizetype at = text.indexOf(word);
                const bool split = std::any_of(starts.cbegin(), starts.cend(),
                                               [&](qsizetype start) { return start > at && start < at + word.size(); });
                QVERIFY2(!split, qPrintable(QStringLiteral("%1 split at width %2: %3").arg(word).arg(width).arg(lines.join(u'|'))));
            }
            // A line that starts between two Han characters: Chinese is not kept in words.
            for (qsizetype start : starts)
                han_split = han_split || (start > 0 && text.at(start - 1).script() == QChar::Script_Han &&
                                          text.at(start).script() == QChar::Script_Han);
        }
        QVERIFY(han_split);
    }

    // Enter and Escape alike leave things as they are where a question defaults to No; Enter
    // agrees where it defaults to Yes.
    void the_default_button_answers_enter_and_escape_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        QTest::newRow("replace question, Enter") << platform::kStyleQuestionNo << int(Qt::Key_Return) << platform::kAnswerNo;
        QTest::newRow("replace question, Escape") << platform::kStyleQuestionNo << int(Qt::Key_Escape) << platform::kAnswerNo;
        QTest::newRow("yes question, Enter") << platform::kStyleQuestionYes << int(Qt::Key_Return) << platform::kAnswerYes;
    }
    void the_default_button_answers_enter_and_escape()
    {
        QFETCH(int, style);
        QFETCH(int, key);
        QFETCH(int, answer);
        bool seen = false;
        QTimer::singleShot(0, qApp, [&seen, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stays false if no box came up, so the test cannot pass without the key having been
            // pressed on a real question box.
            seen = box->icon() == QMessageBox::Question;
            // The key is what closes the box and lets message_box return, so its result below is
            // the button that the key chose.
            QTest::keyClick(box, Qt::Key(key));
        });
        QCOMPARE(platform::message_box(nullptr, QStringLiteral("“日记.md”已经存在。\n要替换它吗？"),
                                       QStringLiteral("Sorvik日记本"), style),
                 answer);
        QVERIFY(seen);
    }

    void long_names_fit_the_screen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("100 000 characters") << QString(100000, QLatin1Char('x'));
        QTest::newRow("100 000 chinese") << QString(100000, QChar(0x65E5));
        QTest::newRow("words") << QStringLiteral("日记 ").repeated(20000);
        QTest::newRow("10 000 lines") << QStringLiteral("a\n").repeated(10000);
        // Each emoji is two UTF-16 units, so this name is 100 000 units long and an unlucky cut
        // could fall inside a pair.
        QTest::newRow("emoji pairs") << QStringLiteral("😀").repeated(50000);
    }
    void long_names_fit_the_screen()
    {
        QFETCH(QString, name);
        const QString shown = platform::name_for_message(name);
        // The one extra character is the ellipsis, U+2026, which the next check requires.
        QVERIFY(shown.size() <= platform::kMaxNameInMessage + 1);
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(!shown.contains(QLatin1Char('\n')));
        // For the emoji row this compares half a pair, which is still a true prefix of the name.
        QVERIFY(name.startsWith(shown.left(1)));
        QVERIFY(shown.isValidUtf16()); // no character cut in half
        const Seen seen = show_and_look(QStringLiteral("确定要删除\n") + shown + QLatin1Char('?'));
        QVERIFY2(seen.fits, qPrintable(seen.what_did_not_fit));
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
