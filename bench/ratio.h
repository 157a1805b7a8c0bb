// Each limit is a ratio against a bound measured in the same run: a bound benchmark records
// its time per iteration, and the benchmark held to it reports the ratio as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

inline std::map<std::string, double>& bound_times() {
    static std::map<std::string, double> times;
    return times;
}

// Wall time of the benchmark loop, started where it is made.
struct RATIO_TIMER {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double per_iteration(const benchmark::State& state) const {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        return state.iterations() ? spent.count() / double(state.iterations()) : 0;
    }
};

inline void record_bound(const std::string& name, double seconds) {
    bound_times()[name] = seconds;
}

// Counters "ratio" (this time over the bound's) and "limit"; nothing when the bound was
// filtered out of the run.
inline void report_ratio(benchmark::State& state, const std::string& bound, double seconds,
                         double limit) {
    const auto found = bound_times().find(bound);
    if (found == bound_times().end() || found->second <= 0)
        return;
    state.counters["ratio"] = seconds / found->second;
    state.counters["limit"] = limit;
}
