// Fuzz target: the scene and its materials (quelp.mat, quelp.gfx) loaded as start-up loads them,
// the heights turned into relief, the palette built and the frame shaded. The input: the
// pointer's column (16 bits) and row (8 bits), modulo the scene's size, the light's red, green
// and blue, then the material file's 5120 bytes and the scene file after them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/terminal.h"
#include "fuzz/harness.h"
#include "platform/runtime.h"
#include "render/tables.h"

namespace {

MOUSE_DATA pointer;
uint8_t light[3];
Bytes materials, scene;

// Start-up refuses a material list that is short or holds a value that is no number, and a
// scene without both of its planes.
bool materials_loadable() {
    if (materials.size() < size_t(MATLIST_BYTES)) {
        return false;
    }
    for (int i = 0; i < MATERIALS; ++i) {
        MATERIAL m;
        std::memcpy(&m, materials.data() + size_t(i) * sizeof m, sizeof m);
        if (!std::isfinite(m.ambient) || !std::isfinite(m.diffuse) || !std::isfinite(m.specular)) {
            return false;
        }
    }
    return true;
}

bool loadable() {
    return materials_loadable() && scene.size() >= size_t(SCENE_BYTES);
}

// One line that names the file at fault, the materials first as start-up reads them first.
void check_refused(const std::string& error) {
    FUZZ_CHECK(!loadable());
    const std::string file = materials_loadable() ? SCENE_FILE : MATERIAL_FILE;
    FUZZ_CHECK_MSG(error.rfind("quelp: " + file + ": ", 0) == 0, error);
    FUZZ_CHECK_MSG(std::count(error.begin(), error.end(), '\n') == 1 && error.back() == '\n',
                   error);
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

// Each inner cell tilts the way its heights slope, no further than a right angle allows; the
// edge cells repeat their inner neighbours.
void check_relief(const PICTURE& h) {
    const int most = 128 / bump_scale;
    for (int y = 1; y < SCREEN_H - 1; ++y) {
        for (int x = 1; x < SCREEN_W - 1; ++x) {
            const POLARC c = bumpmap[y][x];
            FUZZ_CHECK(sign(c.h) == sign(h[y][x + 1] - h[y][x - 1]) && std::abs(c.h) <= most);
            FUZZ_CHECK(sign(c.v) == sign(h[y + 1][x] - h[y - 1][x]) && std::abs(c.v) <= most);
        }
    }
    auto same = [](const POLARC& a, const POLARC& b) { return a.h == b.h && a.v == b.v; };
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            const int iy = std::clamp(y, 1, SCREEN_H - 2), ix = std::clamp(x, 1, SCREEN_W - 2);
            FUZZ_CHECK(same(bumpmap[y][x], bumpmap[iy][ix]));
        }
    }
}

// The palette as phong lights each material at each level.
void check_palette() {
    for (int m = 0; m < MATERIALS; ++m) {
        for (int level = 0; level < 128; ++level) {
            FUZZ_CHECK_MSG(palette[level][m] == phong(bpalette[m], level, light),
                           "material " + std::to_string(m) + ", level " + std::to_string(level));
        }
    }
}

// Every pixel is its material lit at one of the levels the shader uses (1 to 127); a flat
// cell right under the light faces it.
void check_frame() {
    std::vector<uint16_t> lit[MATERIALS];
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            const uint8_t m = screen[y][x];
            if (lit[m].empty()) {
                for (int level = 1; level < 128; ++level) {
                    lit[m].push_back(palette[level][m]);
                }
                std::sort(lit[m].begin(), lit[m].end());
            }
            FUZZ_CHECK(
                std::binary_search(lit[m].begin(), lit[m].end(), dblbuffer[y * SCREEN_W + x]));
        }
    }
    const POLARC under = bumpmap[pointer.y][pointer.x];
    if (under.h == 0 && under.v == 0) {
        FUZZ_CHECK(dblbuffer[pointer.y * SCREEN_W + pointer.x] ==
                   palette[1][screen[pointer.y][pointer.x]]);
    }
}

int load_and_shade(int) {
    hightmap = static_cast<PICTURE*>(xmalloc(sizeof(PICTURE)));
    loadgfx(DATA_BASE_NAME, bpalette, &screen, hightmap);
    FUZZ_CHECK(loadable());
    FUZZ_CHECK(std::memcmp(bpalette, materials.data(), MATLIST_BYTES) == 0);
    FUZZ_CHECK(std::memcmp(screen, scene.data(), SCREEN_PIXELS) == 0);
    FUZZ_CHECK(std::memcmp(hightmap, scene.data() + SCREEN_PIXELS, SCREEN_PIXELS) == 0);
    hight2bump(hightmap);
    check_relief(*hightmap);
    mat2wpal(bpalette, light);
    check_palette();
    mouse_data = &pointer;
    showbump();
    check_frame();
    return 0;
}

} // namespace

void fuzz_prepare() {
    renderer_init(BUMP_SCALE);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    FUZZ_INPUT in(data, size);
    pointer = MOUSE_DATA{};
    pointer.x = in.u16() % SCREEN_W;
    pointer.y = in.u8() % SCREEN_H;
    for (uint8_t& channel : light) {
        channel = in.u8();
    }
    materials = in.bytes(MATLIST_BYTES);
    scene = in.rest();
    put_file(MATERIAL_FILE, materials);
    put_file(SCENE_FILE, scene);
    int status = -1;
    std::string error = stderr_of([&] { status = run_program(load_and_shade, 1); });
    if (status == EXIT_BAD_DATA) {
        check_refused(error);
    } else {
        FUZZ_CHECK_MSG(status == 0 && error.empty(), error);
    }
    return 0;
}
