#include "idle_watch.h"

#include "clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace platform {

namespace {

// How often the clock is read: the lock comes at most this late, and the program wakes no more
// often than this while nothing happens.
constexpr int kLookMs = 5000;

bool is_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::InputMethod: // Chinese typed through an input method arrives as these
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return true;
    default:
        return false;
    }
}

} // namespace

IdleWatch::IdleWatch(int minutes, QObject* parent) : QObject(parent), minutes_(minutes > 0 ? minutes : 0)
{
    if (minutes_ == 0 || !QCoreApplication::instance())
        return;
    last_input_ = local_now();
    timer_ = new QTimer(this);
    timer_->setInterval(kLookMs);
    timer_->setTimerType(Qt::CoarseTimer);
    connect(timer_, &QTimer::timeout, this, &IdleWatch::look);
    timer_->start();
    QCoreApplication::instance()->installEventFilter(this);
}

IdleWatch::~IdleWatch() = default;

bool IdleWatch::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the program passes here: only a flag, the clock is read at the next look.
    if (is_input(event->type()))
        input_seen_ = true;
    return QObject::eventFilter(watched, event);
}

void IdleWatch::look()
{
    if (minutes_ == 0)
        return;
    const QDateTime now = local_now();
    // A clock set back counts from where it is now.
    if (input_seen_ || now < last_input_) {
        input_seen_ = false;
        told_ = false;
        last_input_ = now;
        return;
    }
    if (!told_ && last_input_.secsTo(now) >= qint64(minutes_) * 60) {
        told_ = true;
        emit idle();
    }
}

} // namespace platform
