#pragma once
// What every window of the program shares: the fixed frame (close button only, no taskbar button
// where the platform allows it), one instance per window, and the wait cursor. The look is in
// look.h.

#include <QPointer>
#include <QWidget>

namespace platform {

// Fixes the window at its current size and sets the frame. Call after the form is set up.
void apply_fixed_dialog_frame(QWidget* window);
// Centres the window on the screen it will appear on.
void centre_on_screen(QWidget* window);

// Shows the one window of its kind: makes it with `make`, centred on the screen, when none is
// open; otherwise brings the open one forward as it is.
template <typename Window, typename Make>
Window* show_single(QPointer<Window>& instance, Make make)
{
    if (!instance) {
        instance = make();
        centre_on_screen(instance);
    }
    instance->show();
    instance->raise();
    instance->activateWindow();
    return instance;
}

// A wait cursor for as long as it lives, restored on every way out of a handler.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace platform
