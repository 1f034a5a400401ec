#include "frmSearch.h"

#include "ui_frmSearch.h"

#include "diary.h"
#include "images.h"
#include "journal_store.h"
#include "look.h"
#include "search_text.h"
#include "windowframe.h"

#include <QHeaderView>
#include <QLoggingCategory>
#include <QTreeWidgetItem>

Q_LOGGING_CATEGORY(lcSearch, "sorvik.search")

namespace {

// A small batch keeps each write short, so the main window's writes never wait long for it.
constexpr int kIndexBatch = 500;

} // namespace

frmSearch::frmSearch(store::Diary& diary, QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::frmSearch>()), diary_(diary)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    for (QWidget* widget : {static_cast<QWidget*>(ui->Label1), static_cast<QWidget*>(ui->lblStatus)}) {
        look::set_colour(widget, look::kWindowColour);
        look::set_face(widget, look::kSong, look::kLabelPoints);
    }
    look::set_face(ui->txtQuery, look::kSong, look::kTextPoints);
    look::set_face(ui->lstResults, look::kSong, look::kTextPoints);
    ui->lstResults->header()->setStretchLastSection(true);
    ui->lstResults->setColumnWidth(0, 96);
    ui->lstResults->setColumnWidth(1, 80);
    platform::apply_fixed_dialog_frame(this);

    connect(ui->txtQuery, &QLineEdit::textChanged, this, &frmSearch::txtQuery_Change);
    connect(ui->lstResults, &QTreeWidget::itemActivated, this, &frmSearch::lstResults_Activate);
    connect(&diary_, &store::Diary::journal_deleted, this, &frmSearch::journal_deleted);
    connect(&diary_, &store::Diary::entry_added, this, &frmSearch::entry_added);

    worker_ = std::thread([this] { work(); });
    set_journal(0);
}

frmSearch::~frmSearch()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        if (running_stop_)
            *running_stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void frmSearch::set_journal(qint32 journal_id)
{
    journal_id_ = journal_id;
    search();
}

void frmSearch::journal_deleted(qint32 journal_id)
{
    if (journal_id != 0 && journal_id == journal_id_)
        set_journal(0);
}

void frmSearch::entry_added(qint32 journal_id)
{
    if (journal_id == journal_id_)
        search();
}

void frmSearch::txtQuery_Change() { search(); }

void frmSearch::lstResults_Activate(QTreeWidgetItem* item)
{
    if (item)
        emit day_wanted(item->text(0));
}

void frmSearch::search()
{
    auto job = std::make_unique<Job>();
    job->number = ++last_job_;
    job->journal_id = journal_id_;
    job->query = ui->txtQuery->text();
    job->stop = std::make_shared<std::atomic<bool>>(false);
    if (running_stop_)
        *running_stop_ = true; // the older query's results would be thrown away
    running_stop_ = job->stop;

    if (journal_id_ == 0 || store::search_words(job->query).isEmpty()) {
        ui->lstResults->clear();
        ui->lblStatus->setText(journal_id_ == 0 ? NO_JOURNAL_TO_SEARCH_TEXT : QString());
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_ = std::move(job);
    }
    wake_.notify_one();
}

void frmSearch::show_rows(quint64 number, const std::vector<Row>& rows)
{
    if (number != last_job_)
        return;
    ui->lstResults->setUpdatesEnabled(false);
    ui->lstResults->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row& row : rows)
        items << new QTreeWidgetItem(QStringList{row.date_text, row.time_text, row.excerpt});
    ui->lstResults->addTopLevelItems(items);
    ui->lstResults->setUpdatesEnabled(true);
    if (rows.empty())
        ui->lblStatus->setText(QStringLiteral("没有找到。"));
    else if (static_cast<int>(rows.size()) >= kSearchScreenful)
        ui->lblStatus->setText(QStringLiteral("列出最近写的 %1 篇；多输入几个字可以缩小范围").arg(rows.size()));
    else
        ui->lblStatus->setText(QStringLiteral("找到 %1 篇").arg(rows.size()));
}

void frmSearch::show_failure(quint64 number, const QString& message)
{
    if (number != last_job_)
        return;
    ui->lstResults->clear();
    ui->lblStatus->setText(QStringLiteral("无法查找：%1").arg(message));
}

// The worker: takes the newest query, searches it on its own connection and hands the rows
// back to the window's thread. The window waits for it to end before it goes.
void frmSearch::work()
{
    std::unique_ptr<store::JournalStore> connection;
    bool index_updated = false;
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || pending_; });
            if (quit_)
                return;
            job = std::move(pending_);
        }
        try {
            if (!connection)
                connection = diary_.open_connection(store::Access::ReadWrite);
            if (!index_updated) {
                // Searching is right without it, only slower; a failure here is no reason to stop.
                try {
                    if (connection->update_search_index(&quit_, kIndexBatch))
                        diary_.drop_leftover_indexes_later();
                } catch (const store::StoreError& error) {
                    qCInfo(lcSearch) << "bringing the search index up to date failed:" << error.what();
                }
                index_updated = true;
                if (quit_)
                    return;
            }
            if (*job->stop)
                continue;
            const QStringList words = store::search_words(job->query);
            const std::vector<store::Found> found =
                connection->search_entries(job->journal_id, job->query, kSearchScreenful, job->stop.get());
            std::vector<Row> rows;
            rows.reserve(found.size());
            for (const store::Found& entry : found)
                rows.push_back(Row{entry.entry_date, store::time_text(entry.entry_time),
                                   store::search_excerpt(entry.entry, words)});
            QMetaObject::invokeMethod(
                this, [this, number = job->number, rows = std::move(rows)] { show_rows(number, rows); },
                Qt::QueuedConnection);
        } catch (const store::StoreError& error) {
            if (error.kind() == store::StoreError::Kind::Interrupted)
                continue;
            qCInfo(lcSearch) << "search failed:" << error.what();
            QMetaObject::invokeMethod(
                this, [this, number = job->number, message = error.user_message()] { show_failure(number, message); },
                Qt::QueuedConnection);
        }
    }
}
