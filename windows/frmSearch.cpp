#include "frmSearch.h"

#include "ui_frmSearch.h"

#include "diary.h"
#include "images.h"
#include "look.h"
#include "rules.h"
#include "search_text.h"
#include "search_worker.h"
#include "windowframe.h"

#include <QHeaderView>
#include <QTreeWidgetItem>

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
    connect(&diary_.searcher(), &store::Searcher::found, this, &frmSearch::show_rows);
    connect(&diary_.searcher(), &store::Searcher::failed, this, &frmSearch::show_failure);

    set_journal(0);
}

// A search still under way is of no use to anyone once the window goes.
frmSearch::~frmSearch()
{
    if (last_job_ != 0)
        diary_.searcher().cancel();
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
        emit day_wanted(item->data(0, Qt::UserRole).toString());
}

void frmSearch::search()
{
    const QString query = ui->txtQuery->text();
    if (journal_id_ == 0 || store::search_words(query).isEmpty()) {
        if (last_job_ != 0)
            diary_.searcher().cancel(); // the older query's results would be thrown away
        last_job_ = 0;
        ui->lstResults->clear();
        ui->lblStatus->setText(journal_id_ == 0 ? NO_JOURNAL_TO_SEARCH_TEXT : QString());
        return;
    }
    last_job_ = diary_.searcher().search(journal_id_, query, kSearchScreenful);
}

void frmSearch::show_rows(quint64 number, const std::vector<store::Found>& found)
{
    if (number != last_job_)
        return;
    const QStringList words = store::search_words(ui->txtQuery->text());
    // Dates show in the current format whatever format wrote them; the row keeps the stored text.
    store::DateReader dates;
    try {
        dates = diary_.date_reader();
    } catch (const store::StoreError& error) {
        qInfo("reading the date formats failed: %s", error.what());
    }
    ui->lstResults->setUpdatesEnabled(false);
    ui->lstResults->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(found.size()));
    for (const store::Found& entry : found) {
        auto* item = new QTreeWidgetItem(QStringList{dates.shown_text(entry.entry_date), store::time_text(entry.entry_time),
                                                     store::search_excerpt(entry.entry, words)});
        item->setData(0, Qt::UserRole, entry.entry_date);
        items << item;
    }
    ui->lstResults->addTopLevelItems(items);
    ui->lstResults->setUpdatesEnabled(true);
    if (found.empty())
        ui->lblStatus->setText(QStringLiteral("没有找到。"));
    else if (static_cast<int>(found.size()) >= kSearchScreenful)
        ui->lblStatus->setText(QStringLiteral("列出最近写的 %1 篇；多输入几个字可以缩小范围").arg(found.size()));
    else
        ui->lblStatus->setText(QStringLiteral("找到 %1 篇").arg(found.size()));
}

void frmSearch::show_failure(quint64 number, const QString& message)
{
    if (number != last_job_)
        return;
    ui->lstResults->clear();
    ui->lblStatus->setText(QStringLiteral("无法查找：%1").arg(message));
}
