// The voting application driven in-process: light keys, the selection state machine, vote entry
// from queued keys, the ballot's bytes on disk, the competition list's limits and the start-up
// checks of the data files. Frames are caught at presentation to see what the visitor saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "app/terminal.h"
#include "formats/data_file.h"
#include "platform/dpmi.h"
#include "platform/keyboard.h"
#include "platform/machine/vga.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "tests/address_space.h"
#include "tests/program_output.h"
#include "tests/refused_calls.h"
#include "video/drivers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes go out lowest first, and the cast to unsigned makes the shift plain for negative values
// too: 288 becomes 20 01 00 00 in hex, -1 becomes FF FF FF FF.
void put32(Bytes& b, int32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
}

// The name is relative, so the bytes land in the temporary folder that SetUp made current. An
// empty vector still creates the file, with length 0, which is how the empty ballot case is made.
void write_bytes(const std::string& name, const Bytes& b) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A file that cannot be opened reads as no bytes, just like an empty one. Tests that must tell the
// two apart compare folder() or the size as well.
Bytes read_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every presented frame, as the picture of material indices it was shaded from.
std::vector<Bytes> presented;
// SetUp installs this as _showscreen. It copies the whole picture because screen goes on changing
// after the frame, so presented[0] can still be examined once a later frame has drawn digits over
// it.
void record_present() {
    presented.emplace_back(&screen[0][0], &screen[0][0] + sizeof screen);
}

MOUSE_DATA mouse_record;

// The relief and the picture before anything is selected: every cell distinct, none flat.
POLARC scene_cell(int y, int x) {
    // h is at least 1 and v at most -1, so flat() cannot mistake an untouched cell for a flattened
    // one. Since h encodes the column and v the row, a cell restored to the wrong place shows up
    // as well.
    return POLARC{x + 1, -(y + 1)};
}
// Values stay within 1..50, clear of the digits at 100 and up and of the name glyphs above 150, so
// a single pixel tells which layer drew it. Row 175, column 93 gives 1 + 618 % 50 = 19.
uint8_t scene_pixel(int y, int x) {
    return uint8_t(1 + (x + 3 * y) % 50);
}

// Digit g of the rank font is material 100 + g, with its first column transparent.
constexpr int DIGIT_W = 12;
constexpr int DIGIT_H = 15;
// Because column 0 is transparent, tests look for a digit one pixel right of where it starts: a
// glyph placed at column 92 first shows at 93, while 92 keeps its background.
uint8_t digit_pixel(int g, int x) {
    return x == 0 ? 0 : uint8_t(100 + g);
}

// Glyphs lie one after another, w * h bytes apiece, the same layout load_nfont produces from a
// strip. With 12 by 15 digits, glyph 2 starts at byte 360. The caller owns pic and gives it back
// with xfree; there is no relief.
BSPRITE make_digit_font(int w, int h) {
    BSPRITE f{w, h, static_cast<uint8_t*>(xmalloc(size_t(10 * w * h))), nullptr};
    for (int g = 0; g < 10; ++g) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                f.pic[g * w * h + y * w + x] = digit_pixel(g, x);
            }
        }
    }
    return f;
}

// Glyph g of the name font is material 150 + g with relief (g, 2g); glyph cells 4 by 5.
constexpr int GLYPH_W = 4;
constexpr int GLYPH_H = 5;
// Unlike the digit font, the glyphs share one wide strip: a row holds the pixels of all glyphs
// side by side, so glyph g occupies columns 4g to 4g + 3. Glyph 0 is blank in both picture and
// relief, the relief being marked NO_RELIEF rather than zero, since zero is what a flattened cell
// holds.
BSPRITE make_compo_font() {
    int strip = FONT_GLYPHS * GLYPH_W;
    BSPRITE f{GLYPH_W, GLYPH_H, static_cast<uint8_t*>(xmalloc(size_t(strip * GLYPH_H))),
              static_cast<POLARC*>(xmalloc(size_t(strip * GLYPH_H) * sizeof(POLARC)))};
    for (int y = 0; y < GLYPH_H; ++y) {
        for (int x = 0; x < strip; ++x) {
            int g = x / GLYPH_W;
            f.pic[y * strip + x] = g ? uint8_t(150 + g) : 0;
            f.bumpmap[y * strip + x] = g ? POLARC{g, 2 * g} : POLARC{NO_RELIEF, 0};
        }
    }
    return f;
}

// One entry of the competition list before it is encoded. The name holds glyph codes, not
// characters, and carries no closing zero of its own; compo_file pads it.
struct Record {
    int32_t x, y;
    std::vector<uint8_t> name;
};

// The count is written as given and not taken from the records, so a test can announce more
// entries than the file holds. Names are cut or zero-padded to NAME_BYTES, which means a name of
// exactly that length is stored without a closing zero.
Bytes compo_file(int32_t count, const std::vector<Record>& records) {
    Bytes b;
    put32(b, count);
    for (const auto& r : records) {
        put32(b, r.x);
        put32(b, r.y);
        for (int i = 0; i < NAME_BYTES; ++i) {
            b.push_back(i < int(r.name.size()) ? r.name[i] : 0);
        }
    }
    return b;
}

// Works on a recorded frame, not on the live screen, which may have digits by then. The frame is
// indexed with SCREEN_W per row and the saved background with rwidth per row, so the two offsets
// differ for the same pixel.
bool rank_field_shows_background(const Bytes& picture, int rank) {
    for (int i = 0; i < rhight; ++i) {
        for (int j = 0; j < rwidth; ++j) {
            if (picture[(rankrows[rank][0] + i) * SCREEN_W + RANK_X + j] !=
                rank_originals[rank][i * rwidth + j]) {
                return false;
            }
        }
    }
    return true;
}

// The terminal's blocks that a program's start-up points its globals at. What a program took
// is given back when it ends, so after a run the globals are set back to what they were.
struct APP_BLOCKS {
    // The members bear the names of the globals they mirror, so inside the struct a global needs
    // its leading :: to be reached. They hold pointers and not the blocks' contents, and nothing
    // here owns or frees memory.
    PICTURE* hightmap;
    POLARC* compo_bundo;
    POLARC* rank_bundo;
    uint8_t* rank_originals[RANKS];
    BSPRITE compo_font, rank_font;
    BSPRITE compopics[MAX_COMPOS];

    // Must be taken before the program runs. Copying the arrays bytewise keeps the pointers inside
    // them, including null ones, so put_back can restore unused entries as well as filled ones.
    static APP_BLOCKS now() {
        APP_BLOCKS b{::hightmap, ::compo_bundo, ::rank_bundo, {}, ::compo_font, ::rank_font, {}};
        std::memcpy(b.rank_originals, ::rank_originals, sizeof b.rank_originals);
        std::memcpy(b.compopics, ::compopics, sizeof b.compopics);
        return b;
    }
    // Without this, TearDown would hand xfree the pointers left by the finished program, whose
    // blocks are gone already, and the fixture's own blocks would be lost. Blocks the globals
    // point at when it is called are not freed here.
    void put_back() const {
        ::hightmap = hightmap;
        ::compo_bundo = compo_bundo;
        ::rank_bundo = rank_bundo;
        std::memcpy(::rank_originals, rank_originals, sizeof rank_originals);
        ::compo_font = compo_font;
        ::rank_font = rank_font;
        std::memcpy(::compopics, compopics, sizeof compopics);
    }
};

// A start-up step run as the terminal runs it, under run_program: the status it ends with (0
// when it goes through) and what it wrote to standard error.
struct ENDING {
    int status;
    std::string error;
};

// The lambda that run_step passes to run_program captures nothing, so the step reaches it through
// this global. One step can be pending at a time.
void (*step_to_run)();

// The globals are recorded before the run and put back right after it, before the caller looks at
// anything. GoogleTest allows one capture of standard error at a time, so run_step must not be
// called while the caller is capturing it too.
ENDING run_step(void (*step)()) {
    step_to_run = step;
    const APP_BLOCKS before = APP_BLOCKS::now();
    ::testing::internal::CaptureStderr();
    int status = run_program(
        [](int) {
            step_to_run();
            return 0;
        },
        1);
    before.put_back();
    return ENDING{status, ::testing::internal::GetCapturedStderr()};
}

// Gives each test a fresh folder, a known scene and relief, fonts with recognisable materials and
// a recorder in place of the display. Most tests call the application's functions directly on
// these globals; those about a failing start-up go through run_step, so that the ending becomes a
// status and a text.
class App : public ::testing::Test {
  protected:
    // The tables are the same for all tests, so they are built once per suite and not in SetUp.
    // Terminal gives them up for the length of a test, because the program it runs calls for
    // tables of its own.
    static void SetUpTestSuite() { renderer_init(BUMP_SCALE); }
    static void TearDownTestSuite() { renderer_exit(); }

