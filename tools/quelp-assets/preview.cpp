// preview: a data set shaded as the terminal shows it, through the terminal's own renderer
// and bump font, with the light at a chosen place; the way to judge a scene before the
// program runs it.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "font/font.h"
#include "formats/data_file.h"
#include "platform/runtime.h"
#include "render/render.h"
#include "tools/common/files.h"
#include "tools/quelp-assets/commands.h"
#include "tools/quelp-assets/png_io.h"

namespace quelp {

namespace {

PICTURE heights;

void load_scene(const std::string& dir) {
    MaterialList mats = read_materials(joined(dir, MATERIAL_FILE));
    std::copy(mats.begin(), mats.end(), bpalette);
    Scene s = read_scene(joined(dir, SCENE_FILE));
    std::memcpy(screen, s.material.data(), SCREEN_PIXELS);
    std::memcpy(heights, s.height.data(), SCREEN_PIXELS);
    hight2bump(&heights);
}

// The selected name's cells, clipped to the scene first: a name may stand anywhere an int
// reaches, and its far edge beyond that.
void flatten(const COMPO& c, const BSPRITE& sprite) {
    int64_t top = std::max<int64_t>(c.y, 0), left = std::max<int64_t>(c.x, 0);
    int64_t bottom = std::min<int64_t>(int64_t(c.y) + sprite.ysize, SCREEN_H);
    int64_t right = std::min<int64_t>(int64_t(c.x) + sprite.xsize, SCREEN_W);
    for (int64_t y = top; y < bottom; ++y) {
        for (int64_t x = left; x < right; ++x) {
            bumpmap[y][x] = POLARC{0, 0};
        }
    }
}

// The names stand in the scene as the terminal sets them; the selected one is flattened.
void place_names(const std::string& dir, const std::vector<COMPO>& compos, int selected) {
    std::string bft = joined(dir, BUMP_FONT_FILE);
    BSPRITE font;
    if (loadfont(bft.c_str(), &font) != 0) {
        throw FormatError(data_error());
    }
    for (size_t i = 0; i < compos.size(); ++i) {
        // A name whose 16 bytes hold no zero ends at its 16th glyph, as in the terminal.
        uint8_t letters[NAME_BYTES + 1] = {};
        std::memcpy(letters, compos[i].name, NAME_BYTES);
        BSPRITE sprite;
        genstring(font, letters, &sprite);
        uint8_t* undo = nullptr;
        showbsprite(compos[i].x, compos[i].y, sprite, &undo);
        xfree(undo);
        if (int(i) == selected) {
            flatten(compos[i], sprite);
        }
        xfree(sprite.pic);
        xfree(sprite.bumpmap);
    }
    xfree(font.pic);
    xfree(font.bumpmap);
}

// The selected competition's three numbers, centred in the fields as the terminal does.
void draw_digits(const std::string& dir, int selected) {
    DigitFont f = read_digit_font(joined(dir, DIGIT_FONT_FILE));
    Ballot b = read_ballot(joined(dir, BALLOT_FILE));
    int gw = f.glyph_width();
    for (int r = 0; r < RANKS; ++r) {
        int x0 = (RANK_W - DIGITS * gw) / 2 + RANK_X;
        int y0 = (RANK_H - f.height) / 2 + RANK_ROWS[r][0];
        for (int d = 0; d < DIGITS; ++d) {
            int digit = b[size_t(ballot_offset(selected, r, d))];
            for (int y = 0; y < f.height && digit <= 9; ++y) {
                for (int x = 0; x < gw; ++x) {
                    uint8_t m = f.strip[size_t(y) * f.width + digit * gw + x];
                    int sx = x0 + d * gw + x, sy = y0 + y;
                    if (m && sx >= 0 && sy >= 0 && sx < SCREEN_W && sy < SCREEN_H) {
                        screen[sy][sx] = m;
                    }
                }
            }
        }
    }
}

// Option name as a whole number within lo..hi; fallback when it is not given.
int int_option(const COMMAND_LINE& o, const char* name, int fallback, int lo, int hi) {
    if (!o.has(name)) {
        return fallback;
    }
    std::string text = o.value(name, "");
    int v = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
        throw UsageError(std::string("--") + name + " takes " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not \"" + text + "\"");
    }
    return v;
}

std::vector<uint32_t> frame_rgb(int zoom) {
    std::vector<uint32_t> out(size_t(SCREEN_W) * zoom * SCREEN_H * zoom);
    for (int y = 0; y < SCREEN_H * zoom; ++y) {
        for (int x = 0; x < SCREEN_W * zoom; ++x) {
            uint16_t p = dblbuffer[(y / zoom) * SCREEN_W + x / zoom];
            uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
            out[size_t(y) * SCREEN_W * zoom + x] =
                (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
        }
    }
    return out;
}

} // namespace

void renderer_ready() {
    static bool ready = false;
    if (!ready) {
        renderer_init(BUMP_SCALE);
    }
    ready = true;
}

int command_preview(const COMMAND_LINE& o) {
    const std::string& dir = arg(o, 0, "the folder of the data set");
    if (!o.has("o")) {
        throw UsageError("preview writes a picture: name it with -o OUT.png");
    }
    int lx = 160, ly = 120;
    // The shader looks the light up in tables that span the scene, as the mouse record does.
    if (std::sscanf(o.value("light", "160,120").c_str(), "%d,%d", &lx, &ly) != 2 || lx < 0 ||
        lx >= SCREEN_W || ly < 0 || ly >= SCREEN_H) {
        throw UsageError("--light takes X,Y within the scene, 0..319 and 0..239");
    }
    int zoom = int_option(o, "zoom", 2, 1, 16);
    int selected = int_option(o, "select", 0, 1, MAX_COMPOS) - 1; // -1: none
    renderer_ready();
    load_scene(dir);
    my_light = RGBTRIPEL{250, 250, 0};
    mat2wpal(bpalette, &my_light.r);
    auto compos = read_compos(joined(dir, COMPO_FILE));
    if (selected >= int(compos.size())) {
        throw FormatError("--select " + std::to_string(selected + 1) + ": the list has " +
                          std::to_string(compos.size()) + " competitions");
    }
    place_names(dir, compos, selected);
    if (selected >= 0) {
        draw_digits(dir, selected);
    }
    MOUSE_DATA light{};
    light.x = lx;
    light.y = ly;
    mouse_data = &light;
    showbump();
    mouse_data = nullptr;
    std::string out = o.value("o", "");
    write_rgb_png(out, frame_rgb(zoom), SCREEN_W * zoom, SCREEN_H * zoom);
    std::printf("wrote %s\n", out.c_str());
    return 0;
}

} // namespace quelp
