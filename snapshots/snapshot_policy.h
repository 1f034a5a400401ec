#pragma once
// When to take a snapshot and which to keep: the snapshots' names, whether one is due, and
// retention. Pure rules over times and fingerprints; the file work is in snapshots.h.

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace snapshots {

// What a diary holds, told cheaply: enough to see whether it changed between two moments. The
// store only adds journals and entries and deletes whole journals, so any change moves one of
// these; counts alone would miss a delete followed by as many adds.
struct Fingerprint {
    qint64 journals = 0;
    qint64 max_journal_id = 0;
    qint64 entries = 0;
    qint64 max_entry_rowid = 0;

    friend bool operator==(const Fingerprint& a, const Fingerprint& b)
    {
        return a.journals == b.journals && a.max_journal_id == b.max_journal_id &&
               a.entries == b.entries && a.max_entry_rowid == b.max_entry_rowid;
    }
    friend bool operator!=(const Fingerprint& a, const Fingerprint& b) { return !(a == b); }
};

// "Xjournal-YYYYMMDD-HHMMSS.mdb" for that local time.
QString snapshot_file_name(const QDateTime& taken);
// The local time a snapshot file name carries; nullopt for any other name.
std::optional<QDateTime> snapshot_time(const QString& file_name);

// "YYYYMMDD-HHMMSS" for that local time, as snapshot names and set-aside damaged files carry it.
QString time_stamp(const QDateTime& when);
// The pattern every snapshot file name matches, for listing a folder.
QString snapshot_name_filter();

// Whether to take a snapshot now: when there is no good one, or the diary differs from the
// newest (what it holds is written inside it, so telling costs no read of its rows). How
// recent the newest is does not matter: retention thins them to one a day, week and month.
bool snapshot_due(const std::optional<Fingerprint>& newest_contents, const Fingerprint& diary);

// Retention: of these snapshot times, the ones to delete so that the newest of each of the 7
// latest days, the 4 latest ISO weeks and the 12 latest months that have snapshots remain (at
// most 23 files), plus `newest_good` whatever its date.
std::vector<QDateTime> snapshots_to_delete(std::vector<QDateTime> taken,
                                           const std::optional<QDateTime>& newest_good);

// The room the kept snapshots may take, in sizes of the newest (the diary as it is, without its
// search index): the next one is written beside them, and the folder stays under 7 of them, under
// the 8 promised even while a larger diary's next snapshot is written.
inline constexpr qint64 kKeptSnapshotsRoom = 6;

struct SnapshotSize {
    QDateTime taken;
    qint64 bytes = 0;
};
// Retention with room: what the rule above deletes, and then, while the rest take more than
// `room` bytes, the monthly keepers (oldest first), then the weekly ones, then the daily ones;
// never `newest_good`.
std::vector<QDateTime> snapshots_to_delete(const std::vector<SnapshotSize>& snapshots,
                                           const std::optional<QDateTime>& newest_good, qint64 room);

} // namespace snapshots
