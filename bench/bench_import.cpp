// Importing: 10^5 entries from a plain-text source into a journal, beside a bare transaction
// inserting the same rows through the store's connection; and the peak memory of reading (and
// of importing) a large source, each measured in a child process of its own (--peak).

#include "bench_data.h"
#include "journal_store.h"
#include "make_store.h"
#include "preview.h"
#include "rules.h"
#include "samples.h"
#include "schema.h"
#include "identity.h"
#include "sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <cstring>
#include <iostream>

namespace {

using bench::Samples;

const QDate kFirst(1800, 1, 1);

// An entry of about 200 Chinese characters.
QByteArray entry_text(int i)
{
    static const QByteArray sample = QString::fromUtf8("今天天气很好，我们去公园散步，看见很多人在放风筝。").repeated(8).toUtf8();
    return "第 " + QByteArray::number(i) + " 篇：" + sample;
}

// `count` entries, ten a day, each under a date line with its time.
QString make_source(const QString& name, qint64 count)
{
    const QString path = bench::scratch_dir() + QLatin1Char('/') + name;
    if (QFile::exists(path))
        return path;
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk;
    for (qint64 i = 0; i < count; ++i) {
        const QDate day = kFirst.addDays(i / 10);
        chunk += day.toString(Qt::ISODate).toLatin1() + ' ' + QTime(8 + i % 10, 0).toString(QStringLiteral("HH:mm:ss")).toLatin1() +
                 '\n' + entry_text(static_cast<int>(i)) + "\n\n";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    file.close();
    QFile::rename(path + QStringLiteral(".part"), path);
    return path;
}

QString fresh_store(qint32& journal)
{
    const QString path = bench::scratch_dir() + QStringLiteral("/import.mdb");
    bench::remove_store_files(path);
    tools::make_store(path, bench::database_password());
    store::JournalStore journals(path, bench::database_password());
    store::schema::upgrade(journals.database());
    journal = journals.add_journal(QStringLiteral("导入"), QString());
    return path;
}

void BM_Import(benchmark::State& state)
{
    const qint64 count = state.range(0);
    const QString source = make_source(QStringLiteral("import-%1.txt").arg(count), count);
    Samples import;
    Samples floor;
    for (auto _ : state) {
        qint32 journal = 0;
        QString path = fresh_store(journal);
        {
            store::JournalStore journals(path, bench::database_password());
            int added = 0;
            state.SetIterationTime(import.time([&] {
                added = importing::run_import(journals, journal, QString(), QString(), source,
                                              importing::Format::PlainText, QStringLiteral("UTF-8"))
                            .added;
            }));
            if (added != count) {
                state.SkipWithError("not every entry was imported");
                break;
            }
        }
        // The floor: the same rows, their texts made beforehand, in one transaction of the same
        // connection's INSERT (the identity triggers run for each, as they do for the import).
        path = fresh_store(journal);
        {
            store::JournalStore journals(path, bench::database_password());
            std::vector<std::tuple<QString, QString, QString>> rows;
            rows.reserve(static_cast<size_t>(count));
            for (qint64 i = 0; i < count; ++i)
                rows.emplace_back(store::date_text(kFirst.addDays(i / 10)), QTime(8 + i % 10, 0).toString(QStringLiteral("HH:mm:ss")),
                                  QString::fromUtf8(entry_text(static_cast<int>(i))));
            store::Database& db = journals.database();
            floor.time([&] {
                store::Transaction transaction(db);
                store::Statement insert(db, "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)");
                for (const auto& [date, time, text] : rows) {
                    insert.reset();
                    insert.bind(1, journal).bind(2, date).bind(3, time).bind(4, text).run();
                }
                transaction.commit();
            });
        }
    }
    bench::remove_store_files(bench::scratch_dir() + QStringLiteral("/import.mdb"));
    import.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    state.counters["ratio_p50"] = import.median() / floor.median();
}
BENCHMARK(BM_Import)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A JSON export of `count` entries, as this diary writes one (with the identity fields).
QString make_json_source(const QString& name, qint64 count)
{
    const QString path = bench::scratch_dir() + QLatin1Char('/') + name;
    if (QFile::exists(path))
        return path;
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk = "{\n    \"entries\": [\n";
    for (qint64 i = 0; i < count; ++i) {
        const QDate day = kFirst.addDays(i / 10);
        chunk += QByteArray(i == 0 ? "" : ",\n") + "        {\"date\": \"" + store::date_text(day).toUtf8() + "\", \"day\": \"" +
                 day.toString(Qt::ISODate).toLatin1() + "\", \"text\": \"" + entry_text(static_cast<int>(i)) +
                 "\", \"time\": \"" + QTime(8 + i % 10, 0).toString(QStringLiteral("HH:mm:ss")).toLatin1() + "\", \"uuid\": \"" +
                 store::new_uuid().toLatin1() + "\", \"version\": \"1-0-x\"}";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    chunk += "\n    ],\n    \"journal\": \"导出的\"\n}\n";
    file.write(chunk);
    file.close();
    QFile::rename(path + QStringLiteral(".part"), path);
    return path;
}

// Peak resident memory of a child that previews (reads and counts) or imports a large source.
double peak_mib(const QString& mode, const QString& source)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), mode, source});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        qFatal("the peak child failed: %s", child.readAllStandardError().constData());
    return child.readAllStandardOutput().trimmed().toDouble();
}

void BM_PeakMemory(benchmark::State& state)
{
    const qint64 megabytes = state.range(0);
    // About 650 bytes an entry.
    const QString source = make_source(QStringLiteral("peak-%1.txt").arg(megabytes), megabytes * 1024 * 1024 / 650);
    double preview = 0;
    double import = 0;
    for (auto _ : state) {
        preview = peak_mib(QStringLiteral("preview"), source);
        import = peak_mib(QStringLiteral("import"), source);
    }
    state.counters["preview_peak_MiB"] = preview;
    state.counters["import_peak_MiB"] = import;
}
BENCHMARK(BM_PeakMemory)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

// The same for a JSON export of 1 GiB: its entries are cut out one at a time.
void BM_PeakMemoryJson(benchmark::State& state)
{
    const qint64 megabytes = state.range(0);
    const QString source = make_json_source(QStringLiteral("peak-%1.json").arg(megabytes), megabytes * 1024 * 1024 / 800);
    double preview = 0;
    for (auto _ : state)
        preview = peak_mib(QStringLiteral("preview-json"), source);
    state.counters["preview_peak_MiB"] = preview;
}
BENCHMARK(BM_PeakMemoryJson)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

int peak_child(const QString& mode, const QString& source)
{
    qint32 journal = 0;
    const QString path = fresh_store(journal);
    {
        store::JournalStore journals(path, bench::database_password());
        if (mode == QLatin1String("preview-json"))
            importing::preview_import(journals.database(), journals.date_reader(), journal, source,
                                      importing::Format::OwnJson, QString());
        else if (mode == QLatin1String("preview"))
            importing::preview_import(journals.database(), journals.date_reader(), journal, source,
                                      importing::Format::PlainText, QStringLiteral("UTF-8"));
        else
            importing::run_import(journals, journal, QString(), QString(), source, importing::Format::PlainText,
                                  QStringLiteral("UTF-8"));
    }
    bench::remove_store_files(path);
    // The high-water mark of this program's own memory: getrusage's maximum would carry the
    // parent's over from before the exec.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            std::cout << line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0 << std::endl; // kB
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
        return peak_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
