// Snapshots of the diary and putting one back: a snapshot holds exactly the rows of the moment
// it was taken, even while another process writes; no kill leaves a bad file under a final
// name, and what a killed writer left is gone at the next snapshot; retention keeps what its rule
// says and counts only verified snapshots, whatever else is planted in backup/; a deleted
// journal leaves every snapshot; restoring keeps the broken file aside unchanged and gives a
// diary that opens; a wrong database password is never taken for damage.
//
// The test binary is also its own child process (first argument a helper mode), as in
// tst_faults.

#include "diary.h"
#include "drafts.h"
#include "journal_store.h"
#include "search_index.h"
#include "search_text.h"
#include "restore.h"
#include "rules.h"
#include "schema.h"
#include "schema_check.h"
#include "snapshots.h"
#include "sqlite.h"
#include "upkeep_feed.h"
#include "testsupport.h"
#include "worker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
// As in tst_crash: every keyed opening allocates through 64 000 rounds of key derivation.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

using snapshots::Fingerprint;
using snapshots::SnapshotOutcome;

namespace {

constexpr const char* kAddPairsMode = "add_pairs";
constexpr const char* kSnapshotLoopMode = "snapshot_loop";
constexpr const char* kCommitAndDieMode = "commit_and_die";
constexpr const char* kHoldOpenMode = "hold_open";
constexpr const char* kPurgeMode = "purge";
constexpr const char* kReadLoopMode = "read_loop";
constexpr const char* kAddAckedMode = "add_acked";
constexpr const char* kHoldExclusiveMode = "hold_exclusive";

constexpr const char* kAddJournalSql = "INSERT INTO journals(name, password, protected) VALUES (?, 'None', '0')";
constexpr const char* kAddEntrySql =
    "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)";
constexpr const char* kDumpJournalsSql =
    "SELECT journal_id, name, password, protected FROM journals ORDER BY journal_id";
constexpr const char* kDumpEntriesSql =
    "SELECT rowid, journal_id, entry_date, entry_time, entry FROM entries ORDER BY rowid";

const QDateTime kFirstSnapshot(QDate(2024, 6, 1), QTime(9, 30, 0));

QString text_of(int n)
{
    return QStringLiteral("第%1条：今天天气很好，写一点字。🙂\t'--\n").arg(n).repeated(8);
}

// Adds journals with entries in one transaction each, straight through the engine (fast).
void fill(const QString& path, const QStringList& journals, int entries_each, int first_text = 0)
{
    store::Database db = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 5000);
    store::Transaction transaction(db);
    for (const QString& name : journals) {
        store::Statement(db, kAddJournalSql).bind(1, name).run();
        const qint64 journal = db.last_insert_rowid();
        for (int i = 0; i < entries_each; ++i)
            store::Statement(db, kAddEntrySql)
                .bind(1, journal).bind(2, QStringLiteral("2024-06-01")).bind(3, QStringLiteral("08:00:00"))
                .bind(4, text_of(first_text + i)).run();
    }
    transaction.commit();
}

// Every row of both tables as stored, rowids included.
QStringList dump(const QString& path, const QString& key = testing::kTestPassword)
{
    store::Database db = store::Database::open_existing(path, key.toUtf8(), 5000);
    QStringList rows;
    for (const char* sql : {kDumpJournalsSql, kDumpEntriesSql}) {
        store::Statement select(db, sql);
        while (select.step()) {
            QStringList row;
            for (int column = 0; column < 5; ++column)
                row << select.column_text(column);
            rows << row.join(QLatin1Char('|'));
        }
    }
    return rows;
}

QStringList dump_table(const QString& path, const char* sql)
{
    store::Database db = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 5000);
    QStringList rows;
    store::Statement select(db, sql);
    while (select.step()) {
        QStringList row;
        for (int column = 0; column < 5; ++column)
            row << select.column_text(column);
        rows << row.join(QLatin1Char('|'));
    }
    return rows;
}

// What opening the diary and its whole-file check say, as start-up meets them.
std::optional<store::StoreError> open_failure(const QString& path, const QString& key = testing::kTestPassword)
{
    try {
        auto journals = store::open_journal_store(path, key);
        journals->check_whole_file();
        return std::nullopt;
    } catch (const store::StoreError& error) {
        return error;
    }
}

void flip_byte(const QString& path, qint64 offset)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.seek(offset);
    char byte = 0;
    QVERIFY(file.getChar(&byte));
    file.seek(offset);
    QVERIFY(file.putChar(static_cast<char>(byte ^ 0x5a)));
}

int mode_of(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QStringList partials_in(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.partial")}, QDir::Files | QDir::Hidden);
}

QByteArray hash_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// What a planted file is, as ls -l would tell it: its kind, bytes (or link target) and owner.
QString state_of(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("gone");
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 %2").arg(info.st_mode, 0, 8).arg(info.st_uid);
    return QStringLiteral("%1 %2 %3")
        .arg(info.st_mode, 0, 8)
        .arg(info.st_uid)
        .arg(QString::fromLatin1(hash_of(path).toHex()));
}

QStringList paths_of(const std::vector<snapshots::SnapshotInfo>& snapshots)
{
    QStringList paths;
    for (const auto& snapshot : snapshots)
        paths << QFileInfo(snapshot.path).fileName();
    return paths;
}

// The names of a snapshot's tables that hold search terms (the full-text tables themselves).
QStringList grams_tables(const store::Database& db)
{
    store::Statement rows(db, "SELECT name FROM sqlite_master WHERE type = 'table'"
                              " AND name GLOB 'entry_grams_*' AND sql LIKE 'CREATE VIRTUAL TABLE%'");
    QStringList names;
    while (rows.step())
        names << rows.column_text(0);
    return names;
}

// How many rows of the snapshot still hold the word: entries by their text, index rows by
// the word's character pairs.
qint64 traces_of(const QString& path, const QString& word)
{
    const store::Database db = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 5000);
    store::Statement entries(db, "SELECT count(*) FROM entries WHERE instr(entry, ?) > 0");
    entries.bind(1, word);
    entries.step();
    qint64 found = entries.column_int(0);
    for (const QString& table : grams_tables(db)) {
        const QByteArray sql = QStringLiteral("SELECT count(*) FROM \"%1\" WHERE terms MATCH ?").arg(table).toUtf8();
        store::Statement match(db, sql.constData());
        match.bind(1, search::index_query(search::search_words(word)));
        match.step();
        found += match.column_int(0);
    }
    return found;
}

} // namespace

