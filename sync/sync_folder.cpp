#include "sync_folder.h"

#include "folder_io.h"
#include "segment.h"

#include "durable_file.h"
#include "identity.h"
#include "sqlite.h"
#include "store_error.h"
#include "worker.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace syncing {

namespace {

constexpr qint64 kMaxSmallFileBytes = 4096; // the group file, a computer's name
// Records (or their bytes, about) per segment, so no segment comes near kMaxSegmentBytes.
constexpr qint64 kSegmentBudgetBytes = 16LL * 1024 * 1024;

const char* const kTablesThereSql =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('sync_peers', 'sync_own')";
const char* const kOwnSql = "SELECT last_sequence, exported, since_full FROM sync_own WHERE writer = ?1";
// Debian 12's SQLCipher is older than the engine's upsert: a row is made first, then changed.
const char* const kMakeOwnSql = "INSERT OR IGNORE INTO sync_own(writer) VALUES (?1)";
const char* const kSetOwnSql = "UPDATE sync_own SET last_sequence = ?2, exported = ?3, since_full = ?4 WHERE writer = ?1";
const char* const kOutgoingExistsSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_outgoing'";
const char* const kOutgoingMarkSql = "SELECT coalesce(max(mark), 0) FROM sync_outgoing";
const char* const kOutgoingDoneSql = "DELETE FROM sync_outgoing WHERE mark <= ?1";
const char* const kPeersSql =
    "SELECT installation, name, last_sequence, arrived_ms, journals, added, changed, deleted, conflicts"
    " FROM sync_peers ORDER BY name, installation";
const char* const kPeerSequenceSql = "SELECT last_sequence FROM sync_peers WHERE installation = ?1";
const char* const kMakePeerSql = "INSERT OR IGNORE INTO sync_peers(installation) VALUES (?1)";
const char* const kSetPeerSql =
    "UPDATE sync_peers SET name = ?2, last_sequence = ?3, arrived_ms = ?4, journals = journals + ?5,"
    " added = added + ?6, changed = changed + ?7, deleted = deleted + ?8, conflicts = conflicts + ?9"
    " WHERE installation = ?1";
const char* const kSetPeerNameSql = "UPDATE sync_peers SET name = ?2 WHERE installation = ?1";

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

using folder_io::read_regular_file;

bool is_real_folder(const QString& path) { return folder_io::is_own_folder(path); }

QByteArray computer_mac(const QByteArray& key, const QString& writer, const QString& name)
{
    const QByteArray message = "computer\n" + writer.toUtf8() + '\n' + name.toUtf8();
    QByteArray mac(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(mac.data()), static_cast<size_t>(mac.size()),
                       reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()),
                       reinterpret_cast<const unsigned char*>(key.constData()), static_cast<size_t>(key.size()));
    return mac;
}

QByteArray computer_file(const QByteArray& key, const QString& writer, const QString& name)
{
    return name.toUtf8() + '\n' + computer_mac(key, writer, name).toHex() + '\n';
}

// The computer's name as its subfolder gives it; a stranger's file (another key) names nothing.
QString computer_of(const QString& subfolder, const QByteArray& key, const QString& writer)
{
    const auto bytes = read_regular_file(QDir(subfolder).filePath(kComputerFileName), kMaxSmallFileBytes);
    if (bytes) {
        const QList<QByteArray> lines = bytes->split('\n');
        if (lines.size() >= 2) {
            const QString name = QString::fromUtf8(lines[0]);
            if (QByteArray::fromHex(lines[1]) == computer_mac(key, writer, name) && !name.trimmed().isEmpty())
                return name;
        }
    }
    return QStringLiteral("电脑 %1").arg(writer.left(8));
}

QString file_problem(const platform::FileError& error, const QString& folder)
{
    if (error.error_number() == ENOSPC || error.error_number() == EDQUOT)
        return QStringLiteral("同步文件夹“%1”所在的磁盘已满，无法写入。").arg(shown(folder));
    if (error.error_number() == EROFS || error.error_number() == EACCES || error.error_number() == EPERM)
        return QStringLiteral("同步文件夹“%1”是只读的，无法写入。").arg(shown(folder));
    if (error.step() == platform::FileError::Step::Link)
        return QStringLiteral("同步文件夹“%1”里有指向别处的链接，没有写入。").arg(shown(folder));
    return QStringLiteral("无法写入同步文件夹“%1”：%2").arg(shown(folder), QString::fromLocal8Bit(error.what()));
}

