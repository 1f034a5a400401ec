// The diary file shared between processes: while one copy of the program runs, a second copy, a
// plain SQLCipher reader or another writer opens the file and closes it again; nothing the
// running copy writes afterwards may be lost. The processes are this test program in its helper
// modes, so every one of them is real.

#include "file_check.h"
#include "frmJournal.h"
#include "frmNew.h"
#include "frmSelect.h"
#include "journal_store.h"
#include "messagebox.h"
#include "session.h"
#include "sqlite.h"
#include "startup.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

constexpr const char* kProgramMode = "--program";   // a copy of the diary, driven through stdin
constexpr const char* kReadMode = "--read";         // a plain SQLCipher reader: open, read, close
constexpr const char* kWriteMode = "--write";       // a writer that adds one entry and closes
constexpr const char* kEntriesMode = "--entries";   // prints every entry's text, one a line
constexpr const char* kLockMode = "--who-locks";    // prints the process holding a read lock
constexpr const char* kEarlierMode = "--earlier";    // an earlier build's reads and a new journal

const QString kJournal = QStringLiteral("日记");

// ---- The helper side -------------------------------------------------------------------------

// A copy of the diary started as the program starts, taking one command a line on stdin and
// answering each with one line on stdout: "ok" or what went wrong.
class DrivenProgram : public QObject {
public:
    explicit DrivenProgram(app::Session& session)
        : session_(session), input_(STDIN_FILENO, QSocketNotifier::Read), check_(&session.upkeep())
    {
        connect(&input_, &QSocketNotifier::activated, this, &DrivenProgram::take_command);
        platform::set_message_box_answerer([this](const QString& prompt, const QString&, int) {
            problems_ << prompt;
            return platform::kAnswerOk;
        });
    }

private:
    void take_command()
    {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input_.setEnabled(false);
            return;
        }
        const QString command = QString::fromStdString(line);
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        const QString rest = command.section(QLatin1Char(' '), 1);
        problems_.clear();
        if (verb == QLatin1String("journal"))
            create_journal(rest);
        else if (verb == QLatin1String("add"))
            add_entry(rest);
        else if (verb == QLatin1String("select"))
            show_and_close<frmSelect>("cmdOpen");
        else if (verb == QLatin1String("every-window"))
            show_every_window();
        else if (verb == QLatin1String("checked"))
            wait_for_the_whole_file_check();
        else if (verb == QLatin1String("quit"))
            click(session_.main_window(), "cmdExit");
        else
            problems_ << QStringLiteral("unknown command ") + command;
        std::cout << (problems_.isEmpty() ? std::string("ok") : problems_.join(QLatin1Char(' ')).toStdString())
                  << std::endl;
    }

    void wait_for_the_whole_file_check()
    {
        if (!QTest::qWaitFor([&] { return check_.over(); }, 30000))
            problems_ << QStringLiteral("the whole-file check did not finish");
    }

    static void click(QWidget* window, const char* button)
    {
        auto* target = window ? window->findChild<QAbstractButton*>(QLatin1String(button)) : nullptr;
        if (target)
            QTest::mouseClick(target, Qt::LeftButton);
    }

    void create_journal(const QString& name)
    {
        click(session_.main_window(), "cmdNew");
        auto* window = testing::shown<frmNew>();
        if (!window) {
            problems_ << QStringLiteral("no new-journal window");
            return;
        }
        testing::type_text(window->findChild<QLineEdit*>(QStringLiteral("txtJournalName")), name);
        click(window, "cmdCreate");
    }

    void add_entry(const QString& text)
    {
        frmJournal* main = session_.main_window();
        auto* box = main->findChild<QPlainTextEdit*>(QStringLiteral("txtEntry"));
        box->setFocus();
        testing::type_text(box, text);
        click(main, "cmdAddEntry");
    }

    template <typename Window>
    void show_and_close(const char* button)
    {
        click(session_.main_window(), button);
        Window* window = testing::shown<Window>();
        if (!window) {
            problems_ << QStringLiteral("the window did not show");
            return;
        }
        QTest::qWait(50);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void show_every_window()
    {
        for (const char* button : {"cmdOpen", "cmdNew", "cmdAbout"})
            click(session_.main_window(), button);
        QTest::qWait(50);
    }

    app::Session& session_;
    QSocketNotifier input_;
    testing::CheckCatcher check_;
    QStringList problems_;
};

