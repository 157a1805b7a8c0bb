// Each limit is a ratio against a bound measured in the same run: "ratio" divides the two
// benchmarks' times. The host's load changes over a run, so "best_ratio" beside it compares
// the best times of rounds that alternate the two.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

inline std::map<std::string, double>& bound_times() {
    static std::map<std::string, double> times;
    return times;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of the benchmark loop, started where it is made.
struct RATIO_TIMER {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double per_iteration(const benchmark::State& state) const {
        return state.iterations() ? seconds_since(start) / double(state.iterations()) : 0;
    }
};

inline void record_bound(const std::string& name, double seconds) {
    bound_times()[name] = seconds;
}

// This time over the bound's, or 0 when the bound was filtered out of the run.
inline double mean_ratio(const std::string& bound, double seconds) {
    const auto found = bound_times().find(bound);
    return found != bound_times().end() && found->second > 0 ? seconds / found->second : 0;
}

// Counters "ratio" (of the means) and "limit", when the bound ran before.
inline void report_ratio(benchmark::State& state, const std::string& bound, double seconds,
                         double limit) {
    if (const double ratio = mean_ratio(bound, seconds)) {
        state.counters["ratio"] = ratio;
        state.counters["limit"] = limit;
    }
}

// Counters "ratio" (best time of work over best time of bound, in alternating rounds) and
// "limit".
template <class WORK, class BOUND>
void report_best_ratio(benchmark::State& state, WORK work, BOUND bound, int rounds) {
    double best_work = 1e30, best_bound = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        bound();
        best_bound = std::min(best_bound, seconds_since(start));
        start = std::chrono::steady_clock::now();
        work();
        best_work = std::min(best_work, seconds_since(start));
    }
    state.counters["best_ratio"] = best_work / best_bound;
}
