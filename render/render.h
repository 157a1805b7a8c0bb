// The bump renderer as the terminal uses it: tables built once at start-up, the bump map made
// from the height map, the shaded palette built from the materials and the light colour, and
// the shading of the whole frame.
#pragma once

#include <cstdint>

#include "render/scene.h"

// The terminal's bump scale: the heights of the scene and of the bump font become angles
// divided by it.
constexpr int BUMP_SCALE = 20;
// The bump scale in force, set by renderer_init.
extern int32_t bump_scale;

// Builds the tables and sets bump_scale; once, before anything below. renderer_exit gives
// back the one table that lives on the heap.
void renderer_init(int bscale);
void renderer_exit();
// Shades screen through bumpmap and palette into dblbuffer, lit from mouse_data's x and y,
// which must lie within the scene.
void showbump();

// Fills every cell of bumpmap from the heights; requires renderer_init.
void hight2bump(const PICTURE* hmap);
// The tilt, in angle units before division by bump_scale, of a slope whose neighbours two
// pixels apart differ by d; shared by the scene's bump map and the bump font.
int32_t slope_angle(int d);

extern MATLIST bpalette; // the scene's material list, as quelp.mat holds it

// Rebuilds all of palette from the list and the light colour (red, green, blue).
void mat2wpal(const MATERIAL* mlst, const uint8_t* light);
