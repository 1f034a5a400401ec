#pragma once
// The windows' look in one place: each colour and font the windows use is named once here, and
// every window applies them through these few functions.

#include <QColor>
#include <QFont>
#include <QString>

class QCalendarWidget;
class QGroupBox;
class QLabel;
class QWidget;

namespace platform::look {

// The colour of the windows, their labels and buttons.
inline const QColor kWindowColour(255, 224, 192);
// The colour of the main window's date frame, behind the calendar.
inline const QColor kDateFrameColour(255, 192, 128);

// The year view's shades, from a day without an entry to the days written most: the window's
// orange deepening, each a step darker in grey too, so they read apart without colour.
inline const QColor kYearShades[5] = {QColor(244, 241, 236), QColor(252, 192, 124), QColor(240, 150, 72),
                                      QColor(196, 96, 24), QColor(112, 44, 8)};

// The two Chinese faces the windows ask for, by the names the user's system knows them by;
// install_font_substitutions() maps them to faces that exist here.
inline const QString kKai = QStringLiteral("楷体_GB2312");
inline const QString kSong = QStringLiteral("宋体");

// The sizes the windows use, in points.
constexpr qreal kLabelPoints = 10.5;
constexpr qreal kTextPoints = 12;
constexpr qreal kAboutTitlePoints = 14.25;

// A face of normal weight at `points`, half points kept (a .ui file holds whole points only).
QFont face(const QString& family, qreal points);
// Gives the widget that face.
void set_face(QWidget* widget, const QString& family, qreal points);

// Gives the label the Song face with the lower lines, at the size it has: for a label whose box
// is too low for its lines in the first Song face. Call after its text is set.
void set_compact_song(QLabel* label);

// Fills the widget's background with the colour.
void set_colour(QWidget* widget, const QColor& colour);
// Draws a frame in the colour, its caption on its line in the frame's own font.
void set_frame(QGroupBox* frame, const QColor& colour);
// Draws the window's push and tool buttons flat in the window colour; the buttons inside a
// calendar keep the calendar's look.
void set_buttons(QWidget* window);

// Fits the calendar to its box (the whole month, six week rows) and writes its navigation bar
// the Chinese way, year first: "2026年12月".
void fit_calendar(QCalendarWidget* calendar);

} // namespace platform::look
