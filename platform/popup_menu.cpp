#include "popup_menu.h"

#include <QFontMetrics>
#include <QMenu>
#include <algorithm>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>

namespace platform {

namespace {

// Qt counts the pointer as moved once it saw more motions than this over the open menu.
constexpr int kMotionsQtAwaits = 7;

// Before a left press over an item reaches the menu, tells the menu that the pointer moved
// there, so the press is the start of a choice rather than taken for the press that opened it.
class ClickChooses : public QObject {
public:
    explicit ClickChooses(QMenu* menu) : QObject(menu), menu_(menu) { menu->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == menu_ && event->type() == QEvent::MouseButtonPress) {
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton && menu_->rect().contains(press->position().toPoint()) &&
                menu_->actionAt(press->position().toPoint())) {
                for (int i = 0; i < kMotionsQtAwaits; ++i) {
                    QMouseEvent move(QEvent::MouseMove, press->position(), press->scenePosition(),
                                     press->globalPosition(), Qt::NoButton, Qt::NoButton, press->modifiers(),
                                     press->pointingDevice());
                    QCoreApplication::sendEvent(menu_, &move);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMenu* menu_;
};

// Qt's menus keep the shortcut column free on every item, also on one without a shortcut, yet
// size the menu to the widest item as if it had none: under a large font the widest item
// without a shortcut is drawn cut short ("修改这一…)..."). The menu gets the room for both.
void make_room_beside_shortcuts(QMenu* menu)
{
    const QFontMetrics metrics(menu->font());
    const int gap = metrics.horizontalAdvance(QLatin1Char('M'));
    int keys = 0;
    int plain = 0;
    int natural = 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        QString text = action->text();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        QString shortcut = tab >= 0 ? text.mid(tab + 1) : action->shortcut().toString(QKeySequence::NativeText);
        if (tab >= 0)
            text.truncate(tab);
        text.remove(QLatin1Char('&'));
        const int width = metrics.horizontalAdvance(text);
        if (shortcut.isEmpty()) {
            plain = std::max(plain, width);
            natural = std::max(natural, width);
        } else {
            keys = std::max(keys, metrics.horizontalAdvance(shortcut));
            natural = std::max(natural, width + gap + metrics.horizontalAdvance(shortcut));
        }
    }
    const int lacking = plain + gap + keys - natural;
    if (keys > 0 && lacking > 0)
        menu->setMinimumWidth(menu->sizeHint().width() + lacking);
}

} // namespace

void popup_menu(QMenu* menu, const QPoint& global_pos)
{
    make_room_beside_shortcuts(menu);
    new ClickChooses(menu);
    menu->popup(global_pos);
}

} // namespace platform