    // The order matters: the folder comes before any file, and the scene is painted before
    // capture_rank_originals, which keeps the background of the rank fields as it stands at that
    // moment.
    void SetUp() override {
        pc_reset();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/quelp-app-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        ASSERT_EQ(chdir(name), 0);

        for (int y = 0; y < SCREEN_H; ++y) {
            for (int x = 0; x < SCREEN_W; ++x) {
                screen[y][x] = scene_pixel(y, x);
                bumpmap[y][x] = scene_cell(y, x);
            }
        }
        my_light = RGBTRIPEL{250, 250, 0};
        // -1 stands for nothing selected in both variables; 0 would already mean the first
        // competition or the first field.
        act_compo = act_rank = -1;
        exit_program = screen_changed = light_changed = 0;
        componum = 0;
        std::memset(compos, 0, sizeof compos);
        // TearDown frees the pictures but leaves the pointers as they were. Clearing them here
        // keeps the next test from freeing the same blocks a second time.
        std::memset(compopics, 0, sizeof compopics);
        std::memset(cwin, 0, sizeof cwin);
        std::memset(rlist, 0, sizeof rlist);
        alloc_buffers();
        capture_rank_originals();
        compo_font = make_compo_font();
        rank_font = make_digit_font(DIGIT_W, DIGIT_H);
        // Room for 64 glyph cells of 4 by 5, or 1280 relief cells, for tests that place names by
        // hand; two_names needs 8 * 5 and 12 * 5. Tests that load a list exchange the block
        // through load_list.
        compo_bundo = static_cast<POLARC*>(xmalloc(64 * GLYPH_W * GLYPH_H * sizeof(POLARC)));
        // No ballot is open yet. TearDown relies on the negative value to know that there is no
        // descriptor to close.
        votefile = -1;
        sound_on = display_on = 0;
        mouse_record = MOUSE_DATA{};
        // The application reads the mouse through a pointer, so aiming it at the test's own record
        // lets a test play the part of the mouse driver by filling in fields.
        mouse_data = &mouse_record;
        presented.clear();
        _showscreen = record_present;
    }

    // What the fixture and the steps it called outside any program took.
    void TearDown() override {
        if (votefile >= 0) {
            close(votefile);
        }
        // The process leaves the folder before deleting it; otherwise its current directory would
        // no longer exist and relative names would fail from then on.
        ASSERT_EQ(chdir("/"), 0);
        std::filesystem::remove_all(dir);
        free_buffers();
        for (BSPRITE* font : {&compo_font, &rank_font}) {
            xfree(font->pic);
            xfree(font->bumpmap);
        }
        for (BSPRITE& pic : compopics) {
            xfree(pic.pic);
            xfree(pic.bumpmap);
        }
    }

    // The list and the ballot as start-up loads them, the names' cells in a buffer of their own.
    static void load_list() {
        // load_compos points compo_bundo at a block of its own, so the one SetUp took has to go
        // first or it would be leaked. As this runs outside run_program, nothing else reclaims
        // what is loaded; TearDown does.
        xfree(compo_bundo);
        load_compos();
    }

    // Two names side by side in the upper half, clear of the rank fields.
    void two_names() {
        // Sets only positions, sizes and click windows; no name is drawn and no file is needed.
        // The windows end at position plus size, 10 + 8 = 18 and 20 + 5 = 25, and clicks count
        // those end values as inside.
        componum = 2;
        compos[0] = COMPO{10, 20, {}};
        compos[1] = COMPO{200, 30, {}};
        compopics[0] = BSPRITE{8, 5, nullptr, nullptr};
        compopics[1] = BSPRITE{12, 5, nullptr, nullptr};
        cwin[0] = WINDOW{10, 20, 18, 25};
        cwin[1] = WINDOW{200, 30, 212, 35};
    }

    // One mouse message and one pass of get_event. The changed flag is what makes the pass look at
    // the record, and get_event clears it, so it is set anew for each call. left is 1 for a press
    // and 0 for a release.
    void mouse_event(int x, int y, int left) {
        mouse_record.x = x;
        mouse_record.y = y;
        mouse_record.buttons[0] = left;
        mouse_record.changed = 1;
        get_event();
    }

    // Both components must be zero over the whole w by h area. The right and lower ends are
    // exclusive, unlike those of the click windows.
    static bool flat(int x1, int y1, int w, int h) {
        for (int y = y1; y < y1 + h; ++y) {
            for (int x = x1; x < x1 + w; ++x) {
                if (bumpmap[y][x].h != 0 || bumpmap[y][x].v != 0) {
                    return false;
                }
            }
        }
        return true;
    }

    // Every cell outside the given rectangles holds the scene's own relief.
    static int cells_changed_outside(std::vector<WINDOW> flat_areas) {
        // A count instead of a yes or no, so a failure shows how much relief was damaged. Right
        // and lower ends are exclusive here: {10, 20, 18, 25} excuses exactly the 8 by 5 cells of
        // name 0. With an empty list the whole scene must be untouched.
        int changed = 0;
        for (int y = 0; y < SCREEN_H; ++y) {
            for (int x = 0; x < SCREEN_W; ++x) {
                bool in = false;
                for (const auto& a : flat_areas) {
                    in |= a.x1 <= x && x < a.x2 && a.y1 <= y && y < a.y2;
                }
                POLARC want = scene_cell(y, x);
                if (!in && (bumpmap[y][x].h != want.h || bumpmap[y][x].v != want.v)) {
                    ++changed;
                }
            }
        }
        return changed;
    }

    std::string dir;
};

// --- light keys -------------------------------------------------------------------------

struct LightCase {
    // The light expected once all keys are read, starting from (250, 250, 0), and the value
    // light_changed should then have.
    const char* keys;
    RGBTRIPEL light;
    int changed;
};

class LightKeys : public App, public ::testing::WithParamInterface<LightCase> {};

TEST_P(LightKeys, ChangeTheLightModulo256) {
    // A pass takes one key from the queue, so each key gets its own call to get_event.
    for (const char* k = GetParam().keys; *k; ++k) {
        keyboard_push(*k);
        get_event();
    }
    EXPECT_EQ(my_light.r, GetParam().light.r);
    EXPECT_EQ(my_light.g, GetParam().light.g);
    EXPECT_EQ(my_light.b, GetParam().light.b);
    EXPECT_EQ(light_changed, GetParam().changed);
    EXPECT_EQ(exit_program, 0);
    EXPECT_TRUE(presented.empty()) << "a key alone marks no frame";
}

// Steps are 10 and wrap in a byte: six times s gives 250 + 60 = 310, which is 54 modulo 256, and v
// takes blue from 0 to 246. Capitals and unrelated keys must leave both the light and the flag
// alone.
INSTANTIATE_TEST_SUITE_P(
    Keys, LightKeys,
    ::testing::Values(LightCase{"ssssss", {54, 250, 0}, 1}, LightCase{"s", {4, 250, 0}, 1},
                      LightCase{"x", {240, 250, 0}, 1}, LightCase{"d", {250, 4, 0}, 1},
                      LightCase{"c", {250, 240, 0}, 1}, LightCase{"f", {250, 250, 10}, 1},
                      LightCase{"v", {250, 250, 246}, 1}, LightCase{"SXDCFV", {250, 250, 0}, 0},
                      LightCase{"q1 \r", {250, 250, 0}, 0}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so other characters are
        // spelled as their code: "q1 \r" becomes q1_32_13. The cast to uint8_t keeps isalnum
        // defined where char is signed.
        std::string name;
        for (const char* k = info.param.keys; *k; ++k) {
            name += std::isalnum(uint8_t(*k)) ? std::string(1, *k) : "_" + std::to_string(*k);
        }
        return name;
    });

TEST_F(App, EscEndsTheProgram) {
    keyboard_push(KEY_ESC);
    get_event();
    EXPECT_EQ(exit_program, 1);
}

TEST_F(App, OneKeyPerPass) {
    // Both keys are waiting before the first pass, yet red goes from 250 to 4 and only in the
    // second pass to 14.
    keyboard_push('s');
    keyboard_push('s');
    get_event();
    EXPECT_EQ(my_light.r, 4);
    get_event();
    EXPECT_EQ(my_light.r, 14);
}

// The palette is rebuilt in the loop, but the frame is not marked: the new colour waits for
// the next mouse event.
TEST_F(App, LightKeyRebuildsPaletteWithoutAFrame) {
    // Material 1 is given a grey that responds to ambient, diffuse and specular light, so a change
    // of the light's red has something to alter in the palette.
    bpalette[1] = MATERIAL{{200, 200, 200}, 0, 0.5f, 0.5f, 0.5f, 8};
    mat2wpal(bpalette, reinterpret_cast<const uint8_t*>(&my_light));
    static SHADED_WPALETTE before;
    std::memcpy(before, palette, sizeof before);
    // Red falls from 250 to 220 in three passes, and Esc, read in the fourth, ends main_loop.
    // Without it the loop would not return to the test.
    keyboard_push('x');
    keyboard_push('x');
    keyboard_push('x');
    keyboard_push(KEY_ESC);
    main_loop();
    EXPECT_NE(std::memcmp(before, palette, sizeof before), 0);
    // get_event raised the flag and the loop has cleared it, so the palette is not rebuilt again
    // on later passes for the same change.
    EXPECT_EQ(light_changed, 0);
    EXPECT_TRUE(presented.empty());
}

