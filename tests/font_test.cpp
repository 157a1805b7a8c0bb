// The bump font and sprites: loading and its failures, relief of the strip, composing texts,
// and placing and removing sprites with their undo buffers, clipped to the scene.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "font/font.h"
#include "formats/data_file.h"
#include "platform/runtime.h"
#include "render/render.h"

namespace {

// A font file of a w-pixel strip, h rows: header, colour plane, height plane.
struct FONT_FILE {
    // Both planes start zeroed and hold w * h bytes, row after row, so write() can put them on
    // disk as they stand. A test sets only the pixels it cares about.
    int32_t w, h;
    std::vector<uint8_t> pic, height;
    FONT_FILE(int32_t w_, int32_t h_)
        : w(w_), h(h_), pic(size_t(w_) * h_), height(size_t(w_) * h_) {}
    // Takes the row before the column: in a 40-pixel strip (3, 9) is byte 3 * 40 + 9 = 129.
    // Neither index is checked, so both must lie inside the strip.
    uint8_t& at(std::vector<uint8_t>& plane, int y, int x) { return plane[size_t(y) * w + x]; }
};

// Sets the renderer up once for all the tests of the suite, and after each test removes its font
// file and frees the fonts that load() noted.
class Font : public ::testing::Test {
  protected:
    // The process id keeps two runs at the same time from writing each other's file; tests within
    // one run go one after another and reuse the name.
    std::string path = "/tmp/quelp_font_test_" + std::to_string(getpid()) + ".bft";
    static void SetUpTestSuite() { renderer_init(BUMP_SCALE); }
    static void TearDownTestSuite() { renderer_exit(); }
    void TearDown() override {
        std::remove(path.c_str());
        // Only fonts that came through load() are freed here. A test that calls genstring() owns
        // the result and frees it itself.
        for (const BSPRITE& font : loaded) {
            xfree(font.pic);
            xfree(font.bumpmap);
        }
    }

    // Writes the header and then only the first `keep` bytes of the planes (all when -1).
    void write(const FONT_FILE& f, long keep = -1) {
        // The header goes first because write_header() truncates the file; the planes are then
        // appended. The other way round the planes would be lost.
        write_header(f.w, f.h);
        FILE* file = std::fopen(path.c_str(), "ab");
        std::vector<uint8_t> planes(f.pic);
        planes.insert(planes.end(), f.height.begin(), f.height.end());
        // keep may not exceed the size of the two planes together, or fwrite would read past the
        // vector.
        const size_t n = keep < 0 ? planes.size() : size_t(keep);
        std::fwrite(planes.data(), 1, n, file);
        std::fclose(file);
    }
    void write_header(int32_t w, int32_t h) {
        FILE* file = std::fopen(path.c_str(), "wb");
        // Two 32-bit numbers in the machine's byte order, width first: the 8 bytes that precede
        // the planes.
        const int32_t size[2] = {w, h};
        std::fwrite(size, sizeof size, 1, file);
        std::fclose(file);
    }
    // The font of the file, given back when the test ends.
    BSPRITE load() {
        BSPRITE font{};
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // compiles only in functions returning void.
        EXPECT_EQ(loadfont(path.c_str(), &font), 0) << data_error();
        loaded.push_back(font);
        return font;
    }
    // Copies of the sprites, sharing their pixel and relief pointers: a test that freed a loaded
    // font itself would have it freed a second time in TearDown().
    std::vector<BSPRITE> loaded;
};

// The strip holds 40 glyphs side by side, so a width of 400 gives glyphs of 400 / 40 = 10 pixels.
// The file takes 8 + 2 * 400 * 20 = 16008 bytes.
TEST_F(Font, SizesOfAFont) {
    FONT_FILE f(400, 20);
    write(f);
    FILE* file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    EXPECT_EQ(std::ftell(file), 16008);
    std::fclose(file);
    const BSPRITE font = load();
    EXPECT_EQ(font.xsize, 10);
    EXPECT_EQ(font.ysize, 20);
}

// Relief is the difference of a cell's neighbours, right minus left for h and below minus above
// for v, where a step of one height gives 3. Frame cells and cells of height 0 get NO_RELIEF
// instead.
TEST_F(Font, ReliefOfTheStrip) {
    FONT_FILE f(40, 6);
    for (auto& v : f.height) {
        v = 9; // the frame is raised too, and still carries no relief
    }
    // A cell of height 0 has no relief even though the neighbours on all four sides stand at 9.
    f.at(f.height, 2, 4) = 0;
    // (3, 9): left neighbour 0, right 1; (3, 20): left 1, right 0; (2, 30): above 0, below 1.
    f.at(f.height, 3, 8) = 0, f.at(f.height, 3, 9) = 1, f.at(f.height, 3, 10) = 1;
    // The middle cell must be above 0 itself, or it would come out as NO_RELIEF whatever its
    // neighbours are.
    f.at(f.height, 3, 19) = 1, f.at(f.height, 3, 20) = 1, f.at(f.height, 3, 21) = 0;
    f.at(f.height, 1, 30) = 0, f.at(f.height, 2, 30) = 1, f.at(f.height, 3, 30) = 1;
    // A lone colour in the first plane, to show that the colours arrive unchanged and at the same
    // place.
    f.at(f.pic, 3, 9) = 42;
    write(f);
    const BSPRITE font = load();
    const auto cell = [&](int y, int x) { return font.bumpmap[size_t(y) * 40 + x]; };
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(cell(0, x).h, NO_RELIEF) << x;
        EXPECT_EQ(cell(5, x).h, NO_RELIEF) << x;
    }
    for (int y = 0; y < 6; ++y) {
        EXPECT_EQ(cell(y, 0).h, NO_RELIEF) << y;
        EXPECT_EQ(cell(y, 39).h, NO_RELIEF) << y;
    }
    EXPECT_EQ(cell(2, 4).h, NO_RELIEF);
    EXPECT_EQ(cell(3, 9).h, 3);
    EXPECT_EQ(cell(3, 20).h, -3);
    EXPECT_EQ(cell(2, 30).v, 3);
    // Level ground that is raised gives 0, which is a relief of its own and not the same as
    // NO_RELIEF.
    EXPECT_EQ(cell(2, 2).h, 0); // raised among equal neighbours
    EXPECT_EQ(cell(2, 2).v, 0);
    EXPECT_EQ(font.pic[3 * 40 + 9], 42);
}

