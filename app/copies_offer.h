#pragma once
// At start-up: the conflict copies a sync tool left beside the diary are offered for merging.

namespace app {

class Session;

// Asks, in a question box over the main window, whether to merge the conflict copies found
// beside the diary (sync/conflict_copies.h); each one merged by identity is moved into backup/
// with ".merged" added to its name, never deleted; one that cannot be read stays where it is.
// Tells what was merged. Nothing when there is none. Never throws.
void offer_conflict_copies(Session& session);

} // namespace app
