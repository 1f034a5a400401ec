#include "look.h"

#include "chinese_ui.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::look {

namespace {

QString rgb(const QColor& colour)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

const QColor kEdgeColour(205, 160, 120);
const QColor kNavigationColour(235, 150, 80);

bool inside_calendar(const QWidget* widget)
{
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (qobject_cast<const QCalendarWidget*>(up))
            return true;
    }
    return false;
}

// The navigation bar's buttons and year box. Qt offers no public access to them, only these
// fixed object names (they are what style sheets select them by).
struct NavigationBar {
    QToolButton* month = nullptr;
    QToolButton* year = nullptr;
    QSpinBox* year_edit = nullptr;
};

NavigationBar navigation_bar(QCalendarWidget* calendar)
{
    return {calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")),
            calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton")),
            calendar->findChild<QSpinBox*>(QStringLiteral("qt_calendar_yearedit"))};
}

QString year_text(int year) { return QString::number(year) + QStringLiteral("年"); }

QString month_text(const QLocale& locale, int month)
{
    // The Chinese short month names are the numbered ones: "12月".
    return locale.standaloneMonthName(month, QLocale::ShortFormat);
}

// Keeps the year box where the year reads. Qt puts the box at the year button's left edge, as
// wide as the box likes, which in the year-first bar covers the month ("↕2月"): the box is put
// to end where the year button ends. When the box goes, Qt writes the year button's text its own
// way ("2026") after hiding it, so the text is written again once Qt is done. The buttons' widths
// follow their text's, measured again when their face changes (Qt 6.8 gives them the calendar's
// face only once the window is shown).
class YearBoxPlacer : public QObject {
public:
    YearBoxPlacer(NavigationBar bar, std::function<void()> write) : QObject(bar.year_edit), bar_(bar), write_(std::move(write))
    {
        bar.year_edit->installEventFilter(this);
        bar.year->installEventFilter(this);
        bar.month->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((watched == bar_.year || watched == bar_.month) && event->type() == QEvent::FontChange) {
            write_();
        } else if (watched == bar_.year_edit && event->type() == QEvent::Show) {
            const QRect year = bar_.year->geometry();
            bar_.year_edit->move(std::max(0, year.right() + 1 - bar_.year_edit->width()), year.top());
        } else if (watched == bar_.year_edit && event->type() == QEvent::Hide) {
            QTimer::singleShot(0, bar_.year, write_);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    NavigationBar bar_;
    std::function<void()> write_;
};

} // namespace

QFont face(const QString& family, qreal points)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    return font;
}

void set_face(QWidget* widget, const QString& family, qreal points) { widget->setFont(face(family, points)); }

void set_compact_song(QLabel* label)
{
    QFont font = label->font();
    // The label's own family stays behind it, for a machine without the compact face.
    font.setFamilies({kCompactSongFamily, font.family()});
    label->setFont(font);
    // Some of the compact face's characters rise above its ascent: the first line needs that
    // room above it, or its tops are cut.
    const QFontMetricsF metrics(font);
    const qreal overshoot = -metrics.tightBoundingRect(label->text()).top() - metrics.ascent();
    if (overshoot > 0) {
        QMargins margins = label->contentsMargins();
        margins.setTop(margins.top() + static_cast<int>(std::ceil(overshoot)));
        label->setContentsMargins(margins);
    }
}

void set_colour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void set_frame(QGroupBox* frame, const QColor& colour)
{
    // A style sheet replaces the palette's background, so the colour goes into the sheet itself;
    // the caption gets it too, where it interrupts the frame's line. The sheet also keeps the
    // style from emboldening the caption.
    frame->setStyleSheet(QStringLiteral(
        "QGroupBox { background-color: %1; border: 1px solid %2; border-radius: 2px; margin-top: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px;"
        " padding: 0px 2px; background-color: %1; }")
                             .arg(rgb(colour), rgb(kEdgeColour)));
}

