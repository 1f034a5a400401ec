// Damaged and foreign diary files at start-up: each is refused with a message that says what is
// wrong, no window stays open, and the file is left exactly as it was.

#include "file_check.h"
#include "frmJournal.h"
#include "helpviewer.h"
#include "journal_store.h"
#include "make_store.h"
#include "messagebox.h"
#include "rules.h"
#include "settings.h"
#include "snapshots.h"
#include "sqlite.h"
#include "startup.h"
#include "session.h"
#include "testsupport.h"
#include "window_registry.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QLabel>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <sqlcipher/sqlite3.h>

#include <functional>

namespace {

// The message handler before a test set its own, to pass on what it does not drop.
QtMessageHandler handler_before_css = nullptr;

// A flipped byte in a style sheet makes Qt's style sheet parser complain, as it should; any other
// warning still fails the test.
void drop_style_sheet_complaints(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QCssParser::")))
        return;
    handler_before_css(type, context, message);
}

constexpr qint64 kPage = store::kCipherPageSize;

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A diary with a journal and enough writing to fill several pages, checkpointed into the file.
void fill_diary(const QString& path)
{
    auto diary = store::open_journal_store(path, testing::kTestPassword);
    const qint32 journal = diary->add_journal(QStringLiteral("日常"), QString());
    for (int i = 0; i < 40; ++i)
        diary->add_entry(journal, QStringLiteral("2026-12-%1").arg(1 + i % 28), QTime(8, i),
                         QString(700, QChar(0x65E5 + i)));
}

// A message as the reader sees it.
QString readable(const QString& prompt) { return prompt; }

// The file's SHA-256 in hex, read by another process.
QByteArray sha256_elsewhere(const QString& path)
{
    if (!QFile::exists(path))
        return {};
    testing::Child::Options options;
    options.program = QStringLiteral("sha256sum");
    testing::Child child({path}, options);
    child.wait_for_exit();
    return child.output().left(64);
}

// A plain SQLite file with the diary's tables, as another program might leave it.
void make_plain_sqlite(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE journals(journal_id INTEGER PRIMARY KEY, name TEXT, password TEXT, protected TEXT);"
                 "CREATE TABLE entries(journal_id INTEGER, entry_date TEXT, entry_time TEXT, entry TEXT);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void make_with_schema(const QString& path, const char* sql)
{
    auto db = store::Database::create_new(path, testing::kTestPassword.toUtf8());
    db.exec(sql);
}

using Damage = std::function<void(const QString& path)>;

} // namespace

Q_DECLARE_METATYPE(Damage)

// What the restore's window showed each time its step's text was painted.
class StepsPainted : public QObject {
public:
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("lblStep")) {
            const QString text = static_cast<QLabel*>(watched)->text();
            if (texts.isEmpty() || texts.back() != text)
                texts << text;
        }
        return false;
    }
};

