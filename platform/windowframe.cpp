#include "windowframe.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace platform {

void apply_fixed_dialog_frame(QWidget* window)
{
    // A tool window is what X11 and Windows leave out of the taskbar. Qt then stops counting it
    // for quitting, so it is counted again: the program still ends with its last window.
    window->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_QuitOnClose, true);
    window->setFixedSize(window->size());
}

void centre_on_screen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                            screen->availableGeometry()));
}

void use_flat_buttons(QWidget* parent)
{
    const QString flat = QStringLiteral(
        "QPushButton, QToolButton { background-color: rgb(255, 224, 192);"
        " border: 1px solid rgb(205, 160, 120); border-radius: 2px; }"
        "QPushButton:hover, QToolButton:hover { background-color: rgb(255, 236, 214); }"
        "QPushButton:pressed, QToolButton:pressed { background-color: rgb(240, 205, 170); }"
        "QPushButton:disabled, QToolButton:disabled { color: rgb(160, 130, 100); }");
    // Set on each button rather than on the parent, so other controls (the calendar's own
    // buttons) keep their look.
    for (QWidget* button : parent->findChildren<QWidget*>()) {
        if (button->inherits("QAbstractButton") && button->parentWidget() &&
            !button->parentWidget()->inherits("QCalendarWidget") &&
            button->objectName().startsWith(QLatin1String("cmd")))
            button->setStyleSheet(flat);
    }
}

WaitCursor::WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }

} // namespace platform
