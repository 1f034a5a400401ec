/*
 * Draws the days of one year as a grid of squares and turns mouse positions back into days.
 * column_of() and square_of() lead from a day to its place, day_at() leads back, and painting,
 * clicks and tooltips all rely on them, so a change to the layout must be made in both directions.
 * Until set_year() gives a year, year_ is 0 and nothing is drawn or hit.
 */
#include "year_view.h"

#include "look.h"
#include "lunar.h"
#include "rules.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int kSquare = 11;
constexpr int kStep = 13; // a square and the gap after it
constexpr int kLeft = 22;  // room for the weekday names
constexpr int kTop = 18;   // room for the month names
constexpr int kWeeks = 54; // a leap year starting on a Sunday spans 54 weeks

// Thresholds in 字 between the shades 1 to 4.
constexpr qint64 kShadeSteps[3] = {200, 500, 1000};

} // namespace

YearView::YearView(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("年视图"));
}

void YearView::set_year(int year, const std::map<QDate, qint64>& per_day)
{
    year_ = year;
    per_day_.clear();
    // Only days of this year may get in: paintEvent() walks the map in step with the calendar, and
    // an earlier date would never match and would hold back all that follow.
    for (auto it = per_day.lower_bound(QDate(year, 1, 1)); it != per_day.end() && it->first.year() == year; ++it)
        per_day_.insert(*it);
    update();
}

int YearView::shade_of(bool written, qint64 count)
{
    if (!written)
        return 0;
    // An entry of 0 字 still gets shade 1, apart from a day without one. Each threshold reached
    // adds one: 199 gives 1, 500 gives 3.
    int shade = 1;
    for (qint64 step : kShadeSteps)
        shade += count >= step ? 1 : 0;
    return shade;
}

int YearView::column_of(const QDate& day) const
{
    const QDate first(year_, 1, 1);
    // Adding the weekday of 1 January makes columns change on Mondays. In a year starting on a
    // Thursday (4), Sunday the 4th gives (3 + 4 - 1) / 7 = 0 and Monday the 5th gives 7 / 7 = 1.
    return (first.daysTo(day) + first.dayOfWeek() - 1) / 7;
}

QRect YearView::square_of(const QDate& day) const
{
    return QRect(kLeft + column_of(day) * kStep, kTop + (day.dayOfWeek() - 1) * kStep, kSquare, kSquare);
}

QDate YearView::day_at(const QPoint& at) const
{
    // Points left of or above the grid must go first: division rounds towards zero, so an offset
    // of -5 would otherwise count as column 0.
    if (year_ == 0 || at.x() < kLeft || at.y() < kTop)
        return {};
    const int column = (at.x() - kLeft) / kStep;
    const int row = (at.y() - kTop) / kStep;
    // Offsets 11 and 12 within a step are the gap and belong to no day.
    if (row > 6 || (at.x() - kLeft) % kStep >= kSquare || (at.y() - kTop) % kStep >= kSquare)
        return {};
    const QDate first(year_, 1, 1);
    const QDate day = first.addDays(column * 7 + row - (first.dayOfWeek() - 1));
    // The first and last columns can hold places outside the year: with a Thursday start, column
    // 0, row 0 works out as 29 December before.
    return day.year() == year_ ? day : QDate();
}

// Always wide enough for 54 weeks, so the size stays 724 by 109 whichever year is shown.
QSize YearView::sizeHint() const { return QSize(kLeft + kWeeks * kStep, kTop + 7 * kStep); }

void YearView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (year_ == 0)
        return;
    painter.setPen(palette().color(QPalette::WindowText));
    const QFont small = platform::look::face(platform::look::kSong, 8);
    painter.setFont(small);
    for (int month = 1; month <= 12; ++month) {
        const int x = kLeft + column_of(QDate(year_, month, 1)) * kStep;
        // Firsts of months lie at least 28 days apart, so four columns of room never run into the
        // next name.
        painter.drawText(QRect(x, 0, 4 * kStep, kTop - 2), Qt::AlignLeft | Qt::AlignBottom,
                         QStringLiteral("%1月").arg(month));
    }
    const QString weekdays[3] = {QStringLiteral("一"), QStringLiteral("三"), QStringLiteral("五")};
    for (int i = 0; i < 3; ++i)
        painter.drawText(QRect(0, kTop + 2 * i * kStep, kLeft - 4, kSquare), Qt::AlignRight | Qt::AlignVCenter, weekdays[i]);

    // One pass over the sorted map replaces a lookup for each day.
    auto written = per_day_.begin();
    for (QDate day(year_, 1, 1); day.year() == year_; day = day.addDays(1)) {
        const bool has = written != per_day_.end() && written->first == day;
        const int shade = shade_of(has, has ? written->second : 0);
        if (has)
            ++written;
        painter.fillRect(square_of(day), platform::look::kYearShades[shade]);
    }
    // Today, framed, when the year holds it.
    const QDate today = QDate::currentDate();
    if (today.year() == year_) {
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
        // A one-pixel outline reaches a pixel beyond its rectangle to the right and below, so it
        // is drawn smaller to stay on the square.
        painter.drawRect(square_of(today).adjusted(0, 0, -1, -1));
    }
}

void YearView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QDate day = day_at(event->position().toPoint());
        if (day.isValid())
            emit day_clicked(day);
    }
    QWidget::mouseReleaseEvent(event);
}

bool YearView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QDate day = day_at(help->pos());
        if (!day.isValid()) {
            // Takes away the last day's tip when the pointer rests on a gap.
            QToolTip::hideText();
            return true;
        }
        const auto found = per_day_.find(day);
        const QString count = found == per_day_.end() ? QStringLiteral("没有写") : QStringLiteral("写了 %1 字").arg(found->second);
        // Given the square, Qt hides the tip once the pointer leaves it.
        QToolTip::showText(help->globalPos(),
                           store::date_text(day) + QLatin1Char('\n') + platform::lunar::lunar_line(day) + QLatin1Char('\n') + count,
                           this, square_of(day));
        return true;
    }
    return QWidget::event(event);
}
