// Every window under the desktop's font settings: at the designed font, with a large interface
// font, and at 1.5× and 2× scale or 144 dpi, each caption is whole inside its control and no control leaves
// its window or runs into another. The scales are set before the application starts, so those
// rows ask this test program again with the scale set, once per scale.

#include "chinese_ui.h"
#include "diaryfixture.h"
#include "frmAbout.h"
#include "frmConfirmPassword.h"
#include "frmEditEntry.h"
#include "frmImport.h"
#include "frmJournal.h"
#include "frmLookBack.h"
#include "frmNew.h"
#include "frmPassword.h"
#include "frmRename.h"
#include "frmSearch.h"
#include "frmSelect.h"
#include "frmSync.h"
#include "rules.h"
#include "session.h"
#include "sync_runner.h"
#include "testsupport.h"
#include "windowframe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace {

// Set in the environment of the runs at another scale: they check the in-process rows only.
constexpr char kAtScale[] = "SORVIK_TEST_AT_SCALE";

// The interface font a desktop set to large type gives the program.
constexpr qreal kLargePoints = 16;

// The face a Chinese desktop sets for its interface. Its ideographs sit low in its tall lines:
// a low box cuts them at the bottom first.
const QString kDesktopFace = QStringLiteral("Noto Sans CJK SC");

struct Condition {
    const char* name;
    qreal points;          // the interface font's size
    bool desktop_face;     // in kDesktopFace, else in the program's own default face
    const char* variable;  // the scale's environment variable, or nullptr for none
    const char* scale;
    const char* row;       // at a scale: the row of that run that answers for this one
};

const Condition kConditions[] = {
    {"designed font", platform::kDesignedPoints, false, nullptr, nullptr, nullptr},
    {"desktop face", platform::kDesignedPoints, true, nullptr, nullptr, nullptr},
    {"16 pt", kLargePoints, false, nullptr, nullptr, nullptr},
    {"16 pt desktop face", kLargePoints, true, nullptr, nullptr, nullptr},
    {"1.5x scale", platform::kDesignedPoints, false, "QT_SCALE_FACTOR", "1.5", "designed font"},
    {"2x scale", platform::kDesignedPoints, false, "QT_SCALE_FACTOR", "2", "designed font"},
    {"16 pt desktop face at 2x scale", kLargePoints, true, "QT_SCALE_FACTOR", "2", "16 pt desktop face"},
    {"1.5x screen", platform::kDesignedPoints, false, "QT_SCREEN_SCALE_FACTORS", "1.5", "designed font"},
    {"16 pt desktop face on a 1.5x screen", kLargePoints, true, "QT_SCREEN_SCALE_FACTORS", "1.5", "16 pt desktop face"},
    // Qt 6 turns a font DPI above 96 into a scale of the whole window.
    {"144 dpi", platform::kDesignedPoints, false, "QT_FONT_DPI", "144", "designed font"},
    {"16 pt desktop face at 144 dpi", kLargePoints, true, "QT_FONT_DPI", "144", "16 pt desktop face"},
};

const char* const kWindows[] = {"frmJournal", "frmSelect", "frmNew",   "frmConfirmPassword", "frmAbout",  "frmEditEntry",
                                "frmRename",  "frmPassword", "frmSearch", "frmLookBack",       "frmSync",   "frmImport"};

QString plain_caption(QString text)
{
    // An access key's "&" is not drawn; "&&" draws one.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

QString name_of(const QWidget* widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName();
}

// A control of the form's, not a part inside a calendar, text box or list.
bool placed_by_the_form(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        const QMetaObject* type = up->metaObject();
        const bool container = type == &QWidget::staticMetaObject || type == &QFrame::staticMetaObject ||
                               type == &QGroupBox::staticMetaObject;
        if (!container)
            return false;
    }
    return !widget->isWindow();
}

