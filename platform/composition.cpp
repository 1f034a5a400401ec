#include "composition.h"

#include <QApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace platform {

namespace {

std::function<void()>& input_method_reset()
{
    static std::function<void()> reset;
    return reset;
}

// A read-only text box that can be selected from the keyboard still asks for the input method,
// and shows what it composes and commits as if it were the box's own text.
bool takes_no_text(const QObject* object)
{
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(object))
        return plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(object))
        return rich->isReadOnly();
    return false;
}

bool is_click(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick || type == QEvent::TouchBegin;
}

} // namespace

void set_input_method_reset(std::function<void()> replacement) { input_method_reset() = std::move(replacement); }

CompositionGuard::CompositionGuard() { qApp->installEventFilter(this); }

CompositionGuard::~CompositionGuard() { qApp->removeEventFilter(this); }

bool CompositionGuard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::InputMethodQuery && takes_no_text(watched) &&
        static_cast<QInputMethodQueryEvent*>(event)->queries() == Qt::ImEnabled) {
        // Asked whether the box takes text (what Qt asks before it lets an input method work
        // there), it says no, and nothing is composed in it.
        static_cast<QInputMethodQueryEvent*>(event)->setValue(Qt::ImEnabled, false);
        return true;
    } else if (type == QEvent::InputMethod && takes_no_text(watched)) {
        return true;
    }
    if (type == QEvent::InputMethod && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        const auto* input = static_cast<QInputMethodEvent*>(event);
        if (widget == dropping_ || widget == resetting_)
            return true; // the raw letters of a composition already given up
        // Every input-method event carries the whole composition shown: none once it is
        // committed or cancelled.
        if (!input->preeditString().isEmpty())
            composing_ = widget;
        else if (widget == composing_)
            composing_ = nullptr;
    } else if (type == QEvent::FocusIn && watched == dropping_) {
        dropping_ = nullptr;
    } else if (composing_ && is_click(type) && watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        // Inside the box (its caret, its scroll bars) the click is the composition's own.
        if (target != composing_ && !composing_->isAncestorOf(target))
            discard();
    } else if ((type == QEvent::FocusAboutToChange || type == QEvent::FocusOut) && watched->isWidgetType() &&
               (watched == composing_ || watched == ended_)) {
        // Leaving the box: what the input method commits into it on the way out is the raw letters.
        if (watched == composing_)
            discard();
        dropping_ = static_cast<QWidget*>(watched);
    }
    return QObject::eventFilter(watched, event);
}

void CompositionGuard::discard()
{
    QPointer<QWidget> box = composing_;
    composing_ = nullptr;
    QInputMethodEvent cancel; // no composition and nothing committed
    QApplication::sendEvent(box, &cancel);
    // Fcitx 5's Qt frontend answers a reset by committing the text it showed into the box, at once.
    resetting_ = box;
    if (input_method_reset())
        input_method_reset()();
    else
        QGuiApplication::inputMethod()->reset();
    resetting_ = nullptr;
    // A click that takes the focus elsewhere moves it after this; one that does not leaves the
    // box as it was, and typing goes on there.
    ended_ = box;
    QTimer::singleShot(0, this, [this, box] {
        if (ended_ == box)
            ended_ = nullptr;
    });
}

} // namespace platform