// --- selection ---------------------------------------------------------------------------

TEST_F(App, SelectingANameFlattensItAndGivesTheOldOneBack) {
    // The relief under a selected name is set aside and must come back exactly when another is
    // chosen, so each step checks both the flat area and every cell outside it.
    two_names();
    select_compo(0);
    EXPECT_EQ(act_compo, 0);
    EXPECT_EQ(act_rank, -1);
    EXPECT_TRUE(flat(10, 20, 8, 5));
    EXPECT_EQ(cells_changed_outside({{10, 20, 18, 25}}), 0);

    select_compo(1);
    EXPECT_EQ(act_compo, 1);
    EXPECT_TRUE(flat(200, 30, 12, 5));
    EXPECT_EQ(cells_changed_outside({{200, 30, 212, 35}}), 0) << "name 0 not restored";

    // Selecting the name that is already active must not save its flat cells as if they were the
    // original relief. If it did, the next change to name 0 would put zeros back instead of the
    // scene.
    select_compo(1);
    select_compo(1);
    EXPECT_TRUE(flat(200, 30, 12, 5));
    select_compo(0);
    EXPECT_EQ(cells_changed_outside({{10, 20, 18, 25}}), 0);
}

TEST_F(App, SelectingANameShowsItsNumbers) {
    two_names();
    // rlist is indexed by competition, rank field and digit. Field 1 is left at zero on purpose,
    // to see that zeros are drawn as the digit 0 and not left out.
    rlist[1][0][0] = 1;
    rlist[1][0][1] = 2;
    rlist[1][0][2] = 3;
    rlist[1][2][2] = 9;
    select_compo(1);
    // 12 by 15 digits centred: columns 92, 104, 116 and the rows (21 - 15) / 2 below the top.
    EXPECT_EQ(screen[153][93], 101);
    EXPECT_EQ(screen[153][105], 102);
    // Row 167 is 153 + 14, the last row of the glyph, and column 117 is the first visible one of
    // the third digit.
    EXPECT_EQ(screen[167][117], 103);
    EXPECT_EQ(screen[175][93], 100);
    EXPECT_EQ(screen[197][117], 109);
    // Column 92 is the transparent first column of the digit, so the background must be there: row
    // 153 - 150 = 3 and column 92 - 80 = 12 within the field.
    EXPECT_EQ(screen[153][92], rank_originals[0][3 * rwidth + 12]) << "glyph 0 bytes let it show";
    select_compo(0);
    EXPECT_EQ(screen[153][93], 100) << "the numbers of the new competition replace the old";
    EXPECT_EQ(screen[197][117], 100);
}

// A click position with its button state and the field it should open.
struct ClickCase {
    int x, y, left;
    int rank; // the field waiting for entry afterwards, -1 none
};

class Clicks : public App, public ::testing::WithParamInterface<ClickCase> {};

// A competition is selected first, since a rank click is ignored without one. That name stays flat
// throughout, and a field that was hit is added to the areas allowed to be flat.
TEST_P(Clicks, SelectTheRankFieldUnderTheBand) {
    two_names();
    select_compo(1);
    mouse_event(GetParam().x, GetParam().y, GetParam().left);
    EXPECT_EQ(act_rank, GetParam().rank);
    EXPECT_EQ(act_compo, 1);
    EXPECT_EQ(presented.size(), 1u) << "every mouse event shades one frame";
    std::vector<WINDOW> flat_areas{{200, 30, 212, 35}};
    if (GetParam().rank >= 0) {
        int top = rankrows[GetParam().rank][0];
        EXPECT_TRUE(flat(RANK_X, top, rwidth, rhight));
        flat_areas.push_back({RANK_X, top, RANK_X + rwidth, top + rhight});
    }
    EXPECT_EQ(cells_changed_outside(flat_areas), 0);
}

// Fields are 21 rows high and start at rows 150, 172 and 194, which leaves rows 171 and 193
// between them; a click there counts for the field above. After the last field there is no such
// spare row: 214 is its last and 215 already misses. Columns 80 to 140 hit, one more than the
// field is wide.
INSTANTIATE_TEST_SUITE_P(Band, Clicks,
                         ::testing::Values(ClickCase{80, 150, 1, 0}, ClickCase{139, 170, 1, 0},
                                           ClickCase{140, 160, 1, 0}, ClickCase{110, 171, 1, 0},
                                           ClickCase{80, 172, 1, 1}, ClickCase{140, 193, 1, 1},
                                           ClickCase{100, 194, 1, 2}, ClickCase{140, 214, 1, 2},
                                           ClickCase{141, 160, 1, -1}, ClickCase{79, 160, 1, -1},
                                           ClickCase{100, 149, 1, -1}, ClickCase{100, 215, 1, -1},
                                           ClickCase{100, 160, 0, -1}),
                         [](const auto& info) {
                             const ClickCase& c = info.param;
                             return "x" + std::to_string(c.x) + "_y" + std::to_string(c.y) +
                                    (c.left ? "_press" : "_release");
                         });

TEST_F(App, RankClickWithoutACompetitionOnlyShades) {
    two_names();
    // The same point opens field 0 when a competition is active. Here the event still shades its
    // frame, but no relief may be touched.
    mouse_event(100, 160, 1);
    EXPECT_EQ(act_rank, -1);
    EXPECT_EQ(act_compo, -1);
    EXPECT_EQ(presented.size(), 1u);
    EXPECT_EQ(cells_changed_outside({}), 0);
}

TEST_F(App, NoEventNoFrame) {
    two_names();
    // The record describes a press inside name 0, but the changed flag is still 0 from SetUp. The
    // flag, not the button, decides whether a pass looks at the mouse.
    mouse_record.buttons[0] = 1;
    mouse_record.x = 12;
    mouse_record.y = 22;
    get_event();
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(act_compo, -1);
}

TEST_F(App, ReleaseOverANameSelectsNothing) {
    two_names();
    // A release is handled like any other event, which consumes the flag and shades a frame, but
    // only a pressed button selects.
    mouse_event(12, 22, 0);
    EXPECT_EQ(act_compo, -1);
    EXPECT_EQ(mouse_record.changed, 0);
    EXPECT_EQ(presented.size(), 1u);
}

TEST_F(App, DraggingOverANameKeepsTheReliefConsistent) {
    two_names();
    // With the button held, each of the nine events selects name 0 again. The saved relief has to
    // survive that, which shows when name 1 is chosen afterwards and name 0 must come back whole.
    for (int x = 10; x <= 18; ++x) {
        mouse_event(x, 22, 1);
    }
    EXPECT_EQ(act_compo, 0);
    EXPECT_TRUE(flat(10, 20, 8, 5));
    mouse_event(205, 32, 1);
    EXPECT_EQ(act_compo, 1);
    EXPECT_EQ(cells_changed_outside({{200, 30, 212, 35}}), 0);
}

// The window reaches one column right of the sprite and one row below it.
TEST_F(App, ClickWindowBoundsAreInclusive) {
    two_names();
    // The corner (18, 25) lies just outside the 8 by 5 sprite at (10, 20) but still belongs to its
    // window.
    mouse_event(18, 25, 1);
    EXPECT_EQ(act_compo, 0);
    mouse_event(19, 25, 1);
    mouse_event(18, 26, 1);
    EXPECT_EQ(act_compo, 0);
    // Column 213 is one past the window of name 1, which ends at 212, so the earlier selection
    // stands. A click that misses does not deselect.
    mouse_event(213, 30, 1);
    EXPECT_EQ(act_compo, 0);
}

TEST_F(App, OfOverlappingNamesTheLastOneWins) {
    two_names();
    // Name 1 is moved so that it covers the lower right corner of name 0. Point (16, 23) lies in
    // both windows, (11, 21) in that of name 0 alone.
    compos[1] = COMPO{14, 22, {}};
    cwin[1] = WINDOW{14, 22, 26, 27};
    mouse_event(16, 23, 1);
    EXPECT_EQ(act_compo, 1);
    EXPECT_TRUE(flat(14, 22, 12, 5));
    mouse_event(11, 21, 1);
    EXPECT_EQ(act_compo, 0);
    // Columns 14 to 17 of rows 22 to 24 belong to both names. They must be restored from name 1
    // before name 0 is saved and flattened, or zeros would be kept as name 0's relief.
    EXPECT_EQ(cells_changed_outside({{10, 20, 18, 25}}), 0);
}