// The segments in a writer's subfolder by number; the rest counted as leftovers.
struct Listing {
    std::map<qint64, std::pair<QString, bool>> segments; // number: file name, starts a full state
    int leftovers = 0;
};

Listing list_segments(const QString& subfolder)
{
    Listing listing;
    const QDir dir(subfolder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QString& name : names) {
        qint64 sequence = 0;
        bool full = false;
        if (is_segment_name(name, &sequence, &full))
            listing.segments[sequence] = {name, full};
        else if (name != kComputerFileName)
            ++listing.leftovers;
    }
    return listing;
}

void add_report(MergeReport& total, const MergeReport& more)
{
    total.journals_added += more.journals_added;
    total.journals_changed += more.journals_changed;
    total.journals_deleted += more.journals_deleted;
    total.entries_added += more.entries_added;
    total.entries_changed += more.entries_changed;
    total.entries_deleted += more.entries_deleted;
    total.conflict_copies += more.conflict_copies;
    total.unchanged += more.unchanged;
    total.refused += more.refused;
    total.notes += more.notes;
}

qint64 record_bytes(const Record& record)
{
    return 160 + (record.text.size() + record.name.size() + record.date_text.size() + record.password_digest.size()) * 3;
}

void export_own(store::Database& db, const Member& member, const QString& own, qint64 now_ms, PassOutcome& outcome)
{
    qint64 last_sequence = 0;
    QString exported;
    int since_full = 0;
    {
        store::Statement own_row(db, kOwnSql);
        own_row.bind(1, member.writer);
        if (own_row.step()) {
            last_sequence = own_row.column_int(0);
            exported = own_row.column_text(1);
            since_full = static_cast<int>(own_row.column_int(2));
        }
    }
    const Listing listing = list_segments(own);
    // A diary put back from a snapshot remembers less than the folder holds: never a number twice.
    const qint64 highest = listing.segments.empty() ? 0 : listing.segments.rbegin()->first;
    const bool full = highest == 0 || since_full >= kSegmentsBeforeFullState;
    const QString& installation = store::installation_id();

    bool outgoing = false;
    {
        store::Statement table(db, kOutgoingExistsSql);
        outgoing = table.step();
    }
    // The rows merged in up to this mark are read in the same moment as the rest.
    qint64 outgoing_mark = 0;
    store::Transaction one_moment(db, store::Transaction::Deferred);
    if (outgoing) {
        store::Statement mark(db, kOutgoingMarkSql);
        mark.step();
        outgoing_mark = mark.column_int(0);
    }
    RecordFilter filter;
    if (!full) {
        filter.installation = installation;
        filter.after = store::Version::from_text(exported);
        filter.merged_in = outgoing_mark > 0;
    }
    std::vector<std::vector<Record>> parts(1);
    qint64 part_bytes = 0;
    store::Version frontier = store::Version::from_text(exported);
    read_records(db, filter, [&](const Record& record) {
        if (record.version.installation == installation && frontier < record.version)
            frontier = record.version;
        const qint64 bytes = record_bytes(record);
        if (!parts.back().empty() &&
            (parts.back().size() >= static_cast<size_t>(kMaxRecordsPerSegment) || part_bytes + bytes > kSegmentBudgetBytes)) {
            parts.emplace_back();
            part_bytes = 0;
        }
        parts.back().push_back(record);
        part_bytes += bytes;
    });
    one_moment.commit();
    const auto outgoing_done = [&] {
        if (outgoing_mark > 0)
            store::Statement(db, kOutgoingDoneSql).bind(1, outgoing_mark).run();
    };
    if (!full && parts.back().empty()) {
        outgoing_done(); // marks of rows gone since: nothing left to send
        return;
    }

    qint64 sequence = std::max(last_sequence, highest);
    const qint64 first = sequence + 1;
    for (size_t i = 0; i < parts.size(); ++i) {
        SegmentHeader header;
        header.writer = member.writer;
        header.sequence = ++sequence;
        header.written_ms = now_ms;
        header.full_state = full;
        header.full_part = full ? static_cast<int>(i) : 0;
        header.full_parts = full ? static_cast<int>(parts.size()) : 0;
        const QString path = QDir(own).filePath(segment_name(sequence, full && i == 0));
        try {
            platform::write_file_durably(path, write_segment(member.key, header, parts[i]), platform::Replace::No);
        } catch (const platform::FileError& error) {
            if (error.step() != platform::FileError::Step::SyncFolder) {
                outcome.folder_problem = file_problem(error, member.folder);
                return; // the numbers written so far are in the folder; the next pass goes on after them
            }
        }
        ++outcome.segments_written;
    }
    store::Transaction remember(db);
    store::Statement make(db, kMakeOwnSql);
    make.bind(1, member.writer);
    make.run();
    store::Statement set(db, kSetOwnSql);
    set.bind(1, member.writer).bind(2, sequence).bind(3, frontier.is_null() ? QString() : frontier.text());
    set.bind(4, static_cast<qint64>(full ? 0 : since_full + static_cast<int>(parts.size())));
    set.run();
    outgoing_done();
    remember.commit();

    // The full state holds everything the older segments did: a reader that starts later needs
    // none of them, and one part-way through jumps to it.
    if (full) {
        for (const auto& [number, file] : listing.segments) {
            if (number < first)
                QFile::remove(QDir(own).filePath(file.first));
        }
    }
}

