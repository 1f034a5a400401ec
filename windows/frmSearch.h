#pragma once
// The search window: finds the entries of the main window's current journal that contain every
// word typed, while the user types. One instance, modeless, with no owner; the main window
// creates it, tells it the current journal and shows the day of a result it is asked for.
// The diary's searcher does the searching; this window only asks and shows the rows.

#include "product.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

namespace Ui {
class frmSearch;
}
namespace store {
struct Found;
}
namespace diary {
class Diary;
}
class QTreeWidgetItem;

inline const QString NO_JOURNAL_TO_SEARCH_TEXT = NO_JOURNAL_OPEN_TEXT + QStringLiteral("再在这里查找。");
inline constexpr int kSearchScreenful = 100;
// The item data of an excerpt that holds where the words occur in it: a list of QPoint(start, length).
inline constexpr int kMarksRole = Qt::UserRole + 1;

class frmSearch : public QWidget {
    Q_OBJECT

public:
    // The window deletes itself when closed: create it with new.
    explicit frmSearch(diary::Diary& diary, QWidget* parent = nullptr);
    ~frmSearch() override;

    // The journal to search: the main window's current one, 0 for none.
    void set_journal(qint32 journal_id);
    qint32 journal() const { return journal_id_; }

signals:
    // The user activated a result: show the day filed under this date text.
    void day_wanted(const QString& date_text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void txtQuery_Change();
    void txtQuery_Enter();
    void lstResults_Activate(QTreeWidgetItem* item);
    void leave_deleted_journal(qint32 journal_id);
    void search_again_for_added_entry(qint32 journal_id);

    // Starts searching for the current text, stopping the search before it.
    void search();
    void show_rows(quint64 number, const std::vector<store::Found>& found, bool partial);
    void show_failure(quint64 number, const QString& message);

    std::unique_ptr<Ui::frmSearch> ui;
    diary::Diary& diary_;
    qint32 journal_id_ = 0;
    quint64 last_job_ = 0; // 0 while no search of this window's is wanted
    QString journal_name_; // as a one-line text
};