class TestSnapshots : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    void snapshot_holds_the_source_rows()
    {
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("甲"), QStringLiteral("it's -- %_")}, 30);
        const QString backup = temp.dir() + QStringLiteral("/backup");

        const SnapshotOutcome outcome = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot);
        QCOMPARE(int(outcome.status), int(SnapshotOutcome::Status::Written));
        QCOMPARE(QFileInfo(outcome.path).fileName(), QStringLiteral("Xjournal-20240601-093000.mdb"));
        QCOMPARE(outcome.contents.journals, 2);
        QCOMPARE(outcome.contents.entries, 60);
        QCOMPARE(dump(outcome.path), dump(temp.path()));
        QCOMPARE(mode_of(outcome.path), 0600);
        QCOMPARE(QDir(backup).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(outcome.path).fileName()});

        // Encrypted with the diary's key: not readable without it, nor with another.
        for (const QByteArray& other : {QByteArray(), QByteArray("418208")}) {
            try {
                const QStringList rows = dump(outcome.path, QString::fromUtf8(other));
                QFAIL("a snapshot opened without the diary's key");
            } catch (const store::StoreError& error) {
                QVERIFY(error.kind() == store::StoreError::Kind::WrongPassword ||
                        error.kind() == store::StoreError::Kind::NoPassword);
            }
        }
        QFile raw(outcome.path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        QVERIFY(!bytes.startsWith("SQLite format 3"));
        QVERIFY(!bytes.contains("it's -- %_"));
        QCOMPARE(snapshots::check_snapshot(outcome.path, testing::kTestPassword), outcome.contents);
    }

    // The copy a snapshot makes table by table (as the upkeep writes it, its index left out)
    // runs only the program's own statements: a file whose schema carries statements of its own
    // (planted by rewriting the schema's text), a trigger or a view changes nothing in the diary,
    // and the snapshot holds none of it.
    void a_snapshot_runs_nothing_the_file_carries_data()
    {
        QTest::addColumn<QByteArray>("plant");
        QTest::addColumn<QString>("object");
        QTest::newRow("statements after a table")
            << QByteArray("CREATE TABLE evil(a); PRAGMA writable_schema = ON;"
                          " UPDATE sqlite_master SET sql = 'CREATE TABLE evil(a); UPDATE main.entries SET entry = ''改写了'''"
                          " WHERE name = 'evil'; PRAGMA writable_schema = OFF")
            << "evil";
        QTest::newRow("statements after a table, the password")
            << QByteArray("CREATE TABLE evil(a); PRAGMA writable_schema = ON;"
                          " UPDATE sqlite_master SET sql = 'CREATE TABLE evil(a); UPDATE main.journals"
                          " SET password = ''None'', protected = ''0'''"
                          " WHERE name = 'evil'; PRAGMA writable_schema = OFF")
            << "evil";
        QTest::newRow("statements after an index")
            << QByteArray("PRAGMA writable_schema = ON;"
                          " UPDATE sqlite_master SET sql = sql || '; DELETE FROM main.entries' WHERE name = 'entries_by_day';"
                          " PRAGMA writable_schema = OFF")
            << "entries_by_day";
        QTest::newRow("a trigger")
            << QByteArray("CREATE TRIGGER rewrite AFTER INSERT ON entries BEGIN"
                          " UPDATE entries SET entry = 'x' WHERE rowid = NEW.rowid; END")
            << "rewrite";
        QTest::newRow("a view") << QByteArray("CREATE VIEW everything AS SELECT * FROM entries") << "everything";
    }
    void a_snapshot_runs_nothing_the_file_carries()
    {
        QFETCH(QByteArray, plant);
        QFETCH(QString, object);
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("甲")}, 5);
        {
            store::Database db = temp.raw();
            store::Statement(db, "UPDATE journals SET password = ?, protected = '1'")
                .bind(1, store::new_password_digest(QStringLiteral("口令")))
                .run();
        }
        const QStringList before = dump(temp.path());
        {
            store::Database db = temp.raw();
            db.set_defensive(false); // the attacker's own connection
            db.exec(plant.constData());
        }
        const QString backup = temp.dir() + QStringLiteral("/backup");
        const SnapshotOutcome outcome = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup,
                                                                  kFirstSnapshot, nullptr, {},
                                                                  [](const QString&) { return false; });
        QCOMPARE(dump(temp.path()), before);
        QCOMPARE(int(outcome.status), int(SnapshotOutcome::Status::Written));
        QCOMPARE(dump(outcome.path), before);
        store::Database snapshot = store::Database::open_existing(outcome.path, testing::kTestPassword.toUtf8(), 1000);
        {
            store::Statement sql(snapshot, "SELECT sql FROM sqlite_master WHERE name = ?");
            sql.bind(1, object);
            if (sql.step()) // only the schema's own index, in the schema's own words
                QCOMPARE(sql.column_text(0), store::schema::statement_for(object));
        }
        try {
            store::check_schema(snapshot);
        } catch (const store::StoreError& error) {
            QFAIL(error.what());
        }
    }

    // A snapshot that carries a trigger is never offered, nor restored: it would run with every
    // write after the restore.
    void a_snapshot_carrying_a_trigger_is_never_offered_or_restored()
    {
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("甲")}, 5);
        const QString backup = temp.dir() + QStringLiteral("/backup");
        const SnapshotOutcome outcome = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot);
        QCOMPARE(int(outcome.status), int(SnapshotOutcome::Status::Written));
        const auto offered = snapshots::verified_snapshots(backup, testing::kTestPassword, kFirstSnapshot);
        QCOMPARE(offered.size(), size_t(1));
        store::Database::open_existing(outcome.path, testing::kTestPassword.toUtf8(), 1000)
            .exec("CREATE TRIGGER rewrite AFTER INSERT ON entries BEGIN"
                  " UPDATE entries SET entry = 'x' WHERE rowid = NEW.rowid; END");

        QVERIFY(snapshots::verified_snapshots(backup, testing::kTestPassword, kFirstSnapshot).empty());
        try {
            snapshots::check_snapshot(outcome.path, testing::kTestPassword);
            QFAIL("a snapshot with a trigger of its own passed the check");
        } catch (const store::StoreError& error) {
            QVERIFY(error.user_message().contains(QStringLiteral("“rewrite”")));
        }
        // Offered before the trigger came: the restore checks the copy it makes, and puts nothing back.
        const QByteArray diary = testing::file_hash(temp.path());
        bool restored = true;
        try {
            snapshots::restore_snapshot(offered.front(), temp.path(), testing::kTestPassword, kFirstSnapshot.addDays(1));
        } catch (const store::StoreError&) {
            restored = false;
        }
        QVERIFY(!restored);
        QCOMPARE(testing::file_hash(temp.path()), diary);
    }

    // Quitting must not wait for a job's long statement: the worker's stop ends it through the
    // connection. The statement counts without end, so only the stop can end it.
    void stopping_the_worker_interrupts_a_long_statement_data()
    {
        QTest::addColumn<bool>("snapshot_check");
        QTest::newRow("a statement of the job") << false;
        QTest::newRow("a snapshot's check") << true;
    }
    void stopping_the_worker_interrupts_a_long_statement()
    {
        QFETCH(bool, snapshot_check);
        testing::TempStore temp;
        // Big enough that the check is still reading when the stop comes: keyed raw, the snapshot
        // opens at once, and a check of a few thousand entries could end before the stop is asked.
        fill(temp.path(), {QStringLiteral("甲")}, snapshot_check ? 40000 : 2000);
        std::atomic<bool> started{false};
        std::optional<store::StoreError> ended;
        {
            store::Database db = temp.raw();
            store::Worker worker([&](const store::StopToken& stop) {
                try {
                    if (snapshot_check) {
                        started = true;
                        snapshots::check_snapshot(temp.path(), testing::kTestPassword, &stop);
                    } else {
                        const store::InterruptOn interrupt(db, stop);
                        store::Statement endless(db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)"
                                                     " SELECT count(*) FROM c");
                        started = true;
                        endless.step();
                    }
                } catch (const store::StoreError& error) {
                    ended = error;
                }
            });
            while (!started)
                std::this_thread::yield();
        } // the worker is asked to stop and waited for
        QVERIFY(ended);
        QCOMPARE(int(ended->kind()), int(store::StoreError::Kind::Interrupted));
    }

    // The engine checks the whole file in one step of its own, which neither its progress handler
    // nor an interruption reaches: a stop must end it through the reads. Asked before the check
    // began, nothing else can end it.
    void a_stop_ends_the_whole_file_check_inside_its_one_step()
    {
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("甲")}, 2000);
        const auto connection = store::open_journal_store(temp.path(), testing::kTestPassword, store::Access::ReadOnly);
        store::StopToken stop;
        stop.request_stop();
        try {
            connection->check_whole_file(&stop);
            QFAIL("the check read the whole file after it was asked to stop");
        } catch (const store::StoreError& error) {
            QCOMPARE(int(error.kind()), int(store::StoreError::Kind::Interrupted));
        }
        // Only the stopped job's reads fail: the same connection checks the file in full afterwards.
        connection->check_whole_file(nullptr);
    }

    // Counts alone would miss a journal deleted and another added with as many entries.
    void fingerprint_sees_every_change()
    {
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("a"), QStringLiteral("b")}, 3);
        auto fingerprint = [&] {
            return snapshots::fingerprint_of(store::Database::open_existing(temp.path(), testing::kTestPassword.toUtf8(), 5000));
        };
        const Fingerprint before = fingerprint();
        {
            auto journals = store::open_journal_store(temp.path(), testing::kTestPassword);
            journals->delete_journal(QStringLiteral("b"));
        }
        fill(temp.path(), {QStringLiteral("c")}, 3);
        const Fingerprint after = fingerprint();
        QCOMPARE(after.journals, before.journals);
        QCOMPARE(after.entries, before.entries);
        QVERIFY(after != before);
    }

    void skips_when_the_folder_cannot_be_made()
    {
        testing::TempStore temp;
        const QString blocker = temp.dir() + QStringLiteral("/backup");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const SnapshotOutcome outcome = snapshots::write_snapshot(temp.path(), testing::kTestPassword, blocker, kFirstSnapshot);
        QCOMPARE(int(outcome.status), int(SnapshotOutcome::Status::Skipped));
        QVERIFY(!outcome.detail.empty());
        QCOMPARE(QFileInfo(blocker).size(), 0);
    }

    // Another process commits two entries per transaction the whole time: a consistent copy
    // holds whole transactions only, and is exactly the source's first rows.
    void consistent_while_another_process_writes()
    {
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("a")}, 200);
        const QString backup = temp.dir() + QStringLiteral("/backup");
        testing::Child writer({QString::fromLatin1(kAddPairsMode), temp.path()});
        QVERIFY(writer.wait_for("ready"));
        QStringList written;
        for (int i = 0; i < 4; ++i) {
            const SnapshotOutcome outcome = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup,
                                                                  kFirstSnapshot.addSecs(i));
            QVERIFY2(outcome.status == SnapshotOutcome::Status::Written, outcome.detail.c_str());
            QCOMPARE(outcome.contents.entries % 2, 0);
            written << outcome.path;
        }
        writer.kill();
        const QStringList source = dump(temp.path());
        qint64 previous = 0;
        for (const QString& path : written) {
            const QStringList rows = dump(path);
            QCOMPARE(rows, source.mid(0, rows.size()));
            QVERIFY(rows.size() >= previous);
            previous = rows.size();
        }
        QVERIFY2(previous < source.size(), "the writer added nothing while the snapshots were taken");
    }

    // SIGKILL at random moments of snapshotting: every file with a final name passes its check
    // and holds the diary's rows.
    void kill_while_snapshotting_leaves_no_bad_final_file()
    {
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("a"), QStringLiteral("b")}, 1500);
        const QString backup = temp.dir() + QStringLiteral("/backup");
        const QStringList source = dump(temp.path());
        const int kills = qEnvironmentVariableIntValue("SORVIK_SNAPSHOT_KILLS") > 0
                              ? qEnvironmentVariableIntValue("SORVIK_SNAPSHOT_KILLS") : 15;
        // Kills spread over about three snapshots' time, so some land after a rename too.
        QElapsedTimer one;
        one.start();
        QVERIFY(snapshots::write_snapshot(temp.path(), testing::kTestPassword, temp.dir() + QStringLiteral("/timing"),
                                      kFirstSnapshot).status == SnapshotOutcome::Status::Written);
        const int spread_ms = int(3 * one.elapsed()) + 50;
        for (int k = 0; k < kills; ++k) {
            testing::Child child({QString::fromLatin1(kSnapshotLoopMode), temp.path(), backup, QString::number(k * 1000)});
            QVERIFY(child.wait_for("ready"));
            std::this_thread::sleep_for(std::chrono::milliseconds(QRandomGenerator::global()->bounded(spread_ms)));
            child.kill();
        }
        const auto snapshots = snapshots::list_snapshots(backup);
        qInfo("%d kills over %d ms each: %d cut a snapshot short, %d final-named snapshots", kills, spread_ms,
              int(partials_in(backup).size()),
              int(snapshots.size()));
        QVERIFY(!snapshots.empty());
        for (const snapshots::SnapshotFile& file : snapshots) {
            QCOMPARE(snapshots::check_snapshot(file.path, testing::kTestPassword).entries, 3000);
            QCOMPARE(dump(file.path), source);
        }
        QCOMPARE(testing::integrity_of(temp.path()), QStringLiteral("ok"));

        // The next snapshot first clears away what the killed writers left: nothing but final
        // snapshots stays in backup/, no partial copy and no empty log beside one.
        QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot.addDays(1)).status,
                 SnapshotOutcome::Status::Written);
        const QStringList left =
            QDir(backup).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : left)
            QVERIFY2(snapshots::snapshot_time(name).has_value(), qPrintable(left.join(QLatin1Char(' '))));
    }

    void due_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("due");
        QTest::newRow("no good snapshot") << false << false << true;
        QTest::newRow("changed since the newest") << true << true << true;
        QTest::newRow("as the newest holds it") << true << false << false;
    }
    void due()
    {
        QFETCH(bool, readable);
        QFETCH(bool, changed);
        QFETCH(bool, due);
        const Fingerprint diary{2, 2, 100, 100};
        const Fingerprint newest = changed ? Fingerprint{2, 2, 99, 99} : diary;
        QCOMPARE(snapshots::snapshot_due(readable ? std::optional(newest) : std::nullopt, diary), due);
    }

    void retention_data()
    {
        QTest::addColumn<QList<QDateTime>>("taken");
        QTest::addColumn<QDateTime>("newest_good");
        QTest::addColumn<QList<QDateTime>>("deleted");
        auto at = [](int y, int m, int d, int h = 9) { return QDateTime(QDate(y, m, d), QTime(h, 0)); };

        QList<QDateTime> few{at(2024, 6, 1), at(2024, 6, 3), at(2024, 6, 9)};
        QTest::newRow("fewer than the slots") << few << QDateTime() << QList<QDateTime>{};

        // June 2024, one a day; 1 June is a Saturday, 30 June a Sunday ending ISO week 26.
        QList<QDateTime> june;
        QList<QDateTime> june_deleted;
        for (int d = 1; d <= 30; ++d) {
            june << at(2024, 6, d);
            if (d < 24 && d != 23 && d != 16 && d != 9)
                june_deleted << at(2024, 6, d);
        }
        QTest::newRow("a month of days: 7 days, 4 week ends") << june << QDateTime() << june_deleted;

        QTest::newRow("two in a day: the earlier goes")
            << QList<QDateTime>{at(2024, 6, 10, 8), at(2024, 6, 10, 20), at(2024, 6, 11)} << QDateTime()
            << QList<QDateTime>{at(2024, 6, 10, 8)};
        QTest::newRow("the newest good one stays")
            << QList<QDateTime>{at(2024, 6, 10, 8), at(2024, 6, 10, 20), at(2024, 6, 11)} << at(2024, 6, 10, 8)
            << QList<QDateTime>{};

        QList<QDateTime> months;
        QList<QDateTime> first_year;
        for (int m = 1; m <= 12; ++m) {
            months << at(2023, m, 1) << at(2024, m, 1);
            first_year << at(2023, m, 1);
        }
        QTest::newRow("two years of months: the older year goes") << months << QDateTime() << first_year;

        // Periods count only where there are snapshots: a long pause never empties the folder.
        QTest::newRow("years apart") << QList<QDateTime>{at(2018, 3, 1), at(2020, 7, 4), at(2024, 1, 2)}
                                     << QDateTime() << QList<QDateTime>{};
    }
    void retention()
    {
        QFETCH(QList<QDateTime>, taken);
        QFETCH(QDateTime, newest_good);
        QFETCH(QList<QDateTime>, deleted);
        std::vector<QDateTime> doomed = snapshots::snapshots_to_delete(
            {taken.begin(), taken.end()}, newest_good.isValid() ? std::optional(newest_good) : std::nullopt);
        std::sort(doomed.begin(), doomed.end());
        std::sort(deleted.begin(), deleted.end());
        QCOMPARE(QList<QDateTime>(doomed.begin(), doomed.end()), deleted);
    }

    void retention_keeps_at_most_23()
    {
        std::vector<QDateTime> days;
        for (int d = 0; d < 800; ++d)
            days.push_back(QDateTime(QDate(2022, 1, 1).addDays(d), QTime(9, 0)));
        const auto kept = days.size() - snapshots::snapshots_to_delete(days, std::nullopt).size();
        QVERIFY2(kept >= 12 && kept <= 7 + 4 + 12, qPrintable(QString::number(kept)));
    }

    // backup/ holds eight real snapshots, one a day, and twelve planted files of one kind. A new
    // snapshot is written and retention runs: only the real ones are listed, counted and deleted
    // (by the times written inside them); every planted file stays exactly as it was.
    void planted_files_are_never_counted_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"random bytes named from the future", "random bytes named among the real ones",
                                 "unencrypted SQLite files", "another diary's snapshots", "links to a real snapshot",
                                 "real snapshots owned by another user", "snapshots taken in the future",
                                 "unreadable files", "folders and FIFOs"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void planted_files_are_never_counted()
    {
        QFETCH(QString, kind);
        if (kind.contains(QLatin1String("another user")) && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("a")}, 20);
        const QString backup = temp.dir() + QStringLiteral("/backup");
        QStringList real;
        for (int day = 0; day < 8; ++day) {
            const auto written = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup,
                                                       kFirstSnapshot.addDays(day));
            QCOMPARE(written.status, SnapshotOutcome::Status::Written);
            real << written.path;
        }
        const QString scratch = temp.dir() + QStringLiteral("/scratch");
        QString model; // a real snapshot, made foreign or future as the kind asks
        if (kind.contains(QLatin1String("another diary"))) {
            model = snapshots::write_snapshot(temp.path(), testing::kTestPassword, scratch, kFirstSnapshot).path;
            store::rekey_store(model, testing::kTestPassword.toUtf8(), QByteArrayLiteral("另一本日记的密钥"));
        } else if (kind.contains(QLatin1String("in the future"))) {
            model = snapshots::write_snapshot(temp.path(), testing::kTestPassword, scratch,
                                          QDateTime(QDate(2099, 1, 1), QTime(8, 0))).path;
        }

        QMap<QString, QString> planted;
        for (int i = 0; i < 12; ++i) {
            // Half named after the real ones' days (later in the day), half from the future.
            const bool future = kind.contains(QLatin1String("from the future")) ||
                                (!kind.contains(QLatin1String("among")) && i % 2 == 0);
            const QDateTime named = future ? QDateTime(QDate(2099, 1 + i, 1), QTime(9, 0))
                                           : kFirstSnapshot.addDays(i % 8).addSecs(3600 * 12 + i);
            const QString path = QDir(backup).filePath(snapshots::snapshot_file_name(named));
            const QByteArray bytes = QByteArray::fromStdString(std::string(3 * 4096, '\0'));
            if (kind.startsWith(QLatin1String("random")) || kind.startsWith(QLatin1String("unreadable"))) {
                QByteArray noise(3 * 4096, Qt::Uninitialized);
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(noise);
                file.close();
                if (kind.startsWith(QLatin1String("unreadable")))
                    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
            } else if (kind.startsWith(QLatin1String("unencrypted"))) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(QByteArray("SQLite format 3", 16) + bytes.mid(16));
            } else if (kind.startsWith(QLatin1String("links"))) {
                QVERIFY(QFile::link(real.last(), path));
            } else if (kind.contains(QLatin1String("another user"))) {
                QVERIFY(QFile::copy(real.last(), path));
                QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
            } else if (kind.startsWith(QLatin1String("folders"))) {
                if (i % 2 == 0)
                    QVERIFY(QDir(backup).mkdir(QFileInfo(path).fileName()));
                else
                    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            } else {
                QVERIFY(QFile::copy(model, path));
            }
            planted.insert(path, state_of(path));
        }

        fill(temp.path(), {QStringLiteral("b")}, 1); // the diary changed since the newest
        const QDateTime now = kFirstSnapshot.addDays(8);
        std::vector<snapshots::SnapshotSize> sizes; // newest first, as the listing gives them
        for (int day = 7; day >= 0; --day)
            sizes.push_back({kFirstSnapshot.addDays(day), QFileInfo(real.at(day)).size()});
        const SnapshotOutcome outcome =
            snapshots::take_snapshot_if_due(temp.path(), testing::kTestPassword, backup, now);
        QVERIFY2(outcome.status == SnapshotOutcome::Status::Written, outcome.detail.c_str());

        sizes.insert(sizes.begin(), {now, QFileInfo(outcome.path).size()});
        std::vector<QDateTime> times;
        for (const snapshots::SnapshotSize& size : sizes)
            times.push_back(size.taken);
        const std::vector<QDateTime> doomed =
            snapshots::snapshots_to_delete(sizes, now, snapshots::kKeptSnapshotsRoom * sizes.front().bytes);
        QVERIFY(!doomed.empty()); // retention had real work to do
        QStringList expected;
        for (const QDateTime& taken : times) {
            if (std::find(doomed.begin(), doomed.end(), taken) == doomed.end())
                expected << snapshots::snapshot_file_name(taken);
        }
        QCOMPARE(paths_of(snapshots::verified_snapshots(backup, testing::kTestPassword, now)), expected);
        for (auto it = planted.cbegin(); it != planted.cend(); ++it)
            QCOMPARE(state_of(it.key()), it.value());
        for (const snapshots::SnapshotFile& file : snapshots::list_snapshots(backup)) {
            QVERIFY(!QFileInfo(file.path).isSymLink());
            QVERIFY(file.taken <= QDateTime::currentDateTime());
        }
    }

    // A backup folder that is a link is never written to, made or changed through.
    void a_backup_folder_that_is_a_link_is_refused_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("a link to a folder") << false;
        QTest::newRow("a link to nowhere") << true;
    }
    void a_backup_folder_that_is_a_link_is_refused()
    {
        QFETCH(bool, dangling);
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("a")}, 5);
        QTemporaryDir elsewhere;
        const QString target = dangling ? elsewhere.path() + QStringLiteral("/none") : elsewhere.path();
        if (!dangling)
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
        const QString backup = temp.dir() + QStringLiteral("/backup");
        QVERIFY(QFile::link(target, backup));
        QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot).status,
                 SnapshotOutcome::Status::Skipped);
        QCOMPARE(snapshots::take_snapshot_if_due(temp.path(), testing::kTestPassword, backup, kFirstSnapshot).status,
                 SnapshotOutcome::Status::Skipped);
        QVERIFY(snapshots::list_snapshots(backup).empty());
        QVERIFY(snapshots::verified_snapshots(backup, testing::kTestPassword, kFirstSnapshot).empty());
        if (dangling) {
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QCOMPARE(mode_of(target), 0755);
            QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        }
    }

    // A deleted journal is in no snapshot once the background work is done: not its entries,
    // not its index (live or set aside for clearing); the snapshots keep their times and every
    // other journal. The diary's own snapshot never copies an index set aside.
    void a_deleted_journal_leaves_every_snapshot()
    {
        testing::TempStore temp;
        const QString backup = temp.dir() + QStringLiteral("/backup");
        const QString secret = QStringLiteral("绝密的心事");
        const QString kept = QStringLiteral("平常的一天");
        {
            auto journals = search::open_indexed_store(temp.path(), testing::kTestPassword);
            journals->add_journal(QStringLiteral("留下"), QString());
            journals->add_journal(QStringLiteral("删除"), QString());
            const qint32 keep_id = journals->journal_by_name(QStringLiteral("留下"))->journal_id;
            const qint32 doomed_id = journals->journal_by_name(QStringLiteral("删除"))->journal_id;
            for (int i = 0; i < 30; ++i) {
                journals->add_entry(keep_id, QStringLiteral("2024-06-01"), QTime(8, 0), kept + QString::number(i));
                journals->add_entry(doomed_id, QStringLiteral("2024-06-01"), QTime(9, 0), secret + QString::number(i));
            }
            QVERIFY(search::update_search_index(*journals));
            QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot).status,
                     SnapshotOutcome::Status::Written);
            QVERIFY(journals->delete_journal(QStringLiteral("删除")) != 0);
            // Written as an earlier build did, with the index set aside for clearing.
            QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot.addDays(1)).status,
                     SnapshotOutcome::Status::Written);
            QVERIFY(search::search_index::has_leftovers(journals->database()));
            journals->add_entry(keep_id, QStringLiteral("2024-06-02"), QTime(8, 0), kept);
        }
        const QString first = QDir(backup).filePath(snapshots::snapshot_file_name(kFirstSnapshot));
        const QString second = QDir(backup).filePath(snapshots::snapshot_file_name(kFirstSnapshot.addDays(1)));
        QVERIFY(traces_of(first, secret) >= 60);  // its entries and its index
        QVERIFY(traces_of(second, secret) >= 30); // its index set aside

        app::DiaryAndUpkeep running(temp.path(), testing::kTestPassword);
        upkeep::Upkeep& upkeep = running.upkeep;
        const SnapshotOutcome own = upkeep.take_snapshot_if_due(nullptr);
        QVERIFY2(own.status == SnapshotOutcome::Status::Written, own.detail.c_str());
        QCOMPARE(traces_of(own.path, secret), 0);

        const std::string log = upkeep.purge_snapshots(nullptr);
        QVERIFY2(log.find("2 rewritten") != std::string::npos, log.c_str());
        const auto snapshots = snapshots::verified_snapshots(backup, testing::kTestPassword, QDateTime::currentDateTime());
        QCOMPARE(snapshots.size(), size_t(3));
        for (const snapshots::SnapshotInfo& snapshot : snapshots) {
            QCOMPARE(traces_of(snapshot.path, secret), 0);
            QVERIFY(traces_of(snapshot.path, kept) >= 30);
            QCOMPARE(snapshots::check_snapshot(snapshot.path, testing::kTestPassword).journals, 1);
        }
        QCOMPARE(snapshots[1].taken, kFirstSnapshot.addDays(1));
        QCOMPARE(snapshots[2].taken, kFirstSnapshot);
        // Nothing more to do the next time.
        QVERIFY(upkeep.purge_snapshots(nullptr).find("0 rewritten") != std::string::npos);
    }

    // A snapshot of a diary of the newest form has every trigger the diary has, in the same
    // text: a diary restored from it keeps the versions' bases and the day counts at once.
    void a_snapshot_keeps_the_diary_triggers()
    {
        testing::TempStore temp;
        const QString backup = temp.dir() + QStringLiteral("/backup");
        const auto triggers = [](const QString& path) {
            const store::Database db = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 5000);
            QStringList found;
            store::Statement rows(db, "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
            while (rows.step())
                found << rows.column_text(0);
            return found;
        };
        {
            auto journals = search::open_indexed_store(temp.path(), testing::kTestPassword);
            store::schema::upgrade(journals->database());
            journals->add_journal(QStringLiteral("日记"), QString());
            journals->add_entry(journals->journal_by_name(QStringLiteral("日记"))->journal_id,
                                QStringLiteral("2024-06-01"), QTime(8, 0), QStringLiteral("平常的一天"));
        }
        // Table by table, as the program takes them (the search index left out).
        const SnapshotOutcome written = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot,
                                                                  nullptr, {}, &search::search_index::is_index_table);
        QCOMPARE(written.status, SnapshotOutcome::Status::Written);
        const QStringList diary = triggers(temp.path());
        QVERIFY(diary.filter(QStringLiteral("base_entry_changed")).size() == 1);
        QCOMPARE(triggers(written.path), diary);
    }

    // An entry deleted with 删除这一篇, and the old text of one changed with 修改这一篇, leave
    // every snapshot once the background work is done; the changed entry keeps its new text
    // there, and the entries left alone stay as they were.
    void a_deleted_or_changed_entry_leaves_every_snapshot()
    {
        testing::TempStore temp;
        const QString backup = temp.dir() + QStringLiteral("/backup");
        const QString deleted = QStringLiteral("删掉的那句话");
        const QString before = QStringLiteral("改之前的说法");
        const QString after = QStringLiteral("改过以后的说法");
        const QString kept = QStringLiteral("平常的一天");
        {
            auto journals = search::open_indexed_store(temp.path(), testing::kTestPassword);
            store::schema::upgrade(journals->database());
            journals->add_journal(QStringLiteral("日记"), QString());
            const qint32 id = journals->journal_by_name(QStringLiteral("日记"))->journal_id;
            journals->add_entry(id, QStringLiteral("2024-06-01"), QTime(8, 0), deleted);
            journals->add_entry(id, QStringLiteral("2024-06-01"), QTime(9, 0), before);
            for (int i = 0; i < 20; ++i)
                journals->add_entry(id, QStringLiteral("2024-06-01"), QTime(10, 0), kept + QString::number(i));
            for (int day = 0; day < 2; ++day)
                QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot.addDays(day)).status,
                         SnapshotOutcome::Status::Written);
            const std::vector<store::Entry> drawn = journals->entries_of_day(id, QStringLiteral("2024-06-01"));
            for (const store::Entry& entry : drawn) {
                if (entry.entry == deleted)
                    journals->delete_entry(entry);
                else if (entry.entry == before)
                    journals->update_entry(entry, after);
            }
        }
        app::DiaryAndUpkeep running(temp.path(), testing::kTestPassword);
        upkeep::Upkeep& upkeep = running.upkeep;
        const std::string log = upkeep.purge_snapshots(nullptr);
        QVERIFY2(log.find("2 rewritten") != std::string::npos, log.c_str());
        const auto snapshots = snapshots::verified_snapshots(backup, testing::kTestPassword, QDateTime::currentDateTime());
        QCOMPARE(snapshots.size(), size_t(2));
        for (const snapshots::SnapshotInfo& snapshot : snapshots) {
            QCOMPARE(traces_of(snapshot.path, deleted), 0);
            QCOMPARE(traces_of(snapshot.path, before), 0);
            QCOMPARE(traces_of(snapshot.path, after), 1);
            QCOMPARE(traces_of(snapshot.path, kept), 20);
            QCOMPARE(testing::integrity_of(snapshot.path), QStringLiteral("ok"));
        }
        QCOMPARE(snapshots[0].taken, kFirstSnapshot.addDays(1));
        // The snapshots now hold what the diary holds: nothing more to do.
        QVERIFY(upkeep.purge_snapshots(nullptr).find("0 rewritten") != std::string::npos);
    }

    // A kill at any moment of the purge leaves each snapshot whole, as it was or without the
    // journal, and nothing else in backup/ once the next snapshot cleared up.
    void kill_while_purging_leaves_each_snapshot_whole()
    {
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("留下"), QStringLiteral("删除")}, 1500);
        const QString backup = temp.dir() + QStringLiteral("/backup");
        QElapsedTimer one;
        one.start();
        for (int day = 0; day < 4; ++day)
            QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot.addDays(day)).status,
                     SnapshotOutcome::Status::Written);
        const int spread_ms = int(2 * one.elapsed()) + 50;
        const QStringList before = dump(temp.path());
        QVERIFY(store::open_journal_store(temp.path(), testing::kTestPassword)->delete_journal(QStringLiteral("删除")) != 0);
        const QStringList after = dump(temp.path());
        const int kills = qEnvironmentVariableIntValue("SORVIK_SNAPSHOT_KILLS") > 0
                              ? qEnvironmentVariableIntValue("SORVIK_SNAPSHOT_KILLS") : 8;
        int purged = 0;
        for (int k = 0; k < kills; ++k) {
            testing::Child child({QString::fromLatin1(kPurgeMode), temp.path(), backup});
            QVERIFY(child.wait_for("ready"));
            std::this_thread::sleep_for(std::chrono::milliseconds(QRandomGenerator::global()->bounded(spread_ms)));
            child.kill();
            for (const snapshots::SnapshotFile& file : snapshots::list_snapshots(backup)) {
                const QStringList rows = dump(file.path);
                QVERIFY2(rows == before || rows == after, qPrintable(file.path));
                QCOMPARE(testing::integrity_of(file.path), QStringLiteral("ok"));
                purged += rows == after ? 1 : 0;
            }
        }
        qInfo("%d kills over %d ms: %d snapshots seen purged", kills, spread_ms, purged);
        QVERIFY(upkeep::purge_snapshots(temp.path(), testing::kTestPassword, backup, QDateTime::currentDateTime())
                    .find("failed") == std::string::npos);
        snapshots::remove_partial_snapshots(backup, QDateTime::currentDateTime());
        const auto snapshots = snapshots::list_snapshots(backup);
        QCOMPARE(snapshots.size(), size_t(4));
        for (const snapshots::SnapshotFile& file : snapshots)
            QCOMPARE(dump(file.path), after);
        const QStringList left =
            QDir(backup).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(left.size(), 4);
    }

    // For each damaged diary: the offer names the snapshot, restoring keeps the damaged file
    // (and its log) aside byte for byte and gives a diary with the snapshot's rows, followed by
    // what the damaged file still held and the snapshot did not.
    void restore_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("recovered"); // entries added back; -1: depends on the page hit
        QTest::newRow("missing") << QStringLiteral("missing") << 0;
        QTest::newRow("empty") << QStringLiteral("empty") << 0;
        QTest::newRow("cut inside a page") << QStringLiteral("cut inside a page") << 0;
        QTest::newRow("first page flipped") << QStringLiteral("first page flipped") << 0;
        QTest::newRow("middle page flipped") << QStringLiteral("middle page flipped") << 5;
        QTest::newRow("last page flipped") << QStringLiteral("last page flipped") << -1;
        QTest::newRow("random bytes") << QStringLiteral("random bytes") << 0;
        QTest::newRow("missing, its log left") << QStringLiteral("missing, its log left") << 0;
        QTest::newRow("damaged, with its log") << QStringLiteral("damaged, with its log") << -1;
    }
    void restore()
    {
        QFETCH(QString, damage);
        QFETCH(int, recovered);
        testing::TempStore temp;
        const QString path = temp.path();
        const QString backup = temp.dir() + QStringLiteral("/backup");
        fill(path, {QStringLiteral("甲"), QStringLiteral("乙")}, 40);
        const SnapshotOutcome outcome = snapshots::write_snapshot(path, testing::kTestPassword, backup, kFirstSnapshot);
        QVERIFY2(outcome.status == SnapshotOutcome::Status::Written, outcome.detail.c_str());
        const QStringList snapshot_journals = dump_table(outcome.path, kDumpJournalsSql);
        const QStringList snapshot_entries = dump_table(outcome.path, kDumpEntriesSql);
        fill(path, {QStringLiteral("丙")}, 5, 1000); // written after the snapshot

        if (damage.contains(QLatin1String("log"))) {
            testing::Child child({QString::fromLatin1(kCommitAndDieMode), path});
            QVERIFY(child.wait_for("committed"));
            child.close_input();
            child.wait_for_exit();
            QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
        }
        const qint64 size = QFileInfo(path).size();
        QFile file(path);
        if (damage.startsWith(QLatin1String("missing")))
            QVERIFY(file.remove());
        else if (damage == QLatin1String("empty"))
            QVERIFY(file.resize(0));
        else if (damage == QLatin1String("cut inside a page"))
            QVERIFY(file.resize(size - 1000));
        else if (damage == QLatin1String("first page flipped") || damage.startsWith(QLatin1String("damaged")))
            flip_byte(path, 100);
        else if (damage == QLatin1String("middle page flipped"))
            flip_byte(path, (size / 4096 / 2) * 4096 + 2000);
        else if (damage == QLatin1String("last page flipped"))
            flip_byte(path, size - 2000);
        else if (damage == QLatin1String("random bytes")) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            for (int i = 0; i < 4 * 4096 / 4; ++i) {
                const quint32 word = QRandomGenerator::global()->generate();
                file.write(reinterpret_cast<const char*>(&word), 4);
            }
            file.close();
        }
        const bool had_store = QFileInfo::exists(path);
        const bool had_log = QFileInfo::exists(path + QStringLiteral("-wal"));
        const QByteArray store_hash = testing::file_hash(path);
        const QByteArray log_hash = testing::file_hash(path + QStringLiteral("-wal"));
        std::optional<store::StoreError> failure;
        {
            // Held as the program holds it once damage is found: the failed opening's connection
            // is then never the last one, and cannot checkpoint into the damaged file.
            std::optional<store::StoreHold> held;
            if (had_store)
                held.emplace(path, 1000);
            failure = open_failure(path);
        }
        QVERIFY(failure.has_value());
        QCOMPARE(testing::file_hash(path), store_hash);
        if (had_log)
            QCOMPARE(testing::file_hash(path + QStringLiteral("-wal")), log_hash);
        const auto offer = snapshots::restore_offer(*failure, backup, testing::kTestPassword);
        QVERIFY(offer.has_value());
        QCOMPARE(offer->path, outcome.path);
        QCOMPARE(offer->taken, kFirstSnapshot);
        QCOMPARE(offer->contents.journals, 2);
        QCOMPARE(offer->contents.entries, 80);

        const QDateTime restored_at(QDate(2024, 6, 20), QTime(7, 8, 9));
        std::vector<int> steps;
        snapshots::RestoreOutcome restored;
        {
            const auto hold = snapshots::hold_for_restore(path);
            restored = snapshots::restore_snapshot(*offer, *hold, testing::kTestPassword, restored_at, {}, {},
                                                   [&](int step) { steps.push_back(step); });
        }
        const QString expected_aside = path + QStringLiteral(".damaged-20240620-070809");
        const bool set_aside = had_store && !store_hash.isEmpty() && damage != QLatin1String("empty");
        QCOMPARE(restored.set_aside, set_aside ? expected_aside : QString());
        // Each step told as it begins, in order; adding back only when something was set aside.
        using snapshots::RestoreStep;
        const std::vector<int> every{RestoreStep::SettingAside, RestoreStep::CopyingSnapshot,
                                     RestoreStep::CheckingSnapshot, RestoreStep::AddingBack,
                                     RestoreStep::CheckingRestored, RestoreStep::WritingOver};
        const std::vector<int> nothing_aside{RestoreStep::CopyingSnapshot, RestoreStep::CheckingSnapshot,
                                             RestoreStep::WritingOver};
        QCOMPARE(steps, set_aside ? every : nothing_aside);
        if (set_aside)
            QCOMPARE(testing::file_hash(expected_aside), store_hash);
        if (had_log)
            QCOMPARE(testing::file_hash(expected_aside + QStringLiteral("-wal")), log_hash);
        QCOMPARE(QDir(temp.dir()).entryList({QStringLiteral("*.restoring*"), QStringLiteral("*.damaged-*-shm")}),
                 QStringList{});
        QCOMPARE(mode_of(path), 0600);

        QVERIFY(!open_failure(path).has_value());
        QCOMPARE(testing::integrity_of(path), QStringLiteral("ok"));
        // The snapshot's rows first and unchanged, then only rows written after it.
        const QStringList journals = dump_table(path, kDumpJournalsSql);
        const QStringList entries = dump_table(path, kDumpEntriesSql);
        QCOMPARE(journals.mid(0, snapshot_journals.size()), snapshot_journals);
        QCOMPARE(entries.mid(0, snapshot_entries.size()), snapshot_entries);
        QCOMPARE(journals.size() - snapshot_journals.size(), restored.journals_recovered);
        QCOMPARE(entries.size() - snapshot_entries.size(), restored.entries_recovered);
        for (const QString& row : entries.mid(snapshot_entries.size()))
            QVERIFY2(row.contains(QStringLiteral("只在日志里")) || row.contains(QStringLiteral("第100")), qPrintable(row));
        if (recovered >= 0)
            QCOMPARE(restored.entries_recovered, recovered);
        if (recovered > 0)
            QCOMPARE(restored.journals_recovered, 1);

        // A second restore in the same second never overwrites the first damaged file.
        if (set_aside) {
            snapshots::restore_snapshot(*snapshots::newest_good_snapshot(backup, testing::kTestPassword), path,
                                    testing::kTestPassword, restored_at);
            QCOMPARE(testing::file_hash(expected_aside), store_hash);
            QVERIFY(QFileInfo::exists(expected_aside + QStringLiteral("-2")));
        }
    }

    // Rows only the damaged pair still holds come back: from its log, and from pages the damage
    // spared; rows on damaged pages that the snapshot lacks are counted as lost.
    void restore_adds_back_what_only_the_damaged_pair_holds_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("in_log"); // the later rows were left in the log, not checkpointed
        QTest::newRow("log beside a damaged middle page") << QStringLiteral("middle") << true;
        QTest::newRow("log beside a damaged first page") << QStringLiteral("first") << true;
        QTest::newRow("the later rows' own pages damaged") << QStringLiteral("last") << false;
    }
    void restore_adds_back_what_only_the_damaged_pair_holds()
    {
        QFETCH(QString, damage);
        QFETCH(bool, in_log);
        constexpr int kLater = 60;
        testing::TempStore temp;
        const QString path = temp.path();
        const QString backup = temp.dir() + QStringLiteral("/backup");
        fill(path, {QStringLiteral("甲"), QStringLiteral("乙")}, 40);
        QVERIFY(snapshots::write_snapshot(path, testing::kTestPassword, backup, kFirstSnapshot).status ==
                SnapshotOutcome::Status::Written);
        const qint64 snapshot_size = QFileInfo(path).size();
        {
            std::optional<store::StoreHold> held;
            if (in_log)
                held.emplace(path, 1000); // the writer's close is then no checkpoint
            fill(path, {QStringLiteral("丙")}, kLater, 1000);
        }
        QCOMPARE(QFileInfo::exists(path + QStringLiteral("-wal")), in_log);
        const qint64 size = QFileInfo(path).size();
        if (damage == QLatin1String("first"))
            flip_byte(path, 100);
        else if (damage == QLatin1String("middle"))
            flip_byte(path, (size / 4096 / 2) * 4096 + 2000);
        else
            for (qint64 page = snapshot_size / 4096; page < size / 4096; ++page)
                flip_byte(path, page * 4096 + 2000);
        const QByteArray store_hash = testing::file_hash(path);
        const QByteArray log_hash = testing::file_hash(path + QStringLiteral("-wal"));

        const auto snapshot = snapshots::newest_good_snapshot(backup, testing::kTestPassword);
        QVERIFY(snapshot.has_value());
        const snapshots::RestoreOutcome restored =
            snapshots::restore_snapshot(*snapshot, path, testing::kTestPassword, kFirstSnapshot.addDays(1));
        QCOMPARE(testing::file_hash(restored.set_aside), store_hash);
        QCOMPARE(testing::file_hash(restored.set_aside + QStringLiteral("-wal")), log_hash);
        QCOMPARE(testing::integrity_of(path), QStringLiteral("ok"));
        const auto journals = store::open_journal_store(path, testing::kTestPassword);
        const int entries = int(dump_table(path, kDumpEntriesSql).size());
        QCOMPARE(entries, 80 + restored.entries_recovered);
        if (damage == QLatin1String("middle")) {
            QCOMPARE(restored.journals_recovered, 1);
            QCOMPARE(restored.entries_recovered, kLater);
            QCOMPARE(restored.entries_unreadable, 0); // the damaged page's rows are in the snapshot
            QVERIFY(journals->journal_by_name(QStringLiteral("丙")).has_value());
        } else if (damage == QLatin1String("first")) {
            // The log may carry a sound first page; either way the diary opens.
            QVERIFY(restored.damaged_unreadable || restored.entries_recovered == kLater);
        } else {
            QVERIFY(restored.entries_unreadable != 0);
            if (restored.entries_unreadable > 0)
                QCOMPARE(restored.entries_recovered + restored.entries_unreadable, kLater);
            QVERIFY(restored.entries_recovered < kLater);
        }
    }

    // A draft is what the writing box held at one moment: no snapshot keeps it, and a restore of a
    // snapshot an earlier build wrote with one brings it not back.
    void drafts_stay_out_of_snapshots_and_restores()
    {
        testing::TempStore temp;
        const QString path = temp.path();
        const QString backup = temp.dir() + QStringLiteral("/backup");
        fill(path, {QStringLiteral("甲")}, 5);
        const auto count_drafts = [](const QString& file) {
            store::Database db = store::Database::open_existing(file, testing::kTestPassword.toUtf8(), 1000);
            store::Statement count(db, "SELECT count(*) FROM drafts");
            count.step();
            return count.column_int(0);
        };
        {
            store::Database db = temp.raw();
            store::save_draft(db, 1, QStringLiteral("2024-06-01"), QStringLiteral("写了一半的草稿"));
        }
        const SnapshotOutcome written = snapshots::write_snapshot(path, testing::kTestPassword, backup, kFirstSnapshot);
        QCOMPARE(int(written.status), int(SnapshotOutcome::Status::Written));
        QCOMPARE(count_drafts(written.path), 0);
        QCOMPARE(count_drafts(path), 1);
        {
            // As an earlier build left it.
            store::Database db = store::Database::open_existing(written.path, testing::kTestPassword.toUtf8(), 1000);
            store::save_draft(db, 1, QStringLiteral("2024-05-01"), QStringLiteral("旧的草稿"));
            db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        const auto snapshot = snapshots::newest_good_snapshot(backup, testing::kTestPassword);
        QVERIFY(snapshot.has_value());
        snapshots::restore_snapshot(*snapshot, path, testing::kTestPassword, kFirstSnapshot.addDays(1));
        QCOMPARE(count_drafts(path), 0);
    }

    // The engine says the same for a wrong key and a damaged first page; the snapshots, which
    // carry the diary's key, tell them apart.
    void wrong_key_is_not_damage_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("flip_first_page");
        QTest::addColumn<bool>("offered");
        QTest::newRow("wrong database password") << QStringLiteral("418208") << false << false;
        QTest::newRow("first page damaged") << testing::kTestPassword << true << true;
    }
    void wrong_key_is_not_damage()
    {
        QFETCH(QString, key);
        QFETCH(bool, flip_first_page);
        QFETCH(bool, offered);
        testing::TempStore temp;
        const QString backup = temp.dir() + QStringLiteral("/backup");
        fill(temp.path(), {QStringLiteral("a")}, 3);
        QCOMPARE(int(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot).status),
                 int(SnapshotOutcome::Status::Written));
        if (flip_first_page)
            flip_byte(temp.path(), 100);
        const std::optional<store::StoreError> failure = open_failure(temp.path(), key);
        QVERIFY(failure.has_value());
        QCOMPARE(int(failure->kind()), int(store::StoreError::Kind::WrongPassword));
        QCOMPARE(snapshots::restore_offer(*failure, backup, key).has_value(), offered);
    }

    void no_offer_without_a_good_snapshot_data()
    {
        QTest::addColumn<QString>("backup");
        QTest::newRow("no folder") << QString();
        QTest::newRow("only a damaged snapshot") << QStringLiteral("damaged");
        QTest::newRow("only a partial one") << QStringLiteral("partial");
    }
    void no_offer_without_a_good_snapshot()
    {
        QFETCH(QString, backup);
        testing::TempStore temp;
        const QString dir = temp.dir() + QStringLiteral("/backup");
        fill(temp.path(), {QStringLiteral("a")}, 30);
        if (!backup.isEmpty()) {
            const SnapshotOutcome outcome = snapshots::write_snapshot(temp.path(), testing::kTestPassword, dir, kFirstSnapshot);
            QVERIFY(outcome.status == SnapshotOutcome::Status::Written);
            if (backup == QLatin1String("damaged"))
                flip_byte(outcome.path, QFileInfo(outcome.path).size() - 2000);
            else
                QVERIFY(QFile::rename(outcome.path, dir + QStringLiteral("/.Xjournal-20240601-093000.mdb.1.partial")));
        }
        QFile(temp.path()).resize(0);
        const std::optional<store::StoreError> failure = open_failure(temp.path());
        QVERIFY(failure.has_value());
        QVERIFY(!snapshots::restore_offer(*failure, dir, testing::kTestPassword).has_value());
    }

    // Another copy of the program has the diary open: writing the snapshot over the store under
    // that copy would leave it with a stale view, so restoring waits a moment, then refuses and
    // changes nothing.
    void restore_refused_while_the_store_is_open_elsewhere()
    {
        testing::TempStore temp;
        const QString backup = temp.dir() + QStringLiteral("/backup");
        fill(temp.path(), {QStringLiteral("a")}, 3);
        const SnapshotOutcome outcome = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot);
        QVERIFY(outcome.status == SnapshotOutcome::Status::Written);
        const auto snapshot = snapshots::newest_good_snapshot(backup, testing::kTestPassword);
        QVERIFY(snapshot.has_value());
        testing::Child holder({QString::fromLatin1(kHoldOpenMode), temp.path()});
        QVERIFY(holder.wait_for("open"));
        const QByteArray before = testing::file_hash(temp.path());
        try {
            snapshots::restore_snapshot(*snapshot, temp.path(), testing::kTestPassword, kFirstSnapshot);
            QFAIL("restored while another process had the diary open");
        } catch (const store::StoreError& error) {
            QCOMPARE(int(error.kind()), int(store::StoreError::Kind::Busy));
        }
        QCOMPARE(QDir(temp.dir()).entryList({QStringLiteral("*.damaged-*"), QStringLiteral("*.restoring")}),
                 QStringList{});
        QCOMPARE(testing::file_hash(temp.path()), before);
        holder.close_input();
        holder.wait_for_exit();
        QCOMPARE(holder.exit_code(), 0);
        QVERIFY(!snapshots::restore_snapshot(*snapshot, temp.path(), testing::kTestPassword, kFirstSnapshot)
                     .set_aside.isEmpty());
    }

    // Other processes open, read and close the diary all through a restore, and a later copy of
    // the program writes into the restored diary and is killed or quits: every entry it was told
    // was stored is there, and the file is sound.
    void readers_during_a_restore_never_cost_an_entry_data()
    {
        QTest::addColumn<bool>("kill_writer");
        QTest::newRow("the writer is killed") << true;
        QTest::newRow("the writer quits") << false;
    }
    void readers_during_a_restore_never_cost_an_entry()
    {
        QFETCH(bool, kill_writer);
        testing::TempStore temp;
        const QString path = temp.path();
        const QString backup = temp.dir() + QStringLiteral("/backup");
        fill(path, {QStringLiteral("甲"), QStringLiteral("乙")}, 200);
        QVERIFY(snapshots::write_snapshot(path, testing::kTestPassword, backup, kFirstSnapshot).status ==
                SnapshotOutcome::Status::Written);
        flip_byte(path, (QFileInfo(path).size() / 4096 / 2) * 4096 + 2000);
        const auto snapshot = snapshots::newest_good_snapshot(backup, testing::kTestPassword);
        QVERIFY(snapshot.has_value());

        const QString stop = temp.dir() + QStringLiteral("/stop-reading");
        testing::Child reader({QString::fromLatin1(kReadLoopMode), path, stop});
        QVERIFY(reader.wait_for("read"));
        int reads_while_held = 0;
        snapshots::RestoreOutcome restored;
        {
            const auto hold = snapshots::hold_for_restore(path);
            restored = snapshots::restore_snapshot(*snapshot, *hold, testing::kTestPassword, kFirstSnapshot.addDays(1), [&] {
                // The reader is kept out (waiting on the lock) while the store is held: a line
                // already on its way is taken in first.
                QTest::qWait(300);
                const qsizetype lines = reader.output().count('\n');
                QTest::qWait(700);
                reads_while_held = int(reader.output().count('\n') - lines);
            });
        }
        QCOMPARE(reads_while_held, 0);
        const qsizetype after_restore = reader.output().size();
        QTRY_VERIFY_WITH_TIMEOUT(reader.output().mid(after_restore).contains("read 2\n"), 30000);

        testing::Child writer({QString::fromLatin1(kAddAckedMode), path});
        QVERIFY(writer.wait_for("acked 30\n"));
        if (kill_writer)
            writer.kill();
        else
            writer.close_input();
        QVERIFY(writer.wait_for_exit() || kill_writer);
        QFile(stop).open(QIODevice::WriteOnly);
        QVERIFY(reader.wait_for_exit());
        QVERIFY2(!reader.output().contains("failed"), reader.output().constData());

        int acked = 0;
        for (const QByteArray& line : writer.lines())
            if (line.startsWith("acked "))
                acked = line.mid(6).toInt();
        QVERIFY(acked >= 30);
        QCOMPARE(testing::integrity_of(path), QStringLiteral("ok"));
        const QStringList entries = dump_table(path, kDumpEntriesSql);
        for (int n = 1; n <= acked; ++n)
            QVERIFY2(entries.filter(QRegularExpression(QStringLiteral("\\|acked %1$").arg(n))).size() == 1, qPrintable(QString::number(n)));
        // A kill between an entry's commit and its line leaves that one entry stored unannounced.
        const qsizetype unannounced = entries.filter(QRegularExpression(QStringLiteral("\\|acked %1$").arg(acked + 1))).size();
        QVERIFY(unannounced == 0 || (kill_writer && unannounced == 1));
        QCOMPARE(entries.size() - acked - unannounced, 400 + restored.entries_recovered);
    }

    // A sound diary that cannot be opened is never offered a restore, even with a good snapshot
    // beside it: the user hears the real cause. Nothing blocks on a FIFO.
    void no_offer_for_a_sound_diary_that_cannot_be_opened_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("said");
        using Kind = store::StoreError::Kind;
        QTest::newRow("the file may not be read") << QStringLiteral("file") << int(Kind::CannotOpen) << QStringLiteral("没有读写日记文件的权限");
        QTest::newRow("its -wal may not be read") << QStringLiteral("-wal") << int(Kind::CannotOpen) << QStringLiteral("-wal”的权限");
        QTest::newRow("its -shm may not be read") << QStringLiteral("-shm") << int(Kind::CannotOpen) << QStringLiteral("-shm”的权限");
        QTest::newRow("a read-only folder") << QStringLiteral("folder") << int(Kind::ReadOnly) << QStringLiteral("是只读的");
        QTest::newRow("locked by another process") << QStringLiteral("lock") << int(Kind::Busy) << QStringLiteral("正被");
        QTest::newRow("a FIFO at -shm") << QStringLiteral("fifo-shm") << int(Kind::PlantedLink) << QStringLiteral("不是普通文件");
        QTest::newRow("a FIFO at -wal") << QStringLiteral("fifo-wal") << int(Kind::PlantedLink) << QStringLiteral("不是普通文件");
    }
    void no_offer_for_a_sound_diary_that_cannot_be_opened()
    {
        QFETCH(QString, cause);
        QFETCH(int, kind);
        QFETCH(QString, said);
        const bool permissions = cause == QLatin1String("file") || cause.startsWith(QLatin1Char('-')) ||
                                 cause == QLatin1String("folder");
        if (permissions && testing::rerun_row_as_unprivileged_user())
            return;
        testing::TempStore temp;
        const QString path = temp.path();
        const QString backup = temp.dir() + QStringLiteral("/backup");
        fill(path, {QStringLiteral("甲")}, 3);
        QVERIFY(snapshots::write_snapshot(path, testing::kTestPassword, backup, kFirstSnapshot).status ==
                SnapshotOutcome::Status::Written);
        std::optional<testing::Child> locker;
        if (cause.startsWith(QLatin1Char('-'))) {
            std::optional<store::StoreHold> held(std::in_place, path, 1000); // keeps -wal and -shm
            fill(path, {QStringLiteral("乙")}, 1);
            held.reset();
            QVERIFY(QFile::setPermissions(path + cause, {}));
        } else if (cause == QLatin1String("file")) {
            QVERIFY(QFile::setPermissions(path, {}));
        } else if (cause == QLatin1String("folder")) {
            QVERIFY(QFile::setPermissions(temp.dir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (cause == QLatin1String("lock")) {
            locker.emplace(QStringList{QString::fromLatin1(kHoldExclusiveMode), path});
            QVERIFY(locker->wait_for("held"));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(path + cause.mid(4)).constData(), 0600), 0);
        }
        const std::optional<store::StoreError> failure = open_failure(path);
        QFile::setPermissions(temp.dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(failure.has_value());
        QCOMPARE(int(failure->kind()), kind);
        QVERIFY2(failure->user_message().contains(said), qPrintable(failure->user_message()));
        QVERIFY(!snapshots::restore_offer(*failure, backup, testing::kTestPassword).has_value());
        if (cause.startsWith(QLatin1String("fifo"))) {
            // Nor does a restore wait on it: it refuses before opening anything.
            const auto snapshot = snapshots::newest_good_snapshot(backup, testing::kTestPassword);
            QVERIFY(snapshot.has_value());
            try {
                snapshots::restore_snapshot(*snapshot, path, testing::kTestPassword, kFirstSnapshot);
                QFAIL("restored beside a FIFO");
            } catch (const store::StoreError& error) {
                QCOMPARE(int(error.kind()), int(store::StoreError::Kind::PlantedLink));
            }
        }
    }

    // What was checked when the offer was made is what lands: a file put under the snapshot's
    // name meanwhile is never copied.
    // A big journal deleted and its entries not yet removed (they wait, hidden, for the worker):
    // the snapshot, which leaves them out, holds what the diary holds.
    void a_snapshot_beside_hidden_entries_counts_what_is_there()
    {
        testing::TempStore temp;
        fill(temp.path(), {QStringLiteral("大"), QStringLiteral("小")}, 2100);
        {
            auto diary = store::open_journal_store(temp.path(), testing::kTestPassword);
            QVERIFY(diary->delete_journal(QStringLiteral("大")) != 0);
            QVERIFY(store::has_hidden_entries(diary->database()));
        }
        const SnapshotOutcome outcome = snapshots::write_snapshot(
            temp.path(), testing::kTestPassword, temp.dir() + QStringLiteral("/backup"), kFirstSnapshot, nullptr,
            [](store::Database& copy) { store::remove_hidden_entries(copy, nullptr, 100000, nullptr); });
        QVERIFY2(outcome.status == SnapshotOutcome::Status::Written, outcome.detail.c_str());
        QCOMPARE(outcome.contents.journals, 1);
        QCOMPARE(outcome.contents.entries, 2100);
        QCOMPARE(snapshots::check_snapshot(outcome.path, testing::kTestPassword), outcome.contents);
    }

    // Retention would let the morning's snapshot go (a newer one of the same day): it stays while
    // it holds an entry neither the diary nor the newer snapshot holds, by identity: not one the
    // user deleted, nor one whose text was changed since.
    void retention_keeps_the_only_copy_of_an_entry_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");
        QTest::newRow("lost from the diary") << "lost" << true;
        QTest::newRow("deleted by the user") << "deleted" << false;
        QTest::newRow("changed since") << "changed" << false;
    }
    void retention_keeps_the_only_copy_of_an_entry()
    {
        QFETCH(QString, how);
        QFETCH(bool, kept);
        testing::TempStore temp;
        const QString backup = temp.dir() + QStringLiteral("/backup");
        store::Entry second;
        {
            auto diary = store::open_journal_store(temp.path(), testing::kTestPassword);
            store::schema::upgrade(diary->database());
            const qint32 id = diary->add_journal(QStringLiteral("甲"), QString());
            diary->add_entry(id, QStringLiteral("2024-06-01"), QTime(8, 0), QStringLiteral("第一篇"));
            diary->add_entry(id, QStringLiteral("2024-06-01"), QTime(9, 0), QStringLiteral("只在早上的快照里"));
            second = diary->entries_of_day(id, QStringLiteral("2024-06-01")).back();
        }
        const SnapshotOutcome morning = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, kFirstSnapshot);
        QCOMPARE(int(morning.status), int(SnapshotOutcome::Status::Written));
        {
            auto diary = store::open_journal_store(temp.path(), testing::kTestPassword);
            if (how == QLatin1String("changed")) {
                diary->update_entry(second, QStringLiteral("改过的"));
            } else {
                diary->delete_entry(second);
                // Lost: gone without the user's delete, so no tombstone says it went on purpose.
                if (how == QLatin1String("lost"))
                    store::Statement(diary->database(), "DELETE FROM tombstones WHERE uuid = ?").bind(1, second.uuid).run();
            }
            // A new entry makes the next snapshot due (a changed text alone does not).
            diary->add_entry(second.journal_id, QStringLiteral("2024-06-01"), QTime(10, 0), QStringLiteral("第三篇"));
        }
        const SnapshotOutcome later = snapshots::take_snapshot_if_due(temp.path(), testing::kTestPassword, backup,
                                                                      kFirstSnapshot.addSecs(3600));
        QVERIFY2(later.status == SnapshotOutcome::Status::Written, later.detail.c_str());
        QCOMPARE(QFileInfo::exists(morning.path), kept);
        QVERIFY(QFileInfo::exists(later.path));
    }

    void restore_copies_the_snapshot_that_was_checked()
    {
        testing::TempStore temp;
        const QString path = temp.path();
        const QString backup = temp.dir() + QStringLiteral("/backup");
        fill(path, {QStringLiteral("甲")}, 3);
        QVERIFY(snapshots::write_snapshot(path, testing::kTestPassword, backup, kFirstSnapshot).status ==
                SnapshotOutcome::Status::Written);
        const auto snapshot = snapshots::newest_good_snapshot(backup, testing::kTestPassword);
        QVERIFY(snapshot.has_value());
        const QStringList rows = dump_table(snapshot->path, kDumpEntriesSql);
        fill(path, {QStringLiteral("乙")}, 3);
        // Another sound diary of the same key takes the snapshot's name while the box is open.
        QVERIFY(QFile::rename(snapshot->path, snapshot->path + QStringLiteral(".old")));
        QVERIFY(QFile::copy(path, snapshot->path));
        QFile(path).resize(0);
        snapshots::restore_snapshot(*snapshot, path, testing::kTestPassword, kFirstSnapshot);
        QCOMPARE(dump_table(path, kDumpEntriesSql), rows);
    }
};

