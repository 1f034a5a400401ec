#pragma once
// What every window of the program shares: the fixed frame (close button only, no taskbar button
// where the platform allows it) and the wait cursor. The look is in look.h; one instance per
// window is window_registry.h.

#include <QWidget>
#include <optional>

namespace platform {

// The point size of the interface's font that the windows' drawn layouts were made for.
constexpr qreal kDesignedPoints = 9;

// How many times larger than at the designed size the font draws, by its metrics: 1 at
// kDesignedPoints, never less.
qreal font_growth(const QFont& font);
// Grows what the form drew by the growth of the window's font: the positions and sizes of its
// placed controls, the captions in faces of their own, and its own size (a menu bar keeps its
// own height). At the designed size, or smaller, nothing changes. Controls in a layout are left
// to it; text boxes keep their faces.
void grow_with_font(QWidget* window);

// Grows the window with its font, fixes it at that size and sets the frame. Call after the form
// is set up.
void apply_fixed_dialog_frame(QWidget* window);
// The same frame and growth for a window the user may resize.
void apply_dialog_frame(QWidget* window);
// Esc closes the window, as every window with a cancel or close role does.
void close_on_escape(QWidget* window);
// Centres the window on the screen it will appear on.
void centre_on_screen(QWidget* window);
// Where a window of `size` (at least `least` wide) goes beside `owner` (frame geometry) on
// `screen` (available geometry): right of it, else left of it, where the screen has room; else
// over the owner's right part, clear of `keep` (the part of the owner that must stay in sight),
// narrowed to the room there as far as `least` allows. Its top at the owner's top.
QRect place_beside(const QRect& owner, const QSize& size, int least, const QRect& screen, const QRect& keep);

// A wait cursor for as long as it lives, restored on every way out of a handler.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Puts up (true) or takes down (false) the wait cursor `cursor` holds, for a store call that says
// when its slow step starts and ends; `cursor` takes it down on every way out.
inline void switch_wait_cursor(std::optional<WaitCursor>& cursor, bool waiting)
{
    if (waiting)
        cursor.emplace();
    else
        cursor.reset();
}

} // namespace platform
