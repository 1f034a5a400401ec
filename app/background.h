#pragma once
// Work the program does on threads of its own (the whole-file check, snapshots) must never take
// the processor from the window: such a thread asks to be scheduled after it.

namespace app {

// Lowers the calling thread's scheduling priority (Linux: a per-thread nice of 10).
void yield_to_the_window();

} // namespace app
