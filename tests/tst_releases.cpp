// A diary moves between Debian 12 (SQLCipher 3.4) and Debian 13 (SQLCipher 4.6) in both
// directions: this build opens a diary, a snapshot and a re-keyed diary that the other release
// (and this one) wrote, reads every entry, searches, and writes one more.
//
// The files in fixtures/releases/<release>/ were made by this program on that release:
//     build/tests/tst_releases --make tests/fixtures/releases/debian13
// (tools/fresh-root.sh 12|13 runs it in a fresh root of either release). --check DIR opens
// what --make or an earlier --check left there, as the other release does in the round trip.

#include "journal_store.h"
#include "make_store.h"
#include "search_index.h"
#include "restore.h"
#include "snapshots.h"
#include "sqlite.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <QTimeZone>
#include <cstdio>
#include <cstring>

namespace {

const QString kDiary = QStringLiteral("diary.mdb");
const QString kRekeyed = QStringLiteral("rekeyed.mdb");
const QString kBackup = QStringLiteral("backup");
const QString kRekeyedPassword = QStringLiteral("另一台电脑上的数据库密钥 2026");
const QString kAddedMark = QStringLiteral("又写了一篇：");

struct Written {
    const char* journal;
    const char* date;
    QTime time;
    const char* text;
};

// What --make writes, in this order.
const Written kWritten[] = {
    {"随笔", "2026/12/15", QTime(8, 30, 5), "早上下了雪，院子里的梅花开了。"},
    {"随笔", "2026/12/15", QTime(21, 0, 0), "晚上读书。\n第二行 with Latin text, ＦＵＬＬ width"},
    {"随笔", "2026/12/16", QTime(7, 15, 0), "emoji 🌸 and 𠀀 beyond the basic plane"},
    {"私密", "2026/12/16", QTime(22, 45, 30), "只给自己看的话"},
};
const char* const kProtectedJournal = "私密";
const char* const kProtectedPassword = "旧密码";
const QDateTime kSnapshotTaken(QDate(2026, 12, 16), QTime(23, 0), QTimeZone::utc());

QStringList texts_of(const std::vector<store::Entry>& entries)
{
    QStringList texts;
    for (const auto& entry : entries)
        texts << entry.entry_date + QLatin1Char(' ') + entry.entry_time.toString(QStringLiteral("HH:mm:ss")) +
                     QLatin1Char(' ') + entry.entry;
    return texts;
}

// Every entry of the diary, journal by journal, as "journal date time text".
QStringList everything_in(const store::JournalStore& diary)
{
    QStringList all;
    for (const auto& journal : diary.journals())
        for (const QString& line : texts_of(diary.entries_by_day(journal.journal_id)))
            all << journal.name + QLatin1Char(' ') + line;
    return all;
}

QStringList everything_written()
{
    QStringList all;
    for (const auto& w : kWritten)
        all << QString::fromUtf8(w.journal) + QLatin1Char(' ') + QString::fromUtf8(w.date) + QLatin1Char(' ') +
                   w.time.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + QString::fromUtf8(w.text);
    return all;
}

int make(const QString& dir)
{
    QDir().mkpath(dir);
    const QString diary_path = dir + QLatin1Char('/') + kDiary;
    tools::make_store(diary_path, testing::kTestPassword);
    {
        auto diary = search::open_indexed_store(diary_path, testing::kTestPassword);
        for (const auto& w : kWritten) {
            const QString name = QString::fromUtf8(w.journal);
            auto journal = diary->journal_by_name(name);
            const qint32 id = journal ? journal->journal_id
                                      : diary->add_journal(name, std::strcmp(w.journal, kProtectedJournal) == 0
                                                                     ? QString::fromUtf8(kProtectedPassword)
                                                                     : QString());
            diary->add_entry(id, QString::fromUtf8(w.date), w.time, QString::fromUtf8(w.text));
        }
        search::update_search_index(*diary);
    }
    const auto snapshot = snapshots::write_snapshot(diary_path, testing::kTestPassword, dir + QLatin1Char('/') + kBackup,
                                                kSnapshotTaken);
    if (snapshot.status != snapshots::SnapshotOutcome::Status::Written) {
        std::fprintf(stderr, "snapshot not written: %s\n", snapshot.detail.c_str());
        return 1;
    }
    const QString rekeyed = dir + QLatin1Char('/') + kRekeyed;
    if (!QFile::copy(diary_path, rekeyed))
        return 1;
    store::rekey_store(rekeyed, testing::kTestPassword.toUtf8(), kRekeyedPassword.toUtf8());
    return 0;
}

// What a release finds in the files of another: every entry written, each release's additions
// after them, the search, and room for one more of its own.
QString check_and_add(const QString& path, const QString& password, const QString& release)
{
    auto diary = search::open_indexed_store(path, password);
    const QStringList found = everything_in(*diary);
    // What was made, then whatever the releases added in earlier rounds of the round trip.
    QStringList made;
    for (const QString& line : found)
        if (!line.contains(kAddedMark))
            made << line;
    if (made != everything_written())
        return QStringLiteral("entries differ:\n  %1\nexpected:\n  %2")
            .arg(made.join(QStringLiteral("\n  ")), everything_written().join(QStringLiteral("\n  ")));
    const auto journal = diary->journal_by_name(QString::fromUtf8(kProtectedJournal));
    if (!journal || !store::password_matches(QString::fromUtf8(kProtectedPassword), journal->password))
        return QStringLiteral("the protected journal's password no longer matches");
    const auto essays = diary->journal_by_name(QStringLiteral("随笔"));
    if (search::search_entries(*diary, essays->journal_id, QStringLiteral("梅花"), 10).size() != 1)
        return QStringLiteral("search does not find the plum blossoms");
    diary->add_entry(essays->journal_id, QStringLiteral("2026/12/18"), QTime(12, 0), kAddedMark + release);
    diary.reset();
    auto again = store::open_journal_store(path, password);
    if (everything_in(*again).size() != found.size() + 1)
        return QStringLiteral("the entry written here is not there after reopening");
    if (search::search_entries(*again, essays->journal_id, release, 10).size() != 1)
        return QStringLiteral("search does not find the entry written here");
    return {};
}

QString check_snapshot_restores(const QString& dir, const QString& release)
{
    const auto snapshots = snapshots::verified_snapshots(dir + QLatin1Char('/') + kBackup, testing::kTestPassword,
                                                     QDateTime::currentDateTimeUtc());
    if (snapshots.size() != 1)
        return QStringLiteral("%1 verified snapshots instead of 1").arg(snapshots.size());
    snapshots::check_snapshot(snapshots.front().path, testing::kTestPassword);
    // Restored over a lost diary, it gives back what it holds, and the diary writes on.
    const QString restored = dir + QStringLiteral("/restored.mdb");
    QFile::remove(restored);
    snapshots::restore_snapshot(snapshots.front(), restored, testing::kTestPassword, QDateTime::currentDateTimeUtc());
    return check_and_add(restored, testing::kTestPassword, release);
}

// The words this release writes into its entry: which system, and when, so every round of a
// round trip finds its own entry alone.
QString this_release()
{
    QString name;
    QFile os_release(QStringLiteral("/etc/os-release"));
    if (os_release.open(QIODevice::ReadOnly))
        for (const QByteArray& line : os_release.readAll().split('\n'))
            if (line.startsWith("ID=") || line.startsWith("VERSION_ID="))
                name += QString::fromUtf8(line.mid(line.indexOf('=') + 1)).remove(QLatin1Char('"'));
    return (name.isEmpty() ? QStringLiteral("unknown") : name) + QString::number(QDateTime::currentMSecsSinceEpoch());
}

QString check(const QString& dir)
{
    const QString release = this_release();
    try {
        QString why = check_and_add(dir + QLatin1Char('/') + kDiary, testing::kTestPassword, release);
        if (why.isEmpty())
            why = check_and_add(dir + QLatin1Char('/') + kRekeyed, kRekeyedPassword, release);
        if (why.isEmpty())
            why = check_snapshot_restores(dir, release);
        return why;
    } catch (const store::StoreError& error) {
        return QString::fromStdString(error.what());
    }
}

} // namespace