// Selected and at once given up by the name's selection: no entry follows, relief restored.
TEST_F(App, NameOverARankFieldCancelsTheField) {
    two_names();
    // Name 1 now lies wholly within field 0, which covers columns 80 to 139 and rows 150 to 170,
    // so one click hits both the field and the name.
    compos[1] = COMPO{90, 155, {}};
    cwin[1] = WINDOW{90, 155, 102, 160};
    select_compo(0);
    mouse_event(95, 157, 1);
    EXPECT_EQ(act_rank, -1);
    EXPECT_EQ(act_compo, 1);
    EXPECT_EQ(cells_changed_outside({{90, 155, 102, 160}}), 0);
    // The last selection shows what had been saved for name 1. Had the field's flat cells still
    // been in place when the name was saved, a flat patch would remain here.
    select_compo(0);
    EXPECT_EQ(cells_changed_outside({{10, 20, 18, 25}}), 0) << "the name's relief survived";
}

// --- vote entry --------------------------------------------------------------------------

void push_keys(std::initializer_list<int> keys) {
    // vote takes its three keys from this queue, so a test has to fill it before the call; nothing
    // else would supply them.
    for (int k : keys) {
        keyboard_push(k);
    }
}

TEST_F(App, EntryStoresTheTypedDigitsAndShowsThemAfterTheThirdKey) {
    two_names();
    select_compo(0);
    // The field is flattened by select_rank and not by vote, so the two are called in this order,
    // as the loop does. Enter is no digit and is stored as 0 instead of ending the entry early.
    select_rank(0);
    push_keys({'7', KEY_ENTER, '2'});
    vote(0, 0);
    EXPECT_EQ(rlist[0][0][0], 7);
    EXPECT_EQ(rlist[0][0][1], 0);
    EXPECT_EQ(rlist[0][0][2], 2);
    ASSERT_EQ(presented.size(), 2u) << "two frames per entry, none between the keys";
    EXPECT_TRUE(rank_field_shows_background(presented[0], 0)) << "the entry is typed blind";
    const Bytes& after = presented[1];
    // First and last visible pixel of the first digit: columns 93 and 103, rows 153 and 167. The
    // following lines look one row above the glyphs and at column 92 + 3 * 12 = 128, just past the
    // third digit, where the background must show.
    EXPECT_EQ(after[153 * SCREEN_W + 93], 107);
    EXPECT_EQ(after[167 * SCREEN_W + 103], 107);
    EXPECT_EQ(after[153 * SCREEN_W + 105], 100);
    EXPECT_EQ(after[153 * SCREEN_W + 117], 102);
    EXPECT_EQ(after[152 * SCREEN_W + 93], rank_originals[0][2 * rwidth + 13]) << "above the glyph";
    EXPECT_EQ(after[153 * SCREEN_W + 128], rank_originals[0][3 * rwidth + 48]) << "right of it";
    EXPECT_TRUE(flat(RANK_X, 150, rwidth, rhight)) << "still flat until the loop restores it";
}

TEST_F(App, EscInsideAnEntryIsTheDigitZero) {
    two_names();
    select_compo(0);
    select_rank(1);
    // While vote is reading, Esc is just another key that is no digit. It fills a position with 0
    // and must not set exit_program.
    push_keys({KEY_ESC, '5', KEY_ESC});
    vote(0, 1);
    EXPECT_EQ(rlist[0][1][0], 0);
    EXPECT_EQ(rlist[0][1][1], 5);
    EXPECT_EQ(rlist[0][1][2], 0);
    EXPECT_EQ(exit_program, 0);
}

// A key code as the keyboard delivers it and the digit an entry makes of it.
struct KeyDigit {
    int key;
    int digit;
};

class EntryKeys : public App, public ::testing::WithParamInterface<KeyDigit> {};

// Only the key code's low byte counts, as the entry reads it.
TEST_P(EntryKeys, GiveTheirDigit) {
    two_names();
    select_compo(0);
    select_rank(2);
    // The key under test goes in first and third place around a plain 1, so a key that was skipped
    // or took two places would shift the 1 away from the middle.
    push_keys({GetParam().key, '1', GetParam().key});
    vote(0, 2);
    EXPECT_EQ(rlist[0][2][0], GetParam().digit);
    EXPECT_EQ(rlist[0][2][1], 1);
    EXPECT_EQ(rlist[0][2][2], GetParam().digit);
}

// The characters '/' and ':' are the neighbours of '0' and '9', so they test both ends of the
// digit range. 256 + '5' has the low byte of '5' and counts as 5.
INSTANTIATE_TEST_SUITE_P(Table, EntryKeys,
                         ::testing::Values(KeyDigit{'0', 0}, KeyDigit{'9', 9}, KeyDigit{'4', 4},
                                           KeyDigit{'a', 0}, KeyDigit{'/', 0}, KeyDigit{':', 0},
                                           KeyDigit{KEY_BACKSPACE, 0}, KeyDigit{KEY_UP, 0},
                                           KeyDigit{KEY_F1, 0}, KeyDigit{256 + '5', 5}),
                         [](const auto& info) { return "code" + std::to_string(info.param.key); });

// The whole pass of the loop: entry, relief back without a frame, ballot on the disk at once.
// Esc read in the same pass does not cancel the entry.
TEST_F(App, LoopRunsTheEntryAndSavesItAtOnce) {
    // The empty list serves to have load_compos open the ballot. two_names follows it, because
    // loading sets componum to 0.
    write_bytes("quelp.cmp", compo_file(0, {}));
    load_list();
    two_names();
    select_compo(1);
    push_keys({KEY_ESC, '4', '5', '6'});
    // A press at row 180 falls in field 1, whose rows start at 172. get_event reads the Esc and
    // the click in one pass, which leaves 4, 5 and 6 for the entry; the loop ends after that pass.
    mouse_record = MOUSE_DATA{100, 180, {1, 0, 0}, 1, 0, 0, 319, 239};
    main_loop();
    EXPECT_EQ(act_rank, -1);
    // One frame for the mouse event and two for the entry. Restoring the field's relief adds none.
    EXPECT_EQ(presented.size(), 3u);
    EXPECT_EQ(cells_changed_outside({{200, 30, 212, 35}}), 0) << "field relief restored";
    Bytes file = read_bytes("quelp.vte");
    // 32 competitions of 3 fields with 3 digits make 288 bytes. Competition 1, field 1 begins at 9
    // + 3 = 12.
    ASSERT_EQ(file.size(), 288u);
    EXPECT_EQ(file[9 * 1 + 3 * 1 + 0], 4);
    EXPECT_EQ(file[9 * 1 + 3 * 1 + 1], 5);
    EXPECT_EQ(file[9 * 1 + 3 * 1 + 2], 6);
}

TEST_F(App, DigitFontPlacementTruncatesTowardZero) {
    rlist[0][1][0] = 3;
    BSPRITE odd = make_digit_font(11, 14); // (60 - 33) / 2 = 13, (21 - 14) / 2 = 3
    write_rnumba(odd, 0, 1);
    // The digit starts at column 80 + 13 = 93 and row 172 + 3 = 175. Column 93 is its transparent
    // one, so the first visible pixel is at 94, and row 174 is still untouched.
    EXPECT_EQ(screen[175][94], 103);
    EXPECT_EQ(screen[175][93], scene_pixel(175, 93));
    EXPECT_EQ(screen[174][94], scene_pixel(174, 94));
    xfree(odd.pic);
}

