// The help pages as a reader meets them: the style sheet applies, Chinese sentences run on
// without stray spaces, and every page carries one name in the contents, on the index page and
// in its own title.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QtTest>

namespace {

const QString kHelpDir = QStringLiteral(SORVIK_HELP_SOURCE_DIR);

QString read(const QString& name)
{
    QFile file(QDir(kHelpDir).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// The pages the help project compiles, in its order.
QStringList pages()
{
    QStringList found;
    bool in_files = false;
    for (const QString& line : read(QStringLiteral("Myhelp.hhp")).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')))
            in_files = trimmed == QLatin1String("[FILES]");
        else if (in_files && trimmed.endsWith(QLatin1String(".html")))
            found << trimmed;
    }
    return found;
}

QString title_of(const QString& page)
{
    const auto match = QRegularExpression(QStringLiteral("<title>([^<]*)</title>")).match(read(page));
    return match.hasMatch() ? match.captured(1) : QString();
}

void add_page_rows()
{
    QTest::addColumn<QString>("page");
    for (const QString& page : pages())
        QTest::newRow(qPrintable(page)) << page;
}

} // namespace

class tst_help_pages : public QObject {
    Q_OBJECT

private slots:
    void init() { testing::fail_on_warnings(); }

    void style_sheet_applies_data() { add_page_rows(); }
    void style_sheet_applies()
    {
        QFETCH(QString, page);
        // Qt reads a linked style sheet only when the link says it is CSS.
        QVERIFY(read(page).contains(QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"help.css\">")));

        QTextBrowser browser;
        browser.setSearchPaths({kHelpDir});
        browser.setSource(QUrl(page));
        const QTextBlock heading = browser.document()->begin();
        QCOMPARE(heading.text(), title_of(page));
        QCOMPARE(QTextCursor(heading).charFormat().foreground().color(), QColor(0x80, 0x40, 0x00));
    }

    void sentences_have_no_stray_spaces_data() { add_page_rows(); }
    void sentences_have_no_stray_spaces()
    {
        QFETCH(QString, page);
        // A line break inside running text is shown as a space, which reads as a gap in Chinese.
        static const QRegularExpression break_in_text(QStringLiteral("[^>\\s]\\n[^<\\s]"));
        const auto match = break_in_text.match(read(page));
        QVERIFY2(!match.hasMatch(), qPrintable(match.captured(0)));
    }

    void every_page_has_one_name_data() { add_page_rows(); }
    void every_page_has_one_name()
    {
        QFETCH(QString, page);
        const QString title = title_of(page);
        QVERIFY(!title.isEmpty());
        const QString contents = read(QStringLiteral("contents.hhc"));
        QVERIFY2(contents.contains(QStringLiteral("<param name=\"Name\" value=\"%1\"><param name=\"Local\" value=\"%2\">")
                                       .arg(title, page)),
                 qPrintable(title));
        if (page != QLatin1String("index.html")) {
            const QString link = QStringLiteral("<a href=\"%1\">%2</a>").arg(page, title);
            QVERIFY2(read(QStringLiteral("index.html")).contains(link), qPrintable(link));
        }
    }
};

QTEST_MAIN(tst_help_pages)
#include "tst_help_pages.moc"