void import_peer(store::Database& db, const Member& member, const QString& writer, store::WriteObserver* observer,
                 const store::StopToken* stop, qint64 now_ms, PassOutcome& outcome)
{
    const QString subfolder = QDir(member.folder).filePath(writer);
    const QString computer = computer_of(subfolder, member.key, writer);
    qint64 last = 0;
    bool known = false;
    {
        store::Statement peer(db, kPeerSequenceSql);
        peer.bind(1, writer);
        if (peer.step()) {
            last = peer.column_int(0);
            known = true;
        }
    }
    const Listing listing = list_segments(subfolder);
    outcome.leftovers_skipped += listing.leftovers;
    if (!known || listing.segments.empty()) {
        store::Transaction naming(db);
        store::Statement make(db, kMakePeerSql);
        make.bind(1, writer);
        make.run();
        store::Statement name(db, kSetPeerNameSql);
        name.bind(1, writer).bind(2, computer);
        name.run();
        naming.commit();
    }

    // The newest full state after what was read supersedes every segment before it.
    qint64 next = last + 1;
    for (auto it = listing.segments.rbegin(); it != listing.segments.rend(); ++it) {
        if (it->first <= last)
            break;
        if (it->second.second) {
            next = std::max(next, it->first);
            break;
        }
    }
    for (auto found = listing.segments.find(next); found != listing.segments.end() && found->first == next;
         found = listing.segments.find(++next)) {
        if (stop && stop->stop_requested())
            return;
        const QString& name = found->second.first;
        bool too_large = false;
        const auto bytes = read_regular_file(QDir(subfolder).filePath(name), kMaxSegmentBytes, &too_large);
        SegmentRead read;
        if (!bytes)
            read.fault = too_large ? SegmentFault::TooLarge : SegmentFault::NotASegment;
        else
            read = read_segment(member.key, *bytes, writer, next, now_ms);
        if (read.fault == SegmentFault::None && read.header.full_state != found->second.second && read.header.full_part == 0)
            read.fault = SegmentFault::WrongPlace;
        if (read.fault != SegmentFault::None) {
            qInfo("sync: %s/%s not applied: %s", qPrintable(writer), qPrintable(name), qPrintable(read.detail));
            outcome.problems << fault_message(read.fault, computer, name);
            return; // the later ones wait: they may build on this one
        }
        const MergeReport report = apply_segment_records(db, read.records, observer);
        add_report(outcome.merged, report);
        ++outcome.segments_read;
        store::Transaction remember(db);
        store::Statement make(db, kMakePeerSql);
        make.bind(1, writer);
        make.run();
        store::Statement set(db, kSetPeerSql);
        set.bind(1, writer).bind(2, computer).bind(3, next).bind(4, now_ms);
        set.bind(5, static_cast<qint64>(report.journals_added + report.journals_changed + report.journals_deleted));
        set.bind(6, static_cast<qint64>(report.entries_added)).bind(7, static_cast<qint64>(report.entries_changed));
        set.bind(8, static_cast<qint64>(report.entries_deleted)).bind(9, static_cast<qint64>(report.conflict_copies));
        set.run();
        remember.commit();
    }
}

} // namespace