class TestReleases : public QObject {
    Q_OBJECT

private slots:
    void files_of_either_release_open_and_take_more_data()
    {
        QTest::addColumn<QString>("release");
        QTest::newRow("made on Debian 12 (SQLCipher 3.4)") << QStringLiteral("debian12");
        QTest::newRow("made on Debian 13 (SQLCipher 4.6)") << QStringLiteral("debian13");
        QTest::newRow("made by this build") << QString();
    }

    void files_of_either_release_open_and_take_more()
    {
        QFETCH(QString, release);
        QTemporaryDir temp;
        const QString dir = temp.path();
        if (release.isEmpty()) {
            QCOMPARE(make(dir), 0);
        } else {
            const QString fixture = QStringLiteral(SORVIK_FIXTURES_DIR "/releases/") + release;
            QDirIterator files(fixture, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString from = files.next();
                const QString to = dir + from.mid(fixture.size());
                QDir().mkpath(QFileInfo(to).absolutePath());
                QVERIFY(QFile::copy(from, to));
                QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            }
        }
        const QString why = check(dir);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && (std::strcmp(argv[1], "--make") == 0 || std::strcmp(argv[1], "--check") == 0)) {
        QCoreApplication app(argc, argv);
        const QString dir = QString::fromLocal8Bit(argv[2]);
        try {
            if (std::strcmp(argv[1], "--make") == 0)
                return make(dir);
            const QString why = check(dir);
            std::fprintf(stderr, "%s\n", why.isEmpty() ? "every entry there, one more written" : qPrintable(why));
            return why.isEmpty() ? 0 : 1;
        } catch (const store::StoreError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    QApplication app(argc, argv);
    TestReleases test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_releases.moc"
