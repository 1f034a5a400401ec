// The day view: the real main window showing a day of 10, 100 and 1 000 entries (the query,
// filling the view and painting it), a click on a random day of a lifetime's store, and a click
// on "打开" or "新建" until the window it opens has painted itself.

#include "bench_data.h"
#include "worker.h"
#include "chinese_ui.h"
#include "diary.h"
#include "frmJournal.h"
#include "frmNew.h"
#include "frmSearch.h"
#include "frmSelect.h"
#include "journal_store.h"
#include "make_store.h"
#include "messagebox.h"
#include "rules.h"
#include "samples.h"
#include "search_index.h"
#include "snapshots.h"
#include "settings.h"
#include "window_registry.h"
#include "writing_count.h"
#include "year_view.h"
#include "look.h"

#include <QApplication>
#include <QAction>
#include <QCalendarWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPainter>
#include <QDir>
#include <QTimer>
#include <QTextCursor>
#include <QToolButton>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using bench::Samples;

namespace {

// Counts the paints of the day view, so a timing that painted nothing is refused.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

platform::Links links()
{
    platform::Links links;
    links.help_file_path = bench::scratch_dir() + QStringLiteral("/Myhelp.chm");
    return links;
}

// A store whose journals hold 10, 100 and 1 000 entries filed under today. Made afresh on each
// run, since today moves on.
QString today_store()
{
    const QString path = bench::scratch_dir() + QStringLiteral("/today.mdb");
    bench::remove_store_files(path);
    tools::make_store(path, bench::database_password());
    std::vector<qint32> ids;
    {
        auto journals = store::open_journal_store(path, bench::database_password());
        for (int n : {10, 100, 1000})
            ids.push_back(journals->add_journal(QStringLiteral("今天%1条").arg(n), QString()));
    }
    const QDate today = QDate::currentDate();
    int i = 0;
    for (int n : {10, 100, 1000}) {
        bench::fill_journal(path, ids.at(static_cast<std::size_t>(i)), bench::JournalShape{QString(), n, n, 1},
                            today, static_cast<quint32>(n));
        ++i;
    }
    return path;
}

struct Window {
    platform::WindowRegistry windows;
    diary::Diary diary;
    QPointer<frmJournal> window;
    QPlainTextEdit* day_view = nullptr;
    QCalendarWidget* calendar = nullptr;
    PaintCounter counter;

