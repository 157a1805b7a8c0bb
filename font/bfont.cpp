// The bump font: loading quelp.bft with its heights turned into relief, and composing a
// text of glyph codes into one string sprite.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "font/font.h"
#include "formats/data_file.h"
#include "formats/rules.h"
#include "platform/runtime.h"
#include "render/render.h"

namespace {

// A glyph's first and last columns see their neighbours in the adjacent glyphs: the strip
// is one picture, and blank columns keep the glyphs apart.
void fill_relief(POLARC* relief, const uint8_t* height, int w, int h) {
    // The outermost cells lack a neighbour on one side, so they are left to mark_frame.
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const size_t i = size_t(y) * w + x;
            // Height 0 means no bump here, even beside a raised cell; v keeps the 0 it was cleared
            // to.
            if (height[i] == 0) {
                relief[i].h = NO_RELIEF;
                continue;
            }
            // The slope spans two cells, right minus left and then below minus above: heights 10
            // and 16 on either side give 6.
            relief[i].h = slope_angle(height[i + 1] - height[i - 1]);
            relief[i].v = slope_angle(height[i + w] - height[i - w]);
        }
    }
}

// Only h carries the NO_RELIEF mark, so v needs no change.
void mark_frame(POLARC* relief, int w, int h) {
    for (int y = 0; y < h; ++y) {
        relief[size_t(y) * w].h = NO_RELIEF;
        relief[size_t(y) * w + w - 1].h = NO_RELIEF;
    }
    for (int x = 0; x < w; ++x) {
        relief[x].h = NO_RELIEF;
        relief[size_t(h - 1) * w + x].h = NO_RELIEF;
    }
}

// Marked cells are passed over, since dividing would turn the mark into an ordinary angle.
// bump_scale is applied at loading, so a later change does not reach a font already loaded.
void divide_relief(POLARC* relief, size_t cells) {
    for (size_t i = 0; i < cells; ++i) {
        if (relief[i].h != NO_RELIEF) {
            relief[i].h /= bump_scale;
            relief[i].v /= bump_scale;
        }
    }
}

int read_font(const char* fname, const std::vector<uint8_t>& file, BSPRITE* where) {
    STRIP_HEADER size;
    if (file.size() < sizeof size) {
        return data_failure(fname, "too short for its 8-byte header");
    }
    std::memcpy(&size, file.data(), sizeof size);
    const int32_t w = size.width, h = size.height;
    // The dimensions come from the file, so they are checked against its length before any size or
    // pointer is worked out from them.
    const std::string problem = bump_font_problem(w, h, file.size());
    if (!problem.empty()) {
        return data_failure(fname, problem);
    }
    const size_t cells = size_t(w) * size_t(h);
    // After the header come two planes of w * h bytes, the colours and then the heights.
    const uint8_t* colour = file.data() + sizeof size;
    const uint8_t* height = colour + cells;
    auto* pic = static_cast<uint8_t*>(xmalloc(cells));
    auto* relief = static_cast<POLARC*>(xmalloc(cells * sizeof(POLARC)));
    std::memcpy(pic, colour, cells);
    std::memset(relief, 0, cells * sizeof(POLARC));
    fill_relief(relief, height, w, h);
    mark_frame(relief, w, h);
    divide_relief(relief, cells);
    *where = BSPRITE{w / FONT_GLYPHS, h, pic, relief};
    return 0;
}

} // namespace

// The sprite is emptied first, so a failed load leaves null pointers and zero sizes. Whatever it
// held before is not freed here.
int loadfont(const char* fname, BSPRITE* where) {
    *where = BSPRITE{0, 0, nullptr, nullptr};
    std::vector<uint8_t> file;
    if (read_data_file(fname, &file, MAX_BUMP_FONT_BYTES) != 0) {
        return -1;
    }
    return read_font(fname, file, where);
}

namespace {

// Copies glyph g of the font into the cell of letter i, or blanks that cell when the font
// has no such glyph.
void put_glyph(const BSPRITE& font, int g, size_t i, BSPRITE* where) {
    const size_t w = size_t(std::max(font.xsize, 0)), width = size_t(where->xsize);
    // Code 0 ends a text, so glyph 0 is never drawn.
    const bool drawn = g >= 1 && g < FONT_GLYPHS;
    for (size_t y = 0; y < size_t(where->ysize); ++y) {
        uint8_t* pic = where->pic + y * width + i * w;
        POLARC* relief = where->bumpmap + y * width + i * w;
        if (!drawn) {
            std::fill_n(pic, w, 0);
            std::fill_n(relief, w, POLARC{NO_RELIEF, 0});
            continue;
        }
        // The font's picture is one strip with all glyphs side by side, so a row is FONT_GLYPHS *
        // w long. With w = 10, glyph 3 starts 30 cells into each row.
        const size_t from = y * FONT_GLYPHS * w + size_t(g) * w;
        std::copy_n(font.pic + from, w, pic);
        std::copy_n(font.bumpmap + from, w, relief);
    }
}

} // namespace

// The codes end at a zero byte. Both buffers are newly allocated and pass to the caller; the
// font's own are only read.
void genstring(BSPRITE font, const uint8_t* letters, BSPRITE* where) {
    const size_t n = std::strlen(reinterpret_cast<const char*>(letters));
    const size_t w = size_t(std::max(font.xsize, 0)), rows = size_t(std::max(font.ysize, 0));
    const size_t cells = n * w * rows;
    where->xsize = int32_t(n * w);
    where->ysize = int32_t(rows);
    where->pic = static_cast<uint8_t*>(xmalloc(cells));
    where->bumpmap = static_cast<POLARC*>(xmalloc(cells * sizeof(POLARC)));
    for (size_t i = 0; i < n; ++i) {
        // Read as signed, codes from 128 up turn negative (200 becomes -56) and get a blank cell.
        put_glyph(font, int8_t(letters[i]), i, where);
    }
}
