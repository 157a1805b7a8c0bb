// Fuzz target: the competition list (quelp.cmp) loaded as the terminal loads it, under
// run_program since a bad list ends the start-up, then every name and every rank field
// selected. The input is the file.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "fuzz/harness.h"
#include "fuzz/terminal_scene.h"
#include "platform/runtime.h"

namespace {

Bytes list;

int32_t count_field() {
    int32_t count = 0;
    if (!list.empty()) {
        std::memcpy(&count, list.data(), std::min(list.size(), sizeof count));
    }
    return count;
}

// A refused list says so in one line naming the file, is truly short, and leaves no ballot.
void check_refused(const std::string& error) {
    FUZZ_CHECK_MSG(error.rfind(std::string("quelp: ") + COMPO_FILE + ": ", 0) == 0, error);
    FUZZ_CHECK_MSG(std::count(error.begin(), error.end(), '\n') == 1 && error.back() == '\n',
                   error);
    size_t records = size_t(std::clamp<int32_t>(count_field(), 0, MAX_COMPOS));
    FUZZ_CHECK(list.size() < 4 || list.size() < 4 + records * sizeof(COMPO));
    FUZZ_CHECK(!file_exists(BALLOT_FILE));
}

size_t glyphs(const COMPO& c) {
    return strnlen(reinterpret_cast<const char*>(c.name), NAME_BYTES);
}

// The click window holds every pixel of the name that is in the scene, and no pixel outside.
void check_click_window(int i) {
    const WINDOW& w = cwin[i];
    const PIXEL_BOX b = name_box(compos[i], compopics[i]);
    if (w.x1 > w.x2 || w.y1 > w.y2) {
        FUZZ_CHECK(b.x1 >= b.x2 || b.y1 >= b.y2);
        return;
    }
    FUZZ_CHECK(0 <= w.x1 && w.x2 < SCREEN_W && 0 <= w.y1 && w.y2 < SCREEN_H);
    FUZZ_CHECK(b.x1 >= b.x2 || b.y1 >= b.y2 ||
               (w.x1 <= b.x1 && b.x2 - 1 <= w.x2 && w.y1 <= b.y1 && b.y2 - 1 <= w.y2));
}

// What the name font puts at column x of a name's sprite: its material, or 0 where no ink.
uint8_t ink_of(const COMPO& c, int x) {
    int code = int8_t(c.name[x / NAME_W]);
    bool ink = code >= 1 && code < FONT_GLYPHS && x % NAME_W != NAME_W - 1;
    return ink ? uint8_t(NAME_MATERIAL + code) : 0;
}

// Each pixel shows the ink of the last name that has ink there, else the scene.
void check_names_drawn() {
    static uint8_t want[SCREEN_H][SCREEN_W];
    static int8_t glyph[SCREEN_H][SCREEN_W]; // the relief's glyph code, 0: the scene's
    std::memset(glyph, 0, sizeof glyph);
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            want[y][x] = scene_pixel(y, x);
        }
    }
    for (int i = 0; i < componum; ++i) {
        const PIXEL_BOX b = name_box(compos[i], compopics[i]);
        for (int y = b.y1; y < b.y2; ++y) {
            for (int x = b.x1; x < b.x2; ++x) {
                uint8_t ink = ink_of(compos[i], int(int64_t(x) - compos[i].x));
                if (ink) {
                    want[y][x] = ink;
                    glyph[y][x] = int8_t(ink - NAME_MATERIAL);
                }
            }
        }
    }
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            POLARC relief = glyph[y][x] ? POLARC{glyph[y][x], -glyph[y][x]} : scene_cell(y, x);
            FUZZ_CHECK_MSG(screen[y][x] == want[y][x] && bumpmap[y][x].h == relief.h &&
                               bumpmap[y][x].v == relief.v,
                           "at " + std::to_string(x) + ", " + std::to_string(y));
        }
    }
}

void check_loaded() {
    FUZZ_CHECK(componum == std::clamp<int32_t>(count_field(), 0, MAX_COMPOS));
    FUZZ_CHECK(std::memcmp(compos, list.data() + 4, size_t(componum) * sizeof(COMPO)) == 0);
    for (int i = 0; i < componum; ++i) {
        FUZZ_CHECK(compopics[i].xsize == int32_t(glyphs(compos[i]) * NAME_W));
        FUZZ_CHECK(compopics[i].ysize == NAME_H);
        check_click_window(i);
    }
    check_names_drawn();
    FUZZ_CHECK(votefile >= 0);
    FUZZ_CHECK(file_bytes(BALLOT_FILE) == Bytes(BALLOT_BYTES, 0));
    static const RTRIPEL fresh[MAX_COMPOS] = {};
    FUZZ_CHECK(std::memcmp(rlist, fresh, sizeof rlist) == 0);
}

#define CHECK_EMPTY(fault) FUZZ_CHECK_MSG((fault).empty(), fault)

// As clicks select them: each name, then each of its fields, the last one left waiting when
// the next name is clicked.
void select_everything() {
    const SNAPSHOT placed = snapshot();
    select_rank(0);
    FUZZ_CHECK(act_rank == -1);
    CHECK_EMPTY(relief_fault(placed, {}));
    for (int i = 0; i < componum; ++i) {
        select_compo(i);
        const PIXEL_BOX name = name_box(compos[i], compopics[i]);
        FUZZ_CHECK(act_compo == i && act_rank == -1);
        CHECK_EMPTY(relief_fault(placed, {name}));
        CHECK_EMPTY(picture_fault_outside_fields(placed));
        for (int r = 0; r < RANKS; ++r) {
            CHECK_EMPTY(field_fault(r, rlist[i][r]));
        }
        for (int r = 0; r < RANKS; ++r) {
            select_rank(r);
            FUZZ_CHECK(act_rank == r);
            CHECK_EMPTY(relief_fault(placed, {name, field_box(r)}));
            if (r < RANKS - 1) {
                restore_rank(r);
                act_rank = -1;
                CHECK_EMPTY(relief_fault(placed, {name}));
            }
        }
    }
}

int load_and_select(int) {
    terminal_reset();
    load_compos();
    capture_rank_originals(); // as load_scene does once the names stand in the scene
    check_loaded();
    select_everything();
    close(votefile);
    votefile = -1;
    return 0;
}

} // namespace

void fuzz_prepare() {
    terminal_init();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    list.assign(data, data + size);
    remove_all(BALLOT_FILE);
    put_file(COMPO_FILE, list);
    int status = -1;
    std::string error = stderr_of([&] { status = run_program(load_and_select, 1); });
    if (status == EXIT_BAD_DATA) {
        check_refused(error);
    } else {
        FUZZ_CHECK_MSG(status == 0 && error.empty(), error);
    }
    return 0;
}
