#include "composition.h"

#include <QInputMethodEvent>

namespace platform {

CompositionWatch::CompositionWatch(QWidget* box, const QList<QWidget*>& takers) : QObject(box)
{
    for (QWidget* taker : takers)
        takers_.emplace_back(taker, taker->focusPolicy());
    box->installEventFilter(this);
}

bool CompositionWatch::eventFilter(QObject* watched, QEvent* event)
{
    // Every input-method event carries the whole composition shown: none once it is committed or
    // cancelled.
    if (event->type() == QEvent::InputMethod)
        set_composing(!static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty());
    return QObject::eventFilter(watched, event);
}

void CompositionWatch::set_composing(bool composing)
{
    if (composing == composing_)
        return;
    composing_ = composing;
    for (const auto& [taker, policy] : takers_) {
        // Still reached by Tab, which the input method sees first.
        if (taker)
            taker->setFocusPolicy(!composing ? policy : (policy & Qt::TabFocus) ? Qt::TabFocus : Qt::NoFocus);
    }
}

} // namespace platform
