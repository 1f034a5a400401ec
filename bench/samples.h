#pragma once
// Per-operation timings gathered inside a benchmark, reported as median and 99th percentile
// counters (Google Benchmark itself only reports means per run).

#include "bench_data.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

class Samples {
public:
    using Clock = std::chrono::steady_clock;

    void add(Clock::duration elapsed) { values_.push_back(std::chrono::duration<double>(elapsed).count()); }
    // Any other measure (seconds measured elsewhere, MiB).
    void add(double value) { values_.push_back(value); }
    // Times one operation: wall time, and beside it this thread's CPU time, which tells a slow
    // operation from one that only waited for a core on a busy machine.
    template <typename F>
    double time(F&& operation)
    {
        const double cpu_start = thread_cpu_seconds();
        const auto start = Clock::now();
        operation();
        const auto elapsed = Clock::now() - start;
        cpu_.push_back(thread_cpu_seconds() - cpu_start);
        add(elapsed);
        return std::chrono::duration<double>(elapsed).count();
    }
    bool empty() const { return values_.empty(); }
    // Each value in seconds (or whatever was added), for pooling the samples of several runs.
    template <typename F>
    void each(F&& take) const
    {
        for (const double value : values_)
            take(value);
    }
    double median() { return percentile(values_, 50); }
    double p99() { return percentile(values_, 99); }

    // Counters `<prefix>p50_<unit>` and `<prefix>p99_<unit>`; scale 1e3 for ms, 1e6 for us.
    void report(benchmark::State& state, const std::string& prefix, const std::string& unit, double scale)
    {
        state.counters[prefix + "p50_" + unit] = median() * scale;
        state.counters[prefix + "p99_" + unit] = p99() * scale;
        if (!cpu_.empty())
        {
            state.counters[prefix + "cpu_p50_" + unit] = percentile(cpu_, 50) * scale;
            state.counters[prefix + "cpu_p99_" + unit] = percentile(cpu_, 99) * scale;
        }
    }

    static double thread_cpu_seconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }

private:
    std::vector<double> values_;
    std::vector<double> cpu_;
};

// Runs the benchmarks the command line asks for, after the program's own set-up in main().
inline int run_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
