// The window "同步" driven as a user does, over the running session: passphrases that differ
// create nothing; a set-up keeps the folder and name in the settings file and the derived key
// owner-only, never the passphrase; a journal's new password goes out as soon as a write does;
// another computer's segment shows in the status by its name with what it merged; and only a
// merge that kept a conflict copy shows a box over the main window.

#include "diaryfixture.h"
#include "frmJournal.h"
#include "frmSync.h"

#include "filedialog.h"
#include "identity.h"
#include "merge.h"
#include "schema.h"
#include "segment.h"
#include "settings_file.h"
#include "sync_folder.h"
#include "sync_key.h"
#include "sync_runner.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

const QString kPassphrase = QStringLiteral("窗口里输入的口令");

} // namespace

class TestFrmSync : public QObject, public testing::DiaryFixture {
    Q_OBJECT

private slots:
    void init()
    {
        init_fixture(Connection | Boxes);
        // The sync keeps its folder and name in the settings file beside the program.
        testing::write_settings(temp_->dir());
        // As the upkeep does after the whole-file check: the sync's tables and the identities.
        store::schema::upgrade(store_->database());
        start_session();
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        platform::set_folder_answerer([this](const QString&, const QString&) { return folder_->path(); });
    }
    void cleanup()
    {
        platform::set_folder_answerer({});
        cleanup_fixture();
        folder_.reset();
    }

