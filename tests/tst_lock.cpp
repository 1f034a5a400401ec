// A protected journal closes when the user walks away (no key or mouse for lock_after_minutes)
// and when the desktop's screen locks (the screen saver's or logind's signal over D-Bus, from the
// name's owner only): the day view and the writing box emptied, the text kept as the draft, the
// windows showing its entries closed, and it opens again only with its password.

#include "chinese_ui.h"
#include "clock.h"
#include "diaryfixture.h"
#include "drafts.h"
#include "frmEditEntry.h"
#include "frmJournal.h"
#include "frmLookBack.h"
#include "frmSearch.h"
#include "frmSelect.h"
#include "idle_watch.h"
#include "product.h"
#include "screen_lock.h"
#include "session.h"
#include "testsupport.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const QString kJournal = QStringLiteral("私人");
const QString kPassword = QStringLiteral("芝麻开门");
const QString kEntry = QStringLiteral("今天的事只写给自己看。");
const QString kTyped = QStringLiteral("还没写完的一段");
const QString kLoginSessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");

// A bus of the test's own, in place of the user's session bus and the system bus; stopped when it
// goes.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        daemon_.start();
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    }
    ~PrivateBus()
    {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000))
            daemon_.kill();
        daemon_.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !address_.isEmpty(); }
    // A connection of its own, as another program on the bus has.
    QDBusConnection connect(const QString& name)
    {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// logind's manager, as far as the watch asks it: the session this program runs in, or none (a
// program the user's service manager started).
class LoginManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit LoginManager(bool in_session) : in_session_(in_session) {}

public slots:
    QDBusObjectPath GetSessionByPID(uint)
    {
        if (!in_session_)
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("no session"));
        return QDBusObjectPath(kLoginSessionPath);
    }

private:
    bool in_session_;
};

} // namespace

// The user's graphical session, as logind's user object names it.
struct DisplaySession {
    QString id;
    QDBusObjectPath path;
};
Q_DECLARE_METATYPE(DisplaySession)

QDBusArgument& operator<<(QDBusArgument& argument, const DisplaySession& session)
{
    argument.beginStructure();
    argument << session.id << session.path;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DisplaySession& session)
{
    argument.beginStructure();
    argument >> session.id >> session.path;
    argument.endStructure();
    return argument;
}

namespace {

class LoginUser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.User")
    Q_PROPERTY(DisplaySession Display READ display)

public:
    DisplaySession display() const { return {QStringLiteral("_32"), QDBusObjectPath(kLoginSessionPath)}; }
};

// Each screen lock signal: the service that sends it and its shape.
struct LockSignal {
    QString service;
    QString path;
    QString interface;
    QString member;
    bool carries_active; // ActiveChanged(true); logind's Lock carries nothing
};

LockSignal lock_signal(const QString& kind)
{
    if (kind == QLatin1String("gnome"))
        return {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), true};
    if (kind.startsWith(QLatin1String("logind")))
        return {QStringLiteral("org.freedesktop.login1"), kLoginSessionPath, QStringLiteral("org.freedesktop.login1.Session"),
                QStringLiteral("Lock"), false};
    return {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), true};
}

void send_lock_signal(const QDBusConnection& from, const LockSignal& shape, bool active = true)
{
    QDBusMessage signal = QDBusMessage::createSignal(shape.path, shape.interface, shape.member);
    if (shape.carries_active)
        signal << active;
    QVERIFY(from.send(signal));
}

// Until the bus has passed on what `from` sent and `to` has read it: a round trip to the bus
// daemon on each, in that order, then the events already posted.
void settle(const QDBusConnection& from, const QDBusConnection& to)
{
    from.interface()->isServiceRegistered(QStringLiteral("org.example.Nobody"));
    to.interface()->isServiceRegistered(QStringLiteral("org.example.Nobody"));
    testing::process_pending_events();
}

} // namespace

