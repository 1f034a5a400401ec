// Deleted means unreadable with the key: a copy of the program deletes a big journal, one entry and
// changes another, and while it still runs every page of the diary file and every frame of its log
// is decrypted here with the key (as the cipher wrote them, apart from the engine) and none holds
// the text that went; nor does any page of the snapshots in backup/ hold the deleted journal. A
// snapshot left holding a deleted journal (the program quit during the purge) loses it at the next
// start before a new snapshot is written.

#include "diary.h"
#include "journal_store.h"
#include "messagebox.h"
#include "session.h"
#include "snapshots.h"
#include "sqlite.h"
#include "startup.h"
#include "testsupport.h"
#include "upkeep.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <cstring>
#include <QTimer>

#include <openssl/evp.h>

#include <iostream>
#include <map>

namespace {

constexpr const char* kDeleteMode = "--delete"; // the program: deletes once a snapshot exists, then runs on
constexpr const char* kStartMode = "--start"; // the program: starts and runs, telling its snapshot work

const QString kBig = QStringLiteral("大日记");
const QString kKept = QStringLiteral("留下的日记");
// More entries than are deleted at once, so the worker removes them after the journal's row.
constexpr int kBigEntries = 2500;
const QString kDay = QStringLiteral("2026-11-02");

// What each deletion takes away, as its text starts.
const QByteArray kBigMark = QStringLiteral("删除的秘密第").toUtf8();
const QByteArray kChangedMark = QStringLiteral("改前的秘密").toUtf8();
const QByteArray kDeletedMark = QStringLiteral("删掉的一篇秘密").toUtf8();
const QString kKeptText = QStringLiteral("一直留着的日记");

constexpr int kPageSize = 4096;
constexpr int kReserve = 48; // the IV and the HMAC-SHA1, rounded to the cipher's block
// What page 1 says is reserved: SQLCipher 4 reserves the 80 bytes of its default code before the
// pinned one is set, and keeps the IV and code in the last 48 of them.
constexpr char kReservedByVersion4 = 80;
constexpr int kSaltSize = 16;

// ---- The helper side -------------------------------------------------------------------------

void quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::cerr << message.toStdString() << std::endl;
}

// The upkeep's log lines about the snapshots go to stdout, in the order they come.
void tell_snapshots(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("snapshot")))
        std::cout << message.toStdString() << std::endl;
    else
        quiet(type, context, message);
}

int start_program(int argc, char** argv)
{
    qInstallMessageHandler(tell_snapshots);
    QApplication application(argc, argv);
    platform::set_message_box_answerer([](const QString& prompt, const QString&, int) {
        std::cerr << "message: " << prompt.toStdString() << std::endl;
        return platform::kAnswerOk;
    });
    const auto session = app::start_diary(application, QString::fromLocal8Bit(argv[2]));
    return session ? application.exec() : 1;
}

int delete_in_program(int argc, char** argv)
{
    qInstallMessageHandler(quiet);
    QApplication application(argc, argv);
    platform::set_message_box_answerer([](const QString& prompt, const QString&, int) {
        std::cerr << "message: " << prompt.toStdString() << std::endl;
        return platform::kAnswerYes;
    });
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const auto session = app::start_diary(application, dir);
    if (!session)
        return 1;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (QDir(QDir(dir).filePath(snapshots::kSnapshotFolderName)).entryList(QDir::Files).isEmpty())
            return;
        look.stop();
        diary::Diary& diary = session->diary();
        diary.delete_journal(kBig);
        const qint32 kept = diary.store().journal_by_name(kKept)->journal_id;
        for (const store::Entry& entry : diary.entries_of_day(kept, kDay)) {
            if (entry.entry.startsWith(QString::fromUtf8(kChangedMark)))
                diary.update_entry(entry, QStringLiteral("改后的文字"));
            else if (entry.entry.startsWith(QString::fromUtf8(kDeletedMark)))
                diary.delete_entry(entry);
        }
        std::cout << "deleted" << std::endl;
    });
    look.start();
    return application.exec();
}

// ---- The test side ---------------------------------------------------------------------------

