// Rebuilding the shaded palette after a light-colour key; it must fit in one 60 Hz frame.
#include <benchmark/benchmark.h>

#include "bench/bench_scene.h"
#include "bench/ratio.h"
#include "render/render.h"

namespace {

// Every material its own exponent: the slowest list a data set can bring.
void slowest_materials(MATLIST list) {
    for (int i = 0; i < 256; ++i) {
        MATERIAL& m = list[i];
        m = MATERIAL{};
        m.color[0] = uint8_t(40 + 25 * (i % 8));
        m.color[1] = uint8_t(90 + 13 * (i % 11));
        m.color[2] = uint8_t(200 - 20 * (i % 9));
        m.ambient = 0.1f;
        m.diffuse = 0.8f;
        m.specular = 0.5f;
        m.spec_pow = 1 + i;
    }
}

} // namespace

static void BM_mat2wpal(benchmark::State& state) {
    make_bench_scene();
    static MATLIST list;
    slowest_materials(list);
    RATIO_TIMER timer;
    for (auto _ : state) {
        mat2wpal(list, &my_light.r);
        benchmark::ClobberMemory();
    }
    state.counters["frame_fraction"] = timer.per_iteration(state) * 60;
    state.counters["limit"] = 1;
}
BENCHMARK(BM_mat2wpal)->Unit(benchmark::kMillisecond);
