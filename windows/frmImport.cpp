#include "frmImport.h"
#include "ui_frmImport.h"

#include "diary.h"
#include "filedialog.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "product.h"
#include "rules.h"
#include "store_error.h"
#include "windowframe.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>

namespace {

Q_LOGGING_CATEGORY(lcImport, "sorvik.import")

const QStringList kSourceFilters{QStringLiteral("日记文件 (*.json *.txt *.zip)"), QStringLiteral("所有文件 (*)")};

QString day_text(const QDate& day) { return day.toString(QStringLiteral("yyyy年M月d日")); }

// The journal list's item data: a journal's number, 0 for the new one.
constexpr int kJournalRole = Qt::UserRole;
constexpr int kProtectedRole = Qt::UserRole + 1;
constexpr int kDigestRole = Qt::UserRole + 2;

} // namespace

frmImport::frmImport(diary::Diary& diary, qint32 open_journal_id, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmImport>()), diary_(diary), open_journal_id_(open_journal_id)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());
    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    for (QLabel* label : {ui->lblSourceCaption, ui->lblFormatCaption, ui->lblFormat, ui->lblEncodingCaption,
                          ui->lblJournalCaption, ui->lblPassword}) {
        look::set_colour(label, look::kWindowColour);
        look::set_face(label, look::kSong, look::kLabelPoints);
    }
    look::set_face(ui->txtSummary, look::kSong, look::kTextPoints);
    look::set_buttons(this);
    platform::grow_with_font(this);
    setFixedSize(size());

    ui->cboEncoding->addItem(QStringLiteral("自动"), QString());
    for (const QString& encoding : importing::text_encodings())
        ui->cboEncoding->addItem(encoding, encoding);
    ui->cboEncoding->setEnabled(false);
    ui->cboJournal->setEnabled(false);
    ui->txtPassword->setEnabled(false);
    ui->cmdImport->setEnabled(false);
    ui->barProgress->setRange(0, 1);
    ui->barProgress->setValue(0);
    ui->txtSummary->setPlainText(QStringLiteral("请选择要导入的文件或文件夹。"));

    connect(ui->cmdChooseFile, &QPushButton::clicked, this, &frmImport::cmdChooseFile_Click);
    connect(ui->cmdChooseFolder, &QPushButton::clicked, this, &frmImport::cmdChooseFolder_Click);
    connect(ui->cboEncoding, &QComboBox::currentIndexChanged, this, &frmImport::cboEncoding_Change);
    connect(ui->cboJournal, &QComboBox::currentIndexChanged, this, &frmImport::cboJournal_Change);
    connect(ui->cmdImport, &QPushButton::clicked, this, &frmImport::cmdImport_Click);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmImport::cmdCancel_Click);
}

frmImport::~frmImport() = default;

void frmImport::cmdChooseFile_Click()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString path = platform::open_path(this, QStringLiteral("选择要导入的文件"), folder, kSourceFilters, false);
    if (!path.isEmpty())
        preview(path);
}

void frmImport::cmdChooseFolder_Click()
{
    const QString path = platform::open_path(this, QStringLiteral("选择要导入的文件夹"), QDir::homePath(), {}, true);
    if (!path.isEmpty())
        preview(path);
}

void frmImport::preview(const QString& path)
{
    path_ = path;
    ui->txtSource->setText(QDir::toNativeSeparators(path));
    format_ = importing::detect_format(path);
    preview_.reset();
    ui->cmdImport->setEnabled(false);
    if (!format_) {
        ui->lblFormat->setText(QStringLiteral("无法识别"));
        ui->txtSummary->setPlainText(
            QStringLiteral("无法识别“%1”的格式。可以导入的有：本日记导出的 JSON 文件、带日期的纯文本、每天一个 Markdown "
                           "文件的文件夹、jrnl、RedNotebook 的数据文件夹、Day One 导出的 ZIP 文件。")
                .arg(QFileInfo(path).fileName()));
        return;
    }
    ui->lblFormat->setText(importing::format_name(*format_));
    filling_ = true;
    ui->cboEncoding->setCurrentIndex(0);
    filling_ = false;
    ui->cboEncoding->setEnabled(importing::has_encoding(*format_));
    start_preview();
}

void frmImport::run(std::function<std::function<void()>(const store::StopToken&)> job)
{
    worker_.reset(); // one job at a time: the one before is stopped and waited for
    const quint64 generation = ++generation_;
    worker_ = std::make_unique<store::Worker>([this, generation, job = std::move(job)](const store::StopToken& stop) {
        std::function<void()> then;
        try {
            then = job(stop);
        } catch (const importing::ImportError& error) {
            const QString message = error.message();
            then = [this, message] {
                set_busy(false, QString());
                ui->txtSummary->setPlainText(message);
                platform::message_box(this, QStringLiteral("日记没有导入：%1").arg(message), PRODUCT_CAPTION,
                                      platform::kStyleCritical);
            };
        } catch (const store::StoreError& error) {
            qCInfo(lcImport) << "the import failed:" << error.what();
            const QString message = error.user_message();
            then = [this, message] {
                set_busy(false, QString());
                platform::message_box(this, QStringLiteral("日记没有导入：%1").arg(message), PRODUCT_CAPTION,
                                      platform::kStyleCritical);
            };
        }
        // Delivered only while the window lives; it waits for this worker before it goes.
        // A job stopped for the next one tells nothing.
        QMetaObject::invokeMethod(
            this,
            [this, generation, then = std::move(then)] {
                if (generation == generation_)
                    then();
            },
            Qt::QueuedConnection);
    });
}