// The offscreen platform's notices would only bury what the test prints.
void drop_offscreen_notices(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QLatin1String("does not support raise()")) || message.startsWith(QLatin1String("QStandardPaths:")))
        return;
    std::cerr << qPrintable(qFormatLogMessage(type, {}, message)) << std::endl;
}

int run_program(int argc, char** argv)
{
    qInstallMessageHandler(drop_offscreen_notices);
    QApplication application(argc, argv);
    const auto session = app::start_diary(application, QString::fromLocal8Bit(argv[2]));
    if (!session)
        return 1;
    DrivenProgram driven(*session);
    std::cout << "ready" << std::endl;
    return application.exec();
}

int read_plainly(const char* path)
{
    store::Database db = store::Database::open_existing(QString::fromLocal8Bit(path), testing::kTestPassword.toUtf8(), 5000);
    store::Statement count(db, "SELECT count(*) FROM entries");
    count.step();
    std::cout << count.column_int(0) << std::endl;
    return 0;
}

int write_one(const char* path, const char* text)
{
    store::JournalStore diary(QString::fromLocal8Bit(path), testing::kTestPassword);
    diary.add_entry(diary.journal_by_name(kJournal)->journal_id, QStringLiteral("d"), QTime(12, 0),
                    QString::fromUtf8(text));
    return 0;
}

int print_entries(const char* path)
{
    store::Database db = store::Database::open_existing(QString::fromLocal8Bit(path), testing::kTestPassword.toUtf8(), 5000);
    store::Statement rows(db, "SELECT entry FROM entries ORDER BY rowid");
    while (rows.step())
        std::cout << rows.column_text(0).toStdString() << '\n';
    std::cout.flush();
    return 0;
}

// What an earlier build runs, with its own SQL: every journal with the number of its entries, one
// a line; then it adds a journal, prints how many entries that one has, and deletes it again.
int earlier_build_looks(const char* path)
{
    store::Database db = store::Database::open_existing(QString::fromLocal8Bit(path), testing::kTestPassword.toUtf8(), 5000);
    db.exec("PRAGMA foreign_keys = ON");
    const auto entries_of = [&db](qint64 journal_id) {
        store::Statement count(db, "SELECT count(*) FROM entries WHERE journal_id = ?");
        count.bind(1, journal_id);
        count.step();
        return count.column_int(0);
    };
    {
        store::Transaction one_moment(db, store::Transaction::Deferred);
        store::Statement journals(db, "SELECT journal_id, name FROM journals ORDER BY journal_id");
        while (journals.step())
            std::cout << journals.column_text(1).toStdString() << ' ' << entries_of(journals.column_int(0)) << '\n';
    }
    db.exec("INSERT INTO journals(name, password, protected) VALUES ('新的', 'None', '0')");
    const qint64 added = db.last_insert_rowid();
    std::cout << "新的 " << entries_of(added) << std::endl;
    store::Transaction transaction(db);
    store::Statement(db, "DELETE FROM entries WHERE journal_id = ?").bind(1, added).run();
    store::Statement(db, "DELETE FROM journals WHERE journal_id = ?").bind(1, added).run();
    transaction.commit();
    return 0;
}

// SQLite's POSIX locks on the store: a read lock somewhere in the shared range while any
// connection is open. A process of its own, since F_GETLK reports only other processes' locks.
int who_locks(const char* path)
{
    constexpr off_t kPendingByte = 0x40000000;
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return 1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kPendingByte + 2;
    lock.l_len = 510;
    const int rc = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (rc != 0)
        return 1;
    std::cout << (lock.l_type == F_UNLCK ? 0 : lock.l_pid) << std::endl;
    return 0;
}

