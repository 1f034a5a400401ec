#include "clock.h"

namespace platform {

namespace {
std::function<QDateTime()>& clock()
{
    static std::function<QDateTime()> replaced;
    return replaced;
}
} // namespace

QDateTime local_now() { return clock() ? clock()() : QDateTime::currentDateTime(); }

void set_clock(std::function<QDateTime()> replacement) { clock() = std::move(replacement); }

} // namespace platform
