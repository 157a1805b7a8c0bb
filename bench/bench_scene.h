// The scene for the shading benchmarks: the demo data set, loaded through the real height-map
// and bump-font paths.
#pragma once

void make_bench_scene();
