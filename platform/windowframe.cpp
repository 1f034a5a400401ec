#include "windowframe.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <QShortcut>

namespace platform {

namespace {

// The rectangle's edges moved by the factor, so controls that touched still touch and one drawn
// inside another stays inside it.
QRect grown(const QRect& rect, qreal growth)
{
    const QPoint top_left(qRound(rect.left() * growth), qRound(rect.top() * growth));
    const QPoint end(qRound((rect.right() + 1) * growth), qRound((rect.bottom() + 1) * growth));
    return {top_left, end - QPoint(1, 1)};
}

// A control the form placed to hold others; anything else (a calendar, a text box, a list) lays
// out its own insides.
bool holds_placed_controls(const QWidget* widget)
{
    const QMetaObject* type = widget->metaObject();
    return type == &QWidget::staticMetaObject || type == &QFrame::staticMetaObject ||
           type == &QGroupBox::staticMetaObject;
}

void grow_placed_controls(QWidget* container, qreal growth)
{
    if (container->layout())
        return;
    for (QObject* child : container->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow())
            continue;
        widget->setGeometry(grown(widget->geometry(), growth));
        // A caption in a face and size of its own grows with its box, so it breaks into the
        // lines it was drawn with (the About title's runs of spaces place its lines).
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) || qobject_cast<QGroupBox*>(widget)) {
            QFont font = widget->font();
            if ((font.resolveMask() & QFont::SizeResolved) && font.pointSizeF() > 0) {
                font.setPointSizeF(font.pointSizeF() * growth);
                widget->setFont(font);
            }
        }
        if (holds_placed_controls(widget))
            grow_placed_controls(widget, growth);
    }
}

} // namespace

qreal font_growth(const QFont& font)
{
    QFont designed = font;
    designed.setPointSizeF(kDesignedPoints);
    const QFontMetricsF now(font);
    const QFontMetricsF drawn(designed);
    // Chinese and Latin both, as the captions mix them: the larger growth of the two.
    const QString sample = QStringLiteral("增加到日记 Sorvik 2026");
    const qreal growth = std::max(now.height() / drawn.height(), now.horizontalAdvance(sample) / drawn.horizontalAdvance(sample));
    return std::max<qreal>(1, growth);
}

void grow_with_font(QWidget* window)
{
    const qreal growth = font_growth(window->font());
    if (growth <= 1)
        return;
    QSize size = window->size();
    int bar = 0;
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        // The menu bar's height already follows its font; the area under it is what was drawn.
        if (QWidget* menu = main->menuWidget())
            bar = menu->sizeHint().height();
        if (main->centralWidget())
            grow_placed_controls(main->centralWidget(), growth);
    } else {
        grow_placed_controls(window, growth);
    }
    size = QSize(qRound(size.width() * growth), qRound((size.height() - bar) * growth) + bar);
    window->resize(size);
}

void apply_fixed_dialog_frame(QWidget* window)
{
    apply_dialog_frame(window);
    window->setFixedSize(window->size());
}

void apply_dialog_frame(QWidget* window)
{
    grow_with_font(window);
    // A tool window is what X11 and Windows leave out of the taskbar. Qt then stops counting it
    // for quitting, so it is counted again: the program still ends with its last window.
    window->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_QuitOnClose, true);
}

void centre_on_screen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                            screen->availableGeometry()));
}

void close_on_escape(QWidget* window)
{
    auto* key = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(key, &QShortcut::activated, window, &QWidget::close);
}

QRect place_beside(const QRect& owner, const QSize& size, int least, const QRect& screen, const QRect& keep)
{
    const int top = std::clamp(owner.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    if (owner.right() + 1 + size.width() <= screen.right() + 1)
        return {QPoint(owner.right() + 1, top), size};
    if (owner.left() - size.width() >= screen.left())
        return {QPoint(owner.left() - size.width(), top), size};
    const int room = screen.right() - keep.right();
    const int width = std::clamp(room, std::min(least, size.width()), size.width());
    const int left = std::min(keep.right() + 1, screen.right() + 1 - width);
    return {QPoint(std::max(screen.left(), left), top), QSize(width, size.height())};
}

WaitCursor::WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }

} // namespace platform
