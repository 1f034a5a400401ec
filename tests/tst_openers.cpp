// The mail and home page commands: what reaches the desktop's opener, and what is refused.
// A stub xdg-open first on PATH records the arguments it is started with.

#include "openers.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// printf repeats its format for each argument, so every one ends in its own NUL. $0 is the stub's
// path, which puts the record beside it, and the rename within one directory means a reader finds
// either no record or a complete one.
const char* const kStub = R"(#!/bin/sh
# Records its arguments, NUL-separated, then makes them visible in one step.
printf '%s\0' "$@" > "$0.part" && mv "$0.part" "$0.args"
)";

} // namespace

// The stub is installed once for all tests, and its record is removed before each row. Accepted
// addresses are judged by the arguments the stub wrote, refused ones by the absence of both that
// record and any link in opened_.
class TestOpeners : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(bin_.isValid());
        QFile stub(opener());
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write(kStub);
        stub.close();
        // The stub has to be executable, or the search along PATH would pass it over.
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved_path_ = qgetenv("PATH");
        // Standing first, the stub wins over an installed xdg-open. The old PATH stays behind it
        // because the stub itself needs mv.
        qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + saved_path_);
    }
    void cleanupTestCase() { qputenv("PATH", saved_path_); }
    void init()
    {
        init_fixture(Nothing);
        // Runs before every data row as well, so a record left by one row cannot pass for the
        // result of the next.
        QFile::remove(recorded());
        opened_.clear();
    }

    void mail_hands_the_opener_one_mailto_link_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("argument");
        QTest::newRow("plain") << "author@example.com" << "mailto:author@example.com";
        QTest::newRow("plus and dots") << "first.last+diary@mail.example.com" << "mailto:first.last+diary@mail.example.com";
        // Characters outside ASCII are expected as they are, not percent-encoded.
        QTest::newRow("chinese") << "日记@example.com" << "mailto:日记@example.com";
        QTest::newRow("astral character") << "𠀀@example.com" << "mailto:𠀀@example.com";
    }
    void mail_hands_the_opener_one_mailto_link()
    {
        QFETCH(QString, address);
        QFETCH(QString, argument);
        // A true result does not mean that the stub has finished. Until its record appears,
        // arguments() gives an empty list, which differs from the expected one, so the comparison
        // is tried again.
        QVERIFY(platform::open_mail(address));
        // The opener runs on its own: wait for what it wrote, not only for its file.
        QTRY_COMPARE(arguments(), QStringList{argument});
    }

    // Only a plain address reaches the opener: nothing that a mail program reads as parameters
    // (an attachment, a second recipient, a body) however it is written.
    void mail_refuses_what_is_not_a_plain_address_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("no @") << "author.example.com";
        QTest::newRow("two @") << "a@b@example.com";
        QTest::newRow("nothing before @") << "@example.com";
        QTest::newRow("nothing after @") << "author@";
        QTest::newRow("attachment") << "author@example.com?attach=/etc/passwd";
        QTest::newRow("encoded question mark") << "author@example.com%3Fattach=%2Fetc%2Fpasswd";
        // Decoding once turns %253F into %3F, and decoding again gives the question mark, so the
        // address must be refused before either step.
        QTest::newRow("encoded twice") << "author@example.com%253Fattach=x";
        QTest::newRow("second parameter") << "author@example.com&cc=spy@example.com";
        QTest::newRow("a list") << "author@example.com,spy@example.com";
        QTest::newRow("a path") << "author@example.com/../../etc/passwd";
        QTest::newRow("a space") << "a b@example.com";
        QTest::newRow("a command line") << "x@example.com; rm -rf ~";
        QTest::newRow("a line break") << "author@example.com\nBcc: spy@example.com";
        QTest::newRow("a tab") << "author@example.com\t";
        // Put together from pieces because a plain C string would end at the NUL, and the row
        // would then test an ordinary address.
        QTest::newRow("NUL") << QStringLiteral("author@example.com") + QChar(0) + QStringLiteral("?attach=x");
        // U+202E is invisible and reverses the display of what follows, so an address holding it
        // may not be what it looks like.
        QTest::newRow("right-to-left mark") << QStringLiteral("author@example.com") + QChar(0x202E);
        QTest::newRow("no-break space") << QStringLiteral("author@example.com") + QChar(0x00A0);
        QTest::newRow("a scheme of its own") << "mailto:author@example.com";
        QTest::newRow("name and angle brackets") << "Author <author@example.com>";
        QTest::newRow("fragment") << "author@example.com#x";
        QTest::newRow("dots in the domain") << "author@example..com";
        // Half a pair is not a character and has no valid UTF-8 form.
        QTest::newRow("half a surrogate pair") << QStringLiteral("author@example.com") + QChar(0xD800);
    }
    void mail_refuses_what_is_not_a_plain_address()
    {
        QFETCH(QString, address);
        // Has to come before the call. It also makes the warning compulsory: the test fails if no
        // matching message arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("only a plain address")));
        QVERIFY(!platform::open_mail(address));
        QVERIFY(opened_.links().isEmpty());
        QVERIFY(!QFile::exists(recorded()));
    }

    void home_page_hands_the_opener_the_address_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("argument");
        QTest::newRow("https") << "https://www.example.com/sorvik/" << "https://www.example.com/sorvik/";
        QTest::newRow("http with query") << "http://example.com/a?b=1&c=2" << "http://example.com/a?b=1&c=2";
        // The space comes out as %20, and the expected list has one element, so an address split
        // in two would fail.
        QTest::newRow("space encoded, one argument") << "https://example.com/my diary" << "https://example.com/my%20diary";
        // Schemes do not depend on case, so this address is accepted and handed over with its
        // scheme in lower case.
        QTest::newRow("upper-case scheme") << "HTTPS://example.com/" << "https://example.com/";
    }
    void home_page_hands_the_opener_the_address()
    {
        QFETCH(QString, address);
        QFETCH(QString, argument);
        QVERIFY(platform::open_home_page(address));
        // The opener runs on its own: wait for what it wrote, not only for its file.
        QTRY_COMPARE(arguments(), QStringList{argument});
    }

    void home_page_refuses_what_is_not_a_web_address_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("no scheme") << "www.example.com";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("ftp") << "ftp://example.com/";
        QTest::newRow("javascript") << "javascript:alert(1)";
        // The third slash already begins the path, which leaves the host empty although the scheme
        // is allowed.
        QTest::newRow("no host") << "http:///sorvik";
        // Handed over as it is, this would be read by the opener as an option and not as an
        // address.
        QTest::newRow("an option") << "--help";
        QTest::newRow("a command line") << "explorer https://example.com/";
    }
    void home_page_refuses_what_is_not_a_web_address()
    {
        QFETCH(QString, address);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("only http and https")));
        QVERIFY(!platform::open_home_page(address));
        // As with mail, a refusal has to leave no trace in either place, besides returning false.
        QVERIFY(opened_.links().isEmpty());
        QVERIFY(!QFile::exists(recorded()));
    }

private:
    QString opener() const { return bin_.filePath(QStringLiteral("xdg-open")); }
    // Must match the name that the stub builds from its own path, with .args added.
    QString recorded() const { return opener() + QStringLiteral(".args"); }
    // Reads the stub's record back as a list. An argument cannot contain a NUL, so splitting there
    // is exact even for spaces and line breaks. A record that is not there yet gives an empty
    // list.
    QStringList arguments() const
    {
        QFile file(recorded());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList list;
        // One argument, a and its NUL, splits into a and an empty piece, which is why the last
        // piece is dropped below.
        for (const QByteArray& part : file.readAll().split('\0'))
            list << QString::fromUtf8(part);
        list.removeLast(); // after the last terminator
        return list;
    }

    QTemporaryDir bin_;
    // Kept as the raw bytes from the environment, so PATH is put back without passing through a
    // text conversion.
    QByteArray saved_path_;
    testing::OpenerCalls opened_;
};

QTEST_GUILESS_MAIN(TestOpeners)
#include "tst_openers.moc"
