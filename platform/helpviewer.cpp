#include "helpviewer.h"

#include "help_markup.h"
#include "openers.h"
#include "product.h"
#include "window_registry.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QBuffer>
#include <QStringDecoder>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include <chm_lib.h>

namespace platform {

namespace {

// Topics are addressed as chm:/path inside the open file, so relative links resolve among them.
const QString kScheme = QStringLiteral("chm");
// A damaged or crafted file can claim any length for an object; nothing in a help file comes
// near this.
constexpr LONGUINT64 kMaxObjectSize = 4ull * 1024 * 1024;
// What one page may make the viewer hold: the bytes read for it and its pictures as drawn. A page
// that asks for more gets placeholders for the rest.
constexpr qint64 kMaxPageBytes = 16ll * 1024 * 1024;
// A picture larger than this is not drawn: a small file can unpack to gigabytes.
constexpr qint64 kMaxPicturePixels = 2048ll * 2048;

// A compiled help file opened with chmlib.
class ChmArchive {
public:
    static std::shared_ptr<ChmArchive> open(const QString& path)
    {
        chmFile* file = chm_open(QFile::encodeName(path).constData());
        if (!file)
            return nullptr;
        return std::shared_ptr<ChmArchive>(new ChmArchive(file));
    }
    ~ChmArchive() { chm_close(file_); }
    ChmArchive(const ChmArchive&) = delete;
    ChmArchive& operator=(const ChmArchive&) = delete;

    // The object at an absolute path inside the file ("/index.html").
    std::optional<QByteArray> read(const QString& path) const
    {
        chmUnitInfo unit{};
        if (chm_resolve_object(file_, path.toUtf8().constData(), &unit) != CHM_RESOLVE_SUCCESS)
            return std::nullopt;
        if (unit.length > kMaxObjectSize)
            return std::nullopt;
        QByteArray data(static_cast<qsizetype>(unit.length), Qt::Uninitialized);
        if (unit.length == 0)
            return data;
        const LONGINT64 got = chm_retrieve_object(file_, &unit, reinterpret_cast<unsigned char*>(data.data()), 0,
                                                  static_cast<LONGINT64>(unit.length));
        if (got != static_cast<LONGINT64>(unit.length))
            return std::nullopt;
        return data;
    }

    // The length of the object at the path, if the file has it.
    std::optional<qint64> size_of(const QString& path) const
    {
        chmUnitInfo unit{};
        if (chm_resolve_object(file_, path.toUtf8().constData(), &unit) != CHM_RESOLVE_SUCCESS)
            return std::nullopt;
        return static_cast<qint64>(unit.length);
    }

    // The file's own record of its contents file and default topic (codes 0 and 2 of #SYSTEM).
    QString system_entry(quint16 wanted) const
    {
        const auto system = read(QStringLiteral("/#SYSTEM"));
        if (!system)
            return {};
        const auto* bytes = reinterpret_cast<const uchar*>(system->constData());
        const qsizetype size = system->size();
        for (qsizetype at = 4; at + 4 <= size;) {
            const quint16 code = bytes[at] | (bytes[at + 1] << 8);
            const quint16 length = bytes[at + 2] | (bytes[at + 3] << 8);
            at += 4;
            if (at + length > size)
                break;
            if (code == wanted) {
                const QByteArray text(system->constData() + at, length);
                return QString::fromUtf8(text.left(text.indexOf('\0') >= 0 ? text.indexOf('\0') : length));
            }
            at += length;
        }
        return {};
    }

