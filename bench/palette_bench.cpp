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
    record_bound("frame_60hz", 1.0 / 60);
    report_ratio(state, "frame_60hz", timer.per_iteration(state), 1.0);
}
BENCHMARK(BM_mat2wpal)->Unit(benchmark::kMillisecond);