// Half a pixel past the edge of a box without a border is the soft edge of an outline, not a
// cut; inside a border the ink must stay off the border's line.
constexpr qreal kSoftEdge = 0.5;
constexpr qreal kOffTheBorder = 0;

// Where the text's ink falls when drawn into `box` (wrapped when `wrap`, placed by `alignment`),
// by Qt's own line layout (the one QPainter::drawText uses), each line's glyphs measured tight.
// A face's line box is often taller than its glyphs: a line may overhang a low box unseen.
QRectF ink_of(const QFont& font, const QString& caption, bool wrap, Qt::Alignment alignment, const QRectF& box)
{
    const QFontMetricsF metrics(font);
    QString text = caption;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout.setTextOption(option);
    struct Line {
        qreal y, ascent, width;
        QString text;
    };
    std::vector<Line> lines;
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        height = std::ceil(height + (lines.empty() ? 0 : metrics.leading()));
        const QString part = text.mid(line.textStart(), line.textLength()).trimmed();
        lines.push_back({height, line.ascent(), metrics.horizontalAdvance(part), part});
        height += line.height();
    }
    layout.endLayout();
    qreal offset = box.top();
    if (alignment & Qt::AlignVCenter)
        offset += (box.height() - height) / 2;
    else if (alignment & Qt::AlignBottom)
        offset += box.height() - height;
    QRectF ink;
    for (const Line& line : lines) {
        if (line.text.isEmpty())
            continue;
        const QRectF glyphs = metrics.tightBoundingRect(line.text);
        qreal left = box.left();
        if (alignment & Qt::AlignHCenter)
            left += (box.width() - line.width) / 2;
        else if (alignment & Qt::AlignRight)
            left += box.width() - line.width;
        const qreal baseline = offset + line.y + line.ascent;
        ink |= QRectF(QPointF(left, baseline + glyphs.top()), QPointF(left + line.width, baseline + glyphs.bottom()));
    }
    return ink;
}

bool holds(const QRectF& area, const QRectF& ink, qreal slack = kSoftEdge)
{
    return ink.left() >= area.left() - slack && ink.top() >= area.top() - slack && ink.right() <= area.right() + slack &&
           ink.bottom() <= area.bottom() + slack;
}

QString cut(const QWidget* widget, const QString& text, const QRectF& ink, const QRectF& area, qreal slack = kOffTheBorder)
{
    if (holds(area, ink, slack))
        return {};
    const auto box = [](const QRectF& r) {
        return QStringLiteral("(%1,%2 %3×%4)").arg(r.x(), 0, 'f', 1).arg(r.y(), 0, 'f', 1).arg(r.width(), 0, 'f', 1).arg(r.height(), 0, 'f', 1);
    };
    return QStringLiteral("%1 \"%2\" draws at %3 outside %4").arg(name_of(widget), text, box(ink), box(area));
}

// Where a label's text is drawn, in its own coordinates; empty for a picture or no text.
QRectF label_ink(const QLabel* label)
{
    if (label->text().isEmpty())
        return {};
    const QRectF area = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    const QString text = label->buddy() ? plain_caption(label->text()) : label->text();
    if (const auto* title = qobject_cast<const WrappedTitleLabel*>(label)) {
        // It wraps its own way (its runs of spaces kept) and draws each line from the top.
        const QFontMetricsF metrics(label->font());
        QRectF ink;
        qreal baseline = area.top() + metrics.ascent();
        for (const QString& line : title->wrapped_lines(int(area.width()))) {
            const QString part = line.trimmed();
            if (!part.isEmpty()) {
                const QRectF glyphs = metrics.tightBoundingRect(part);
                const qreal width = metrics.horizontalAdvance(part);
                ink |= QRectF(QPointF(area.center().x() - width / 2, baseline + glyphs.top()),
                              QPointF(area.center().x() + width / 2, baseline + glyphs.bottom()));
            }
            baseline += metrics.lineSpacing();
        }
        return ink;
    }
    return ink_of(label->font(), text, label->wordWrap(), label->alignment(), area);
}

