// The help viewer: reading contents files, opening the compiled help on its contents, following
// links inside it, and saying so in its own window when the file is missing or damaged.

#include "help_markup.h"
#include "helpviewer.h"
#include "testsupport.h"
#include "window_registry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QImage>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QTreeWidget>

#include <functional>
#include <sys/stat.h>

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

// Records every start of the desktop's opener: a stub first on PATH.
const char* const kStubOpener = R"(#!/bin/sh
printf '%s\n' "$*" >> "$0.calls"
)";

// A help file of our own making, compiled by chmcmd: `contents` is the .hhc's list items,
// `page` the body of index.html, `extra` further files already written into the folder. Returns
// the compiled file, or an empty string.
QString compile_help(const QTemporaryDir& dir, const QString& contents, const QString& page,
                     const QStringList& extra = {})
{
    const auto write = [&dir](const QString& name, const QString& text) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    };
    const bool written =
        write(QStringLiteral("crafted.hhp"),
              QStringLiteral("[OPTIONS]\nCompiled file=crafted.chm\nContents file=crafted.hhc\nDefault topic=index.html\n"
                             "Full-text search=No\n\n[FILES]\nindex.html\nother.html\n") +
                  extra.join(QLatin1Char('\n'))) &&
        write(QStringLiteral("crafted.hhc"),
              QStringLiteral("<HTML><BODY><UL>") + item(QStringLiteral("首页"), QStringLiteral("index.html")) + contents +
                  item(QStringLiteral("另一页"), QStringLiteral("other.html")) + QStringLiteral("</UL></BODY></HTML>")) &&
        write(QStringLiteral("index.html"),
              QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body>") + page + QStringLiteral("</body></html>")) &&
        write(QStringLiteral("other.html"), QStringLiteral("<html><body><p>另一页</p></body></html>"));
    testing::Child::Options options;
    options.program = QStringLiteral("chmcmd");
    options.working_directory = dir.path();
    options.channels = QProcess::MergedChannels;
    testing::Child chmcmd({QStringLiteral("--verbosity"), QStringLiteral("0"), QStringLiteral("crafted.hhp")}, options);
    chmcmd.wait_for_exit(60000);
    if (!written || chmcmd.running() || !QFileInfo::exists(dir.filePath(QStringLiteral("crafted.chm")))) {
        qInfo() << chmcmd.output();
        return {};
    }
    return dir.filePath(QStringLiteral("crafted.chm"));
}

} // namespace