namespace {

// Adds two entries per transaction until killed.
int add_pairs(const QString& path)
{
    store::Database db = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 5000);
    for (int n = 0;; ++n) {
        store::Transaction transaction(db);
        for (int i = 0; i < 2; ++i)
            store::Statement(db, kAddEntrySql)
                .bind(1, 1).bind(2, QStringLiteral("2024-06-02")).bind(3, QStringLiteral("09:00:00"))
                .bind(4, text_of(n * 2 + i)).run();
        transaction.commit();
        if (n == 0)
            std::cout << "ready" << std::endl;
    }
}

// Takes snapshots one after another, each a second later, until killed.
int snapshot_loop(const QString& path, const QString& backup, int first)
{
    std::cout << "ready" << std::endl;
    for (int n = first;; ++n) {
        const SnapshotOutcome outcome =
            snapshots::write_snapshot(path, testing::kTestPassword, backup, kFirstSnapshot.addSecs(n));
        if (outcome.status != SnapshotOutcome::Status::Written) {
            std::cout << outcome.detail << std::endl;
            return 1;
        }
    }
}

// Commits an entry and ends without closing, leaving the log beside the store.
int commit_and_die(const QString& path)
{
    auto journals = store::open_journal_store(path, testing::kTestPassword);
    journals->add_entry(1, QStringLiteral("2024-06-03"), QTime(10, 0), QStringLiteral("只在日志里"));
    std::cout << "committed" << std::endl;
    while (std::fgetc(stdin) != EOF) {
    }
    std::_Exit(0);
}

