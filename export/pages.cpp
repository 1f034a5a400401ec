#include "pages.h"

#include "durable_file.h"
#include "worker.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <mutex>
#include <sys/stat.h>

namespace exporting {

namespace {

// Debian's fonts-arphic-uming and fonts-arphic-ukai; the simplified Chinese face of each.
const char* const kSongFile = "/usr/share/fonts/truetype/arphic/uming.ttc";
const char* const kKaiFile = "/usr/share/fonts/truetype/arphic/ukai.ttc";

QString family_from(const char* file)
{
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    if (id < 0)
        return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    for (const QString& family : families) {
        if (family.endsWith(QLatin1String(" CN")))
            return family;
    }
    return families.value(0);
}

constexpr qreal kMarginMm = 20;
constexpr qreal kTextPt = 11;
constexpr qreal kTimePt = 9.5;
constexpr qreal kDayPt = 16;
constexpr qreal kHeadPt = 9;

// The painter's state on the page being painted: where the next line goes, and starting pages.
class Pages {
public:
    Pages(QPagedPaintDevice& device, QPainter& painter, const QString& journal_name, const QLocale& locale)
        : device_(device), painter_(painter), name_(journal_name), locale_(locale)
    {
        const PageFaces& faces = page_faces();
        text_ = QFont(faces.text.isEmpty() ? QStringLiteral("serif") : faces.text);
        text_.setPointSizeF(kTextPt);
        time_ = text_;
        time_.setPointSizeF(kTimePt);
        day_ = QFont(faces.headings.isEmpty() ? QStringLiteral("serif") : faces.headings);
        day_.setPointSizeF(kDayPt);
        head_ = text_;
        head_.setPointSizeF(kHeadPt);
        width_ = device.width();
        height_ = device.height();
        start_page();
    }

    int pages() const { return page_; }

    void day(const ExportDay& day)
    {
        // A heading never stands alone at a page's foot: it keeps a line of its day beside it.
        const QFontMetricsF day_metrics(day_, &device_);
        const QFontMetricsF text_metrics(text_, &device_);
        const qreal gap = day_metrics.height() * 0.8;
        if (y_ > body_top_)
            y_ += gap;
        if (y_ + day_metrics.height() + text_metrics.height() * 2 > height_)
            new_page();
        paragraph(controls_visible(day.date_text), day_, QColor(0x20, 0x20, 0x20));
        y_ += day_metrics.height() * 0.3;
        for (const store::Entry& entry : day.entries) {
            y_ += text_metrics.height() * 0.4;
            if (y_ + text_metrics.height() * 2 > height_)
                new_page();
            paragraph(store::time_text(entry.entry_time, locale_), time_, QColor(0x60, 0x60, 0x60));
            for (const QString& line : controls_visible(entry.entry).split(QLatin1Char('\n')))
                paragraph(line, text_, Qt::black);
        }
    }

private:
    void start_page()
    {
        ++page_;
        painter_.setFont(head_);
        painter_.setPen(QColor(0x50, 0x50, 0x50));
        const QFontMetricsF metrics(head_, &device_);
        const QRectF head(0, 0, width_, metrics.height());
        const QString number = QStringLiteral("第 %1 页").arg(page_);
        const qreal number_width = metrics.horizontalAdvance(number) + metrics.height();
        painter_.drawText(QRectF(0, 0, width_ - number_width, head.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(controls_visible(name_).simplified(), Qt::ElideRight, width_ - number_width));
        painter_.drawText(head, Qt::AlignRight | Qt::AlignVCenter, number);
        const qreal rule = head.bottom() + metrics.height() * 0.3;
        painter_.setPen(QPen(QColor(0x90, 0x90, 0x90), 0));
        painter_.drawLine(QPointF(0, rule), QPointF(width_, rule));
        body_top_ = rule + metrics.height() * 1.2;
        y_ = body_top_;
    }

    void new_page()
    {
        device_.newPage();
        start_page();
    }

    // One paragraph, broken into lines at the page's width, each line on the page it fits.
    void paragraph(const QString& text, const QFont& font, const QColor& colour)
    {
        QTextLayout layout(text, font, &device_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal at = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width_);
            line.setPosition(QPointF(0, at));
            at += line.height();
        }
        layout.endLayout();
        painter_.setPen(colour);
        if (layout.lineCount() == 0) {
            y_ += QFontMetricsF(font, &device_).height();
            return;
        }
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (y_ + line.height() > height_)
                new_page();
            painter_.setPen(colour);
            line.draw(&painter_, QPointF(0, y_ - line.y()));
            y_ += line.height();
        }
    }

    QPagedPaintDevice& device_;
    QPainter& painter_;
    QString name_;
    QLocale locale_;
    QFont text_, time_, day_, head_;
    qreal width_ = 0;
    qreal height_ = 0;
    qreal body_top_ = 0;
    qreal y_ = 0;
    int page_ = 0;
};

} // namespace

const PageFaces& page_faces()
{
    static std::once_flag once;
    static PageFaces faces;
    std::call_once(once, [] { faces = PageFaces{family_from(kSongFile), family_from(kKaiFile)}; });
    return faces;
}

void set_up_pages(QPagedPaintDevice& device, const QLocale& locale)
{
    const QPageSize size(locale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter : QPageSize::A4);
    device.setPageLayout(QPageLayout(size, QPageLayout::Portrait,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
}

int paint_pages(QPagedPaintDevice& device, const QString& journal_name, DaySource& source,
                const store::StopToken* stop, const ExportProgress& progress, const QLocale& locale)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw store::StoreError(store::StoreError::Kind::Failed, 0, QStringLiteral("无法开始绘制页面。"),
                                "QPainter::begin failed");
    Pages pages(device, painter, journal_name, locale);
    ExportDay day;
    qint64 done = 0;
    try {
        while (source.next(day)) {
            if (stop)
                stop->throw_if_stopped();
            pages.day(day);
            done += static_cast<qint64>(day.entries.size());
            if (progress)
                progress(done, source.entry_count());
        }
    } catch (...) {
        painter.end();
        throw;
    }
    painter.end();
    return pages.pages();
}

int export_pdf(store::JournalStore& store, qint32 journal_id, const QString& journal_name, const QString& path,
               const DayRange& range, const store::StopToken* stop, const ExportProgress& progress)
{
    if (export_target(path) == ExportTarget::Link)
        throw export_error(platform::FileError(platform::FileError::Step::Link, ELOOP, path));
    const QString temporary = platform::temporary_path_beside(path);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw export_error(platform::FileError(platform::FileError::Step::Create, errno ? errno : EIO, path));
    int pages = 0;
    try {
        const QLocale locale;
        DaySource source(store, journal_id, range, locale);
        {
            QPdfWriter pdf(&file);
            pdf.setTitle(journal_name);
            pdf.setCreator(QStringLiteral("Sorvik日记本"));
            pdf.setResolution(300);
            set_up_pages(pdf, locale);
            pages = paint_pages(pdf, journal_name, source, stop, progress, locale);
        }
        if (!file.flush() || file.error() != QFileDevice::NoError)
            throw export_error(platform::FileError(platform::FileError::Step::Write, errno ? errno : EIO, path));
        file.close();
        platform::finish_durably(temporary, path, platform::Replace::Yes);
    } catch (const platform::FileError& error) {
        QFile::remove(temporary);
        throw export_error(error);
    } catch (...) {
        file.close();
        QFile::remove(temporary);
        throw;
    }
    return pages;
}

} // namespace exporting
