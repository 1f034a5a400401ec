// Start-up: the main window over the diary beside the program, or one clear message and a
// failure when the diary cannot be opened, and never a file made by the program.

#include "frmAbout.h"
#include "frmJournal.h"
#include "messagebox.h"
#include "session.h"
#include "startup.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <QTest>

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
