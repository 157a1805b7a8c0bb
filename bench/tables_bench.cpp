// Building the light-angle tables at start-up, against the literal evaluation of their rules.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/ratio.h"
#include "render/tables.h"
#include "tests/literal_tables.h"

namespace {

// Each round builds from nothing, as init and exit are paired here. The last entry is read between
// them, so the build counts as used.
void build_tables() {
    renderer_init(BUMP_SCALE);
    benchmark::DoNotOptimize(dangle_table[511][511]);
    renderer_exit();
}

void build_literal_tables(LITERAL_TABLES* tables) {
    literal_init_tables(tables);
    benchmark::DoNotOptimize(tables->dangle[511][511]);
}

} // namespace

static void BM_renderer_init_literal(benchmark::State& state) {
    // Allocated before the timer starts, so the bound holds only the evaluation.
    auto tables = std::make_unique<LITERAL_TABLES>();
    RATIO_TIMER timer;
    for (auto _ : state) {
        build_literal_tables(tables.get());
    }
    record_bound("renderer_init_literal", timer.per_iteration(state));
}
BENCHMARK(BM_renderer_init_literal)->Unit(benchmark::kMillisecond);

static void BM_renderer_init(benchmark::State& state) {
    RATIO_TIMER timer;
    for (auto _ : state) {
        build_tables();
    }
    // The start-up build may take at most a tenth of the literal one's mean time.
    report_ratio(state, "renderer_init_literal", timer.per_iteration(state), 0.1);
    // Made after the mean is taken, so this allocation is not in it. The three alternating rounds
    // time the bound again themselves.
    auto tables = std::make_unique<LITERAL_TABLES>();
    report_best_ratio(
        state, build_tables, [&] { build_literal_tables(tables.get()); }, 3);
}
BENCHMARK(BM_renderer_init)->Unit(benchmark::kMillisecond);
