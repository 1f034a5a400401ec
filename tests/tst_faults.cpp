// Disk faults met through the real windows: a failing write or sync, a full disk, a read-only
// file or folder, and a store another program keeps locked. Each must lose nothing, say what
// happened in Chinese, and let the same window succeed once the fault has cleared.

#include "faultvfs.h"
#include "frmJournal.h"
#include "frmNew.h"
#include "frmSelect.h"
#include "journal_store.h"
#include "messagebox.h"
#include "sqlite.h"
#include "session.h"
#include "testsupport.h"

#include <QApplication>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

using faultvfs::Fault;

namespace {

// What stands between the program and its file.
enum class Setup { WriteError, SyncError, DiskFull, ReadOnlyFile, ReadOnlyFolder, Busy };

const QString kIoMessage = QStringLiteral("读写日记文件时出错。");
const QString kFullMessage = QStringLiteral("磁盘已满，无法写入日记文件。");
const QString kReadOnlyMessage = QStringLiteral("日记文件是只读的，无法写入。");
const QString kBusyMessage = QStringLiteral("日记文件正被其他程序占用，请稍后再试。");

constexpr const char* kHoldLockMode = "--hold-write-lock";

// Read-only storage must be set up before the store is opened: a connection keeps writing
// through the descriptors it already holds, whatever the permissions say later.
bool set_up_before_opening(Setup setup) { return setup == Setup::ReadOnlyFile || setup == Setup::ReadOnlyFolder; }

// A read-only folder matters only to a connection being opened: one already open writes
// through the files it holds. So it is a row only where the window opens the store itself.
void add_fault_rows(bool opens_the_store)
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("write error") << Setup::WriteError << kIoMessage;
    QTest::newRow("sync error") << Setup::SyncError << kIoMessage;
    QTest::newRow("disk full") << Setup::DiskFull << kFullMessage;
    QTest::newRow("read-only file") << Setup::ReadOnlyFile << kReadOnlyMessage;
    if (opens_the_store)
        QTest::newRow("read-only folder") << Setup::ReadOnlyFolder << kReadOnlyMessage;
    QTest::newRow("busy") << Setup::Busy << kBusyMessage;
}

// Root writes whatever the permissions say, so the read-only rows run again as nobody, in this
// same program. Returns true when the row was handed over (the caller then stops).
bool hand_to_unprivileged_user(Setup setup)
{
    return (setup == Setup::ReadOnlyFile || setup == Setup::ReadOnlyFolder) && testing::rerun_row_as_unprivileged_user();
}

