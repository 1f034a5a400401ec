#include "frmSearch.h"

#include "ui_frmSearch.h"

#include "diary.h"
#include "images.h"
#include "look.h"
#include "messagebox.h"
#include "rules.h"
#include "search_text.h"
#include "search_worker.h"
#include "windowframe.h"
#include "writing_count.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTreeWidgetItem>

namespace {

// The colour behind the words found in an excerpt.
const QColor kMarkColour(255, 214, 102);

// Draws an excerpt with the words found in it marked, cut with "…" where the column ends.
class ExcerptDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariantList marks = index.data(kMarksRole).toList();
        if (marks.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QString text = item.text;
        item.text.clear();
        const QWidget* widget = item.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).adjusted(margin, 0, -margin, 0);
        const QString shown = item.fontMetrics.elidedText(text, Qt::ElideRight, area.width());
        // An elided text ends in "…" in place of what was cut; marks stop before it.
        const qsizetype kept = shown == text ? shown.size() : shown.size() - 1;
        QList<QTextLayout::FormatRange> formats;
        for (const QVariant& mark : marks) {
            const QPoint range = mark.toPoint();
            const qsizetype end = std::min<qsizetype>(range.x() + range.y(), kept);
            if (range.x() >= end)
                continue;
            QTextLayout::FormatRange format;
            format.start = range.x();
            format.length = static_cast<int>(end - range.x());
            format.format.setBackground(kMarkColour);
            format.format.setForeground(QColor(Qt::black));
            formats << format;
        }
        QTextLayout layout(shown, item.font);
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(area.width());
        layout.endLayout();

        painter->save();
        painter->setClipRect(area);
        const bool selected = item.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        layout.draw(painter, QPointF(area.left(), area.top() + (area.height() - line.height()) / 2));
        painter->restore();
    }
};

} // namespace

frmSearch::frmSearch(diary::Diary& diary, QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::frmSearch>()), diary_(diary)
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
    // The date, the time and the count as wide as they are; the excerpt takes what the window gives.
    QHeaderView* header = ui->lstResults->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    ui->lstResults->setItemDelegateForColumn(2, new ExcerptDelegate(ui->lstResults));
    setMinimumSize(360, 200);
    platform::apply_dialog_frame(this);

    connect(ui->txtQuery, &QLineEdit::textChanged, this, &frmSearch::txtQuery_Change);
    connect(ui->txtQuery, &QLineEdit::returnPressed, this, &frmSearch::txtQuery_Enter);
    ui->txtQuery->installEventFilter(this);
    auto* close_key = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close_key, &QShortcut::activated, this, &QWidget::close);
    connect(ui->lstResults, &QTreeWidget::itemActivated, this, &frmSearch::lstResults_Activate);
    connect(&diary_, &diary::Diary::journal_deleted, this, &frmSearch::leave_deleted_journal);
    connect(&diary_, &diary::Diary::entry_added, this, &frmSearch::search_again_for_added_entry);
    connect(&diary_.searcher(), &search::Searcher::found, this, &frmSearch::show_rows);
    connect(&diary_.searcher(), &search::Searcher::failed, this, &frmSearch::show_failure);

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
    journal_name_.clear();
    if (journal_id != 0) {
        try {
            for (const store::Journal& journal : diary_.journals()) {
                if (journal.journal_id == journal_id)
                    journal_name_ = platform::name_for_message(journal.name, this);
            }
        } catch (const store::StoreError& error) {
            // Only the name in the title and the count is missing.
            qInfo().noquote() << "reading the searched journal's name failed:" << error.what();
        }
    }
    setWindowTitle(journal_name_.isEmpty() ? QStringLiteral("查找") : QStringLiteral("查找 - ") + journal_name_);
    search();
}

// Down goes from the query to the results, as in a list of suggestions.
bool frmSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->txtQuery && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && ui->lstResults->topLevelItemCount() > 0) {
        if (!ui->lstResults->currentItem())
            ui->lstResults->setCurrentItem(ui->lstResults->topLevelItem(0));
        ui->lstResults->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Enter in the query opens the first result, the newest.
void frmSearch::txtQuery_Enter()
{
    if (ui->lstResults->topLevelItemCount() > 0)
        lstResults_Activate(ui->lstResults->topLevelItem(0));
}

void frmSearch::leave_deleted_journal(qint32 journal_id)
{
    if (journal_id != 0 && journal_id == journal_id_)
        set_journal(0);
}

void frmSearch::search_again_for_added_entry(qint32 journal_id)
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
    if (journal_id_ == 0 || search::search_words(query).isEmpty()) {
        if (last_job_ != 0)
            diary_.searcher().cancel(); // the older query's results would be thrown away
        last_job_ = 0;
        ui->lstResults->clear();
        ui->lblStatus->setText(journal_id_ == 0 ? NO_JOURNAL_TO_SEARCH_TEXT : QString());
        return;
    }
    last_job_ = diary_.searcher().search(journal_id_, query, kSearchScreenful);
}

void frmSearch::show_rows(quint64 number, const std::vector<store::Found>& found, bool partial)
{
    if (number != last_job_)
        return;
    const QStringList words = search::search_words(ui->txtQuery->text());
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
        const QString excerpt = search::search_excerpt(entry.entry, words);
        auto* item = new QTreeWidgetItem(QStringList{dates.shown_text(entry.entry_date), store::time_text(entry.entry_time), excerpt});
        item->setData(0, Qt::UserRole, entry.entry_date);
        item->setText(3, QString::number(store::count_written(entry.entry)));
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        QVariantList marks;
        for (const auto& [start, length] : search::search_marks(excerpt, words))
            marks << QPoint(static_cast<int>(start), static_cast<int>(length));
        item->setData(2, kMarksRole, marks);
        items << item;
    }
    ui->lstResults->addTopLevelItems(items);
    ui->lstResults->setUpdatesEnabled(true);
    // Where the search looked, when the journal's name could be read.
    const QString where = journal_name_.isEmpty() ? QString() : QStringLiteral("在“%1”中").arg(journal_name_);
    // While the index is rebuilt the line says so instead of its hint, and stays one line.
    if (partial && found.empty())
        ui->lblStatus->setText(where + QStringLiteral("暂时没有找到；索引仍在重建，稍后结果更全"));
    else if (partial && static_cast<int>(found.size()) >= kSearchScreenful)
        ui->lblStatus->setText(where + QStringLiteral("列出最近写的 %1 篇；索引仍在重建，稍后结果更全").arg(found.size()));
    else if (partial)
        ui->lblStatus->setText(where + QStringLiteral("找到 %1 篇；索引仍在重建，稍后结果更全").arg(found.size()));
    else if (found.empty())
        ui->lblStatus->setText(where + QStringLiteral("没有找到。"));
    else if (static_cast<int>(found.size()) >= kSearchScreenful)
        ui->lblStatus->setText(where + QStringLiteral("列出最近写的 %1 篇；多输入几个字可以缩小范围").arg(found.size()));
    else
        ui->lblStatus->setText(where + QStringLiteral("找到 %1 篇").arg(found.size()));
}

void frmSearch::show_failure(quint64 number, const QString& message)
{
    if (number != last_job_)
        return;
    ui->lstResults->clear();
    ui->lblStatus->setText(QStringLiteral("无法查找：%1").arg(message));
}
