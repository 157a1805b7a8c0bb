// The terminal as the fuzz targets of app/ start it: a scene whose pixels and relief cells are
// known, fonts of known glyphs, nothing selected; and the looks at the scene they share.
#pragma once

#include <string>

#include "app/terminal.h"
#include "fuzz/harness.h"

// The name font's glyph cells, as the demo set's; glyph g (1 to 39) is material 150 + g with
// relief (g, -g), its last column transparent and without relief.
constexpr int NAME_W = 10;
constexpr int NAME_H = 15;
constexpr int NAME_MATERIAL = 150;
// The digit font's glyphs; digit d is material 100 + d, its first row and column transparent.
constexpr int DIGIT_W = 12;
constexpr int DIGIT_H = 15;
constexpr int DIGIT_MATERIAL = 100;

uint8_t scene_pixel(int y, int x);
POLARC scene_cell(int y, int x);

// Once: the renderer's tables, the machine booted, both fonts made.
void terminal_init();
// For each input, inside run_program: the scene painted, selection and competitions cleared,
// the buffers of alloc_buffers taken, the fields' backgrounds captured.
void terminal_reset();

// A rectangle of the scene, x2 and y2 exclusive.
struct PIXEL_BOX {
    int x1, y1, x2, y2;
    bool holds(int x, int y) const { return x1 <= x && x < x2 && y1 <= y && y < y2; }
};
// Where a name's sprite lies, clipped to the scene (empty when wholly outside).
PIXEL_BOX name_box(const COMPO& c, const BSPRITE& pic);
PIXEL_BOX field_box(int rank);

// The scene's two planes, to compare with later.
struct SNAPSHOT {
    Bytes screen;
    std::vector<POLARC> bump;
};
SNAPSHOT snapshot();

// The first cell of the bump map that differs from `before` outside the boxes, and inside
// them is other than flat; empty when there is none.
std::string relief_fault(const SNAPSHOT& before, const std::vector<PIXEL_BOX>& flat);
// The first pixel that differs from `before` outside the rank fields; empty when none.
std::string picture_fault_outside_fields(const SNAPSHOT& before);
// The first pixel of field `rank` that shows neither its background (rank_originals) nor a
// glyph of one of the entry's digits that the font has (0 to 9), or such a digit not shown;
// empty when none.
std::string field_fault(int rank, const RNUMBER digits);
