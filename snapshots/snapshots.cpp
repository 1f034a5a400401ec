#include "snapshots.h"

#include "durable_file.h"
#include "journal_store.h"
#include "schema.h"
#include "schema_check.h"
#include "snapshot_files.h"
#include "sqlite.h"
#include "worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unordered_set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace snapshots {

using namespace snapshot_files;

namespace {

// The bytes an unprivileged writer may still put in the folder's file system; -1 when that cannot
// be told. Asked of the file system itself: QStorageInfo in Qt 6.4 looks the folder up in the
// mount table and knows nothing where that table does not name the root (a chroot, a container).
qint64 bytes_free_in(const QString& folder)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return -1;
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
}

// The entries of journals that exist: a deleted journal's entries, still waiting for their removal
// (hidden), are no part of the diary, and no copy keeps them.
constexpr const char* kFingerprintSql =
    "SELECT (SELECT count(*) FROM journals), (SELECT coalesce(max(journal_id), 0) FROM journals),"
    " (SELECT count(*) FROM entries WHERE journal_id IN (SELECT journal_id FROM journals)),"
    " (SELECT coalesce(max(rowid), 0) FROM entries WHERE journal_id IN (SELECT journal_id FROM journals))";
constexpr const char* kIntegrityCheckSql = "PRAGMA integrity_check";
// Our table inside every snapshot: one row, when it was taken (seconds since the epoch) and what
// it holds. A restored diary carries it along unused; the next snapshot of it replaces the row.
constexpr const char* kRecordExistsSql =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'snapshot_taken'";
constexpr const char* kReadRecordSql =
    "SELECT taken, journals, max_journal_id, entries, max_entry_rowid FROM snapshot_taken";
constexpr const char* kInsertRecordSql =
    "INSERT INTO snapshot_taken (taken, journals, max_journal_id, entries, max_entry_rowid)"
    " VALUES (?, ?, ?, ?, ?)";
constexpr const char* kSecureDeleteSql = "PRAGMA secure_delete = ON";
constexpr const char* kJournalIdsSql = "SELECT journal_id FROM journals";
constexpr const char* kHighestJournalSql =
    "SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = 'journals'";
constexpr const char* kSequenceExistsSql = "SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'";
constexpr const char* kDeleteJournalSql = "DELETE FROM journals WHERE journal_id = ?";
// A snapshot is written once and read alone: a rollback journal leaves no -wal or -shm beside it
// after any reader, and a copy of its one file is the whole snapshot.
constexpr const char* kRollbackJournalSql = "PRAGMA journal_mode = DELETE";

const QString kPartialSuffix = QStringLiteral(".partial");

// The cache of a snapshot being checked, in KiB as the engine takes it (negative): freed with
// the check's connection.
constexpr int kCheckCacheKiB = -65536;
// Pages copied per backup step: small enough that a cancel is heard within milliseconds.
constexpr int kPagesPerStep = 256;
// The fewest pages a store of the diary takes: the schema, journals, entries and their day index.
constexpr qint64 kLeastSnapshotPages = 4;
// A partial file left this long unchanged belongs to a copy that was killed.
constexpr qint64 kStalePartialSecs = 3600;




