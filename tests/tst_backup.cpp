// The room backup/ takes and what a snapshot leaves out: a snapshot holds the diary's rows but
// not its search index (which a restore rebuilds, search finding the restored entries all along);
// retention keeps backup/ within its room over a table of diary sizes, thinning months first;
// the search for a snapshot to offer leaves the window's thread free, and garbage files are told
// from their metadata before any key derivation.

#include "diary.h"
#include "journal_store.h"
#include "search_index.h"
#include "snapshot_policy.h"
#include "snapshot_search.h"
#include "snapshots.h"
#include "sqlite.h"
#include "upkeep_feed.h"
#include "testsupport.h"
#include "worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <numeric>

#ifdef __SANITIZE_ADDRESS__
// As in tst_snapshots: every keyed opening allocates through 64 000 rounds of key derivation.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

using snapshots::SnapshotOutcome;

namespace {

const QString kDate = QStringLiteral("2024-06-01");

// Two journals of `each` entries, filed through the index keeper, then the index brought up to
// date: the diary as the program keeps it.
void fill_indexed(const QString& path, int each, int first = 0)
{
    auto diary = search::open_indexed_store(path, testing::kTestPassword);
    for (const QString& name : {QStringLiteral("甲"), QStringLiteral("乙")}) {
        auto journal = diary->journal_by_name(name);
        const qint32 id = journal ? journal->journal_id : diary->add_journal(name, QString());
        for (int n = first; n < first + each; ++n)
            diary->add_entry(id, kDate, QTime(9, 0), QStringLiteral("第%1篇，%2的日记：桂花开了").arg(n).arg(name));
    }
    search::update_search_index(*diary);
}

QStringList tables_of(const QString& path)
{
    const auto db = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 1000);
    QStringList names;
    store::Statement rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (rows.step())
        names << rows.column_text(0);
    return names;
}

QStringList rows_of(const QString& path)
{
    const auto db = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 1000);
    QStringList rows;
    store::Statement entries(db, "SELECT rowid, journal_id, entry_date, entry_time, entry FROM entries ORDER BY rowid");
    while (entries.step())
        rows << QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(entries.column_int(0))
                    .arg(entries.column_int(1))
                    .arg(entries.column_text(2), entries.column_text(3), entries.column_text(4));
    store::Statement journals(db, "SELECT journal_id, name FROM journals ORDER BY journal_id");
    while (journals.step())
        rows << QStringLiteral("%1|%2").arg(journals.column_int(0)).arg(journals.column_text(1));
    store::Statement sequence(db, "SELECT name, seq FROM sqlite_sequence ORDER BY name");
    while (sequence.step())
        rows << QStringLiteral("seq %1|%2").arg(sequence.column_text(0)).arg(sequence.column_int(1));
    return rows;
}

qint64 folder_bytes(const QString& dir)
{
    qint64 total = 0;
    for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
        total += file.size();
    return total;
}

} // namespace

