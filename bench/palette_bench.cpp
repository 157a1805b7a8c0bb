// Rebuilding the shaded palette after a light-colour key; it must fit in one 60 Hz frame.
#include <benchmark/benchmark.h>

#include "bench/bench_scene.h"
#include "bench/ratio.h"
#include "render/render.h"

static void BM_mat2wpal(benchmark::State& state) {
    make_bench_scene();
    RATIO_TIMER timer;
    for (auto _ : state) {
        mat2wpal(bpalette, &my_light.r);
        benchmark::ClobberMemory();
    }
    state.counters["frame_fraction"] = timer.per_iteration(state) * 60;
    state.counters["limit"] = 1;
}
BENCHMARK(BM_mat2wpal)->Unit(benchmark::kMillisecond);