// One broken file and a part of the message it must give; what only labels the case in the test's
// output.
struct BAD_FILE {
    const char* what;
    int32_t w, h;
    long keep; // plane bytes written after the header; -1 all of them
    const char* message;
};

TEST_F(Font, MalformedFilesFailWithAReason) {
    // The last case would need 8 + 2 * 40000000 * 2000000000 bytes, yet the file has 108. Its
    // message speaks of the scene, so the glyph size is judged before the length of the file. The
    // short planes make 8 + 15999 = 16007 bytes, one too few.
    const BAD_FILE cases[] = {
        {"width 0", 0, 20, 0, "width 0 is not a positive multiple of 40"},
        {"width 41", 41, 20, -1, "width 41 is not a positive multiple of 40"},
        {"negative width", -40, 20, 0, "width -40 is not a positive multiple of 40"},
        {"height 0", 400, 0, 0, "height 0 is not positive"},
        {"negative height", 400, -3, 0, "height -3 is not positive"},
        {"short planes", 400, 20, 15999, "holds 16007 bytes, 400 x 20 needs 16008"},
        {"no planes", 400, 20, 0, "holds 8 bytes"},
        {"glyphs wider than the scene", 40 * 321, 20, -1, "glyphs of 321 by 20 pixels do not fit"},
        {"taller than the scene", 400, 241, -1, "glyphs of 10 by 241 pixels do not fit"},
        {"sizes beyond any memory", 40 * 1000000, 2000000000, 100, "do not fit"},
    };
    for (const BAD_FILE& c : cases) {
        // Sizes of zero or below come with keep 0 and so never reach FONT_FILE, where a negative
        // one would turn into an enormous vector size.
        if (c.keep < 0) {
            write(FONT_FILE(c.w, c.h));
        } else {
            write_header(c.w, c.h);
            FILE* file = std::fopen(path.c_str(), "ab");
            const std::vector<uint8_t> zeros(size_t(c.keep));
            // An empty vector may give a null data(), which is not to be handed to fwrite.
            if (!zeros.empty()) {
                std::fwrite(zeros.data(), 1, zeros.size(), file);
            }
            std::fclose(file);
        }
        // Filled with values that no failed load may leave behind, so that the zero and null
        // checks below prove loadfont() cleared them. The pointer 1 is never followed.
        BSPRITE font{7, 7, reinterpret_cast<uint8_t*>(1), nullptr};
        EXPECT_EQ(loadfont(path.c_str(), &font), -1) << c.what;
        // rfind with position 0 matches at the very start only: the message must begin with the
        // path.
        EXPECT_EQ(std::string(data_error()).rfind(path + ": ", 0), 0u) << data_error();
        EXPECT_NE(std::string(data_error()).find(c.message), std::string::npos)
            << c.what << ": " << data_error();
        EXPECT_EQ(font.xsize, 0) << c.what;
        EXPECT_EQ(font.pic, nullptr) << c.what;
        EXPECT_EQ(font.bumpmap, nullptr) << c.what;
    }
}

