// Exporting a large journal on the export's worker path: Markdown and JSON written a day at a
// time, each beside the floor of copying a file of the output's size with fsync, turn about in
// one run; the peak memory of an export above the idle program, measured in a child process of
// its own (--peak); and a PDF of about 1 000 pages, its time and peak memory.

#include "bench_data.h"
#include "export.h"
#include "journal_store.h"
#include "pages.h"
#include "samples.h"
#include "worker.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <cstring>
#include <future>
#include <iostream>

namespace {

using bench::Samples;

// A third of a lifetime's million entries in one journal, ten a day, beside four small ones.
constexpr int kBigEntries = 333334;
// About 1.2 entries of this store a page: 820 days of ten make about 1 000 pages.
constexpr int kPdfDays = 820;

QString big_store() { return bench::ensure_store(bench::delete_shape(kBigEntries)); }

// The peak resident memory, and the resident memory now, in MiB.
double status_mib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

exporting::ExportFormat format_of(int index)
{
    return index == 0 ? exporting::ExportFormat::Markdown : exporting::ExportFormat::Json;
}

// Runs `job` on the worker the window would use, and waits for it.
template <typename Job>
void on_worker(Job job)
{
    std::exception_ptr failed;
    std::promise<void> done;
    {
        store::Worker worker([&](const store::StopToken& stop) {
            try {
                job(stop);
            } catch (...) {
                failed = std::current_exception();
            }
            done.set_value();
        });
        done.get_future().wait(); // the worker asks its job to stop when it goes
    }
    if (failed)
        std::rethrow_exception(failed);
}

void BM_Export(benchmark::State& state)
{
    const exporting::ExportFormat format = format_of(static_cast<int>(state.range(0)));
    const QString store_path = big_store();
    const QString out = bench::scratch_dir() + QStringLiteral("/export.out");
    const QString floor_out = bench::scratch_dir() + QStringLiteral("/export.floor");
    Samples exported;
    Samples floor;
    for (auto _ : state) {
        state.SetIterationTime(exported.time([&] {
            on_worker([&](const store::StopToken& stop) {
                store::JournalStore reader(store_path, bench::database_password(), store::Access::ReadOnly);
                exporting::export_journal(reader, bench::journal_number(0), bench::kBigJournal, format, out,
                                          exporting::DayRange::whole_journal(), &stop);
            });
        }));
        floor.time([&] { bench::copy_durably(out, floor_out); });
    }
    state.counters["output_MiB"] = static_cast<double>(bench::file_size(out)) / (1024.0 * 1024.0);
    exported.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    state.counters["ratio_p50"] = exported.median() / floor.median();
    QFile::remove(out);
    QFile::remove(floor_out);
}
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the export's reading alone takes: every day of the journal read through the store,
// nothing formatted or written.
void BM_ReadDays(benchmark::State& state)
{
    const QString store_path = big_store();
    Samples read;
    qint64 entries = 0;
    for (auto _ : state) {
        state.SetIterationTime(read.time([&] {
            store::JournalStore reader(store_path, bench::database_password(), store::Access::ReadOnly);
            exporting::DaySource source(reader, bench::journal_number(0));
            exporting::ExportDay day;
            entries = 0;
            while (source.next(day))
                entries += static_cast<qint64>(day.entries.size());
        }));
    }
    state.counters["entries"] = static_cast<double>(entries);
    read.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_ReadDays)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The export as it was before: the whole journal read into memory, then its whole text made,
// then written (for the figures before and after, in the same run).
void export_at_once(store::JournalStore& reader, exporting::ExportFormat format, const QString& out)
{
    exporting::write_export(out, exporting::export_text(bench::kBigJournal,
                                                        exporting::days_for_export(reader.entries_by_day(bench::journal_number(0)),
                                                                                   QLocale(), reader.date_reader()),
                                                        format, QLocale(), reader.journal_uuid(bench::journal_number(0))));
}

void BM_ExportAtOnce(benchmark::State& state)
{
    const exporting::ExportFormat format = format_of(static_cast<int>(state.range(0)));
    const QString store_path = big_store();
    const QString out = bench::scratch_dir() + QStringLiteral("/export-at-once.out");
    Samples exported;
    for (auto _ : state) {
        state.SetIterationTime(exported.time([&] {
            store::JournalStore reader(store_path, bench::database_password(), store::Access::ReadOnly);
            export_at_once(reader, format, out);
        }));
    }
    exported.report(state, "", "ms", 1e3);
    QFile::remove(out);
}
BENCHMARK(BM_ExportAtOnce)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peak above the idle program: a child that opens the store as the program does, then exports.
double peak_above_idle(const QString& mode)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), mode});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        qFatal("the peak child failed: %s", child.readAllStandardError().constData());
    return child.readAllStandardOutput().trimmed().toDouble();
}

void BM_ExportPeakMemory(benchmark::State& state)
{
    const QString mode = QString::number(state.range(0));
    big_store();
    double above = 0;
    for (auto _ : state)
        above = peak_above_idle(mode);
    state.counters["peak_above_idle_MiB"] = above;
}
BENCHMARK(BM_ExportPeakMemory)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

exporting::DayRange pdf_range() { return {bench::kFirstDay, bench::kFirstDay.addDays(kPdfDays - 1)}; }

void BM_Pdf(benchmark::State& state)
{
    const QString store_path = big_store();
    const QString out = bench::scratch_dir() + QStringLiteral("/export.pdf");
    Samples written;
    int pages = 0;
    for (auto _ : state) {
        state.SetIterationTime(written.time([&] {
            on_worker([&](const store::StopToken& stop) {
                store::JournalStore reader(store_path, bench::database_password(), store::Access::ReadOnly);
                pages = exporting::export_pdf(reader, bench::journal_number(0), bench::kBigJournal, out, pdf_range(), &stop);
            });
        }));
    }
    state.counters["pages"] = pages;
    state.counters["output_MiB"] = static_cast<double>(bench::file_size(out)) / (1024.0 * 1024.0);
    written.report(state, "", "ms", 1e3);
    QFile::remove(out);
}
BENCHMARK(BM_Pdf)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Mode 0 Markdown, 1 JSON, 2 the PDF, 3 Markdown as the export was before. Prints the MiB the peak rose above the idle program's.
int peak_child(int mode)
{
    const QString store_path = big_store();
    store::JournalStore diary(store_path, bench::database_password());
    diary.journals();
    if (mode == 2)
        exporting::page_faces();
    const double idle = status_mib("VmHWM:");
    const QString out = bench::scratch_dir() + QStringLiteral("/export-peak.out");
    on_worker([&](const store::StopToken& stop) {
        store::JournalStore reader(store_path, bench::database_password(), store::Access::ReadOnly);
        if (mode == 2)
            exporting::export_pdf(reader, bench::journal_number(0), bench::kBigJournal, out, pdf_range(), &stop);
        else if (mode == 3)
            export_at_once(reader, exporting::ExportFormat::Markdown, out);
        else
            exporting::export_journal(reader, bench::journal_number(0), bench::kBigJournal, format_of(mode), out,
                                      exporting::DayRange::whole_journal(), &stop);
    });
    std::cout << status_mib("VmHWM:") - idle << std::endl;
    QFile::remove(out);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The PDF's faces and layout need the fonts of a GUI application; no window is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0)
        return peak_child(std::atoi(argv[2]));
    return bench::run_benchmarks(argc, argv);
}