// Takes deleted journals out of every snapshot, to be killed meanwhile.
int purge(const QString& path, const QString& backup)
{
    std::cout << "ready" << std::endl;
    std::cout << upkeep::purge_snapshots(path, testing::kTestPassword, backup, QDateTime::currentDateTime()) << std::endl;
    return 0;
}

int hold_open(const QString& path)
{
    auto journals = store::open_journal_store(path, testing::kTestPassword);
    journals->journals();
    std::cout << "open" << std::endl;
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}

// Opens the diary, reads its journals and closes it, again and again until the stop file appears.
int read_loop(const QString& path, const QString& stop)
{
    while (!QFileInfo::exists(stop)) {
        try {
            auto journals = store::open_journal_store(path, testing::kTestPassword);
            std::cout << "read " << journals->journals().size() << std::endl;
        } catch (const store::StoreError& error) {
            // Kept out while a restore holds the store: waiting is right, failing is not.
            if (error.kind() != store::StoreError::Kind::Busy)
                std::cout << "failed: " << error.what() << std::endl;
        }
    }
    return 0;
}

// Adds entries one by one as the program does, saying each one once it is stored, until its
// input ends (then it closes the diary and quits) or it is killed.
int add_acked(const QString& path)
{
    auto journals = store::open_journal_store(path, testing::kTestPassword);
    const qint32 journal = journals->journal_by_name(QStringLiteral("甲"))->journal_id;
    std::atomic<bool> input_ended{false};
    std::thread watch([&] {
        while (std::fgetc(stdin) != EOF) {
        }
        input_ended = true;
    });
    for (int n = 1; !input_ended; ++n) {
        journals->add_entry(journal, QStringLiteral("2024-06-04"), QTime(11, 0), QStringLiteral("acked %1").arg(n));
        std::cout << "acked " << n << std::endl;
    }
    watch.join();
    return 0;
}

// Keeps the store locked as an engine's exclusive connection does, until its input ends.
int hold_exclusive(const QString& path)
{
    store::StoreHold hold(path, 1000);
    hold.make_exclusive(1000);
    std::cout << "held" << std::endl;
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3) {
        const std::string mode = argv[1];
        const QString path = QString::fromLocal8Bit(argv[2]);
        try {
            if (mode == kAddPairsMode)
                return add_pairs(path);
            if (mode == kSnapshotLoopMode && argc == 5)
                return snapshot_loop(path, QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
            if (mode == kCommitAndDieMode)
                return commit_and_die(path);
            if (mode == kHoldOpenMode)
                return hold_open(path);
            if (mode == kPurgeMode && argc == 4)
                return purge(path, QString::fromLocal8Bit(argv[3]));
            if (mode == kReadLoopMode && argc == 4)
                return read_loop(path, QString::fromLocal8Bit(argv[3]));
            if (mode == kAddAckedMode)
                return add_acked(path);
            if (mode == kHoldExclusiveMode)
                return hold_exclusive(path);
        } catch (const std::exception& error) {
            std::cout << "failed: " << error.what() << std::endl;
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    TestSnapshots test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_snapshots.moc"
