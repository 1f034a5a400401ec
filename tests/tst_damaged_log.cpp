// A diary whose writing of the last minutes is only in its log, left by a kill, and then damaged:
// in its first page, in the log's header, in the log's middle. Before anything writes, the pair is
// set aside byte for byte as it was before the program started; what the log's frames still hold
// comes back into the restored diary, and the message counts every entry: found again or not
// readable. A sound pair with such a log opens as it is.

#include "diary.h"
#include "frmJournal.h"
#include "journal_store.h"
#include "messagebox.h"
#include "raw_pages.h"
#include "schema.h"
#include "session.h"
#include "snapshots.h"
#include "sqlite.h"
#include "startup.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <functional>
#include <iostream>
#include <map>

namespace {

constexpr const char* kAddMode = "--add"; // adds the last entries, says "added", waits to be killed
const QString kFirstDay = QStringLiteral("2026-12-1"); // as the first fill names its days
const QString kChanged = QStringLiteral("改过的第一篇");
constexpr qint64 kPage = store::kCipherPageSize;
constexpr qint64 kFrame = 24 + kPage;
const QString kJournal = QStringLiteral("日常");
const QString kLastDay = QStringLiteral("2026-12-31");
constexpr int kLast = 3;

// Long, the last one's text goes on in overflow pages (new pages, and with them page 1, in the log).
QString last_text(int n, bool long_last)
{
    const QString text = QStringLiteral("只在日志里的第%1篇：写在最后几分钟。").arg(n);
    return n == kLast && long_last ? text + QString(6000, QChar(0x6587)) : text;
}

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

// ---- The helper side -------------------------------------------------------------------------

// With "long", the last entry is long; with "change", the first of all is changed as well.
int add_in_program(int argc, char** argv)
{
    auto diary = store::open_journal_store(QString::fromLocal8Bit(argv[2]), testing::kTestPassword);
    const qint32 journal = diary->journal_by_name(kJournal)->journal_id;
    const bool long_last = argc > 3 && qstrcmp(argv[3], "long") == 0;
    for (int n = 1; n <= kLast; ++n)
        diary->add_entry(journal, kLastDay, QTime(22, n), last_text(n, long_last));
    if (argc > 3 && qstrcmp(argv[3], "change") == 0)
        diary->update_entry(diary->entries_of_day(journal, kFirstDay).front(), kChanged);
    std::cout << "added" << std::endl;
    for (;;)
        QThread::sleep(1);
}


using Damage = std::function<void(const QString& store_path)>;
using LogChange = std::function<QByteArray(const QByteArray& log)>;

quint32 big_endian(const QByteArray& bytes, qint64 at)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// Where each commit frame of a log ends.
QList<qint64> commit_ends(const QByteArray& log)
{
    QList<qint64> ends;
    for (qint64 at = 32; at + kFrame <= log.size(); at += kFrame)
        if (big_endian(log, at + 4) != 0)
            ends << at + kFrame;
    return ends;
}
// What the killed child does besides adding the last entries.
enum Also { OnlyAdd, LongLast, Change };

// The diary's files as they lie on disk: the store, its log and the log's index.
struct Pair {
    QByteArray store, log, index;
    static Pair of(const QString& stem)
    {
        return Pair{read_all(stem), read_all(stem + QStringLiteral("-wal")), read_all(stem + QStringLiteral("-shm"))};
    }
};

// How many the message says were found again and could not be read.
int number_before(const QString& text, const QString& words)
{
    const QRegularExpression pattern(QStringLiteral("(\\d+) 篇 ?") + QRegularExpression::escape(words));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}
int found_again(const QString& text)
{
    const QRegularExpression pattern(QStringLiteral("找回(?:了备份中没有的|) ?(\\d+) 篇"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(LogChange)

class TestDamagedLog : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init()
    {
        init_fixture(Nothing);
        temp_store_ = std::make_unique<testing::TempStore>();
        const QString path = temp_store_->path();
        {
            // As the program has it: every entry with its identity and version.
            store::Database raw = temp_store_->raw();
            store::schema::upgrade(raw);
        }
        {
            auto diary = store::open_journal_store(path, testing::kTestPassword);
            const qint32 journal = diary->add_journal(kJournal, QString());
            for (int i = 0; i < 40; ++i)
                diary->add_entry(journal, QStringLiteral("2026-12-%1").arg(1 + i % 28), QTime(8, i),
                                 QString(700, QChar(0x65E5 + i)));
        }
        const QString backup = QDir(temp_store_->dir()).filePath(snapshots::kSnapshotFolderName);
        QCOMPARE(snapshots::write_snapshot(path, testing::kTestPassword, backup, QDateTime::currentDateTime().addDays(-1))
                     .status,
                 snapshots::SnapshotOutcome::Status::Written);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        testing::write_settings(temp_store_->dir());
    }
    // The pair is set aside exactly as it lay before the program started, and each of the last
    // entries is either back in the diary or counted as not readable, as the message says.
    void the_pair_is_kept_as_it_was_and_every_entry_counted_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<int>("also");
        // Page 1 then is not in the log, which holds the two pages the short entries went into.
        QTest::newRow("two bytes flipped in page 1") << Damage([](const QString& path) {
            QByteArray bytes = read_all(path);
            bytes[1000] = char(bytes[1000] ^ 0x01);
            bytes[3000] = char(bytes[3000] ^ 0x20);
            write_all(path, bytes);
        }) << int(OnlyAdd);
        QTest::newRow("the log's first 32 bytes zeroed") << Damage([](const QString& path) {
            QByteArray log = read_all(path + QStringLiteral("-wal"));
            log.replace(0, 32, QByteArray(32, '\0'));
            write_all(path + QStringLiteral("-wal"), log);
        }) << int(LongLast);
        QTest::newRow("one byte flipped in the log's middle") << Damage([](const QString& path) {
            QByteArray log = read_all(path + QStringLiteral("-wal"));
            const qint64 at = log.size() / 2;
            log[at] = char(log[at] ^ 0x10);
            write_all(path + QStringLiteral("-wal"), log);
        }) << int(LongLast);
        // The newest copy of one of the last pages: the entry only it held cannot be read.
        QTest::newRow("the last frame's page flipped") << Damage([](const QString& path) {
            QByteArray log = read_all(path + QStringLiteral("-wal"));
            const qint64 at = log.size() - kPage / 2;
            log[at] = char(log[at] ^ 0x04);
            write_all(path + QStringLiteral("-wal"), log);
        }) << int(LongLast);
        // The changed text is the newer version of an entry the snapshot has: it takes its place.
        QTest::newRow("page 1 flipped, an entry changed") << Damage([](const QString& path) {
            QByteArray bytes = read_all(path);
            bytes[2000] = char(bytes[2000] ^ 0x08);
            write_all(path, bytes);
        }) << int(Change);
        // Found only by the check once the window is up: nothing may have been written till then.
        QTest::newRow("a byte flipped in a page the log does not hold") << Damage([](const QString& path) {
            QByteArray bytes = read_all(path);
            const qint64 at = 3 * kPage + 2000;
            bytes[at] = char(bytes[at] ^ 0x80);
            write_all(path, bytes);
        }) << int(LongLast);
    }
    void the_pair_is_kept_as_it_was_and_every_entry_counted()
    {
        QFETCH(Damage, damage);
        QFETCH(int, also);
        leave_in_log(Also(also));
        const bool long_last = also == LongLast;
        const QString path = temp_store_->path();
        damage(path);
        const Pair before = Pair::of(path);
        QVERIFY(!before.index.isEmpty());

        testing::MessageBoxes boxes(platform::kAnswerYes);
        auto session = app::start_diary(*qApp, temp_store_->dir());
        QVERIFY(session);
        // A restore offer and what the restore did, or what was taken back from the log alone.
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown().empty() && boxes.shown().back().style == platform::kStyleInformation,
                                 20000);
        QTRY_VERIFY(session->main_window());
        session.reset();
        const QString told = boxes.shown().back().prompt;

        const QStringList aside = QDir(temp_store_->dir()).entryList({QStringLiteral("Xjournal.mdb.damaged-*")}, QDir::Files);
        QVERIFY2(!aside.isEmpty(), qPrintable(told));
        const QString stem = QDir(temp_store_->dir()).filePath(aside.filter(QRegularExpression(QStringLiteral("\\d$"))).value(0));
        const Pair kept = Pair::of(stem);
        QVERIFY(kept.store == before.store);
        QVERIFY(kept.log == before.log);
        QVERIFY(kept.index == before.index);
        QVERIFY2(told.contains(QDir::toNativeSeparators(stem)), qPrintable(told));

        const auto diary = store::open_journal_store(path, testing::kTestPassword);
        const qint32 journal = diary->journal_by_name(kJournal)->journal_id;
        int back = 0;
        for (const store::Entry& entry : diary->entries_of_day(journal, kLastDay))
            for (int n = 1; n <= kLast; ++n)
                back += entry.entry == last_text(n, long_last) ? 1 : 0;
        QCOMPARE(int(diary->entries_of_day(journal, kLastDay).size()), back); // nothing twice
        QCOMPARE(testing::entries_of_journal(*diary, journal).size(), size_t(40 + back));
        const auto first_day = diary->entries_of_day(journal, kFirstDay);
        const bool changed = also == Change;
        QCOMPARE(first_day.size(), size_t(2)); // the first and the 29th of the first fill, never twice
        QCOMPARE(first_day.front().entry == kChanged, changed);
        QVERIFY2(found_again(told) == back + (changed ? 1 : 0), qPrintable(told));
        QVERIFY2(number_before(told, QStringLiteral("无法读取")) == kLast - back, qPrintable(told));
        qInfo("%d of the %d last entries back", back, kLast);
    }

    // A tail a kill or a power cut leaves is no damage: only what was never committed is lost.
    // Committed frames the engine would not replay are.
    void a_log_is_damaged_only_when_committed_frames_would_be_lost_data()
    {
        QTest::addColumn<LogChange>("change");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("as the kill left it") << LogChange([](const QByteArray& log) { return log; }) << false;
        QTest::newRow("cut inside its last frame") << LogChange([](const QByteArray& log) {
            return log.left(log.size() - 100);
        }) << false;
        QTest::newRow("the last transaction without its commit frame") << LogChange([](const QByteArray& log) {
            return log.left(commit_ends(log).constLast() - kFrame);
        }) << false;
        QTest::newRow("an older generation's frames past the end") << LogChange([](const QByteArray& log) {
            QByteArray stale = log.mid(32, kFrame);
            stale[11] = char(stale[11] ^ 0x01); // another salt
            return log.left(commit_ends(log).constFirst()) + stale + stale;
        }) << false;
        QTest::newRow("its header zeroed") << LogChange([](const QByteArray& log) {
            return QByteArray(32, '\0') + log.mid(32);
        }) << true;
        QTest::newRow("a byte flipped in the first frame's page") << LogChange([](const QByteArray& log) {
            QByteArray changed = log;
            changed[32 + 24 + 100] = char(changed[32 + 24 + 100] ^ 0x01);
            return changed;
        }) << true;
        QTest::newRow("a salt changed in a middle frame") << LogChange([](const QByteArray& log) {
            QByteArray changed = log;
            const qint64 at = commit_ends(log).constFirst();
            changed[at + 8] = char(changed[at + 8] ^ 0x01);
            return changed;
        }) << true;
    }
    void a_log_is_damaged_only_when_committed_frames_would_be_lost()
    {
        QFETCH(LogChange, change);
        QFETCH(bool, damaged);
        leave_in_log(OnlyAdd);
        const QByteArray log = read_all(temp_store_->path() + QStringLiteral("-wal"));
        QVERIFY(commit_ends(log).size() >= 2);
        const store::LogLook look = store::look_at_log(change(log), int(kPage));
        QVERIFY2(look.damaged == damaged, look.detail.c_str());
    }

    // A sound pair with the log of a kill opens as it is: nothing set aside, nothing asked, and
    // the log's entries are in the diary.
    void a_sound_pair_with_a_log_opens_as_it_is()
    {
        leave_in_log(LongLast);
        testing::MessageBoxes boxes;
        auto session = app::start_diary(*qApp, temp_store_->dir());
        QVERIFY(session);
        const testing::CheckCatcher check(&session->upkeep());
        QTRY_VERIFY(check.over());
        const qint32 journal = session->diary().journals().at(0).journal_id;
        QCOMPARE(session->diary().entries_of_day(journal, kLastDay).size(), size_t(kLast));
        session.reset();
        QVERIFY(boxes.shown().empty());
        QVERIFY(QDir(temp_store_->dir()).entryList({QStringLiteral("Xjournal.mdb.damaged-*")}).isEmpty());
    }

private:
    // The last entries reach the log only: the program is killed before anything checkpoints.
    void leave_in_log(Also also)
    {
        QStringList arguments{QString::fromLatin1(kAddMode), temp_store_->path()};
        if (also != OnlyAdd)
            arguments << (also == LongLast ? QStringLiteral("long") : QStringLiteral("change"));
        testing::Child child(arguments);
        QVERIFY2(child.wait_for("added\n"), qPrintable(child.describe_end()));
        child.kill();
        child.wait_for_exit();
        QVERIFY(QFileInfo(temp_store_->path() + QStringLiteral("-wal")).size() > 32 + kFrame);
    }
    void cleanup()
    {
        temp_store_.reset();
        cleanup_fixture();
    }

    std::unique_ptr<testing::TempStore> temp_store_;
};

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], kAddMode) == 0) {
        QCoreApplication application(argc, argv);
        return add_in_program(argc, argv);
    }
    QApplication application(argc, argv);
    TestDamagedLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_damaged_log.moc"
