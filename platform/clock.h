#pragma once
// The wall clock the windows read the day and the time of day from, in one place so that a test
// can let midnight pass without waiting for it.

#include <QDateTime>
#include <functional>

namespace platform {

// The local date and time now.
QDateTime local_now();
// Puts another clock in place of the system's; an empty one gives the system's back.
void set_clock(std::function<QDateTime()> clock);

} // namespace platform
