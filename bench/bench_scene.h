// A stand-in scene for the shading benchmarks: rolling hills of several materials with rows
// of embossed names, composed through the real height-map and bump-font paths.
#pragma once

void make_bench_scene();
