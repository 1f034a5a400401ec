// Start-up under a real X server: the time from before exec to the first frame of the diary's
// main window, and its peak memory, each beside a bare Qt window with a calendar and a text box
// started turn about in the same run.

#include "bench_data.h"
#include "samples.h"
#include "settings.h"
#include "settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Start {
    double seconds = 0;
    double peak_mib = 0;
    double anon_mib = 0;
    std::string error;
};

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

Start launch(const std::string& program, const std::string& argument)
{
    Start result;
    int out[2];
    if (pipe(out) != 0)
        return {0, 0, 0, "pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    if (!argument.empty())
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const long long started = monotonic_ns();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {0, 0, 0, "cannot start " + program};
    }

    std::string line;
    char buffer[256];
    pollfd readable{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (poll(&readable, 1, 30000) <= 0) {
            kill(pid, SIGKILL); // our own child, hung: no window ever came up
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    long long shown = 0;
    long peak_kb = 0;
    long anon_kb = 0;
    if (std::sscanf(line.c_str(), "shown %lld %ld %ld", &shown, &peak_kb, &anon_kb) != 3)
        return {0, 0, 0, program + " did not report its first frame (is DISPLAY a running X server?)"};
    result.seconds = static_cast<double>(shown - started) / 1e9;
    result.peak_mib = static_cast<double>(peak_kb) / 1024.0;
    result.anon_mib = static_cast<double>(anon_kb) / 1024.0;
    return result;
}

// The program's directory for the probe: a lifetime's store as the program leaves an earlier
// build's after its first start (re-keyed to the raw form of a fresh key), beside the shipped
// settings holding that key.
QString program_dir()
{
    const QString dir = bench::data_dir() + QStringLiteral("/startup");
    QDir().mkpath(dir);
    const QString settings = dir + QLatin1Char('/') + platform::kSettingsFileName;
    QFile shipped(bench::shipped_settings_file());
    QFile written(settings);
    if (!shipped.open(QIODevice::ReadOnly) || !written.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        written.write(platform::settings_with_keys(shipped.readAll(), bench::raw_key(), QString())) < 0)
        throw std::runtime_error("cannot write the probe's settings file");
    written.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString store = dir + QLatin1Char('/') + platform::kStoreFileName;
    const QString lifetime = bench::ensure_raw_store(bench::lifetime_shape(1000000));
    // A copy (one file under two names would let SQLite lose its locks), made afresh each run.
    bench::remove_store_files(store);
    QFile::copy(lifetime, store);
    return dir;
}

void BM_StartUp(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no DISPLAY: start-up is measured under a real X server (bench/run.sh starts one)");
        return;
    }
    const std::string dir = QCoreApplication::applicationDirPath().toStdString();
    const std::string app = dir + "/probe_app";
    const std::string floor = dir + "/probe_floor";
    const std::string store_dir = program_dir().toStdString();

    // One start of each first, so both find the libraries and fonts in the page cache.
    for (const Start& warm : {launch(app, store_dir), launch(floor, "")}) {
        if (!warm.error.empty()) {
            state.SkipWithError(warm.error.c_str());
            return;
        }
    }
    bench::Samples app_time, floor_time, app_peak, floor_peak, app_anon, floor_anon;
    for (auto _ : state) {
        const Start a = launch(app, store_dir);
        const Start f = launch(floor, "");
        if (!a.error.empty() || !f.error.empty()) {
            state.SkipWithError((a.error + f.error).c_str());
            return;
        }
        app_time.add(a.seconds);
        floor_time.add(f.seconds);
        app_peak.add(a.peak_mib);
        floor_peak.add(f.peak_mib);
        app_anon.add(a.anon_mib);
        floor_anon.add(f.anon_mib);
    }
    app_time.report(state, "", "ms", 1e3);
    floor_time.report(state, "floor_", "ms", 1e3);
    state.counters["peak_MiB"] = app_peak.median();
    state.counters["floor_peak_MiB"] = floor_peak.median();
    state.counters["ratio_p50"] = app_time.median() / floor_time.median();
    state.counters["peak_ratio"] = app_peak.median() / floor_peak.median();
    state.counters["anon_MiB"] = app_anon.median();
    state.counters["floor_anon_MiB"] = floor_anon.median();
}
BENCHMARK(BM_StartUp)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::run_benchmarks(argc, argv);
}
