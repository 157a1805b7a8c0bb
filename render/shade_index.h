// The renderer's own lookup between dangle_table and palette: for each pair of angles the
// offset of its shade level's row in palette, so the shader needs no clamp per pixel.
#pragma once

#include <cstdint>

// [vertical][horizontal]: 256 * min(dangle_table + 1, 127).
extern uint16_t shade_index[512][512];

// Rebuilds shade_index from dangle_table.
void init_shade_index();
