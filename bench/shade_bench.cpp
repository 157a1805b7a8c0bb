// Shading a whole frame, against one plain pass over the same buffers.
#include <benchmark/benchmark.h>

#include "bench/bench_scene.h"
#include "bench/ratio.h"
#include "render/render.h"

namespace {

// Reads every material byte and bump cell once and writes every pixel once: what any shader
// must at least move.
void stream_pass() {
    const uint8_t* material = &screen[0][0];
    const POLARC* bump = &bumpmap[0][0];
    for (int i = 0; i < SCREEN_W * SCREEN_H; ++i) {
        dblbuffer[i] = uint16_t(material[i] + bump[i].h + bump[i].v);
    }
    benchmark::ClobberMemory();
}

void shade_frame() {
    showbump();
    benchmark::ClobberMemory();
}

} // namespace

static void BM_stream_bound(benchmark::State& state) {
    make_bench_scene();
    RATIO_TIMER timer;
    for (auto _ : state) {
        stream_pass();
    }
    record_bound("stream_bound", timer.per_iteration(state));
}
BENCHMARK(BM_stream_bound)->Unit(benchmark::kMicrosecond);

static void BM_showbump(benchmark::State& state) {
    make_bench_scene();
    RATIO_TIMER timer;
    for (auto _ : state) {
        shade_frame();
    }
    report_ratio(state, "stream_bound", timer.per_iteration(state), 1.5);
    report_best_ratio(state, shade_frame, stream_pass, 2000);
}
BENCHMARK(BM_showbump)->Unit(benchmark::kMicrosecond);
