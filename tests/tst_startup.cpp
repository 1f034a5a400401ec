// Start-up: the main window over the diary beside the program, or one clear message and a
// failure when the diary cannot be opened, and never a file made by the program.

#include "frmAbout.h"
#include "frmJournal.h"
#include "messagebox.h"
#include "session.h"
#include "startup.h"
#include "sqlite.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <QTest>

#include <sys/stat.h>

namespace {

int mode_of(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

} // namespace

class TestStartup : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    void starts_on_the_diary_beside_the_program()
    {
        testing::TempStore temp;
        testing::write_settings(temp.dir(), testing::kTestPassword);
        testing::MessageBoxes boxes;
        const auto session = app::start_diary(*qApp, temp.dir());
        QVERIFY(session);
        QVERIFY(boxes.shown().empty());
        QPointer<frmJournal> window = session->main_window();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Sorvik日记本"));
        // Qt's own texts are in Chinese from just after the main window's first frame.
        QTRY_COMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("是(&Y)"));
        window->close();
        QTRY_VERIFY(window.isNull());
    }

    void a_diary_that_cannot_be_opened_is_reported_and_not_created_data()
    {
        QTest::addColumn<bool>("store_present");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << false << testing::kTestPassword << QStringLiteral("找不到");
        QTest::newRow("wrong database password") << true << QStringLiteral("999999") << QStringLiteral("密码");
        QTest::newRow("no database password") << true << QString() << QStringLiteral("database_password 是空的");
    }
    void a_diary_that_cannot_be_opened_is_reported_and_not_created()
    {
        QFETCH(bool, store_present);
        QFETCH(QString, password);
        QFETCH(QString, says);
        testing::TempStore temp;
        if (!store_present)
            QVERIFY(QFile::remove(temp.path()));
        testing::write_settings(temp.dir(), password);
        testing::MessageBoxes boxes;
        QVERIFY(!app::start_diary(*qApp, temp.dir()));
        QCOMPARE(boxes.shown().size(), size_t(1));
        const auto& box = boxes.shown().front();
        QCOMPARE(box.style, platform::kStyleCritical);
        QVERIFY2(box.prompt.contains(says), qPrintable(box.prompt));
        // The settings file's own problems name it; the store's name the store.
        const QString named = password.isEmpty() ? QDir(temp.dir()).filePath(QStringLiteral("Xjournal.ini")) : temp.path();
        QVERIFY2(box.prompt.contains(QDir::toNativeSeparators(named)), qPrintable(box.prompt));
        QVERIFY(!box.prompt.contains(testing::kTestPassword));
        QCOMPARE(QFile::exists(temp.path()), store_present);
        QVERIFY(!testing::shown<frmJournal>());
    }

    // A diary copied in readable by others (a stick, an archive) is made owner-only at start-up,
    // its log and shared memory, settings and snapshots with it, and the user is told once.
    void a_diary_others_could_read_is_made_owner_only_and_the_user_told_once()
    {
        testing::TempStore temp;
        testing::write_settings(temp.dir(), testing::kTestPassword);
        const QString settings = QDir(temp.dir()).filePath(QStringLiteral("Xjournal.ini"));
        const QString backup = QDir(temp.dir()).filePath(QStringLiteral("backup"));
        const QString snapshot = QDir(backup).filePath(QStringLiteral("Xjournal-20240601-093000.mdb"));
        QVERIFY(QDir().mkdir(backup));
        QVERIFY(QFile::copy(temp.path(), snapshot));
        // A log and shared memory left as a copy brings them.
        {
            store::Database db = temp.raw();
            db.exec("PRAGMA journal_mode = WAL");
            db.exec("CREATE TABLE IF NOT EXISTS keep_the_log(a)");
            QVERIFY(QFile::copy(temp.path() + QStringLiteral("-wal"), temp.dir() + QStringLiteral("/saved-wal")));
        }
        QVERIFY(QFile::rename(temp.dir() + QStringLiteral("/saved-wal"), temp.path() + QStringLiteral("-wal")));
        const QStringList files{settings, temp.path(), temp.path() + QStringLiteral("-wal"), snapshot};
        for (const QString& file : files)
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        QVERIFY(::chmod(QFile::encodeName(backup).constData(), 0755) == 0);
        // A link in the folder is never followed: what it points to keeps its mode.
        const QString elsewhere = temp.dir() + QStringLiteral("/not-ours.txt");
        QFile outside(elsewhere);
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0644) == 0);
        QVERIFY(QFile::link(elsewhere, QDir(backup).filePath(QStringLiteral("link.mdb"))));

        {
            testing::MessageBoxes boxes;
            auto session = app::start_diary(*qApp, temp.dir());
            QVERIFY(session);
            QCOMPARE(boxes.shown().size(), size_t(1));
            QCOMPARE(boxes.shown().front().style, platform::kStyleInformation);
            QVERIFY2(boxes.shown().front().prompt.contains(QStringLiteral("只有您自己可以读写")),
                     qPrintable(boxes.shown().front().prompt));
            for (const QString& file : files)
                QCOMPARE(mode_of(file), 0600);
            QCOMPARE(mode_of(temp.path() + QStringLiteral("-shm")), 0600);
            QCOMPARE(mode_of(backup), 0700);
            QCOMPARE(mode_of(elsewhere), 0644);
            testing::delete_all_windows();
        }
        testing::MessageBoxes boxes;
        auto again = app::start_diary(*qApp, temp.dir());
        QVERIFY(again);
        QVERIFY(boxes.shown().empty());
        testing::delete_all_windows();
    }

    void the_program_ends_with_its_last_window_not_with_the_main_one()
    {
        testing::TempStore temp;
        testing::write_settings(temp.dir(), testing::kTestPassword);
        const auto session = app::start_diary(*qApp, temp.dir());
        QVERIFY(session);
        QPointer<QWidget> about = frmAbout::show_window(session->windows());
        QPointer<frmJournal> window = session->main_window();
        bool about_outlived_the_main_window = false;
        // Run the real event loop: closing the main window must not end it, closing the last
        // window must.
        QTimer::singleShot(0, window, [&] {
            window->close();
            QTimer::singleShot(100, about, [&] {
                about_outlived_the_main_window = window.isNull() && about->isVisible();
                about->close();
            });
        });
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(2); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(about_outlived_the_main_window);
        QTRY_VERIFY(about.isNull());
    }

};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