    // The first object whose name ends so, for files whose #SYSTEM does not name it.
    QString first_with_suffix(const QString& suffix) const
    {
        struct Search {
            QByteArray suffix;
            QString found;
        } search{suffix.toUtf8().toLower(), {}};
        chm_enumerate(
            file_, CHM_ENUMERATE_FILES | CHM_ENUMERATE_NORMAL,
            [](chmFile*, chmUnitInfo* unit, void* context) -> int {
                auto* search = static_cast<Search*>(context);
                if (QByteArray(unit->path).toLower().endsWith(search->suffix)) {
                    search->found = QString::fromUtf8(unit->path);
                    return CHM_ENUMERATOR_SUCCESS;
                }
                return CHM_ENUMERATOR_CONTINUE;
            },
            &search);
        return search.found;
    }

private:
    explicit ChmArchive(chmFile* file) : file_(file) {}
    chmFile* file_;
};

QString absolute_path(const QString& name)
{
    return name.startsWith(QLatin1Char('/')) ? name : QLatin1Char('/') + name;
}

// Where a contents line leads: a topic inside the file, or (rarely) a web address.
QUrl topic_url(QString local)
{
    const qsizetype inside = local.indexOf(QLatin1String("::"));
    if (inside >= 0)
        local = local.mid(inside + 2);
    if (local.trimmed().isEmpty())
        return {};
    QUrl base;
    base.setScheme(kScheme);
    base.setPath(QStringLiteral("/"));
    return base.resolved(QUrl(local.trimmed()));
}

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

// Shows topics from the open help file; reads nothing from anywhere else.
class TopicBrowser : public QTextBrowser {
public:
    explicit TopicBrowser(QWidget* parent) : QTextBrowser(parent) {}
    void set_archive(std::shared_ptr<ChmArchive> archive) { archive_ = std::move(archive); }

protected:
    // A damaged file can give a page whose bytes hold no text to show (its markup ends at once):
    // the reader is told so instead of facing a blank page.
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override
    {
        QTextBrowser::doSetSource(name, type);
        if (document()->toPlainText().trimmed().isEmpty())
            setHtml(QStringLiteral("<h3>这一页无法显示</h3><p>帮助文件中的“%1”已损坏。</p>").arg(escaped(name.toString())));
    }

public:
    // Everything the page asks for is answered here, and never with an empty answer: Qt would
    // then read the address from the disk itself (file:///dev/urandom, a FIFO, data: links).
    QVariant loadResource(int type, const QUrl& name) override
    {
        const QUrl url = name.isRelative() ? page_.resolved(name) : name;
        const bool inside = archive_ && url.scheme() == kScheme;
        const QString stream = url.path(QUrl::FullyDecoded);
        if (type == QTextDocument::HtmlResource) {
            if (url.scheme() == kScheme)
                page_ = url.adjusted(QUrl::RemoveFragment); // pictures and style sheets are named relative to it
            // A new page: what the last one held may go.
            resources_.clear();
            page_bytes_ = 0;
            const std::optional<QByteArray> data = inside ? read_within_budget(stream) : std::nullopt;
            if (!data)
                return QStringLiteral("<h3>找不到这一页</h3><p>帮助文件中没有“%1”。</p>").arg(escaped(url.toString()));
            // Decoded here as the browser would: bytes that decode to no text at all (an empty
            // object of a damaged file) would make it warn and show nothing.
            const QByteArray markup = bounded_markup(*data);
            QStringDecoder decoder = QStringDecoder::decoderForHtml(markup);
            if (!decoder.isValid())
                decoder = QStringDecoder(QStringDecoder::Utf8);
            const QString text = decoder(markup);
            if (text.isEmpty())
                return QStringLiteral("<h3>这一页无法显示</h3><p>帮助文件中的“%1”已损坏。</p>").arg(escaped(url.toString()));
            return text;
        }
        // One answer per object of the file, whatever query or fragment names it: the document
        // keeps one copy for each name it was asked by, and these share their data.
        const QString key = QString::number(type) + QLatin1Char(':') + stream;
        if (inside) {
            if (const auto cached = resources_.constFind(key); cached != resources_.constEnd())
                return *cached;
        }
        QVariant answer;
        if (inside) {
            if (const std::optional<QByteArray> data = read_within_budget(stream)) {
                if (type == QTextDocument::ImageResource)
                    answer = picture(*data);
                else if (type == QTextDocument::StyleSheetResource)
                    answer = QString::fromUtf8(*data);
                else
                    answer = *data;
            }
        }
        if (!answer.isValid()) {
            qInfo() << "Help resource not in the help file or too large, shown as a placeholder:" << name;
            answer = placeholder(type);
        }
        if (inside)
            resources_.insert(key, answer);
        return answer;
    }