    explicit Window(const QString& store_path) : diary(store_path, bench::database_password())
    {
        diary.open();
        window = new frmJournal(diary, windows, links());
        window->show();
        day_view = window->findChild<QPlainTextEdit*>(QStringLiteral("txtJournal"));
        calendar = window->findChild<QCalendarWidget*>(QStringLiteral("MonthView1"));
        day_view->viewport()->installEventFilter(&counter);
        QApplication::processEvents();
    }
    ~Window() { delete window.data(); }
};

bool message_shown = false;

void BM_RenderDay(benchmark::State& state)
{
    static const QString path = today_store();
    Window w(path);
    const int entries = static_cast<int>(state.range(0));
    const qint32 journal = entries == 10 ? 1 : entries == 100 ? 2 : 3;
    Samples samples;
    for (auto _ : state) {
        const int paints_before = w.counter.paints;
        samples.time([&] {
            w.window->show_entries(journal, QString());
            QApplication::processEvents();
        });
        if (w.counter.paints == paints_before || message_shown) {
            state.SkipWithError("the day view was not painted");
            break;
        }
    }
    if (!w.day_view->toPlainText().contains(store::time_text(bench::entry_time(entries - 1, entries)))) {
        state.SkipWithError("the day view does not show the day's last entry");
    }
    samples.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_RenderDay)->Arg(10)->Arg(100)->Arg(1000)->Iterations(50)->Unit(benchmark::kMillisecond);

// The looking-back window's year view: a year of 3 650 entries (ten a day, each of its own
// length), painted whole, as after a change of year.
void BM_YearView(benchmark::State& state)
{
    std::vector<store::DayCount> counts;
    for (int i = 0; i < 3650; ++i)
        counts.push_back({QDate(2024, 1, 1).addDays(i / 10), (i * 7919) % 1500});
    const store::WritingStats stats = store::writing_stats(counts);
    YearView view;
    view.resize(view.sizeHint());
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    Samples samples;
    for (auto _ : state) {
        samples.time([&] {
            view.set_year(2024, stats.per_day);
            QPainter painter(&image);
            view.render(&painter);
        });
    }
    if (image.pixelColor(view.square_of(QDate(2024, 7, 1)).center()) == platform::look::kYearShades[0])
        state.SkipWithError("the year view did not draw its written days");
    samples.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_YearView)->Iterations(200)->Unit(benchmark::kMillisecond);

// Counting 10^6 entries of the samples' lengths in 字, as the looking-back worker does.
void BM_CountEntries(benchmark::State& state)
{
    std::mt19937 random(46);
    std::vector<QString> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back(bench::entry_text(random));
    Samples samples;
    qint64 total = 0;
    for (auto _ : state) {
        samples.time([&] {
            for (int i = 0; i < 1000000; ++i)
                total += store::count_written(texts[static_cast<size_t>(i % 1000)]);
        });
    }
    benchmark::DoNotOptimize(total);
    samples.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_CountEntries)->Iterations(5)->Unit(benchmark::kMillisecond);

// A click on a random day of a lifetime's store, the calendar moving to that day first (which
// also re-marks the days of the month that hold entries).
void BM_ClickDay(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    Window w(bench::ensure_store(shape));
    w.window->show_entries(bench::journal_number(0), QString());
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick_day(0, shape.journals.front().span_days() - 1);
    Samples samples;
    for (auto _ : state) {
        const QDate day = bench::kFirstDay.addDays(pick_day(random));
        const int paints_before = w.counter.paints;
        samples.time([&] {
            w.calendar->setSelectedDate(day);
            emit w.calendar->clicked(day);
            QApplication::processEvents();
        });
        if (w.counter.paints == paints_before || w.window->current_date_text() != store::date_text(day)) {
            state.SkipWithError("the click did not show the day");
            break;
        }
    }
    samples.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_ClickDay)->Arg(1000000)->Iterations(200)->Unit(benchmark::kMillisecond);

// An earlier build's diary at a lifetime's scale, its date texts' formats never recorded, as the
// main window waits for it before its first frame: the Diary's opening and its first day query
// (the worker that learns the formats starts after the first frame), turn about with the same on
// a copy whose formats are recorded. Also the learning itself, once, as the worker does it.
void BM_OpenWithDatesToLearn(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(static_cast<int>(state.range(0)));
    const QString to_learn = bench::ensure_raw_store(shape);
    const QString recorded = bench::scratch_dir() + QStringLiteral("/formats-recorded.mdb");
    bench::copy_durably(to_learn, recorded);
    Samples learning;
    {
        const auto connection = store::open_journal_store(recorded, bench::raw_key());
        learning.time([&] { connection->record_date_formats(); });
    }
    const QDate day = bench::kFirstDay.addDays(100);
    Samples unlearnt;
    Samples learnt;
    for (auto _ : state) {
        for (const auto& [path, samples] : {std::make_pair(to_learn, &unlearnt), std::make_pair(recorded, &learnt)}) {
            std::optional<diary::Diary> diary;
            std::size_t found = 0;
            samples->time([&] {
                diary.emplace(path, bench::raw_key());
                diary->open();
                found = diary->entries_of_date(bench::journal_number(0), day).size();
            });
            if (found != 10) {
                state.SkipWithError("the first day query did not find the day's ten entries");
                return;
            }
        }
    }
    unlearnt.report(state, "", "ms", 1e3);
    learnt.report(state, "recorded_", "ms", 1e3);
    learning.report(state, "learn_", "ms", 1e3);
    state.counters["ratio_p50"] = unlearnt.median() / learnt.median();
}
BENCHMARK(BM_OpenWithDatesToLearn)->Arg(1000000)->Iterations(10)->Unit(benchmark::kMillisecond);

// A click on one of the main window's buttons until the window it opens has painted itself;
// the window is closed between clicks, so every click makes it anew and runs its Load.
template <typename Opened>
void click_to_shown(benchmark::State& state, const char* button_name)
{
    const bench::StoreShape shape = bench::lifetime_shape(1000000);
    Window w(bench::ensure_store(shape));
    auto* button = w.window->findChild<QToolButton*>(QLatin1String(button_name));
    Samples samples;
    for (auto _ : state) {
        PaintCounter painted;
        QPointer<Opened> opened;
        samples.time([&] {
            button->click();
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<Opened*>(top); found && found->isVisible())
                    opened = found;
            }
            if (!opened)
                return;
            opened->installEventFilter(&painted);
            while (painted.paints == 0 && opened)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
        });
        if (!opened || painted.paints == 0 || message_shown) {
            state.SkipWithError("the window did not show itself");
            break;
        }
        opened->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    samples.report(state, "", "ms", 1e3);
}

