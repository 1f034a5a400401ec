// Moving a diary of an earlier build off the old shipped key: after start-up the store and every
// snapshot open with a fresh key the settings file holds and no longer with the old one, the
// files are owner-only, the entries are all there and the user is told once. A kill at any
// moment leaves a store that opens with a key the settings file holds, and the next start-up
// finishes the change. A store an earlier build keyed with a strong key as a passphrase goes to
// the raw form of that key, once, and never while another process has it open.
//
// The test binary is also its own child process (first argument a helper mode).

#include "frmJournal.h"
#include "journal_store.h"
#include "key_change.h"
#include "restore.h"
#include "rules.h"
#include "session.h"
#include "settings_file.h"
#include "snapshots.h"
#include "sqlite.h"
#include "startup.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>

namespace {

constexpr const char* kRekeyMode = "rekey";
constexpr const char* kHoldMode = "hold";

const QString kOldKey = store::kOldShippedDatabaseKey;
const QString kFixture = QStringLiteral(SORVIK_FIXTURES_DIR "/Xjournal-2026-12.mdb");
const QDateTime kFirstSnapshot(QDate(2024, 6, 1), QTime(21, 0, 0));
// An earlier build's diary and its snapshot, keyed with the tests' key as a passphrase.
const QString kEarlierDir = QStringLiteral(SORVIK_FIXTURES_DIR "/releases/debian12");
const QString kEarlierSnapshotName = QStringLiteral("Xjournal-20261216-230000.mdb");

unsigned mode_of(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 0777;
}

bool opens_with(const QString& path, const QString& key)
{
    try {
        store::Database::open_existing(path, key.toUtf8(), 1000);
        return true;
    } catch (const store::StoreError&) {
        return false;
    }
}

snapshots::Fingerprint contents_of(const QString& path, const QString& key)
{
    return snapshots::fingerprint_of(store::Database::open_existing(path, key.toUtf8(), 1000));
}

platform::SettingsFileValues settings_of(const QString& dir)
{
    const auto result = platform::read_settings_file(QDir(dir).filePath(platform::kSettingsFileName));
    if (!result.values)
        qFatal("unreadable settings: %s", qPrintable(result.detail));
    return *result.values;
}

upkeep::KeyFiles files_of(const QString& dir)
{
    const QDir folder(dir);
    return {folder.filePath(platform::kStoreFileName), folder.filePath(platform::kSettingsFileName),
            folder.filePath(snapshots::kSnapshotFolderName)};
}

// A program folder as an earlier build left it: the fixture diary under the old key, the
// settings file holding that key, two snapshots, a copy a killed snapshot left, all readable by
// everyone.
void place_earlier_install(const QString& dir)
{
    const upkeep::KeyFiles files = files_of(dir);
    QFile::remove(files.store_path);
    if (!QFile::copy(kFixture, files.store_path))
        qFatal("cannot copy the fixture");
    QFile settings(files.settings_path);
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        settings.write("; the user's note\r\n[General]\r\ndatabase_password=418207\r\n"
                       "contact_mail_address=me@example.com\r\n") < 0)
        qFatal("cannot write the settings file");
    settings.close();
    for (int n = 0; n < 2; ++n) {
        const auto written = snapshots::write_snapshot(files.store_path, kOldKey, files.backup_dir,
                                                   kFirstSnapshot.addDays(n));
        if (written.status != snapshots::SnapshotOutcome::Status::Written)
            qFatal("cannot write a snapshot: %s", written.detail.c_str());
        ::chmod(QFile::encodeName(written.path).constData(), 0644);
    }
    QFile::copy(kFixture, QDir(files.backup_dir).filePath(QStringLiteral(".") + snapshots::snapshot_file_name(kFirstSnapshot) +
                                                          QStringLiteral(".4242.partial")));
    for (const QString& path : {files.store_path, files.settings_path})
        ::chmod(QFile::encodeName(path).constData(), 0644);
    ::chmod(QFile::encodeName(files.backup_dir).constData(), 0755);
}

