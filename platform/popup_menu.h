#pragma once
// The windows' own menus (a right click, the Menu key): a click on an item chooses it, whichever
// Qt the program runs on.

class QMenu;
class QPoint;

namespace platform {

// Shows `menu` at `global_pos`, as QMenu::popup does, such that a click on one of its items
// chooses that item even when the pointer has barely moved since the menu opened. Qt 6.8 takes
// such a press for the one that opened the menu and closes the menu without choosing: a user who
// right-clicks and then clicks the item under the pointer, or a pointer that did not pass
// through the program's windows before, lost the click.
void popup_menu(QMenu* menu, const QPoint& global_pos);

} // namespace platform