// The file as it is, without following a link; nullopt when there is none.
std::optional<struct stat> status_of(const QString& path)
{
    struct stat info {};
    if (::lstat(local(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// A partial file's name ends ".<process number>.partial" (before any -wal or -journal).
qint64 writer_of_partial(QString name)
{
    for (const QString& suffix : kCompanionSuffixes) {
        if (name.endsWith(suffix))
            name.chop(suffix.size());
    }
    if (!name.endsWith(kPartialSuffix))
        return 0;
    name.chop(kPartialSuffix.size());
    return name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLongLong();
}

bool process_alive(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Freeing a large file's blocks takes a while, and a stop (the program quitting) must not wait
// for it: a stopped copy is renamed as a dead writer's (process 0), which remove_partial_snapshots
// removes at the next snapshot or start-up.
void leave_for_removal(const QDir& dir, const QString& partial)
{
    const QString name = QFileInfo(partial).fileName();
    const QString stem = name.left(name.lastIndexOf(QLatin1Char('.'), name.size() - kPartialSuffix.size() - 1));
    const QString dead = dir.filePath(stem + QStringLiteral(".0") + kPartialSuffix);
    if (::rename(local(partial).constData(), local(dead).constData()) != 0)
        remove_with_companions(partial);
    for (const QString& suffix : kCompanionSuffixes)
        QFile::remove(partial + suffix);
}

QString partial_name_for(const QDir& dir, const QString& final_name)
{
    // Hidden and with the process number, so two copies of the program never share one.
    return dir.filePath(QStringLiteral(".") + final_name + QStringLiteral(".") +
                        QString::number(QCoreApplication::applicationPid()) + kPartialSuffix);
}

std::optional<std::pair<QDateTime, Fingerprint>> read_record(const store::Database& db)
{
    {
        store::Statement probe(db, kRecordExistsSql);
        if (!probe.step())
            return std::nullopt;
    }
    store::Statement row(db, kReadRecordSql);
    if (!row.step())
        return std::nullopt;
    return std::pair{QDateTime::fromSecsSinceEpoch(row.column_int(0)),
                     Fingerprint{row.column_int(1), row.column_int(2), row.column_int(3), row.column_int(4)}};
}

qint64 size_with_log(const QString& store_path)
{
    return QFileInfo(store_path).size() + QFileInfo(store_path + QStringLiteral("-wal")).size();
}


// Copies every page of the source inside the read transaction already open on it, so the copy
// is the one moment the fingerprint was read at and never restarts when others write.
void copy_pages(store::Database& source, store::Database& target, const store::StopToken* stop)
{
    store::Backup backup(target, source);
    do {
        if (stop)
            stop->throw_if_stopped();
    } while (backup.step(kPagesPerStep));
}

// Copying table by table: the copy's tables and indexes are made by the program's own schema
// (schema_check.h), never from the text the file keeps, and filled with the rows of the source's
// tables of the same names; the identities' triggers are made after the rows (finish_copy), since
// a copied row is not a new one. What the schema does not name is left out, and logged.
constexpr const char* kSourceObjectsSql =
    "SELECT type, name, tbl_name FROM main.sqlite_master"
    " WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY type <> 'table', rowid";
constexpr const char* kCopyTablesSql =
    "SELECT name FROM snapshot_copy.sqlite_master"
    " WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid";
constexpr const char* kHasDraftsSql = "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'drafts'";
constexpr const char* kHasIdentitySql = "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'identity_clock'";
constexpr const char* kCopySchema = "snapshot_copy";

QString quoted(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

qint64 single_int(const store::Database& db, const QByteArray& sql)
{
    store::Statement row(db, sql.constData());
    row.step();
    return row.column_int(0);
}

QStringList columns_of(const store::Database& db, const QString& schema, const QString& table)
{
    QStringList columns;
    store::Statement info(db, ("PRAGMA " + schema + ".table_info(" + quoted(table) + ")").toUtf8().constData());
    while (info.step())
        columns << info.column_text(1);
    return columns;
}

// Attached for as long as it lives; detached on every way out.
class Attached {
public:
    Attached(store::Database& db, const QString& path, const QString& database_password) : db_(db)
    {
        db_.attach(path, database_password.toUtf8(), QLatin1String(kCopySchema));
    }
    ~Attached()
    {
        try {
            db_.detach(QLatin1String(kCopySchema));
        } catch (const store::StoreError& error) {
            qInfo("detaching a snapshot's copy: %s", error.what());
        }
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    store::Database& db_;
};

bool is_identity_object(const QString& name)
{
    const auto* const begin = store::schema::kIdentityObjects;
    const auto* const end = begin + store::schema::kIdentityObjectCount;
    return std::any_of(begin, end, [&](const char* ours) { return name == QLatin1String(ours); });
}

// The engine keeps an object's text as "CREATE <kind> <name> ...": the copy's object is the same
// text with the copy's schema before the name. Only the schema's own texts are ever run.
const char* const kCreatePrefixes[] = {"CREATE TABLE IF NOT EXISTS ", "CREATE UNIQUE INDEX IF NOT EXISTS ",
                                       "CREATE INDEX IF NOT EXISTS ", "CREATE TABLE ", "CREATE UNIQUE INDEX ",
                                       "CREATE INDEX "};

QString in_copy(const QString& create)
{
    for (const char* prefix : kCreatePrefixes) {
        if (create.startsWith(QLatin1String(prefix))) {
            const int at = static_cast<int>(std::strlen(prefix));
            return create.left(at) + QLatin1String(kCopySchema) + QLatin1Char('.') + create.mid(at);
        }
    }
    fail(store::StoreError::Kind::Failed, QStringLiteral("无法写入备份。"),
         "a statement of the schema the copy cannot make: " + create.toStdString());
}

// The statements that make in the copy the source's tables and indexes that the schema names,
// each the schema's own (journals and entries of an earlier form in the plain form that keeps
// every value), but the ones `leave_out` names; tables first. Triggers, views and what the
// schema does not name are left out, and logged; the identities' triggers are made by finish_copy.
QStringList copy_statements(const store::Database& source, const LeaveOut& leave_out)
{
    QStringList creates;
    bool identity = false;
    store::Statement objects(source, kSourceObjectsSql);
    while (objects.step()) {
        const QString type = objects.column_text(0);
        const QString name = objects.column_text(1);
        const QString table = objects.column_text(2);
        if (leave_out(name) || leave_out(table))
            continue;
        if (is_identity_object(name)) {
            identity = identity || name == QLatin1String("identity_clock");
            continue; // made below, all together
        }
        if (name == QLatin1String("snapshot_taken"))
            continue; // finish_copy writes the copy's own
        if (type == QLatin1String("trigger") && store::schema::is_trigger_made_after_rows(name))
            continue; // made by finish_copy
        QString create;
        if (type == QLatin1String("table") || type == QLatin1String("index")) {
            if ((name == QLatin1String("journals") || name == QLatin1String("entries")) &&
                !store::schema::has_our_form(source, name))
                create = store::schema::plain_form_for(name);
            else
                create = store::schema::statement_for(name);
            if (create.isEmpty() && store::schema::names_table(name))
                continue; // the engine's own
        }
        if (create.isEmpty()) {
            qInfo("snapshot: leaving out the %s \"%s\", which the schema does not name", qPrintable(type),
                  qPrintable(name));
            continue;
        }
        creates << in_copy(create);
    }
    if (identity) {
        for (int i = 0; i < store::schema::kIdentityObjectCount; ++i) {
            const QString create = store::schema::statement_for(QLatin1String(store::schema::kIdentityObjects[i]));
            if (!create.isEmpty()) // the triggers have none here
                creates << in_copy(create);
        }
    }
    return creates;
}

// Copies into the attached copy the rows of every table the copy has, with each row's rowid,
// inside the transaction open on `source`: the columns both have (the copy's are the schema's).
void copy_tables(store::Database& source, const LeaveOut& leave_out)
{
    const QString into = QLatin1String(kCopySchema) + QLatin1Char('.');
    // The indexes after the rows, built from them sorted: grown a row at a time, their pages
    // were written, thrown out of the cache and read back (each time decrypted) over and over.
    QStringList indexes;
    for (const QString& create : copy_statements(source, leave_out)) {
        if (create.startsWith(QLatin1String("CREATE TABLE")))
            source.exec(create.toUtf8().constData());
        else
            indexes << create;
    }
    {
        // A full-text table that is not left out cannot be copied row by row.
        store::Statement objects(source,
                                 "SELECT name FROM main.sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%'");
        while (objects.step()) {
            if (!leave_out(objects.column_text(0)))
                fail(store::StoreError::Kind::Failed, QStringLiteral("无法写入备份。"),
                     "a virtual table that is not left out: " + objects.column_text(0).toStdString());
        }
    }
    QStringList tables;
    {
        store::Statement names(source, kCopyTablesSql);
        while (names.step())
            tables << names.column_text(0);
    }
    for (const QString& table : std::as_const(tables)) {
        const QStringList theirs = columns_of(source, QStringLiteral("main"), table);
        if (theirs.isEmpty())
            continue; // a table the source has not (the identity tables of an earlier file)
        QStringList columns;
        for (const QString& column : columns_of(source, QLatin1String(kCopySchema), table)) {
            if (theirs.contains(column))
                columns << quoted(column);
        }
        // Every table of the schema has a rowid.
        const QString list = QStringLiteral("rowid, ") + columns.join(QStringLiteral(", "));
        source.exec(QStringLiteral("INSERT INTO %1%2(%3) SELECT %3 FROM main.%2")
                        .arg(into, quoted(table), list)
                        .toUtf8()
                        .constData());
    }
    for (const QString& create : std::as_const(indexes))
        source.exec(create.toUtf8().constData());
    // What the engine keeps of its own: the numbers AUTOINCREMENT gave (never given again).
    if (single_int(source, "SELECT count(*) FROM main.sqlite_master WHERE name = 'sqlite_sequence'") > 0 &&
        single_int(source, ("SELECT count(*) FROM " + into + "sqlite_master WHERE name = 'sqlite_sequence'").toUtf8()) > 0) {
        source.exec(("DELETE FROM " + into + "sqlite_sequence").toUtf8().constData());
        store::Statement names(source, "SELECT name FROM main.sqlite_sequence");
        while (names.step()) {
            if (leave_out(names.column_text(0)))
                continue;
            store::Statement(source, ("INSERT INTO " + into + "sqlite_sequence(name, seq) SELECT name, seq FROM main.sqlite_sequence WHERE name = ?").toUtf8().constData())
                .bind(1, names.column_text(0))
                .run();
        }
    }
}

// Copies the diary's tables but those left out into the new store file at `partial`, as they are
// at one moment: returns what the diary held at it. The copy's header carries the diary's
// version numbers and vacuum mode, so an earlier build reads it as it reads the diary.
Fingerprint copy_tables_into(store::Database& source, const QString& partial, const QString& database_password,
                             const LeaveOut& leave_out, const store::StopToken* stop)
{
    // The copy is synced once, at its end: what is written is sent to the disk as the copy goes.
    // Made first, so it goes after the copy is detached.
    store::WriteBehind writing_behind(partial);
    const Attached attached(source, partial, database_password);
    const QString copy = QLatin1String(kCopySchema);
    for (const char* pragma : {"auto_vacuum", "user_version", "application_id"}) {
        const qint64 value = single_int(source, QByteArray("PRAGMA main.") + pragma);
        source.exec(QStringLiteral("PRAGMA %1.%2 = %3").arg(copy, QLatin1String(pragma)).arg(value).toUtf8().constData());
    }
    // Made afresh and thrown away on any failure: it is synced once, when it is finished.
    source.exec(QStringLiteral("PRAGMA %1.synchronous = OFF").arg(copy).toUtf8().constData());
    // Nothing to roll back into: a copy that fails is thrown away, and a stop waits for no journal.
    {
        const store::DefensiveOff journal_off(source);
        source.exec(QStringLiteral("PRAGMA %1.journal_mode = OFF").arg(copy).toUtf8().constData());
    }
    std::optional<store::InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(source, *stop);
    writing_behind.watch(source, stop);
    store::Transaction copying(source, store::Transaction::Deferred);
    const Fingerprint taken = fingerprint_of(source); // starts the read transaction the copy uses
    copy_tables(source, leave_out);
    copying.commit();
    return taken;
}

// The copy under its partial name (closed) made into a snapshot taken at `taken`: cleaned, in
// rollback-journal mode, marked with its time and contents, then reopened and checked in full.
// Returns what it holds. Throws StoreError.
Fingerprint finish_copy(const QString& partial, const QString& database_password, const QDateTime& taken,
                        const CopyCleaner& clean, const store::StopToken* stop)
{
    if (stop)
        stop->throw_if_stopped();
    {
        store::Database copy = store::Database::open_existing(partial, database_password.toUtf8(), kBusyTimeoutMs);
        copy.exec(kRollbackJournalSql);
        // Synced once, whole, before its rename (finish_durably): a stop meanwhile waits for no sync.
        copy.exec("PRAGMA synchronous = OFF");
        // What is taken out is overwritten, not only unlinked from the tree.
        copy.exec(kSecureDeleteSql);
        // The identities', the counts' and the version bases' triggers, in the program's own form,
        // now that the rows are in.
        if (store::Statement(copy, kHasIdentitySql).step())
            store::schema::make_identity_objects(copy);
        if (store::schema::has_writing_counts(copy))
            store::schema::make_writing_count_triggers(copy);
        store::schema::make_version_base_triggers(copy);
        if (clean)
            clean(copy);
        if (stop)
            stop->throw_if_stopped();
        store::Transaction marking(copy);
        // What the writing box held at that moment is no part of a copy: a restore would bring an
        // old draft back over the typing since.
        if (store::Statement(copy, kHasDraftsSql).step())
            copy.exec("DELETE FROM drafts");
        const Fingerprint held = fingerprint_of(copy);
        copy.exec(store::schema::kSnapshotTaken);
        store::Statement(copy, kInsertRecordSql)
            .bind(1, taken.toSecsSinceEpoch())
            .bind(2, held.journals)
            .bind(3, held.max_journal_id)
            .bind(4, held.entries)
            .bind(5, held.max_entry_rowid)
            .run();
        marking.commit();
    }
    return check_snapshot(partial, database_password, stop);
}



// The name still leads to the file held open (not a link, not another file put in its place).
bool names_the_open_file(const QString& path, int fd)
{
    struct stat named {};
    struct stat held {};
    return ::lstat(local(path).constData(), &named) == 0 && ::fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}







SnapshotOutcome skipped(std::string why)
{
    SnapshotOutcome outcome;
    outcome.status = SnapshotOutcome::Status::Skipped;
    outcome.detail = std::move(why);
    return outcome;
}

} // namespace

void remove_with_companions(const QString& path)
{
    QFile::remove(path);
    for (const QString& suffix : kCompanionSuffixes)
        QFile::remove(path + suffix);
}

void remove_partial_snapshots(const QString& backup_dir, const std::optional<QDateTime>& now)
{
    const auto folder = status_of(backup_dir);
    if (!folder || !S_ISDIR(folder->st_mode))
        return;
    const QDir dir(backup_dir);
    const QFileInfoList partials = dir.entryInfoList(
        {QStringLiteral(".") + snapshot_name_filter() + QStringLiteral("*") + kPartialSuffix + QStringLiteral("*")},
        QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& partial : partials) {
        const qint64 writer = writer_of_partial(partial.fileName());
        const bool others_writer_gone = writer != QCoreApplication::applicationPid() && !process_alive(writer);
        if (!now || others_writer_gone || partial.lastModified().secsTo(*now) > kStalePartialSecs)
            QFile::remove(partial.filePath());
    }
    // An empty log or index beside a snapshot holds nothing (a reader's leftovers); one beside no
    // snapshot at all belongs to nothing. A -journal is left: it may be needed to roll one back.
    const QFileInfoList companions = dir.entryInfoList(
        {snapshot_name_filter() + QStringLiteral("-wal"), snapshot_name_filter() + QStringLiteral("-shm")},
        QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& companion : companions) {
        const QString owner = companion.filePath().chopped(4);
        if (companion.isSymLink() || companion.size() == 0 || !status_of(owner))
            QFile::remove(companion.filePath());
    }
}

std::optional<QString> usable_backup_dir(const QString& backup_dir, std::string& why)
{
    const QByteArray path = local(backup_dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        why = "cannot create the folder " + backup_dir.toStdString() + ": " + errno_text();
        return std::nullopt;
    }
    // Opened without following a link, and the mode changed through that descriptor, so a link
    // swapped in meanwhile changes nothing.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = "the folder " + backup_dir.toStdString() +
              (errno == ELOOP || errno == ENOTDIR ? " is a symbolic link or not a folder" : ": " + errno_text());
        return std::nullopt;
    }
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    if (ours && (info.st_mode & 077) != 0)
        ::fchmod(fd, info.st_mode & 0700);
    ::close(fd);
    if (!ours) {
        why = "the folder " + backup_dir.toStdString() + " belongs to another user";
        return std::nullopt;
    }
    return backup_dir;
}

DiaryJournals journals_of(const store::Database& diary)
{
    DiaryJournals journals;
    store::Statement ids(diary, kJournalIdsSql);
    while (ids.step())
        journals.ids.insert(ids.column_int(0));
    if (store::Statement(diary, kSequenceExistsSql).step()) {
        store::Statement highest(diary, kHighestJournalSql);
        highest.step();
        journals.highest = highest.column_int(0);
    }
    if (!journals.ids.empty())
        journals.highest = std::max(journals.highest, *journals.ids.rbegin());
    return journals;
}

std::vector<qint64> deleted_journals_in(const store::Database& snapshot, const DiaryJournals& diary)
{
    std::vector<qint64> deleted;
    store::Statement ids(snapshot, kJournalIdsSql);
    while (ids.step()) {
        const qint64 id = ids.column_int(0);
        if (id <= diary.highest && !diary.ids.count(id))
            deleted.push_back(id);
    }
    return deleted;
}

void delete_journal_rows(store::Database& copy, qint64 journal_id)
{
    store::Statement(copy, store::schema::kDeleteEntriesOfJournal).bind(1, journal_id).run();
    store::Statement(copy, kDeleteJournalSql).bind(1, journal_id).run();
}

Fingerprint fingerprint_of(const store::Database& db)
{
    store::Statement row(db, kFingerprintSql);
    row.step();
    return Fingerprint{row.column_int(0), row.column_int(1), row.column_int(2), row.column_int(3)};
}

std::vector<SnapshotFile> list_snapshots(const QString& backup_dir)
{
    std::vector<SnapshotFile> found;
    const auto folder = status_of(backup_dir);
    if (!folder || !S_ISDIR(folder->st_mode))
        return found;
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList files =
        QDir(backup_dir).entryInfoList({snapshot_name_filter()}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        const auto info = status_of(file.filePath());
        if (!info || !S_ISREG(info->st_mode))
            continue;
        // A name from the future is no snapshot of ours; it would stay "newest" for good.
        if (const auto taken = snapshot_time(file.fileName()); taken && *taken <= now)
            found.push_back(SnapshotFile{file.filePath(), *taken});
    }
    std::sort(found.begin(), found.end(),
              [](const SnapshotFile& a, const SnapshotFile& b) { return a.taken > b.taken; });
    return found;
}

std::vector<SnapshotInfo> verified_snapshots(const QString& backup_dir, const QString& database_password,
                                             const QDateTime& now, const store::StopToken* stop,
                                             const SnapshotInspector& inspect)
{
    std::vector<SnapshotInfo> found;
    const auto folder = status_of(backup_dir);
    if (!folder || !S_ISDIR(folder->st_mode))
        return found;
    const QFileInfoList files =
        QDir(backup_dir).entryInfoList({snapshot_name_filter()}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        if (stop && stop->stop_requested())
            break;
        // What the file's metadata rules out costs no key derivation.
        if (!may_be_snapshot(file.filePath()))
            continue;
        try {
            // Read-write, so that closing it removes what opening an older snapshot in WAL mode made.
            const store::Database db = store::Database::open_existing(file.filePath(), database_password.toUtf8(), kBusyTimeoutMs);
            require_diary_schema(db);
            SnapshotInfo info{file.filePath(), {}, {}, {}};
            if (const auto record = read_record(db)) {
                info.taken = record->first;
                info.contents = record->second;
            } else {
                // Written before the time was kept inside: its name is all there is.
                const auto named = snapshot_time(file.fileName());
                if (!named)
                    continue;
                info.taken = *named;
                info.contents = fingerprint_of(db);
            }
            if (info.taken > now)
                continue;
            if (inspect)
                inspect(db, info);
            found.push_back(std::move(info));
        } catch (const store::StoreError&) {
            // not ours, unreadable or damaged: never counted
        }
    }
    std::sort(found.begin(), found.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) {
        return a.taken != b.taken ? a.taken > b.taken : a.path > b.path;
    });
    return found;
}

Fingerprint check_snapshot(const QString& path, const QString& database_password, const store::StopToken* stop)
{
    store::Database db = store::Database::open_existing(path, database_password.toUtf8(), kBusyTimeoutMs);
    // The check reads every page: seconds on a large diary, which a stop must not wait for.
    std::optional<store::InterruptOn> interrupt;
    if (stop)
        interrupt.emplace(db, *stop);
    // The check looks every row up in each index: with the default cache it read the same pages
    // again and again, each time decrypted (a fifth of the check at a lifetime's scale).
    db.exec(QByteArray("PRAGMA cache_size = ") + QByteArray::number(kCheckCacheKiB));
    require_diary_schema(db);
    store::Statement check(db, kIntegrityCheckSql);
    const QStringList findings = store::file_check_findings(check, QStringLiteral("备份文件已损坏。"));
    // A stopped check had its reads refused: what it found says nothing of the snapshot.
    if (stop)
        stop->throw_if_stopped();
    if (!findings.isEmpty())
        throw store::StoreError(store::StoreError::Kind::NotAStore, store::kSqliteCorrupt,
                                QStringLiteral("备份文件已损坏。"),
                                "integrity_check of " + path.toStdString() + ": "
                                    + findings.mid(0, 5).join(QStringLiteral("; ")).toStdString());
    return fingerprint_of(db);
}

SnapshotOutcome write_snapshot(const QString& store_path, const QString& database_password,
                               const QString& backup_dir, const QDateTime& now,
                               const store::StopToken* stop, const CopyCleaner& clean, const LeaveOut& leave_out)
{
    try {
        store::Database source = store::Database::open_existing(store_path, database_password.toUtf8(), kBusyTimeoutMs);
        return write_snapshot(source, database_password, backup_dir, now, stop, clean, leave_out);
    } catch (const std::exception& error) {
        SnapshotOutcome outcome;
        outcome.detail = std::string("snapshot failed: ") + error.what();
        return outcome;
    }
}

SnapshotOutcome write_snapshot(store::Database& source, const QString& database_password,
                               const QString& backup_dir, const QDateTime& now,
                               const store::StopToken* stop, const CopyCleaner& clean, const LeaveOut& leave_out)
{
    const QString store_path = source.file_name();
    std::string why;
    if (!usable_backup_dir(backup_dir, why))
        return skipped("snapshot skipped: " + why);
    if (!QFileInfo(backup_dir).isWritable())
        return skipped("snapshot skipped: the folder " + backup_dir.toStdString() + " cannot be written");
    // What killed writes left must not count against the free space.
    remove_partial_snapshots(backup_dir, now);
    const qint64 diary_size = size_with_log(store_path);
    const qint64 free_bytes = bytes_free_in(backup_dir);
    if (free_bytes < 2 * diary_size)
        return skipped("snapshot skipped: " + std::to_string(free_bytes) +
                       " bytes free, under twice the diary's " + std::to_string(diary_size));

    const QDir dir(backup_dir);
    const QString name = snapshot_file_name(now);
    const QString final_path = dir.filePath(name);
    const QString partial = partial_name_for(dir, name);
    SnapshotOutcome outcome;
    try {
        remove_with_companions(partial);
        Fingerprint taken;
        {
            std::optional<store::Database> target;
            target.emplace(store::Database::create_new(partial, database_password.toUtf8()));
            // Owner-only before the first page is written; the engine gives its journals the
            // same mode.
            if (::chmod(local(partial).constData(), 0600) != 0)
                fail(store::StoreError::Kind::Failed, QStringLiteral("无法写入备份。"),
                     "chmod " + partial.toStdString() + ": " + errno_text());
            if (leave_out) {
                target.reset();
                taken = copy_tables_into(source, partial, database_password, leave_out, stop);
            } else {
                store::Transaction reading(source, store::Transaction::Deferred);
                {
                    std::optional<store::InterruptOn> interrupt;
                    if (stop)
                        interrupt.emplace(source, *stop);
                    taken = fingerprint_of(source); // starts the read transaction the copy uses
                }
                copy_pages(source, *target, stop);
                reading.commit();
            }
        }
        const Fingerprint held = finish_copy(partial, database_password, now, clean, stop);
        if (held != taken)
            fail(store::StoreError::Kind::Failed, QStringLiteral("备份与日记不一致。"),
                 "the snapshot holds " + std::to_string(held.journals) + " journals and " +
                     std::to_string(held.entries) + " entries, the diary held " +
                     std::to_string(taken.journals) + " and " + std::to_string(taken.entries));
        try {
            platform::finish_durably(partial, final_path, platform::Replace::No);
        } catch (const platform::FileError& error) {
            fail(store::StoreError::Kind::Failed,
                 error.step() == platform::FileError::Step::Exists ? QStringLiteral("备份文件已经存在。")
                                                                   : QStringLiteral("无法把备份写入磁盘。"),
                 error.what());
        }
        outcome.status = SnapshotOutcome::Status::Written;
        outcome.path = final_path;
        outcome.contents = held;
        outcome.detail = "snapshot written: " + final_path.toStdString() + " (" +
                         std::to_string(held.journals) + " journals, " + std::to_string(held.entries) +
                         " entries)";
    } catch (const std::exception& error) {
        if (stop && stop->stop_requested())
            leave_for_removal(dir, partial);
        else
            remove_with_companions(partial);
        outcome.status = SnapshotOutcome::Status::Failed;
        outcome.detail = std::string("snapshot failed: ") + error.what();
    }
    return outcome;
}

namespace {

constexpr const char* kHasEntryIdsSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'entry_ids'";
constexpr const char* kHasTombstonesSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tombstones'";
constexpr const char* kEntryKeysSql =
    "SELECT i.uuid, e.entry_date, e.entry_time, e.entry FROM entries AS e"
    " LEFT JOIN entry_ids AS i ON i.entry_rowid = e.rowid";
constexpr const char* kEntryContentsSql = "SELECT NULL, entry_date, entry_time, entry FROM entries";
constexpr const char* kEntryTombstonesSql = "SELECT uuid FROM tombstones WHERE kind = 'entry'";

// Who the entries of a file are, hashed: each entry by its UUID when it has one, and by its day,
// time and text (an entry copied before it had a UUID is known by those alone).
struct EntryKeys {
    std::unordered_set<size_t> uuids;
    std::unordered_set<size_t> contents;
};

size_t content_key(const store::Statement& row)
{
    return std::hash<std::string>()((row.column_text(1) + QChar(0x1f) + row.column_text(2) + QChar(0x1f) +
                                     row.column_text(3)).toStdString());
}

// Adds the file's entries to `keys`; with `tombstones`, also the entries deleted on purpose.
void add_entry_keys(const store::Database& db, EntryKeys& keys, bool tombstones)
{
    const bool identities = store::Statement(db, kHasEntryIdsSql).step();
    store::Statement rows(db, identities ? kEntryKeysSql : kEntryContentsSql);
    while (rows.step()) {
        const QString uuid = rows.column_text(0);
        if (!uuid.isEmpty())
            keys.uuids.insert(std::hash<std::string>()(uuid.toStdString()));
        keys.contents.insert(content_key(rows));
    }
    if (tombstones && store::Statement(db, kHasTombstonesSql).step()) {
        store::Statement deleted(db, kEntryTombstonesSql);
        while (deleted.step())
            keys.uuids.insert(std::hash<std::string>()(deleted.column_text(0).toStdString()));
    }
}

// Whether the snapshot holds an entry `known` does not: by its UUID, or by its day, time and text
// when it has none.
bool holds_an_unknown_entry(const store::Database& snapshot, const EntryKeys& known)
{
    const bool identities = store::Statement(snapshot, kHasEntryIdsSql).step();
    store::Statement rows(snapshot, identities ? kEntryKeysSql : kEntryContentsSql);
    while (rows.step()) {
        const QString uuid = rows.column_text(0);
        const bool held = uuid.isEmpty() ? known.contents.count(content_key(rows)) > 0
                                         : known.uuids.count(std::hash<std::string>()(uuid.toStdString())) > 0;
        if (!held)
            return true;
    }
    return false;
}

} // namespace

SnapshotOutcome take_snapshot_if_due(const QString& store_path, const QString& database_password,
                                     const QString& backup_dir, const QDateTime& now,
                                     const store::StopToken* stop, const CopyCleaner& clean, const LeaveOut& leave_out)
{
    try {
        store::Database source = store::Database::open_existing(store_path, database_password.toUtf8(), kBusyTimeoutMs);
        std::vector<SnapshotInfo> snapshots = verified_snapshots(backup_dir, database_password, now, stop);
        if (stop)
            stop->throw_if_stopped();
        const std::optional<Fingerprint> newest =
            snapshots.empty() ? std::nullopt : std::optional(snapshots.front().contents);
        if (!snapshot_due(newest, fingerprint_of(source)))
            return skipped("snapshot not due: the diary is as the newest snapshot holds it");

        SnapshotOutcome outcome = write_snapshot(source, database_password, backup_dir, now, stop, clean, leave_out);
        if (outcome.status != SnapshotOutcome::Status::Written)
            return outcome;
        // Only what verified is counted and deleted: planted files take no slot and stay.
        snapshots.insert(snapshots.begin(), SnapshotInfo{outcome.path, now, outcome.contents, {}});
        std::vector<SnapshotSize> sizes;
        for (const SnapshotInfo& snapshot : snapshots)
            sizes.push_back(SnapshotSize{snapshot.taken, QFileInfo(snapshot.path).size()});
        const qint64 room = kKeptSnapshotsRoom * sizes.front().bytes;
        int deleted = 0;
        int spared = 0;
        std::vector<QDateTime> doomed_times = snapshots_to_delete(sizes, now, room);
        // Newest first: a snapshot spared below counts as a kept newer one for the older.
        std::sort(doomed_times.begin(), doomed_times.end(), std::greater<QDateTime>());
        std::set<QDateTime> doomed_set(doomed_times.begin(), doomed_times.end());
        std::optional<EntryKeys> known; // the diary's and the kept newer snapshots' entries
        size_t known_upto = 0;          // snapshots[1 .. known_upto) are in `known`
        for (const QDateTime& doomed : doomed_times) {
            // One file for each time retention names; never the one just written.
            const auto file = std::find_if(snapshots.begin() + 1, snapshots.end(),
                                           [&](const SnapshotInfo& s) { return s.taken == doomed; });
            if (file == snapshots.end())
                continue;
            // Never the only copy of an entry: one neither the diary (nor its deleting it) nor a
            // newer kept snapshot holds keeps the snapshot that holds it.
            if (!known) {
                known.emplace();
                add_entry_keys(source, *known, true);
                add_entry_keys(store::Database::open_existing(outcome.path, database_password.toUtf8(), kBusyTimeoutMs,
                                                              store::Access::ReadOnly),
                               *known, false);
                known_upto = 1;
            }
            const auto at = static_cast<size_t>(file - snapshots.begin());
            for (; known_upto < at; ++known_upto) {
                if (doomed_set.count(snapshots[known_upto].taken) == 0)
                    add_entry_keys(store::Database::open_existing(snapshots[known_upto].path, database_password.toUtf8(),
                                                                  kBusyTimeoutMs, store::Access::ReadOnly),
                                   *known, false);
            }
            if (stop)
                stop->throw_if_stopped();
            if (holds_an_unknown_entry(store::Database::open_existing(file->path, database_password.toUtf8(),
                                                                      kBusyTimeoutMs, store::Access::ReadOnly),
                                       *known)) {
                doomed_set.erase(doomed);
                ++spared;
                continue;
            }
            if (QFile::remove(file->path)) {
                remove_with_companions(file->path);
                ++deleted;
            }
            snapshots.erase(file);
        }
        if (deleted > 0)
            outcome.detail += "; " + std::to_string(deleted) + " old snapshots deleted";
        if (spared > 0)
            outcome.detail += "; " + std::to_string(spared) + " old snapshots kept: each holds an entry no newer copy holds";
        return outcome;
    } catch (const std::exception& error) {
        SnapshotOutcome outcome;
        outcome.detail = std::string("snapshot failed: ") + error.what();
        return outcome;
    }
}

int rewrite_snapshots(const QString& backup_dir, const QString& database_password, const QDateTime& now,
                      const std::function<bool(const store::Database& snapshot)>& needed, const CopyCleaner& clean,
                      const store::StopToken* stop, std::string& log)
{
    std::string why;
    if (!usable_backup_dir(backup_dir, why)) {
        log += "; snapshots not rewritten: " + why;
        return 0;
    }
    // Decided while each is open for its verification: one key derivation for those left alone.
    std::vector<SnapshotInfo> due;
    verified_snapshots(backup_dir, database_password, now, stop,
                       [&](const store::Database& db, const SnapshotInfo& info) {
                           if (needed(db))
                               due.push_back(info);
                       });
    int rewritten = 0;
    const QDir dir(backup_dir);
    for (const SnapshotInfo& snapshot : due) {
        if (stop && stop->stop_requested())
            break;
        const QString partial = partial_name_for(dir, QFileInfo(snapshot.path).fileName());
        try {
            {
                store::Database source = store::Database::open_existing(snapshot.path, database_password.toUtf8(), kBusyTimeoutMs);
                const qint64 size = QFileInfo(snapshot.path).size();
                if (bytes_free_in(backup_dir) < 2 * size) {
                    log += "; not enough free space to rewrite " + snapshot.path.toStdString();
                    continue;
                }
                remove_with_companions(partial);
                store::Database target = store::Database::create_new(partial, database_password.toUtf8());
                if (::chmod(local(partial).constData(), 0600) != 0)
                    fail(store::StoreError::Kind::Failed, QStringLiteral("无法写入备份。"),
                         "chmod " + partial.toStdString() + ": " + errno_text());
                store::Transaction reading(source, store::Transaction::Deferred);
                fingerprint_of(source);
                copy_pages(source, target, stop);
                reading.commit();
            }
            finish_copy(partial, database_password, snapshot.taken, clean, stop);
            platform::finish_durably(partial, snapshot.path, platform::Replace::Yes);
            ++rewritten;
        } catch (const std::exception& error) {
            remove_with_companions(partial);
            log += "; cannot rewrite " + snapshot.path.toStdString() + ": " + error.what();
        }
    }
    return rewritten;
}

bool may_be_snapshot(const QString& path)
{
    const auto status = status_of(path);
    return status && S_ISREG(status->st_mode) && status->st_uid == ::geteuid() &&
           status->st_size >= kLeastSnapshotPages * store::kCipherPageSize && status->st_size % store::kCipherPageSize == 0;
}

std::optional<SnapshotInfo> newest_good_snapshot(const QString& backup_dir, const QString& database_password,
                                                 const store::StopToken* stop)
{
    for (const SnapshotFile& file : list_snapshots(backup_dir)) {
        if (stop && stop->stop_requested())
            return std::nullopt;
        if (!may_be_snapshot(file.path))
            continue;
        // Held open before the check, and still what the name leads to after it: the bytes
        // checked are the bytes a restore copies.
        const auto held = open_regular_file(file.path);
        if (!held)
            continue;
        try {
            const Fingerprint contents = check_snapshot(file.path, database_password, stop);
            if (names_the_open_file(file.path, *held))
                return SnapshotInfo{file.path, file.taken, contents, held};
        } catch (const store::StoreError&) {
        }
    }
    return std::nullopt;
}

std::optional<SnapshotInfo> restore_offer(const store::StoreError& failure, const QString& backup_dir,
                                          const QString& database_password, const store::StopToken* stop)
{
    switch (failure.kind()) {
    case store::StoreError::Kind::FileMissing:
    case store::StoreError::Kind::NotAStore:
    case store::StoreError::Kind::WrongPassword:
        return newest_good_snapshot(backup_dir, database_password, stop);
    default: // no password, busy, read-only, full disk: the file itself is not at fault
        return std::nullopt;
    }
}




} // namespace snapshots