TEST_F(Font, MissingAndHeaderlessFilesFail) {
    BSPRITE font;
    EXPECT_EQ(loadfont("/nonexistent/quelp.bft", &font), -1);
    EXPECT_EQ(
        std::string(data_error()).rfind("/nonexistent/quelp.bft: No such file or directory", 0), 0u)
        << data_error();
    FILE* file = std::fopen(path.c_str(), "wb");
    // The length is passed because the text holds zero bytes. These are a whole width, 0x190 =
    // 400, and the first byte of a height, so the header breaks off in its second number.
    std::fwrite("\x90\x01\x00\x00\x14", 1, 5, file);
    std::fclose(file);
    EXPECT_EQ(loadfont(path.c_str(), &font), -1);
    EXPECT_EQ(std::string(data_error()), path + ": too short for its 8-byte header");
    EXPECT_EQ(font.xsize, 0);
}

// A font of glyph width 3 and height 2 whose glyph g has colour g in every pixel and the
// relief (g, -g) in every cell.
BSPRITE numbered_font() {
    // Static, so that the sprite returned may point into them after the call. They must not go to
    // xfree.
    static uint8_t pic[2 * 40 * 3];
    static POLARC relief[2 * 40 * 3];
    for (int i = 0; i < 2 * 120; ++i) {
        // A row is 40 * 3 = 120 pixels. Pixel 125 is column 5 of row 1, hence glyph 5 / 3 = 1.
        const int g = (i % 120) / 3;
        pic[i] = uint8_t(g);
        relief[i] = POLARC{g, -g};
    }
    return BSPRITE{3, 2, pic, relief};
}

// Each byte of the text is the number of a glyph in the strip and 0 ends it. Three codes of width
// 3 make a sprite 9 wide, and 39 is the last glyph there is.
TEST_F(Font, GenstringPlacesGlyphsSideBySide) {
    const uint8_t text[] = {2, 1, 39, 0};
    BSPRITE s;
    genstring(numbered_font(), text, &s);
    ASSERT_EQ(s.xsize, 9);
    ASSERT_EQ(s.ysize, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 9; ++x) {
            // Columns 0 to 2 show code 2, columns 3 to 5 code 1 and columns 6 to 8 code 39.
            const int g = text[x / 3];
            EXPECT_EQ(s.pic[y * 9 + x], g) << y << "," << x;
            EXPECT_EQ(s.bumpmap[y * 9 + x].h, g);
            EXPECT_EQ(s.bumpmap[y * 9 + x].v, -g);
        }
    }
    // genstring() allocates both planes and the caller frees them.
    xfree(s.pic), xfree(s.bumpmap);
}

TEST_F(Font, GenstringSizes) {
    const uint8_t three[] = {5, 6, 7, 0}, empty[] = {0};
    BSPRITE font{10, 20, nullptr, nullptr};
    static uint8_t pic[20 * 400];
    static POLARC relief[20 * 400];
    font.pic = pic, font.bumpmap = relief;
    BSPRITE s;
    genstring(font, three, &s);
    EXPECT_EQ(s.xsize, 30);
    EXPECT_EQ(s.ysize, 20);
    xfree(s.pic), xfree(s.bumpmap);
    // The sprite is filled anew, so the old planes had to be freed before. An empty text gives
    // width 0 but keeps the font's height.
    genstring(font, empty, &s);
    EXPECT_EQ(s.xsize, 0);
    EXPECT_EQ(s.ysize, 20);
    xfree(s.pic), xfree(s.bumpmap);
}

TEST_F(Font, CodesOutside1To39GiveBlankCells) {
    // 40 is the first code past the strip. The bytes from 0x80 up would be negative indices if
    // they were read as signed characters.
    const uint8_t text[] = {40, 3, 0x80, 0xFF, 200, 0};
    BSPRITE s;
    genstring(numbered_font(), text, &s);
    ASSERT_EQ(s.xsize, 15);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 15; ++x) {
            // Blank cells keep their width, so five codes make 15 columns and glyph 3 stands in
            // columns 3 to 5.
            const bool glyph = x / 3 == 1;
            EXPECT_EQ(s.pic[y * 15 + x], glyph ? 3 : 0) << x;
            EXPECT_EQ(s.bumpmap[y * 15 + x].h, glyph ? 3 : NO_RELIEF) << x;
        }
    }
    xfree(s.pic), xfree(s.bumpmap);
}

