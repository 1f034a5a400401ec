#include "frmExport.h"

#include "ui_frmExport.h"

#include "diary.h"
#include "filedialog.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "pages.h"
#include "product.h"
#include "text_rules.h"
#include "windowframe.h"
#include "worker.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <atomic>

namespace {

Q_LOGGING_CATEGORY(lcExport, "sorvik.export")

// The export's file types, in the order the dialog offers them.
const QStringList kExportFilters{QStringLiteral("Markdown 文件 (*.md)"), QStringLiteral("纯文本文件 (*.txt)"),
                                 QStringLiteral("JSON 文件 (*.json)")};
constexpr exporting::ExportFormat kExportFormats[] = {exporting::ExportFormat::Markdown, exporting::ExportFormat::PlainText,
                                                  exporting::ExportFormat::Json};
const QStringList kPdfFilters{QStringLiteral("PDF 文件 (*.pdf)")};

// A file name from the journal's name: no folder separators or line breaks, never hidden.
QString file_name_for(const QString& journal_name)
{
    QString name = journal_name.left(100);
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || platform::breaks_one_line(c))
            c = QLatin1Char('_');
    }
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name.trimmed().isEmpty() ? QStringLiteral("日记") : name;
}

QString title_of(frmExport::Kind kind)
{
    switch (kind) {
    case frmExport::Kind::File:
        return QStringLiteral("导出日记");
    case frmExport::Kind::Pdf:
        return QStringLiteral("导出为 PDF");
    case frmExport::Kind::Print:
        break;
    }
    return QStringLiteral("打印");
}

} // namespace

frmExport::frmExport(diary::Diary& diary, Kind kind, qint32 journal_id, const QString& journal_name,
                     std::function<qint32()> current, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::frmExport>()), diary_(diary), kind_(kind),
      journal_id_(journal_id), journal_name_(journal_name), current_(std::move(current))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());
    setWindowTitle(title_of(kind));
    ui->cmdStart->setText(kind == Kind::File ? QStringLiteral("导出(&X)...")
                                             : kind == Kind::Pdf ? QStringLiteral("导出为 PDF...")
                                                                 : QStringLiteral("打印(&P)..."));
    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    for (QWidget* label : {static_cast<QWidget*>(ui->Label1), static_cast<QWidget*>(ui->lblStatus)}) {
        look::set_colour(label, look::kWindowColour);
        look::set_face(label, look::kSong, look::kLabelPoints);
    }
    for (QWidget* option : {static_cast<QWidget*>(ui->optWhole), static_cast<QWidget*>(ui->optRange)})
        look::set_face(option, look::kSong, look::kLabelPoints);
    const QDate today = QDate::currentDate();
    ui->dtpFrom->setDate(QDate(today.year(), 1, 1));
    ui->dtpTo->setDate(today);
    optRange_Toggle();
    platform::apply_fixed_dialog_frame(this);
    platform::close_on_escape(this);

    connect(ui->optRange, &QRadioButton::toggled, this, &frmExport::optRange_Toggle);
    connect(ui->cmdStart, &QPushButton::clicked, this, &frmExport::cmdStart_Click);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmExport::cmdCancel_Click);
}

// Joins the worker: a file still being written is given up, and nothing is left at its path.
frmExport::~frmExport() = default;

exporting::DayRange frmExport::range() const
{
    if (!ui->optRange->isChecked())
        return exporting::DayRange::whole_journal();
    return exporting::DayRange{ui->dtpFrom->date(), ui->dtpTo->date()};
}

// The dates are chosen only with "从" chosen, and never while a file is written.
void frmExport::optRange_Toggle()
{
    const bool choosing = ui->optRange->isChecked() && ui->cmdStart->isEnabled();
    ui->dtpFrom->setEnabled(choosing);
    ui->dtpTo->setEnabled(choosing);
}

void frmExport::set_running(bool running)
{
    ui->optWhole->setEnabled(!running);
    ui->optRange->setEnabled(!running);
    ui->cmdStart->setEnabled(!running);
    optRange_Toggle();
}

void frmExport::cmdCancel_Click()
{
    if (!running()) {
        close();
        return;
    }
    worker_->request_stop(); // the worker says when it has stopped
    ui->lblStatus->setText(QStringLiteral("正在取消……"));
}

void frmExport::follow_journal(qint32 journal_id, const QString& journal_name)
{
    if (running())
        return;
    journal_id_ = journal_id;
    journal_name_ = journal_name;
}

void frmExport::cmdStart_Click()
{
    if (running())
        return;
    // As it is now: the dialogs below let other events run, and the journal may change meanwhile.
    const qint32 journal_id = journal_id_;
    const QString name = journal_name_;
    if (journal_id == 0) {
        platform::message_box(this, NO_JOURNAL_OPEN_TEXT + (kind_ == Kind::Print ? QStringLiteral("再打印它。")
                                                                                 : QStringLiteral("再导出它。")),
                              PRODUCT_CAPTION, platform::kStyleInformation);
        return;
    }
    if (kind_ == Kind::Print) {
        print(journal_id, name);
        return;
    }
    exporting::ExportFormat format = exporting::ExportFormat::Markdown;
    const QString path = chosen_path(journal_id, name, format);
    if (!path.isEmpty())
        start(journal_id, name, path, format);
}

