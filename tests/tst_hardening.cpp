// Process hardening and the check of who may read the diary's files.

#include "hardening.h"
#include "rules.h"
#include "testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QTest>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

class TestHardening : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }

    void no_core_dumps_and_not_dumpable()
    {
        QVERIFY(platform::harden_process());
        rlimit core{};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &core), 0);
        QCOMPARE(core.rlim_cur, rlim_t(0));
        // The hard limit must be zero too, or the process could simply raise its soft limit again.
        QCOMPARE(core.rlim_max, rlim_t(0));
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }

    void warns_when_others_may_read_data()
    {
        QTest::addColumn<int>("mode"); // -1: no file
        QTest::addColumn<bool>("private_");
        QTest::newRow("owner only") << 0600 << true;
        QTest::newRow("owner read only") << 0400 << true;
        QTest::newRow("everyone reads") << 0644 << false;
        QTest::newRow("group reads") << 0640 << false;
        // Mode 0602 gives others no read bit, yet it is expected to fail: a write bit alone
        // counts.
        QTest::newRow("others write") << 0602 << false;
        QTest::newRow("missing") << -1 << true;
    }
    void warns_when_others_may_read()
    {
        QFETCH(int, mode);
        QFETCH(bool, private_);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Xjournal.ini"));
        if (mode >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            // chmod sets the mode exactly, while the mode given at creation would pass through the
            // umask.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
        }
        // The expected message has to be registered before the call, and the test fails if it
        // never comes.
        if (!private_)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path) +
                                                                  QStringLiteral(" can be read by other users")));
        QCOMPARE(platform::warn_if_readable_by_others(path), private_);
    }

    void wiping_empties_the_string_and_spares_its_copies()
    {
        QString typed = QStringLiteral("密码 secret");
        // Both strings share one buffer here, so wipe must not write through it.
        const QString copy = typed;
        platform::wipe(typed);
        QVERIFY(typed.isEmpty());
        QCOMPARE(copy, QStringLiteral("密码 secret"));

        // The characters themselves are overwritten, in the buffer that held them.
        QString own = QStringLiteral("密码 secret");
        // Gives the string a writable buffer of its own, so that held points at what wipe will
        // overwrite.
        own.detach();
        const qsizetype length = own.size();
        const QChar* held = own.constData();
        platform::wipe(own);
        QVERIFY(own.isEmpty());
        // The buffer is kept, not freed, which also makes reading held below valid.
        QCOMPARE(own.constData(), held);
        for (qsizetype i = 0; i < length; ++i)
            QCOMPARE(held[i].unicode(), char16_t(0));
        QString empty;
        platform::wipe(empty);
        QVERIFY(empty.isEmpty());
    }

    // A password box's own buffer is overwritten before the box lets it go, so no freed copy of
    // what was typed is left behind; a copy taken from it shares that buffer and reads zeros.
    void a_password_box_is_overwritten_in_place()
    {
        QLineEdit box;
        box.setEchoMode(QLineEdit::Password);
        QTest::keyClicks(&box, QStringLiteral("secret 12"));
        platform::overwrite_box(&box);
        QCOMPARE(box.text(), QString(9, QChar(0)));
        platform::wipe_box(&box);
        QVERIFY(box.text().isEmpty());
        platform::wipe_box(&box); // an empty box too

        // A text the box was given from elsewhere is its holder's, and stays as it is.
        const QString kept = QString(QStringLiteral("elsewhere")).append(QLatin1Char('!'));
        box.setText(kept);
        platform::wipe_box(&box);
        QCOMPARE(kept, QStringLiteral("elsewhere!"));
        box.setText(QStringLiteral("a literal, in read-only memory"));
        platform::wipe_box(&box);
        QVERIFY(box.text().isEmpty());
    }

    // The database key the Diary holds sits in a buffer of its own, locked where the system lets it.
    void a_locked_secret_keeps_a_buffer_of_its_own()
    {
        const QString key = QStringLiteral("0123456789abcdef");
        const store::LockedSecret secret(key);
        QCOMPARE(secret.text(), key);
        QVERIFY(secret.text().constData() != key.constData());
    }
};

QTEST_MAIN(TestHardening)
#include "tst_hardening.moc"
