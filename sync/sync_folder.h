#pragma once
// Two computers through a folder the user already syncs (Syncthing, Nextcloud …). Each diary
// writes only its own subfolder, named by its writer id: numbered segments (segment.h), each
// written whole under a temporary name and renamed, never changed again, and a small file with the
// computer's name. It reads the other subfolders' segments in number order, applies each in one
// transaction by the merge rules, and remembers in the diary how far it read each writer. Now and
// then it writes a full state, so a computer that joins late starts there, and prunes its own
// segments that the full state supersedes. Nothing outside the chosen folder is read or written,
// and no symbolic link in it is followed.

#include "merge.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace store {
class Database;
class StopToken;
class WriteObserver;
} // namespace store

namespace syncing {

// The sync group's small plain file at the top of the folder: the salt the key is derived with
// and a check of the key, so a passphrase typed on the next computer is known right or wrong.
inline const QString kGroupFileName = QStringLiteral("sorvik-sync.group");
// The file in a writer's subfolder that names its computer.
inline const QString kComputerFileName = QStringLiteral("computer");
// Small segments written before the next full state.
inline constexpr int kSegmentsBeforeFullState = 50;

struct Group {
    QByteArray salt;
    QByteArray check; // key_check of the group's key
};

// Why the folder cannot be used, in Chinese naming it (missing, not a folder, a link into
// another user's files, someone else's, read-only); empty when it can.
QString folder_problem(const QString& folder);

// The group in `folder`, if it has one. `problem` says why a file there is not one (it is then
// left alone).
std::optional<Group> read_group(const QString& folder, QString* problem = nullptr);
// Makes the group file with `salt` and the check of `key`, unless one is there already (made
// meanwhile by another computer); returns the group the folder has then. Throws
// platform::FileError.
Group create_group(const QString& folder, const QByteArray& salt, const QByteArray& key);

// What one diary needs to take part.
struct Member {
    QString folder;
    QByteArray key;
    QString writer;   // this diary's writer id (a UUID): its subfolder's name
    QString computer; // the name the others show for it
};

// How far this diary read one other computer, and what its segments brought.
struct Peer {
    QString writer;
    QString computer;
    qint64 last_sequence = 0;
    qint64 arrived_ms = 0; // when its last segment was read here; 0 never
    int journals = 0;      // journals added, renamed or deleted by its segments
    int added = 0;
    int changed = 0;
    int deleted = 0;
    int conflicts = 0;
};

struct PassOutcome {
    QString folder_problem;    // the folder cannot be used: nothing was read or written
    QStringList problems;      // segments left unread, and why (Chinese)
    int segments_written = 0;
    int segments_read = 0;
    int leftovers_skipped = 0; // sync tools' temporary files and conflict copies
    MergeReport merged;        // what this pass's segments did to the diary
    std::vector<Peer> peers;   // every other computer known, after the pass
};

// One pass: writes what this diary changed since its last segment (a full state when due), then
// reads every other writer's new segments in order and applies them. `observer` is told of the
// entries written (the search index). Throws store::StoreError when the diary fails; problems of
// the folder and its files are in the outcome.
PassOutcome sync_pass(store::Database& db, const Member& member, store::WriteObserver* observer,
                      const store::StopToken* stop, qint64 now_ms);

// This diary's own segments in the folder, from its newest full state on, applied by the merge
// rules: what a file copied over ours in place took away (all but the last moments before it)
// comes back from them. Nothing is written to the folder. Throws store::StoreError when the diary
// fails; problems of the folder and its files are in the outcome.
PassOutcome take_back_own(store::Database& db, const Member& member, store::WriteObserver* observer, qint64 now_ms);

// The other computers as the diary last recorded them, without touching the folder.
std::vector<Peer> known_peers(store::Database& db);

// Whether a file name in a writer's subfolder is one of its segments (the rest are sync tools'
// leftovers or conflict copies, never read).
bool is_segment_name(const QString& name, qint64* sequence = nullptr, bool* full_state = nullptr);
QString segment_name(qint64 sequence, bool full_state_start);

} // namespace syncing
