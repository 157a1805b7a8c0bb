// Shading a whole frame, against one plain pass over the same buffers.
#include <benchmark/benchmark.h>

#include "bench/bench_scene.h"
#include "bench/ratio.h"
#include "render/render.h"

// Reads every material byte and bump cell once and writes every pixel once: what any shader
// must at least move.
static void BM_stream_bound(benchmark::State& state) {
    make_bench_scene();
    const uint8_t* material = &screen[0][0];
    const POLARC* bump = &bumpmap[0][0];
    RATIO_TIMER timer;
    for (auto _ : state) {
        for (int i = 0; i < SCREEN_W * SCREEN_H; ++i)
            dblbuffer[i] = uint16_t(material[i] + bump[i].h + bump[i].v);
        benchmark::ClobberMemory();
    }
    record_bound("stream_bound", timer.per_iteration(state));
}
BENCHMARK(BM_stream_bound)->Unit(benchmark::kMicrosecond);

static void BM_showbump(benchmark::State& state) {
    make_bench_scene();
    RATIO_TIMER timer;
    for (auto _ : state) {
        showbump();
        benchmark::ClobberMemory();
    }
    report_ratio(state, "stream_bound", timer.per_iteration(state), 1.5);
}
BENCHMARK(BM_showbump)->Unit(benchmark::kMicrosecond);