// The store's pages as the cipher wrote them, decrypted with the key: AES-256-CBC under the
// raw key the tests' password spells in hex, each page's IV in its reserved end.
class PageReader {
public:
    PageReader()
    {
        const QByteArray raw = QByteArray::fromHex(testing::kTestPassword.toUtf8());
        std::memcpy(key_, raw.constData(), sizeof key_);
    }
    // Page `number` (1 for the first), its plain bytes (page 1 without its salt).
    QByteArray decrypt(const QByteArray& page, qint64 number) const
    {
        const int start = number == 1 ? kSaltSize : 0;
        const int length = kPageSize - kReserve - start;
        const auto* iv = reinterpret_cast<const unsigned char*>(page.constData() + kPageSize - kReserve);
        QByteArray plain(length, '\0');
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int out = 0;
        EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key_, iv);
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &out,
                          reinterpret_cast<const unsigned char*>(page.constData() + start), length);
        EVP_CIPHER_CTX_free(context);
        return plain;
    }

private:
    unsigned char key_[32];
};

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Which of the marks each decrypted page of a store file and the frames of its log hold:
// "<file> page N" or "<file> frame N" per mark found. Fails the test when the first page does
// not decrypt to an SQLite header (the reader would then find nothing anywhere).
QStringList where_marks_are(const QString& path, const QList<QByteArray>& marks)
{
    QStringList found;
    const QByteArray bytes = read_all(path);
    if (bytes.size() < kPageSize)
        return found;
    const PageReader reader;
    const QByteArray first = reader.decrypt(bytes.left(kPageSize), 1);
    // Bytes 16..23 of the header: page size 4096, WAL or rollback versions, the reserve, 64 32 32.
    if (first.mid(0, 2) != QByteArray("\x10\x00", 2) || (first.at(4) != char(kReserve) && first.at(4) != kReservedByVersion4) ||
        first.mid(5, 3) != QByteArray("\x40\x20\x20")) {
        QTest::qFail(qPrintable(QStringLiteral("%1 does not decrypt with the key").arg(path)), __FILE__, __LINE__);
        return found;
    }
    const auto look_in = [&](const QByteArray& plain, const QString& where) {
        for (const QByteArray& mark : marks)
            if (plain.contains(mark))
                found << where + QStringLiteral(": ") + QString::fromUtf8(mark);
    };
    for (qint64 n = 0; (n + 1) * kPageSize <= bytes.size(); ++n)
        look_in(reader.decrypt(bytes.mid(n * kPageSize, kPageSize), n + 1),
                QStringLiteral("%1 page %2").arg(QFileInfo(path).fileName()).arg(n + 1));
    // The log: a 32-byte header, then frames of a 24-byte header (the page number first) and a page.
    const QByteArray log = read_all(path + QStringLiteral("-wal"));
    constexpr int kFrame = 24 + kPageSize;
    for (qint64 at = 32, frame = 1; at + kFrame <= log.size(); at += kFrame, ++frame) {
        const auto* header = reinterpret_cast<const unsigned char*>(log.constData() + at);
        const qint64 page = (qint64(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        look_in(reader.decrypt(log.mid(at + 24, kPageSize), page),
                QStringLiteral("%1-wal frame %2").arg(QFileInfo(path).fileName()).arg(frame));
    }
    return found;
}

testing::Child::Options helper_options()
{
    testing::Child::Options options;
    options.environment = QProcessEnvironment::systemEnvironment();
    options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return options;
}

} // namespace

class TestDeletedText : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init()
    {
        init_fixture(Connection);
        testing::write_settings(temp_->dir());
        const qint32 big = store_->add_journal(kBig, QString());
        const qint32 kept = store_->add_journal(kKept, QString());
        // The big journal in one transaction: one by one, each entry would wait for its own sync.
        store::Database raw = temp_->raw();
        store::Transaction adding(raw);
        store::Statement add(raw, "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)");
        for (int n = 0; n < kBigEntries; ++n) {
            add.bind(1, big).bind(2, kDay).bind(3, QStringLiteral("12:00:00"))
                .bind(4, QString::fromUtf8(kBigMark) + QStringLiteral("%1篇，这是不该再被读到的内容。").arg(n));
            add.run();
            add.reset();
        }
        adding.commit();
        store_->add_entry(kept, kDay, QTime(9, 0), QString::fromUtf8(kChangedMark) + QStringLiteral("：原来的文字"));
        store_->add_entry(kept, kDay, QTime(10, 0), QString::fromUtf8(kDeletedMark) + QStringLiteral("：整篇删掉"));
        store_->add_entry(kept, kDay, QTime(11, 0), kKeptText);
        store_.reset();
    }
    void cleanup() { cleanup_fixture(); }

    // The reader finds what is there, so that finding nothing later means something.
    void the_reader_finds_the_text_before_the_deletes()
    {
        const QStringList found = where_marks_are(temp_->path(), {kBigMark, kChangedMark, kDeletedMark, kKeptText.toUtf8()});
        for (const QByteArray& mark : {kBigMark, kChangedMark, kDeletedMark, kKeptText.toUtf8()})
            QVERIFY2(found.filter(QString::fromUtf8(mark)).size() > 0, mark.constData());
    }

    // The program quit before the snapshots lost a deleted journal: the next start takes it out
    // of them before it writes a new one.
    void a_purge_cut_short_is_finished_first()
    {
        const QString backup = QDir(temp_->dir()).filePath(snapshots::kSnapshotFolderName);
        const auto written = snapshots::write_snapshot(temp_->path(), testing::kTestPassword, backup,
                                                       QDateTime::currentDateTime().addSecs(-3600));
        QCOMPARE(int(written.status), int(snapshots::SnapshotOutcome::Status::Written));
        QVERIFY(!where_marks_are(QDir(backup).filePath(QDir(backup).entryList(QDir::Files).value(0)), {kBigMark}).isEmpty());
        {
            // Deleted and its entries removed, as the program does before it purges.
            auto diary = store::open_journal_store(temp_->path(), testing::kTestPassword);
            diary->delete_journal(kBig);
            diary->finish_deleting_journals();
        }
        testing::Child program({QString::fromLatin1(kStartMode), temp_->dir()}, helper_options());
        QVERIFY2(program.wait_for("snapshot:"), qPrintable(program.describe_end()));
        const QByteArray told = program.output();
        QVERIFY2(told.indexOf("snapshots purged of deleted journals and entries; 1 rewritten") >= 0 &&
                     told.indexOf("snapshots purged") < told.indexOf("snapshot:"),
                 told.constData());
        for (const QString& name : QDir(backup).entryList(QDir::Files))
            QCOMPARE(where_marks_are(QDir(backup).filePath(name), {kBigMark}), QStringList());
    }

    void nothing_deleted_is_readable_while_the_program_runs()
    {
        testing::Child program({QString::fromLatin1(kDeleteMode), temp_->dir()}, helper_options());
        QVERIFY2(program.wait_for("deleted\n"), qPrintable(program.describe_end()));
        const QList<QByteArray> gone{kBigMark, kChangedMark, kDeletedMark};
        const QString backup = QDir(temp_->dir()).filePath(snapshots::kSnapshotFolderName);
        // The snapshots are copies of earlier days: they lose a deleted journal, and keep an
        // entry as it was when they were taken.
        const auto everywhere = [&] {
            QStringList found = where_marks_are(temp_->path(), gone);
            for (const QString& name : QDir(backup).entryList(QDir::Files))
                if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")))
                    found += where_marks_are(QDir(backup).filePath(name), {kBigMark});
            return found;
        };
        // The removal of the big journal's entries and the purge of the snapshot run on workers.
        QStringList found;
        QTRY_VERIFY2_WITH_TIMEOUT((found = everywhere()).isEmpty(), qPrintable(found.join(QStringLiteral("; "))), 60000);
        QVERIFY(program.running());
        QCOMPARE(where_marks_are(temp_->path(), {kKeptText.toUtf8()}).isEmpty(), false);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], kDeleteMode) == 0)
        return delete_in_program(argc, argv);
    if (argc >= 3 && qstrcmp(argv[1], kStartMode) == 0)
        return start_program(argc, argv);
    QApplication application(argc, argv);
    TestDeletedText test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deleted_text.moc"
