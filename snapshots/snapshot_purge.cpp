#include "snapshot_purge.h"

#include "identity.h"
#include "sqlite.h"


namespace snapshots {

namespace {

// The newest version the snapshot's diary had given, and its highest entry: an entry changed
// since keeps its number and has a newer version; an entry added since has a higher number.
constexpr const char* kSnapshotClockSql =
    "SELECT v_time, v_count, (SELECT coalesce(max(entry_rowid), 0) FROM entry_ids) FROM identity_clock WHERE one = 0";
constexpr const char* kDeletedEntriesSql =
    "SELECT t.uuid FROM tombstones AS t WHERE t.kind = 'entry'"
    " AND NOT EXISTS (SELECT 1 FROM entry_ids AS d WHERE d.uuid = t.uuid)";
constexpr const char* kChangedSinceSql =
    "SELECT uuid, v_time, v_count FROM entry_ids WHERE entry_rowid <= ?3 AND v_time IS NOT NULL"
    " AND (v_time > ?1 OR (v_time = ?1 AND v_count > ?2))";
constexpr const char* kHeldSql = "SELECT 1 FROM entry_ids WHERE uuid = ?";
constexpr const char* kHeldVersionSql =
    "SELECT coalesce(v_time, -1), coalesce(v_count, -1) FROM entry_ids WHERE uuid = ?";

constexpr const char* kChangedEntriesSql =
    "SELECT i.uuid, i.v_time, i.v_count, coalesce(i.v_installation, -1), coalesce(i.day, ''),"
    " e.entry_date, e.entry_time, e.entry, coalesce(n.uuid, '')"
    " FROM entry_ids AS i JOIN entries AS e ON e.rowid = i.entry_rowid"
    " LEFT JOIN installations AS n ON n.installation = i.v_installation"
    " WHERE i.entry_rowid <= ?3 AND i.v_time IS NOT NULL AND (i.v_time > ?1 OR (i.v_time = ?1 AND i.v_count > ?2))";
constexpr const char* kHeldRowSql =
    "SELECT entry_rowid, coalesce(v_time, -1), coalesce(v_count, -1) FROM entry_ids WHERE uuid = ?";
constexpr const char* kDeleteHeldSql = "DELETE FROM entries WHERE rowid = (SELECT entry_rowid FROM entry_ids WHERE uuid = ?)";
constexpr const char* kTakeEntrySql = "UPDATE entries SET entry_date = ?2, entry_time = ?3, entry = ?4 WHERE rowid = ?1";
// After the entry, whose trigger cleared the version: the diary's, and the installation it names.
constexpr const char* kTakeInstallationSql = "INSERT OR IGNORE INTO installations(installation, uuid) VALUES (?, ?)";
constexpr const char* kTakeVersionSql =
    "UPDATE entry_ids SET day = nullif(?2, ''), v_time = ?3, v_count = ?4, v_installation = nullif(?5, -1)"
    " WHERE entry_rowid = ?1";

} // namespace

bool holds_outdated_entries(const store::Database& snapshot, const store::Database& diary)
{
    if (!store::has_identity(snapshot) || !store::has_identity(diary))
        return false;
    store::Statement clock(snapshot, kSnapshotClockSql);
    if (!clock.step())
        return false;
    const qint64 time = clock.column_int(0), count = clock.column_int(1), highest = clock.column_int(2);

    store::Statement held(snapshot, kHeldSql);
    store::Statement deleted(diary, kDeletedEntriesSql);
    while (deleted.step()) {
        held.reset();
        if (held.bind(1, deleted.column_text(0)).step())
            return true;
    }
    store::Statement version(snapshot, kHeldVersionSql);
    store::Statement changed(diary, kChangedSinceSql);
    changed.bind(1, time).bind(2, count).bind(3, highest);
    while (changed.step()) {
        version.reset();
        if (!version.bind(1, changed.column_text(0)).step())
            continue;
        const qint64 held_time = version.column_int(0), held_count = version.column_int(1);
        const qint64 new_time = changed.column_int(1), new_count = changed.column_int(2);
        if (new_time > held_time || (new_time == held_time && new_count > held_count))
            return true;
    }
    return false;
}

void bring_entries_up_to_date(store::Database& copy, const store::Database& diary)
{
    if (!store::has_identity(copy) || !store::has_identity(diary))
        return;
    store::Statement clock(copy, kSnapshotClockSql);
    if (!clock.step())
        return;
    const qint64 time = clock.column_int(0), count = clock.column_int(1), highest = clock.column_int(2);
    store::Transaction changing(copy);
    {
        store::Statement drop(copy, kDeleteHeldSql);
        store::Statement deleted(diary, kDeletedEntriesSql);
        while (deleted.step()) {
            drop.reset();
            drop.bind(1, deleted.column_text(0)).run();
        }
    }
    store::Statement held(copy, kHeldRowSql);
    store::Statement entry(copy, kTakeEntrySql);
    store::Statement installation(copy, kTakeInstallationSql);
    store::Statement version(copy, kTakeVersionSql);
    store::Statement changed(diary, kChangedEntriesSql);
    changed.bind(1, time).bind(2, count).bind(3, highest);
    while (changed.step()) {
        held.reset();
        if (!held.bind(1, changed.column_text(0)).step())
            continue;
        const qint64 rowid = held.column_int(0);
        const qint64 new_time = changed.column_int(1), new_count = changed.column_int(2);
        if (!(new_time > held.column_int(1) || (new_time == held.column_int(1) && new_count > held.column_int(2))))
            continue;
        entry.reset();
        entry.bind(1, rowid).bind(2, changed.column_text(5)).bind(3, changed.column_text(6)).bind(4, changed.column_text(7)).run();
        const qint64 writer = changed.column_int(3);
        if (writer >= 0 && !changed.column_text(8).isEmpty()) {
            installation.reset();
            installation.bind(1, writer).bind(2, changed.column_text(8)).run();
        }
        version.reset();
        version.bind(1, rowid).bind(2, changed.column_text(4)).bind(3, new_time).bind(4, new_count).bind(5, writer).run();
    }
    changing.commit();
}

} // namespace snapshots
