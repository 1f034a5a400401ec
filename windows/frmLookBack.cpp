#include "frmLookBack.h"

#include "ui_frmLookBack.h"

#include "diary.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "product.h"
#include "rules.h"
#include "text_rules.h"
#include "windowframe.h"
#include "worker.h"
#include "writing_count.h"

#include <QHeaderView>
#include <QTreeWidgetItem>

namespace {

// The first line of an entry, for its row.
QString first_line(const QString& text)
{
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    return (end < 0 ? text : text.left(end)).left(200);
}

} // namespace

frmLookBack::frmLookBack(diary::Diary& diary, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmLookBack>()), diary_(diary)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    for (QWidget* label : {static_cast<QWidget*>(ui->Label1), static_cast<QWidget*>(ui->Label2),
                           static_cast<QWidget*>(ui->lblStatus), static_cast<QWidget*>(ui->lblStats)}) {
        look::set_colour(label, look::kWindowColour);
        look::set_face(label, look::kSong, look::kLabelPoints);
    }
    look::set_face(ui->spnYear, look::kSong, look::kLabelPoints);
    look::set_face(ui->lstThisDay, look::kSong, look::kTextPoints);
    QHeaderView* header = ui->lstThisDay->header();
    header->setStretchLastSection(true);
    for (int column = 0; column < 3; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    ui->spnYear->setValue(QDate::currentDate().year());
    // The window's least size is fixed once: the rows and texts that come later never change it.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(layout()->minimumSize().expandedTo(QSize(0, 420)));
    platform::apply_dialog_frame(this);

    connect(ui->spnYear, &QSpinBox::valueChanged, this, &frmLookBack::spnYear_Change);
    connect(ui->lstThisDay, &QTreeWidget::itemActivated, this, &frmLookBack::lstThisDay_Activate);
    connect(ui->yearView, &YearView::day_clicked, this, &frmLookBack::yearView_DayClick);
    connect(&diary_, &diary::Diary::entry_added, this, &frmLookBack::count_again_for);
    connect(&diary_, &diary::Diary::entry_changed, this, &frmLookBack::count_again_for);
    connect(&diary_, &diary::Diary::changed_elsewhere, this, [this] { count_again_for(journal_id_); });
    connect(&diary_, &diary::Diary::journal_deleted, this, [this](qint32 journal_id) {
        if (journal_id == journal_id_)
            set_journal(0);
    });
}

// The worker posts to this window: it goes first.
frmLookBack::~frmLookBack() { worker_.reset(); }

void frmLookBack::set_journal(qint32 journal_id)
{
    journal_id_ = journal_id;
    QString name;
    if (journal_id != 0) {
        try {
            for (const store::Journal& journal : diary_.journals())
                if (journal.journal_id == journal_id)
                    name = platform::name_for_message(journal.name, this);
        } catch (const store::StoreError& error) {
            qInfo().noquote() << "reading the journal's name failed:" << error.what();
        }
    }
    setWindowTitle(name.isEmpty() ? QStringLiteral("回顾") : QStringLiteral("回顾 - ") + name);
    start_counting();
}

void frmLookBack::count_again_for(qint32 journal_id)
{
    if (journal_id != 0 && journal_id == journal_id_)
        start_counting();
}

void frmLookBack::start_counting()
{
    const quint64 number = ++job_;
    worker_.reset(); // asked to stop and joined: it posts nothing more
    counts_.reset();
    if (journal_id_ == 0) {
        counting_ = false;
        ui->lblStatus->setText(NO_JOURNAL_OPEN_TEXT + QStringLiteral("再回顾。"));
        ui->lblStats->clear();
        ui->lstThisDay->clear();
        show_year();
        return;
    }
    counting_ = true;
    ui->lblStatus->setText(QStringLiteral("正在统计……"));
    const qint32 journal_id = journal_id_;
    const QDate today = QDate::currentDate();
    worker_ = std::make_unique<store::Worker>([this, number, journal_id, today](const store::StopToken& stop) {
        try {
            // Read-write: the counts it makes of the days written since are kept for next time.
            const std::unique_ptr<store::JournalStore> connection = diary_.open_connection(store::Access::ReadWrite);
            auto counts = std::make_shared<const store::LookBack>(store::look_back(*connection, journal_id, today, &stop));
            QMetaObject::invokeMethod(this, [this, number, counts] { show_counts(number, counts); }, Qt::QueuedConnection);
        } catch (const store::StoreError& error) {
            if (error.kind() == store::StoreError::Kind::Interrupted)
                return;
            qInfo("counting the journal failed: %s", error.what());
            QMetaObject::invokeMethod(this, [this, number, message = error.user_message()] { show_failure(number, message); },
                                      Qt::QueuedConnection);
        }
    });
}

