// Vote entry: three keys typed blind become the digits of one rank field, drawn into the scene
// with the digit font of quelp.ft so that the light plays over them like over everything else.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/terminal.h"
#include "formats/data_file.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"
#include "video/video.h"

BSPRITE rank_font;

namespace {

// Columns x1..x2-1 and rows y1..y2-1 that a glyph may touch.
struct CLIP {
    int x1, y1, x2, y2;
};

// A digit above 9 (a foreign ballot) has no glyph and draws nothing.
void draw_glyph(const BSPRITE& nfont, int x, int y, int what, const CLIP& clip) {
    uint8_t digit = uint8_t(what);
    if (digit >= DIGIT_GLYPHS) {
        return;
    }
    const uint8_t* glyph = nfont.pic + size_t(digit) * size_t(nfont.xsize) * size_t(nfont.ysize);
    for (int gy = 0; gy < nfont.ysize; ++gy) {
        int64_t sy = int64_t(y) + gy;
        if (sy < clip.y1 || sy >= clip.y2) {
            continue;
        }
        for (int gx = 0; gx < nfont.xsize; ++gx) {
            int64_t sx = int64_t(x) + gx;
            uint8_t byte = glyph[gy * nfont.xsize + gx];
            if (byte != 0 && sx >= clip.x1 && sx < clip.x2) {
                screen[sy][sx] = byte;
            }
        }
    }
}

// Esc, Enter and every other key that is no digit give the digit 0.
uint8_t key_digit(int key) {
    uint8_t k = uint8_t(uint8_t(key) - '0');
    return k <= 9 ? k : 0;
}

// The largest strip the scene can show: ten digits of its width, and columns beyond them
// that are never shown, at most its height.
constexpr size_t MAX_STRIP_BYTES =
    sizeof(STRIP_HEADER) + size_t(DIGIT_GLYPHS * SCREEN_W + DIGIT_GLYPHS - 1) * SCREEN_H;

// What is wrong with a strip of xcs by ycs in a file of file_size bytes; empty when nothing.
std::string strip_problem(int32_t xcs, int32_t ycs, size_t file_size) {
    if (xcs < DIGIT_GLYPHS || ycs <= 0) {
        return "strip of " + std::to_string(xcs) + " by " + std::to_string(ycs) +
               " pixels holds no ten digits";
    }
    if (xcs / DIGIT_GLYPHS > SCREEN_W || ycs > SCREEN_H) {
        return "digits of " + std::to_string(xcs / DIGIT_GLYPHS) + " by " + std::to_string(ycs) +
               " pixels do not fit the 320 by 240 scene";
    }
    size_t need = sizeof(STRIP_HEADER) + size_t(xcs) * size_t(ycs);
    if (file_size < need) {
        return "too short for its strip (needs " + std::to_string(need) + " bytes)";
    }
    return {};
}

} // namespace

void vote(int cnum, int rnum) {
    clear_rank(rnum);
    showbump();
    showscreen();
    uint8_t digits[DIGITS];
    for (uint8_t& d : digits) {
        int key = getkey();
        // Leaving in the middle of an entry drops it: nothing half-typed is stored.
        if (key == KEY_QUIT) {
            exit_program = 1;
            return;
        }
        d = key_digit(key);
    }
    std::memcpy(rlist[cnum][rnum], digits, DIGITS);
    write_rnumba(rank_font, cnum, rnum);
    showbump();
    showscreen();
}

int load_nfont(const char* fname, BSPRITE* nfont) {
    std::vector<uint8_t> file;
    if (read_data_file(fname, &file, MAX_STRIP_BYTES) != 0) {
        return -1;
    }
    STRIP_HEADER size;
    if (file.size() < sizeof size) {
        return data_failure(fname, "too short for its header");
    }
    std::memcpy(&size, file.data(), sizeof size);
    const int32_t xcs = size.width, ycs = size.height;
    std::string problem = strip_problem(xcs, ycs, file.size());
    if (!problem.empty()) {
        return data_failure(fname, problem);
    }
    nfont->xsize = xcs / DIGIT_GLYPHS;
    nfont->ysize = ycs;
    nfont->pic = static_cast<uint8_t*>(xmalloc(size_t(xcs) * size_t(ycs)));
    nfont->bumpmap = nullptr;
    const uint8_t* strip = file.data() + sizeof size;
    uint8_t* out = nfont->pic;
    for (int g = 0; g < DIGIT_GLYPHS; ++g) {
        for (int y = 0; y < ycs; ++y) {
            const uint8_t* row = strip + size_t(y) * size_t(xcs) + size_t(g) * nfont->xsize;
            out = std::copy(row, row + nfont->xsize, out);
        }
    }
    return 0;
}

// Centred in the field as one block; a font too large for the field is cut at its edges.
void write_rnumba(BSPRITE nfont, int compo, int rank) {
    int x0 = (rwidth - 3 * nfont.xsize) / 2 + RANK_X;
    int y0 = (rhight - nfont.ysize) / 2 + rankrows[rank][0];
    CLIP field{RANK_X, rankrows[rank][0], RANK_X + rwidth, rankrows[rank][0] + rhight};
    for (int i = 0; i < DIGITS; ++i) {
        draw_glyph(nfont, x0 + i * nfont.xsize, y0, rlist[compo][rank][i], field);
    }
}

void put_numba(BSPRITE nfont, int x, int y, int what) {
    draw_glyph(nfont, x, y, what, CLIP{0, 0, SCREEN_W, SCREEN_H});
}

void clear_rank(int rank) {
    for (int i = 0; i < rhight; ++i) {
        std::memcpy(&screen[rankrows[rank][0] + i][RANK_X], rank_originals[rank] + i * rwidth,
                    size_t(rwidth));
    }
}