QString label_misfit(const QLabel* label)
{
    if (label->text().isEmpty())
        return {};
    // The label shows what lies inside its border; its margins may take ink.
    const int border = label->frameWidth();
    return cut(label, label->text(), label_ink(label), QRectF(label->rect()).adjusted(border, border, -border, -border),
               border ? kOffTheBorder : kSoftEdge);
}

QString push_button_misfit(const QPushButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect area = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QString text = plain_caption(button->text());
    return cut(button, text, ink_of(button->font(), text, false, Qt::AlignCenter, area), area);
}

QString tool_button_misfit(const QToolButton* button)
{
    // Our tool buttons draw a one-pixel border, and the caption under the picture in what is
    // left below it (Qt keeps the picture's height and 3 pixels for it).
    QRect area = button->rect().adjusted(1, 1, -1, -1);
    if (button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon && !button->icon().isNull())
        area.adjust(0, button->iconSize().height() + 3, 0, -1);
    const QString text = plain_caption(button->text());
    return cut(button, text, ink_of(button->font(), text, false, Qt::AlignCenter, area), area);
}

QString check_misfit(const QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const auto element = qobject_cast<const QRadioButton*>(button) ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents;
    const QRect area = button->style()->subElementRect(element, &option, button);
    const QString text = plain_caption(button->text());
    return cut(button, text, ink_of(button->font(), text, false, Qt::AlignLeft | Qt::AlignVCenter, area), area);
}

QString group_misfit(const QGroupBox* group)
{
    if (group->title().isEmpty())
        return {};
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.textAlignment = group->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    const QString text = plain_caption(group->title());
    // The caption on its place in the frame's line, inside the frame.
    return cut(group, text, ink_of(group->font(), text, false, Qt::AlignCenter, label), group->rect(), kSoftEdge);
}

// What a control covers of its parent: a label its text, anything else its box.
QRectF extent(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty())
        return label_ink(label).translated(widget->pos());
    return widget->geometry();
}

// Every caption cut, control outside its window and pair of controls running into each other.
QStringList misfits(QWidget* window)
{
    QStringList found;
    QList<QWidget*> placed;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!placed_by_the_form(widget, window) || widget->isHidden())
            continue;
        placed << widget;
        QString misfit;
        if (auto* label = qobject_cast<QLabel*>(widget))
            misfit = label_misfit(label);
        else if (auto* push = qobject_cast<QPushButton*>(widget))
            misfit = push_button_misfit(push);
        else if (auto* tool = qobject_cast<QToolButton*>(widget))
            misfit = tool_button_misfit(tool);
        else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget))
            misfit = check_misfit(static_cast<QAbstractButton*>(widget));
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            misfit = group_misfit(group);
        if (!misfit.isEmpty())
            found << misfit;
    }
    for (QWidget* widget : placed) {
        const QWidget* parent = widget->parentWidget();
        if (!parent->rect().contains(widget->geometry()))
            found << QStringLiteral("%1 leaves %2").arg(name_of(widget), name_of(parent));
        for (QWidget* other : placed) {
            if (other <= widget || other->parentWidget() != parent)
                continue;
            const QRectF a = extent(widget);
            const QRectF b = extent(other);
            // A frame drawn around others holds them; anything else that meets is a fault.
            if (a.intersects(b) && !holds(a, b) && !holds(b, a))
                found << QStringLiteral("%1 runs into %2").arg(name_of(widget), name_of(other));
        }
    }
    return found;
}

QString scale_of(const Condition& condition)
{
    return QString::fromLatin1(condition.variable) + QLatin1Char('=') + QString::fromLatin1(condition.scale);
}

