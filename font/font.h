// Bump sprites: the bump font of the competition names, the composition of a text into a
// sprite, and the placing of a sprite into the scene with an undo buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/formats.h"
#include "render/scene.h"

struct BSPRITE {
    int32_t xsize; // width in pixels (of one glyph, for a font)
    int32_t ysize;
    uint8_t* pic;    // material index per pixel, 0 transparent
    POLARC* bumpmap; // relief per pixel; NO_RELIEF in h leaves the scene's cell
};

// A relief cell with this horizontal angle carries no relief.
constexpr int32_t NO_RELIEF = int32_t(0xDEADBEEF);

// Loads a bump font of 40 glyphs. Returns 0, or -1 when the file is missing, short or
// malformed, or holds glyphs larger than the scene; data_error() then says why.
int loadfont(const char* fname, BSPRITE* where);
// Composes the zero-ended glyph codes into a new sprite the caller owns; codes outside
// 1..39 give blank glyph cells.
void genstring(BSPRITE font, const uint8_t* letters, BSPRITE* where);

// Draws the sprite into screen and bumpmap at (x, y), clipped to the scene; *undo receives
// a new buffer of 9 * xsize * ysize bytes holding what it covered.
void showbsprite(int x, int y, BSPRITE what, uint8_t** undo);
// Puts back what showbsprite saved at the same place; does not free the buffer.
void hidebsprite(int x, int y, BSPRITE what, const uint8_t* undo);
// Plain ascending byte copy.
void movedata_1(const void* source, void* destination, size_t count);