// A digit above 9 (a foreign ballot) has no glyph: its place keeps the background.
TEST_F(App, DigitAboveNineDrawsNothing) {
    // The digits 12 and 255 stand on either side of a valid 4. The 4 keeps its middle place,
    // columns 104 to 115, so a digit without a glyph still takes up its width.
    rlist[2][0][0] = 12;
    rlist[2][0][1] = 4;
    rlist[2][0][2] = 255;
    write_rnumba(rank_font, 2, 0);
    for (int y = 150; y < 171; ++y) {
        for (int x = 80; x < 140; ++x) {
            if (x < 104 || x >= 116) {
                ASSERT_EQ(screen[y][x], scene_pixel(y, x)) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(screen[160][105], 104);
}

TEST_F(App, DigitFontTooLargeIsClippedToTheField) {
    rlist[0][0][0] = rlist[0][0][1] = rlist[0][0][2] = 8;
    BSPRITE big = make_digit_font(31, 30); // starts at (60 - 93) / 2 + 80 = 64
    write_rnumba(big, 0, 0);
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            bool field = x >= 80 && x < 140 && y >= 150 && y < 171;
            // The digits start at columns 64, 95 and 126. Those are their transparent columns, and
            // the last two lie inside the field, so the scene shows through there; the rest of the
            // field is covered.
            uint8_t want = field && x != 95 && x != 126 ? 108 : scene_pixel(y, x);
            ASSERT_EQ(screen[y][x], want) << x << "," << y;
        }
    }
    xfree(big.pic);
}

TEST_F(App, PutNumbaIsClippedToTheScene) {
    // The glyph would reach column 325 and row 244, so only its upper left part is visible. The
    // next one covers columns -6 to 5 and rows -7 to 7, so (5, 7) is its last pixel and (6, 8)
    // lies outside.
    put_numba(rank_font, 314, 230, 6);
    put_numba(rank_font, -6, -7, 6);
    EXPECT_EQ(screen[239][319], 106);
    EXPECT_EQ(screen[230][314], scene_pixel(230, 314));
    EXPECT_EQ(screen[7][5], 106);
    EXPECT_EQ(screen[8][6], scene_pixel(8, 6));
    put_numba(rank_font, 200, 100, 10);
    put_numba(rank_font, 150, 100, 256 + 3);
    EXPECT_EQ(screen[100][201], scene_pixel(100, 201));
    EXPECT_EQ(screen[100][151], 103) << "only the low byte of the digit counts";
}

// --- digit font file ---------------------------------------------------------------------

Bytes digit_file(int32_t xcs, int32_t ycs, size_t strip_bytes) {
    // The header is written independently of strip_bytes, so a file can claim a size it does not
    // have. Pixels hold their column plus one, modulo 256, and the divisor falls back to 1 for
    // widths that are zero or negative. The bump font has the same header, so tests use this for
    // both kinds.
    Bytes b;
    put32(b, xcs);
    put32(b, ycs);
    for (size_t i = 0; i < strip_bytes; ++i) {
        b.push_back(uint8_t(i % size_t(xcs > 0 ? xcs : 1) + 1));
    }
    return b;
}

// 125 columns give glyphs 12 wide; the last 5 columns are never shown.
TEST_F(App, DigitStripIsRepackedGlyphByGlyph) {
    write_bytes("quelp.ft", digit_file(125, 15, 125 * 15));
    BSPRITE f{};
    ASSERT_EQ(load_nfont("quelp.ft", &f), 0) << data_error();
    EXPECT_EQ(f.xsize, 12);
    EXPECT_EQ(f.ysize, 15);
    for (int g = 0; g < 10; ++g) {
        for (int y = 0; y < 15; ++y) {
            for (int x = 0; x < 12; ++x) {
                // In the file a row is 125 bytes long, in memory 12, and a glyph takes 12 * 15 =
                // 180 bytes. Column x of glyph g was column g * 12 + x of the strip and so holds
                // that plus one.
                ASSERT_EQ(f.pic[g * 180 + y * 12 + x], g * 12 + x + 1);
            }
        }
    }
    xfree(f.pic);
}

// A malformed file and the message expected for it, as a regular expression. It serves the digit
// font and the competition list alike.
struct BadFile {
    const char* what;
    Bytes bytes; // empty: no file at all
    const char* message;
};

class BadDigitFont : public App, public ::testing::WithParamInterface<BadFile> {};

// The font is refused as the bump font is: -1 and the reason, which the start-up reports.
TEST_P(BadDigitFont, IsRefusedNamingTheFile) {
    if (!GetParam().bytes.empty()) {
        write_bytes("quelp.ft", GetParam().bytes);
    }
    BSPRITE f{};
    EXPECT_EQ(load_nfont("quelp.ft", &f), -1);
    EXPECT_THAT(data_error(), ::testing::ContainsRegex(GetParam().message));
}

// The short file lacks one byte: 120 * 15 + 8 = 1808 are needed and 1807 are there. The huge one
// has just 100 bytes of strip, yet the complaint is about the digit size, so dimensions are judged
// before the length is worked out from them. 321 and 241 exceed the scene by one pixel.
INSTANTIATE_TEST_SUITE_P(
    Files, BadDigitFont,
    ::testing::Values(BadFile{"missing", {}, "^quelp.ft: No such file or directory$"},
                      BadFile{"header", {1, 2, 3}, "^quelp.ft: too short for its header$"},
                      BadFile{"narrow", digit_file(9, 10, 90), "^quelp.ft: strip of 9 by 10"},
                      BadFile{"flat", digit_file(10, 0, 0), "^quelp.ft: strip of 10 by 0"},
                      BadFile{"negative", digit_file(-120, 5, 10), "^quelp.ft: strip of -120"},
                      BadFile{"short", digit_file(120, 15, 1799),
                              "^quelp.ft: too short for its strip \\(needs 1808 bytes\\)$"},
                      BadFile{"wide", digit_file(3210, 10, 32100),
                              "^quelp.ft: digits of 321 by 10 pixels do not fit"},
                      BadFile{"tall", digit_file(120, 241, 120 * 241),
                              "^quelp.ft: digits of 12 by 241 pixels do not fit"},
                      BadFile{"huge", digit_file(1 << 30, 1 << 30, 100),
                              "^quelp.ft: digits of 107374182 by 1073741824 pixels do not fit"}),
    [](const auto& info) { return std::string(info.param.what); });

// Runs in the child process of the death test. The limit is set first and leaves 16 MiB beyond
// what is in use, so the font's own blocks are what runs into it.
void load_bump_font_in_little_memory() {
    limit_address_space(rlim_t(16) << 20);
    BSPRITE f{};
    loadfont("quelp.bft", &f);
}

// Every block comes from the allocator that ends the program when memory runs out.
TEST_F(App, ExhaustedMemoryEndsWithTheAllocatorsMessage) {
    // The largest font the scene can show: its relief needs more than the space left.
    write_bytes("quelp.bft", digit_file(FONT_GLYPHS * SCREEN_W, SCREEN_H, 0));
    // digit_file wrote only the 8 header bytes. Extending the file with truncate gives it the full
    // length for picture and heights without writing them, so the length check passes and the load
    // gets as far as its allocations.
    ASSERT_EQ(truncate("quelp.bft", 8 + 2LL * FONT_GLYPHS * SCREEN_W * SCREEN_H), 0);
    EXPECT_EXIT(load_bump_font_in_little_memory(), ::testing::ExitedWithCode(1),
                "^Fatal: malloc returned NULL\r\n$");
}

// --- ballot file -------------------------------------------------------------------------

// What the current folder holds: each name with its bytes, or for a link where it leads.
std::map<std::string, std::string> folder() {
    // The map sorts by name, so two listings compare equal whatever order the directory returns.
    // Links are recorded by their target and not followed, since a dangling one would otherwise
    // look like an empty file.
    std::map<std::string, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename();
        if (entry.is_symlink()) {
            names[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else {
            Bytes b = read_bytes(name);
            names[name] = std::string(b.begin(), b.end());
        }
    }
    return names;
}

// Room for the standard error that a test captures into a file, not for a whole ballot.
constexpr rlim_t LESS_THAN_A_BALLOT = 200;

// The folders a fresh ballot is made in: a disk; a file system that cannot rename without
// replacing (renameat2's flags refused, as a FUSE client refuses them), which links the ballot
// instead; and a share without hard links either (SMB through its FUSE client).
struct BALLOT_FOLDER {
    // The error numbers that the two calls should fail with; what also names the case in the test
    // output.
    const char* what;
    int renameat2_error, link_error; // 0: the call goes through
};

void PrintTo(const BALLOT_FOLDER& f, std::ostream* out) {
    *out << f.what;
}

class FreshBallot : public App, public ::testing::WithParamInterface<BALLOT_FOLDER> {
  protected:
    // As members these are in force before SetUp and until after TearDown, so they cover the whole
    // test. An error of 0 lets the call through.
    REFUSED_CALLS no_rename{{FILE_CALL::RENAMEAT2}, GetParam().renameat2_error};
    REFUSED_CALLS no_link{{FILE_CALL::LINK}, GetParam().link_error};
};

TEST_P(FreshBallot, AMissingBallotIsCreatedFreshAtStartUp) {
    write_bytes("quelp.cmp", compo_file(0, {}));
    // A leftover in memory must not survive the creation of an empty ballot, so the array has to
    // be filled from the new file, too.
    rlist[4][1][1] = 7; // whatever the ballot held before is replaced by the file's
    load_list();
    EXPECT_EQ(read_bytes("quelp.vte"), Bytes(288, 0));
    EXPECT_EQ(rlist[4][1][1], 0);
    EXPECT_THAT(folder(),
                ::testing::ElementsAre(::testing::Key("quelp.cmp"), ::testing::Key("quelp.vte")))
        << "nothing else left beside it";
}

// A full disk: no ballot, and nothing beside.
TEST_P(FreshBallot, AMissingBallotThatCannotBeWrittenIsNotCreated) {
    write_bytes("quelp.cmp", compo_file(0, {}));
    ENDING end;
    {
        // The limit of 200 bytes lies below the 288 of a ballot but above the length of the
        // expected message, which is captured in a file as well. The block lifts it again before
        // the checks run.
        FileSizeLimit full(LESS_THAN_A_BALLOT);
        end = run_step(load_compos);
    }
    EXPECT_EQ(end.status, EXIT_BAD_DATA);
    EXPECT_EQ(end.error, "quelp: quelp.vte: cannot be created: File too large\n");
    EXPECT_THAT(folder(), ::testing::ElementsAre(::testing::Key("quelp.cmp")));
}

// The second case refuses the rename alone, so the link is used instead. The third refuses both,
// and the ballot must still come out the same and leave nothing beside it.
INSTANTIATE_TEST_SUITE_P(Folders, FreshBallot,
                         ::testing::Values(BALLOT_FOLDER{"disk", 0, 0},
                                           BALLOT_FOLDER{"no_noreplace_rename", EINVAL, 0},
                                           BALLOT_FOLDER{"no_hard_links", EINVAL, EPERM}),
                         [](const auto& info) { return std::string(info.param.what); });

// A ballot that the start-up finds and the exact line it should end with. prepare runs inside the
// test's folder, after the list is written.
struct KEEPLESS_CASE {
    const char* what;
    void (*prepare)(); // the ballot as start-up finds it
    const char* error;
};

void PrintTo(const KEEPLESS_CASE& c, std::ostream* out) {
    *out << c.what;
}

class BallotThatCannotKeepVotes : public App,
                                  public ::testing::WithParamInterface<KEEPLESS_CASE> {};

// A start-up that could not save a whole ballot takes no visit: status 2, one line, and the
// folder as it was, without an empty or short ballot that the next start-up would take.
TEST_P(BallotThatCannotKeepVotes, EndsTheStartUpLeavingTheFolderAsItWas) {
    write_bytes("quelp.cmp", compo_file(0, {}));
    GetParam().prepare();
    // Taken after prepare, so it includes the ballot in its initial state. Comparing contents as
    // well as names catches a file that was lengthened partly before the failure.
    const auto before = folder();
    ENDING end;
    {
        FileSizeLimit full(LESS_THAN_A_BALLOT);
        end = run_step(load_compos);
    }
    EXPECT_EQ(end.status, EXIT_BAD_DATA);
    EXPECT_EQ(end.error, GetParam().error);
    EXPECT_EQ(folder(), before);
}

// The whole ballot already has 300 bytes, yet the start-up must still refuse it under the limit: a
// sufficient length alone does not show that votes can be written. For a dangling link the target
// is named, as the link itself does exist.
INSTANTIATE_TEST_SUITE_P(
    Ballots, BallotThatCannotKeepVotes,
    ::testing::Values(
        KEEPLESS_CASE{"missing", [] {}, "quelp: quelp.vte: cannot be created: File too large\n"},
        KEEPLESS_CASE{"empty", [] { write_bytes("quelp.vte", {}); },
                      "quelp: quelp.vte: cannot hold the 288 bytes of a ballot: File too large\n"},
        KEEPLESS_CASE{"short", [] { write_bytes("quelp.vte", Bytes(150, 4)); },
                      "quelp: quelp.vte: cannot hold the 288 bytes of a ballot: File too large\n"},
        KEEPLESS_CASE{"whole", [] { write_bytes("quelp.vte", Bytes(300, 6)); },
                      "quelp: quelp.vte: cannot hold the 288 bytes of a ballot: File too large\n"},
        KEEPLESS_CASE{"dangling_link", [] { ASSERT_EQ(symlink("gone/party.vte", "quelp.vte"), 0); },
                      "quelp: quelp.vte: a link to gone/party.vte, which does not exist\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// A save that fails is said at once and does not end the visit; the next entry tries again,
// and the save that goes through after a failure says so.
TEST_F(App, AFailedSaveIsSaidAtOnceAndTriedAgainAfterTheNextEntry) {
    write_bytes("quelp.cmp", compo_file(0, {}));
    write_bytes("quelp.vte", Bytes(300, 1));
    load_list();
    two_names();
    select_compo(1);
    // Esc in the same pass as the click: one entry, then the loop ends.
    const auto entry = [](int rank, std::initializer_list<int> digits) {
        // The Esc of the previous call has set exit_program, so it is cleared for main_loop to run
        // again. Esc is queued before the digits because get_event takes the first key; the entry
        // would otherwise lose a digit to it.
        exit_program = 0;
        keyboard_push(KEY_ESC);
        for (int d : digits) {
            keyboard_push(d);
        }
        mouse_record = MOUSE_DATA{100, rankrows[rank][0] + 5, {1, 0, 0}, 1, 0, 0, 319, 239};
        ::testing::internal::CaptureStderr();
        main_loop();
        return ::testing::internal::GetCapturedStderr();
    };
    std::string said;
    {
        // Only the first entry runs under the limit. The message is checked after the block, when
        // files can grow again.
        FileSizeLimit full(LESS_THAN_A_BALLOT);
        said = entry(0, {'4', '5', '6'});
    }
    EXPECT_EQ(said,
              "quelp: quelp.vte: ballot not saved: File too large; trying again after the next "
              "entry and at the end\n");
    // The second save writes the first entry's digits too, as they remained in rlist. Only this
    // success after a failure is announced; the third entry says nothing.
    EXPECT_EQ(entry(1, {'7', '8', '9'}), "quelp: quelp.vte: ballot saved\n");
    EXPECT_EQ(entry(2, {'1', '2', '3'}), "");
    Bytes want(300, 1);
    for (int i = 0; i < 9; ++i) {
        // Competition 1 owns bytes 9 to 17, and the three entries fill them in field order. All
        // others, including the 12 past the ballot proper, keep their 1.
        want[9 * 1 + i] = uint8_t("456789123"[i] - '0');
    }
    EXPECT_EQ(read_bytes("quelp.vte"), want);
    EXPECT_EQ(close_ballot(), 0);
}

TEST_F(App, BallotIsWrittenInPlaceAtNineITimesThreeRPlusD) {
    write_bytes("quelp.cmp", compo_file(0, {}));
    Bytes old(300);
    for (size_t i = 0; i < old.size(); ++i) {
        // The last 12 bytes lie beyond the 288 of the ballot and get values of A0 hex and up, so a
        // save that moved or dropped them would show.
        old[i] = uint8_t(i < 288 ? i % 10 : 0xA0 + i % 7);
    }
    write_bytes("quelp.vte", old);
    load_list();
    for (int i = 0; i < 288; ++i) {
        ASSERT_EQ((&rlist[0][0][0])[i], i % 10);
    }

    // Chosen to include the first byte and the last, since {31, 2, 2} gives 279 + 6 + 2 = 287. The
    // value 12 is no digit, but it has to be written unchanged.
    struct {
        int i, r, d, value;
    } cases[] = {{0, 0, 0, 9}, {0, 2, 2, 1}, {5, 1, 2, 3}, {31, 2, 2, 4}, {17, 0, 1, 12}};
    Bytes want(old);
    for (const auto& c : cases) {
        rlist[c.i][c.r][c.d] = uint8_t(c.value);
        want[9 * c.i + 3 * c.r + c.d] = uint8_t(c.value);
    }
    save_ballot();
    EXPECT_EQ(read_bytes("quelp.vte"), want) << "tail kept, nothing else touched";
    close_ballot();
    EXPECT_EQ(read_bytes("quelp.vte"), want);
}

TEST_F(App, ShortBallotLeavesTheRestZeroAndIsLengthened) {
    write_bytes("quelp.cmp", compo_file(0, {}));
    write_bytes("quelp.vte", Bytes(100, 3));
    // Filled with 9 first, so the zeros checked from index 100 on must have been put there by the
    // load.
    std::memset(rlist, 9, sizeof rlist);
    load_list();
    EXPECT_EQ((&rlist[0][0][0])[99], 3);
    EXPECT_EQ((&rlist[0][0][0])[100], 0);
    EXPECT_EQ((&rlist[0][0][0])[287], 0);
    Bytes lengthened(100, 3);
    lengthened.resize(288);
    EXPECT_EQ(read_bytes("quelp.vte"), lengthened) << "at start-up, before any save";
    save_ballot();
    Bytes file = read_bytes("quelp.vte");
    ASSERT_EQ(file.size(), 288u);
    EXPECT_EQ(file[99], 3);
    EXPECT_EQ(file[100], 0);
}

TEST_F(App, UnwritableBallotEndsTheStartUp) {
    write_bytes("quelp.cmp", compo_file(0, {}));
    // A directory in the ballot's place cannot be opened for writing even by root, which a file
    // without write permission would not ensure.
    ASSERT_EQ(mkdir("quelp.vte", 0755), 0);
    ENDING end = run_step(load_compos);
    EXPECT_EQ(end.status, EXIT_BAD_DATA);
    EXPECT_EQ(end.error, "quelp: quelp.vte: Is a directory\n");
}

// --- competition list ------------------------------------------------------------------

std::vector<Record> numbered(int n) {
    // Positions are i * 9 across and cycle through eight rows, so each record can be recognised by
    // its x. Both glyph codes are nonzero, since a zero would end the name early.
    std::vector<Record> r;
    for (int i = 0; i < n; ++i) {
        r.push_back({i * 9, (i % 8) * 10, {uint8_t(1 + i % 39), 2}});
    }
    return r;
}

// The count written in the file, the records that follow it and the number that should be loaded.
struct CountCase {
    int32_t count;
    int records;
    int componum;
};

class CompoCount : public App, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CompoCount, ReadsAtMost32) {
    write_bytes("quelp.cmp", compo_file(GetParam().count, numbered(GetParam().records)));
    load_list();
    EXPECT_EQ(componum, GetParam().componum);
    for (int i = 0; i < componum; ++i) {
        EXPECT_EQ(compos[i].x, i * 9);
        EXPECT_EQ(compopics[i].xsize, 2 * GLYPH_W);
    }
}

// Counts above 32 are cut to 32, and only that many records need to exist: 1000 with 32 records
// loads. Negative counts load nothing, even where records follow.
INSTANTIATE_TEST_SUITE_P(Counts, CompoCount,
                         ::testing::Values(CountCase{0, 0, 0}, CountCase{3, 3, 3},
                                           CountCase{32, 32, 32}, CountCase{33, 33, 32},
                                           CountCase{1000, 32, 32}, CountCase{-1, 0, 0},
                                           CountCase{INT32_MIN, 2, 0}));

TEST_F(App, EmptyListSelectsNothing) {
    write_bytes("quelp.cmp", compo_file(0, {}));
    load_list();
    // The unused windows are all zero, and with inclusive bounds such a window contains the point
    // (0, 0). Nothing may be selected there, so the search has to stop at componum.
    mouse_event(0, 0, 1);
    mouse_event(100, 160, 1);
    EXPECT_EQ(act_compo, -1);
    EXPECT_EQ(act_rank, -1);
}

class BadCompoList : public App, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadCompoList, EndsTheStartUpNamingTheFile) {
    if (!GetParam().bytes.empty()) {
        write_bytes("quelp.cmp", GetParam().bytes);
    }
    ENDING end = run_step(load_compos);
    EXPECT_EQ(end.status, EXIT_BAD_DATA);
    EXPECT_THAT(end.error, ::testing::ContainsRegex(GetParam().message));
}

// The count is cut to 32 before the length is checked, so a list announcing 40 with 31 records is
// reported as lacking records for 32.
INSTANTIATE_TEST_SUITE_P(
    Files, BadCompoList,
    ::testing::Values(
        BadFile{"missing",
                {},
                "^quelp: quelp.cmp: No such file or directory \\(.*quelp-assets demo DIR.*\\)\n$"},
        BadFile{"count", {5, 0}, "^quelp: quelp.cmp: too short for its count\n$"},
        BadFile{"records", compo_file(3, numbered(2)),
                "^quelp: quelp.cmp: too short for its 3 records \\(2 there\\)\n$"},
        BadFile{"many", compo_file(40, numbered(31)),
                "^quelp: quelp.cmp: too short for its 32 records"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(App, NamesOfFifteenAndSixteenGlyphs) {
    std::vector<uint8_t> fifteen(15, 3), sixteen(16, 4);
    write_bytes("quelp.cmp", compo_file(2, {{0, 0, fifteen}, {0, 100, sixteen}}));
    load_list();
    EXPECT_EQ(compopics[0].xsize, 15 * GLYPH_W);
    EXPECT_EQ(compopics[1].xsize, 16 * GLYPH_W) << "a name without its zero ends at the 16th";
    // Column 63 is the last of the sixteenth glyph, with code 4 and thus material 154. At 64 the
    // scene must go on, so no byte after the name was taken for a seventeenth glyph.
    EXPECT_EQ(screen[100][16 * GLYPH_W - 1], 154);
    EXPECT_EQ(screen[100][16 * GLYPH_W], scene_pixel(100, 16 * GLYPH_W));
}

// Codes outside 1..39 leave their glyph cell blank; the rest of the name stands.
TEST_F(App, GlyphCodesOutsideTheFontDrawNothing) {
    // 40 is the first code past the font, while FF and 80 hex would turn negative in a signed
    // char. The three blank cells cover columns 44 to 55, and the 2 after them still lands at 56.
    write_bytes("quelp.cmp", compo_file(1, {{40, 40, {1, 40, 0xFF, 0x80, 2}}}));
    load_list();
    EXPECT_EQ(compopics[0].xsize, 5 * GLYPH_W);
    EXPECT_EQ(screen[40][40], 151);
    for (int x = 44; x < 56; ++x) {
        EXPECT_EQ(screen[42][x], scene_pixel(42, x)) << x;
    }
    EXPECT_EQ(screen[42][57], 152);
}

TEST_F(App, LaterNamesCoverEarlierOnesAndBothStayClickable) {
    // Name 0 covers columns 20 to 31 and name 1 columns 24 to 27, so column 25 belongs to both and
    // column 21 to the first alone.
    write_bytes("quelp.cmp", compo_file(2, {{20, 20, {1, 1, 1}}, {24, 20, {5}}}));
    load_list();
    EXPECT_EQ(screen[21][25], 155);
    EXPECT_EQ(screen[21][21], 151);
    mouse_event(25, 21, 1);
    EXPECT_EQ(act_compo, 1);
    mouse_event(21, 21, 1);
    EXPECT_EQ(act_compo, 0);
}

// Names that reach outside the scene are drawn, clicked, flattened and restored inside it only.
TEST_F(App, NamesReachingOutsideTheSceneAreClipped) {
    // Ten glyphs are 40 pixels wide: the first name would run from 300 to 339, the second from -30
    // to 9, with its window one past that. The last position lies so close to the limits of a
    // 32-bit integer that adding the width of 8 would overflow.
    write_bytes("quelp.cmp", compo_file(4, {{300, 237, std::vector<uint8_t>(10, 7)},
                                            {-30, -2, std::vector<uint8_t>(10, 8)},
                                            {400, 10, {9, 9}},
                                            {INT32_MAX - 2, INT32_MIN, {9, 9}}}));
    load_list();
    EXPECT_EQ(cwin[0].x1, 300);
    EXPECT_EQ(cwin[0].x2, 319);
    EXPECT_EQ(cwin[0].y2, 239);
    EXPECT_EQ(cwin[1].x1, 0);
    EXPECT_EQ(cwin[1].y1, 0);
    EXPECT_EQ(cwin[1].x2, 10);
    EXPECT_EQ(cwin[1].y2, 3);
    EXPECT_GT(cwin[2].x1, cwin[2].x2) << "wholly outside: nothing to click";
    EXPECT_TRUE(cwin[3].x1 > cwin[3].x2 || cwin[3].y1 > cwin[3].y2);

    // Loading has put the names' own relief into the scene, so scene_cell no longer describes it.
    // The comparison needs a copy taken now.
    static BUMPMAP placed;
    std::memcpy(placed, bumpmap, sizeof placed);
    mouse_event(319, 239, 1);
    EXPECT_EQ(act_compo, 0);
    EXPECT_TRUE(flat(300, 237, 20, 3));
    mouse_event(0, 0, 1);
    EXPECT_EQ(act_compo, 1);
    EXPECT_TRUE(flat(0, 0, 10, 3));
    // Choosing a name wholly outside flattens nothing but still restores the one before it, so
    // after both steps the relief must equal the copy.
    select_compo(2);
    select_compo(3);
    EXPECT_EQ(std::memcmp(placed, bumpmap, sizeof placed), 0);
}

// Captured after the names are placed, so a name over a field stays in its background.
TEST_F(App, NameOverARankFieldBecomesItsBackground) {
    write_bytes("quelp.cmp", compo_file(2, {{82, 152, {6, 6}}, {10, 10, {1}}}));
    load_list();
    // SetUp captured the bare scene, so the capture is repeated now that the names are drawn.
    // Column 83 lies left of the digits, which start at 92, so the name shows there whatever
    // number is drawn.
    capture_rank_originals();
    select_compo(1);
    EXPECT_EQ(screen[153][83], 156);
    select_rank(0);
    push_keys({'1', '1', '1'});
    vote(1, 0);
    EXPECT_TRUE(rank_field_shows_background(presented[0], 0));
    EXPECT_EQ(presented[0][153 * SCREEN_W + 83], 156);
}

// --- scene and material files ------------------------------------------------------------

Bytes materials(float ambient) {
    // A material takes 20 bytes: four for the colour, three floats and an integer, which makes
    // 5120 for all 256. The floats pass through put32 as bit patterns, so a NaN arrives in the
    // file as it is.
    Bytes b;
    for (int i = 0; i < 256; ++i) {
        b.insert(b.end(), {uint8_t(i), 100, 50, 0});
        for (float f : {ambient, 0.5f, 0.5f}) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(b, int32_t(bits));
        }
        put32(b, 10);
    }
    return b;
}

Bytes scene_file(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        // The picture, the first 320 * 240 = 76800 bytes, repeats every 7 and the heights every
        // 11, so a load that mixed up the halves or started at the wrong byte would be noticed.
        b[i] = uint8_t(i < 76800 ? i % 7 : i % 11);
    }
    return b;
}

TEST_F(App, LoadgfxReadsMaterialsPictureAndHeights) {
    write_bytes("quelp.mat", materials(0.25f));
    write_bytes("quelp.gfx", scene_file(2 * 76800));
    static PICTURE pic, heights;
    MATLIST pal;
    loadgfx("quelp", pal, &pic, &heights);
    EXPECT_EQ(pal[200].color[0], 200);
    EXPECT_FLOAT_EQ(pal[3].ambient, 0.25f);
    EXPECT_EQ(pal[255].spec_pow, 10);
    // Row 1 begins at byte 320, so this checks the row length, while the next two take the first
    // and the last byte of the heights.
    EXPECT_EQ(pic[1][0], 320 % 7);
    EXPECT_EQ(heights[0][0], 76800 % 11);
    EXPECT_EQ(heights[239][319], (2 * 76800 - 1) % 11);
}

// Contents for both files, where an empty vector means that the file is not written, and the
// expected ending.
struct SceneCase {
    const char* what;
    Bytes mat, gfx; // empty: missing
    const char* message;
};

class BadScene : public App, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(BadScene, EndsTheStartUpNamingTheFile) {
    if (!GetParam().mat.empty()) {
        write_bytes("quelp.mat", GetParam().mat);
    }
    if (!GetParam().gfx.empty()) {
        write_bytes("quelp.gfx", GetParam().gfx);
    }
    // run_step takes a plain function, so the lambda cannot capture; its buffers are static
    // instead and the results are not examined.
    ENDING end = run_step([] {
        static PICTURE pic, heights;
        static MATLIST pal;
        loadgfx("quelp", pal, &pic, &heights);
    });
    EXPECT_EQ(end.status, EXIT_BAD_DATA);
    EXPECT_THAT(end.error, ::testing::ContainsRegex(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadScene,
    ::testing::Values(
        SceneCase{
            "no_mat",
            {},
            scene_file(153600),
            "^quelp: quelp.mat: No such file or directory \\(.*quelp-assets demo DIR.*\\)\n$"},
        SceneCase{"short_mat", Bytes(5119, 1), scene_file(153600),
                  "^quelp: quelp.mat: too short \\(5119 bytes, needs 5120\\)\n$"},
        SceneCase{"nan_mat", materials(std::nanf("")), scene_file(153600),
                  "^quelp: quelp.mat: material 0 holds no number\n$"},
        SceneCase{
            "no_gfx",
            materials(0.5f),
            {},
            "^quelp: quelp.gfx: No such file or directory \\(.*quelp-assets demo DIR.*\\)\n$"},
        SceneCase{"picture_only", materials(0.5f), scene_file(76800),
                  "^quelp: quelp.gfx: too short \\(76800 bytes, needs 153600\\)\n$"}),
    [](const auto& info) { return std::string(info.param.what); });

// Both fonts report the same way, and the start-up ends with the reason.
TEST_F(App, ABadFontEndsTheStartUpWithItsReason) {
    write_bytes("quelp.bft", digit_file(41, 2, 2 * 41 * 2));
    ENDING end = run_step(load_fonts);
    EXPECT_EQ(end.status, EXIT_BAD_DATA);
    EXPECT_EQ(end.error, "quelp: quelp.bft: width 41 is not a positive multiple of 40\n");
    // The bump font is now valid, 400 being a multiple of 40, so the loading goes on to the digit
    // font and fails there.
    write_bytes("quelp.bft", digit_file(400, 20, 2 * 400 * 20));
    write_bytes("quelp.ft", digit_file(9, 10, 90));
    end = run_step(load_fonts);
    EXPECT_EQ(end.status, EXIT_BAD_DATA);
    EXPECT_EQ(end.error, "quelp: quelp.ft: strip of 9 by 10 pixels holds no ten digits\n");
}

// Never a present without a driver: the start-up ends with a message instead.
TEST_F(App, NoDisplayDriverEndsTheStartUp) {
    pc_config.transfer_buffer_size = 1024;
    ENDING end = run_step(start_display);
    EXPECT_EQ(end.status, EXIT_NO_DISPLAY);
    EXPECT_EQ(end.error, "quelp: No display driver: the transfer buffer is too small\n");
}

TEST_F(App, NoMemoryForTheMouseRoutineEndsTheStartUp) {
    int selector;
    // Takes blocks until a request of this size is refused with a negative result. What is left is
    // then too small for another one.
    while (dpmi_allocate_dos_memory(9, &selector) >= 0) {
    }
    ENDING end = run_step(start_mouse_routine);
    EXPECT_EQ(end.status, EXIT_NO_MOUSE);
    EXPECT_EQ(end.error, "quelp: No conventional memory left for the mouse routine\n");
}

// --- the whole run ------------------------------------------------------------------------

// The demo's shape in small: a scene, its materials, both fonts and one name; no ballot yet
// and no music. No sound card answers, whatever the machine that runs the test has.
class Terminal : public App {
  protected:
    void SetUp() override {
        // Comes first because it makes the folder that the data files below are written to.
        App::SetUp();
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        // An unset variable is kept as an empty string, which TearDown takes as the sign to unset
        // it again.
        audio_driver = driver ? driver : "";
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        write_bytes("quelp.mat", materials(0.5f));
        write_bytes("quelp.gfx", scene_file(2 * 76800));
        write_bytes("quelp.bft", digit_file(400, 20, 2 * 400 * 20));
        write_bytes("quelp.ft", digit_file(120, 15, 120 * 15));
        write_bytes("quelp.cmp", compo_file(1, {{10, 10, {1, 2}}}));
        // A run builds its own tables and buffers, in its own memory, which its end gives back.
        renderer_exit();
        fixture_blocks = APP_BLOCKS::now();
    }
    void TearDown() override {
        // Reverses SetUp. The fixture's pointers must be back before App::TearDown frees through
        // them, and the tables are rebuilt so that the next test and the suite's closing
        // renderer_exit find them.
        fixture_blocks.put_back();
        renderer_init(BUMP_SCALE);
        if (audio_driver.empty()) {
            unsetenv("SDL_AUDIODRIVER");
        } else {
            setenv("SDL_AUDIODRIVER", audio_driver.c_str(), 1);
        }
        App::TearDown();
    }
    std::string audio_driver;
    APP_BLOCKS fixture_blocks;
};

// An argument asks for the sound setup, which Enter confirms; then Esc ends the visit.
constexpr int WITH_SETUP = 2;

TEST_F(Terminal, AVisitEndsWithTheCreditsAndTheNextOneFollowsInTheSameProcess) {
    // The second visit shows that the first left nothing behind that hinders a new start, and it
    // finds the ballot which the first one created.
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(testing::Message() << "visit " << visit);
        // Both keys are queued ahead: the setup takes Enter, and Esc is left for the main loop.
        push_keys({KEY_ENTER, KEY_ESC});
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run_program(run_terminal, WITH_SETUP), 0);
        EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                    ::testing::MatchesRegex("\\(c\\) [0-9]{4} [^\n]+&[^\n]+ \n"
                                            " Music: [^\n]+ \n"
                                            " GFX : [^\n]+ \n"
                                            " Code&Font : [^\n]*[^\n ]"));
        EXPECT_EQ(vga_mode(), 0x03);
        // No vote was entered, so both visits must leave a full ballot of zeros.
        EXPECT_EQ(read_bytes("quelp.vte"), Bytes(288, 0));
    }
}

// What is taken away from a working installation, the key given to the setup, and how the start
// should then end.
struct START_CASE {
    const char* what;
    const char* missing; // a data file taken away, or null
    bool mouse;
    int setup_key;
    int status;
    const char* error;
};

void PrintTo(const START_CASE& c, std::ostream* out) {
    *out << c.what;
}

class FailedStart : public Terminal, public ::testing::WithParamInterface<START_CASE> {};

// The status comes back to the caller, with the display in text mode and no credits printed.
TEST_P(FailedStart, ReturnsItsStatusWithTextModeBack) {
    const START_CASE& c = GetParam();
    if (c.missing) {
        std::filesystem::remove(c.missing);
    }
    // Set after SetUp, whose pc_reset comes first, so the choice is still in force when the
    // program starts.
    pc_config.mouse = c.mouse;
    keyboard_push(c.setup_key);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_program(run_terminal, WITH_SETUP), c.status);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(vga_mode(), 0x03);
}

// Enter confirms the setup in the first three cases, so the start gets past it to the missing
// part. Cancelling with Esc has its own status but prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Starts, FailedStart,
    ::testing::Values(
        START_CASE{"no_scene", "quelp.gfx", true, KEY_ENTER, EXIT_BAD_DATA,
                   "quelp: quelp.gfx: No such file or directory (the data files come from the "
                   "current folder; quelp-assets demo DIR makes a data set in DIR, then run quelp "
                   "there)\n"},
        START_CASE{"no_list", "quelp.cmp", true, KEY_ENTER, EXIT_BAD_DATA,
                   "quelp: quelp.cmp: No such file or directory (the data files come from the "
                   "current folder; quelp-assets demo DIR makes a data set in DIR, then run quelp "
                   "there)\n"},
        START_CASE{"no_mouse", nullptr, false, KEY_ENTER, EXIT_NO_MOUSE, "Where's the mouse ?!"},
        START_CASE{"setup_cancelled", nullptr, true, KEY_ESC, EXIT_SETUP_CANCELLED, ""}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