// ---- The test side ---------------------------------------------------------------------------

testing::Child::Options helper_options()
{
    testing::Child::Options options;
    options.environment = QProcessEnvironment::systemEnvironment();
    options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return options;
}

// Runs a helper to its end and returns what it printed.
QString run_helper(const QStringList& arguments)
{
    testing::Child helper(arguments, helper_options());
    if (!helper.wait_for_exit(60000))
        return QStringLiteral("helper failed: ") + helper.describe_end();
    return QString::fromUtf8(helper.output());
}

// A running copy of the diary, driven one command at a time.
class RunningCopy {
public:
    explicit RunningCopy(const QString& dir) : process_({QString::fromLatin1(kProgramMode), dir}, copy_options())
    {
        ready_ = reply() == QLatin1String("ready");
    }
    bool ready() const { return ready_; }
    qint64 pid() const { return process_.pid(); }
    QString send(const QString& command)
    {
        process_.write(command.toUtf8() + '\n');
        return reply();
    }
    // Ends as the user ends it, with "退出"; true when the program ended normally.
    bool quit()
    {
        if (send(QStringLiteral("quit")) != QLatin1String("ok"))
            return false;
        return process_.wait_for_exit(30000);
    }

private:
    static testing::Child::Options copy_options()
    {
        testing::Child::Options options = helper_options();
        options.channels = QProcess::ForwardedErrorChannel;
        return options;
    }
    QString reply()
    {
        const QByteArray line = process_.read_line(60000);
        return line.isNull() ? QStringLiteral("no answer") : QString::fromUtf8(line).trimmed();
    }

    testing::Child process_;
    bool ready_ = false;
};

} // namespace