void frmImport::set_busy(bool busy, const QString& what)
{
    busy_ = busy;
    for (QWidget* control : {static_cast<QWidget*>(ui->cmdChooseFile), static_cast<QWidget*>(ui->cmdChooseFolder),
                             static_cast<QWidget*>(ui->cboJournal), static_cast<QWidget*>(ui->txtPassword)})
        control->setEnabled(!busy);
    ui->cboEncoding->setEnabled(!busy && format_ && importing::has_encoding(*format_));
    ui->cmdImport->setEnabled(!busy && preview_ && preview_->entries > preview_->already);
    if (busy) {
        const qint64 total = preview_ ? preview_->entries : 0;
        ui->barProgress->setRange(0, total > 0 ? static_cast<int>(std::min<qint64>(total, INT_MAX)) : 0);
        ui->barProgress->setValue(0);
        ui->txtSummary->appendPlainText(what);
    } else {
        ui->barProgress->setRange(0, 1);
        ui->barProgress->setValue(0);
        update_password_box();
    }
}

void frmImport::show_progress(qint64 read)
{
    if (ui->barProgress->maximum() > 0)
        ui->barProgress->setValue(static_cast<int>(std::min<qint64>(read, ui->barProgress->maximum())));
}

void frmImport::start_preview()
{
    if (!format_)
        return;
    const int index = ui->cboJournal->currentIndex();
    const qint32 journal_id = index < 0 ? 0 : ui->cboJournal->itemData(index, kJournalRole).toInt();
    const QString path = path_;
    const importing::Format format = *format_;
    const QString encoding = ui->cboEncoding->currentData().toString();
    preview_.reset();
    ui->txtSummary->clear();
    set_busy(true, QStringLiteral("正在读取……"));
    diary::Diary* diary = &diary_;
    run([=](const store::StopToken& stop) -> std::function<void()> {
        store::yield_to_the_window();
        const std::unique_ptr<store::JournalStore> reader = diary->open_connection(store::Access::ReadOnly);
        importing::Preview found = importing::preview_import(
            reader->database(), reader->date_reader(), journal_id, path, format, encoding, &stop, [this](qint64 read) {
                QMetaObject::invokeMethod(this, [this, read] { show_progress(read); }, Qt::QueuedConnection);
            });
        if (stop.stop_requested())
            return [this] {
                set_busy(false, QString());
                ui->txtSummary->setPlainText(QStringLiteral("已取消读取。"));
            };
        return [this, found] {
            preview_ = found;
            if (ui->cboJournal->count() == 0)
                fill_journals();
            set_busy(false, QString());
            show_preview();
        };
    });
}

QString frmImport::new_journal_name() const
{
    QString base = preview_ && !preview_->journals.isEmpty() ? preview_->journals.first() : QFileInfo(path_).completeBaseName();
    if (base.trimmed().isEmpty())
        base = QStringLiteral("导入的日记");
    QStringList taken;
    try {
        for (const store::Journal& journal : diary_.journals())
            taken << journal.name;
    } catch (const store::StoreError& error) {
        qCInfo(lcImport) << "reading the journals failed:" << error.what();
    }
    QString name = base;
    for (int n = 2; taken.contains(name); ++n)
        name = QStringLiteral("%1 %2").arg(base).arg(n);
    return name;
}

void frmImport::fill_journals()
{
    filling_ = true;
    ui->cboJournal->clear();
    ui->cboJournal->addItem(QStringLiteral("新日记“%1”").arg(new_journal_name()), 0);
    const QString source = preview_ && !preview_->journals.isEmpty() ? preview_->journals.first() : QString();
    try {
        for (const store::Journal& journal : diary_.journals()) {
            const bool locked = journal.is_protected() && journal.journal_id != open_journal_id_;
            ui->cboJournal->addItem(journal.is_protected() ? QStringLiteral("%1（有密码）").arg(journal.name) : journal.name,
                                    journal.journal_id);
            const int index = ui->cboJournal->count() - 1;
            ui->cboJournal->setItemData(index, locked, kProtectedRole);
            ui->cboJournal->setItemData(index, journal.password, kDigestRole);
        }
    } catch (const store::StoreError& error) {
        qCInfo(lcImport) << "reading the journals failed:" << error.what();
    }
    ui->cboJournal->setCurrentIndex(0);
    filling_ = false;
    update_password_box();
}