// Fills the scene and its relief with a known pattern before each test and keeps a copy of both,
// against which the tests compare what a sprite changed and what its undo put back.
class Sprites : public ::testing::Test {
  protected:
    static inline PICTURE scene_before;
    static inline BUMPMAP bumps_before;
    void SetUp() override {
        for (int y = 0; y < SCREEN_H; ++y) {
            for (int x = 0; x < SCREEN_W; ++x) {
                // The colour wraps at 256: column 319 of row 239 gives 319 + 717 = 1036, stored as
                // 12. The relief does not wrap, so it names its cell exactly.
                screen[y][x] = uint8_t(x + 3 * y);
                bumpmap[y][x] = POLARC{x, -y};
            }
        }
        std::memcpy(scene_before, screen, sizeof screen);
        std::memcpy(bumps_before, bumpmap, sizeof bumpmap);
    }
    static bool scene_unchanged() {
        return std::memcmp(scene_before, screen, sizeof screen) == 0 &&
               std::memcmp(bumps_before, bumpmap, sizeof bumpmap) == 0;
    }
    // A w by h sprite: colour 200 + the row where (row + column) is even, relief on odd.
    struct CHECKERED {
        std::vector<uint8_t> pic;
        std::vector<POLARC> relief;
        // Points into the two vectors beside it, so the CHECKERED must outlive each use of its
        // sprite, and a copy's sprite would still point into the original.
        BSPRITE sprite;
        // The one element more keeps data() pointing at something even when the sprite has no
        // area.
        CHECKERED(int w, int h) : pic(size_t(w) * h + 1), relief(size_t(w) * h + 1) {
            for (int r = 0; r < h; ++r) {
                for (int k = 0; k < w; ++k) {
                    // Each pixel changes either the colour or the relief, never both, so a mix-up
                    // of the two planes shows at once.
                    const bool even = (r + k) % 2 == 0;
                    pic[size_t(r) * w + k] = even ? uint8_t(200 + r) : 0;
                    relief[size_t(r) * w + k] = even ? POLARC{NO_RELIEF, 0} : POLARC{k, r};
                }
            }
            sprite = BSPRITE{w, h, pic.data(), relief.data()};
        }
    };
};

TEST_F(Sprites, TransparentSpriteChangesNothingButFillsItsUndo) {
    std::vector<uint8_t> pic(30 * 20, 0);
    // NO_RELIEF in h alone marks a cell that leaves the scene as it is; the 5 in v must not
    // matter.
    std::vector<POLARC> relief(30 * 20, POLARC{NO_RELIEF, 5});
    uint8_t* undo = nullptr;
    showbsprite(10, 20, BSPRITE{30, 20, pic.data(), relief.data()}, &undo);
    EXPECT_TRUE(scene_unchanged());
    // The undo buffer holds the covered area: screen bytes, then the cells from offset 600.
    EXPECT_EQ(undo[0], screen[20][10]);
    EXPECT_EQ(undo[5 * 30 + 7], screen[25][17]);
    POLARC cell;
    // The colours take 30 * 20 = 600 bytes and each cell 8. Row 5, column 7 of the sprite covers
    // scene row 25, column 17, whose relief is (17, -25).
    std::memcpy(&cell, undo + 600 + 8 * (30 * 5 + 7), sizeof cell);
    EXPECT_EQ(cell.h, 17);
    EXPECT_EQ(cell.v, -25);
    xfree(undo);
}

TEST_F(Sprites, DrawsOnlyItsOpaqueColoursAndItsReliefCells) {
    CHECKERED c(4, 3);
    uint8_t* undo;
    showbsprite(100, 50, c.sprite, &undo);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 4; ++k) {
            const bool even = (r + k) % 2 == 0;
            EXPECT_EQ(screen[50 + r][100 + k], even ? 200 + r : scene_before[50 + r][100 + k]);
            EXPECT_EQ(bumpmap[50 + r][100 + k].h, even ? 100 + k : k);
            EXPECT_EQ(bumpmap[50 + r][100 + k].v, even ? -(50 + r) : r);
        }
    }
    // Hiding takes the same place and sprite as showing did, since the undo buffer carries
    // neither. It does not free the buffer.
    hidebsprite(100, 50, c.sprite, undo);
    EXPECT_TRUE(scene_unchanged());
    xfree(undo);
}

