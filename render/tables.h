// The renderer's own tables and the lit colour of one material, for the files of render/ and
// for the tests and benchmarks that check them against the rules they come from.
#pragma once

#include <array>
#include <cstdint>

#include "render/render.h"

// Radians to angle units (pi/256): the double nearest 256/pi.
constexpr double ANGLE_SCALE = 81.48733086305042;
// How far above the picture, in pixels, the light hovers over the pointer.
constexpr int LIGHT_HEIGHT = 20;

// Entry k: the light's angle from the vertical for a pixel k - ANGLE_TABLE_MIDDLE pixels away,
// so that any pixel of the scene finds its distance to the light in it.
constexpr int ANGLE_TABLE_MIDDLE = SCREEN_W;
extern std::array<int32_t, 2 * ANGLE_TABLE_MIDDLE> angle_table;
// [vertical][horizontal] deviation from the normal to the combined angle, 0..128.
extern int32_t dangle_table[512][512];
// cos(i * pi/256) for i = 0..511, owned from renderer_init to renderer_exit.
extern float* costab;

void init_tables();
// Refills angle_table alone for a light lh pixels above the picture.
void init_angle_table(int lh);

// The lit RGB 5:6:5 pixel of material m at shade level angle (0..127) under light (r, g, b).
uint16_t phong(MATERIAL m, int angle, const uint8_t* light);