bool opens_in(const QString& path, store::KeyForm form)
{
    try {
        store::Database::open_existing(path, testing::kTestPassword.toUtf8(), form, 1000);
        return true;
    } catch (const store::StoreError&) {
        return false;
    }
}

// A program folder as an earlier build left it with a strong key: the diary and a snapshot,
// both keyed with it as a passphrase.
void place_passphrase_install(const QString& dir)
{
    const upkeep::KeyFiles files = files_of(dir);
    QFile::remove(files.store_path);
    QDir().mkpath(files.backup_dir);
    if (!QFile::copy(QDir(kEarlierDir).filePath(QStringLiteral("diary.mdb")), files.store_path) ||
        !QFile::copy(QDir(kEarlierDir).filePath(QStringLiteral("backup/") + kEarlierSnapshotName),
                     QDir(files.backup_dir).filePath(kEarlierSnapshotName)))
        qFatal("cannot copy the earlier build's diary");
    for (const QString& path : {files.store_path, QDir(files.backup_dir).filePath(kEarlierSnapshotName)})
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ::chmod(QFile::encodeName(files.backup_dir).constData(), 0700);
    testing::write_settings(dir);
}

// What a finished move to the raw form leaves: the store under the raw form alone, all it held.
QString check_raw(const QString& dir, const snapshots::Fingerprint& before)
{
    const QString store_path = files_of(dir).store_path;
    if (!opens_in(store_path, store::KeyForm::Raw) || opens_in(store_path, store::KeyForm::Passphrase))
        return QStringLiteral("the store is not under the raw form alone");
    if (contents_of(store_path, testing::kTestPassword) != before)
        return QStringLiteral("entries changed");
    if (QFile::exists(store_path + QStringLiteral("-journal")))
        return QStringLiteral("a rollback journal is left beside the store");
    if (settings_of(dir).database_password != testing::kTestPassword)
        return QStringLiteral("the key changed");
    return QString();
}

QString journal_mode_of(const QString& path, const QString& key)
{
    auto db = store::Database::open_existing(path, key.toUtf8(), 1000);
    store::Statement mode(db, "PRAGMA journal_mode");
    return mode.step() ? mode.column_text(0) : QString();
}

// What a kill between a re-key's commit and its connection's close leaves: the file under the
// new key, still in rollback mode, and beside it the journal with its header zeroed (no longer
// hot) ahead of the old pages.
void leave_a_dead_journal_beside(const QString& path, const QString& key)
{
    store::Database::open_existing(path, key.toUtf8(), 1000).exec("PRAGMA journal_mode = DELETE");
    QFile journal(path + QStringLiteral("-journal"));
    if (!journal.open(QIODevice::WriteOnly) ||
        journal.write(QByteArray(512, '\0') + QByteArray(8192, '\x5a')) != 512 + 8192)
        qFatal("cannot write the journal");
}

// What every moment of a change must leave: a store that opens with a key the settings file
// holds, with all that it held.
QString check_openable(const QString& dir, const snapshots::Fingerprint& before)
{
    const upkeep::KeyFiles files = files_of(dir);
    const auto values = settings_of(dir);
    for (const QString& key : {values.database_password, values.database_password_pending}) {
        if (!key.isEmpty() && opens_with(files.store_path, key))
            return contents_of(files.store_path, key) == before ? QString() : QStringLiteral("entries changed");
    }
    return QStringLiteral("the store opens with no key of the settings file");
}