// The undo of b was saved with a already drawn. Taking a off first restores the scene, and b's
// undo then puts a's pixels back in columns 10 to 29 of rows 5 to 19.
TEST_F(Sprites, OverlappingSpritesComeOffInReverseOrderOnly) {
    CHECKERED a(30, 20), b(25, 15);
    uint8_t *undo_a, *undo_b;
    showbsprite(0, 0, a.sprite, &undo_a);
    showbsprite(10, 5, b.sprite, &undo_b);
    hidebsprite(0, 0, a.sprite, undo_a);
    hidebsprite(10, 5, b.sprite, undo_b);
    EXPECT_FALSE(scene_unchanged());
    xfree(undo_a), xfree(undo_b);
    // The first half leaves the scene damaged, so the pattern is laid again by hand.
    SetUp();
    showbsprite(0, 0, a.sprite, &undo_a);
    showbsprite(10, 5, b.sprite, &undo_b);
    hidebsprite(10, 5, b.sprite, undo_b);
    hidebsprite(0, 0, a.sprite, undo_a);
    EXPECT_TRUE(scene_unchanged());
    xfree(undo_a), xfree(undo_b);
}

TEST_F(Sprites, WidthZeroDrawsNothing) {
    uint8_t* undo = nullptr;
    // An opaque colour and a real relief, so that drawing even one pixel would show. The undo
    // buffer is still allocated and has to be freed.
    uint8_t pic[1] = {9};
    POLARC relief[1] = {{1, 1}};
    showbsprite(5, 5, BSPRITE{0, 20, pic, relief}, &undo);
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(scene_unchanged());
    xfree(undo);
}

struct PLACE {
    int x, y;
};

TEST_F(Sprites, ClippedToTheScene) {
    // Corners cut off, a single column (-29) or pixel (319, 239) left, places wholly outside, and
    // the ends of int, where adding the sprite's size to x or y would overflow.
    const PLACE places[] = {{-5, -3},
                            {310, 230},
                            {-29, 100},
                            {319, 239},
                            {400, 10},
                            {10, 240},
                            {-100, -100},
                            {INT_MIN, 0},
                            {0, INT_MAX},
                            {INT_MAX, INT_MAX},
                            {INT_MIN + 5, INT_MIN}};
    for (const PLACE& p : places) {
        SetUp();
        CHECKERED c(30, 20);
        uint8_t* undo;
        showbsprite(p.x, p.y, c.sprite, &undo);
        for (int y = 0; y < SCREEN_H; ++y) {
            for (int x = 0; x < SCREEN_W; ++x) {
                // Widened first, because 0 - INT_MIN does not fit an int. At (-5, -3) scene pixel
                // (0, 0) is row 3, column 5 of the sprite: an even sum, so colour 203.
                const long long r = (long long)y - p.y, k = (long long)x - p.x;
                const bool inside = r >= 0 && r < 20 && k >= 0 && k < 30;
                const bool colour = inside && (r + k) % 2 == 0;
                const bool relief = inside && (r + k) % 2 == 1;
                ASSERT_EQ(screen[y][x], colour ? 200 + r : scene_before[y][x])
                    << p.x << "," << p.y << " at " << x << "," << y;
                ASSERT_EQ(bumpmap[y][x].h, relief ? k : x) << p.x << "," << p.y;
            }
        }
        hidebsprite(p.x, p.y, c.sprite, undo);
        EXPECT_TRUE(scene_unchanged()) << p.x << "," << p.y;
        xfree(undo);
    }
}

// The buffer is laid out by the sprite's full size, clipped or not: cells still begin at 600, and
// a visible pixel sits at its own row and column in the sprite.
TEST_F(Sprites, UndoOfAClippedSpriteKeepsItsLayout) {
    CHECKERED c(30, 20);
    uint8_t* undo;
    showbsprite(300, -5, c.sprite, &undo);
    // Row 5 of the sprite is scene row 0; column 19 is scene column 319.
    EXPECT_EQ(undo[5 * 30 + 19], scene_before[0][319]);
    POLARC cell;
    std::memcpy(&cell, undo + 600 + 8 * (30 * 5 + 19), sizeof cell);
    EXPECT_EQ(cell.h, 319);
    EXPECT_EQ(cell.v, 0);
    xfree(undo);
}

// The source comes first, then the destination. Overlapping ranges are copied byte by byte
// upwards, so a destination just after the source repeats its first byte, where memmove would keep
// the text.
TEST(Movedata, CopiesInAscendingOrder) {
    char text[] = "abcdefgh";
    movedata_1(text, text + 4, 3);
    EXPECT_STREQ(text, "abcdabch");
    char run[] = "xyz.....";
    movedata_1(run, run + 1, 7); // each byte copied is read again: the first one spreads
    EXPECT_STREQ(run, "xxxxxxxx");
    movedata_1(run + 3, run, 0);
    EXPECT_STREQ(run, "xxxxxxxx");
}

} // namespace
