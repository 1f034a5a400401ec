#pragma once

// The program's pictures live in the Qt resource system under :/images/
// (icon16.png, icon32.png, new.png, open.png, about.png, exit.png,
// about_picture.gif). They are linked in with this library; no
// Q_INIT_RESOURCE call is needed. The SVG sources and render.sh beside
// them regenerate the images.

#include <QIcon>

namespace sorvik {

// The icon every window of the program shows, in both of its sizes.
QIcon window_icon();

}  // namespace sorvik
