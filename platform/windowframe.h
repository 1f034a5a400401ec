#pragma once
// The frame every window of the program has: fixed size, a title bar with the close button only,
// no taskbar button where the platform allows it.

class QWidget;

namespace platform {

// Fixes the window at its current size and sets the frame. Call after the form is set up.
void apply_fixed_dialog_frame(QWidget* window);
// Centres the window on the screen it will appear on.
void centre_on_screen(QWidget* window);

} // namespace platform
