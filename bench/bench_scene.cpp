// Builds the stand-in scene: a smooth height map, a generated bump font written to a file and
// loaded back, and names placed with showbsprite, lit by a warm light from the middle.
#include "bench/bench_scene.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "font/font.h"
#include "render/render.h"

namespace {

constexpr int GLYPH_W = 10, GLYPH_H = 20;

// Glyph g: a box of strokes chosen by the bits of g, on a blank border that keeps glyphs apart.
bool glyph_ink(int g, int x, int y) {
    if (x < 1 || x > 7 || y < 3 || y > 16)
        return false;
    const bool left = x <= 2, right = x >= 6, top = y <= 4, middle = y == 9 || y == 10,
               bottom = y >= 15;
    return (left && (g & 1)) || (right && (g & 2)) || (top && (g & 4)) || (middle && (g & 8)) ||
           (bottom && (g & 16)) || (x == 4 && (g & 32));
}

std::string write_font_file() {
    const int w = 40 * GLYPH_W, h = GLYPH_H;
    std::vector<uint8_t> pic(size_t(w) * h), height(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool ink = glyph_ink(x / GLYPH_W, x % GLYPH_W, y);
            pic[size_t(y) * w + x] = ink ? 200 : 0;
            height[size_t(y) * w + x] = ink ? 30 : 0;
        }
    const std::string path = "/tmp/quelp_bench_font_" + std::to_string(getpid()) + ".bft";
    FILE* file = std::fopen(path.c_str(), "wb");
    const int32_t size[2] = {w, h};
    std::fwrite(size, sizeof size, 1, file);
    std::fwrite(pic.data(), pic.size(), 1, file);
    std::fwrite(height.data(), height.size(), 1, file);
    std::fclose(file);
    return path;
}

void make_hills() {
    static PICTURE heights;
    for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x) {
            const double z = 120 + 60 * std::sin(x / 23.0) * std::cos(y / 31.0) +
                             40 * std::sin((x + 2 * y) / 47.0);
            heights[y][x] = uint8_t(z);
            screen[y][x] = uint8_t(1 + (x / 40 + y / 30) % 8);
        }
    hight2bump(&heights);
}

// Every material its own exponent: the palette's slowest case.
void make_materials() {
    for (int i = 0; i < 256; ++i) {
        MATERIAL& m = bpalette[i];
        m = MATERIAL{};
        m.color[0] = uint8_t(40 + 25 * (i % 8));
        m.color[1] = uint8_t(90 + 13 * (i % 11));
        m.color[2] = uint8_t(200 - 20 * (i % 9));
        m.ambient = 0.1f;
        m.diffuse = 0.8f;
        m.specular = 0.5f;
        m.spec_pow = 1 + i;
    }
    my_light = RGBTRIPEL{250, 250, 0};
    mat2wpal(bpalette, &my_light.r);
}

void place_names() {
    BSPRITE font;
    const std::string path = write_font_file();
    if (loadfont(path.c_str(), &font) != 0)
        return;
    std::remove(path.c_str());
    for (int row = 0; row < 9; ++row) {
        uint8_t name[17] = {};
        for (int i = 0; i < 16; ++i)
            name[i] = uint8_t(1 + (row * 7 + i * 5) % 39);
        BSPRITE sprite;
        genstring(font, name, &sprite);
        uint8_t* undo;
        showbsprite(140, 10 + row * 24, sprite, &undo);
    }
}

} // namespace

void make_bench_scene() {
    static bool made = false;
    if (made)
        return;
    made = true;
    renderer_init(20);
    make_hills();
    make_materials();
    place_names();
    static MOUSE_DATA mouse{};
    mouse.x = 160;
    mouse.y = 120;
    mouse_data = &mouse;
}
