// Tallying a party's worth of ballots (100,000 files, about 28 MB) against the time it takes
// only to open and read the same files; the whole tally must stay within one second.
#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include "tools/quelp-tally/tally.h"

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int BENCH_COMPOS = 12;
constexpr int PER_FOLDER = 1000;

// (Built by append: GCC 12 warns falsely on "t" + std::to_string.)
std::string folder_name(int64_t index) {
    std::string name = "t";
    name += std::to_string(index);
    return name;
}

// Three different entries of 24, as a visitor votes.
void fill_compo(quelp::Ballot& ballot, int compo, std::mt19937& rng) {
    std::uniform_int_distribution<int> entry(1, 24);
    int picked[RANKS] = {};
    for (int r = 0; r < RANKS; ++r) {
        do {
            picked[r] = entry(rng);
        } while ((r > 0 && picked[r] == picked[0]) || (r > 1 && picked[r] == picked[1]));
        ballot[ballot_offset(compo, r, 1)] = uint8_t(picked[r] / 10);
        ballot[ballot_offset(compo, r, 2)] = uint8_t(picked[r] % 10);
    }
}

// One folder per terminal's collection, written once per run; the folder's owner removes it
// when the program ends.
struct BallotFolder {
    fs::path dir = fs::temp_directory_path() / ("quelp_tally_bench_" + std::to_string(getpid()));
    BallotFolder() {
        fs::create_directories(dir);
        std::mt19937 rng(8);
        quelp::Ballot ballot{};
        for (int i = 0; i < 100000; ++i) {
            fs::path folder = dir / folder_name(i / PER_FOLDER);
            if (i % PER_FOLDER == 0) {
                fs::create_directory(folder);
            }
            if (i % 500 != 1) { // every 500th ballot repeats the one before it
                for (int c = 0; c < BENCH_COMPOS; ++c) {
                    fill_compo(ballot, c, rng);
                }
            }
            quelp::write_ballot((folder / (std::to_string(i) + ".vte")).string(), ballot);
        }
    }
    ~BallotFolder() {
        std::error_code err;
        fs::remove_all(dir, err);
    }
};

const fs::path& ballot_root() {
    static const BallotFolder folder;
    return folder.dir;
}

std::vector<std::string> folders_for(int64_t ballots) {
    std::vector<std::string> folders;
    for (int64_t i = 0; i < ballots / PER_FOLDER; ++i) {
        folders.push_back((ballot_root() / folder_name(i)).string());
    }
    return folders;
}

// The floor: list each folder and read 288 bytes of every file, nothing else.
uint64_t read_raw(const std::vector<std::string>& folders) {
    uint64_t sum = 0;
    char buf[BALLOT_BYTES];
    for (const auto& folder : folders) {
        DIR* d = opendir(folder.c_str());
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            int fd = openat(dirfd(d), e->d_name, O_RDONLY);
            sum += uint64_t(read(fd, buf, sizeof buf)) + uint8_t(buf[7]);
            close(fd);
        }
        closedir(d);
    }
    return sum;
}

double max_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::string bound_name(int64_t ballots) {
    return "tally_read_raw_" + std::to_string(ballots);
}

} // namespace

static void BM_tally_read_raw(benchmark::State& state) {
    auto folders = folders_for(state.range(0));
    RATIO_TIMER timer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_raw(folders));
    }
    record_bound(bound_name(state.range(0)), timer.per_iteration(state));
}
BENCHMARK(BM_tally_read_raw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_tally(benchmark::State& state) {
    auto folders = folders_for(state.range(0));
    double rss_before = max_rss_mb();
    uint64_t counted = 0;
    RATIO_TIMER timer;
    for (auto _ : state) {
        quelp::Tally tally = quelp::tally_paths(folders, BENCH_COMPOS, {});
        counted = tally.ballots;
        benchmark::DoNotOptimize(tally.scores.data());
    }
    double seconds = timer.per_iteration(state);
    state.counters["ballots"] = double(counted);
    state.counters["seconds"] = seconds;
    state.counters["peak_rss_growth_MB"] = max_rss_mb() - rss_before;
    // The counting may cost as much again as the reading, never more.
    report_ratio(state, bound_name(state.range(0)), seconds, 2.0);
}
BENCHMARK(BM_tally)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
