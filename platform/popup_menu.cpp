#include "popup_menu.h"

#include <QMenu>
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

} // namespace

void popup_menu(QMenu* menu, const QPoint& global_pos)
{
    new ClickChooses(menu);
    menu->popup(global_pos);
}

} // namespace platform