class TestHelpViewer : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(bin_.isValid());
        QFile stub(bin_.filePath(QStringLiteral("xdg-open")));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write(kStubOpener);
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved_path_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + saved_path_);
    }
    void cleanupTestCase() { qputenv("PATH", saved_path_); }
    void init()
    {
        init_fixture(Nothing);
        QFile::remove(opener_calls());
        opened_.clear();
    }
    void cleanup() { cleanup_fixture(); }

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

    // Esc closes the viewer; its owner stays.
    void esc_closes_the_viewer()
    {
        auto* owner = new QWidget;
        owner->show();
        platform::show_help(windows_, owner, kHelpFile);
        QPointer<QWidget> viewer = platform::help_viewer(windows_);
        QVERIFY(viewer);
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(viewer.isNull());
        QVERIFY(owner->isVisible());
        delete owner;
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
        platform::show_help(windows_, owner, path);

        QWidget* viewer = platform::help_viewer(windows_);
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
        platform::show_help(windows_, owner, path);
        QCOMPARE(platform::help_viewer(windows_), viewer);
        QCOMPARE(owner->findChildren<QTextBrowser*>().size(), 1);

        // It closes with its owner.
        delete owner;
        QVERIFY(!platform::help_viewer(windows_));
        QVERIFY(boxes.shown().empty());
    }

    void follows_the_contents_and_links_inside_the_file()
    {
        QWidget owner;
        owner.show();
        platform::show_help(windows_, &owner, kHelpFile);
        auto* tree = platform::help_viewer(windows_)->findChild<QTreeWidget*>();
        auto* browser = platform::help_viewer(windows_)->findChild<QTextBrowser*>();
        QVERIFY(QTest::qWaitForWindowExposed(platform::help_viewer(windows_)));

        QTreeWidgetItem* main_window = find_item(tree, QStringLiteral("主窗口"));
        QVERIFY(main_window);
        tree->scrollToItem(main_window);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(main_window).center());
        QCOMPARE(browser->source().path(), QStringLiteral("/main_window.html"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("功能选项")));

        // Pictures come from inside the file, named relative to the page.
        const QImage picture =
            browser->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("images/open.png"))).value<QImage>();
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
        platform::show_help(windows_, &owner, path);

        QWidget* viewer = platform::help_viewer(windows_);
        QVERIFY(viewer && viewer->isVisible());
        const QString shown = viewer->findChild<QTextBrowser*>()->toPlainText();
        QVERIFY2(shown.contains(message), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("Myhelp.chm")));
        QVERIFY(!viewer->findChild<QTreeWidget*>()->isVisible());
        QVERIFY(boxes.shown().empty());
    }

    // A contents entry that leads outside the file opens nothing, whether the selection reaches
    // it by the keys, by a click in the tree, or as the window gets the focus.
    void contents_entries_never_open_outside_addresses_data()
    {
        QTest::addColumn<QString>("local");
        QTest::newRow("https") << "https://example.com/";
        QTest::newRow("http") << "http://example.com/";
        QTest::newRow("mailto") << "mailto:author@example.com";
        QTest::newRow("mailto with an attachment") << "mailto:a@example.com?attach=/etc/passwd";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("a program") << "/usr/bin/xterm";
    }
    void contents_entries_never_open_outside_addresses()
    {
        QFETCH(QString, local);
        QTemporaryDir dir;
        const QString chm = compile_help(dir, item(QStringLiteral("外面"), local), QStringLiteral("<p>首页</p>"));
        QVERIFY(!chm.isEmpty());
        QWidget owner;
        owner.show();
        platform::show_help(windows_, &owner, chm);
        QWidget* viewer = platform::help_viewer(windows_);
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        auto* tree = viewer->findChild<QTreeWidget*>();
        auto* browser = viewer->findChild<QTextBrowser*>();
        QTreeWidgetItem* outside = find_item(tree, QStringLiteral("外面"));
        QVERIFY(outside);

        tree->setFocus();
        viewer->activateWindow();
        tree->setCurrentItem(tree->topLevelItem(0));
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            QTest::keyClick(tree, Qt::Key_Down);
        tree->setCurrentItem(outside);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(outside).center());
        QTest::keyClick(tree, Qt::Key_Return);
        QCOMPARE(opened_.links(), QStringList());
        QVERIFY2(!QFile::exists(opener_calls()), qPrintable(opener_calls()));
        QCOMPARE(browser->source().scheme(), QStringLiteral("chm"));
    }

    // Pictures, style sheets and pages come only from inside the help file; anything else gets a
    // placeholder and is never read from the disk (a FIFO would hang, /dev/urandom never ends).
    void resources_come_only_from_the_help_file_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("address"); // %1 is the test's own folder
        QTest::addColumn<bool>("inside");
        const int image = QTextDocument::ImageResource;
        QTest::newRow("picture inside") << image << "images/open.png" << true;
        QTest::newRow("picture on disk") << image << "file://%1/picture.png" << false;
        QTest::newRow("picture by path") << image << "%1/picture.png" << false;
        QTest::newRow("climbing out") << image << "../../../../../../../..%1/picture.png" << false;
        QTest::newRow("fifo") << image << "file://%1/fifo" << false;
        QTest::newRow("fifo by path") << image << "%1/fifo" << false;
        QTest::newRow("endless device") << image << "file:///dev/urandom" << false;
        QTest::newRow("data link") << image << "data:image/png;base64,%2" << false;
        QTest::newRow("web") << image << "https://example.com/p.png" << false;
        QTest::newRow("style sheet on disk") << int(QTextDocument::StyleSheetResource) << "file:///dev/urandom" << false;
        QTest::newRow("page on disk") << int(QTextDocument::HtmlResource) << "file://%1/picture.png" << false;
    }
    void resources_come_only_from_the_help_file()
    {
        QFETCH(int, type);
        QFETCH(QString, address);
        QFETCH(bool, inside);
        QTemporaryDir dir;
        QImage picture(40, 40, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(dir.filePath(QStringLiteral("picture.png"))));
        QFile png(dir.filePath(QStringLiteral("picture.png")));
        QVERIFY(png.open(QIODevice::ReadOnly));
        const QByteArray png_bytes = png.readAll();
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
        const QUrl url(QString(address)
                           .replace(QStringLiteral("%1"), dir.path())
                           .replace(QStringLiteral("%2"), QString::fromLatin1(png_bytes.toBase64())));

        QWidget owner;
        owner.show();
        platform::show_help(windows_, &owner, kHelpFile);
        auto* browser = platform::help_viewer(windows_)->findChild<QTextBrowser*>();
        QVERIFY(browser->source().isValid());
        // Through the document, as a page's <img> or <link> asks: Qt's own fallbacks included.
        const QVariant got = browser->document()->resource(type, url);
        QVERIFY(got.isValid());
        if (type == QTextDocument::ImageResource) {
            // Raw bytes when first read; the picture itself once the page has shown it.
            const QImage shown =
                got.typeId() == QMetaType::QByteArray ? QImage::fromData(got.toByteArray()) : got.value<QImage>();
            QCOMPARE(shown.size(), inside ? QSize(32, 32) : QSize(16, 16));
        } else {
            QVERIFY(!got.toByteArray().contains(png_bytes.left(8)));
        }
        QVERIFY(!QFile::exists(opener_calls()));
    }

    // A page holding all of the above, and a link out, shows at once and opens nothing by itself;
    // a click on the link is what opens it.
    void a_hostile_page_shows_and_opens_only_what_is_clicked()
    {
        QTemporaryDir dir;
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
        const QString page = QStringLiteral(
            "<p>首页</p>"
            "<img src=\"file:///dev/urandom\"><img src=\"%1/fifo\"><img src=\"file://%1/fifo\">"
            "<table background=\"file:///dev/zero\"><tr><td>表</td></tr></table>"
            "<p><a href=\"https://example.com/clicked\">外面的网页</a></p>"
            // Qt's reader takes what follows a <link> into it, so it comes last.
            "<link rel=\"stylesheet\" href=\"file:///dev/urandom\">").arg(dir.path());
        const QString chm = compile_help(dir, QString(), page);
        QVERIFY(!chm.isEmpty());
        QWidget owner;
        owner.show();
        platform::show_help(windows_, &owner, chm);
        auto* browser = platform::help_viewer(windows_)->findChild<QTextBrowser*>();
        QVERIFY(QTest::qWaitForWindowExposed(platform::help_viewer(windows_)));
        QVERIFY2(browser->toPlainText().contains(QStringLiteral("首页")), qPrintable(browser->source().toString() + browser->toHtml()));
        QCOMPARE(opened_.links(), QStringList());
        QVERIFY(!QFile::exists(opener_calls()));

        QVERIFY(click_link(browser, QStringLiteral("外面的网页")));
        // The opener runs on its own: wait for what it wrote, not only for its file.
        const auto calls = [this] {
            QFile file(opener_calls());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_COMPARE(calls(), QByteArray("https://example.com/clicked\n"));
    }

    // Qt lays nested tables and lists out recursively: a page of thousands of them overflowed the
    // stack, and 20 nested tables took seconds. Deeper nesting is flattened before the page
    // reaches the document, and marked; what it says is still shown, and a page as help pages
    // are written is left as it is.
    void a_deeply_nested_page_is_flattened_and_marked_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("flattened");
        const auto nested = [](const QString& open, const QString& close, int depth) {
            return open.repeated(depth) + QStringLiteral("最里面") + close.repeated(depth);
        };
        QTest::newRow("3 000 nested tables")
            << nested(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), 3000) << true;
        QTest::newRow("25 nested tables")
            << nested(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), 25) << true;
        QTest::newRow("30 000 nested list items") << nested(QStringLiteral("<ul><li>"), QString(), 30000) << true;
        QTest::newRow("30 000 nested blocks") << nested(QStringLiteral("<div><blockquote>"), QString(), 15000) << true;
        QTest::newRow("a help page's own") << QStringLiteral("<table><tr><td><table><tr><td>表中表<tr><td>行</table>"
                                                             "</table><ul><li>一<li>二<ul><li>三<li>最里面</ul></ul>"
                                                             "<!-- <table><table><table><table> -->")
                                           << false;
    }
    void a_deeply_nested_page_is_flattened_and_marked()
    {
        QFETCH(QString, page);
        QFETCH(bool, flattened);
        QTemporaryDir dir;
        const QString chm = compile_help(dir, QString(), page);
        QVERIFY(!chm.isEmpty());
        QWidget owner;
        owner.show();
        platform::show_help(windows_, &owner, chm);
        auto* browser = platform::help_viewer(windows_)->findChild<QTextBrowser*>();
        const QString text = browser->toPlainText();
        QVERIFY(text.contains(QStringLiteral("最里面")));
        QCOMPARE(text.contains(QStringLiteral("已简化显示")), flattened);
        // How deep the document nests its tables and lists.
        int deepest_table = 0;
        const std::function<void(QTextFrame*, int)> walk = [&](QTextFrame* frame, int tables) {
            for (QTextFrame* child : frame->childFrames()) {
                const int inside = tables + (qobject_cast<QTextTable*>(child) ? 1 : 0);
                deepest_table = std::max(deepest_table, inside);
                walk(child, inside);
            }
        };
        walk(browser->document()->rootFrame(), 0);
        QVERIFY2(deepest_table <= platform::kMaxHelpTableNesting, qPrintable(QString::number(deepest_table)));
        int deepest_list = 0;
        for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
            if (block.textList())
                deepest_list = std::max(deepest_list, block.textList()->format().indent());
        }
        QVERIFY2(deepest_list <= platform::kMaxHelpNesting, qPrintable(QString::number(deepest_list)));
    }

    // A crafted page cannot make the viewer hold much: an object too large for a help file is not
    // read, a picture that would unpack to hundreds of megabytes is not drawn, and one object
    // asked for under many names is held once.
    void a_page_cannot_make_the_viewer_hold_much()
    {
        QTemporaryDir dir;
        QFile big(dir.filePath(QStringLiteral("big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        for (int i = 0; i < 6 * 1024; ++i) {
            QByteArray block(1024, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            big.write(block);
        }
        big.close();
        QImage small(64, 48, QImage::Format_RGB32);
        small.fill(Qt::blue);
        QVERIFY(small.save(dir.filePath(QStringLiteral("small.png"))));
        QImage bomb(5000, 5000, QImage::Format_Mono);
        bomb.fill(0);
        QVERIFY(bomb.save(dir.filePath(QStringLiteral("bomb.png"))));
        QString page = QStringLiteral("<p>首页</p><img src=\"bomb.png\">");
        for (int i = 0; i < 16; ++i)
            page += QStringLiteral("<img src=\"big.bin?%1\"><img src=\"small.png?%1\">").arg(i);
        const QString chm = compile_help(dir, QString(), page,
                                         {QStringLiteral("big.bin"), QStringLiteral("small.png"), QStringLiteral("bomb.png")});
        QVERIFY(!chm.isEmpty());

        QWidget owner;
        owner.show();
        platform::show_help(windows_, &owner, chm);
        auto* browser = platform::help_viewer(windows_)->findChild<QTextBrowser*>();
        QVERIFY(browser->toPlainText().contains(QStringLiteral("首页")));
        const auto shown = [browser](const QString& name) {
            return browser->document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
        };
        QCOMPARE(shown(QStringLiteral("bomb.png")).size(), QSize(16, 16));
        const qint64 first_small = shown(QStringLiteral("small.png?0")).cacheKey();
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(shown(QStringLiteral("big.bin?%1").arg(i)).size(), QSize(16, 16));
            const QImage small_shown = shown(QStringLiteral("small.png?%1").arg(i));
            QCOMPARE(small_shown.size(), QSize(64, 48));
            QCOMPARE(small_shown.cacheKey(), first_small);
        }
    }

private:
    QString opener_calls() const { return bin_.filePath(QStringLiteral("xdg-open.calls")); }

    QTemporaryDir bin_;
    testing::OpenerCalls opened_;
    QByteArray saved_path_;
    platform::WindowRegistry windows_;
};

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
