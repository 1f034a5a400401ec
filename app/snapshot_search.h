#pragma once
// Looking for a snapshot to offer without holding up the windows: every candidate is opened with
// the key and checked in full, seconds on a large diary or a folder of planted files.

#include "snapshots.h"

#include <functional>
#include <optional>

namespace store {
class StopToken;
}

namespace app {

using SnapshotFinder = std::function<std::optional<snapshots::SnapshotInfo>(const store::StopToken& stop)>;

// Runs `find` on a worker while the window's thread goes on with its events: the windows repaint
// and can be moved, their input held off (disabled, with the wait cursor) until it is done.
// Returns what it found.
std::optional<snapshots::SnapshotInfo> find_off_the_window(const SnapshotFinder& find);

} // namespace app