class TestLock : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        platform::install_chinese_ui(*qApp);
        qDBusRegisterMetaType<DisplaySession>();
    }

    void init()
    {
        init_fixture(Connection | Boxes);
        now_ = QDateTime(QDate(2026, 3, 14), QTime(21, 0));
        platform::set_clock([this] { return now_; });
    }

    void cleanup()
    {
        cleanup_fixture();
        platform::set_clock({});
    }

    void lock_minutes_as_written_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("minutes");
        QTest::newRow("missing") << QString() << 10;
        QTest::newRow("0 turns it off") << QStringLiteral("0") << 0;
        QTest::newRow("five") << QStringLiteral("5") << 5;
        QTest::newRow("spaces around") << QStringLiteral(" 15 ") << 15;
        QTest::newRow("a week") << QStringLiteral("10080") << 10080;
        QTest::newRow("over a week") << QStringLiteral("10081") << 10;
        QTest::newRow("negative") << QStringLiteral("-1") << 10;
        QTest::newRow("plus sign") << QStringLiteral("+5") << 10;
        QTest::newRow("a word") << QStringLiteral("never") << 10;
        QTest::newRow("a fraction") << QStringLiteral("2.5") << 10;
        QTest::newRow("past 32 bits") << QStringLiteral("4294967301") << 10;
    }
    void lock_minutes_as_written()
    {
        QFETCH(QString, written);
        QFETCH(int, minutes);
        QCOMPARE(platform::lock_minutes_of(written), minutes);
    }

    void the_settings_file_sets_the_time()
    {
        testing::write_settings(temp_->dir());
        QFile file(temp_->settings().settings_path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("lock_after_minutes=3\n");
        file.close();
        QCOMPARE(platform::load_settings(temp_->dir()).lock_after_minutes, 3);
    }

    // What the user sees once the journal is locked, and the way back in.
    void walking_away_closes_a_protected_journal()
    {
        start(10);
        const qint32 id = store_->add_journal(kJournal, kPassword);
        store_->add_entry(id, store::date_text(now_.date()), QTime(20, 0), kEntry);
        frmJournal* main = open_journal();
        QVERIFY(testing::day_view_text(main).contains(kEntry));
        // Every window that shows its entries: search, 回顾 and an entry's edit window.
        main->findChild<QAction*>(QStringLiteral("FileSearch"))->trigger();
        main->findChild<QAction*>(QStringLiteral("FileLookBack"))->trigger();
        testing::child<QPlainTextEdit>(main, "txtJournal")->moveCursor(QTextCursor::Start);
        main->findChild<QMenu*>(QStringLiteral("FileMenu"))->aboutToShow();
        main->findChild<QAction*>(QStringLiteral("FileEntryEdit"))->trigger();
        QPointer<frmSearch> search = testing::shown<frmSearch>();
        QPointer<frmLookBack> look_back = testing::shown<frmLookBack>();
        QPointer<frmEditEntry> edit = main->findChild<frmEditEntry*>();
        QVERIFY(search && look_back && edit && edit->isVisible());
        testing::type_text(writing_box(main), kTyped);

        pass_minutes(10);

        QCOMPARE(main->windowTitle(), PRODUCT_CAPTION);
        QCOMPARE(main->current_journal_id(), 0);
        QCOMPARE(testing::day_view_text(main), QString());
        QCOMPARE(writing_box(main)->toPlainText(), QString());
        QVERIFY(!testing::child<QPushButton>(main, "cmdAddEntry")->isEnabled());
        QTRY_VERIFY(!search && !look_back && !edit);
        const std::optional<store::Draft> draft = store::draft_of(store_->database(), id);
        QVERIFY(draft);
        QCOMPARE(draft->text, kTyped);
        QVERIFY(boxes_->shown().empty());

        // Back through 选择日记: not without the password, then with it, the text where it was.
        QTest::mouseClick(testing::child<QToolButton>(main, "cmdOpen"), Qt::LeftButton);
        QPointer<frmSelect> select = testing::shown<frmSelect>();
        QVERIFY(select);
        auto* list = testing::child<QListWidget>(select, "lstJournals");
        const QList<QListWidgetItem*> rows = list->findItems(kJournal, Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(rows.first()).center());
        QTest::mouseClick(testing::child<QPushButton>(select, "cmdOpen"), Qt::LeftButton);
        QCOMPARE(boxes_->shown().size(), size_t(1));
        QCOMPARE(main->current_journal_id(), 0);
        QVERIFY(select);
        testing::type_text(testing::child<QLineEdit>(select, "txtPassword"), kPassword);
        QTest::mouseClick(testing::child<QPushButton>(select, "cmdOpen"), Qt::LeftButton);
        QCOMPARE(main->windowTitle(), CAPTION_PREFIX + kJournal);
        QVERIFY(testing::day_view_text(main).contains(kEntry));
        QCOMPARE(writing_box(main)->toPlainText(), kTyped);
    }

    // A draft that cannot be kept at the lock is not lost: the box gives it back with the journal.
    void text_not_kept_as_draft_comes_back_with_the_journal()
    {
        start(10);
        const qint32 id = store_->add_journal(kJournal, kPassword);
        frmJournal* main = open_journal();
        // The drafts' table is made with the first draft.
        store::save_draft(store_->database(), id, store::date_text(now_.date()), QStringLiteral("草稿"));
        store::save_draft(store_->database(), id, store::date_text(now_.date()), QString());
        temp_->fail_inserts_into("drafts");
        testing::type_text(writing_box(main), kTyped);
        pass_minutes(10);
        QCOMPARE(main->current_journal_id(), 0);
        QCOMPARE(writing_box(main)->toPlainText(), QString());
        QVERIFY(!store::draft_of(store_->database(), id));
        session_->diary().open_journal(kJournal, kPassword);
        QCOMPARE(writing_box(main)->toPlainText(), kTyped);
    }

    void when_idle_locks_data()
    {
        QTest::addColumn<int>("minutes");       // lock_after_minutes
        QTest::addColumn<QString>("password");  // the journal's
        QTest::addColumn<int>("input_at");      // a key press at that minute; -1 none
        QTest::addColumn<int>("looked_at");     // the minute the clock is looked at
        QTest::addColumn<bool>("locks");
        QTest::newRow("idle the whole time") << 10 << kPassword << -1 << 10 << true;
        QTest::newRow("a minute short") << 10 << kPassword << -1 << 9 << false;
        QTest::newRow("a key a minute before") << 10 << kPassword << 9 << 10 << false;
        QTest::newRow("idle the whole time after a key") << 10 << kPassword << 9 << 19 << true;
        QTest::newRow("one minute set") << 1 << kPassword << -1 << 1 << true;
        QTest::newRow("no password") << 10 << QString() << -1 << 60 << false;
        QTest::newRow("turned off") << 0 << kPassword << -1 << 7 * 24 * 60 << false;
    }
    void when_idle_locks()
    {
        QFETCH(int, minutes);
        QFETCH(QString, password);
        QFETCH(int, input_at);
        QFETCH(int, looked_at);
        QFETCH(bool, locks);
        start(minutes);
        const qint32 id = store_->add_journal(kJournal, password);
        frmJournal* main = open_journal(password);
        const QDateTime start_time = now_;
        if (input_at >= 0) {
            now_ = start_time.addSecs(input_at * 60);
            QTest::keyClick(testing::child<QPlainTextEdit>(main, "txtJournal"), Qt::Key_Right);
            session_->idle_watch().look();
        }
        now_ = start_time.addSecs(looked_at * 60);
        session_->idle_watch().look();
        QCOMPARE(main->current_journal_id(), locks ? 0 : id);
        QCOMPARE(main->windowTitle(), locks ? PRODUCT_CAPTION : CAPTION_PREFIX + kJournal);
    }

    // The screen saver's and logind's signals, from the owner of the service's name and from
    // another program on the bus.
    void the_screen_lock_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("from_owner");
        // "logind, display": the program is in no session of its own; the user's graphical one locks.
        for (const char* kind : {"freedesktop", "gnome", "logind", "logind, display"}) {
            QTest::addRow("%s, from the owner", kind) << QString::fromLatin1(kind) << true;
            QTest::addRow("%s, from another program", kind) << QString::fromLatin1(kind) << false;
        }
    }
    void the_screen_lock()
    {
        QFETCH(QString, kind);
        QFETCH(bool, from_owner);
        PrivateBus bus;
        QVERIFY2(bus.running(), "dbus-daemon did not start");
        const LockSignal shape = lock_signal(kind);
        QDBusConnection service = bus.connect(QStringLiteral("service"));
        QDBusConnection other = bus.connect(QStringLiteral("other"));
        QDBusConnection ours = bus.connect(QStringLiteral("ours"));
        QVERIFY(service.isConnected() && other.isConnected() && ours.isConnected());
        QVERIFY(service.registerService(shape.service));
        LoginManager manager(kind == QLatin1String("logind"));
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots));
        LoginUser user;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/login1/user/self"), &user,
                                       QDBusConnection::ExportAllProperties));

        start(10);
        store_->add_journal(kJournal, kPassword);
        frmJournal* main = open_journal();
        platform::ScreenLockWatch watch(ours, ours);
        connect(&watch, &platform::ScreenLockWatch::screen_locked, session_.get(), &app::Session::lock_protected_journal);
        if (kind.startsWith(QLatin1String("logind")))
            QTRY_COMPARE(watch.login_session_path(), kLoginSessionPath);
        // QtDBus adds its match rules to the bus without waiting: one round trip before sending.
        settle(ours, ours);

        // The screen saver going off, or the same signal from elsewhere, never locks.
        if (shape.carries_active) {
            send_lock_signal(service, shape, false);
            settle(service, ours);
            QVERIFY(main->current_journal_id() != 0);
        }
        send_lock_signal(from_owner ? service : other, shape);
        if (from_owner) {
            QTRY_COMPARE(main->current_journal_id(), 0);
            QCOMPARE(main->windowTitle(), PRODUCT_CAPTION);
            return;
        }
        settle(other, ours);
        QVERIFY(main->current_journal_id() != 0);
        QCOMPARE(main->windowTitle(), CAPTION_PREFIX + kJournal);
        // Nor once no one owns the name.
        QVERIFY(service.unregisterService(shape.service));
        settle(service, ours);
        send_lock_signal(other, shape);
        settle(other, ours);
        QVERIFY(main->current_journal_id() != 0);
    }

    // Without a bus the program runs as before, and says nothing (a warning fails the test).
    void no_bus()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus");
        platform::ScreenLockWatch watch;
        testing::process_pending_events();
        QCOMPARE(watch.login_session_path(), QString());
    }

private:
    void start(int minutes)
    {
        platform::Settings settings = temp_->settings();
        settings.lock_after_minutes = minutes;
        session_ = std::make_unique<app::Session>(settings);
        session_->diary().open();
    }
    frmJournal* open_journal(const QString& password = kPassword)
    {
        frmJournal* main = session_->show_main_window();
        session_->diary().open_journal(kJournal, password);
        // The window's own set-up was input too: the stretch starts from here.
        testing::process_pending_events();
        session_->idle_watch().look();
        return main;
    }
    void pass_minutes(int minutes)
    {
        session_->idle_watch().look();
        now_ = now_.addSecs(minutes * 60);
        session_->idle_watch().look();
    }
    static QPlainTextEdit* writing_box(frmJournal* main) { return testing::child<QPlainTextEdit>(main, "txtEntry"); }

    QDateTime now_;
};

QTEST_MAIN(TestLock)
#include "tst_lock.moc"
