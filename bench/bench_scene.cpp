// Loads the demo data set that the build generates: the scene, its materials and the names
// embossed with the bump font, lit from the middle, as the terminal shows it.
#include "bench/bench_scene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "font/font.h"
#include "render/render.h"
#include "tools/common/formats.h"

namespace {

std::string demo_file(const char* name) {
    return std::string(QUELP_DEMO_DIR) + "/" + name;
}

void load_scene() {
    const quelp::Scene scene = quelp::read_scene(demo_file("quelp.gfx"));
    static PICTURE heights;
    std::memcpy(screen, scene.material.data(), sizeof screen);
    std::memcpy(heights, scene.height.data(), sizeof heights);
    hight2bump(&heights);
}

void load_materials() {
    const quelp::MaterialList list = quelp::read_materials(demo_file("quelp.mat"));
    for (int i = 0; i < 256; ++i) {
        const quelp::Material& m = list[i];
        bpalette[i] = MATERIAL{
            {m.color[0], m.color[1], m.color[2]}, 0, m.ambient, m.diffuse, m.specular, m.spec_pow};
    }
    my_light = RGBTRIPEL{250, 250, 0};
    mat2wpal(bpalette, &my_light.r);
}

void place_names() {
    BSPRITE font;
    if (loadfont(demo_file("quelp.bft").c_str(), &font) != 0)
        throw quelp::FormatError(font_error());
    for (const quelp::Compo& c : quelp::read_compos(demo_file("quelp.cmp"))) {
        uint8_t name[quelp::NAME_BYTES + 1] = {};
        std::memcpy(name, c.name.data(), quelp::NAME_BYTES);
        BSPRITE sprite;
        genstring(font, name, &sprite);
        uint8_t* undo;
        showbsprite(c.x, c.y, sprite, &undo);
    }
}

} // namespace

void make_bench_scene() {
    static bool made = false;
    if (made)
        return;
    made = true;
    renderer_init(20);
    try {
        load_scene();
        load_materials();
        place_names();
    } catch (const quelp::FormatError& e) {
        std::fprintf(stderr, "quelp_bench: the demo data set is needed: %s\n", e.what());
        std::exit(2);
    }
    static MOUSE_DATA mouse{};
    mouse.x = 160;
    mouse.y = 120;
    mouse_data = &mouse;
}