void frmImport::show_preview()
{
    if (!preview_)
        return;
    const importing::Preview& p = *preview_;
    QStringList lines;
    lines << QStringLiteral("格式：%1").arg(importing::format_name(p.format));
    if (importing::has_encoding(p.format))
        lines << QStringLiteral("编码：%1").arg(p.encoding.isEmpty() ? QStringLiteral("每个文件自动识别") : p.encoding);
    if (!p.journals.isEmpty())
        lines << QStringLiteral("日记：%1 本（%2）").arg(p.journals.size()).arg(p.journals.join(QStringLiteral("、")));
    else if (p.entries > 0)
        lines << QStringLiteral("日记：1 本");
    lines << QStringLiteral("可以读取的日记：%1 篇").arg(p.entries);
    if (p.first_day.isValid())
        lines << QStringLiteral("日期：从 %1 到 %2").arg(day_text(p.first_day), day_text(p.last_day));
    lines << QStringLiteral("已经在日记中（跳过）：%1 篇").arg(p.already);
    if (p.come_back > 0)
        lines << QStringLiteral("曾在这里删除、将按原来的身份恢复：%1 篇").arg(p.come_back);
    if (p.without_time > 0)
        lines << QStringLiteral("没有时间的：%1 篇，记在 00:00:00").arg(p.without_time);
    if (p.photos_left_out > 0)
        lines << QStringLiteral("照片：%1 张不导入（日记只保存文字）").arg(p.photos_left_out);
    lines << QStringLiteral("无法读取：%1 处").arg(p.unreadable);
    for (const importing::Unreadable& part : p.first_unreadable)
        lines << QStringLiteral("　%1 %2：%3").arg(part.file, part.place, part.why);
    if (p.unreadable > qint64(p.first_unreadable.size()))
        lines << QStringLiteral("　……");
    lines << QString() << QStringLiteral("将导入：%1 篇").arg(p.entries - p.already);
    ui->txtSummary->setPlainText(lines.join(QLatin1Char('\n')));
    ui->cmdImport->setEnabled(p.entries > p.already);
}

void frmImport::cboEncoding_Change()
{
    if (!filling_ && !busy_)
        start_preview();
}

void frmImport::update_password_box()
{
    const int index = ui->cboJournal->currentIndex();
    const bool locked = index >= 0 && ui->cboJournal->itemData(index, kProtectedRole).toBool();
    ui->txtPassword->setEnabled(!busy_ && locked);
    if (!locked)
        ui->txtPassword->clear();
}

void frmImport::cboJournal_Change()
{
    update_password_box();
    // What is already there depends on the journal: counted again for the one chosen.
    if (!filling_ && !busy_ && preview_)
        start_preview();
}

void frmImport::cmdImport_Click()
{
    if (busy_ || !preview_ || !format_)
        return;
    const int index = ui->cboJournal->currentIndex();
    const qint32 journal_id = index < 0 ? 0 : ui->cboJournal->itemData(index, kJournalRole).toInt();
    const bool locked = index >= 0 && ui->cboJournal->itemData(index, kProtectedRole).toBool();
    const QString digest = index < 0 ? QString() : ui->cboJournal->itemData(index, kDigestRole).toString();
    const QString typed = ui->txtPassword->text();
    const QString name = journal_id == 0 ? new_journal_name() : QString();
    const QString journal_uuid = preview_->journal_uuid;
    const QString path = path_;
    const importing::Format format = *format_;
    const QString encoding = preview_->encoding;
    set_busy(true, QStringLiteral("正在导入……"));
    ui->cmdImport->setEnabled(false);
    diary::Diary* diary = &diary_;
    run([=](const store::StopToken& stop) -> std::function<void()> {
        // A protected journal takes entries only from whoever gave its password.
        if (locked && !store::password_matches(typed, digest))
            throw store::StoreError(store::StoreError::Kind::WrongJournalPassword, 0,
                                    QStringLiteral("这本日记的密码输入错误，请重新输入！"), "wrong password for the import");
        const std::unique_ptr<store::JournalStore> writer = diary->worker_connection();
        const importing::ImportResult result =
            importing::run_import(*writer, journal_id, name, journal_uuid, path, format, encoding, &stop, [this](qint64 read) {
                QMetaObject::invokeMethod(this, [this, read] { show_progress(read); }, Qt::QueuedConnection);
            });
        return [this, result, name] {
            set_busy(false, QString());
            if (result.cancelled) {
                ui->txtSummary->appendPlainText(QStringLiteral("已取消，什么也没有写入。"));
                return;
            }
            if (result.added > 0)
                diary_.imported(result.journal_id, result.made_journal, name);
            emit imported(result.journal_id, result.added);
            platform::message_box(this,
                                  QStringLiteral("已导入 %1 篇日记，跳过了 %2 篇已有的。").arg(result.added).arg(result.skipped),
                                  PRODUCT_CAPTION, platform::kStyleInformation);
            close();
        };
    });
}

void frmImport::cmdCancel_Click()
{
    if (busy_ && worker_) {
        // Stopped before its commit, the import writes nothing.
        worker_->request_stop();
        return;
    }
    close();
}