// What a finished change leaves.
QString check_finished(const QString& dir, const snapshots::Fingerprint& before)
{
    const upkeep::KeyFiles files = files_of(dir);
    const auto values = settings_of(dir);
    const QString key = values.database_password;
    if (!values.database_password_pending.isEmpty())
        return QStringLiteral("a pending key is left");
    if (store::key_is_weak(key) || key.size() != 64)
        return QStringLiteral("the key is not a fresh one: ") + key;
    if (!opens_with(files.store_path, key) || opens_with(files.store_path, kOldKey))
        return QStringLiteral("the store is not under the new key alone");
    if (contents_of(files.store_path, key) != before)
        return QStringLiteral("entries changed");
    if (QFile::exists(files.store_path + QStringLiteral("-journal")))
        return QStringLiteral("a rollback journal is left beside the store");
    const auto snapshots = snapshots::list_snapshots(files.backup_dir);
    if (snapshots.empty())
        return QStringLiteral("no snapshot is left");
    for (const auto& snapshot : snapshots) {
        if (!opens_with(snapshot.path, key) || opens_with(snapshot.path, kOldKey))
            return snapshot.path + QStringLiteral(" is not under the new key alone");
        if (journal_mode_of(snapshot.path, key) != QLatin1String("delete"))
            return snapshot.path + QStringLiteral(" no longer keeps a rollback journal");
    }
    const QStringList everything = QDir(files.backup_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (everything.size() != int(snapshots.size()))
        return QStringLiteral("backup/ holds more than its snapshots: ") + everything.join(QLatin1Char(' '));
    return QString();
}

// The helper: a start-up's key change, killed by itself after its n-th step (0: runs through).
int rekey_and_stop(const QString& dir, int stop_after)
{
    const auto values = settings_of(dir);
    int steps = 0;
    const upkeep::KeyChange change = upkeep::replace_weak_key(
        files_of(dir), values.database_password, values.database_password_pending,
        [&](upkeep::KeyChangeStep) {
            if (++steps == stop_after)
                std::raise(SIGKILL);
        });
    std::cout << (change.finished_now ? "finished" : "not finished") << std::endl;
    return 0;
}

// The helper: another copy of the program with the diary open, until its input ends.
int hold_open(const QString& dir)
{
    const auto diary = store::open_journal_store(files_of(dir).store_path, testing::kTestPassword);
    std::cout << "open " << diary->journals().size() << std::endl;
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << "still reads " << diary->journals().size() << std::endl;
    return 0;
}

} // namespace

