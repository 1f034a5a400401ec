// The diary file replaced under the running program, as a sync tool does it: another process
// renames another copy of the diary over Xjournal.mdb, copies one over it in place (with and
// without the sync folder set up, whose segments of this computer hold what the copy took away),
// or moves the file away. The program notices, writes nothing more into the old file, merges
// both sides into the file at the path and says so in the main window; every entry it acknowledged is there afterwards, once.

#include "diary.h"
#include "diaryfixture.h"
#include "frmJournal.h"
#include "identity.h"
#include "journal_store.h"
#include "rules.h"
#include "schema.h"
#include "segment.h"
#include "session.h"
#include "sqlite.h"
#include "sync_folder.h"
#include "sync_key.h"
#include "sync_runner.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>
#include <iostream>

namespace {

constexpr const char* kRenameMode = "--rename"; // from to: as a sync tool puts its copy in place
constexpr const char* kMoveAwayMode = "--move-away"; // path: the file moved out of the folder
constexpr const char* kCopyOverMode = "--copy-over"; // from to: another file's bytes written into it in place

const QString kJournal = QStringLiteral("日记");
const QDate kDay(2026, 12, 24);

int run_helper(char** argv)
{
    const QByteArray from = argv[2];
    if (qstrcmp(argv[1], kCopyOverMode) == 0) {
        QFile source(QString::fromLocal8Bit(from));
        if (!source.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = source.readAll();
        std::FILE* target = std::fopen(argv[3], "r+b"); // the same file, overwritten and cut to size
        if (!target || std::fwrite(bytes.constData(), 1, bytes.size(), target) != size_t(bytes.size()))
            return 1;
        std::fflush(target);
        const int cut = ::ftruncate(fileno(target), bytes.size());
        std::fclose(target);
        return cut == 0 ? 0 : 1;
    }
    const QByteArray to = qstrcmp(argv[1], kRenameMode) == 0 ? QByteArray(argv[3]) : from + ".moved";
    return std::rename(from.constData(), to.constData()) == 0 ? 0 : 1;
}

// A copy of the diary as another computer has it: every page of it as of now.
void copy_diary(const QString& from, const QString& to, const QString& key)
{
    store::Database source = store::Database::open_existing(from, testing::kTestPassword.toUtf8(), 5000);
    store::Database target = store::Database::create_new(to, key.toUtf8());
    store::Backup backup(target, source);
    while (backup.step(100)) {
    }
}

// The entry texts in this computer's own segments in the sync folder.
QStringList texts_sent(const QString& program_dir, const QString& folder)
{
    QStringList texts;
    const auto key = syncing::read_sync_key(QDir(program_dir).filePath(syncing::kSyncKeyFileName));
    if (!key)
        return texts;
    const QDir own(QDir(folder).filePath(key->writer));
    for (const QString& name : own.entryList({QStringLiteral("*.seg")}, QDir::Files, QDir::Name)) {
        qint64 sequence = 0;
        QFile file(own.filePath(name));
        if (!syncing::is_segment_name(name, &sequence) || !file.open(QIODevice::ReadOnly))
            continue;
        for (const syncing::Record& record :
             syncing::read_segment(key->key, file.readAll(), key->writer, sequence, QDateTime::currentMSecsSinceEpoch()).records)
            if (record.kind == syncing::RecordKind::Entry)
                texts << record.text;
    }
    return texts;
}

} // namespace

class TestReplaced : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void init()
    {
        init_fixture(FreshStore | Boxes);
        {
            store::JournalStore arrange(temp_->path(), testing::kTestPassword);
            store::schema::upgrade(arrange.database());
            arrange.add_journal(kJournal, QString());
        }
        start_session();
        window_ = session_->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup()
    {
        store::use_installation_id(QString());
        cleanup_fixture();
    }

