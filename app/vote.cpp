// Vote entry: three keys typed blind become the digits of one rank field, drawn into the scene
// with the digit font of quelp.ft so that the light plays over them like over everything else.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"
#include "video/video.h"

BSPRITE rank_font;

namespace {

constexpr int FONT_DIGITS = 10;

// Columns x1..x2-1 and rows y1..y2-1 that a glyph may touch.
struct CLIP {
    int x1, y1, x2, y2;
};

// A digit above 9 (a foreign ballot) has no glyph and draws nothing.
void draw_glyph(const BSPRITE& nfont, int x, int y, int what, const CLIP& clip) {
    uint8_t digit = uint8_t(what);
    if (digit >= FONT_DIGITS) {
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

void font_failure(const char* fname, const std::string& fault) {
    startup_failure(EXIT_BAD_DATA, std::string(fname) + ": " + fault);
}

// Width and height of the strip, checked against what the file holds before anything is
// allocated for it.
void read_strip_size(int fd, const char* fname, int32_t* xcs, int32_t* ycs) {
    if (read(fd, xcs, 4) != 4 || read(fd, ycs, 4) != 4) {
        font_failure(fname, "too short for its header");
    }
    if (*xcs < FONT_DIGITS || *ycs <= 0) {
        font_failure(fname, "strip of " + std::to_string(*xcs) + " by " + std::to_string(*ycs) +
                                " pixels holds no ten digits");
    }
    struct stat st;
    int64_t need = 8 + int64_t(*xcs) * int64_t(*ycs);
    if (fstat(fd, &st) != 0 || st.st_size < need) {
        font_failure(fname, "too short for its strip (needs " + std::to_string(need) + " bytes)");
    }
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

void load_nfont(const char* fname, BSPRITE* nfont) {
    int fd = open(fname, O_RDONLY);
    if (fd < 0) {
        font_failure(fname, std::strerror(errno));
    }
    int32_t xcs, ycs;
    read_strip_size(fd, fname, &xcs, &ycs);
    size_t size = size_t(xcs) * size_t(ycs);
    nfont->xsize = xcs / FONT_DIGITS;
    nfont->ysize = ycs;
    nfont->pic = static_cast<uint8_t*>(xmalloc(size));
    nfont->bumpmap = nullptr;
    auto* strip = static_cast<uint8_t*>(xmalloc(size));
    ssize_t got = read(fd, strip, size);
    close(fd);
    if (got != ssize_t(size)) {
        font_failure(fname, "unreadable strip");
    }
    uint8_t* out = nfont->pic;
    for (int g = 0; g < FONT_DIGITS; ++g) {
        for (int y = 0; y < ycs; ++y) {
            const uint8_t* row = strip + size_t(y) * size_t(xcs) + size_t(g) * nfont->xsize;
            out = std::copy(row, row + nfont->xsize, out);
        }
    }
    xfree(strip);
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