class TestKeyChange : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    void an_earlier_install_is_rekeyed_at_start_up_and_told_once()
    {
        testing::TempStore temp;
        place_earlier_install(temp.dir());
        const upkeep::KeyFiles files = files_of(temp.dir());
        const snapshots::Fingerprint before = contents_of(files.store_path, kOldKey);
        {
            testing::MessageBoxes boxes;
            const auto session = app::start_diary(*qApp, temp.dir());
            QVERIFY(session);
            QCOMPARE(boxes.shown().size(), size_t(1));
            QCOMPARE(boxes.shown().front().style, platform::kStyleInformation);
            QVERIFY(boxes.shown().front().prompt.contains(QStringLiteral("新的随机数据库密码")));
            QVERIFY(!boxes.shown().front().prompt.contains(settings_of(temp.dir()).database_password));
            // The window works on the re-keyed diary, and its log is owner-only too.
            const auto journal = session->diary().store().journal_by_name(QStringLiteral("旧日记"));
            QVERIFY(journal);
            QCOMPARE(session->diary().entries_of_day(journal->journal_id, QStringLiteral("2026/12/15")).size(), size_t(2));
            QCOMPARE(mode_of(files.store_path + QStringLiteral("-wal")), 0600u);
            QCOMPARE(mode_of(files.store_path + QStringLiteral("-shm")), 0600u);
            session->main_window()->close();
        }
        testing::delete_all_windows();
        const QString finished = check_finished(temp.dir(), before);
        QVERIFY2(finished.isEmpty(), qPrintable(finished));
        QCOMPARE(mode_of(files.store_path), 0600u);
        QCOMPARE(mode_of(files.settings_path), 0600u);
        QCOMPARE(mode_of(files.backup_dir), 0700u);
        for (const auto& snapshot : snapshots::list_snapshots(files.backup_dir))
            QCOMPARE(mode_of(snapshot.path), 0600u);
        // The rest of the settings file stays as the user had it.
        QFile settings(files.settings_path);
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QCOMPARE(settings.readAll(), "; the user's note\r\n[General]\r\ndatabase_password=" +
                                         settings_of(temp.dir()).database_password.toUtf8() +
                                         "\r\ncontact_mail_address=me@example.com\r\n");

        // Once: the next start-up says nothing and changes nothing.
        const QByteArray settings_hash = testing::file_hash(files.settings_path);
        testing::MessageBoxes boxes;
        const auto again = app::start_diary(*qApp, temp.dir());
        QVERIFY(again);
        QVERIFY(boxes.shown().empty());
        QCOMPARE(testing::file_hash(files.settings_path), settings_hash);
        again->main_window()->close();
    }

    void a_store_in_use_is_left_for_a_later_start_up()
    {
        testing::TempStore temp;
        place_earlier_install(temp.dir());
        const upkeep::KeyFiles files = files_of(temp.dir());
        const snapshots::Fingerprint before = contents_of(files.store_path, kOldKey);
        {
            // Another copy of the program has the diary open: its key must keep working.
            auto other = store::open_journal_store(files.store_path, kOldKey);
            const upkeep::KeyChange change = upkeep::replace_weak_key(files, kOldKey, QString());
            QVERIFY(!change.finished_now);
            QCOMPARE(change.key, kOldKey);
            QVERIFY(other->journal_by_name(QStringLiteral("旧日记")));
        }
        QVERIFY(opens_with(files.store_path, kOldKey));
        // The next start-up, alone, finishes with the key already chosen.
        const auto values = settings_of(temp.dir());
        QVERIFY(!values.database_password_pending.isEmpty());
        const upkeep::KeyChange change =
            upkeep::replace_weak_key(files, values.database_password, values.database_password_pending);
        QVERIFY2(change.finished_now, change.detail.c_str());
        QCOMPARE(change.key, values.database_password_pending);
        const QString finished = check_finished(temp.dir(), before);
        QVERIFY2(finished.isEmpty(), qPrintable(finished));
    }

    void a_snapshot_that_cannot_be_rekeyed_is_replaced()
    {
        testing::TempStore temp;
        place_earlier_install(temp.dir());
        const upkeep::KeyFiles files = files_of(temp.dir());
        const snapshots::Fingerprint before = contents_of(files.store_path, kOldKey);
        // Damaged past its first page: it opens with the old key, but rewriting every page fails.
        const QString damaged = snapshots::list_snapshots(files.backup_dir).front().path;
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() >= 2 * 4096);
        QVERIFY(file.seek(file.size() - 2000));
        QCOMPARE(file.write(QByteArray(100, '\x5a')), qint64(100));
        file.close();
        QVERIFY(opens_with(damaged, kOldKey));
        const upkeep::KeyChange change = upkeep::replace_weak_key(files, kOldKey, QString());
        QVERIFY2(change.finished_now, change.detail.c_str());
        QVERIFY(!QFile::exists(damaged));
        const QString finished = check_finished(temp.dir(), before);
        QVERIFY2(finished.isEmpty(), qPrintable(finished));
    }

    void a_journal_a_kill_left_past_a_rekey_is_removed()
    {
        testing::TempStore temp;
        place_earlier_install(temp.dir());
        const upkeep::KeyFiles files = files_of(temp.dir());
        const snapshots::Fingerprint before = contents_of(files.store_path, kOldKey);
        // Killed right after the store's re-key, then right after the first snapshot's.
        const auto kill_past = [&](upkeep::KeyChangeStep at) {
            return [&files, at](upkeep::KeyChangeStep step) {
                if (step != at)
                    return;
                const QString key = settings_of(QFileInfo(files.settings_path).path()).database_password_pending;
                if (step == upkeep::KeyChangeStep::StoreRekeyed)
                    leave_a_dead_journal_beside(files.store_path, key);
                for (const auto& snapshot : snapshots::list_snapshots(files.backup_dir)) {
                    if (step == upkeep::KeyChangeStep::SnapshotRekeyed && opens_with(snapshot.path, key))
                        leave_a_dead_journal_beside(snapshot.path, key);
                }
                throw std::runtime_error("killed");
            };
        };
        QVERIFY(!upkeep::replace_weak_key(files, kOldKey, QString(), kill_past(upkeep::KeyChangeStep::StoreRekeyed))
                     .finished_now);
        QVERIFY(QFile::exists(files.store_path + QStringLiteral("-journal")));
        auto values = settings_of(temp.dir());
        QVERIFY(!upkeep::replace_weak_key(files, values.database_password, values.database_password_pending,
                                         kill_past(upkeep::KeyChangeStep::SnapshotRekeyed))
                     .finished_now);
        QVERIFY(!QFile::exists(files.store_path + QStringLiteral("-journal")));
        QVERIFY(!QDir(files.backup_dir).entryList({QStringLiteral("*-journal")}).isEmpty());
        values = settings_of(temp.dir());
        const upkeep::KeyChange change =
            upkeep::replace_weak_key(files, values.database_password, values.database_password_pending);
        QVERIFY2(change.finished_now, change.detail.c_str());
        const QString finished = check_finished(temp.dir(), before);
        QVERIFY2(finished.isEmpty(), qPrintable(finished));
    }

    void an_earlier_form_is_rekeyed_raw_once_and_its_snapshot_still_restores()
    {
        testing::TempStore temp;
        place_passphrase_install(temp.dir());
        const upkeep::KeyFiles files = files_of(temp.dir());
        const QString old_snapshot = QDir(files.backup_dir).filePath(kEarlierSnapshotName);
        QVERIFY(opens_in(files.store_path, store::KeyForm::Passphrase));
        QVERIFY(!opens_in(files.store_path, store::KeyForm::Raw));
        const snapshots::Fingerprint before = contents_of(files.store_path, testing::kTestPassword);
        const QByteArray settings_hash = testing::file_hash(files.settings_path);
        {
            testing::MessageBoxes boxes;
            const auto session = app::start_diary(*qApp, temp.dir());
            QVERIFY(session);
            QCOMPARE(boxes.shown().size(), size_t(1));
            QCOMPARE(boxes.shown().front().style, platform::kStyleInformation);
            QVERIFY(boxes.shown().front().prompt.contains(QStringLiteral("较早版本的本程序再也打不开")));
            QVERIFY(!boxes.shown().front().prompt.contains(QStringLiteral("新的随机数据库密码")));
            const auto journal = session->diary().store().journal_by_name(QStringLiteral("随笔"));
            QVERIFY(journal);
            QCOMPARE(session->diary().entries_of_day(journal->journal_id, QStringLiteral("2026/12/15")).size(), size_t(2));
            session->main_window()->close();
        }
        testing::delete_all_windows();
        const QString raw = check_raw(temp.dir(), before);
        QVERIFY2(raw.isEmpty(), qPrintable(raw));
        QCOMPARE(testing::file_hash(files.settings_path), settings_hash);
        // The README's shell lines read it.
        QCOMPARE(testing::sqlcipher_shell(files.store_path, QStringLiteral("SELECT count(*) FROM entries;")),
                 QStringLiteral("4"));
        {
            // Once: the next start-up says nothing.
            testing::MessageBoxes boxes;
            const auto again = app::start_diary(*qApp, temp.dir());
            QVERIFY(again);
            QVERIFY(boxes.shown().empty());
            again->main_window()->close();
        }
        testing::delete_all_windows();

        // The snapshot keeps the form it was written in, and is offered and restored in it.
        QVERIFY(opens_in(old_snapshot, store::KeyForm::Passphrase));
        const auto offered = snapshots::verified_snapshots(files.backup_dir, testing::kTestPassword,
                                                           QDateTime::currentDateTime());
        const auto found = std::find_if(offered.begin(), offered.end(),
                                        [&](const snapshots::SnapshotInfo& info) { return info.path == old_snapshot; });
        QVERIFY(found != offered.end());
        snapshots::restore_snapshot(*found, files.store_path, testing::kTestPassword, QDateTime::currentDateTime());
        QCOMPARE(contents_of(files.store_path, testing::kTestPassword), found->contents);
        QVERIFY(upkeep::replace_weak_key(files, testing::kTestPassword, QString()).finished_now);
        QVERIFY(opens_in(files.store_path, store::KeyForm::Raw));
    }

    void another_process_with_the_diary_open_defers_the_raw_form()
    {
        testing::TempStore temp;
        place_passphrase_install(temp.dir());
        const upkeep::KeyFiles files = files_of(temp.dir());
        const snapshots::Fingerprint before = contents_of(files.store_path, testing::kTestPassword);
        {
            testing::Child other({QString::fromLatin1(kHoldMode), temp.dir()});
            QCOMPARE(other.read_line(), QByteArray("open 2"));
            const upkeep::KeyChange change = upkeep::replace_weak_key(files, testing::kTestPassword, QString());
            QVERIFY(!change.finished_now);
            QCOMPARE(change.key, testing::kTestPassword);
            QVERIFY(!change.detail.empty());
            // Its connection goes on reading, and the store is as it was.
            other.write("\n");
            QCOMPARE(other.read_line(), QByteArray("still reads 2"));
            other.close_input();
            QVERIFY(other.wait_for_exit());
        }
        QVERIFY(opens_in(files.store_path, store::KeyForm::Passphrase));
        // Alone, the next start-up moves it.
        QVERIFY(upkeep::replace_weak_key(files, testing::kTestPassword, QString()).finished_now);
        const QString raw = check_raw(temp.dir(), before);
        QVERIFY2(raw.isEmpty(), qPrintable(raw));
    }

    void a_journal_a_kill_left_past_the_raw_form_is_removed()
    {
        testing::TempStore temp;
        place_passphrase_install(temp.dir());
        const upkeep::KeyFiles files = files_of(temp.dir());
        const snapshots::Fingerprint before = contents_of(files.store_path, testing::kTestPassword);
        const upkeep::KeyChange killed =
            upkeep::replace_weak_key(files, testing::kTestPassword, QString(), [&](upkeep::KeyChangeStep) {
                leave_a_dead_journal_beside(files.store_path, testing::kTestPassword);
                throw std::runtime_error("killed");
            });
        QVERIFY(!killed.finished_now);
        QVERIFY(QFile::exists(files.store_path + QStringLiteral("-journal")));
        const upkeep::KeyChange next = upkeep::replace_weak_key(files, testing::kTestPassword, QString());
        QVERIFY(next.finished_now); // the user is told now
        const QString raw = check_raw(temp.dir(), before);
        QVERIFY2(raw.isEmpty(), qPrintable(raw));
    }

    void a_strong_key_that_cannot_be_given_raw_is_replaced()
    {
        testing::TempStore temp;
        const upkeep::KeyFiles files = files_of(temp.dir());
        // Keyed with a long key the user typed: strong, but no 64 hex digits.
        const QString own_words = QStringLiteral("Kq7#pW2!zR9@vL4$mN8&xT3^bY6*cH1%");
        QVERIFY(!store::key_is_weak(own_words));
        store::rekey_store(files.store_path, testing::kTestPassword.toUtf8(), own_words.toUtf8());
        testing::write_settings(temp.dir(), own_words);
        const snapshots::Fingerprint before = contents_of(files.store_path, own_words);
        const upkeep::KeyChange change = upkeep::replace_weak_key(files, own_words, QString());
        QVERIFY2(change.finished_now, change.detail.c_str());
        QVERIFY(store::has_raw_form(change.key.toUtf8()));
        QCOMPARE(settings_of(temp.dir()).database_password, change.key);
        QVERIFY(!opens_with(files.store_path, own_words));
        store::Database::open_existing(files.store_path, change.key.toUtf8(), store::KeyForm::Raw, 1000);
        QCOMPARE(contents_of(files.store_path, change.key), before);
    }

    void a_kill_during_the_raw_form_loses_nothing_data()
    {
        QTest::addColumn<int>("stop_after");
        QTest::addColumn<int>("kill_after_ms");
        QTest::newRow("store re-keyed") << 1 << -1;
        for (int round = 0; round < 8; ++round)
            QTest::addRow("random kill %d", round) << 0 << int(QRandomGenerator::global()->bounded(300));
    }
    void a_kill_during_the_raw_form_loses_nothing()
    {
        QFETCH(int, stop_after);
        QFETCH(int, kill_after_ms);
        testing::TempStore temp;
        place_passphrase_install(temp.dir());
        const QString store_path = files_of(temp.dir()).store_path;
        const snapshots::Fingerprint before = contents_of(store_path, testing::kTestPassword);

        testing::Child child({QString::fromLatin1(kRekeyMode), temp.dir(), QString::number(stop_after)});
        if (kill_after_ms >= 0) {
            QTest::qSleep(kill_after_ms);
            child.kill();
        }
        child.wait_for_exit(60000);
        if (stop_after > 0)
            QVERIFY2(child.was_killed(), qPrintable(child.describe_end()));
        QCOMPARE(contents_of(store_path, testing::kTestPassword), before);
        const upkeep::KeyChange change = upkeep::replace_weak_key(files_of(temp.dir()), testing::kTestPassword, QString());
        QVERIFY2(change.detail.empty() || change.finished_now, change.detail.c_str());
        const QString raw = check_raw(temp.dir(), before);
        QVERIFY2(raw.isEmpty(), qPrintable(raw));
    }

    // After each step in turn, then at random moments.
    void a_kill_at_any_moment_leaves_a_diary_that_opens_data()
    {
        QTest::addColumn<int>("stop_after");
        QTest::addColumn<int>("kill_after_ms");
        QTest::newRow("pending key written") << 1 << -1;
        QTest::newRow("store re-keyed") << 2 << -1;
        QTest::newRow("first snapshot re-keyed") << 3 << -1;
        QTest::newRow("both snapshots re-keyed") << 4 << -1;
        QTest::newRow("settings finished") << 5 << -1;
        for (int round = 0; round < 8; ++round)
            QTest::addRow("random kill %d", round) << 0 << int(QRandomGenerator::global()->bounded(600));
    }
    void a_kill_at_any_moment_leaves_a_diary_that_opens()
    {
        QFETCH(int, stop_after);
        QFETCH(int, kill_after_ms);
        testing::TempStore temp;
        place_earlier_install(temp.dir());
        const snapshots::Fingerprint before = contents_of(files_of(temp.dir()).store_path, kOldKey);

        testing::Child child({QString::fromLatin1(kRekeyMode), temp.dir(), QString::number(stop_after)});
        if (kill_after_ms >= 0) {
            QTest::qSleep(kill_after_ms);
            child.kill();
        }
        child.wait_for_exit(60000);
        if (stop_after > 0)
            QVERIFY2(child.was_killed(), qPrintable(child.describe_end()));
        const QString openable = check_openable(temp.dir(), before);
        QVERIFY2(openable.isEmpty(), qPrintable(openable));

        // The next start-up finishes the change.
        const auto values = settings_of(temp.dir());
        const upkeep::KeyChange change =
            upkeep::replace_weak_key(files_of(temp.dir()), values.database_password, values.database_password_pending);
        QVERIFY2(change.detail.empty() || change.finished_now, change.detail.c_str());
        const QString finished = check_finished(temp.dir(), before);
        QVERIFY2(finished.isEmpty(), qPrintable(finished));
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == kRekeyMode)
        return rekey_and_stop(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (argc == 3 && std::string(argv[1]) == kHoldMode)
        return hold_open(QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    TestKeyChange test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_key_change.moc"