QString frmExport::chosen_path(qint32 journal_id, const QString& name, exporting::ExportFormat& format)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const bool pdf = kind_ == Kind::Pdf;
    const platform::SaveFileChoice choice = platform::save_file_name(
        this, title_of(kind_),
        QDir(folder).filePath(file_name_for(name) + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".md"))),
        pdf ? kPdfFilters : kExportFilters);
    if (choice.path.isEmpty())
        return {};
    format = exporting::format_for_file(choice.path, kExportFormats[qBound(0, choice.filter_index, 2)]);
    const QString shown_path = platform::name_for_message(QDir::toNativeSeparators(choice.path), parentWidget());
    switch (exporting::export_target(choice.path)) {
    case exporting::ExportTarget::Link:
        finished(job_, choice.path, false, true, QString());
        return {};
    case exporting::ExportTarget::File: {
        const QString file_name = platform::name_for_message(QFileInfo(choice.path).fileName(), parentWidget());
        if (platform::message_box(this, QStringLiteral("“%1”已经存在。\n要替换它吗？").arg(file_name), PRODUCT_CAPTION,
                                  platform::kStyleQuestionNo) != platform::kAnswerYes)
            return {};
        break;
    }
    case exporting::ExportTarget::Folder: // the write says so
    case exporting::ExportTarget::Nothing:
        break;
    }
    // The dialog and the question let other events run: the journal may be gone by now.
    if (current_() != journal_id) {
        platform::message_box(this, QStringLiteral("日记没有导出：这本日记已被删除。"), PRODUCT_CAPTION,
                              platform::kStyleCritical);
        return {};
    }
    return choice.path;
}

void frmExport::start(qint32 journal_id, const QString& name, const QString& path, exporting::ExportFormat format)
{
    const quint64 number = ++job_;
    set_running(true);
    ui->prgExport->setValue(0);
    ui->lblStatus->setText(QStringLiteral("正在导出……"));
    const bool pdf = kind_ == Kind::Pdf;
    worker_ = std::make_unique<store::Worker>([this, number, path, format, pdf, journal_id, name,
                                               range = range()](const store::StopToken& stop) {
        store::yield_to_the_window();
        // Told only when the bar would move: a journal of many small days sends few events.
        int shown = -1;
        const exporting::ExportProgress progress = [&](qint64 done, qint64 total) {
            const int permille = total > 0 ? static_cast<int>(done * 1000 / total) : 1000;
            if (permille == shown)
                return;
            shown = permille;
            QMetaObject::invokeMethod(this, [this, number, permille] { show_progress(number, permille); },
                                      Qt::QueuedConnection);
        };
        bool cancelled = false;
        bool planted_link = false;
        QString message;
        try {
            const std::unique_ptr<store::JournalStore> connection = diary_.open_connection(store::Access::ReadOnly);
            if (pdf)
                exporting::export_pdf(*connection, journal_id, name, path, range, &stop, progress);
            else
                exporting::export_journal(*connection, journal_id, name, format, path, range, &stop, progress);
        } catch (const store::StoreError& error) {
            qCInfo(lcExport) << "exporting failed:" << error.what();
            cancelled = error.kind() == store::StoreError::Kind::Interrupted;
            planted_link = error.kind() == store::StoreError::Kind::PlantedLink;
            message = error.user_message();
        }
        QMetaObject::invokeMethod(
            this, [=] { finished(number, path, cancelled, planted_link, message); }, Qt::QueuedConnection);
    });
}

void frmExport::show_progress(quint64 number, int permille)
{
    if (number == job_)
        ui->prgExport->setValue(permille);
}

void frmExport::finished(quint64 number, const QString& path, bool cancelled, bool planted_link, const QString& message)
{
    if (number != job_)
        return;
    worker_.reset();
    set_running(false);
    const QString shown_path = platform::name_for_message(QDir::toNativeSeparators(path), parentWidget());
    if (cancelled) {
        ui->prgExport->setValue(0);
        ui->lblStatus->setText(QStringLiteral("已取消导出，没有写入文件。"));
        return;
    }
    if (planted_link) {
        // Refused before the write, or by the write itself when a link was planted meanwhile.
        platform::message_box(this,
                              QStringLiteral("日记没有导出：所选的位置“%1”是一个符号链接。为了安全，日记不会通过"
                                             "链接写入文件，请另选一个文件名。")
                                  .arg(shown_path),
                              PRODUCT_CAPTION, platform::kStyleCritical);
        return;
    }
    if (!message.isEmpty()) {
        ui->lblStatus->clear();
        ui->prgExport->setValue(0);
        platform::message_box(this, QStringLiteral("日记没有导出：%1\n\n%2").arg(message, shown_path), PRODUCT_CAPTION,
                              platform::kStyleCritical);
        return;
    }
    ui->prgExport->setValue(1000);
    platform::message_box(this,
                          QStringLiteral("日记已导出到：\n%1\n\n导出的文件没有加密，能打开这个文件的人都能读到其中的日记。"
                                         "请妥善保管，不用时删除。")
                              .arg(shown_path),
                          PRODUCT_CAPTION, platform::kStyleInformation);
    close();
}

// The preview paints on the window's thread, from the window's own connection, as the dialog asks.
void frmExport::print(qint32 journal_id, const QString& name)
{
    QPrinter printer(QPrinter::HighResolution);
    exporting::set_up_pages(printer);
    printer.setDocName(name);
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(QStringLiteral("打印预览"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this, journal_id, name](QPrinter* device) {
        try {
            exporting::DaySource source(diary_.store(), journal_id, range());
            exporting::paint_pages(*device, name, source);
        } catch (const store::StoreError& error) {
            qCInfo(lcExport) << "printing failed:" << error.what();
            platform::message_box(this, QStringLiteral("日记没有打印：%1").arg(error.user_message()), PRODUCT_CAPTION,
                                  platform::kStyleCritical);
        }
    });
    preview.exec();
}
