#include "restore.h"

#include "identity.h"

#include "durable_file.h"
#include "raw_pages.h"
#include "schema.h"
#include "snapshot_files.h"
#include "sqlite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace snapshots {

using namespace snapshot_files;

namespace {

// How long a restore waits for other connections to let go of the store: a reader that opens,
// reads and closes is done well within it; another running copy of the program never is.
constexpr int kRestoreWaitMs = 3000;

const QString kDamagedInfix = QStringLiteral(".damaged-");
const QString kRestoringSuffix = QStringLiteral(".restoring");

QByteArray read_whole(const QString& path, qint64 most = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return most < 0 ? file.readAll() : file.read(most);
}

void sync_folder(const QString& folder)
{
    try {
        platform::sync_folder(folder);
    } catch (const platform::FileError& error) {
        fail(store::StoreError::Kind::Failed, QStringLiteral("无法把备份写入磁盘。"), error.what());
    }
}

[[noreturn]] void copy_failed(const platform::FileError& error)
{
    const int code = error.error_number();
    using Step = platform::FileError::Step;
    if (error.step() == Step::Read)
        fail(store::StoreError::Kind::Failed, QStringLiteral("无法读取备份文件。"), error.what());
    if (error.step() == Step::Create || error.step() == Step::Link || error.step() == Step::Exists)
        fail(code == EACCES || code == EROFS ? store::StoreError::Kind::ReadOnly : store::StoreError::Kind::Failed,
             QStringLiteral("无法在日记文件旁边写入文件。"), error.what());
    fail(code == ENOSPC ? store::StoreError::Kind::DiskFull : store::StoreError::Kind::Failed,
         code == ENOSPC ? QStringLiteral("磁盘已满，无法恢复备份。") : QStringLiteral("复制文件时出错。"),
         error.what());
}

// What SQLite keeps beside the store must be a plain file for a restore to touch it.
void refuse_odd_companions(const QString& store_path)
{
    for (const QString& suffix : kCompanionSuffixes) {
        struct stat st {};
        const QString companion = store_path + suffix;
        if (::lstat(local(companion).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            fail(store::StoreError::Kind::PlantedLink,
                 QStringLiteral("日记文件旁的“%1”不是普通文件，不是日记程序留下的。请删除它后再试。")
                     .arg(QDir::toNativeSeparators(companion)),
                 "not a regular file: " + companion.toStdString());
    }
}

// Removes on failure every file it was told of, unless released.
class Leftovers {
public:
    ~Leftovers()
    {
        for (const QString& path : paths_)
            remove_with_companions(path);
    }
    void add(const QString& path) { paths_ << path; }
    void release() { paths_.clear(); }

private:
    QStringList paths_;
};

constexpr const char* kJournalsOfDamagedSql =
    "SELECT journal_id, name, password, protected FROM journals ORDER BY journal_id";
constexpr const char* kJournalNamedSql = "SELECT journal_id FROM journals WHERE name = ? ORDER BY journal_id LIMIT 1";
constexpr const char* kInsertJournalSql = "INSERT INTO journals(name, password, protected) VALUES (?, ?, ?)";
constexpr const char* kEntriesBetweenSql =
    "SELECT rowid, journal_id, entry_date, entry_time, entry FROM entries WHERE rowid BETWEEN ? AND ? ORDER BY rowid";
constexpr const char* kEntryRowidExistsSql = "SELECT 1 FROM entries WHERE rowid = ?";
constexpr const char* kSameEntriesSql =
    "SELECT count(*) FROM entries WHERE journal_id = ? AND entry_date = ? AND entry_time = ? AND entry = ?";
constexpr const char* kInsertEntrySql =
    "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)";
// Rows read at a time from the damaged file; a window that fails is halved down to single rows.
constexpr qint64 kSalvageWindow = 256;
// Beyond the last row the damaged file would tell of, when it cannot tell: how far to look.
constexpr qint64 kSalvageSlack = 4096;

struct DamagedEntry {
    qint64 journal_id;
    QString date;
    QString time;
    QString text;
    // Who it is, when the damaged file could still say (identity.h); empty otherwise.
    QString uuid;
    QString day;
    store::Version version;
};

constexpr const char* kIdentitiesBetweenSql =
    "SELECT i.entry_rowid, i.uuid, i.day, i.v_time, i.v_count, n.uuid FROM entry_ids AS i"
    " LEFT JOIN installations AS n ON n.installation = i.v_installation WHERE i.entry_rowid BETWEEN ? AND ?";
constexpr const char* kEntryByUuidSql =
    "SELECT i.entry_rowid, i.v_time, i.v_count, n.uuid FROM entry_ids AS i"
    " LEFT JOIN installations AS n ON n.installation = i.v_installation WHERE i.uuid = ?";
constexpr const char* kTombstoneSql =
    "SELECT t.v_time, t.v_count, n.uuid FROM tombstones AS t"
    " LEFT JOIN installations AS n ON n.installation = t.v_installation WHERE t.uuid = ?";
constexpr const char* kDamagedTombstonesSql =
    "SELECT t.uuid, t.v_time, t.v_count, n.uuid FROM tombstones AS t"
    " LEFT JOIN installations AS n ON n.installation = t.v_installation WHERE t.kind = 'entry' AND t.v_time IS NOT NULL";
constexpr const char* kReplaceEntrySql =
    "UPDATE entries SET journal_id = ?, entry_date = ?, entry_time = ?, entry = ? WHERE rowid = ?";
constexpr const char* kSetIdentitySql =
    "UPDATE entry_ids SET uuid = ?, day = ?, v_time = ?, v_count = ?, v_installation = ? WHERE entry_rowid = ?";
constexpr const char* kSetTombstoneVersionSql =
    "UPDATE tombstones SET v_time = ?, v_count = ?, v_installation = ? WHERE uuid = ?";

// Gives the target's row the damaged entry's identity and version.
void set_identity(store::Database& target, qint64 rowid, const DamagedEntry& entry)
{
    store::Statement(target, kSetIdentitySql)
        .bind(1, entry.uuid)
        .bind(2, entry.day)
        .bind(3, entry.version.time)
        .bind(4, entry.version.count)
        .bind(5, store::installation_number(target, entry.version.installation))
        .bind(6, rowid)
        .run();
}

// By identity: the newer version of an entry wins, one `target` does not know is added with its
// UUID (unless `target` deleted it after that version). False when the entry has no identity.
bool take_by_identity(store::Database& target, const DamagedEntry& entry, qint64 journal, RestoreOutcome& outcome)
{
    if (!store::is_uuid(entry.uuid) || entry.version.is_null())
        return false;
    store::Statement known(target, kEntryByUuidSql);
    known.bind(1, entry.uuid);
    if (known.step()) {
        const qint64 rowid = known.column_int(0);
        const store::Version theirs{known.column_int(1), known.column_int(2), known.column_text(3)};
        known.reset();
        if (theirs < entry.version) {
            store::Statement(target, kReplaceEntrySql)
                .bind(1, journal).bind(2, entry.date).bind(3, entry.time).bind(4, entry.text).bind(5, rowid)
                .run();
            set_identity(target, rowid, entry);
            ++outcome.entries_recovered;
        }
        return true;
    }
    store::Statement deleted(target, kTombstoneSql);
    deleted.bind(1, entry.uuid);
    if (deleted.step() && !(store::Version{deleted.column_int(0), deleted.column_int(1), deleted.column_text(2)} < entry.version))
        return true; // deleted in the snapshot after this version
    deleted.reset();
    store::Statement(target, "DELETE FROM tombstones WHERE uuid = ?").bind(1, entry.uuid).run();
    store::Statement(target, kInsertEntrySql).bind(1, journal).bind(2, entry.date).bind(3, entry.time).bind(4, entry.text).run();
    set_identity(target, target.last_insert_rowid(), entry);
    ++outcome.entries_recovered;
    return true;
}

// Adds to a restored copy what the damaged store still yields and the copy lacks.
class Salvage {
public:
    Salvage(const store::Database& source, store::Database& target, RestoreOutcome& outcome)
        : source_(source), target_(target), outcome_(outcome)
    {
    }
    void run();
    // The damaged store's journal numbers and the copy's.
    const QHash<qint64, qint64>& journals() const { return journal_of_; }

private:
    // Maps the damaged store's journals to the copy's, adding those it lacks (matched by name).
    void match_journals();
    // The last rowid to read; past what the copy has when the damaged file cannot tell.
    qint64 last_rowid();
    // Reads rows first..end, halving a window that fails until single rows are left.
    void read_rows(qint64 first, qint64 end);
    void take(const DamagedEntry& entry);
    // By identity: the newer version of an entry wins, one the copy does not know is added with
    // its UUID. False when the entry has no identity to go by.
    bool take_by_identity(const DamagedEntry& entry, qint64 journal);
    // Deletions the damaged file made after the snapshot's version of the entry.
    void take_deletions();

    const store::Database& source_;
    store::Database& target_;
    RestoreOutcome& outcome_;
    QHash<qint64, qint64> journal_of_; // damaged journal number -> the copy's
    QHash<QByteArray, int> seen_;      // identical entries are told apart by how many each side has
    bool identity_ = false;            // both files have identity tables
    bool some_unreadable_ = false;     // some journals could not be read
    bool last_known_ = true;
    int unreadable_ = 0;
};

void Salvage::run()
{
    try {
        identity_ = store::has_identity(source_) && store::has_identity(target_);
    } catch (const store::StoreError& error) {
        qInfo("the damaged diary's identities cannot be read: %s", error.what());
    }
    match_journals();
    const qint64 last = last_rowid();
    for (qint64 first = 1; first <= last; first += kSalvageWindow)
        read_rows(first, std::min(last, first + kSalvageWindow - 1));
    if (identity_)
        take_deletions();
    // Past the last row the damaged file could tell of, a failing row may be one that never was.
    outcome_.entries_unreadable = unreadable_ > 0 && !last_known_ ? -1 : unreadable_;
    if (some_unreadable_ && unreadable_ == 0)
        outcome_.entries_unreadable = -1;
}

void Salvage::match_journals()
{
    try {
        store::Statement journals(source_, kJournalsOfDamagedSql);
        while (journals.step()) {
            const QString name = journals.column_text(1);
            store::Statement found(target_, kJournalNamedSql);
            found.bind(1, name);
            if (found.step()) {
                journal_of_.insert(journals.column_int(0), found.column_int(0));
                continue;
            }
            store::Statement(target_, kInsertJournalSql)
                .bind(1, name)
                .bind(2, journals.column_text(2))
                .bind(3, journals.column_text(3))
                .run();
            journal_of_.insert(journals.column_int(0), target_.last_insert_rowid());
            ++outcome_.journals_recovered;
        }
    } catch (const store::StoreError& error) {
        qInfo("some journals of the damaged diary cannot be read: %s", error.what());
        some_unreadable_ = true;
    }
}

qint64 Salvage::last_rowid()
{
    try {
        store::Statement max(source_, store::schema::kMaxEntryRowid);
        max.step();
        return max.column_int(0);
    } catch (const store::StoreError&) {
        last_known_ = false;
        store::Statement max(target_, store::schema::kMaxEntryRowid);
        max.step();
        return max.column_int(0) + kSalvageSlack;
    }
}

void Salvage::read_rows(qint64 first, qint64 end)
{
    std::vector<DamagedEntry> rows;
    std::vector<qint64> rowids;
    try {
        store::Statement window(source_, kEntriesBetweenSql);
        window.bind(1, first).bind(2, end);
        while (window.step()) {
            rowids.push_back(window.column_int(0));
            rows.push_back(DamagedEntry{window.column_int(1), window.column_text(2), window.column_text(3),
                                        window.column_text(4), {}, {}, {}});
        }
    } catch (const store::StoreError&) {
        if (first < end) {
            const qint64 middle = first + (end - first) / 2;
            read_rows(first, middle);
            read_rows(middle + 1, end);
            return;
        }
        // One row the damaged file cannot give: lost, unless the snapshot has it.
        store::Statement exists(target_, kEntryRowidExistsSql);
        exists.bind(1, first);
        if (!exists.step())
            ++unreadable_;
        return;
    }
    if (identity_) {
        // Read apart from the entries: a damaged page of the id table costs their identity, not them.
        try {
            QHash<qint64, DamagedEntry> who;
            store::Statement ids(source_, kIdentitiesBetweenSql);
            ids.bind(1, first).bind(2, end);
            while (ids.step())
                who.insert(ids.column_int(0), DamagedEntry{0, {}, {}, {}, ids.column_text(1), ids.column_text(2),
                                                           store::Version{ids.column_int(3), ids.column_int(4), ids.column_text(5)}});
            for (size_t i = 0; i < rows.size(); ++i) {
                const DamagedEntry identity = who.value(rowids[i]);
                rows[i].uuid = identity.uuid;
                rows[i].day = identity.day;
                rows[i].version = identity.version;
            }
        } catch (const store::StoreError& error) {
            qInfo("identities of rows %lld to %lld of the damaged diary cannot be read: %s", first, end, error.what());
        }
    }
    for (const DamagedEntry& entry : rows)
        take(entry);
}

bool Salvage::take_by_identity(const DamagedEntry& entry, qint64 journal)
{
    return identity_ && snapshots::take_by_identity(target_, entry, journal, outcome_);
}

void Salvage::take_deletions()
{
    struct Deleted {
        QString uuid;
        store::Version version;
    };
    std::vector<Deleted> deletions;
    try {
        store::Statement tombstones(source_, kDamagedTombstonesSql);
        while (tombstones.step())
            deletions.push_back(Deleted{tombstones.column_text(0),
                                        store::Version{tombstones.column_int(1), tombstones.column_int(2), tombstones.column_text(3)}});
    } catch (const store::StoreError& error) {
        qInfo("the damaged diary's deletions cannot be read: %s", error.what());
        return;
    }
    for (const Deleted& deleted : deletions) {
        store::Statement known(target_, kEntryByUuidSql);
        known.bind(1, deleted.uuid);
        if (!known.step())
            continue;
        const qint64 rowid = known.column_int(0);
        const store::Version theirs{known.column_int(1), known.column_int(2), known.column_text(3)};
        known.reset();
        if (!(theirs < deleted.version))
            continue;
        store::Statement(target_, "DELETE FROM entries WHERE rowid = ?").bind(1, rowid).run();
        store::Statement(target_, kSetTombstoneVersionSql)
            .bind(1, deleted.version.time)
            .bind(2, deleted.version.count)
            .bind(3, store::installation_number(target_, deleted.version.installation))
            .bind(4, deleted.uuid)
            .run();
    }
}

void Salvage::take(const DamagedEntry& entry)
{
    if (!journal_of_.contains(entry.journal_id)) {
        ++unreadable_; // its journal could not be read
        return;
    }
    const qint64 journal = journal_of_.value(entry.journal_id);
    if (take_by_identity(entry, journal))
        return;
    QCryptographicHash key(QCryptographicHash::Sha256);
    for (const QString& part : {QString::number(journal), entry.date, entry.time, entry.text}) {
        key.addData(part.toUtf8());
        key.addData(QByteArrayView("\0", 1));
    }
    const int copies = ++seen_[key.result()];
    store::Statement same(target_, kSameEntriesSql);
    same.bind(1, journal).bind(2, entry.date).bind(3, entry.time).bind(4, entry.text);
    same.step();
    if (same.column_int(0) >= copies)
        return;
    store::Statement(target_, kInsertEntrySql).bind(1, journal).bind(2, entry.date).bind(3, entry.time).bind(4, entry.text).run();
    ++outcome_.entries_recovered;
}

// Adds to `target` what the damaged store still yields and `target` lacks. Reads the damaged
// file through a read-only connection, which never checkpoints or writes the file or its log.
// Returns the damaged store's journal numbers and the copy's, as far as they were read.
QHash<qint64, qint64> salvage(const QString& damaged, const QString& database_password, store::Database& target,
                              RestoreOutcome& outcome)
{
    std::optional<store::Database> source;
    try {
        source.emplace(store::Database::open_existing(damaged, database_password.toUtf8(), kBusyTimeoutMs, store::Access::ReadOnly));
    } catch (const store::StoreError& error) {
        qInfo("the damaged diary cannot be read at all: %s", error.what());
        outcome.damaged_unreadable = true;
        return {};
    }
    Salvage salvage(*source, target, outcome);
    salvage.run();
    return salvage.journals();
}

constexpr const char* kInstallationUuidSql = "SELECT uuid FROM installations WHERE installation = ?";
constexpr const char* kJournalByIdSql = "SELECT 1 FROM journals WHERE journal_id = ?";
constexpr const char* kSameDayTimeSql =
    "SELECT count(*) FROM entries WHERE journal_id = ? AND entry_date = ? AND entry_time = ?";

// Adds to `target` the entries the frames of the set-aside log still hold and `target` lacks, read
// page by page apart from the engine: the engine gives up on a log past its first break, and on
// the whole pair when page 1 of the store is the damaged one. Counts as unreadable the entries the
// frames' day index names whose text no frame that reads holds.
// `into_store`: the target is the store itself, which the engine opened with the log's first
// frames; found again then counts every entry the store had only in its log.
void salvage_log(const QString& stem, const QString& database_password, store::Database& target,
                 QHash<qint64, qint64> journal_of, RestoreOutcome& outcome, bool into_store = false)
{
    QFile log_file(stem + QStringLiteral("-wal"));
    QFile store_file(stem);
    if (!log_file.open(QIODevice::ReadOnly) || !store_file.open(QIODevice::ReadOnly))
        return;
    const store::LogContents found =
        store::read_log_contents(store_file.readAll(), log_file.readAll(), database_password.toUtf8());
    // The frames' own journals, where the damaged store could not say.
    for (const store::LoggedJournal& journal : found.journals) {
        if (journal_of.contains(journal.journal_id))
            continue;
        store::Statement named(target, kJournalNamedSql);
        named.bind(1, journal.name);
        if (named.step()) {
            journal_of.insert(journal.journal_id, named.column_int(0));
            continue;
        }
        named.reset();
        store::Statement(target, kInsertJournalSql)
            .bind(1, journal.name).bind(2, journal.password).bind(3, journal.protection).run();
        journal_of.insert(journal.journal_id, target.last_insert_rowid());
        ++outcome.journals_recovered;
    }
    // Else the snapshot, a copy of the same file, numbers its journals as the damaged file did.
    const auto journal_in_target = [&](qint64 journal_id) -> std::optional<qint64> {
        if (journal_of.contains(journal_id))
            return journal_of.value(journal_id);
        store::Statement known(target, kJournalByIdSql);
        known.bind(1, journal_id);
        if (known.step())
            return journal_id;
        return std::nullopt;
    };
    bool identity = false;
    try {
        identity = store::has_identity(target);
    } catch (const store::StoreError&) {
    }
    // The writer's UUID, from the frames or else from the target, a copy of the same file.
    const auto writer_of = [&](const store::LoggedEntry& entry) {
        if (!entry.installation.isEmpty())
            return entry.installation;
        store::Statement writer(target, kInstallationUuidSql);
        writer.bind(1, entry.v_installation);
        return writer.step() ? writer.column_text(0) : QString();
    };
    int unreadable = 0;
    for (const store::LoggedEntry& entry : found.entries) {
        const std::optional<qint64> journal = journal_in_target(entry.journal_id);
        if (!journal) {
            ++unreadable;
            continue;
        }
        // By identity, as the damaged store's own rows: the newer version of an entry wins.
        if (identity && store::is_uuid(entry.uuid) && entry.v_time != 0) {
            const DamagedEntry who{*journal, entry.date, entry.time, entry.text, entry.uuid, entry.day,
                                   store::Version{entry.v_time, entry.v_count, writer_of(entry)}};
            const int before = outcome.entries_recovered;
            const bool known = take_by_identity(target, who, *journal, outcome);
            if (known && into_store && !entry.in_store && outcome.entries_recovered == before)
                ++outcome.entries_recovered; // the store had it from the log's first frames
            if (known)
                continue;
        }
        store::Statement same(target, kSameEntriesSql);
        same.bind(1, *journal).bind(2, entry.date).bind(3, entry.time).bind(4, entry.text);
        same.step();
        if (same.column_int(0) > 0) {
            if (into_store && !entry.in_store)
                ++outcome.entries_recovered;
            continue;
        }
        same.reset();
        store::Statement(target, kInsertEntrySql).bind(1, *journal).bind(2, entry.date).bind(3, entry.time).bind(4, entry.text).run();
        ++outcome.entries_recovered;
    }
    for (const store::LoggedEntry& entry : found.lost) {
        const std::optional<qint64> journal = journal_in_target(entry.journal_id);
        if (journal) {
            store::Statement same(target, kSameDayTimeSql);
            same.bind(1, *journal).bind(2, entry.date).bind(3, entry.time);
            same.step();
            if (same.column_int(0) > 0)
                continue; // the snapshot or the store has it
        }
        ++unreadable;
    }
    qInfo("the set-aside log gave %d entries back; %d it names could not be read", int(found.entries.size()), unreadable);
    if (unreadable > 0 && outcome.entries_unreadable >= 0)
        outcome.entries_unreadable += unreadable;
}

// The snapshot's file as it was checked, or opened now when it was not held.
std::shared_ptr<const int> snapshot_source(const SnapshotInfo& snapshot)
{
    std::shared_ptr<const int> source = snapshot.file;
    if (!source) {
        source = open_regular_file(snapshot.path);
        if (!source)
            fail(store::StoreError::Kind::Failed, QStringLiteral("无法读取备份文件。"),
                 snapshot.path.toStdString() + ": " + errno_text());
    }
    return source;
}

// One free stem for the store and its companions, so they stay a pair the engine can reopen.
QString free_stem(const QString& store_path, const QDateTime& now)
{
    const QString base = store_path + kDamagedInfix + time_stamp(now);
    QString stem = base;
    for (int n = 2;; ++n) {
        bool free = !QFileInfo::exists(stem) && !QFileInfo(stem).isSymLink();
        for (const QString& suffix : kCompanionSuffixes)
            free = free && !QFileInfo::exists(stem + suffix) && !QFileInfo(stem + suffix).isSymLink();
        if (free)
            return stem;
        stem = base + QStringLiteral("-") + QString::number(n);
    }
}

// Copies the store and its log aside under `stem`, byte for byte. Returns whether a -wal was
// set aside. Throws platform::FileError, or StoreError when a log cannot be read.
bool set_aside(store::StoreHold& hold, const QString& stem, RestoreOutcome& outcome, Leftovers& leftovers)
{
    const QString store_path = hold.path();
    // The store's bytes come through the held handle: any other descriptor of it, closed,
    // would drop the lock.
    if (hold.size() > 0) {
        leftovers.add(stem);
        qint64 offset = 0;
        platform::copy_durably(
            [&](char* buffer, qint64 capacity) {
                const qint64 got = hold.read(buffer, capacity, offset);
                offset += got;
                return got;
            },
            stem, platform::Replace::No);
        outcome.set_aside = stem;
    }
    bool log_set_aside = false;
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-journal")}) {
        // An empty log holds nothing: it is what opening the store leaves where there was none.
        if (!QFileInfo::exists(store_path + suffix) || QFileInfo(store_path + suffix).size() == 0)
            continue;
        const auto companion = open_regular_file(store_path + suffix);
        if (!companion)
            fail(store::StoreError::Kind::Failed, QStringLiteral("无法读取日记文件旁的日志文件。"),
                 (store_path + suffix).toStdString() + ": " + errno_text());
        leftovers.add(stem + suffix);
        platform::copy_open_file_durably(*companion, store_path + suffix, stem + suffix, platform::Replace::No);
        log_set_aside = log_set_aside || suffix == QLatin1String("-wal");
    }
    return log_set_aside;
}

// Adds back to the copy being restored what the set-aside store still holds, and checks the
// copy again.
void add_back(const QString& restoring, const QString& database_password, bool log_set_aside, RestoreOutcome& outcome,
              const std::function<void(int)>& step)
{
    // The log's index as it was set aside: the reading below rewrites it.
    const QString shm = outcome.set_aside + QStringLiteral("-shm");
    QByteArray shm_kept;
    if (QFile file(shm); file.open(QIODevice::ReadOnly))
        shm_kept = file.readAll();
    {
        store::Database target = store::Database::open_existing(restoring, database_password.toUtf8(), kBusyTimeoutMs);
        store::Transaction adding(target);
        // A snapshot an earlier build wrote may hold the drafts of its day.
        if (store::Statement(target, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'drafts'").step())
            target.exec("DELETE FROM drafts");
        const QHash<qint64, qint64> journals = salvage(outcome.set_aside, database_password, target, outcome);
        if (log_set_aside)
            salvage_log(outcome.set_aside, database_password, target, journals, outcome);
        adding.commit();
    } // the last connection to the copy: its log goes into it
    // The reading left an index of the log (and an empty log, when there was none) beside
    // the set-aside files; those stay as they were.
    QFile::remove(shm);
    if (!shm_kept.isNull()) {
        try {
            platform::write_file_durably(shm, shm_kept, platform::Replace::No);
        } catch (const platform::FileError& error) {
            copy_failed(error);
        }
    }
    if (!log_set_aside)
        QFile::remove(outcome.set_aside + QStringLiteral("-wal"));
    step(CheckingRestored);
    check_snapshot(restoring, database_password);
    if (QFileInfo::exists(restoring + QStringLiteral("-wal")))
        fail(store::StoreError::Kind::Failed, QStringLiteral("无法完成恢复。"), "the copy kept a log");
}

// Writes the copy held open as `copy` over the store held by `hold`. The old log would be
// replayed onto the restored pages: it goes first. From here on a kill leaves a damaged store
// beside the set-aside files, and the snapshot is still there.
void write_over(store::StoreHold& hold, const QString& restoring, int copy)
{
    for (const QString& suffix : kCompanionSuffixes)
        QFile::remove(hold.path() + suffix);
    qint64 offset = 0;
    hold.replace_contents([&](char* buffer, qint64 capacity) -> qint64 {
        for (;;) {
            const ssize_t got = ::pread(copy, buffer, static_cast<size_t>(capacity), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                fail(store::StoreError::Kind::Failed, QStringLiteral("无法完成恢复。"), "reading " + restoring.toStdString());
            offset += got;
            return got;
        }
    });
}

// Copies `from` to `to` byte for byte when it is there; false when it is not.
bool copy_if_there(const QString& from, const QString& to, Leftovers& leftovers)
{
    const auto file = open_regular_file(from);
    if (!file)
        return false;
    leftovers.add(to);
    platform::copy_open_file_durably(*file, from, to, platform::Replace::No);
    return true;
}

} // namespace

BeforeOpening look_before_opening(const QString& store_path, const QString& database_password, const QDateTime& now)
{
    BeforeOpening found;
    const QString log_path = store_path + QStringLiteral("-wal");
    // Only a log with a whole frame holds writing the store does not have yet.
    constexpr qint64 kFirstFrameEnd = 32 + 24 + store::kCipherPageSize;
    if (!QFileInfo(store_path).isFile() || QFileInfo(log_path).isSymLink() || QFileInfo(log_path).size() < kFirstFrameEnd)
        return found;
    QByteArray log = read_whole(log_path);
    // Another running copy may be writing it: a log that changes under the look is not damage.
    for (int look = 0;; ++look) {
        QThread::msleep(20);
        QByteArray again = read_whole(log_path);
        if (again == log)
            break;
        if (look == 4 || again.size() < kFirstFrameEnd)
            return found;
        log = std::move(again);
    }
    found.log_hash = QCryptographicHash::hash(log, QCryptographicHash::Sha256);
    found.index = read_whole(store_path + QStringLiteral("-shm"));
    const QByteArray first_page = read_whole(store_path, store::kCipherPageSize);
    const store::LogLook look = store::look_at_log(log, store::kCipherPageSize);
    found.log_damaged = look.damaged;
    found.first_page_damaged = !store::first_page_readable(first_page, log, database_password.toUtf8());
    if (!found.log_damaged && !found.first_page_damaged)
        return found;
    found.detail = found.log_damaged ? look.detail : "page 1 of the store does not authenticate, nor does the log hold it";
    const QString stem = free_stem(store_path, now);
    Leftovers leftovers;
    try {
        if (!copy_if_there(store_path, stem, leftovers))
            return found;
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            copy_if_there(store_path + suffix, stem + suffix, leftovers);
    } catch (const platform::FileError& error) {
        qInfo("cannot set the damaged diary aside: %s", error.what());
        return found;
    }
    leftovers.release();
    found.set_aside = stem;
    return found;
}

RestoreOutcome take_back_from_log(const QString& store_path, const QString& database_password, const QString& set_aside,
                                  const QString& set_aside_password)
{
    RestoreOutcome outcome;
    outcome.set_aside = set_aside;
    store::Database target = store::Database::open_existing(store_path, database_password.toUtf8(), kBusyTimeoutMs);
    store::Transaction adding(target);
    salvage_log(set_aside, set_aside_password, target, {}, outcome, true);
    adding.commit();
    return outcome;
}

std::unique_ptr<store::StoreHold> hold_for_restore(const QString& store_path)
{
    return std::make_unique<store::StoreHold>(store_path, kRestoreWaitMs);
}

const char* const kRestoreSteps[kRestoreStepCount] = {"把损坏的日记文件另存一份", "复制备份", "检查备份",
                                                       "从损坏的文件中找回备份之后写的日记", "检查恢复好的日记",
                                                       "写回日记文件"};

RestoreOutcome restore_snapshot(const SnapshotInfo& snapshot, store::StoreHold& hold, const QString& database_password,
                                const QDateTime& now, const std::function<void()>& while_held,
                                const BeforeOpening& before, const std::function<void(int)>& progress)
{
    const auto step = [&](int which) {
        if (progress)
            progress(which);
    };
    const QString store_path = hold.path();
    // Nothing else may read or write the store, or have its log open, from here to the end.
    hold.make_exclusive(kRestoreWaitMs);
    refuse_odd_companions(store_path);
    const std::shared_ptr<const int> source = snapshot_source(snapshot);
    const QString stem = free_stem(store_path, now);

    RestoreOutcome outcome;
    bool log_set_aside = false;
    Leftovers leftovers; // everything made here, until the store is written
    const QString restoring = store_path + kRestoringSuffix;
    try {
        if (!before.set_aside.isEmpty() && QFileInfo::exists(before.set_aside)) {
            // Set aside before anything opened the store; what is there now may have changed since.
            outcome.set_aside = before.set_aside;
            log_set_aside = QFileInfo::exists(before.set_aside + QStringLiteral("-wal"));
        } else {
            if (hold.size() > 0)
                step(SettingAside);
            log_set_aside = set_aside(hold, stem, outcome, leftovers);
            // Opening rewrote the log's index; the one beside it before belongs with it.
            if (log_set_aside && !before.index.isEmpty() &&
                QCryptographicHash::hash(read_whole(stem + QStringLiteral("-wal")), QCryptographicHash::Sha256) ==
                    before.log_hash) {
                leftovers.add(stem + QStringLiteral("-shm"));
                platform::write_file_durably(stem + QStringLiteral("-shm"), before.index, platform::Replace::No);
            }
        }
        // Only ever a copy a killed restore left behind.
        remove_with_companions(restoring);
        leftovers.add(restoring);
        step(CopyingSnapshot);
        platform::copy_open_file_durably(*source, snapshot.path, restoring, platform::Replace::No);
    } catch (const platform::FileError& error) {
        copy_failed(error);
    }
    step(CheckingSnapshot);
    if (check_snapshot(restoring, database_password) != snapshot.contents)
        fail(store::StoreError::Kind::Failed, QStringLiteral("备份文件在检查之后被改动过，没有恢复。"),
             snapshot.path.toStdString() + " no longer holds what was offered");
    if (!outcome.set_aside.isEmpty()) {
        step(AddingBack);
        add_back(restoring, database_password, log_set_aside, outcome, step);
    }
    const auto copy = open_regular_file(restoring);
    if (!copy)
        fail(store::StoreError::Kind::Failed, QStringLiteral("无法完成恢复。"), restoring.toStdString() + ": " + errno_text());
    if (while_held)
        while_held();

    step(WritingOver);
    write_over(hold, restoring, *copy);
    leftovers.release();
    leftovers.add(restoring);
    sync_folder(QFileInfo(store_path).absolutePath());
    return outcome;
}

RestoreOutcome restore_snapshot(const SnapshotInfo& snapshot, const QString& store_path,
                                const QString& database_password, const QDateTime& now)
{
    const auto hold = hold_for_restore(store_path);
    return restore_snapshot(snapshot, *hold, database_password, now);
}

} // namespace snapshots