bool is_segment_name(const QString& name, qint64* sequence, bool* full_state)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{16})(\\.full)?\\.seg$"));
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch())
        return false;
    const qint64 number = match.captured(1).toLongLong();
    if (number <= 0)
        return false;
    if (sequence)
        *sequence = number;
    if (full_state)
        *full_state = match.capturedLength(2) > 0;
    return true;
}

QString segment_name(qint64 sequence, bool full_state_start)
{
    return QStringLiteral("%1%2.seg")
        .arg(sequence, 16, 10, QLatin1Char('0'))
        .arg(full_state_start ? QStringLiteral(".full") : QString());
}

QString folder_problem(const QString& folder)
{
    if (folder.isEmpty())
        return QStringLiteral("还没有选择同步文件夹。");
    const folder_io::PathInfo info = folder_io::look_at(folder);
    if (!info.exists)
        return info.error_number == 0 ? QStringLiteral("同步文件夹“%1”不存在。").arg(shown(folder))
                                      : QStringLiteral("同步文件夹“%1”无法读取。").arg(shown(folder));
    if (info.is_link && !info.target_exists)
        return QStringLiteral("同步文件夹“%1”是一个指向不存在位置的链接。").arg(shown(folder));
    if (info.is_link && !info.ours)
        return QStringLiteral("同步文件夹“%1”是一个指向别人文件的链接，不会使用。").arg(shown(folder));
    if (!info.is_folder)
        return QStringLiteral("“%1”不是文件夹。").arg(shown(folder));
    if (!info.ours)
        return QStringLiteral("同步文件夹“%1”属于另一个用户，不会使用。").arg(shown(folder));
    if (!info.writable)
        return QStringLiteral("同步文件夹“%1”是只读的，无法写入。").arg(shown(folder));
    return {};
}

std::optional<Group> read_group(const QString& folder, QString* problem)
{
    const QString path = QDir(folder).filePath(kGroupFileName);
    const auto bytes = read_regular_file(path, kMaxSmallFileBytes);
    if (!bytes)
        return std::nullopt;
    Group group;
    for (const QByteArray& line : bytes->split('\n')) {
        if (line.startsWith("salt="))
            group.salt = QByteArray::fromHex(line.mid(5));
        else if (line.startsWith("check="))
            group.check = QByteArray::fromHex(line.mid(6));
    }
    if (!bytes->startsWith("sorvik-sync 1\n") || group.salt.size() != kSaltBytes || group.check.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("同步文件夹里的“%1”已损坏。").arg(kGroupFileName);
        return std::nullopt;
    }
    return group;
}

Group create_group(const QString& folder, const QByteArray& salt, const QByteArray& key)
{
    const QByteArray text = "sorvik-sync 1\nsalt=" + salt.toHex() + "\ncheck=" + key_check(key).toHex() + '\n';
    try {
        platform::write_file_durably(QDir(folder).filePath(kGroupFileName), text, platform::Replace::No);
    } catch (const platform::FileError& error) {
        if (error.step() != platform::FileError::Step::Exists)
            throw;
    }
    if (auto group = read_group(folder))
        return *group;
    return Group{salt, key_check(key)};
}

PassOutcome take_back_own(store::Database& db, const Member& member, store::WriteObserver* observer, qint64 now_ms)
{
    PassOutcome outcome;
    outcome.folder_problem = folder_problem(member.folder);
    if (!outcome.folder_problem.isEmpty())
        return outcome;
    const auto group = read_group(member.folder);
    if (!group || group->check != key_check(member.key)) {
        outcome.folder_problem = QStringLiteral("同步文件夹“%1”属于另一个同步口令。").arg(shown(member.folder));
        return outcome;
    }
    const QString own = QDir(member.folder).filePath(member.writer);
    if (!is_real_folder(own))
        return outcome;
    const Listing listing = list_segments(own);
    qint64 next = 0;
    for (auto it = listing.segments.rbegin(); it != listing.segments.rend() && next == 0; ++it)
        if (it->second.second)
            next = it->first;
    for (auto found = listing.segments.find(next); next != 0 && found != listing.segments.end();
         found = listing.segments.find(++next)) {
        const auto bytes = read_regular_file(QDir(own).filePath(found->second.first), kMaxSegmentBytes);
        const SegmentRead read = bytes ? read_segment(member.key, *bytes, member.writer, next, now_ms) : SegmentRead{};
        if (!bytes || read.fault != SegmentFault::None) {
            outcome.problems << fault_message(bytes ? read.fault : SegmentFault::NotASegment, member.computer,
                                              found->second.first);
            break; // the later ones may build on this one
        }
        add_report(outcome.merged, apply_segment_records(db, read.records, observer));
        ++outcome.segments_read;
    }
    return outcome;
}