// The helper holding the store's write lock, as another copy of the diary would: holds BEGIN
// IMMEDIATE until its input closes.
int hold_write_lock(const char* path)
{
    try {
        store::Database db = store::Database::open_existing(QString::fromLocal8Bit(path),
                                                            testing::kTestPassword.toUtf8(), 1000);
        db.exec("BEGIN IMMEDIATE");
        std::cout << "locked" << std::endl;
        while (std::fgetc(stdin) != EOF) {
        }
        db.exec("ROLLBACK");
    } catch (const std::exception& error) {
        std::cout << "failed: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}

// One fault, made and cleared.
class FaultOn {
public:
    FaultOn(Setup setup, const testing::TempStore& temp) : setup_(setup), temp_(temp) {}
    ~FaultOn() { clear(); }

    // False when the fault could not be made.
    bool make()
    {
        switch (setup_) {
        case Setup::WriteError:
            faultvfs::arm(Fault::Write, temp_.dir());
            return true;
        case Setup::SyncError:
            faultvfs::arm(Fault::Fsync, temp_.dir());
            return true;
        case Setup::DiskFull:
            faultvfs::arm(Fault::Full, temp_.dir());
            return true;
        case Setup::ReadOnlyFile:
            return QFile::setPermissions(temp_.path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        case Setup::ReadOnlyFolder:
            return QFile::setPermissions(temp_.dir(), QFile::ReadOwner | QFile::ExeOwner);
        case Setup::Busy:
            holder_ = std::make_unique<testing::Child>(QStringList{QString::fromLatin1(kHoldLockMode), temp_.path()});
            return holder_->read_line(30000) == "locked";
        }
        return false;
    }

    // Whether the fault reached the store at all (the SQLite shim counts; the others show in
    // the message).
    bool was_met() const
    {
        const bool injected = setup_ == Setup::WriteError || setup_ == Setup::SyncError || setup_ == Setup::DiskFull;
        return !injected || faultvfs::injected() > 0;
    }

    void clear()
    {
        faultvfs::disarm();
        if (holder_) {
            holder_->close_input();
            holder_->wait_for_exit();
        }
        holder_.reset();
        const auto writable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        if (setup_ == Setup::ReadOnlyFolder)
            QFile::setPermissions(temp_.dir(), writable);
        if (setup_ == Setup::ReadOnlyFile)
            QFile::setPermissions(temp_.path(), QFile::ReadOwner | QFile::WriteOwner);
    }

private:
    Setup setup_;
    const testing::TempStore& temp_;
    std::unique_ptr<testing::Child> holder_;
};

// Every row of the file as "journal|date|entry", read on a fresh connection after checking the
// file's integrity; entries are "name|password flag" rows for journals.
struct Contents {
    QString integrity;
    QStringList journals;
    QStringList entries;
};

Contents contents_of(const QString& path)
{
    Contents contents;
    contents.integrity = testing::integrity_of(path);
    store::Database db = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 1000);
    store::Statement journals(db, "SELECT name, protected FROM journals ORDER BY journal_id");
    while (journals.step())
        contents.journals << journals.column_text(0) + QLatin1Char('|') + journals.column_text(1);
    store::Statement entries(db, "SELECT j.name, e.entry_date, e.entry FROM entries e JOIN journals j USING "
                                 "(journal_id) ORDER BY e.rowid");
    while (entries.step())
        contents.entries << entries.column_text(0) + QLatin1Char('|') + entries.column_text(1) + QLatin1Char('|') +
                                entries.column_text(2);
    return contents;
}


} // namespace

using testing::child;

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(faultvfs::Fault)

class TestFaults : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Boxes); }

    void cleanup()
    {
        faultvfs::disarm();
        cleanup_fixture();
    }

    void adding_an_entry_keeps_the_text_and_succeeds_once_cleared_data() { add_fault_rows(false); }
    void adding_an_entry_keeps_the_text_and_succeeds_once_cleared()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, message);
        if (hand_to_unprivileged_user(setup))
            return;

        testing::TempStore temp;
        const QString today = store::date_text(QDate::currentDate());
        qint32 id = 0;
        {
            store::JournalStore arrange(temp.path(), testing::kTestPassword);
            id = arrange.add_journal(QStringLiteral("日记"), QString());
            arrange.add_entry(id, today, QTime(0, 0, 1), QStringLiteral("凌晨"));
        }
        FaultOn fault(setup, temp);
        if (set_up_before_opening(setup))
            QVERIFY(fault.make());
        auto session = std::make_unique<app::Session>(temp.settings());
        frmJournal* main = session->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        session->diary().open_journal(QStringLiteral("日记"), QString());
        auto* writing_box = child<QPlainTextEdit>(main, "txtEntry");
        auto* day_view = child<QPlainTextEdit>(main, "txtJournal");
        auto* add = child<QPushButton>(main, "cmdAddEntry");
        const QString day_before = day_view->toPlainText();
        const QString typed = QStringLiteral("rain 下雨了");
        testing::type_text(writing_box, typed);
        QVERIFY(add->isEnabled());
        if (!set_up_before_opening(setup))
            QVERIFY(fault.make());

        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY(fault.was_met());
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(boxes_->shown().front().prompt,
                 QStringLiteral("日记没有保存：") + message + QStringLiteral("\n您写的内容仍在写日记框中。"));
        QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
        QCOMPARE(writing_box->toPlainText(), typed);
        QVERIFY(add->isEnabled());
        QCOMPARE(day_view->toPlainText(), day_before);

        fault.clear();
        const QStringList before{QStringLiteral("日记|") + today + QStringLiteral("|凌晨")};
        Contents contents = contents_of(temp.path());
        QCOMPARE(contents.integrity, QStringLiteral("ok"));
        QCOMPARE(contents.entries, before);

        // The same window, on the same connection, as the user would try again.
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QVERIFY(writing_box->toPlainText().isEmpty());
        QCOMPARE(day_view->toPlainText().count(QStringLiteral("下雨了")), 1);
        const QStringList after = before + QStringList{QStringLiteral("日记|") + today + QLatin1Char('|') + typed};
        contents = contents_of(temp.path());
        QCOMPARE(contents.integrity, QStringLiteral("ok"));
        QCOMPARE(contents.entries, after);

        // And once the program has let go of the file.
        delete main;
        session.reset();
        contents = contents_of(temp.path());
        QCOMPARE(contents.integrity, QStringLiteral("ok"));
        QCOMPARE(contents.entries, after);
    }

    void creating_a_journal_keeps_the_window_and_succeeds_once_cleared_data() { add_fault_rows(true); }
    void creating_a_journal_keeps_the_window_and_succeeds_once_cleared()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, message);
        if (hand_to_unprivileged_user(setup))
            return;

        testing::TempStore temp;
        FaultOn fault(setup, temp);
        if (set_up_before_opening(setup))
            QVERIFY(fault.make());
        app::Session session(temp.settings());
        // The diary is opened before the first window, as start-up does: a folder it cannot write
        // beside is refused there, with the message the window gave, and nothing is written.
        const bool refused_at_opening = setup == Setup::ReadOnlyFolder;
        if (refused_at_opening) {
            std::optional<store::StoreError> refused;
            try {
                session.diary().open();
            } catch (const store::StoreError& error) {
                refused = error;
            }
            QVERIFY(refused);
            QCOMPARE(refused->user_message(), message);
            fault.clear();
            const Contents contents = contents_of(temp.path());
            QCOMPARE(contents.integrity, QStringLiteral("ok"));
            QVERIFY(contents.journals.isEmpty());
        }
        session.diary().open();
        QPointer<frmNew> window = frmNew::show_window(session.windows(), session.diary());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* name = child<QLineEdit>(window, "txtJournalName");
        auto* password = child<QLineEdit>(window, "txtPassword");
        testing::type_text(name, QStringLiteral("旅行 2"));
        testing::type_text(password, QStringLiteral("pw 1"));
        if (!refused_at_opening) {
            if (!set_up_before_opening(setup))
                QVERIFY(fault.make());

            QTest::mouseClick(child<QPushButton>(window, "cmdCreate"), Qt::LeftButton);
            QVERIFY(testing::confirm_new_password(window, QStringLiteral("pw 1")));
            QVERIFY(fault.was_met());
            QCOMPARE(boxes_->shown().size(), size_t(1));
            QCOMPARE(boxes_->shown().front().prompt, QStringLiteral("无法创建日记：") + message);
            QCOMPARE(boxes_->shown().front().style, platform::kStyleCritical);
            QVERIFY(window && window->isVisible());
            QCOMPARE(name->text(), QStringLiteral("旅行 2"));
            QCOMPARE(password->text(), QStringLiteral("pw 1"));
            QVERIFY(!session.main_window());

            fault.clear();
            const Contents contents = contents_of(temp.path());
            QCOMPARE(contents.integrity, QStringLiteral("ok"));
            QVERIFY(contents.journals.isEmpty());
        }

        QTest::mouseClick(child<QPushButton>(window, "cmdCreate"), Qt::LeftButton);
        QVERIFY(testing::confirm_new_password(window, QStringLiteral("pw 1")));
        QCOMPARE(boxes_->shown().size(), size_t(refused_at_opening ? 0 : 1));
        QTRY_VERIFY(!window);
        QVERIFY(session.main_window());
        QCOMPARE(session.main_window()->windowTitle(), QStringLiteral("Sorvik日记本 - 旅行 2"));
        testing::delete_all_windows();
        const Contents contents = contents_of(temp.path());
        QCOMPARE(contents.integrity, QStringLiteral("ok"));
        QCOMPARE(contents.journals, QStringList{QStringLiteral("旅行 2|1")});
    }

    void deleting_a_journal_leaves_it_whole_and_succeeds_once_cleared_data() { add_fault_rows(false); }
    void deleting_a_journal_leaves_it_whole_and_succeeds_once_cleared()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, message);
        if (hand_to_unprivileged_user(setup))
            return;

        testing::TempStore temp;
        {
            store::JournalStore arrange(temp.path(), testing::kTestPassword);
            const qint32 kept = arrange.add_journal(QStringLiteral("工作"), QString());
            const qint32 gone = arrange.add_journal(QStringLiteral("旅行"), QStringLiteral("pw"));
            arrange.add_entry(kept, QStringLiteral("d0"), QTime(8, 0), QStringLiteral("留下"));
            // Enough text that the delete touches many pages.
            for (int i = 0; i < 40; ++i)
                arrange.add_entry(gone, QStringLiteral("d%1").arg(i % 4), QTime(9, i),
                                  QString(500, QChar(0x6e38)) + QString::number(i));
        }
        const Contents whole = contents_of(temp.path());
        FaultOn fault(setup, temp);
        if (set_up_before_opening(setup))
            QVERIFY(fault.make());
        app::Session session(temp.settings());
        session.diary().open(); // as start-up does before the first window
        QPointer<frmSelect> window = frmSelect::show_window(session.windows(), session.diary());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* list = child<QListWidget>(window, "lstJournals");
        QCOMPARE(list->count(), 2);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        testing::type_text(child<QLineEdit>(window, "txtPassword"), QStringLiteral("pw"));
        if (!set_up_before_opening(setup))
            QVERIFY(fault.make());

        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(child<QPushButton>(window, "cmdDelete"), Qt::LeftButton);
        QVERIFY(fault.was_met());
        QCOMPARE(boxes_->shown().size(), size_t(2));
        QCOMPARE(boxes_->shown().back().prompt,
                 QStringLiteral("无法删除日记“旅行”，日记和其中的内容都没有改动。\n") + message);
        QCOMPARE(boxes_->shown().back().style, platform::kStyleCritical);
        QCOMPARE(list->count(), 2);

        fault.clear();
        Contents contents = contents_of(temp.path());
        QCOMPARE(contents.integrity, QStringLiteral("ok"));
        QCOMPARE(contents.journals, whole.journals);
        QCOMPARE(contents.entries, whole.entries);

        QVERIFY(child<QPushButton>(window, "cmdDelete")->isEnabled());
        boxes_->answer_next(platform::kAnswerYes);
        QTest::mouseClick(child<QPushButton>(window, "cmdDelete"), Qt::LeftButton);
        QCOMPARE(boxes_->shown().size(), size_t(3));
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("工作"));
        testing::delete_all_windows();
        contents = contents_of(temp.path());
        QCOMPARE(contents.integrity, QStringLiteral("ok"));
        QCOMPARE(contents.journals, QStringList{QStringLiteral("工作|0")});
        QCOMPARE(contents.entries, QStringList{QStringLiteral("工作|d0|留下")});
    }

    void a_fault_at_any_point_of_a_write_loses_nothing_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("write error") << Fault::Write << kIoMessage;
        QTest::newRow("sync error") << Fault::Fsync << kIoMessage;
        QTest::newRow("disk full") << Fault::Full << kFullMessage;
    }
    void a_fault_at_any_point_of_a_write_loses_nothing()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        // Each round lets one more call pass, so the fault lands in turn on the WAL append, the
        // commit's sync and the checkpoint as the store closes, until it lands nowhere.
        for (int passing = 0;; ++passing) {
            QVERIFY2(passing < 200, "the fault never stopped landing");
            testing::TempStore temp;
            const QString tag = QStringLiteral("after %1 passing calls: ").arg(passing);
            {
                store::JournalStore diary(temp.path(), testing::kTestPassword);
                const qint32 id = diary.add_journal(QStringLiteral("日记"), QString());
                faultvfs::arm(fault, temp.dir(), passing);
                try {
                    diary.add_entry(id, QStringLiteral("d"), QTime(8, 0), QStringLiteral("一"));
                } catch (const store::StoreError& error) {
                    QVERIFY2(error.user_message() == message, qPrintable(tag + error.user_message()));
                    faultvfs::disarm();
                    // The same connection, once the fault has cleared.
                    diary.add_entry(id, QStringLiteral("d"), QTime(8, 0), QStringLiteral("一"));
                }
            } // closing checkpoints, perhaps under the fault
            const bool landed = faultvfs::injected() > 0;
            faultvfs::disarm();
            const Contents contents = contents_of(temp.path());
            QVERIFY2(contents.integrity == QLatin1String("ok"), qPrintable(tag + contents.integrity));
            QVERIFY2(contents.entries == QStringList{QStringLiteral("日记|d|一")},
                     qPrintable(tag + contents.entries.join(QLatin1Char(','))));
            if (!landed)
                break;
        }
    }

    void a_read_only_folder_is_named_when_the_diary_starts()
    {
        if (hand_to_unprivileged_user(Setup::ReadOnlyFolder))
            return;
        testing::TempStore temp;
        FaultOn fault(Setup::ReadOnlyFolder, temp);
        QVERIFY(fault.make());
        app::Session session(temp.settings());
        try {
            session.show_main_window();
            QFAIL("the main window opened a store it cannot write beside");
        } catch (const store::StoreError& error) {
            QCOMPARE(error.kind(), store::StoreError::Kind::ReadOnly);
            QCOMPARE(error.user_message(), kReadOnlyMessage);
        }
        fault.clear();
        QVERIFY(QTest::qWaitForWindowExposed(session.show_main_window()));
    }

private:
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == kHoldLockMode)
        return hold_write_lock(argv[2]);
    faultvfs::install();
    QApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