    // What stands in for a resource that is not in the help file.
    static QVariant placeholder(int type)
    {
        if (type == QTextDocument::ImageResource) {
            QImage image(kPlaceholderSize, kPlaceholderSize, QImage::Format_RGB32);
            image.fill(Qt::lightGray);
            return image;
        }
        if (type == QTextDocument::StyleSheetResource)
            return QStringLiteral("/* not in the help file */");
        return QByteArray(" ");
    }

    static constexpr int kPlaceholderSize = 16;

private:
    // The object's bytes, when the page's budget still allows them.
    std::optional<QByteArray> read_within_budget(const QString& stream)
    {
        const std::optional<qint64> size = archive_->size_of(stream);
        if (!size || page_bytes_ + *size > kMaxPageBytes)
            return std::nullopt;
        std::optional<QByteArray> data = archive_->read(stream);
        if (data)
            page_bytes_ += data->size();
        return data;
    }

    // The picture drawn from the bytes, or nothing when it is not a picture or too large to hold.
    QVariant picture(const QByteArray& data)
    {
        QBuffer buffer;
        buffer.setData(data);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid())
            return {};
        const qint64 drawn = qint64(size.width()) * size.height() * 4;
        if (qint64(size.width()) * size.height() > kMaxPicturePixels || page_bytes_ + drawn > kMaxPageBytes)
            return {};
        const QImage image = reader.read();
        if (image.isNull())
            return {};
        page_bytes_ += drawn;
        return image;
    }

