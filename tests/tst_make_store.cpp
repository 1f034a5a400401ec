// The build tool that places the settings file and the empty store: owner-only files, a fresh key
// for every new settings file, the store keyed with it, and nothing already there touched.

#include "journal_store.h"
#include "rules.h"
#include "settings_file.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// QStringLiteral takes only a literal, so both macros have to expand to quoted strings.
const QString kTool = QStringLiteral(SORVIK_MAKE_STORE_TOOL);
const QString kTemplate = QStringLiteral(SORVIK_SETTINGS_TEMPLATE);

// Folds a whole run of the tool into one number: -1 if it is still running after 60 seconds,
// otherwise its exit code. Callers compare with 0, so a hang and a failure both count as failed.
int run_tool(const QStringList& arguments)
{
    testing::Child::Options options;
    options.program = kTool;
    testing::Child tool(arguments, options);
    tool.wait_for_exit(60000);
    if (tool.running())
        return -1;
    if (tool.exit_code() != 0)
        qInfo("%s", qPrintable(tool.describe_end()));
    return tool.exit_code();
}

// lstat looks at the path itself, so a symbolic link would report its own mode and not its
// target's. The mask keeps only the nine permission bits. A failed lstat gives 01000, a bit the
// mask can never let through, so a missing file matches no expected mode.
unsigned mode_of(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 01000;
}

// The two paths given to one run of the tool, with the key read back from the settings file. An
// empty key means that the run failed or that its settings could not be read.
struct Placed {
    QString settings;
    QString store;
    QString key;
};

Placed place(const QTemporaryDir& dir, const QString& sub)
{
    QDir(dir.path()).mkdir(sub);
    const QDir at(dir.filePath(sub));
    Placed placed{at.filePath(QStringLiteral("Xjournal.ini")), at.filePath(QStringLiteral("Xjournal.mdb")), {}};
    if (run_tool({placed.store, placed.settings, kTemplate}) == 0) {
        if (const auto read = platform::read_settings_file(placed.settings).values)
            placed.key = read->database_password;
    }
    return placed;
}

} // namespace

// Each test works in a temporary directory of its own and judges the tool from outside, by its
// exit code and by the modes, hashes and contents it leaves.
class TestMakeStore : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    void places_owner_only_files_with_a_fresh_key()
    {
        QTemporaryDir dir;
        // One run can show how long a key is; it takes a second one to show that the key changes
        // from run to run.
        const Placed first = place(dir, QStringLiteral("first"));
        const Placed second = place(dir, QStringLiteral("second"));
        for (const Placed& placed : {first, second}) {
            QCOMPARE(mode_of(placed.settings), 0600u);
            QCOMPARE(mode_of(placed.store), 0600u);
            QCOMPARE(placed.key.size(), 64); // 256 bits in hex
            QVERIFY(placed.key != store::kOldShippedDatabaseKey);
            // The store opens with the key the settings file holds, and its log is owner-only too.
            auto store = store::open_journal_store(placed.store, placed.key);
            // A write makes SQLite create the -wal and -shm files, and closing the last connection
            // normally removes them. Their modes are therefore read while the store is still open.
            store->add_journal(QStringLiteral("日记"), QString());
            QCOMPARE(mode_of(placed.store + QStringLiteral("-wal")), 0600u);
            QCOMPARE(mode_of(placed.store + QStringLiteral("-shm")), 0600u);
        }
        QVERIFY(first.key != second.key);

        // The rest of the template is kept as it is.
        const auto values = platform::read_settings_file(first.settings).values;
        // Both files go through the same reader, so parsed values are compared here, not bytes.
        const auto shipped = platform::read_settings_file(kTemplate).values;
        QCOMPARE(values->contact_mail_address, shipped->contact_mail_address);
        QCOMPARE(values->home_page_address, shipped->home_page_address);
    }

    void never_touches_what_is_there()
    {
        QTemporaryDir dir;
        const Placed placed = place(dir, QStringLiteral("diary"));
        // Without this, a failed first run would leave nothing there for the second run to spare.
        QVERIFY(!placed.key.isEmpty());
        // Gives mode 0604, which differs from the tool's own 0600, so a second run that reset the
        // permissions would show.
        QVERIFY(QFile::setPermissions(placed.settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const QByteArray settings = testing::file_hash(placed.settings);
        const QByteArray store = testing::file_hash(placed.store);
        // Finding both files already there is a success for the tool, not an error.
        QCOMPARE(run_tool({placed.store, placed.settings, kTemplate}), 0);
        QCOMPARE(testing::file_hash(placed.settings), settings);
        QCOMPARE(testing::file_hash(placed.store), store);
        QCOMPARE(mode_of(placed.settings), 0604u); // the user's choice stays too

        // A settings file of the user's own (the two-argument form of earlier builds): the store
        // is keyed with its key, which is left as it is.
        const QString own = dir.filePath(QStringLiteral("own.ini"));
        QFile file(own);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\ndatabase_password=" + testing::kTestPassword.toUtf8() + "\n");
        file.close();
        const QString own_store = dir.filePath(QStringLiteral("own.mdb"));
        // The template is passed here too, yet the key has to stay the one written in own.ini.
        QCOMPARE(run_tool({own_store, own, kTemplate}), 0);
        QCOMPARE(platform::read_settings_file(own).values->database_password, testing::kTestPassword);
        QCOMPARE(mode_of(own_store), 0600u);
        QVERIFY(store::open_journal_store(own_store, testing::kTestPassword));
    }

    // As another user of the computer: neither file can be read.
    void another_user_reads_neither_file()
    {
        // Switching to another user id takes privileges, so an ordinary user skips this test
        // instead of failing it.
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        QTemporaryDir dir;
        // QTemporaryDir makes its directory for the owner alone. This one and the one inside it
        // are opened to 0705, so that others can reach the files and a refusal comes from the
        // files' own modes.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        const Placed placed = place(dir, QStringLiteral("diary"));
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("diary")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther));
        for (const QString& path : {placed.settings, placed.store}) {
            testing::Child::Options nobody;
            nobody.program = QStringLiteral("setpriv");
            // With the groups cleared as well, nothing of root's membership is left to the child,
            // and only the permission bits for others apply to it.
            testing::Child cat({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), QStringLiteral("cat"), path},
                               nobody);
            cat.wait_for_exit(30000);
            QVERIFY(!cat.running());
            QVERIFY2(cat.exit_code() != 0, qPrintable(path));
            QVERIFY(cat.output().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestMakeStore)
#include "tst_make_store.moc"