class TestSharing : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    void another_process_opening_the_file_never_costs_an_entry_data()
    {
        QTest::addColumn<QString>("other");
        QTest::newRow("a second copy of the program") << QStringLiteral("program");
        QTest::newRow("a plain SQLCipher reader") << QStringLiteral("reader");
        QTest::newRow("a writer") << QStringLiteral("writer");
    }
    void another_process_opening_the_file_never_costs_an_entry()
    {
        QFETCH(QString, other);
        testing::TempStore temp;
        testing::write_settings(temp.dir());

        // A holds the file as the program does: the windows' connection, the whole-file check's
        // connection, and a window shown and closed in between.
        RunningCopy a(temp.dir());
        QVERIFY(a.ready());
        QCOMPARE(a.send(QStringLiteral("journal ") + kJournal), QStringLiteral("ok"));
        QCOMPARE(a.send(QStringLiteral("checked")), QStringLiteral("ok"));
        QCOMPARE(a.send(QStringLiteral("select")), QStringLiteral("ok"));

        QStringList expected;
        if (other == QLatin1String("program")) {
            RunningCopy b(temp.dir());
            QVERIFY(b.ready());
            QCOMPARE(b.send(QStringLiteral("checked")), QStringLiteral("ok"));
            QVERIFY(b.quit());
        } else if (other == QLatin1String("reader")) {
            QCOMPARE(run_helper({QString::fromLatin1(kReadMode), temp.path()}).trimmed(), QStringLiteral("0"));
        } else {
            QCOMPARE(run_helper({QString::fromLatin1(kWriteMode), temp.path(), QStringLiteral("B 写的")}), QString());
            expected << QStringLiteral("B 写的");
        }

        for (const QString& text : {QStringLiteral("A 写的第一篇"), QStringLiteral("A 写的第二篇")}) {
            QCOMPARE(a.send(QStringLiteral("add ") + text), QStringLiteral("ok"));
            expected << text;
            // A third process sees it at once.
            QCOMPARE(run_helper({QString::fromLatin1(kEntriesMode), temp.path()}).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                     expected);
        }
        QVERIFY(a.quit());

        QCOMPARE(run_helper({QString::fromLatin1(kEntriesMode), temp.path()}).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 expected);
        QCOMPARE(testing::integrity_of(temp.path()), QStringLiteral("ok"));
    }

    // A big journal is hidden at once and its entries removed afterwards in small batches. An
    // earlier build in another process, looking before, during and after the removal, sees the
    // other journal whole and never the deleted one; a journal it adds starts empty.
    void an_earlier_build_never_sees_a_half_deleted_journal()
    {
        testing::TempStore temp;
        {
            auto diary = store::open_journal_store(temp.path(), testing::kTestPassword);
            const qint32 kept = diary->add_journal(QStringLiteral("留下"), QString());
            const qint32 big = diary->add_journal(QStringLiteral("大"), QString());
            store::Transaction transaction(diary->database());
            store::Statement insert(diary->database(), "INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                                       " VALUES (?, ?, '09:00:00', ?)");
            for (int i = 0; i < 4000; ++i) {
                insert.reset();
                insert.bind(1, i % 40 == 0 ? kept : big).bind(2, QStringLiteral("2026/%1/%2").arg(1 + i / 310).arg(1 + i / 10 % 31))
                    .bind(3, QStringLiteral("第%1篇").arg(i)).run();
            }
            transaction.commit();
        }
        const QStringList expected = {QStringLiteral("留下 100"), QStringLiteral("新的 0")};
        const auto looks = [&] {
            return run_helper({QString::fromLatin1(kEarlierMode), temp.path()}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        auto diary = store::open_journal_store(temp.path(), testing::kTestPassword);
        diary->delete_journal(QStringLiteral("大"));
        QVERIFY(store::has_hidden_entries(diary->database()));
        QCOMPARE(looks(), expected);
        std::atomic<bool> removed{false};
        std::thread worker([&] {
            diary->finish_deleting_journals(nullptr, 5); // a day per transaction
            removed = true;
        });
        int seen_during = 0;
        QStringList seen = expected;
        while (!removed && seen == expected) {
            seen = looks();
            ++seen_during;
        }
        worker.join();
        QCOMPARE(seen, expected);
        QVERIFY(!store::has_hidden_entries(diary->database()));
        QCOMPARE(looks(), expected);
        qInfo("the earlier build looked %d times during the removal", seen_during);
        diary.reset();
        QCOMPARE(testing::integrity_of(temp.path()), QStringLiteral("ok"));
    }

    void the_running_program_keeps_its_lock_with_every_window_open()
    {
        testing::TempStore temp;
        testing::write_settings(temp.dir());
        RunningCopy a(temp.dir());
        QVERIFY(a.ready());
        QCOMPARE(a.send(QStringLiteral("journal ") + kJournal), QStringLiteral("ok"));
        QCOMPARE(a.send(QStringLiteral("checked")), QStringLiteral("ok"));
        QCOMPARE(a.send(QStringLiteral("select")), QStringLiteral("ok"));
        QCOMPARE(a.send(QStringLiteral("every-window")), QStringLiteral("ok"));
        QCOMPARE(run_helper({QString::fromLatin1(kLockMode), temp.path()}).trimmed(), QString::number(a.pid()));
    }
};

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 3 && mode == kProgramMode)
        return run_program(argc, argv);
    if (argc == 3 && mode == kReadMode)
        return read_plainly(argv[2]);
    if (argc == 4 && mode == kWriteMode)
        return write_one(argv[2], argv[3]);
    if (argc == 3 && mode == kEntriesMode)
        return print_entries(argv[2]);
    if (argc == 3 && mode == kLockMode)
        return who_locks(argv[2]);
    if (argc == 3 && mode == kEarlierMode)
        return earlier_build_looks(argv[2]);
    QApplication app(argc, argv);
    TestSharing test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sharing.moc"
