// The About window: one instance however often it is asked for, centred on the screen, its
// fixed texts (the runs of spaces included), and Esc and Enter doing nothing.

#include "chinese_ui.h"
#include "frmAbout.h"
#include "product.h"
#include "testsupport.h"
#include "window_registry.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QPointer>
#include <QTest>

namespace {

const QString kSpaces = QString(13, QLatin1Char(' '));
const QString kTitle = kSpaces + QStringLiteral("Sorvik日记本") + kSpaces + QStringLiteral("愿您天天都有好心情");

QList<frmAbout*> about_windows()
{
    QList<frmAbout*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* about = qobject_cast<frmAbout*>(widget); about && about->isVisible())
            found << about;
    return found;
}

void verify_centred(QWidget* window)
{
    const QRect screen = window->screen()->availableGeometry();
    QVERIFY2(qAbs(window->geometry().center().x() - screen.center().x()) <= 1, "not centred across");
    QVERIFY2(qAbs(window->geometry().center().y() - screen.center().y()) <= 1, "not centred down");
}

// What the label draws with this text: its own font, size, wrapping and frame.
QImage drawn(QLabel* label, const QString& text)
{
    const QString kept = label->text();
    label->setText(text);
    const QImage image = label->grab().toImage();
    label->setText(kept);
    return image;
}

// Whether the label's nth line of text (from 0) is drawn blank.
bool line_is_blank(QLabel* label, const QImage& image, int line)
{
    const QRect area = label->contentsRect();
    const int height = QFontMetrics(label->font()).lineSpacing();
    const QRgb background = QColor(255, 224, 192).rgb();
    for (int y = area.top() + line * height; y < area.top() + (line + 1) * height; ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background)
                return false;
    return true;
}

} // namespace