class TestDamaged : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    void damaged_and_foreign_files_are_refused_at_start_up_and_left_untouched_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("says");

        const QString damaged = QStringLiteral("已损坏");
        const QString undecryptable = QStringLiteral("密码不对，或者文件已损坏");
        const QString incomplete = QStringLiteral("缺少必要的表或列");

        QTest::newRow("0-byte file") << Damage([](const QString& path) { write_all(path, {}); })
                                     << QStringLiteral("是空的");
        QTest::newRow("truncated inside a page") << Damage([](const QString& path) {
            const QByteArray bytes = read_all(path);
            write_all(path, bytes.left(bytes.size() - kPage / 2));
        }) << damaged;
        QTest::newRow("truncated by whole pages") << Damage([](const QString& path) {
            const QByteArray bytes = read_all(path);
            write_all(path, bytes.left(bytes.size() - 2 * kPage));
        }) << damaged;
        QTest::newRow("byte flipped in the first page") << Damage([](const QString& path) {
            QByteArray bytes = read_all(path);
            bytes[kPage / 2] = static_cast<char>(bytes[kPage / 2] ^ 0x01);
            write_all(path, bytes);
        }) << undecryptable;
        QTest::newRow("byte flipped in the last page") << Damage([](const QString& path) {
            QByteArray bytes = read_all(path);
            const qint64 at = bytes.size() - kPage + 100;
            bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
            write_all(path, bytes);
        }) << damaged;
        QTest::newRow("byte flipped in a middle page") << Damage([](const QString& path) {
            QByteArray bytes = read_all(path);
            const qint64 at = (bytes.size() / kPage / 2) * kPage + 2000;
            bytes[at] = static_cast<char>(bytes[at] ^ 0x80);
            write_all(path, bytes);
        }) << damaged;
        QTest::newRow("random bytes") << Damage([](const QString& path) {
            QByteArray bytes(8 * kPage, Qt::Uninitialized);
            QRandomGenerator(20261215).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                                 bytes.size() / int(sizeof(quint32)));
            write_all(path, bytes);
        }) << undecryptable;
        QTest::newRow("plain SQLite file") << Damage([](const QString& path) {
            QFile::remove(path);
            make_plain_sqlite(path);
        }) << QStringLiteral("没有加密");
        QTest::newRow("keyed with another password") << Damage([](const QString& path) {
            QFile::remove(path);
            tools::make_store(path, QStringLiteral("another password"));
        }) << undecryptable;
        QTest::newRow("missing a table") << Damage([](const QString& path) {
            QFile::remove(path);
            make_with_schema(path, "CREATE TABLE journals(journal_id INTEGER PRIMARY KEY, name TEXT,"
                                   " password TEXT, protected TEXT)");
        }) << incomplete;
        QTest::newRow("missing a column") << Damage([](const QString& path) {
            QFile::remove(path);
            make_with_schema(path, "CREATE TABLE journals(journal_id INTEGER PRIMARY KEY, name TEXT, password TEXT);"
                                   "CREATE TABLE entries(journal_id INTEGER, entry_date TEXT, entry_time TEXT,"
                                   " entry TEXT)");
        }) << incomplete;
    }
    void damaged_and_foreign_files_are_refused_at_start_up_and_left_untouched()
    {
        QFETCH(Damage, damage);
        QFETCH(QString, says);
        testing::TempStore temp;
        fill_diary(temp.path());
        damage(temp.path());
        // Owner-only, as the build places it: the warning about a readable diary is not this test's.
        QFile::setPermissions(temp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        testing::write_settings(temp.dir());
        const QByteArray before = testing::file_hash(temp.path());

        testing::MessageBoxes boxes;
        auto session = app::start_diary(*qApp, temp.dir());
        const bool started = session != nullptr;
        // Damage deep in the file is found by the check that runs once the window is up.
        QTRY_COMPARE(boxes.shown().size(), size_t(1));
        QTRY_VERIFY(!testing::shown<frmJournal>());
        session.reset(); // the program ends and lets go of the file
        QVERIFY(!started || QTest::currentDataTag() != QLatin1String("0-byte file"));
        const auto& box = boxes.shown().front();
        QCOMPARE(box.style, platform::kStyleCritical);
        QVERIFY2(box.prompt.contains(says), qPrintable(box.prompt));
        QVERIFY2(box.prompt.contains(QDir::toNativeSeparators(temp.path())), qPrintable(box.prompt));
        QVERIFY(!box.prompt.contains(testing::kTestPassword));

        QCOMPARE(testing::file_hash(temp.path()), before);
        // A log the program's connection made beside a damaged file stays (nothing may
        // checkpoint into the file, which deletes the log), but it holds nothing.
        QCOMPARE(QFileInfo(temp.path() + QStringLiteral("-wal")).size(), 0);
        QVERIFY(!QFile::exists(temp.path() + QStringLiteral("-journal")));
    }

    // With a good snapshot beside the program, the same files are offered the snapshot; taking
    // it starts the diary on the snapshot's rows, with the broken file kept aside as it was.
    void a_snapshot_takes_the_place_of_a_broken_diary_data()
    {
        damaged_and_foreign_files_are_refused_at_start_up_and_left_untouched_data();
    }
    void a_snapshot_takes_the_place_of_a_broken_diary()
    {
        QFETCH(Damage, damage);
        testing::TempStore temp;
        fill_diary(temp.path());
        const QString backup = QDir(temp.dir()).filePath(snapshots::kSnapshotFolderName);
        const QDateTime taken = QDateTime::currentDateTime().addDays(-2);
        QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup, taken).status,
                 snapshots::SnapshotOutcome::Status::Written);
        damage(temp.path());
        QFile::setPermissions(temp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        testing::write_settings(temp.dir());
        const QByteArray broken = testing::file_hash(temp.path());

        testing::MessageBoxes boxes(platform::kAnswerYes);
        StepsPainted painted;
        qApp->installEventFilter(&painted);
        auto session = app::start_diary(*qApp, temp.dir());
        QTRY_COMPARE(boxes.shown().size(), size_t(2));
        qApp->removeEventFilter(&painted);
        // The restore's own window named its steps as it went, the check of the snapshot and the
        // writing back among them.
        QVERIFY2(painted.texts.contains(QStringLiteral("正在从备份恢复：检查备份……")), qPrintable(painted.texts.join('|')));
        QVERIFY2(painted.texts.contains(QStringLiteral("正在从备份恢复：写回日记文件……")), qPrintable(painted.texts.join('|')));
        const QString offer = readable(boxes.shown().front().prompt);
        QCOMPARE(boxes.shown().front().style, platform::kStyleRestoreOffer);
        // The program's own way of showing a day and a time, and 本 for journals, 篇 for entries.
        QVERIFY2(offer.contains(store::date_text(taken.date()) + QLatin1Char(' ') + store::time_text(taken.time())),
                 qPrintable(offer));
        QVERIFY2(offer.contains(QStringLiteral("1 本日记、40 篇。")), qPrintable(offer));
        QVERIFY2(offer.contains(QStringLiteral("之后写的日记可能不在其中")), qPrintable(offer));
        QVERIFY2(!offer.contains(QStringLiteral("密码不对")), qPrintable(offer));
        const QString done = readable(boxes.shown().at(1).prompt);
        QCOMPARE(boxes.shown().at(1).style, platform::kStyleInformation);
        QVERIFY2(done.startsWith(QStringLiteral("已从备份恢复")), qPrintable(done));
        QVERIFY(session);
        QTRY_VERIFY(session->main_window());
        QPointer<upkeep::WholeFileCheck> check = session->findChild<upkeep::WholeFileCheck*>();
        QTRY_VERIFY(check.isNull());
        QCOMPARE(boxes.shown().size(), size_t(2));
        session.reset();

        const auto restored = store::open_journal_store(temp.path(), testing::kTestPassword);
        QCOMPARE(testing::entries_of_journal(*restored, restored->journals().at(0).journal_id).size(), size_t(40));
        // An empty file holds nothing to set aside.
        const QStringList aside = QDir(temp.dir()).entryList({QStringLiteral("Xjournal.mdb.damaged-*[0-9]")}, QDir::Files);
        QCOMPARE(aside.size(), QTest::currentDataTag() == QLatin1String("0-byte file") ? 0 : 1);
        if (!aside.isEmpty())
            QCOMPARE(testing::file_hash(QDir(temp.dir()).filePath(aside.front())), broken);
    }

    // Damage found by the check while the program runs: an entry stored just before is only in
    // the log. Answered either way, the damaged file and its log stay byte for byte as they were
    // (closing the program's connections never checkpoints into them); restored, the entry is
    // back in the diary and the message says so.
    void damage_found_while_running_keeps_the_pair_and_the_latest_entry_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("restored") << platform::kAnswerYes;
        QTest::newRow("declined") << platform::kAnswerNo;
    }
    void damage_found_while_running_keeps_the_pair_and_the_latest_entry()
    {
        QFETCH(int, answer);
        testing::TempStore temp;
        fill_diary(temp.path());
        const QString backup = QDir(temp.dir()).filePath(snapshots::kSnapshotFolderName);
        QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup,
                                       QDateTime::currentDateTime().addDays(-1))
                     .status,
                 snapshots::SnapshotOutcome::Status::Written);
        QByteArray bytes = read_all(temp.path());
        const qint64 at = (bytes.size() / kPage / 2) * kPage + 2000;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x80);
        write_all(temp.path(), bytes);
        QFile::setPermissions(temp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        testing::write_settings(temp.dir());

        testing::MessageBoxes boxes(answer);
        auto session = app::start_diary(*qApp, temp.dir());
        QVERIFY(session);
        // Before the check's report is handled (it is queued to this thread).
        const qint32 journal = session->diary().journals().at(0).journal_id;
        session->diary().add_entry(journal, QStringLiteral("2026-12-30"), QTime(21, 0), QStringLiteral("最后一篇"));
        // Hashed by another process: closing a descriptor of the file here would drop our locks.
        const QByteArray store_hash = sha256_elsewhere(temp.path());
        const QByteArray log_hash = sha256_elsewhere(temp.path() + QStringLiteral("-wal"));
        QVERIFY(!log_hash.isEmpty());

        QTRY_VERIFY(!boxes.shown().empty());
        QCOMPARE(boxes.shown().front().style, platform::kStyleRestoreOffer);
        if (answer == platform::kAnswerNo) {
            QTRY_VERIFY(!testing::shown<frmJournal>());
            session.reset();
            QCOMPARE(testing::file_hash(temp.path()).toHex(), store_hash);
            QCOMPARE(testing::file_hash(temp.path() + QStringLiteral("-wal")).toHex(), log_hash);
            return;
        }
        QTRY_COMPARE(boxes.shown().size(), size_t(2));
        const QString done = readable(boxes.shown().at(1).prompt);
        QVERIFY2(done.contains(QStringLiteral("已从备份恢复")) && done.contains(QStringLiteral("找回了备份中没有的 1 篇")),
                 qPrintable(done));
        QTRY_VERIFY(session->main_window());
        QPointer<upkeep::WholeFileCheck> check = session->findChild<upkeep::WholeFileCheck*>();
        QTRY_VERIFY(check.isNull());
        session.reset();

        const QStringList aside =
            QDir(temp.dir()).entryList({QStringLiteral("Xjournal.mdb.damaged-*")}, QDir::Files, QDir::Name);
        QCOMPARE(aside, QStringList({aside.value(0), aside.value(0) + QStringLiteral("-wal")}));
        QCOMPARE(testing::file_hash(QDir(temp.dir()).filePath(aside.at(0))).toHex(), store_hash);
        QCOMPARE(testing::file_hash(QDir(temp.dir()).filePath(aside.at(1))).toHex(), log_hash);
        const auto restored = store::open_journal_store(temp.path(), testing::kTestPassword);
        const auto entries = restored->entries_of_day(journal, QStringLiteral("2026-12-30"));
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries.front().entry, QStringLiteral("最后一篇"));
    }

    // The program writes nothing before its check says the file is sound: the damaged file is set
    // aside exactly as it was, and no log is set aside beside it when there was none.
    void nothing_is_written_before_the_check_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("restored") << platform::kAnswerYes;
        QTest::newRow("declined") << platform::kAnswerNo;
    }
    void nothing_is_written_before_the_check()
    {
        QFETCH(int, answer);
        testing::TempStore temp;
        fill_diary(temp.path());
        // As an earlier build leaves it: the program would record the date formats it learns.
        temp.exec("DROP TABLE IF EXISTS date_formats");
        const QString backup = QDir(temp.dir()).filePath(snapshots::kSnapshotFolderName);
        QCOMPARE(snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup,
                                           QDateTime::currentDateTime().addDays(-1))
                     .status,
                 snapshots::SnapshotOutcome::Status::Written);
        QByteArray bytes = read_all(temp.path());
        const qint64 at = (bytes.size() / kPage / 2) * kPage + 2000;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x80);
        write_all(temp.path(), bytes);
        QVERIFY(!QFile::exists(temp.path() + QStringLiteral("-wal")));
        testing::write_settings(temp.dir());
        const QByteArray before = testing::file_hash(temp.path());

        testing::MessageBoxes boxes(answer);
        auto session = app::start_diary(*qApp, temp.dir());
        QVERIFY(session);
        QTRY_VERIFY(!boxes.shown().empty());
        QCOMPARE(boxes.shown().front().style, platform::kStyleRestoreOffer);
        if (answer == platform::kAnswerYes)
            QTRY_VERIFY(session->main_window());
        else
            QTRY_VERIFY(!testing::shown<frmJournal>());
        session.reset();
        if (answer == platform::kAnswerNo) {
            QCOMPARE(testing::file_hash(temp.path()), before);
            QCOMPARE(QFileInfo(temp.path() + QStringLiteral("-wal")).size(), 0);
            return;
        }
        const QStringList aside =
            QDir(temp.dir()).entryList({QStringLiteral("Xjournal.mdb.damaged-*")}, QDir::Files, QDir::Name);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(testing::file_hash(QDir(temp.dir()).filePath(aside.at(0))), before);
    }

    void no_snapshot_is_offered_for_a_wrong_key_or_when_none_is_good_data()
    {
        QTest::addColumn<bool>("wrong_key");
        QTest::newRow("wrong database password") << true;
        QTest::newRow("the only snapshot damaged") << false;
    }
    void no_snapshot_is_offered_for_a_wrong_key_or_when_none_is_good()
    {
        QFETCH(bool, wrong_key);
        testing::TempStore temp;
        fill_diary(temp.path());
        const QString backup = QDir(temp.dir()).filePath(snapshots::kSnapshotFolderName);
        const auto written = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup,
                                                   QDateTime::currentDateTime().addDays(-2));
        QCOMPARE(written.status, snapshots::SnapshotOutcome::Status::Written);
        if (wrong_key) {
            testing::write_settings(temp.dir(), QStringLiteral("not the key"));
        } else {
            write_all(temp.path(), {});
            QByteArray bytes = read_all(written.path);
            bytes[kPage / 2] = static_cast<char>(bytes[kPage / 2] ^ 0x01);
            write_all(written.path, bytes);
            testing::write_settings(temp.dir());
        }
        testing::MessageBoxes boxes(platform::kAnswerYes);
        QVERIFY(!app::start_diary(*qApp, temp.dir()));
        QCOMPARE(boxes.shown().size(), size_t(1));
        QCOMPARE(boxes.shown().front().style, platform::kStyleCritical);
        QVERIFY(QDir(temp.dir()).entryList({QStringLiteral("Xjournal.mdb.damaged-*")}).isEmpty());
    }

    void a_sound_diary_passes_the_check_and_stays_open()
    {
        testing::TempStore temp;
        fill_diary(temp.path());
        testing::write_settings(temp.dir());
        testing::MessageBoxes boxes;
        const auto session = app::start_diary(*qApp, temp.dir());
        QVERIFY(session);
        const testing::CheckCatcher check(&session->upkeep());
        QPointer<frmJournal> window = session->main_window();
        QVERIFY(window);
        QTRY_VERIFY(check.made());
        QTRY_VERIFY(check.over());
        QVERIFY(boxes.shown().empty());
        QVERIFY(window);
        window->close();
        QTRY_VERIFY(window.isNull());
    }

    // The help file beside the program may be damaged too; the viewer may show less of it, but
    // reading it must never take the diary down.
    void a_damaged_help_file_never_takes_the_diary_down_data()
    {
        QTest::addColumn<int>("cut_to_percent"); // 100: not cut
        QTest::addColumn<int>("flips");
        for (const int percent : {10, 50, 90})
            QTest::addRow("cut to %d%%", percent) << percent << 0;
        for (int seed = 1; seed <= 40; ++seed)
            QTest::addRow("flipped bytes, seed %d", seed) << 100 << seed;
    }
    void a_damaged_help_file_never_takes_the_diary_down()
    {
        QFETCH(int, cut_to_percent);
        QFETCH(int, flips);
        QByteArray bytes = read_all(QStringLiteral(SORVIK_PROGRAM_DIR "/Myhelp.chm"));
        QVERIFY(!bytes.isEmpty());
        bytes.truncate(bytes.size() * cut_to_percent / 100);
        QRandomGenerator random(static_cast<quint32>(flips));
        for (int i = 0; i < flips; ++i) {
            const auto at = random.bounded(bytes.size());
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << random.bounded(8)));
        }
        QTemporaryDir temp;
        const QString path = temp.filePath(QStringLiteral("Myhelp.chm"));
        write_all(path, bytes);

        handler_before_css = qInstallMessageHandler(drop_style_sheet_complaints);
        const auto restore = qScopeGuard([] { qInstallMessageHandler(handler_before_css); });
        testing::MessageBoxes boxes;
        platform::WindowRegistry windows;
        QWidget owner;
        owner.show();
        platform::show_help(windows, &owner, path);
        QWidget* viewer = platform::help_viewer(windows);
        QVERIFY(viewer && viewer->isVisible());
        // Visit every topic the contents still name.
        if (auto* tree = viewer->findChild<QTreeWidget*>(); tree && tree->isVisible()) {
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                tree->setCurrentItem(*it);
        }
        QVERIFY(!viewer->findChild<QTextBrowser*>()->toPlainText().isEmpty());
        QVERIFY(boxes.shown().empty());
    }
};

QTEST_MAIN(TestDamaged)
#include "tst_damaged.moc"
