// Loads the demo data set that the build generates: the scene, its materials and the names
// embossed with the bump font, lit from the middle, as the terminal shows it.
#include "bench/bench_scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "font/font.h"
#include "formats/data_file.h"
#include "render/render.h"
#include "tools/common/files.h"

namespace {

std::string demo_file(const char* name) {
    return std::string(QUELP_DEMO_DIR) + "/" + name;
}

void load_scene() {
    const quelp::Scene scene = quelp::read_scene(demo_file(SCENE_FILE));
    // Static, as a whole picture is large for the stack.
    static PICTURE heights;
    std::memcpy(screen, scene.material.data(), sizeof screen);
    std::memcpy(heights, scene.height.data(), sizeof heights);
    hight2bump(&heights);
}

void load_materials() {
    const quelp::MaterialList list = quelp::read_materials(demo_file(MATERIAL_FILE));
    std::copy(list.begin(), list.end(), bpalette);
    my_light = START_LIGHT;
    // Works from both the materials and the light, so it runs once both are set.
    mat2wpal(bpalette, &my_light.r);
}

void place_names() {
    BSPRITE font;
    if (loadfont(demo_file(BUMP_FONT_FILE).c_str(), &font) != 0) {
        // Thrown as the readers' own error type, so that one handler in make_bench_scene reports a
        // bad font too.
        throw quelp::FormatError(data_error());
    }
    for (const COMPO& c : quelp::read_compos(demo_file(COMPO_FILE))) {
        // One byte more than the field: a name that fills all its bytes still ends in a zero.
        uint8_t name[NAME_BYTES + 1] = {};
        std::memcpy(name, c.name, NAME_BYTES);
        BSPRITE sprite;
        genstring(font, name, &sprite);
        uint8_t* undo;
        showbsprite(c.x, c.y, sprite, &undo);
    }
}

} // namespace

void make_bench_scene() {
    static bool made = false;
    if (made) {
        return;
    }
    // Set before the loading, which is harmless as a FormatError ends the process with status 2.
    made = true;
    renderer_init(BUMP_SCALE);
    try {
        load_scene();
        load_materials();
        // Last, because load_scene overwrites the whole of screen and would wipe names drawn
        // earlier.
        place_names();
    } catch (const quelp::FormatError& e) {
        std::fprintf(stderr, "quelp_bench: the demo data set is needed: %s\n", e.what());
        std::exit(2);
    }
    // Static because mouse_data still points here after the return; 160, 120 is the middle of the
    // 320 by 240 scene.
    static MOUSE_DATA mouse{};
    mouse.x = 160;
    mouse.y = 120;
    mouse_data = &mouse;
}