// The failures each run of this program at another scale reported, by scale and row. The runs
// go at once, side by side, the first time any is asked for.
QMap<QString, QString> failures_at_scale(const Condition& condition)
{
    static QMap<QString, QMap<QString, QString>> runs;
    if (runs.isEmpty()) {
        std::map<QString, std::unique_ptr<testing::Child>> children;
        for (const Condition& at : kConditions) {
            if (!at.variable || children.count(scale_of(at)))
                continue;
            testing::Child::Options options;
            options.environment = QProcessEnvironment::systemEnvironment();
            options.environment.insert(QString::fromLatin1(at.variable), QString::fromLatin1(at.scale));
            options.environment.insert(QString::fromLatin1(kAtScale), QStringLiteral("1"));
            options.channels = QProcess::MergedChannels;
            // Only the rows that the rows at this scale ask of it.
            QStringList rows;
            for (const Condition& other : kConditions) {
                if (other.variable && scale_of(other) == scale_of(at)) {
                    for (const char* window : kWindows)
                        rows << QStringLiteral("fits_its_window:%1, %2").arg(QString::fromLatin1(window), QString::fromLatin1(other.row));
                }
            }
            rows.removeDuplicates();
            children[scale_of(at)] = std::make_unique<testing::Child>(rows, options);
        }
        // "FAIL!  : TestLargeFonts::fits_its_window(frmJournal, 16 pt) ..." then its location.
        static const QRegularExpression fail(QStringLiteral("^FAIL!  : \\w+::fits_its_window\\(([^)]*)\\) (.*)$"));
        for (const auto& [scale, run] : children) {
            QMap<QString, QString>& failures = runs[scale];
            run->wait_for_exit(240000);
            if (run->running() || run->was_killed()) {
                failures.insert(QString(), QStringLiteral("the run at %1 did not end: %2").arg(scale, run->describe_end()));
                continue;
            }
            for (const QByteArray& line : run->lines()) {
                const QRegularExpressionMatch match = fail.match(QString::fromUtf8(line));
                if (match.hasMatch())
                    failures.insert(match.captured(1), match.captured(2));
            }
            if (run->exit_code() != failures.size())
                failures.insert(QString(), QStringLiteral("the run at %1 ended badly: %2").arg(scale, run->describe_end()));
        }
    }
    return runs.value(scale_of(condition));
}

} // namespace

