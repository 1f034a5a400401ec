// The help viewer: reading contents files, opening the compiled help on its contents, following
// links inside it, and saying so in its own window when the file is missing or damaged.

#include "helpviewer.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeWidget>

using platform::HelpContentsEntry;

namespace {

const QString kHelpFile = QStringLiteral(SORVIK_PROGRAM_DIR "/Myhelp.chm");

// "name=local{children};next" — a whole tree in one comparable line.
QString outline(const std::vector<HelpContentsEntry>& entries)
{
    QStringList parts;
    for (const auto& entry : entries) {
        QString part = entry.name + QLatin1Char('=') + entry.local;
        if (!entry.children.empty())
            part += QLatin1Char('{') + outline(entry.children) + QLatin1Char('}');
        parts << part;
    }
    return parts.join(QLatin1Char(';'));
}

QString item(const QString& name, const QString& local)
{
    return QStringLiteral(R"(<LI><OBJECT type="text/sitemap"><param name="Name" value="%1">)"
                          R"(<param name="Local" value="%2"></OBJECT>)")
        .arg(name, local);
}

QTreeWidgetItem* find_item(QTreeWidget* tree, const QString& text)
{
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Clicks the link with this text in the page the browser shows.
bool click_link(QTextBrowser* browser, const QString& text)
{
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() || !fragment.text().contains(text))
                continue;
            QTextCursor cursor(browser->document());
            cursor.setPosition(fragment.position() + 1);
            browser->ensureCursorVisible();
            browser->setTextCursor(cursor);
            browser->ensureCursorVisible();
            const QPoint at = browser->cursorRect(cursor).center();
            QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
            return true;
        }
    }
    return false;
}

} // namespace

class TestHelpViewer : public QObject {
    Q_OBJECT

private slots:
    void init() { testing::fail_on_warnings(); }
    void cleanup()
    {
        delete platform::help_viewer();
        QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void reads_contents_files_data()
    {
        QTest::addColumn<QString>("hhc");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nested lists")
            << "<UL>" + item("甲", "a.html") + "<UL>" + item("乙", "b.html") + item("丙", "c.html") + "<UL>" +
                   item("丁", "d.html") + "</UL></UL>" + item("戊", "e.html") + "</UL>"
            << "甲=a.html{乙=b.html;丙=c.html{丁=d.html}};戊=e.html";
        QTest::newRow("site properties and comments are not lines")
            << R"(<!-- <UL><OBJECT type="text/sitemap"><param name="Name" value="x"></OBJECT> -->)"
               R"(<OBJECT type="text/site properties"><param name="Name" value="no"></OBJECT>)"
               "<UL>" + item("甲", "a.html") + "</UL>"
            << "甲=a.html";
        QTest::newRow("loose html: case, quotes, no </OBJECT>, entities")
            << "<ul><li><object TYPE='text/sitemap'><PARAM NAME=name VALUE='A &amp; B'>"
               "<param name=local value=a.html><li><object type=\"text/sitemap\">"
               "<param value=\"&#20057;\" name=\"Name\"></ul>"
            << "A & B=a.html;乙=";
        QTest::newRow("a line without a name shows its topic")
            << "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Local\" value=\"x.html\"></OBJECT></UL>"
            << "x.html=x.html";
        QTest::newRow("unbalanced lists") << "</UL></UL><UL>" + item("甲", "a.html") + "<UL><UL>" + item("乙", "b.html")
                                          << "甲=a.html{乙=b.html}";
        QTest::newRow("nothing") << "<html><body>not contents</body></html>" << "";
    }
    void reads_contents_files()
    {
        QFETCH(QString, hhc);
        QFETCH(QString, expected);
        QCOMPARE(outline(platform::parse_help_contents(hhc)), expected);
    }

    void opens_the_help_file_on_its_contents_data()
    {
        QTest::addColumn<bool>("chinese_folder");
        QTest::newRow("program directory") << false;
        QTest::newRow("folder with a chinese name") << true;
    }
    void opens_the_help_file_on_its_contents()
    {
        QFETCH(bool, chinese_folder);
        QTemporaryDir temp;
        QString path = kHelpFile;
        if (chinese_folder) {
            QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("我的 日记")));
            path = temp.filePath(QStringLiteral("我的 日记/Myhelp.chm"));
            QVERIFY(QFile::copy(kHelpFile, path));
        }
        testing::MessageBoxes boxes;
        auto* owner = new QWidget;
        owner->show();
        platform::show_help(owner, path);