    void every_acknowledged_entry_survives_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("theirs"); // of the other computer's entries, how many end up here
        // Of ours, how many written after the other copy was made are gone: a copy written over
        // the open file in place takes the pages they were in, and with no snapshot since there
        // is nothing to bring them back from. What must hold there too: our log never reaches
        // the other copy's bytes, and nothing is doubled.
        QTest::addColumn<int>("lost");
        QTest::newRow("another copy renamed over it") << "rename" << 2 << 0;
        QTest::newRow("another copy copied over it in place") << "copy" << 2 << 2;
        // This computer's own segments in the sync folder hold them still.
        QTest::newRow("copied over in place, the sync folder set up") << "copy-synced" << 2 << 0;
        QTest::newRow("moved away") << "move" << 0 << 0;
        QTest::newRow("a copy under another key renamed over it") << "foreign" << 0 << 0;
    }
    void every_acknowledged_entry_survives()
    {
        QFETCH(QString, how);
        QFETCH(int, theirs);
        QFETCH(int, lost);
        diary::Diary& diary = session_->diary();
        const qint32 journal = diary.store().journal_by_name(kJournal)->journal_id;
        QStringList acknowledged;
        const auto write = [&](const QString& text) {
            try {
                diary.add_entry(journal, store::date_text(kDay), QTime(10, acknowledged.size()), text);
                acknowledged << text;
            } catch (const store::StoreError&) {
                // refused: not acknowledged, so not counted
            }
        };
        diary.open_journal(kJournal, QString());
        const bool synced = how == QLatin1String("copy-synced");
        QTemporaryDir sync_folder;
        if (synced) {
            testing::write_settings(temp_->dir());
            session_->sync().start();
            session_->sync().configure(sync_folder.path(), QStringLiteral("同步口令"), QStringLiteral("台式机"));
            QTRY_VERIFY_WITH_TIMEOUT(session_->sync().status().configured, 20000);
        }
        for (int i = 0; i < 3; ++i)
            write(QStringLiteral("这里的第%1篇").arg(i));

        // The other computer's copy, with entries of its own.
        const QString other = QDir(temp_->dir()).filePath(QStringLiteral(".syncthing.Xjournal.mdb.tmp"));
        const QString key = how == QLatin1String("foreign") ? QStringLiteral("f00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeed")
                                                            : testing::kTestPassword;
        copy_diary(temp_->path(), other, key);
        {
            store::use_installation_id(store::new_uuid());
            store::JournalStore there(other, key);
            const qint32 id = there.journal_by_name(kJournal)->journal_id;
            there.add_entry(id, store::date_text(kDay), QTime(20, 0), QStringLiteral("那边的第一篇"));
            there.add_entry(id, store::date_text(kDay), QTime(20, 1), QStringLiteral("那边的第二篇"));
            store::use_installation_id(QString());
        }
        for (int i = 3; i < 5; ++i)
            write(QStringLiteral("这里的第%1篇").arg(i));
        if (synced)
            QTRY_COMPARE_WITH_TIMEOUT(texts_sent(temp_->dir(), sync_folder.path()).size(), 5, 20000);

        window_->set_writing_box_text(QStringLiteral("还没写完的"));
        testing::Child swap(how == QLatin1String("move")   ? QStringList{kMoveAwayMode, temp_->path()}
                            : how.startsWith(QLatin1String("copy")) ? QStringList{kCopyOverMode, other, temp_->path()}
                                                           : QStringList{kRenameMode, other, temp_->path()});
        QVERIFY2(swap.wait_for_exit(), qPrintable(swap.describe_end()));
        // Written at once, before the program could notice: refused, or kept.
        write(QStringLiteral("刚换掉时写的"));
        QTRY_VERIFY_WITH_TIMEOUT(!boxes_->shown().empty(), 20000);
        const QString told = boxes_->shown().back().prompt;
        QVERIFY2(told.contains(QStringLiteral("日记文件")), qPrintable(told));

        // The main window is back over the file at the path, which holds everything.
        window_ = session_->main_window();
        QVERIFY(window_);
        // What was being written, in the journal it was written for.
        QCOMPARE(window_->writing_box_text(), QStringLiteral("还没写完的"));
        QVERIFY(window_->current_journal_id() != 0);
        store::JournalStore& now = diary.store();
        const auto journal_now = now.journal_by_name(kJournal);
        QVERIFY(journal_now);
        QStringList texts;
        QSet<QString> uuids;
        for (const store::Entry& entry : now.entries_by_day(journal_now->journal_id)) {
            texts << entry.entry;
            uuids.insert(entry.uuid);
        }
        int missing = 0;
        for (const QString& text : std::as_const(acknowledged)) {
            QVERIFY2(texts.count(text) <= 1, qPrintable(text + QStringLiteral(" is there twice")));
            missing += texts.count(text) == 0 ? 1 : 0;
        }
        QCOMPARE(missing, lost);
        QCOMPARE(texts.count(QStringLiteral("那边的第一篇")) + texts.count(QStringLiteral("那边的第二篇")), theirs);
        QCOMPARE(texts.size(), acknowledged.size() - lost + theirs);
        QCOMPARE(uuids.size(), texts.size());
        // And writing goes on, into that file.
        diary.add_entry(journal_now->journal_id, store::date_text(kDay), QTime(23, 0), QStringLiteral("之后写的"));
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
        if (how == QLatin1String("foreign"))
            QVERIFY(told.contains(QStringLiteral("合并另一本日记")));
        if (synced)
            QVERIFY2(told.contains(QStringLiteral("同步文件夹里的日记也逐篇对照着取回了")), qPrintable(told));
    }

private:
    frmJournal* window_ = nullptr;
};

int main(int argc, char** argv)
{
    if ((argc == 4 && (qstrcmp(argv[1], kRenameMode) == 0 || qstrcmp(argv[1], kCopyOverMode) == 0)) ||
        (argc == 3 && qstrcmp(argv[1], kMoveAwayMode) == 0))
        return run_helper(argv);
    QApplication application(argc, argv);
    TestReplaced test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_replaced.moc"
