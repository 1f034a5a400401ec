// The durable-file helper: a whole owner-only file or nothing, never through a symbolic link, no
// temporary file left behind, and a reader in another process sees the old or the new bytes only.

#include "durable_file.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::FileError;
using platform::Replace;

namespace {

// The plain system calls take bytes, so the name goes through the same encoding QFile uses for its
// own file names, and both reach the same file even for a name like "日记.md".
QByteArray local(const QString& path) { return QFile::encodeName(path); }

// Every name in the folder (hidden ones too) with what it holds: a link's target, a file's bytes.
QMap<QString, QByteArray> state_of(const QString& folder)
{
    QMap<QString, QByteArray> state;
    const QDir dir(folder);
    // System is needed for dangling links, which QDir otherwise leaves out; Hidden brings in names
    // that start with a dot, as a left-over temporary file might have.
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(name);
        char target[4096];
        // Asked before any open, because opening would follow a link and show the target's bytes
        // instead. On anything but a link readlink fails with -1. It adds no terminating null, so
        // the length must go along with the buffer.
        const ssize_t length = ::readlink(local(path).constData(), target, sizeof target);
        if (length >= 0) {
            state.insert(name, "-> " + QByteArray(target, length));
        } else {
            QFile file(path);
            // QFile cannot open a folder, so a failed open stands for one.
            state.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(folder)"));
        }
    }
    return state;
}

// A failing QVERIFY returns from this helper alone: the test is marked as failed but its caller
// runs on. The mode is set after the file exists, so the umask has no say in it.
void write_plain(const QString& path, const QByteArray& bytes, QFile::Permissions mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QVERIFY(file.setPermissions(mode));
}

unsigned mode_of(const QString& path)
{
    struct stat status {};
    // The fallback 010000 is a bit outside the 07777 mask, so a path that cannot be examined never
    // equals an expected mode. lstat describes a link itself, not its target.
    return ::lstat(local(path).constData(), &status) == 0 ? status.st_mode & 07777 : 010000;
}

enum class Setup { File, LinkToFile, DanglingLink, Folder, MissingParent };

} // namespace

// Columns of test data are stored by meta type, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(platform::Replace)
Q_DECLARE_METATYPE(platform::FileError::Step)
Q_DECLARE_METATYPE(Setup)

class TestDurableFile : public QObject {
    Q_OBJECT

private slots:
    void init() { testing::fail_on_warnings(); }