void BM_ShowSelect(benchmark::State& state) { click_to_shown<frmSelect>(state, "cmdOpen"); }
BENCHMARK(BM_ShowSelect)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ShowNew(benchmark::State& state) { click_to_shown<frmNew>(state, "cmdNew"); }
BENCHMARK(BM_ShowNew)->Iterations(50)->Unit(benchmark::kMillisecond);

// The main window's event loop while a snapshot of the store is written on another thread, as
// start-up does after the whole-file check: the longest gap between two ticks of a 1 ms timer is
// the longest the window could not answer the user. The floor is the same loop for as long with
// no snapshot, which shows what the rest of the machine costs. The loop sleeps between events as
// the window's own does: one spinning on processEvents keeps a core busy, which beside the
// snapshot's thread keeps both of a 2-core machine busy, and a virtual machine's host may then
// pause the whole machine for tens of milliseconds (seen here: both cores without a sample for
// 25 ms, each pause ending on a 100 ms boundary).
qint64 longest_tick_gap(const std::function<bool()>& running)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 gap = 0;
    QTimer ticks;
    ticks.setInterval(1);
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 tick = clock.nsecsElapsed();
        gap = std::max(gap, tick - last);
        last = tick;
    });
    ticks.start();
    while (running())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return gap;
}

void BM_SnapshotStall(benchmark::State& state)
{
    // The diary as the program keeps it, with its search index, which the snapshot leaves out.
    const QString path = bench::ensure_indexed(bench::lifetime_shape(static_cast<int>(state.range(0))));
    const QString backup = bench::scratch_dir() + QStringLiteral("/stall-backup");
    Window w(path);
    w.window->show_entries(bench::journal_number(0), QString());
    Samples longest_gap;
    Samples floor_gap;
    Samples snapshot_time;
    QDateTime now(QDate(2024, 6, 1), QTime(9, 0));
    for (auto _ : state) {
        QDir(backup).removeRecursively();
        std::atomic_bool done{false};
        QElapsedTimer clock;
        clock.start();
        std::thread writer([&] {
            store::yield_to_the_window(); // as the program's snapshot thread does
            const auto outcome = snapshots::write_snapshot(path, bench::database_password(), backup, now, nullptr, {},
                                                       &search::search_index::is_index_table);
            if (outcome.status != snapshots::SnapshotOutcome::Status::Written)
                std::fprintf(stderr, "snapshot: %s\n", outcome.detail.c_str());
            done = true;
        });
        longest_gap.add(static_cast<double>(longest_tick_gap([&] { return !done; })) / 1e9);
        writer.join();
        const qint64 took = clock.nsecsElapsed();
        snapshot_time.add(static_cast<double>(took) / 1e9);
        QElapsedTimer quiet;
        quiet.start();
        floor_gap.add(static_cast<double>(longest_tick_gap([&] { return quiet.nsecsElapsed() < took; })) / 1e9);
        now = now.addDays(1);
    }
    QDir(backup).removeRecursively();
    longest_gap.report(state, "", "ms", 1e3);
    floor_gap.report(state, "floor_", "ms", 1e3);
    snapshot_time.report(state, "snapshot_", "ms", 1e3);
}
BENCHMARK(BM_SnapshotStall)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotStall)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);

