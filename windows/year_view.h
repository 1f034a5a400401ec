#pragma once
// A year at a glance: one small square per day, in weeks from left to right and weekdays from
// Monday down, shaded by how many 字 were written that day. Its tooltip names the day, its lunar
// date and the count; a click asks for the day.

#include <QDate>
#include <QWidget>

#include <map>

class YearView : public QWidget {
    Q_OBJECT

public:
    explicit YearView(QWidget* parent = nullptr);

    // The year shown and the counts of its days written (days without an entry absent).
    void set_year(int year, const std::map<QDate, qint64>& per_day);
    int year() const { return year_; }

    // The shade of a day: 0 without an entry, 1 to 4 as the count grows.
    static int shade_of(bool written, qint64 count);
    // The day drawn at the point, invalid outside the squares.
    QDate day_at(const QPoint& at) const;
    // Where the day's square is drawn.
    QRect square_of(const QDate& day) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void day_clicked(const QDate& day);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    int column_of(const QDate& day) const;

    int year_ = 0;
    std::map<QDate, qint64> per_day_;
};