std::vector<Peer> known_peers(store::Database& db)
{
    std::vector<Peer> peers;
    store::Statement tables(db, kTablesThereSql);
    if (!tables.step() || tables.column_int(0) != 2)
        return peers;
    store::Statement rows(db, kPeersSql);
    while (rows.step()) {
        Peer peer;
        peer.writer = rows.column_text(0);
        peer.computer = rows.column_text(1);
        peer.last_sequence = rows.column_int(2);
        peer.arrived_ms = rows.column_int(3);
        peer.journals = static_cast<int>(rows.column_int(4));
        peer.added = static_cast<int>(rows.column_int(5));
        peer.changed = static_cast<int>(rows.column_int(6));
        peer.deleted = static_cast<int>(rows.column_int(7));
        peer.conflicts = static_cast<int>(rows.column_int(8));
        peers.push_back(std::move(peer));
    }
    return peers;
}

PassOutcome sync_pass(store::Database& db, const Member& member, store::WriteObserver* observer,
                      const store::StopToken* stop, qint64 now_ms)
{
    PassOutcome outcome;
    outcome.folder_problem = folder_problem(member.folder);
    if (!outcome.folder_problem.isEmpty())
        return outcome;
    {
        store::Statement tables(db, kTablesThereSql);
        if (!tables.step() || tables.column_int(0) != 2) {
            outcome.problems << QStringLiteral("日记文件还在升级，稍后再同步。");
            return outcome;
        }
    }
    const auto group = read_group(member.folder);
    if (!group || group->check != key_check(member.key)) {
        outcome.folder_problem =
            group ? QStringLiteral("同步文件夹“%1”属于另一个同步口令：请在“同步”窗口中重新输入口令。").arg(shown(member.folder))
                  : QStringLiteral("同步文件夹“%1”里没有同步的设置文件“%2”：请在“同步”窗口中重新设置。")
                        .arg(shown(member.folder), kGroupFileName);
        return outcome;
    }

    const QString own = QDir(member.folder).filePath(member.writer);
    if (!folder_io::look_at(own).exists) {
        if (const int error = folder_io::make_private_folder(own)) {
            outcome.folder_problem =
                file_problem(platform::FileError(platform::FileError::Step::Create, error, own), member.folder);
            return outcome;
        }
    } else if (!is_real_folder(own)) {
        outcome.folder_problem =
            QStringLiteral("同步文件夹里本机的子文件夹“%1”不是一个普通的文件夹，没有写入。").arg(member.writer);
        return outcome;
    }
    try {
        const QByteArray name_file = computer_file(member.key, member.writer, member.computer);
        const QString name_path = QDir(own).filePath(kComputerFileName);
        if (read_regular_file(name_path, kMaxSmallFileBytes) != name_file)
            platform::write_file_durably(name_path, name_file, platform::Replace::Yes);
    } catch (const platform::FileError& error) {
        if (error.step() != platform::FileError::Step::SyncFolder) {
            outcome.folder_problem = file_problem(error, member.folder);
            return outcome;
        }
    }

    export_own(db, member, own, now_ms, outcome);
    if (!outcome.folder_problem.isEmpty())
        return outcome;

    const QStringList writers =
        QDir(member.folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QString& writer : writers) {
        if (stop && stop->stop_requested())
            break;
        if (writer == member.writer || !store::is_uuid(writer) || !is_real_folder(QDir(member.folder).filePath(writer)))
            continue;
        import_peer(db, member, writer, observer, stop, now_ms, outcome);
    }
    outcome.peers = known_peers(db);
    return outcome;
}

} // namespace syncing