void set_buttons(QWidget* window)
{
    const QString flat = QStringLiteral(
        "QPushButton, QToolButton { background-color: %1; border: 1px solid %2; border-radius: 2px; }"
        "QPushButton:hover, QToolButton:hover { background-color: rgb(255, 236, 214); }"
        "QPushButton:pressed, QToolButton:pressed { background-color: rgb(240, 205, 170); }"
        // Reached by Tab, a button says so: the flat face draws no focus frame of its own.
        "QPushButton:focus, QToolButton:focus { border: 1px dashed rgb(0, 0, 0); }"
        "QPushButton:disabled, QToolButton:disabled { color: rgb(160, 130, 100); }")
                             .arg(rgb(kWindowColour), rgb(kEdgeColour));
    // Set on each button rather than on the window, so other controls keep their look.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if ((qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)) && !inside_calendar(button))
            button->setStyleSheet(flat);
    }
}

void fit_calendar(QCalendarWidget* calendar)
{
    // Weeks start on Monday, as China's date standard (GB/T 7408) and Qt 6.8's locale data have
    // it; Qt 6.4's data began them on Sunday, so the same diary looked different per release.
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    QFont font = calendar->font();
    font.setPointSizeF(8);
    calendar->setFont(font);
    // The navigation bar is filled with the highlight colour, the selected day's colour too.
    calendar->setStyleSheet(QStringLiteral(
        "QWidget { selection-background-color: %1; selection-color: black; }"
        "QToolButton { color: black; background: transparent; border: none; margin: 0px; padding: 0px 1px; }"
        "QToolButton:hover { background-color: rgb(255, 210, 160); }"
        "QToolButton::menu-indicator { image: none; width: 0px; }")
                                .arg(rgb(kNavigationColour)));
    // The rows shrink to fit six weeks into the box only below the headers' minimum section
    // size, which the calendar's view keeps to itself.
    if (auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        view->horizontalHeader()->setMinimumSectionSize(0);
        view->verticalHeader()->setMinimumSectionSize(0);
    }

    // Year first, as a Chinese reader expects: "2026年12月". The calendar writes "十二月 2026"
    // from the locale's long month names, and has no public way to change that, so the bar's
    // own buttons are put in the other order and their texts rewritten after each change.
    const NavigationBar bar = navigation_bar(calendar);
    auto* layout = bar.month && bar.year ? qobject_cast<QHBoxLayout*>(bar.month->parentWidget()->layout()) : nullptr;
    if (!layout || !bar.year_edit)
        return;
    layout->removeWidget(bar.month);
    layout->insertWidget(layout->indexOf(bar.year) + 1, bar.month);
    const QLocale locale = calendar->locale();
    if (QMenu* months = bar.month->menu()) {
        // The menu's texts become the button's text when a month is picked from it.
        for (QAction* action : months->actions())
            action->setText(month_text(locale, action->data().toInt()));
    }
    // Each button exactly as wide as its text, without padding, and no spacing between them, so
    // "2026年" and "12月" read as one word.
    layout->setSpacing(0);
    // Bold as the calendar makes them: Qt 6.8 lets the calendar's style sheet replace the face
    // the calendar gave them, so the weight is said here, where both Qt 6.4 and 6.8 keep it.
    const QString tight = QStringLiteral("QToolButton { padding: 0px; font-weight: bold; }");
    bar.year->setStyleSheet(tight);
    bar.month->setStyleSheet(tight);
    const auto put = [](QToolButton* button, const QString& text) {
        button->setText(text);
        button->setFixedWidth(static_cast<int>(std::ceil(QFontMetricsF(button->font()).horizontalAdvance(text))));
    };
    const std::function<void()> write = [calendar, bar, locale, put, layout] {
        put(bar.year, year_text(calendar->yearShown()));
        put(bar.month, month_text(locale, calendar->monthShown()));
        // Placed at once: the year box is put by where the year button is, which a click right
        // after a change of page ("1月" to "12月") would otherwise find where it was.
        layout->activate();
    };
    write();
    QObject::connect(calendar, &QCalendarWidget::currentPageChanged, bar.year, write);
    new YearBoxPlacer(bar, write);
}

} // namespace platform::look
