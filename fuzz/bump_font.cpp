// Fuzz target: the bump font (quelp.bft) loaded, a name made of its glyphs, shown in the scene
// and hidden again, which must leave the scene exactly as before. The input: the name's place
// (x, y as 32-bit integers), 16 bytes of glyph codes (ended by a zero byte, if any), then the
// font file.
#include <algorithm>
#include <cstring>

#include "font/font.h"
#include "formats/data_file.h"
#include "fuzz/harness.h"
#include "platform/runtime.h"
#include "render/render.h"

namespace {

int32_t place_x, place_y;
uint8_t name[NAME_BYTES + 1];
Bytes file;

// As the file's layout has it: 40 glyphs side by side, each no larger than the scene, and both
// planes whole.
bool consistent(STRIP_HEADER s) {
    return file.size() >= sizeof(STRIP_HEADER) && s.width > 0 && s.width % FONT_GLYPHS == 0 &&
           s.height > 0 && s.width / FONT_GLYPHS <= SCREEN_W && s.height <= SCREEN_H &&
           file.size() >= sizeof(STRIP_HEADER) + 2 * size_t(s.width) * size_t(s.height);
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

// The picture as the colour plane; relief only where the strip rises, inside its frame, tilted
// the way its heights slope and no further than a right angle allows.
void check_font(const BSPRITE& f, STRIP_HEADER s) {
    FUZZ_CHECK(f.xsize == s.width / FONT_GLYPHS && f.ysize == s.height);
    const size_t cells = size_t(s.width) * size_t(s.height);
    const uint8_t* colour = file.data() + sizeof(STRIP_HEADER);
    const uint8_t* height = colour + cells;
    FUZZ_CHECK(std::memcmp(f.pic, colour, cells) == 0);
    const int most = 128 / bump_scale;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const size_t i = size_t(y) * size_t(s.width) + size_t(x);
            const POLARC r = f.bumpmap[i];
            bool frame = x == 0 || y == 0 || x == s.width - 1 || y == s.height - 1;
            if (frame || height[i] == 0) {
                FUZZ_CHECK(r.h == NO_RELIEF);
                continue;
            }
            FUZZ_CHECK(sign(r.h) == sign(height[i + 1] - height[i - 1]) && std::abs(r.h) <= most);
            FUZZ_CHECK(sign(r.v) == sign(height[i + s.width] - height[i - s.width]) &&
                       std::abs(r.v) <= most);
        }
    }
}

// Letter k's cell holds glyph code k of the font, or nothing for a code it lacks.
void check_string(const BSPRITE& f, const BSPRITE& s) {
    const size_t n = std::strlen(reinterpret_cast<const char*>(name));
    FUZZ_CHECK(s.xsize == int32_t(n) * f.xsize && s.ysize == f.ysize);
    const size_t strip = size_t(f.xsize) * FONT_GLYPHS;
    for (size_t k = 0; k < n; ++k) {
        const int g = int8_t(name[k]);
        for (int y = 0; y < s.ysize; ++y) {
            for (int x = 0; x < f.xsize; ++x) {
                const size_t at = size_t(y) * size_t(s.xsize) + k * size_t(f.xsize) + size_t(x);
                if (g < 1 || g >= FONT_GLYPHS) {
                    FUZZ_CHECK(s.pic[at] == 0 && s.bumpmap[at].h == NO_RELIEF);
                    continue;
                }
                const size_t from = size_t(y) * strip + size_t(g) * size_t(f.xsize) + size_t(x);
                FUZZ_CHECK(s.pic[at] == f.pic[from]);
                FUZZ_CHECK(s.bumpmap[at].h == f.bumpmap[from].h &&
                           s.bumpmap[at].v == f.bumpmap[from].v);
            }
        }
    }
}

void paint_scene() {
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            screen[y][x] = uint8_t(1 + (x + 3 * y) % 50);
            bumpmap[y][x] = POLARC{x + 1, -(y + 1)};
        }
    }
}

// Where the sprite has ink its pixel replaces the scene's, where it has relief its cell does;
// everything else stays as it was.
void check_shown(const BSPRITE& s, const Bytes& screen_before, const std::vector<POLARC>& before) {
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            const int64_t sx = int64_t(x) - place_x, sy = int64_t(y) - place_y;
            uint8_t pixel = screen_before[size_t(y) * SCREEN_W + size_t(x)];
            POLARC cell = before[size_t(y) * SCREEN_W + size_t(x)];
            if (0 <= sx && sx < s.xsize && 0 <= sy && sy < s.ysize) {
                const size_t i = size_t(sy) * size_t(s.xsize) + size_t(sx);
                pixel = s.pic[i] ? s.pic[i] : pixel;
                cell = s.bumpmap[i].h != NO_RELIEF ? s.bumpmap[i] : cell;
            }
            FUZZ_CHECK(screen[y][x] == pixel);
            FUZZ_CHECK(bumpmap[y][x].h == cell.h && bumpmap[y][x].v == cell.v);
        }
    }
}

int load_show_hide(int) {
    BSPRITE f;
    const STRIP_HEADER s = strip_header(file);
    const int loaded = loadfont(BUMP_FONT_FILE, &f);
    FUZZ_CHECK_MSG(loaded == (consistent(s) ? 0 : -1), data_error());
    if (loaded != 0) {
        FUZZ_CHECK_MSG(std::strncmp(data_error(), "quelp.bft: ", 11) == 0, data_error());
        FUZZ_CHECK(f.pic == nullptr && f.bumpmap == nullptr);
        return 0;
    }
    check_font(f, s);
    BSPRITE text;
    genstring(f, name, &text);
    check_string(f, text);
    paint_scene();
    const Bytes screen_before(&screen[0][0], &screen[0][0] + SCREEN_PIXELS);
    const std::vector<POLARC> before(&bumpmap[0][0], &bumpmap[0][0] + SCREEN_PIXELS);
    uint8_t* undo = nullptr;
    showbsprite(place_x, place_y, text, &undo);
    check_shown(text, screen_before, before);
    hidebsprite(place_x, place_y, text, undo);
    FUZZ_CHECK(std::memcmp(screen, screen_before.data(), SCREEN_PIXELS) == 0);
    FUZZ_CHECK(std::memcmp(bumpmap, before.data(), sizeof bumpmap) == 0);
    return 0;
}

} // namespace

void fuzz_prepare() {
    renderer_init(BUMP_SCALE);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    FUZZ_INPUT in(data, size);
    place_x = int32_t(in.u32());
    place_y = int32_t(in.u32());
    Bytes letters = in.bytes(NAME_BYTES);
    std::memset(name, 0, sizeof name);
    std::copy(letters.begin(), letters.end(), name);
    file = in.rest();
    put_file(BUMP_FONT_FILE, file);
    FUZZ_CHECK(run_program(load_show_hide, 1) == 0);
    return 0;
}