class TestLargeFonts : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        platform::install_chinese_ui(*qApp);
        designed_font_ = QApplication::font();
    }
    void init() { init_diary(Boxes); }
    void cleanup()
    {
        cleanup_fixture();
        QApplication::setFont(designed_font_);
    }

    void grows_with_the_font_data()
    {
        QTest::addColumn<qreal>("points");
        QTest::addColumn<qreal>("least");
        QTest::addColumn<qreal>("most");
        QTest::newRow("designed") << platform::kDesignedPoints << 1.0 << 1.0;
        QTest::newRow("smaller stays as drawn") << 7.0 << 1.0 << 1.0;
        QTest::newRow("12 pt") << 12.0 << 1.25 << 1.42;
        QTest::newRow("16 pt") << kLargePoints << 1.68 << 1.88;
    }
    // The growth follows the font's size, never below the layout as drawn.
    void grows_with_the_font()
    {
        QFETCH(qreal, points);
        QFETCH(qreal, least);
        QFETCH(qreal, most);
        QFont font = designed_font_;
        font.setPointSizeF(points);
        const qreal growth = platform::font_growth(font);
        QVERIFY2(growth >= least && growth <= most, qPrintable(QString::number(growth)));
        // A font given in pixels grows the same way.
        font.setPixelSize(qRound(points * 96 / 72));
        QVERIFY(qAbs(platform::font_growth(font) - growth) < 0.1);
    }

    // The designed font draws the windows as laid out; a larger one grows every position and size
    // by the same factor, the menu bar above the drawn area keeping its own height.
    void the_geometry_grows_in_proportion()
    {
        frmJournal* designed = session_->show_main_window();
        const QRect add = designed->findChild<QWidget*>(QStringLiteral("cmdAddEntry"))->geometry();
        QCOMPARE(add, QRect(8, 472, 361, 25));
        QCOMPARE(designed->centralWidget()->size(), QSize(686, 509));
        testing::delete_all_windows();

        QFont large = designed_font_;
        large.setPointSizeF(kLargePoints);
        QApplication::setFont(large);
        const qreal growth = platform::font_growth(large);
        frmJournal* grown = session_->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(grown));
        const QRect now = grown->findChild<QWidget*>(QStringLiteral("cmdAddEntry"))->geometry();
        QCOMPARE(now.topLeft(), QPoint(qRound(8 * growth), qRound(472 * growth)));
        QCOMPARE(now.bottomRight(), QPoint(qRound(369 * growth) - 1, qRound(497 * growth) - 1));
        QCOMPARE(grown->centralWidget()->size(), QSize(qRound(686 * growth), qRound(509 * growth)));
        QCOMPARE(grown->minimumSize(), grown->maximumSize());
    }

    // A caption in a face of its own grows with its box, so it keeps the lines it was drawn
    // with: the About title's runs of spaces put its name and greeting on lines of their own.
    void the_about_title_keeps_its_drawn_lines()
    {
        const auto title_lines = [this] {
            auto* title = frmAbout::show_window(session_->windows())->findChild<WrappedTitleLabel*>(QStringLiteral("Label1"));
            const QStringList lines = title->wrapped_lines(title->contentsRect().width());
            testing::delete_all_windows();
            return lines;
        };
        const QStringList drawn = title_lines();
        QCOMPARE(drawn.size(), 4);
        QFont large = designed_font_;
        large.setFamily(kDesktopFace);
        large.setPointSizeF(kLargePoints);
        QApplication::setFont(large);
        QCOMPARE(title_lines(), drawn);
    }

    // The day view's menu mixes Qt's commands, which have shortcuts, with ours, which have none;
    // under a large font ours were drawn cut short ("修改这一…)...").
    void the_day_view_menu_shows_its_commands_whole()
    {
        QFont large = designed_font_;
        large.setFamily(kDesktopFace);
        large.setPointSizeF(kLargePoints);
        QApplication::setFont(large);
        diary::Diary& diary = session_->diary();
        const qint32 journal = diary.add_journal(QStringLiteral("工作"), QString());
        diary.add_entry(journal, store::date_text(QDate::currentDate()), QTime(8, 0), QStringLiteral("今天下雪了。"));
        frmJournal* main = session_->show_main_window();
        diary.open_journal(QStringLiteral("工作"), QString());
        QVERIFY(QTest::qWaitForWindowExposed(main));
        auto* day = main->findChild<QPlainTextEdit*>(QStringLiteral("txtJournal"));
        QTRY_VERIFY(day->toPlainText().contains(QStringLiteral("今天下雪了")));
        QTextCursor caret(day->document());
        caret.setPosition(day->document()->findBlockByNumber(1).position() + 1);
        day->setTextCursor(caret);
        // The offscreen platform says it cannot grab the keyboard for a menu: its limit, not ours.
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the keyboard");
        QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(day, &open);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        const QImage drawn = menu->grab().toImage();
        const QFontMetricsF metrics(menu->font());
        for (const char* name : {"EntryEdit", "EntryDelete"}) {
            QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
            QVERIFY(action);
            // The ink of the item's row, inside the menu's frame, from its first to its last
            // column: the whole caption.
            const QRect row = menu->actionGeometry(action).adjusted(3, 2, -3, -2);
            const QRgb background = drawn.pixel(row.right(), row.center().y());
            int first = -1;
            int last = -1;
            for (int x = row.left(); x <= row.right(); ++x)
                for (int y = row.top(); y <= row.bottom(); ++y)
                    if (drawn.pixel(x, y) != background) {
                        if (first < 0)
                            first = x;
                        last = x;
                        break;
                    }
            const qreal whole = metrics.horizontalAdvance(plain_caption(action->text()));
            QVERIFY2(last - first + 1 >= whole - metrics.averageCharWidth(),
                     qPrintable(QStringLiteral("%1: %2 of %3").arg(action->text()).arg(last - first + 1).arg(whole)));
        }
        menu->close();
    }

    void fits_its_window_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("condition");
        const bool at_scale = qEnvironmentVariableIsSet(kAtScale);
        for (const char* window : kWindows) {
            for (int i = 0; i < int(std::size(kConditions)); ++i) {
                if (at_scale && kConditions[i].variable)
                    continue;
                QTest::addRow("%s, %s", window, kConditions[i].name) << QString::fromLatin1(window) << i;
            }
        }
    }
    void fits_its_window()
    {
        QFETCH(QString, window);
        QFETCH(int, condition);
        const Condition& at = kConditions[condition];
        if (at.variable) {
            // Asked of a run at that scale, by the row with the same window and font.
            const QMap<QString, QString> failures = failures_at_scale(at);
            QVERIFY2(!failures.contains(QString()), qPrintable(failures.value(QString())));
            const QString row = window + QStringLiteral(", ") + QString::fromLatin1(at.row);
            QVERIFY2(!failures.contains(row), qPrintable(failures.value(row)));
            return;
        }
        QFont font = designed_font_;
        if (at.desktop_face)
            font.setFamily(kDesktopFace);
        font.setPointSizeF(at.points);
        QApplication::setFont(font);
        QWidget* shown = show(window);
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        const QStringList found = misfits(shown);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
    }

