// Tallying a party's worth of ballots against the time it takes only to open, read and close
// the same files: plain terminals' ballots (10,000 and 100,000), the kiosk's with and without
// a key list (100,000; with QUELP_BENCH_MILLION=1 also 1,000,000, about 4 GB on disk), and
// the watch's look at ballots that did not change, on a share and on this machine's disk.
#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include "bench/tally_set.h"
#include "tools/quelp-tally/look.h"
#include "tools/quelp-tally/tally.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A set on disk, made once per run at its first use and removed when the program ends.
class SetOnDisk {
  public:
    SetOnDisk(const std::string& kind, int64_t ballots)
        : dir_(fs::temp_directory_path() / ("quelp_tally_bench_" + std::to_string(getpid()) + "_" +
                                            kind + "_" + std::to_string(ballots))) {
        if (kind == "kiosk") {
            tally_set::make_kiosk_set(dir_.string(), ballots);
        } else {
            tally_set::make_plain_set(dir_.string(), ballots);
        }
    }
    ~SetOnDisk() {
        std::error_code err;
        fs::remove_all(dir_, err);
    }
    SetOnDisk(const SetOnDisk&) = delete;
    SetOnDisk& operator=(const SetOnDisk&) = delete;
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

const SetOnDisk& ballot_set(const std::string& kind, int64_t ballots) {
    static std::map<std::pair<std::string, int64_t>, std::unique_ptr<SetOnDisk>> sets;
    auto& set = sets[{kind, ballots}];
    if (!set) {
        set = std::make_unique<SetOnDisk>(kind, ballots);
    }
    return *set;
}

double max_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::string bound_name(const std::string& kind, int64_t ballots) {
    return "tally_read_raw_" + kind + "_" + std::to_string(ballots);
}

// The kiosk's sizes: 100,000, and a million when asked for.
void kiosk_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(100000);
    if (std::getenv("QUELP_BENCH_MILLION")) {
        b->Arg(1000000);
    }
}

// One tally of a set, its enrolment read first, and its key list when `keys` names one; the
// ballots counted.
uint64_t tally_once(const SetOnDisk& set, int64_t ballots, const char* keys) {
    quelp::Tally tally(tally_set::COMPOS);
    ENROLMENT enrolment;
    if (read_enrolment((set.dir() / "enrolled.txt").c_str(), &enrolment) == 0) {
        quelp::enrol_terminals(tally, enrolment);
    }
    if (keys) {
        quelp::expect_key_file(tally, (set.dir() / keys).c_str());
    }
    quelp::tally_paths(tally, tally_set::folders_of(set.dir().string(), ballots));
    benchmark::DoNotOptimize(tally.scores.data());
    return tally.ballots;
}

void bound(benchmark::State& state, const std::string& kind) {
    const SetOnDisk& set = ballot_set(kind, state.range(0));
    const auto folders = tally_set::folders_of(set.dir().string(), state.range(0));
    RATIO_TIMER timer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tally_set::read_raw(folders));
    }
    record_bound(bound_name(kind, state.range(0)), timer.per_iteration(state));
}

void tally(benchmark::State& state, const std::string& kind, const char* keys, double limit) {
    const SetOnDisk& set = ballot_set(kind, state.range(0));
    const double rss_before = max_rss_mb();
    uint64_t counted = 0;
    RATIO_TIMER timer;
    for (auto _ : state) {
        counted = tally_once(set, state.range(0), keys);
    }
    const double seconds = timer.per_iteration(state);
    state.counters["ballots"] = double(counted);
    state.counters["seconds"] = seconds;
    state.counters["peak_rss_growth_MB"] = max_rss_mb() - rss_before;
    report_ratio(state, bound_name(kind, state.range(0)), seconds, limit);
}

} // namespace

static void BM_tally_read_raw(benchmark::State& state) {
    bound(state, "plain");
}
BENCHMARK(BM_tally_read_raw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The counting may cost as much again as the reading, never more.
static void BM_tally(benchmark::State& state) {
    tally(state, "plain", nullptr, 2.0);
}
BENCHMARK(BM_tally)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_tally_kiosk_read_raw(benchmark::State& state) {
    bound(state, "kiosk");
}
BENCHMARK(BM_tally_kiosk_read_raw)->Apply(kiosk_sizes)->Unit(benchmark::kMillisecond);

static void BM_tally_kiosk(benchmark::State& state) {
    tally(state, "kiosk", nullptr, 1.3);
}
BENCHMARK(BM_tally_kiosk)->Apply(kiosk_sizes)->Unit(benchmark::kMillisecond);

// With the party's key list of every key: read and hashed as part of the tally.
static void BM_tally_kiosk_keys(benchmark::State& state) {
    tally(state, "kiosk", "keys.txt", 1.5);
}
BENCHMARK(BM_tally_kiosk_keys)->Apply(kiosk_sizes)->Unit(benchmark::kMillisecond);

// A watch round in which nothing changed, on a share: the listing and a stat per file, no
// reading.
static void BM_tally_watch_walk(benchmark::State& state) {
    const SetOnDisk& set = ballot_set("kiosk", state.range(0));
    const auto folders = tally_set::folders_of(set.dir().string(), state.range(0));
    RATIO_TIMER timer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quelp::look_at_ballots(folders));
    }
    report_ratio(state, bound_name("kiosk", state.range(0)), timer.per_iteration(state), 0.6);
}
BENCHMARK(BM_tally_watch_walk)->Apply(kiosk_sizes)->Unit(benchmark::kMillisecond);

// The same on this machine's disk, the look kept from the round before: the kernel's notices,
// no walk. "walks" counts the walks past the first, which read the set in.
static void BM_tally_watch_look(benchmark::State& state) {
    const SetOnDisk& set = ballot_set("kiosk", state.range(0));
    const auto folders = tally_set::folders_of(set.dir().string(), state.range(0));
    quelp::BallotLook look;
    look.look(folders);
    RATIO_TIMER timer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(look.look(folders));
    }
    const double seconds = timer.per_iteration(state);
    state.counters["walks"] = double(look.walks() - 1);
    state.counters["noticing"] = look.noticing();
    report_ratio(state, bound_name("kiosk", state.range(0)), seconds, 0.05);
}
BENCHMARK(BM_tally_watch_look)->Apply(kiosk_sizes)->Unit(benchmark::kMillisecond);