template <typename F>
double busy_seconds(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Typing a two-character word into the search window over a lifetime's store, a character at a
// time as an input method commits it: per keystroke, the longest stretch the main thread is busy,
// from the keystroke to the list showing that query's results (the search itself runs on the
// window's worker, and each event the main thread handles meanwhile is timed on its own).
void BM_SearchTypingStall(benchmark::State& state)
{
    const bench::StoreShape shape = bench::lifetime_shape(1000000);
    Window w(bench::ensure_indexed(shape));
    w.window->show_entries(bench::journal_number(0), QString());
    w.window->findChild<QAction*>(QStringLiteral("FileSearch"))->trigger();
    QPointer<frmSearch> search;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<frmSearch*>(top))
            search = found;
    auto* query = search->findChild<QLineEdit*>(QStringLiteral("txtQuery"));
    auto* status = search->findChild<QLabel*>(QStringLiteral("lblStatus"));
    const QStringList words = {QStringLiteral("天气"), QStringLiteral("公园"), QStringLiteral("朋友"),
                               QStringLiteral("工作"), QStringLiteral("心情"), QStringLiteral("读书")};
    // Waits until the window shows the answer to what is typed (it clears the status first).
    const auto pump_until_answered = [&](double& longest) {
        QElapsedTimer waited;
        waited.start();
        while (status->text().isEmpty() && waited.elapsed() < 5000) {
            const double busy = busy_seconds([] { QApplication::processEvents(QEventLoop::AllEvents); });
            longest = std::max(longest, busy);
        }
        return !status->text().isEmpty();
    };
    double ignored = 0;
    status->clear();
    query->setText(QStringLiteral("天"));
    pump_until_answered(ignored); // the first search also checks the index is up to date
    Samples samples;
    size_t next = 0;
    for (auto _ : state) {
        query->clear();
        QApplication::processEvents();
        const QString word = words.at(next++ % words.size());
        for (const QChar ch : word) {
            status->clear(); // the window writes it again with the answer
            double longest = busy_seconds([&] {
                QInputMethodEvent commit;
                commit.setCommitString(QString(ch));
                QApplication::sendEvent(query, &commit);
            });
            if (!pump_until_answered(longest)) {
                state.SkipWithError("the search window never answered");
                return;
            }
            samples.add(longest);
        }
    }
    samples.report(state, "", "ms", 1e3);
    delete search.data();
}
BENCHMARK(BM_SearchTypingStall)->Iterations(100)->Unit(benchmark::kMillisecond);

// Typing into a writing box that holds 10 000 characters, a character at a time as an input method
// commits it, the journal's draft kept a moment after the last key: per keystroke, the main thread's
// time from the commit to the box painted; per pause, the longest the main thread was busy while
// the draft was written (the window's connection, synced).
void BM_DraftTyping(benchmark::State& state)
{
    static const QString path = today_store();
    Window w(path);
    w.window->show_entries(1, QString());
    auto* box = w.window->findChild<QPlainTextEdit*>(QStringLiteral("txtEntry"));
    QString text;
    while (text.size() < 10000)
        text += QStringLiteral("今天天气很好，我们去公园散步，看见很多人在放风筝。\n");
    box->setFocus();
    box->setPlainText(text.left(10000));
    box->moveCursor(QTextCursor::End);
    QApplication::processEvents();
    const QString word = QStringLiteral("晚上读书");
    Samples keys;
    Samples writes;
    for (auto _ : state) {
        for (int k = 0; k < 20; ++k) {
            keys.time([&] {
                QInputMethodEvent commit;
                commit.setCommitString(QString(word.at(k % word.size())));
                QApplication::sendEvent(box, &commit);
                QApplication::processEvents();
            });
        }
        // The pause after which the draft is written.
        double longest = 0;
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 1300) {
            longest = std::max(longest, busy_seconds([] { QApplication::processEvents(QEventLoop::AllEvents); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writes.add(longest);
    }
    store::JournalStore reader(path, bench::database_password());
    store::Statement draft(reader.database(), "SELECT length(entry) FROM drafts");
    if (!draft.step() || draft.column_int(0) < 10000)
        state.SkipWithError("no draft was written");
    keys.report(state, "key_", "ms", 1e3);
    writes.report(state, "draft_write_", "ms", 1e3);
    box->clear();
    QApplication::processEvents();
}
BENCHMARK(BM_DraftTyping)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::install_chinese_ui(app);
    platform::set_message_box_answerer([](const QString& prompt, const QString&, int) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(prompt));
        message_shown = true;
        return platform::kAnswerOk;
    });
    return bench::run_benchmarks(argc, argv);
}