    void writes_a_whole_owner_only_file_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<Replace>("replace");
        QTest::newRow("new file") << false << Replace::No;
        QTest::newRow("new file, replacing allowed") << false << Replace::Yes;
        QTest::newRow("replacing a file others could read") << true << Replace::Yes;
    }
    void writes_a_whole_owner_only_file()
    {
        QFETCH(bool, existing);
        QFETCH(Replace, replace);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("日记.md"));
        // The old file is longer than the new bytes, so writing over it without truncating would
        // leave a tail, and its mode 0604 would show if it were carried over.
        if (existing)
            write_plain(path, "an older file, longer than the new one", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        // Under 022 a file created with the usual 0666 comes out as 0644, so the 0600 expected
        // below cannot be the umask's doing.
        const mode_t before = ::umask(022);
        platform::write_file_durably(path, QByteArrayLiteral("新的"), replace);
        ::umask(before);
        QCOMPARE(mode_of(path), 0600u);
        // Comparing the whole folder checks the content and the absence of a temporary file at
        // once. The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(state_of(dir.path()), (QMap<QString, QByteArray>{{QStringLiteral("日记.md"), QByteArrayLiteral("新的")}}));
    }

    // Each refusal or failure leaves the folder exactly as it was: no temporary file, nothing
    // written through a link, nothing replaced.
    void a_refused_or_failed_write_changes_nothing_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Replace>("replace");
        QTest::addColumn<FileError::Step>("step");
        QTest::newRow("file there, replacing not allowed") << Setup::File << Replace::No << FileError::Step::Exists;
        QTest::newRow("link to a file, replacing allowed") << Setup::LinkToFile << Replace::Yes << FileError::Step::Link;
        // A link is reported as Link even where Exists could apply too, so the check for links
        // takes precedence over the one for a taken name.
        QTest::newRow("link to a file, replacing not allowed") << Setup::LinkToFile << Replace::No << FileError::Step::Link;
        QTest::newRow("dangling link") << Setup::DanglingLink << Replace::Yes << FileError::Step::Link;
        // A file cannot be renamed over a folder, so this failure belongs to the rename step, and
        // the comparison of states shows that no temporary file outlives it.
        QTest::newRow("a folder there") << Setup::Folder << Replace::Yes << FileError::Step::Rename;
        // The temporary file belongs beside the target, so without the parent folder the creation
        // already fails.
        QTest::newRow("parent folder missing") << Setup::MissingParent << Replace::Yes << FileError::Step::Create;
    }
    void a_refused_or_failed_write_changes_nothing()
    {
        QFETCH(Setup, setup);
        QFETCH(Replace, replace);
        QFETCH(FileError::Step, step);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("target"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        switch (setup) {
        case Setup::File:
            write_plain(path, "theirs", QFile::ReadOwner | QFile::WriteOwner);
            break;
        case Setup::LinkToFile:
            write_plain(elsewhere, "theirs", QFile::ReadOwner | QFile::WriteOwner);
            QVERIFY(QFile::link(elsewhere, path));
            break;
        case Setup::DanglingLink:
            QVERIFY(QFile::link(elsewhere, path));
            break;
        case Setup::Folder:
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
            break;
        case Setup::MissingParent:
            path = dir.filePath(QStringLiteral("missing/target"));
            break;
        }
        // Taken after the setup, so it includes "theirs" or the link's target text, and a write
        // through a link would change the result.
        const QMap<QString, QByteArray> before = state_of(dir.path());
        try {
            platform::write_file_durably(path, QByteArrayLiteral("ours"), replace);
            // QFAIL records the failure and returns from the test, so the handler below does not
            // take it for a refusal.
            QFAIL("the write was not refused");
        } catch (const FileError& error) {
            QCOMPARE(error.step(), step);
            // The error names the path the caller asked for, not the temporary one.
            QCOMPARE(error.path(), path);
        }
        QCOMPARE(state_of(dir.path()), before);
    }

    // A file another writer filled: synced and renamed into place, or, when the target is taken,
    // refused with the temporary file gone.
    void finishes_a_file_written_elsewhere()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store"));
        // Same folder means same file system, which rename needs to move a file in one step.
        const QString temporary = platform::temporary_path_beside(path);
        QCOMPARE(QFileInfo(temporary).absolutePath(), QFileInfo(path).absolutePath());
        // Two calls for one target give different names, so two writers do not share a temporary
        // file. The name made here is never used; had the call created a file, the next comparison
        // of states would show it.
        QVERIFY(temporary != platform::temporary_path_beside(path));
        write_plain(temporary, "written by another", QFile::ReadOwner | QFile::WriteOwner);
        platform::finish_durably(temporary, path, Replace::No);
        QCOMPARE(state_of(dir.path()), (QMap<QString, QByteArray>{{QStringLiteral("store"), "written by another"}}));

        const QString second = platform::temporary_path_beside(path);
        write_plain(second, "a second one", QFile::ReadOwner | QFile::WriteOwner);
        // The first call has put "store" in place, so Replace::No must now refuse. The state
        // afterwards shows the first bytes kept and the second temporary file removed.
        QVERIFY_THROWS_EXCEPTION(FileError, platform::finish_durably(second, path, Replace::No));
        QCOMPARE(state_of(dir.path()), (QMap<QString, QByteArray>{{QStringLiteral("store"), "written by another"}}));
    }

    // Another process reading while the file is replaced again and again sees one whole version.
    void a_reader_sees_the_old_or_the_whole_new_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shared"));
        // Each version repeats one letter, so a mixture of the two shows up without the child
        // knowing which version is current.
        const QByteArray first(256 * 1024, 'a');
        const QByteArray second(256 * 1024, 'b');
        platform::write_file_durably(path, first, Replace::No);

        const pid_t reader = ::fork();
        QVERIFY(reader >= 0);
        if (reader == 0) {
            // Only plain system calls in the child; it exits 1 on a torn or missing read.
            static char buffer[256 * 1024 + 1];
            // The loop has no end of its own: the child leaves by _exit(1) on a bad read, or is
            // killed by the parent.
            for (;;) {
                // An open descriptor stays with the file it was opened on, so a rename during the
                // reads below still lets this pass finish the old version. A failed open would
                // mean the name was gone for a moment.
                const int fd = ::open(local(path).constData(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    ::_exit(1);
                size_t got = 0;
                ssize_t n;
                // The buffer has room for one byte more than 256 KiB, so a file that is too long
                // gives a wrong count instead of passing unnoticed. Once the buffer is full, read
                // is asked for zero bytes, returns 0 and ends the loop.
                while ((n = ::read(fd, buffer + got, sizeof buffer - got)) > 0)
                    got += static_cast<size_t>(n);
                ::close(fd);
                if (got != 256 * 1024)
                    ::_exit(1);
                for (size_t i = 1; i < got; ++i) {
                    if (buffer[i] != buffer[0])
                        ::_exit(1);
                }
            }
        }
        // The file starts as all 'a'; round 0 writes 'b', round 1 'a' and so on, so every round
        // changes the content.
        for (int round = 0; round < 200; ++round)
            platform::write_file_durably(path, round % 2 ? first : second, Replace::Yes);
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child is running. The child exits by itself only
        // after a bad read, so 0 means it has met none.
        const bool still_reading = ::waitpid(reader, &status, WNOHANG) == 0;
        ::kill(reader, SIGKILL);
        ::waitpid(reader, &status, 0);
        // Checked after the kill and the wait, since a failing check returns at once and would
        // leave the child looping.
        QVERIFY2(still_reading, "the reader saw a torn or missing file");
    }

    // Group and other access go; the owner's bits stay; a link and what it points to are left.
    void makes_files_and_folders_owner_only()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("store"));
        const QString read_only = dir.filePath(QStringLiteral("read-only"));
        const QString folder = dir.filePath(QStringLiteral("backup"));
        const QString link = dir.filePath(QStringLiteral("link"));
        write_plain(file, "x", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        write_plain(read_only, "x", QFile::ReadOwner | QFile::ReadOther);
        QVERIFY(QDir().mkdir(folder));
        // Set explicitly, because the mode mkdir gives depends on the umask.
        QVERIFY(::chmod(local(folder).constData(), 0755) == 0);
        QVERIFY(QFile::link(read_only, link));
        QVERIFY(platform::make_owner_only(file));
        QVERIFY(platform::make_owner_only(read_only));
        QVERIFY(platform::make_owner_only(folder));
        // A missing path counts as success: there is nothing to restrict.
        QVERIFY(platform::make_owner_only(dir.filePath(QStringLiteral("missing"))));
        QCOMPARE(mode_of(file), 0600u);
        // From 0404 to 0400: the bits for others go, and the owner does not gain write access. A
        // fixed 0600 would be wrong here.
        QCOMPARE(mode_of(read_only), 0400u);
        QCOMPARE(mode_of(folder), 0700u);
        // Opened up again because at 0400 a followed link would change nothing visible; from 0644
        // it would leave 0600.
        QVERIFY(::chmod(local(read_only).constData(), 0644) == 0);
        QVERIFY(!platform::make_owner_only(link));
        QCOMPARE(mode_of(read_only), 0644u);
    }
};

// A QCoreApplication is enough for files and processes, so the test runs without a display.
QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durable_file.moc"