void frmLookBack::show_counts(quint64 number, const std::shared_ptr<const store::LookBack>& counts)
{
    if (number != job_)
        return;
    counting_ = false;
    counts_ = counts;
    ui->lblStatus->clear();
    const store::WritingStats& stats = counts->stats;

    store::DateReader dates;
    try {
        dates = diary_.date_reader();
    } catch (const store::StoreError& error) {
        qInfo("reading the date formats failed: %s", error.what());
    }
    ui->lstThisDay->clear();
    QList<QTreeWidgetItem*> items;
    for (size_t i = 0; i < counts->this_day.size(); ++i) {
        const store::Entry& entry = counts->this_day[i];
        auto* item = new QTreeWidgetItem(QStringList{dates.shown_text(entry.entry_date), store::time_text(entry.entry_time),
                                                     QString::number(counts->this_day_counts[i]),
                                                     platform::controls_as_spaces(first_line(entry.entry))});
        item->setData(0, Qt::UserRole, entry.entry_date);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        items << item;
    }
    ui->lstThisDay->addTopLevelItems(items);
    if (items.isEmpty())
        ui->lblStatus->setText(QStringLiteral("往年的今天没有写过日记。"));

    // The year spin reaches from the first year written to this one.
    const int this_year = QDate::currentDate().year();
    const int first_year = stats.per_year.empty() ? this_year : std::min(stats.per_year.begin()->first, this_year);
    const QSignalBlocker quiet(ui->spnYear);
    ui->spnYear->setRange(first_year, std::max(this_year, stats.per_year.empty() ? this_year : stats.per_year.rbegin()->first));
    show_year();
}

void frmLookBack::show_failure(quint64 number, const QString& message)
{
    if (number != job_)
        return;
    counting_ = false;
    ui->lblStatus->setText(QStringLiteral("无法统计：%1").arg(message));
}

void frmLookBack::show_year()
{
    const int year = ui->spnYear->value();
    if (!counts_) {
        ui->yearView->set_year(year, {});
        return;
    }
    const store::WritingStats& stats = counts_->stats;
    ui->yearView->set_year(year, stats.per_day);

    QString text = QStringLiteral("全部：%1 篇，%2 字，写了 %3 天").arg(stats.entries).arg(stats.total).arg(stats.per_day.size());
    if (stats.longest_streak > 0)
        text += QStringLiteral("；最长连续写了 %1 天（到 %2）").arg(stats.longest_streak).arg(store::date_text(stats.streak_last));
    const auto in_year = stats.per_year.find(year);
    const qint64 year_total = in_year == stats.per_year.end() ? 0 : in_year->second;
    int days = 0;
    for (auto it = stats.per_day.lower_bound(QDate(year, 1, 1)); it != stats.per_day.end() && it->first.year() == year; ++it)
        ++days;
    text += QStringLiteral("\n%1年：%2 字，写了 %3 天").arg(year).arg(year_total).arg(days);
    QStringList months;
    for (int month = 1; month <= 12; ++month) {
        const auto found = stats.per_month.find(year * 100 + month);
        if (found != stats.per_month.end())
            months << QStringLiteral("%1月 %2").arg(month).arg(found->second);
    }
    if (!months.isEmpty())
        text += QStringLiteral("\n每月字数：") + months.join(QStringLiteral("，"));
    ui->lblStats->setText(text);
}

void frmLookBack::spnYear_Change(int) { show_year(); }

void frmLookBack::lstThisDay_Activate(QTreeWidgetItem* item)
{
    if (item)
        emit day_wanted(item->data(0, Qt::UserRole).toString());
}

void frmLookBack::yearView_DayClick(const QDate& day) { emit day_wanted(store::date_text(day)); }
