#include "windowframe.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <QShortcut>

namespace platform {

void apply_fixed_dialog_frame(QWidget* window)
{
    apply_dialog_frame(window);
    window->setFixedSize(window->size());
}

void apply_dialog_frame(QWidget* window)
{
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
