#pragma once
// Deleted means deleted in the snapshots too: an entry deleted from the diary, and the text an
// entry had before it was changed, go from every snapshot that still holds them. By identity, so
// only snapshots of a diary with identities take part.

namespace store {
class Database;
}

namespace snapshots {

// Whether the snapshot holds an entry the diary has deleted, or an older version of an entry the
// diary changed after the snapshot was written. Reads both, writes neither; cheap for a quiet
// diary (the diary's changes are looked up in the snapshot, not the other way round).
bool holds_outdated_entries(const store::Database& snapshot, const store::Database& diary);

// On a snapshot's copy: deletes the entries the diary deleted and gives those it changed the
// diary's day, time, text and version, by the same rule.
void bring_entries_up_to_date(store::Database& copy, const store::Database& diary);

} // namespace snapshots
