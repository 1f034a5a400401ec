#include "background.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace app {

void yield_to_the_window()
{
    // On Linux a thread's nice value is its own: the window's thread keeps its priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

} // namespace app
