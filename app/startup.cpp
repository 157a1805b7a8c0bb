// Start-up steps that run_terminal takes in order: sound, display, buffers, the data files with
// their checks, the rank-field backgrounds and the mouse routine; and the one way out of a
// start-up that cannot go on, which puts back what was brought up.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "app/terminal.h"
#include "formats/data_file.h"
#include "formats/rules.h"
#include "mouse/mouse.h"
#include "platform/dpmi.h"
#include "platform/midas.h"
#include "platform/runtime.h"
#include "video/video.h"

PICTURE* hightmap;
int rwidth;
int rhight;
POLARC* rank_bundo;
uint8_t* rank_originals[RANKS];
BSPRITE compo_font;
int sound_on;
int display_on;

namespace {

// Lighting arithmetic turns these into integers; a value that is no number has none.
void check_materials(const char* fname, const MATERIAL* pal) {
    for (int i = 0; i < MATERIALS; ++i) {
        const MATERIAL& m = pal[i];
        if (!material_finite(m)) {
            startup_failure(EXIT_BAD_DATA, std::string(fname) + ": material " + std::to_string(i) +
                                               " holds no number");
        }
    }
}

// The first size bytes of the file into buffer, or the start-up ends naming the fault.
void read_whole(const char* fname, void* buffer, size_t size) {
    std::vector<uint8_t> bytes;
    if (read_data_file(fname, &bytes, size) != 0) {
        startup_failure(EXIT_BAD_DATA, data_error());
    }
    if (bytes.size() < size) {
        startup_failure(EXIT_BAD_DATA, std::string(fname) + ": too short (" +
                                           std::to_string(bytes.size()) + " bytes, needs " +
                                           std::to_string(size) + ")");
    }
    std::memcpy(buffer, bytes.data(), size);
}

// The data layer's line for a file that is not there at all: most likely the terminal was
// started outside a data set, and a newcomer needs to hear how to get one.
bool tells_of_missing_file(const std::string& line) {
    const std::string tail = std::string(": ") + std::strerror(ENOENT);
    return line.size() > tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

void startup_failure(int code, const std::string& line) {
    if (sound_on) {
        MIDASclose();
        sound_on = 0;
    }
    if (display_on) {
        ll_exit();
        display_on = 0;
    }
    if (votefile >= 0) {
        close(votefile);
        votefile = -1;
    }
    nearptr_disable();
    if (!line.empty()) {
        std::fprintf(stderr, "quelp: %s%s\n", line.c_str(),
                     code == EXIT_BAD_DATA && tells_of_missing_file(line)
                         ? " (the data files come from the current folder; quelp-assets demo DIR"
                           " makes a data set in DIR, then run quelp there)"
                         : "");
    }
    program_exit(code);
}

void loadgfx(const char* filename, MATERIAL* pal, PICTURE* bmap, PICTURE* hmap) {
    char infname[12];
    std::snprintf(infname, sizeof infname, "%s.mat", filename);
    read_whole(infname, pal, MATLIST_BYTES);
    check_materials(infname, pal);
    std::snprintf(infname, sizeof infname, "%s.gfx", filename);
    // Picture and heights are one read, so a file that holds only the picture is short.
    static_assert(sizeof(PICTURE) == SCREEN_PIXELS);
    auto* both = static_cast<uint8_t*>(xmalloc(SCENE_BYTES));
    read_whole(infname, both, SCENE_BYTES);
    std::memcpy(bmap, both, SCREEN_PIXELS);
    std::memcpy(hmap, both + SCREEN_PIXELS, SCREEN_PIXELS);
    xfree(both);
}

void alloc_buffers() {
    hightmap = static_cast<PICTURE*>(xmalloc(sizeof(PICTURE)));
    rwidth = RANK_W;
    rhight = rankrows[0][1] - rankrows[0][0];
    rank_bundo = static_cast<POLARC*>(xmalloc(size_t(rhight * rwidth) * sizeof(POLARC)));
    for (uint8_t*& original : rank_originals) {
        original = static_cast<uint8_t*>(xmalloc(size_t(rhight * rwidth)));
    }
}

// After the names are in the scene, so a name over a field becomes part of its background.
void capture_rank_originals() {
    for (int r = 0; r < RANKS; ++r) {
        for (int i = 0; i < rhight; ++i) {
            std::memcpy(rank_originals[r] + i * rwidth, &screen[rankrows[r][0] + i][RANK_X],
                        size_t(rwidth));
        }
    }
}

void load_fonts() {
    if (loadfont(BUMP_FONT_FILE, &compo_font) != 0 ||
        load_nfont(DIGIT_FONT_FILE, &rank_font) != 0) {
        startup_failure(EXIT_BAD_DATA, data_error());
    }
}

bool sound_configured(int argcount) {
    return argcount > 1 ? MIDASconfig() : MIDASdetectSoundCard() || MIDASconfig();
}

MIDASmodule start_sound(int argcount) {
    MIDASstartup();
    if (!sound_configured(argcount)) {
        startup_failure(EXIT_SETUP_CANCELLED, "");
    }
    sound_on = 1;
    if (!MIDASinit()) {
        return nullptr; // no device to play through
    }
    return MIDASloadModule(MUSIC_FILE);
}

// No frame may be presented without a driver to show it.
void start_display() {
    if (ll_init() != 0) {
        startup_failure(EXIT_NO_DISPLAY, "No display driver: the transfer buffer is too small");
    }
    display_on = 1;
}

void load_scene() {
    renderer_init(BUMP_SCALE);
    loadgfx(DATA_BASE_NAME, bpalette, &screen, hightmap);
    hight2bump(hightmap);
    my_light = START_LIGHT;
    mat2wpal(bpalette, reinterpret_cast<const uint8_t*>(&my_light));
    load_fonts();
    load_compos();
    capture_rank_originals();
}

void start_mouse_routine() {
    if (install_rm_mouse_handler() != 0) {
        startup_failure(EXIT_NO_MOUSE, "No conventional memory left for the mouse routine");
    }
}