class TestFrmAbout : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    // The program maps the Chinese font names at start-up; the title is measured in that font.
    void initTestCase() { platform::install_font_substitutions(); }
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    void one_window_however_often_asked_for()
    {
        frmAbout* first = frmAbout::show_window(windows_);
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->parentWidget(), nullptr); // no owner: it outlives the main window
        verify_centred(first);
        first->move(first->pos() + QPoint(40, 30));
        const QRect moved = first->geometry();

        QCOMPARE(frmAbout::show_window(windows_), first);
        QCOMPARE(about_windows().size(), 1);
        // Showing the open one leaves it where the user put it.
        QCOMPARE(first->geometry(), moved);

        // Closed, it is gone; the next one is made anew and centred again.
        QPointer<frmAbout> closed = first;
        QVERIFY(first->close());
        QTRY_VERIFY(!closed);
        frmAbout* second = frmAbout::show_window(windows_);
        QVERIFY(second && second->isVisible());
        QCOMPARE(about_windows().size(), 1);
        verify_centred(second);
    }

    void shows_its_fixed_layout_and_texts()
    {
        frmAbout* about = frmAbout::show_window(windows_);
        QCOMPARE(about->windowTitle(), QStringLiteral("关于"));
        QCOMPARE(about->size(), QSize(296, 215));
        QCOMPARE(about->minimumSize(), about->maximumSize());
        QVERIFY(!(about->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(!about->windowIcon().isNull());

        auto* image = about->findChild<QLabel*>(QStringLiteral("Image1"));
        auto* title = about->findChild<QLabel*>(QStringLiteral("Label1"));
        auto* rule = about->findChild<QFrame*>(QStringLiteral("Shape1"));
        auto* credit = about->findChild<QLabel*>(QStringLiteral("Label2"));
        QVERIFY(image && title && rule && credit);

        QCOMPARE(image->geometry(), QRect(8, 8, 137, 201));
        QVERIFY(image->hasScaledContents());
        QCOMPARE(image->pixmap().size(), QSize(123, 157));

        QCOMPARE(title->text(), kTitle);
        QCOMPARE(title->geometry(), QRect(152, 8, 129, 129));
        QCOMPARE(title->font().family(), QStringLiteral("楷体_GB2312"));
        QCOMPARE(title->font().pointSizeF(), 14.25);
        QCOMPARE(title->alignment(), Qt::AlignHCenter | Qt::AlignTop);
        QVERIFY(title->wordWrap());
        QCOMPARE(title->frameShape(), QFrame::Box);
        QCOMPARE(title->palette().color(title->backgroundRole()), QColor(255, 224, 192));
        QVERIFY(title->autoFillBackground());
        // Only the title has the colour; the window keeps the default one.
        QCOMPARE(about->grab().toImage().pixelColor(290, 2), QApplication::palette(about).color(QPalette::Window));

        QCOMPARE(rule->geometry(), QRect(152, 144, 129, 1));
        QVERIFY(credit->text().contains(QStringLiteral("000-0000-0000")));
        QVERIFY(credit->wordWrap());
        QCOMPARE(credit->geometry(), QRect(168, 160, 124, 49));

        // Nothing in it takes the keyboard focus.
        for (QWidget* child : about->findChildren<QWidget*>())
            QCOMPARE(child->focusPolicy(), Qt::NoFocus);
    }

    void draws_the_runs_of_spaces()
    {
        auto* title = frmAbout::show_window(windows_)->findChild<QLabel*>(QStringLiteral("Label1"));
        // The opening run fills the first line, so the title stands on the second; the run after
        // it breaks the line before the greeting.
        const QImage exact = drawn(title, kTitle);
        QVERIFY(line_is_blank(title, exact, 0));
        QVERIFY(!line_is_blank(title, exact, 1));
        QString squeezed = kTitle;
        squeezed.replace(kSpaces, QStringLiteral(" "));
        QVERIFY(!line_is_blank(title, drawn(title, squeezed), 0));
    }

    void wraps_the_title_at_spaces_and_between_chinese_characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width_in_spaces");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("the title") << kTitle << 13
                                   << QStringList{kSpaces, "Sorvik日记本", "愿您天天都有", "好心情"};
        QTest::newRow("opening spaces that leave room") << "   ab cd" << 6 << QStringList{"   ab", "cd"};
        QTest::newRow("spaces at a break are dropped") << "ab      cd" << 4 << QStringList{"ab", "cd"};
        QTest::newRow("inner run kept when it fits") << "a   b" << 6 << QStringList{"a   b"};
        QTest::newRow("a word too long stays whole") << "abcdefgh ij" << 3 << QStringList{"abcdefgh", "ij"};
        QTest::newRow("line breaks") << "日\n\n记" << 13 << QStringList{"日", "", "记"};
    }
    void wraps_the_title_at_spaces_and_between_chinese_characters()
    {
        QFETCH(QString, text);
        QFETCH(int, width_in_spaces);
        QFETCH(QStringList, lines);
        auto* title = frmAbout::show_window(windows_)->findChild<WrappedTitleLabel*>(QStringLiteral("Label1"));
        title->setText(text);
        // Widths in the title's own half-width space, so the cases hold whatever its size.
        const qreal space = QFontMetricsF(title->font()).horizontalAdvance(QLatin1Char(' '));
        QCOMPARE(title->wrapped_lines(qRound(space * width_in_spaces + space / 2)), lines);
    }

    // The version stands in the title's frame, under its last line, whole, in what the frame
    // had empty; the drawn texts and places stay (shows_its_fixed_layout_and_texts).
    void shows_the_version_under_the_title()
    {
        frmAbout* about = frmAbout::show_window(windows_);
        auto* title = about->findChild<WrappedTitleLabel*>(QStringLiteral("Label1"));
        auto* version = about->findChild<QLabel*>(QStringLiteral("lblVersion"));
        QVERIFY(title && version);
        QCOMPARE(version->text(), QStringLiteral("版本 ") + PRODUCT_VERSION);
        QVERIFY(!PRODUCT_VERSION.isEmpty());
        QVERIFY(version->isVisible());

        // Where the title's last line puts ink, and where the version's does.
        const QFontMetricsF title_metrics(title->font());
        const QRect area = title->contentsRect();
        const QStringList lines = title->wrapped_lines(area.width());
        const qreal title_bottom = title->y() + area.top() + title_metrics.ascent() +
                                   (lines.size() - 1) * title_metrics.lineSpacing() +
                                   title_metrics.tightBoundingRect(lines.last()).bottom();
        const QFontMetricsF metrics(version->font());
        const QRectF glyphs = metrics.tightBoundingRect(version->text());
        const qreal baseline = version->geometry().bottom() + 1 - metrics.descent();
        const qreal top = baseline + glyphs.top();
        const qreal bottom = baseline + glyphs.bottom();
        const QRect frame = title->geometry().adjusted(1, 1, -1, -1);
        QVERIFY2(top > title_bottom, qPrintable(QStringLiteral("%1 over %2").arg(top).arg(title_bottom)));
        QVERIFY2(bottom <= frame.bottom() + 1, qPrintable(QStringLiteral("%1 below %2").arg(bottom).arg(frame.bottom() + 1)));
        QVERIFY(frame.contains(version->geometry()));
        QVERIFY(metrics.horizontalAdvance(version->text()) <= version->width());
        // It takes the title's colour from beneath it.
        QVERIFY(!version->autoFillBackground());
    }

    // Enter and Space do nothing (the window has no command); Esc closes it.
    void esc_closes_enter_does_nothing()
    {
        QPointer<frmAbout> about = frmAbout::show_window(windows_);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            QTest::keyClick(about, key);
            QVERIFY(about->isVisible());
        }
        QCOMPARE(frmAbout::show_window(windows_), about.data());
        QTest::keyClick(about, Qt::Key_Escape);
        QTRY_VERIFY(about.isNull() || !about->isVisible());
    }

private:
    platform::WindowRegistry windows_;
};

QTEST_MAIN(TestFrmAbout)
#include "tst_frmabout.moc"