    void passphrases_that_differ_create_nothing()
    {
        const QByteArray settings = testing::file_hash(temp_->settings().settings_path);
        frmSync* window = open();
        QTest::mouseClick(button(window, "cmdChooseFolder"), Qt::LeftButton);
        testing::type_text(box(window, "txtPassphrase"), QStringLiteral("第一次"));
        testing::type_text(box(window, "txtPassphrase2"), QStringLiteral("第二次"));
        QTest::mouseClick(button(window, "cmdSave"), Qt::LeftButton);
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QVERIFY(boxes_->shown().front().prompt.contains(QStringLiteral("不一致")));
        QVERIFY(QDir(folder_->path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QVERIFY(!QFileInfo::exists(key_path()));
        QCOMPARE(testing::file_hash(temp_->settings().settings_path), settings);
        QVERIFY(!session_->sync().status().configured);
    }

    // A sync tool carrying the diary's own folder would replace the live file: refused.
    void the_diary_s_own_folder_is_refused()
    {
        platform::set_folder_answerer([this](const QString&, const QString&) { return temp_->dir(); });
        frmSync* window = open();
        QTest::mouseClick(button(window, "cmdChooseFolder"), Qt::LeftButton);
        testing::type_text(box(window, "txtPassphrase"), kPassphrase);
        testing::type_text(box(window, "txtPassphrase2"), kPassphrase);
        QTest::mouseClick(button(window, "cmdSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes_->shown().empty(), 20000);
        QVERIFY(boxes_->shown().front().prompt.contains(QStringLiteral("日记本身所在的文件夹")));
        QVERIFY(!QFileInfo::exists(key_path()));
        QVERIFY(!QFileInfo::exists(QDir(temp_->dir()).filePath(syncing::kGroupFileName)));
        QVERIFY(!session_->sync().status().configured);
    }

    void a_set_up_keeps_the_key_owner_only_and_never_the_passphrase()
    {
        frmSync* window = set_up(QStringLiteral("书房的电脑"));
        QVERIFY(window);
        QVERIFY(syncing::read_group(folder_->path()));
        QCOMPARE(QFileInfo(key_path()).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        QFile key_file(key_path());
        QVERIFY(key_file.open(QIODevice::ReadOnly));
        const QByteArray kept = key_file.readAll();
        QVERIFY(!kept.contains(kPassphrase.toUtf8()));
        const auto settings = platform::read_settings_file(temp_->settings().settings_path);
        QVERIFY(settings.values);
        QCOMPARE(settings.values->sync_folder, folder_->path());
        QCOMPARE(settings.values->sync_computer_name, QStringLiteral("书房的电脑"));
        QVERIFY(box(window, "txtPassphrase")->text().isEmpty());
        QVERIFY(boxes_->shown().empty());
    }

    // A new password is a write like any other: it goes out once writing pauses, not with the
    // quiet once-a-minute look.
    void a_new_password_goes_out_as_a_write_does()
    {
        diary::Diary& diary = session_->diary();
        diary.add_journal(QStringLiteral("日记"), QString());
        QVERIFY(set_up(QStringLiteral("书房的电脑")));
        const auto digests = [this] { return journal_digests(); };
        QTRY_VERIFY_WITH_TIMEOUT(digests().contains(QStringLiteral("None")), 20000);
        // The passes the set-up started are over.
        QTRY_VERIFY_WITH_TIMEOUT(!session_->sync().status().running, 20000);
        QTest::qWait(1500);
        QVERIFY(!session_->sync().status().running);

        diary.change_password(QStringLiteral("日记"), QString(), QStringLiteral("新的密码"));
        const QString digest = store_->journal_by_name(QStringLiteral("日记"))->password;
        QVERIFY(digest != QStringLiteral("None"));
        // Well before the minute is up.
        QTRY_VERIFY_WITH_TIMEOUT(digests().contains(digest), 20000);
    }

    // Another computer's segment arrives: the status names it and what it merged, and no box.
    void another_computer_shows_in_the_status()
    {
        frmSync* window = set_up(QStringLiteral("书房的电脑"));
        QVERIFY(window);
        const QString writer = store::new_uuid();
        write_peer_segment(writer, stranger_records(QStringLiteral("从另一台电脑来的")));
        QTest::mouseClick(button(window, "cmdSyncNow"), Qt::LeftButton);
        auto* status = window->findChild<QPlainTextEdit*>(QStringLiteral("txtStatus"));
        QTRY_VERIFY2_WITH_TIMEOUT(status->toPlainText().contains(QStringLiteral("新增 1 篇")),
                                  qPrintable(status->toPlainText()), 20000);
        QVERIFY(status->toPlainText().contains(QStringLiteral("电脑 ") + writer.left(8)));
        QVERIFY(status->toPlainText().contains(QStringLiteral("这台电脑：书房的电脑")));
        QVERIFY(boxes_->shown().empty());
    }

    // The same entry changed here and on the other computer from the same version: the merge keeps
    // both texts, and the main window says so in a box.
    void a_conflict_copy_is_told_in_a_box()
    {
        frmSync* window = set_up(QStringLiteral("书房的电脑"));
        QVERIFY(window);
        diary::Diary& diary = session_->diary();
        const qint32 journal = diary.add_journal(QStringLiteral("日记"), QString());
        const QString day = store::date_text(QDate(2026, 12, 1));
        diary.add_entry(journal, day, QTime(9, 0), QStringLiteral("原来的"));
        std::vector<syncing::Record> records;
        syncing::read_records(store_->database(), {}, [&records](const syncing::Record& record) { records.push_back(record); });
        QCOMPARE(records.size(), size_t(2));
        syncing::Record theirs = records[1];
        QCOMPARE(theirs.kind, syncing::RecordKind::Entry);
        diary.update_entry(diary.entries_of_day(journal, day).front(), QStringLiteral("这边改的"));
        theirs.base = theirs.version;
        theirs.version = store::Version{QDateTime::currentMSecsSinceEpoch(), 0, store::new_uuid()};
        theirs.text = QStringLiteral("那边改的");
        write_peer_segment(store::new_uuid(), {records[0], theirs});
        QTest::mouseClick(button(window, "cmdSyncNow"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes_->shown().empty(), 20000);
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QVERIFY(boxes_->shown().front().prompt.contains(QStringLiteral("冲突副本")));
        QStringList texts;
        for (const store::Entry& entry : diary.entries_of_day(journal, day))
            texts << entry.entry;
        QCOMPARE(texts.size(), 2);
    }

private:
    QString key_path() const { return QDir(temp_->dir()).filePath(syncing::kSyncKeyFileName); }

    frmSync* open()
    {
        frmJournal* main = session_->show_main_window();
        auto* item = main->findChild<QAction*>(QStringLiteral("FileSync"));
        if (!item || !item->isVisible())
            qFatal("no visible 同步 item");
        item->trigger();
        return session_->windows().find<frmSync>();
    }
    static QPushButton* button(QWidget* window, const char* name) { return testing::child<QPushButton>(window, name); }
    static QLineEdit* box(QWidget* window, const char* name) { return testing::child<QLineEdit>(window, name); }

    // Sets up the sync through the window, the sync running; null after a failure.
    frmSync* set_up(const QString& computer)
    {
        session_->sync().start();
        frmSync* window = open();
        QTest::mouseClick(button(window, "cmdChooseFolder"), Qt::LeftButton);
        testing::type_text(box(window, "txtPassphrase"), kPassphrase);
        testing::type_text(box(window, "txtPassphrase2"), kPassphrase);
        box(window, "txtComputer")->clear();
        testing::type_text(box(window, "txtComputer"), computer);
        QTest::mouseClick(button(window, "cmdSave"), Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return session_->sync().status().configured; }, 20000)) {
            qWarning("the set-up did not finish");
            return nullptr;
        }
        return window;
    }

    // The journal password digests in this computer's own segments, oldest first.
    QStringList journal_digests() const
    {
        const auto key = syncing::read_sync_key(key_path());
        QStringList digests;
        if (!key)
            return digests;
        const QDir own(QDir(folder_->path()).filePath(key->writer));
        for (const QString& name : own.entryList({QStringLiteral("*.seg")}, QDir::Files, QDir::Name)) {
            qint64 sequence = 0;
            if (!syncing::is_segment_name(name, &sequence))
                continue;
            QFile file(own.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const syncing::SegmentRead read =
                syncing::read_segment(key->key, file.readAll(), key->writer, sequence, QDateTime::currentMSecsSinceEpoch());
            for (const syncing::Record& record : read.records)
                if (record.kind == syncing::RecordKind::Journal)
                    digests << record.password_digest;
        }
        return digests;
    }

    std::vector<syncing::Record> stranger_records(const QString& text) const
    {
        const QString installation = store::new_uuid();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        syncing::Record journal;
        journal.kind = syncing::RecordKind::Journal;
        journal.uuid = store::new_uuid();
        journal.version = store::Version{now - 1000, 0, installation};
        journal.name = QStringLiteral("另一台电脑的日记");
        journal.password_digest = QStringLiteral("None");
        syncing::Record entry;
        entry.kind = syncing::RecordKind::Entry;
        entry.uuid = store::new_uuid();
        entry.version = store::Version{now - 500, 0, installation};
        entry.journal_uuid = journal.uuid;
        entry.day = QDate(2026, 12, 2);
        entry.date_text = store::date_text(entry.day);
        entry.time = QTime(8, 0);
        entry.text = text;
        return {journal, entry};
    }

    // A segment of another computer, as its sync would write it into the folder.
    void write_peer_segment(const QString& writer, const std::vector<syncing::Record>& records) const
    {
        const QByteArray key = syncing::derive_key(kPassphrase, syncing::read_group(folder_->path())->salt);
        syncing::SegmentHeader header;
        header.writer = writer;
        header.sequence = 1;
        header.written_ms = QDateTime::currentMSecsSinceEpoch();
        QDir(folder_->path()).mkdir(writer);
        QFile file(QDir(QDir(folder_->path()).filePath(writer)).filePath(syncing::segment_name(1, false)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(syncing::write_segment(key, header, records));
    }

    std::unique_ptr<QTemporaryDir> folder_; // the sync folder, new for each test
};

QTEST_MAIN(TestFrmSync)
#include "tst_frmsync.moc"
