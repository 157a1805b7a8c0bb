// The bump renderer: light-angle tables and per-pixel shading of the whole frame, the bump
// map made from the height map, and the materials with the shaded palette built from them.
#pragma once

#include <array>
#include <cstdint>

#include "render/scene.h"

// Radians to angle units (pi/256): the double nearest 256/pi.
constexpr double ANGLE_SCALE = 81.48733086305042;

// Entry k: the light's angle from the vertical for a pixel k - 320 pixels away.
extern std::array<int32_t, 640> angle_table;
// [vertical][horizontal] deviation from the normal to the combined angle, 0..128.
extern int32_t dangle_table[512][512];
// cos(i * pi/256) for i = 0..511, owned from renderer_init to renderer_exit.
extern float* costab;
// Every bump angle computed from heights is divided by this (20 in the terminal).
extern int32_t bump_scale;

// The terminal's bump scale: the heights of the scene and of the bump font become angles
// divided by it.
constexpr int BUMP_SCALE = 20;
// How far above the picture, in pixels, the light hovers over the pointer.
constexpr int LIGHT_HEIGHT = 20;

// Builds the tables and sets bump_scale; once, before anything below.
void renderer_init(int bscale);
void renderer_exit();
void init_tables();
// Refills angle_table alone for a light lh pixels above the picture.
void init_angle_table(int lh);
// Shades screen through bumpmap and palette into dblbuffer, lit from mouse_data's x and y.
void showbump();

// Fills every cell of bumpmap from the heights; requires renderer_init.
void hight2bump(const PICTURE* hmap);
// The tilt, in angle units before division by bump_scale, of a slope whose neighbours two
// pixels apart differ by d; shared by the scene's bump map and the bump font.
int32_t slope_angle(int d);

extern MATLIST bpalette; // the scene's material list, as quelp.mat holds it

// The lit RGB 5:6:5 pixel of material m at shade level angle (0..127) under light (r, g, b).
uint16_t phong(MATERIAL m, int angle, const uint8_t* light);
// Rebuilds all of palette from the list and the light colour.
void mat2wpal(const MATERIAL* mlst, const uint8_t* light);