private:
    QWidget* show(const QString& name)
    {
        diary::Diary& diary = session_->diary();
        const std::map<QString, std::function<QWidget*()>> makers = {
            {"frmJournal", [this] { return session_->show_main_window(); }},
            {"frmSelect", [&] { return frmSelect::show_window(session_->windows(), diary); }},
            {"frmNew", [&] { return frmNew::show_window(session_->windows(), diary); }},
            {"frmConfirmPassword", [this] { return frmConfirmPassword::show_window(session_->show_main_window()); }},
            {"frmAbout", [this] { return frmAbout::show_window(session_->windows()); }},
            {"frmEditEntry",
             [&] {
                 const qint32 journal = diary.add_journal(QStringLiteral("工作"), QString());
                 const QString day = store::date_text(QDate(2026, 12, 31));
                 diary.add_entry(journal, day, QTime(21, 30, 5), QStringLiteral("今天下雪了。"));
                 return frmEditEntry::show_window(session_->show_main_window(), diary, journal,
                                                  diary.entries_of_day(journal, day).front());
             }},
            {"frmRename",
             [&] {
                 diary.add_journal(QStringLiteral("工作"), QString());
                 return frmRename::show_window(session_->show_main_window(), diary, QStringLiteral("工作"));
             }},
            {"frmPassword",
             [&] {
                 // A protected journal: the window asks for the old password too.
                 diary.add_journal(QStringLiteral("心事"), QStringLiteral("secret"));
                 return frmPassword::show_window(session_->show_main_window(), diary, QStringLiteral("心事"));
             }},
            {"frmSearch", [&] { return show_new(new frmSearch(diary)); }},
            {"frmLookBack", [&] { return show_new(new frmLookBack(diary)); }},
            {"frmSync", [this] { return show_new(new frmSync(session_->sync())); }},
            {"frmImport", [&] { return show_new(new frmImport(diary, 0)); }},
        };
        return makers.at(name)();
    }

    static QWidget* show_new(QWidget* window)
    {
        window->show();
        return window;
    }

    QFont designed_font_;
};

QTEST_MAIN(TestLargeFonts)
#include "tst_large_fonts.moc"