    std::shared_ptr<ChmArchive> archive_;
    QUrl page_;
    QHash<QString, QVariant> resources_; // the current page's, by object
    qint64 page_bytes_ = 0;
};

class HelpViewer : public QWidget {
public:
    HelpViewer(QWidget* owner, const QString& path)
        : QWidget(owner, Qt::Window), path_(path), contents_(new QTreeWidget(this)), browser_(new TopicBrowser(this))
    {
        setObjectName(QStringLiteral("helpViewer"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(HELP_CAPTION);
        close_on_escape(this);

        auto* toolbar = new QToolBar(this);
        QAction* back = toolbar->addAction(QStringLiteral("后退"), browser_, &QTextBrowser::backward);
        QAction* forward = toolbar->addAction(QStringLiteral("前进"), browser_, &QTextBrowser::forward);
        home_ = toolbar->addAction(QStringLiteral("主页"), browser_, &QTextBrowser::home);
        back->setEnabled(false);
        forward->setEnabled(false);
        connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
        connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);

        contents_->setObjectName(QStringLiteral("contents"));
        contents_->setHeaderHidden(true);
        browser_->setObjectName(QStringLiteral("topic"));
        browser_->setOpenLinks(false);
        auto* splitter = new QSplitter(this);
        splitter->addWidget(contents_);
        splitter->addWidget(browser_);
        splitter->setStretchFactor(1, 1);
        splitter->setSizes({220, 540});
        splitter->setChildrenCollapsible(false);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(toolbar);
        layout->addWidget(splitter);
        // A fixed minimum keeps the layout from resizing the window's limits once it is shown.
        setMinimumSize(480, 320);
        resize(780, 560);
        grow_with_font(this);

        connect(contents_, &QTreeWidget::currentItemChanged, this, &HelpViewer::contents_ItemChanged);
        connect(contents_, &QTreeWidget::itemClicked, this, &HelpViewer::contents_ItemChanged);
        connect(browser_, &QTextBrowser::anchorClicked, this, &HelpViewer::topic_AnchorClicked);
        connect(browser_, &QTextBrowser::sourceChanged, this, &HelpViewer::topic_SourceChanged);

        load();
    }

    const QString& path() const { return path_; }

private:
    void load()
    {
        if (!QFileInfo(path_).isFile()) {
            show_failure(QStringLiteral("找不到帮助文件"), QStringLiteral("帮助文件“%1”不存在。"));
            return;
        }
        auto archive = ChmArchive::open(path_);
        if (!archive) {
            show_failure(QStringLiteral("无法打开帮助文件"), QStringLiteral("帮助文件“%1”已损坏或不是帮助文件。"));
            return;
        }
        browser_->set_archive(archive);

        QString contents_file = archive->system_entry(0);
        if (contents_file.isEmpty())
            contents_file = archive->first_with_suffix(QStringLiteral(".hhc"));
        if (!contents_file.isEmpty()) {
            if (const auto hhc = archive->read(absolute_path(contents_file))) {
                fill_contents(parse_help_contents(decode_help_contents(*hhc)), nullptr);
                contents_->expandToDepth(0);
            }
        }

        // The first page is a topic inside the file, whatever the file names as its start.
        QUrl start;
        const QString default_topic = archive->system_entry(2);
        if (!default_topic.isEmpty())
            start = topic_url(default_topic);
        for (QTreeWidgetItemIterator it(contents_); start.scheme() != kScheme && *it; ++it)
            start = (*it)->data(0, Qt::UserRole).toUrl();
        if (start.scheme() != kScheme)
            start = QUrl();
        if (!start.isValid()) {
            show_failure(QStringLiteral("无法打开帮助文件"), QStringLiteral("帮助文件“%1”中没有可以显示的页面。"));
            return;
        }
        browser_->setSource(start);
    }

    void show_failure(const QString& heading, const QString& detail)
    {
        contents_->hide();
        home_->setEnabled(false);
        browser_->setHtml(QStringLiteral("<h3>%1</h3><p>%2</p>")
                              .arg(escaped(heading), escaped(detail.arg(QDir::toNativeSeparators(QFileInfo(path_).absoluteFilePath())))));
        qInfo() << "Help file not shown:" << path_ << heading;
    }

    void fill_contents(const std::vector<HelpContentsEntry>& entries, QTreeWidgetItem* parent)
    {
        for (const auto& entry : entries) {
            auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(contents_);
            item->setText(0, entry.name);
            item->setData(0, Qt::UserRole, topic_url(entry.local));
            fill_contents(entry.children, item);
        }
    }

    // Moving through the tree (by the keys, or as the window gets the focus) shows topics only:
    // an outside address in a contents file opens nothing, not even on a click in the tree.
    void contents_ItemChanged(QTreeWidgetItem* item)
    {
        if (!item)
            return;
        const QUrl url = item->data(0, Qt::UserRole).toUrl();
        if (!url.isValid() || url == browser_->source())
            return;
        if (url.scheme().toLower() == kScheme)
            browser_->setSource(url);
        else
            qInfo() << "Help contents entry outside the help file not followed:" << url;
    }

    // The only way out of the help file: a click on, or Enter at, a link in the topic shown.
    void topic_AnchorClicked(const QUrl& url)
    {
        const QString scheme = url.scheme().toLower();
        if (scheme == kScheme)
            browser_->setSource(url);
        else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            open_home_page(url.toString());
        else if (scheme == QLatin1String("mailto"))
            open_mail(url.path());
        else
            qInfo() << "Help link not followed:" << url;
    }

    // Keeps the tree on the page shown, however it was reached.
    void topic_SourceChanged(const QUrl& source)
    {
        const QUrl page = source.adjusted(QUrl::RemoveFragment);
        if (contents_->currentItem() &&
            contents_->currentItem()->data(0, Qt::UserRole).toUrl().adjusted(QUrl::RemoveFragment) == page)
            return;
        for (QTreeWidgetItemIterator it(contents_); *it; ++it) {
            if ((*it)->data(0, Qt::UserRole).toUrl().adjusted(QUrl::RemoveFragment) == page) {
                const QSignalBlocker quiet(contents_);
                contents_->setCurrentItem(*it);
                return;
            }
        }
    }

    QString path_;
    QTreeWidget* contents_;
    TopicBrowser* browser_;
    QAction* home_ = nullptr;
};

void place(QWidget* window, QWidget* owner)
{
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        window->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), area).topLeft());
}

} // namespace

void show_help(WindowRegistry& windows, QWidget* owner, const QString& chm_path)
{
    HelpViewer* viewer = windows.find<HelpViewer>();
    if (viewer && viewer->parentWidget() == owner && viewer->path() == chm_path) {
        viewer->show();
        viewer->raise();
        viewer->activateWindow();
        return;
    }
    delete viewer;
    viewer = windows.put(new HelpViewer(owner, chm_path));
    place(viewer, owner);
    viewer->show();
}

QWidget* help_viewer(const WindowRegistry& windows) { return windows.find<HelpViewer>(); }

} // namespace platform
