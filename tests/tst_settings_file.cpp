// The settings file read as plain text: the shipped file and what the tests write read as before;
// every unusable file gives a message that names the file and what is wrong with it.

#include "settings_file.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts settings text into one file, Xjournal.ini in a temporary folder, and checks what
// read_settings_file makes of it: the values, or a message naming the problem. Two further groups
// pass text through settings_with_keys and settings_with_values, compare the result byte by byte,
// then read it back through the same reader. Tables in the _data functions supply the cases, and
// init empties the folder before each one, so no case sees the file of another. The program can
// also start itself in a second mode that only reads a file and prints the problem, for the case
// that needs another user.
const QByteArray kShipped = "[General]\ndatabase_password=418207\ncontact_mail_address=author@example.com\n"
                            "home_page_address=https://www.example.com/sorvik/\n";

// What a run as another user reports (see main below).
const char* const kReadAs = "--read-settings-file";

} // namespace

// QObject has to be the first base, since moc requires it. Private slots are run as tests, except
// init and the _data functions, which Qt Test treats specially.
class TestSettingsFile : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void reads_the_values_as_written_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("values"); // password, mail, home page
        // The path comes from the build as a macro. If the file cannot be opened, QVERIFY leaves
        // this function before any row is added.
        QFile shipped(QStringLiteral(SHIPPED_SETTINGS_PATH));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QTest::newRow("shipped file") << shipped.readAll()
                                      << QStringList{"418207", "author@example.com", "https://www.example.com/sorvik/"};
        // The BOM must be skipped or the first line would not be seen as a section, and the CR
        // must go or it would end up as the last character of the password.
        QTest::newRow("windows line ends and a BOM")
            << QByteArray("\xEF\xBB\xBF[General]\r\ndatabase_password=418207\r\n") << QStringList{"418207", "", ""};
        // QSettings itself would take an unquoted comma as a list separator, so this reader has to
        // keep the value whole.
        QTest::newRow("comma is part of the key")
            << QByteArray("[General]\ndatabase_password=41,8207\n") << QStringList{"41,8207", "", ""};
        QTest::newRow("quoted as QSettings writes it")
            << QByteArray("[General]\ndatabase_password=\"41,8207\"\n") << QStringList{"41,8207", "", ""};
        QTest::newRow("mail and home page with commas")
            << QByteArray("[General]\ndatabase_password=k\ncontact_mail_address=a,b@example.com\n"
                          "home_page_address=https://example.com/a,b;c\n")
            << QStringList{"k", "a,b@example.com", "https://example.com/a,b;c"};
        // In the file the value stands as "a\\b\"c " in quotes. It reads as a\b"c and a space:
        // spaces around the equals sign are dropped, those inside the quotes are kept.
        QTest::newRow("escapes and spaces around =")
            << QByteArray("[General]\n database_password = \"a\\\\b\\\"c \"\n") << QStringList{"a\\b\"c ", "", ""};
        // The mail address is under [Other], so it must read as empty although the key name
        // matches.
        QTest::newRow("keys before any section are [General]")
            << QByteArray("database_password=418207\n[Other]\ncontact_mail_address=x@example.com\n")
            << QStringList{"418207", "", ""};
        QTest::newRow("chinese") << QByteArray("[General]\ndatabase_password=日记密码\n") << QStringList{"日记密码", "", ""};
    }
    void reads_the_values_as_written()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, values);
        const QString path = write(content);
        const platform::SettingsFileResult result = platform::read_settings_file(path);
        // values is set only on success, so it is tested before it is dereferenced, and the
        // problem text is printed if the test fails.
        QVERIFY2(result.values, qPrintable(result.problem));
        QCOMPARE(result.values->database_password, values.at(0));
        QCOMPARE(result.values->contact_mail_address, values.at(1));
        QCOMPARE(result.values->home_page_address, values.at(2));
    }

    // What the tests and QSettings itself write reads back the same.
    void reads_what_qsettings_writes_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("test key") << testing::kTestPassword;
        QTest::newRow("comma and semicolon") << QStringLiteral("a,b;c");
        // QSettings writes the tab as \t, escapes the quotes and the backslash, and quotes the
        // value to keep its outer spaces. The reader must undo all of that.
        QTest::newRow("quotes, backslash, tab, spaces") << QStringLiteral(" \"x\\y\tz\" ");
        QTest::newRow("chinese") << QStringLiteral("日记本");
    }
    void reads_what_qsettings_writes()
    {
        QFETCH(QString, password);
        const QString path = dir_.filePath(QStringLiteral("Xjournal.ini"));
        QFile::remove(path);
        {
            // The inner block matters: the destructor of QSettings writes the file out, so it must
            // run before the file is read.
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("database_password"), password);
        }
        const platform::SettingsFileResult result = platform::read_settings_file(path);
        QVERIFY2(result.values, qPrintable(result.problem));
        QCOMPARE(result.values->database_password, password);
    }

    // The kind column tells the test how to make the path, and content is used only by the "file"
    // kind. The problem is a part of the message, not the whole of it.
    void names_the_problem_data()
    {
        QTest::addColumn<QString>("kind"); // how the file is made
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing") << "missing" << QByteArray() << "不存在";
        QTest::newRow("directory") << "directory" << QByteArray() << "是一个文件夹";
        QTest::newRow("dangling link") << "dangling" << QByteArray() << "指向的文件不存在";
        // Opening a fifo for reading can block until a writer comes, and /dev/zero never ends, so
        // both must be refused by their type and not by trying to read them.
        QTest::newRow("fifo") << "fifo" << QByteArray() << "不是普通文件";
        QTest::newRow("device") << "device" << QByteArray() << "不是普通文件";
        // All semicolons, so the text would otherwise be one long comment. Only the size can lead
        // to this message.
        QTest::newRow("too big") << "file" << QByteArray(100000, ';') << "太大";
        QTest::newRow("not utf-8") << "file" << QByteArray("[General]\ndatabase_password=\xff\xfe\n") << "不是 UTF-8";
        // The full stop belongs to the check: it shows that the message ends there, without the
        // hint in brackets that a key in another section gets.
        QTest::newRow("empty file") << "file" << QByteArray() << "中没有 [General] database_password。";
        QTest::newRow("missing key") << "file" << QByteArray("[General]\ncontact_mail_address=a@example.com\n")
                                     << "中没有 [General] database_password。";
        QTest::newRow("key in another section")
            << "file" << QByteArray("[General]\n[Diary]\ndatabase_password=418207\n")
            << "中没有 [General] database_password（第 3 行的 database_password 在 [Diary] 节中）";
        QTest::newRow("empty key") << "file" << QByteArray("[General]\ndatabase_password=\n") << "database_password 是空的";
        QTest::newRow("unclosed quote swallowing the next line")
            << "file" << QByteArray("[General]\ndatabase_password=\"4182\ncontact_mail_address=a@example.com\"\n")
            << "第 2 行 database_password 的值缺少结尾的引号";
        QTest::newRow("text after the quote")
            << "file" << QByteArray("[General]\ndatabase_password=\"41\"82\n") << "第 2 行 database_password 的值在结尾的引号之后";
        QTest::newRow("twice") << "file" << QByteArray("[General]\ndatabase_password=1\ndatabase_password=2\n")
                               << "database_password 出现了两次（第 2 行和第 3 行）";
        QTest::newRow("unclosed section") << "file" << QByteArray("[General\ndatabase_password=1\n")
                                          << "第 1 行的节名缺少“]”";
        QTest::newRow("no equals sign") << "file" << QByteArray("[General]\ndatabase_password 418207\n")
                                        << "第 2 行不是“名称=值”的形式";
    }
    void names_the_problem()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        // For "missing" no branch below applies and the path stays unused, which works because
        // init has emptied the folder.
        QString path = dir_.filePath(QStringLiteral("Xjournal.ini"));
        if (kind == QLatin1String("file")) {
            path = write(content);
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("Xjournal.ini")));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(dir_.filePath(QStringLiteral("gone.ini")), path));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("device")) {
            // A link is enough to reach a device, whereas making a device node would need special
            // rights.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        }
        const platform::SettingsFileResult result = platform::read_settings_file(path);
        QVERIFY(!result.values);
        QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
        QVERIFY2(result.problem.contains(QDir::toNativeSeparators(path)), qPrintable(result.problem));
        // The detail must not carry the password. Only the rows whose content holds that exact
        // text, "key in another section" and "no equals sign", can make this check fail.
        QVERIFY(!result.detail.contains(QStringLiteral("418207")));
    }

    void names_a_file_it_may_not_read()
    {
        const QString path = write(kShipped);
        // Leaves only the owner's write permission, so even the owner gets an error on reading.
        // Root is not held back by it, hence the two ways below.
        QFile::setPermissions(path, QFile::WriteOwner);
        QString problem;
        if (::geteuid() == 0) {
            // Root reads any file: ask as nobody, from a folder nobody may enter.
            QVERIFY(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                           QFile::ExeGroup | QFile::ExeOther));
            // The child runs setpriv in place of this program. setpriv drops user, group and extra
            // groups to an unprivileged id, then starts this program with the two arguments that
            // main looks for.
            testing::Child::Options nobody;
            nobody.program = QStringLiteral("setpriv");
            testing::Child child({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                                  QLatin1String(kReadAs), path},
                                 nobody);
            QVERIFY(child.wait_for_exit(30000));
            // Exit code 0 shows only that the child ran; it returns 0 with or without a problem.
            // The answer is in its output.
            QCOMPARE(child.exit_code(), 0);
            problem = QString::fromUtf8(child.output());
        } else {
            problem = platform::read_settings_file(path).problem;
        }
        QVERIFY2(problem.contains(QStringLiteral("没有读取它的权限")), qPrintable(problem));
        QVERIFY(problem.contains(path));
    }

    // A key change rewrites two lines and keeps every other byte, and the result reads back.
    void rewrites_only_the_key_lines_data()
    {
        // An empty key means the key line stays as it is, and an empty pending means that line is
        // dropped. In the first row even the spaces around the equals sign survive.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("pending added after the key, comments and CRLF kept")
            << QByteArray("\xEF\xBB\xBF; note\r\n[General]\r\ndatabase_password = 418207\r\nhome_page_address=x\r\n")
            << QString() << QStringLiteral("abc")
            << QByteArray("\xEF\xBB\xBF; note\r\n[General]\r\ndatabase_password = 418207\r\n"
                          "database_password_pending=abc\r\nhome_page_address=x\r\n");
        QTest::newRow("new key in place, pending dropped")
            << QByteArray("[General]\ndatabase_password=418207\ndatabase_password_pending=abc\nx=1\n")
            << QStringLiteral("abc") << QString() << QByteArray("[General]\ndatabase_password=abc\nx=1\n");
        // The old pending line stood before the key. It is removed and the new one goes after the
        // key, while the line of the same name in [Other] is left alone.
        QTest::newRow("a pending key replaced")
            << QByteArray("database_password_pending=old\ndatabase_password=1\n[Other]\ndatabase_password=2\n")
            << QString() << QStringLiteral("new")
            << QByteArray("database_password=1\ndatabase_password_pending=new\n[Other]\ndatabase_password=2\n");
        // An empty result means that nothing could be rewritten: a key in another section does not
        // count.
        QTest::newRow("no key in [General]") << QByteArray("[Other]\ndatabase_password=2\n") << QStringLiteral("k")
                                            << QString() << QByteArray();
    }
    void rewrites_only_the_key_lines()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, pending);
        QFETCH(QByteArray, after);
        const QByteArray rewritten = platform::settings_with_keys(before, key, pending);
        QCOMPARE(rewritten, after);
        // An empty result has nothing to read back, so the refusal row ends here.
        if (after.isEmpty())
            return;
        const auto values = platform::read_settings_file(write(rewritten)).values;
        QVERIFY(values);
        QCOMPARE(values->database_password_pending, pending);
    }

    // The sync's folder and computer name: set in [General] and read back exactly, every other
    // line kept.
    void sets_values_in_general_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("after");
        // A new line goes after the last setting of [General] and before the blank line. The
        // sync_folder in [Other] is a different setting and keeps its value.
        QTest::newRow("added at the end of [General], before another section and its blank line")
            << QByteArray("[General]\ndatabase_password=1\n\n[Other]\nsync_folder=x\n") << QStringLiteral("/home/我/同步")
            << QByteArray("[General]\ndatabase_password=1\nsync_folder=\"/home/我/同步\"\n\n[Other]\nsync_folder=x\n");
        QTest::newRow("replaced in place, CRLF kept")
            << QByteArray("[General]\r\nsync_folder=old\r\ndatabase_password=1\r\n") << QStringLiteral("new")
            << QByteArray("[General]\r\nsync_folder=\"new\"\r\ndatabase_password=1\r\n");
        QTest::newRow("quotes, backslashes and spaces read back")
            << QByteArray("database_password=1\n") << QStringLiteral(" a \"b\" c\\d ")
            << QByteArray("database_password=1\nsync_folder=\" a \\\"b\\\" c\\\\d \"\n");
        // An empty value removes the line instead of writing an empty one.
        QTest::newRow("dropped when empty") << QByteArray("database_password=1\nsync_folder=x\nz=2\n") << QString()
                                            << QByteArray("database_password=1\nz=2\n");
        QTest::newRow("no key in [General]") << QByteArray("[Other]\ndatabase_password=2\n") << QStringLiteral("x")
                                            << QByteArray();
    }
    void sets_values_in_general()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, folder);
        QFETCH(QByteArray, after);
        const QByteArray rewritten = platform::settings_with_values(before, {{QStringLiteral("sync_folder"), folder}});
        QCOMPARE(rewritten, after);
        if (after.isEmpty())
            return;
        const auto values = platform::read_settings_file(write(rewritten)).values;
        QVERIFY(values);
        // The byte comparison above fixes the written form; this shows that the reader undoes the
        // quoting and gives back the folder as it was passed in.
        QCOMPARE(values->sync_folder, folder);
    }

    void init()
    {
        init_fixture(Nothing);
        // An earlier row may have left a folder, a fifo or a link under the file's name, which
        // write() could not simply overwrite. Removing everything also discards the unreadable
        // file.
        QDir(dir_.path()).removeRecursively();
        QVERIFY(QDir().mkpath(dir_.path()));
        // mkpath creates the folder with default permissions, so access is set back to the owner
        // alone.
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    // Not a slot, so Qt Test does not run it as a test. The file is closed when the function
    // returns, before the caller reads it. A failed write ends the whole run through qFatal.
    QString write(const QByteArray& content)
    {
        const QString path = dir_.filePath(QStringLiteral("Xjournal.ini"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write the settings file");
        return path;
    }

    // One folder serves the whole run: init recreates it at the same path, and it is removed when
    // the test object is destroyed.
    QTemporaryDir dir_;
};

int main(int argc, char** argv)
{
    // Checked before Qt Test sees the arguments, since it would not know this option. The problem
    // goes out as UTF-8, which is how the parent decodes it, and is empty if the file could be
    // read.
    if (argc == 3 && qstrcmp(argv[1], kReadAs) == 0) {
        QCoreApplication app(argc, argv);
        std::fputs(platform::read_settings_file(QString::fromLocal8Bit(argv[2])).problem.toUtf8().constData(), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSettingsFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_file.moc"