        QWidget* viewer = platform::help_viewer();
        QVERIFY(viewer);
        QVERIFY(viewer->isVisible());
        QVERIFY(viewer->isWindow());
        QCOMPARE(viewer->parentWidget(), owner);
        auto* tree = viewer->findChild<QTreeWidget*>();
        auto* browser = viewer->findChild<QTextBrowser*>();
        QVERIFY(tree && browser);
        QVERIFY(tree->isVisible());
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Sorvik日记本 帮助"));
        QVERIFY(find_item(tree, QStringLiteral("格式菜单")));
        QCOMPARE(find_item(tree, QStringLiteral("格式菜单"))->parent()->text(0), QStringLiteral("主窗口"));
        QCOMPARE(browser->source().path(), QStringLiteral("/index.html"));
        QCOMPARE(browser->documentTitle(), QStringLiteral("Sorvik日记本 帮助"));

        // One viewer: asking again keeps it.
        platform::show_help(owner, path);
        QCOMPARE(platform::help_viewer(), viewer);
        QCOMPARE(owner->findChildren<QTextBrowser*>().size(), 1);

        // It closes with its owner.
        delete owner;
        QVERIFY(!platform::help_viewer());
        QVERIFY(boxes.shown().empty());
    }

    void follows_the_contents_and_links_inside_the_file()
    {
        QWidget owner;
        owner.show();
        platform::show_help(&owner, kHelpFile);
        auto* tree = platform::help_viewer()->findChild<QTreeWidget*>();
        auto* browser = platform::help_viewer()->findChild<QTextBrowser*>();
        QVERIFY(QTest::qWaitForWindowExposed(platform::help_viewer()));

        QTreeWidgetItem* main_window = find_item(tree, QStringLiteral("主窗口"));
        QVERIFY(main_window);
        tree->scrollToItem(main_window);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(main_window).center());
        QCOMPARE(browser->source().path(), QStringLiteral("/main_window.html"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("功能选项")));

        // Pictures come from inside the file, named relative to the page.
        const QImage picture = QImage::fromData(
            browser->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("images/open.png"))).toByteArray());
        QCOMPARE(picture.size(), QSize(32, 32));

        QVERIFY(click_link(browser, QStringLiteral("选择日期")));
        QCOMPARE(browser->source().path(), QStringLiteral("/calendar.html"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("跳到今天")));
        // The tree follows the page shown.
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("选择日期"));

        QVERIFY(click_link(browser, QStringLiteral("返回目录")));
        QCOMPARE(browser->source().path(), QStringLiteral("/index.html"));
    }

    void says_in_its_own_window_when_the_file_cannot_be_read_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "找不到帮助文件";
        QTest::newRow("not a help file") << QByteArray("<html>not compiled</html>") << "无法打开帮助文件";
        QTest::newRow("cut short") << QByteArray("ITSF\x03\0\0\0", 8) << "无法打开帮助文件";
    }
    void says_in_its_own_window_when_the_file_cannot_be_read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir temp;
        const QString path = temp.filePath(QStringLiteral("Myhelp.chm"));
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        testing::MessageBoxes boxes;
        QWidget owner;
        owner.show();
        platform::show_help(&owner, path);

        QWidget* viewer = platform::help_viewer();
        QVERIFY(viewer && viewer->isVisible());
        const QString shown = viewer->findChild<QTextBrowser*>()->toPlainText();
        QVERIFY2(shown.contains(message), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("Myhelp.chm")));
        QVERIFY(!viewer->findChild<QTreeWidget*>()->isVisible());
        QVERIFY(boxes.shown().empty());
    }
};

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
