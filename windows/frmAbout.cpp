#include "frmAbout.h"
#include "ui_frmAbout.h"

#include "images.h"
#include "look.h"
#include "product.h"
#include "window_registry.h"
#include "windowframe.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>

frmAbout::frmAbout() : ui(std::make_unique<Ui::frmAbout>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());
    // The window keeps the default colour and font; only the title has its own.
    platform::look::set_colour(ui->Label1, platform::look::kWindowColour);
    platform::look::set_face(ui->Label1, platform::look::kKai, platform::look::kAboutTitlePoints);
    // The version stands in the title's frame, under the greeting, where the frame has room.
    ui->lblVersion->setText(QStringLiteral("版本 ") + PRODUCT_VERSION);
    // The credit's three lines fit its box only in the Song face with the lower lines.
    platform::look::set_compact_song(ui->Label2);
    platform::apply_fixed_dialog_frame(this);
    platform::close_on_escape(this);
}

frmAbout::~frmAbout() = default;

frmAbout* frmAbout::show_window(platform::WindowRegistry& windows)
{
    return windows.show_single<frmAbout>([] { return new frmAbout; });
}

QStringList WrappedTitleLabel::wrapped_lines(int width) const
{
    const QFontMetricsF metrics(font());
    const auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; };
    QStringList lines;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        QString line;
        QString spaces; // waiting before the next word; dropped if the line breaks there
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, paragraph);
        qsizetype start = 0;
        // Each step takes one piece up to the next place a line may break: a word with the spaces
        // after it, or the spaces that open a paragraph. The finder returns -1 at the end, which
        // also ends an empty paragraph at once.
        for (qsizetype end = breaks.toNextBoundary(); end > 0; end = breaks.toNextBoundary()) {
            QString piece = paragraph.mid(start, end - start);
            start = end;
            qsizetype body = piece.size();
            while (body > 0 && piece.at(body - 1).isSpace())
                --body;
            const QString trailing = piece.mid(body);
            piece.truncate(body);
            if (piece.isEmpty()) {
                spaces += trailing; // only at the opening of a paragraph
                continue;
            }
            // The first word of a paragraph without opening spaces is taken even when it is wider
            // than the box; no empty line is put before it.
            if ((line.isEmpty() && spaces.isEmpty()) || fits(line + spaces + piece)) {
                line += spaces + piece;
            } else {
                // With "   Sorvik" in a box too narrow for both, line is still empty here, so the
                // three spaces become a line of their own and the word starts the next.
                lines << (line.isEmpty() ? spaces : line);
                line = piece;
            }
            spaces = trailing;
        }
        // Spaces after the last word are dropped, while a paragraph of spaces alone keeps them and
        // an empty one gives one empty line.
        lines << (line.isEmpty() ? spaces : line);
    }
    return lines;
}

void WrappedTitleLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetricsF metrics(font());
    // Mirrors left and right for a right-to-left layout, so the tests below deal with sides of the
    // screen.
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
    painter.setPen(palette().color(foregroundRole()));
    painter.setClipRect(area);
    qreal top = area.top();
    for (const QString& line : wrapped_lines(area.width())) {
        // Negative for a word wider than the box: centred, it then sticks out on both sides and
        // the clip cuts it.
        const qreal spare = area.width() - metrics.horizontalAdvance(line);
        qreal left = area.left();
        if (horizontal & Qt::AlignHCenter)
            left += spare / 2;
        else if (horizontal & Qt::AlignRight)
            left += spare;
        // drawText takes the baseline, not the top of the line, hence the added ascent.
        painter.drawText(QPointF(left, top + metrics.ascent()), line);
        top += metrics.lineSpacing();
    }
}
