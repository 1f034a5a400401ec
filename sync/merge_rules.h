#pragma once
// The merge's decisions, apart from any file: whether one version was made knowing another,
// which of two versions of an entry or journal stays, and what a kept losing text becomes.

#include "identity.h"

#include <QString>
#include <functional>

namespace syncing {

// Whether `later` (which replaced `later_base`) was made by a writer that had `earlier`: it is
// that version, or replaced it, or its writer wrote `earlier` before it (one installation's
// changes follow one another), or the writer of its base did so before the base. A null
// `earlier` is seen by everything.
bool saw(const store::Version& later, const store::Version& later_base, const store::Version& earlier);

enum class Decision {
    Same,             // the very version that is here
    Newer,            // made knowing what is here: it replaces it
    Older,            // what is here was made knowing it: nothing to do
    ConcurrentNewer,  // neither knew the other, and it is the higher: it wins, what is here is kept as a copy
    ConcurrentOlder,  // neither knew the other, and what is here is the higher: it is kept as a copy
};

// What comes of a version `there` (with its base) arriving where `here` (with its base) is.
Decision decide(const store::Version& here, const store::Version& here_base, const store::Version& there,
                const store::Version& there_base);

// Whether a version may be taken in at wall time `now_ms`: not null, and not beyond the clock's
// margin ahead of it.
bool believable(const store::Version& version, qint64 now_ms);

// The UUID of the copy kept of an entry's losing version: the same on every computer that makes
// it, so two computers keeping the same copy do not double it.
QString conflict_copy_uuid(const QString& entry_uuid, const store::Version& losing);

// The first line of a kept losing text.
extern const QString kConflictCopyMark;
// A losing text as it is kept: the mark on a line of its own, then the text.
QString conflict_copy_text(const QString& text);

// `name` when `taken` says it is free, else the first free of "name（2）", "name（3）", …
QString free_name(const QString& name, const std::function<bool(const QString&)>& taken);

} // namespace syncing