class TestBackup : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    // The program's snapshot holds every row as the diary has it (rowids and the numbers
    // AUTOINCREMENT gave included) and nothing of the index, a set-aside one included; it opens
    // as a diary, and a build without the index writes to it as before.
    void a_snapshot_leaves_the_index_out()
    {
        testing::TempStore temp;
        fill_indexed(temp.path(), 300);
        {
            // A deleted journal's index waits for clearing; the top journal number stays taken.
            auto diary = search::open_indexed_store(temp.path(), testing::kTestPassword);
            const qint32 gone = diary->add_journal(QStringLiteral("丙"), QString());
            diary->add_entry(gone, kDate, QTime(10, 0), QStringLiteral("删掉的日记"));
            search::update_search_index(*diary);
            diary->delete_journal(QStringLiteral("丙"));
        }
        QVERIFY(tables_of(temp.path()).filter(QStringLiteral("entry_grams_gone_")).size() > 0);

        app::DiaryAndUpkeep diary(temp.path(), testing::kTestPassword);
        const SnapshotOutcome outcome = diary.upkeep.take_snapshot_if_due(nullptr);
        QCOMPARE(int(outcome.status), int(SnapshotOutcome::Status::Written));
        const QStringList tables = tables_of(outcome.path);
        for (const QString& table : tables)
            QVERIFY2(!search::search_index::is_index_table(table), qPrintable(table));
        QVERIFY(tables.contains(QStringLiteral("journals")) && tables.contains(QStringLiteral("entries")));
        QCOMPARE(rows_of(outcome.path), rows_of(temp.path()));
        QCOMPARE(snapshots::check_snapshot(outcome.path, testing::kTestPassword), outcome.contents);

        // A connection without the index (as an earlier build opens it) adds to it; the next one
        // with the index builds it.
        const QString copy = temp.dir() + QStringLiteral("/copy.mdb");
        QVERIFY(QFile::copy(outcome.path, copy));
        {
            auto plain = store::open_journal_store(copy, testing::kTestPassword);
            plain->add_entry(1, kDate, QTime(11, 0), QStringLiteral("早先的版本写的"));
        }
        auto indexed = search::open_indexed_store(copy, testing::kTestPassword);
        QCOMPARE(search::search_entries(*indexed, 1, QStringLiteral("早先"), 10).size(), std::size_t(1));
        QVERIFY(search::update_search_index(*indexed));
        QCOMPARE(search::search_entries(*indexed, 1, QStringLiteral("早先"), 10).size(), std::size_t(1));
        QCOMPARE(search::search_entries(*indexed, 2, QStringLiteral("桂花"), 1000).size(), std::size_t(300));
        QCOMPARE(testing::integrity_of(copy), QStringLiteral("ok"));
    }

    // Restored from a snapshot without the index, the diary is searched right at once (the
    // entries are read directly), its index is built on the diary's worker, and searching by it
    // finds the restored entries and those written since.
    void a_restore_rebuilds_the_index()
    {
        testing::TempStore temp;
        fill_indexed(temp.path(), 200);
        std::optional<snapshots::SnapshotInfo> snapshot;
        {
            app::DiaryAndUpkeep diary(temp.path(), testing::kTestPassword);
            QCOMPARE(int(diary.upkeep.take_snapshot_if_due(nullptr).status), int(SnapshotOutcome::Status::Written));
            snapshot = diary.upkeep.newest_good_snapshot();
        }
        QVERIFY(snapshot);
        snapshots::remove_with_companions(temp.path()); // lost

        app::DiaryAndUpkeep running(temp.path(), testing::kTestPassword);
        diary::Diary& diary = running.diary;
        running.upkeep.restore(*snapshot);
        diary.open();
        QCOMPARE(search::search_index::frontier(diary.store().database()), 0);
        QCOMPARE(search::search_entries(diary.store(), 1, QStringLiteral("第17篇"), 10).size(), std::size_t(1));

        running.upkeep.drop_leftovers_later(); // as the passed whole-file check does
        QTRY_VERIFY_WITH_TIMEOUT(search::search_index::frontier(diary.store().database()) == 400, 60000);
        diary.add_entry(2, kDate, QTime(12, 0), QStringLiteral("恢复之后写的：桂花"));
        QCOMPARE(search::search_entries(diary.store(), 2, QStringLiteral("第17篇"), 10).size(), std::size_t(1));
        QCOMPARE(search::search_entries(diary.store(), 2, QStringLiteral("桂花"), 1000).size(), std::size_t(201));
        QCOMPARE(search::search_entries(diary.store(), 2, QStringLiteral("恢复之后"), 10).size(), std::size_t(1));
    }

    // A snapshot a day for a year over diaries that stay, grow, shrink (a big journal deleted)
    // and jump: after each, what retention keeps fits in its room beside the newest (so backup/,
    // with the next one being written, stays under 8 of them), the newest always stays, and months
    // go before days.
    void retention_stays_within_its_room_data()
    {
        QTest::addColumn<QList<qint64>>("sizes"); // the diary's snapshot size on each day, cycled
        const qint64 mib = 1 << 20;
        QList<qint64> growing;
        for (int d = 0; d < 365; ++d)
            growing << 4 * mib + d * mib / 10;
        QList<qint64> shrinking;
        for (int d = 0; d < 365; ++d)
            shrinking << (d < 200 ? 700 * mib : 60 * mib);
        QTest::newRow("the same size") << QList<qint64>{70 * mib};
        QTest::newRow("a new diary, a few pages") << QList<qint64>{5 * 4096};
        QTest::newRow("growing by a tenth of a MiB a day") << growing;
        QTest::newRow("a big journal deleted after 200 days") << shrinking;
        QTest::newRow("jumps up and down") << QList<qint64>{mib, 40 * mib, 3 * mib, 700 * mib, 2 * mib};
    }
    void retention_stays_within_its_room()
    {
        QFETCH(QList<qint64>, sizes);
        std::vector<snapshots::SnapshotSize> kept;
        const QDateTime first(QDate(2024, 1, 1), QTime(21, 0));
        for (int day = 0; day < 400; ++day) {
            const QDateTime now = first.addDays(day);
            const qint64 bytes = sizes.at(day % sizes.size());
            kept.insert(kept.begin(), snapshots::SnapshotSize{now, bytes});
            const auto doomed = snapshots::snapshots_to_delete(kept, now, snapshots::kKeptSnapshotsRoom * bytes);
            QVERIFY(std::find(doomed.begin(), doomed.end(), now) == doomed.end());
            kept.erase(std::remove_if(kept.begin(), kept.end(),
                                      [&](const snapshots::SnapshotSize& s) {
                                          return std::find(doomed.begin(), doomed.end(), s.taken) != doomed.end();
                                      }),
                       kept.end());
            const qint64 used = std::accumulate(kept.begin(), kept.end(), qint64(0),
                                                [](qint64 sum, const snapshots::SnapshotSize& s) { return sum + s.bytes; });
            QVERIFY2(used <= snapshots::kKeptSnapshotsRoom * bytes || kept.size() == 1,
                     qPrintable(QStringLiteral("day %1: %2 bytes kept beside %3").arg(day).arg(used).arg(bytes)));
            QVERIFY(kept.size() <= 7 + 4 + 12);
            // Months first: while any snapshot older than the latest week is kept, so is every
            // day of that week.
            const QDateTime week_ago = now.addDays(-6);
            const bool older_kept = std::any_of(kept.begin(), kept.end(),
                                                [&](const snapshots::SnapshotSize& s) { return s.taken < week_ago; });
            const auto days_kept = std::count_if(kept.begin(), kept.end(),
                                                 [&](const snapshots::SnapshotSize& s) { return s.taken >= week_ago; });
            if (older_kept)
                QCOMPARE(days_kept, std::min<qint64>(day + 1, 7));
        }
    }

    // The same rule over real snapshots of a diary that grows a little each day: the folder,
    // counted by the bytes on disk, stays under 8 times the newest snapshot, where the calendar
    // alone would keep all eleven.
    void backup_folder_stays_within_its_room()
    {
        testing::TempStore temp;
        const QString backup = temp.dir() + QStringLiteral("/backup");
        QDateTime now(QDate(2024, 3, 1), QTime(20, 0));
        qint64 largest_ratio_x100 = 0;
        for (int day = 0; day < 11; ++day) {
            fill_indexed(temp.path(), 20, day * 20);
            const SnapshotOutcome outcome =
                snapshots::take_snapshot_if_due(temp.path(), testing::kTestPassword, backup, now, nullptr, {},
                                            &search::search_index::is_index_table);
            QCOMPARE(int(outcome.status), int(SnapshotOutcome::Status::Written));
            const qint64 newest = QFileInfo(outcome.path).size();
            largest_ratio_x100 = std::max(largest_ratio_x100, 100 * folder_bytes(backup) / newest);
            now = now.addDays(day < 5 ? 1 : 9);
        }
        QVERIFY2(largest_ratio_x100 < 100 * (snapshots::kKeptSnapshotsRoom + 1), qPrintable(QString::number(largest_ratio_x100)));
        QVERIFY(QDir(backup).entryList(QDir::Files | QDir::Hidden).size() < 11);
    }

    // Garbage with a snapshot's name is told from its metadata, before any key derivation.
    void garbage_is_refused_before_the_key_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("may_be");
        QTest::newRow("a real snapshot") << QStringLiteral("real") << true;
        QTest::newRow("one page of random bytes") << QStringLiteral("one page") << false;
        QTest::newRow("not whole pages") << QStringLiteral("ragged") << false;
        QTest::newRow("three pages of random bytes") << QStringLiteral("three pages") << false;
        QTest::newRow("a symbolic link to a real one") << QStringLiteral("link") << false;
    }
    void garbage_is_refused_before_the_key()
    {
        QFETCH(QString, kind);
        QFETCH(bool, may_be);
        testing::TempStore temp;
        fill_indexed(temp.path(), 5);
        const QString backup = temp.dir() + QStringLiteral("/backup");
        const SnapshotOutcome real = snapshots::write_snapshot(temp.path(), testing::kTestPassword, backup,
                                                           QDateTime(QDate(2024, 5, 1), QTime(8, 0)), nullptr, {},
                                                           &search::search_index::is_index_table);
        QCOMPARE(int(real.status), int(SnapshotOutcome::Status::Written));
        const QString planted = backup + QStringLiteral("/Xjournal-20240502-080000.mdb");
        const auto write_random = [&](qint64 bytes) {
            QFile file(planted);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray data(bytes, '\0');
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
            file.write(data);
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        };
        if (kind == QLatin1String("real"))
            QVERIFY(QFile::copy(real.path, planted));
        else if (kind == QLatin1String("one page"))
            write_random(store::kCipherPageSize);
        else if (kind == QLatin1String("ragged"))
            write_random(8 * store::kCipherPageSize + 100);
        else if (kind == QLatin1String("three pages"))
            write_random(3 * store::kCipherPageSize);
        else
            QVERIFY(QFile::link(real.path, planted));
        QCOMPARE(snapshots::may_be_snapshot(planted), may_be);
        const auto offered = snapshots::newest_good_snapshot(backup, testing::kTestPassword);
        QVERIFY(offered);
        QCOMPARE(offered->path, may_be ? planted : real.path);
    }

    // The search for a snapshot runs while the window's thread goes on: a timer on that thread
    // fires during it (here it is what lets the search finish), the windows take no input
    // meanwhile, and they take it again afterwards.
    void the_offer_search_leaves_the_window_free()
    {
        QLabel window(QStringLiteral("日记"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSemaphore let_go;
        bool searched_on_another_thread = false;
        bool disabled_meanwhile = false;
        QTimer::singleShot(0, &window, [&] {
            disabled_meanwhile = !window.isEnabled();
            let_go.release();
        });
        const auto found = app::find_off_the_window([&](const store::StopToken&) {
            searched_on_another_thread = QThread::currentThread() != window.thread();
            // Only the window's thread, running its events, can let it go; a minute is only a
            // guard for a broken build.
            if (!let_go.tryAcquire(1, 60000))
                return std::optional<snapshots::SnapshotInfo>();
            return std::optional(snapshots::SnapshotInfo{QStringLiteral("found"), {}, {}, {}});
        });
        QVERIFY(searched_on_another_thread);
        QVERIFY(found);
        QCOMPARE(found->path, QStringLiteral("found"));
        QVERIFY(disabled_meanwhile);
        QVERIFY(window.isEnabled());
    }
};

QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
