#include "windowframe.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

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

WaitCursor::WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }

} // namespace platform
