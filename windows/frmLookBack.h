#pragma once
// The looking-back window of the main window's current journal: "那年今日", the entries written
// on today's calendar day in earlier years, and a year of days shaded by the 字 written, with the
// journal's statistics. One instance, modeless, with no owner. The counting runs on a worker of
// its own over a read-only connection, again whenever the journal's entries change.

#include <QDate>
#include <QWidget>
#include <memory>

namespace Ui {
class frmLookBack;
}
namespace store {
struct LookBack;
class Worker;
}
namespace diary {
class Diary;
}
class QTreeWidgetItem;

class frmLookBack : public QWidget {
    Q_OBJECT

public:
    // The window deletes itself when closed: create it with new.
    explicit frmLookBack(diary::Diary& diary, QWidget* parent = nullptr);
    ~frmLookBack() override;

    // The journal to look back on: the main window's current one, 0 for none.
    void set_journal(qint32 journal_id);
    qint32 journal() const { return journal_id_; }
    // Whether the counting of the journal's entries is under way.
    bool counting() const { return counting_; }

signals:
    // The user asked for a day: show the day filed under this date text.
    void day_wanted(const QString& date_text);

private:
    void spnYear_Change(int year);
    void lstThisDay_Activate(QTreeWidgetItem* item);
    void yearView_DayClick(const QDate& day);
    void count_again_for(qint32 journal_id);

    // Counts the journal's entries on a worker, stopping the counting before it.
    void start_counting();
    void show_counts(quint64 number, const std::shared_ptr<const store::LookBack>& counts);
    void show_failure(quint64 number, const QString& message);
    void show_year();

    std::unique_ptr<Ui::frmLookBack> ui;
    diary::Diary& diary_;
    qint32 journal_id_ = 0;
    quint64 job_ = 0;
    bool counting_ = false;
    std::unique_ptr<store::Worker> worker_;
    std::shared_ptr<const store::LookBack> counts_;
};
