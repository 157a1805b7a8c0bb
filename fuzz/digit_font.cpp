// Fuzz target: the digit font (quelp.ft) loaded, an entry's digits drawn into each rank field
// and one digit put anywhere: nothing outside the field (or the digit's place) touched. The
// input: the three digits of each rank, the place of the single digit (x, y as 32-bit
// integers) and its value (a byte), then the font file.
#include <algorithm>
#include <array>
#include <cstring>

#include "app/terminal.h"
#include "formats/data_file.h"
#include "fuzz/harness.h"
#include "platform/runtime.h"

namespace {

RTRIPEL entry;
int32_t put_x, put_y;
uint8_t put_what;
Bytes file;

// As the file's layout has it: ten digits side by side, each no larger than the scene, the
// strip whole.
bool consistent(STRIP_HEADER s) {
    return file.size() >= sizeof(STRIP_HEADER) && s.width >= DIGIT_GLYPHS && s.height > 0 &&
           s.width / DIGIT_GLYPHS <= SCREEN_W && s.height <= SCREEN_H &&
           file.size() >= sizeof(STRIP_HEADER) + size_t(s.width) * size_t(s.height);
}

// Digit g's pixel (x, y) as the strip holds it: column g times the digit's width, plus x.
void check_font(const BSPRITE& f, STRIP_HEADER s) {
    FUZZ_CHECK(f.xsize == s.width / DIGIT_GLYPHS && f.ysize == s.height);
    const uint8_t* strip = file.data() + sizeof(STRIP_HEADER);
    for (int g = 0; g < DIGIT_GLYPHS; ++g) {
        for (int y = 0; y < f.ysize; ++y) {
            const uint8_t* row = strip + size_t(y) * size_t(s.width) + size_t(g) * size_t(f.xsize);
            const uint8_t* glyph = f.pic + (size_t(g) * size_t(f.ysize) + size_t(y)) * f.xsize;
            FUZZ_CHECK(std::memcmp(row, glyph, size_t(f.xsize)) == 0);
        }
    }
}

const uint8_t* glyph_of(const BSPRITE& f, uint8_t digit) {
    return f.pic + size_t(digit) * size_t(f.xsize) * size_t(f.ysize);
}

// How many pixels of each value the drawn digits have, their transparent 0 left out.
std::array<size_t, 256> ink_counts(const BSPRITE& f, const RNUMBER digits) {
    std::array<size_t, 256> counts{};
    for (int i = 0; i < DIGITS; ++i) {
        if (digits[i] >= DIGIT_GLYPHS) {
            continue;
        }
        const uint8_t* g = glyph_of(f, digits[i]);
        for (size_t p = 0; p < size_t(f.xsize) * size_t(f.ysize); ++p) {
            counts[g[p]] += g[p] != 0;
        }
    }
    counts[0] = 0;
    return counts;
}

bool in_field(int rank, int x, int y) {
    return RANK_X <= x && x < RANK_X + RANK_W && RANK_ROWS[rank][0] <= y &&
           y < RANK_ROWS[rank][0] + RANK_H;
}

void paint_scene() {
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            screen[y][x] = uint8_t(1 + (x + 3 * y) % 50);
        }
    }
}

// Inside the field only, and only ink of the entry's digits (0 to 9); when the three fit the
// field, all of their ink.
void check_field(const BSPRITE& f, int rank, const Bytes& before) {
    const std::array<size_t, 256> ink = ink_counts(f, entry[rank]);
    std::array<size_t, 256> seen{};
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            const uint8_t now = screen[y][x];
            const bool changed = now != before[size_t(y) * SCREEN_W + size_t(x)];
            if (!in_field(rank, x, y)) {
                FUZZ_CHECK(!changed);
                continue;
            }
            FUZZ_CHECK(!changed || ink[now] > 0);
            seen[now]++;
        }
    }
    if (DIGITS * f.xsize <= RANK_W && f.ysize <= RANK_H) {
        for (int v = 1; v < 256; ++v) {
            FUZZ_CHECK(seen[size_t(v)] >= ink[size_t(v)]);
        }
    }
}

// The digit's ink at its place, clipped to the scene; a value above 9 draws nothing.
void check_put(const BSPRITE& f, const Bytes& before) {
    const uint8_t digit = put_what;
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            uint8_t want = before[size_t(y) * SCREEN_W + size_t(x)];
            const int64_t gx = int64_t(x) - put_x, gy = int64_t(y) - put_y;
            if (digit < DIGIT_GLYPHS && 0 <= gx && gx < f.xsize && 0 <= gy && gy < f.ysize) {
                const uint8_t ink = glyph_of(f, digit)[size_t(gy) * size_t(f.xsize) + size_t(gx)];
                want = ink ? ink : want;
            }
            FUZZ_CHECK(screen[y][x] == want);
        }
    }
}

int load_and_draw(int) {
    alloc_buffers();
    BSPRITE f{};
    const STRIP_HEADER s = strip_header(file);
    const int loaded = load_nfont(DIGIT_FONT_FILE, &f);
    FUZZ_CHECK_MSG(loaded == (consistent(s) ? 0 : -1), data_error());
    if (loaded != 0) {
        FUZZ_CHECK_MSG(std::strncmp(data_error(), "quelp.ft: ", 10) == 0, data_error());
        return 0;
    }
    check_font(f, s);
    std::memcpy(rlist[0], entry, sizeof entry);
    paint_scene();
    for (int r = 0; r < RANKS; ++r) {
        const Bytes before(&screen[0][0], &screen[0][0] + SCREEN_PIXELS);
        write_rnumba(f, 0, r);
        check_field(f, r, before);
    }
    const Bytes before(&screen[0][0], &screen[0][0] + SCREEN_PIXELS);
    put_numba(f, put_x, put_y, put_what);
    check_put(f, before);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    FUZZ_INPUT in(data, size);
    for (auto& rank : entry) {
        for (uint8_t& digit : rank) {
            digit = in.u8();
        }
    }
    put_x = int32_t(in.u32());
    put_y = int32_t(in.u32());
    put_what = in.u8();
    file = in.rest();
    put_file(DIGIT_FONT_FILE, file);
    FUZZ_CHECK(run_program(load_and_draw, 1) == 0);
    return 0;
}
