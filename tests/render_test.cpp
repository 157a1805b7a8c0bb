// The bump renderer: table entries that depend on the evaluation rules, the fast table build
// against the literal one, shading against a per-pixel reference, the palette and bump map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "render/tables.h"
#include "tests/literal_tables.h"

namespace {

// Builds the renderer's global tables once for a suite, not for each test, and the fixtures
// derived from it inherit that. Its tests share angle_table, dangle_table, palette and bumpmap, so
// a test that changes a table others read has to put it back.
class Renderer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { renderer_init(BUMP_SCALE); }
    static void TearDownTestSuite() { renderer_exit(); }
};

// One expected table entry; the angle table has a single index, so its cases use k and leave j at
// 0.
struct TABLE_CASE {
    int j, k, value;
};

TEST_F(Renderer, AngleTableEntries) {
    // Index 320 is straight under the light and a full turn is 512. Entry 340 is atan(20/20), an
    // eighth of a turn: 64. Angles round down before they wrap: one column off is 4.07, so entry
    // 321 is 4, while entry 319 goes from -4.07 to -5, stored as 507.
    const TABLE_CASE cases[] = {{0, 320, 0},   {0, 340, 64},  {0, 300, 447}, {0, 0, 389},
                                {0, 639, 122}, {0, 319, 507}, {0, 321, 4},   {0, 559, 121}};
    for (const TABLE_CASE& c : cases) {
        EXPECT_EQ(angle_table[c.k], c.value) << "entry " << c.k;
    }
}

TEST_F(Renderer, DangleTableEntries) {
    // Index 447 is the angle -65 in 9 bits. It gives 65 where 65 itself gives 64, so the table is
    // not mirrored about 0 and both sides need a case.
    const TABLE_CASE cases[] = {{0, 0, 0},   {0, 1, 1},    {0, 3, 2},   {0, 64, 63},
                                {0, 65, 64}, {0, 447, 65}, {1, 1, 1},   {64, 64, 77},
                                {64, 0, 63}, {447, 0, 65}, {256, 0, 0}, {128, 128, 128}};
    for (const TABLE_CASE& c : cases) {
        EXPECT_EQ(dangle_table[c.j][c.k], c.value) << "[" << c.j << "][" << c.k << "]";
    }
}

TEST_F(Renderer, DangleRows128And384) {
    for (int k = 0; k < 512; ++k) {
        EXPECT_EQ(dangle_table[128][k], 128) << k;
        // 384 is -128 in 9 bits, yet its row holds 127; the one 128 in it comes from column 128.
        EXPECT_EQ(dangle_table[384][k], k == 128 ? 128 : 127) << k;
    }
}

TEST_F(Renderer, DangleIsSymmetricAndReaches128OnlyOnRowAndColumn128) {
    for (int j = 0; j < 512; ++j) {
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(dangle_table[j][k], dangle_table[k][j]) << j << "," << k;
            ASSERT_GE(dangle_table[j][k], 0);
            // Comparing two truths checks both directions: 128 appears on that row and column, and
            // nowhere else. ASSERT stops at the first bad entry instead of reporting up to 262144
            // of them.
            ASSERT_EQ(dangle_table[j][k] == 128, j == 128 || k == 128) << j << "," << k;
        }
    }
}

TEST_F(Renderer, TablesMatchTheLiteralEvaluationEntryForEntry) {
    // On the heap, as the tables hold more than 262144 entries.
    auto literal = std::make_unique<LITERAL_TABLES>();
    literal_init_tables(literal.get());
    for (int k = 0; k < 640; ++k) {
        ASSERT_EQ(angle_table[k], literal->angle[k]) << "angle_table[" << k << "]";
    }
    for (int j = 0; j < 512; ++j) {
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(dangle_table[j][k], literal->dangle[j][k]) << "[" << j << "][" << k << "]";
        }
    }
}

TEST_F(Renderer, CosineTableAndScale) {
    EXPECT_EQ(bump_scale, 20);
    // Entry k is cos(k pi/256), so 64 is an eighth of a turn and 256 half a turn. The comparison
    // is exact, not within a tolerance.
    EXPECT_EQ(costab[0], 1.0f);
    EXPECT_EQ(costab[64], 0.70710677f);
    EXPECT_EQ(costab[127], 0.012271538f);
    EXPECT_EQ(costab[256], -1.0f);
}

TEST_F(Renderer, AngleTableForAnotherLightHeight) {
    init_angle_table(40);
    // Both entries are read before the table is rebuilt. With the light at 40, 40 columns away is
    // again 45 degrees, hence 64.
    const int at_40 = angle_table[360], at_20 = angle_table[340];
    // Puts back the height the other tests of the suite expect; the last check confirms it.
    init_angle_table(20);
    EXPECT_EQ(at_40, 64);
    EXPECT_EQ(at_20, 37); // atan(20 / 40)
    EXPECT_EQ(angle_table[340], 64);
}

// The shader as its rules read, pixel by pixel.
void reference_showbump(uint16_t* out) {
    for (int i = 0; i < SCREEN_H; ++i) {
        for (int h = 0; h < SCREEN_W; ++h) {
            // The index stays within 0 to 639 as long as the light is no more than 320 right of or
            // below the pixel and no more than 319 the other way. The mask wraps a negative
            // difference into one turn: -1 becomes 511.
            const int ax = (angle_table[h - mouse_data->x + 320] - bumpmap[i][h].h) & 0x1FF;
            const int ay = (angle_table[i - mouse_data->y + 320] - bumpmap[i][h].v) & 0x1FF;
            // Entry 0 gives level 1, so level 0 is not used here, and entries 126, 127 and 128 all
            // end at 127, the last level of the palette.
            const int level = std::min(dangle_table[ay][ax] + 1, 127);
            out[i * SCREEN_W + h] = palette[level][screen[i][h]];
        }
    }
}

// Replaces the scene and the palette with ones whose output can be read back as numbers, and
// lights them with a mouse position the test sets.
class Shading : public Renderer {
  protected:
    MOUSE_DATA mouse{};
    void SetUp() override {
        std::memset(bumpmap, 0, sizeof bumpmap);
        std::memset(screen, 0, sizeof screen);
        // Each pixel then shows its shade level, plus the material in the high byte.
        for (int l = 0; l < 128; ++l) {
            for (int m = 0; m < 256; ++m) {
                // Material 3 at level 64 becomes 0x0340, so a pixel tells which palette entry it
                // was taken from.
                palette[l][m] = uint16_t(m << 8 | l);
            }
        }
        mouse_data = &mouse;
    }
    // The mouse is a member of the fixture and goes with it, so the global pointer must not
    // outlast the test.
    void TearDown() override { mouse_data = nullptr; }
    static int level_at(int row, int column) { return dblbuffer[row * SCREEN_W + column] & 0xFF; }
};

TEST_F(Shading, FlatSceneLevelsAroundTheLight) {
    struct LIGHT {
        int mx, my;
    };
    const LIGHT lights[] = {{100, 50}, {160, 120}, {30, 200}};
    for (const auto& light : lights) {
        mouse.x = light.mx;
        mouse.y = light.my;
        showbump();
        // Both angles are 0 here, entry 0, level 1. Twenty to the right the angle is 64, entry 63,
        // level 64; twenty to the left it is 447, entry 65, level 66.
        EXPECT_EQ(level_at(light.my, light.mx), 1);
        EXPECT_EQ(level_at(light.my, light.mx + 20), 64);
        EXPECT_EQ(level_at(light.my, light.mx - 20), 66);
        EXPECT_EQ(level_at(light.my + 20, light.mx), 64);
        EXPECT_EQ(level_at(light.my - 20, light.mx), 66);
    }
}

TEST_F(Shading, CombinedAnglesOf127And128GiveLevel127) {
    mouse.x = 160;
    mouse.y = 120;
    // Under the light both light angles are 0, so the bump angles alone pick the entry.
    struct BUMP {
        int32_t h, v;
    };
    // The shader subtracts the bump angle, so -128 looks up index 128 and -384 looks up 384. The
    // first two cases reach entry 128, the other two entry 127.
    const BUMP bumps[] = {{0, -128}, {-128, 0}, {-384, 0}, {-1, -384}};
    for (const auto& bump : bumps) {
        bumpmap[120][160] = POLARC{bump.h, bump.v};
        showbump();
        const int entry = dangle_table[-bump.v & 0x1FF][-bump.h & 0x1FF];
        // Makes sure the case really reaches the clamp; a smaller entry would test nothing here.
        ASSERT_GE(entry, 127);
        EXPECT_EQ(level_at(120, 160), 127) << bump.h << "," << bump.v;
    }
}

TEST_F(Shading, MatchesThePerPixelRulesOnAnyScene) {
    // A fixed seed gives the same scene on each run, so a failing pixel can be found again.
    std::mt19937 random(7);
    for (auto& row : bumpmap) {
        for (POLARC& cell : row) {
            // Mostly the small angles of real scenes, sometimes any 32-bit value.
            const bool wild = random() % 16 == 0;
            // The remainder is made signed before 6 is taken off, which gives -6 to 6; left
            // unsigned it would wrap below zero.
            cell.h = wild ? int32_t(random()) : int32_t(random() % 13) - 6;
            cell.v = wild ? int32_t(random()) : int32_t(random() % 13) - 6;
        }
    }
    for (auto& row : screen) {
        for (uint8_t& m : row) {
            m = uint8_t(random());
        }
    }
    struct LIGHT {
        int mx, my;
    };
    // The outer positions reach both ends of the angle table: light column 320 with pixel 0 reads
    // entry 0, and light row -80 with pixel row 239 reads entry 639.
    const LIGHT lights[] = {{0, 0}, {319, 239}, {320, -80}, {0, 320}, {157, 93}};
    auto expected = std::make_unique<uint16_t[]>(SCREEN_W * SCREEN_H);
    for (const auto& light : lights) {
        mouse.x = light.mx;
        mouse.y = light.my;
        showbump();
        reference_showbump(expected.get());
        for (int p = 0; p < SCREEN_W * SCREEN_H; ++p) {
            ASSERT_EQ(dblbuffer[p], expected[p])
                << "pixel " << p << ", light " << light.mx << "," << light.my;
        }
    }
}

// A material lit at one level, and the pixel expected with 5 bits of red, 6 of green and 5 of
// blue.
struct PHONG_CASE {
    MATERIAL material;
    int level;
    RGBTRIPEL light;
    uint16_t pixel;
};

TEST_F(Renderer, PhongCases) {
    const MATERIAL white_diffuse{{255, 255, 255}, 0, 0, 1, 0, 0};
    const MATERIAL highlight{{0, 0, 0}, 0, 0, 0, 1, 0};
    const MATERIAL ambient_256{{128, 128, 128}, 0, 2, 0, 0, 0};
    const MATERIAL ambient_257{{1, 1, 1}, 0, 257, 0, 0, 0};
    const MATERIAL below_zero{{3, 0, 0}, 0, -1, 0, 0, 0};
    // White at level 64 is 255 x 0.7071 = 180, or 22, 45 and 22 in 5, 6 and 5 bits: 0xB5B6. Sums
    // of 256 and 257 stop at 255 rather than wrapping to 0 and 1. With exponent 0 the highlight is
    // the same at each level.
    const PHONG_CASE cases[] = {
        {white_diffuse, 0, {0, 0, 0}, 0xFFFF},   {white_diffuse, 64, {0, 0, 0}, 0xB5B6},
        {highlight, 0, {250, 250, 0}, 0xFFC0},   {highlight, 90, {250, 250, 0}, 0xFFC0},
        {highlight, 127, {250, 250, 0}, 0xFFC0}, {highlight, 17, {250, 0, 0}, 0xF800},
        {ambient_256, 5, {0, 0, 0}, 0xFFFF},     {ambient_257, 5, {0, 0, 0}, 0xFFFF},
        {below_zero, 5, {0, 0, 0}, 0xF800}, // -3 keeps its low 8 bits, 0xFD
    };
    for (const PHONG_CASE& c : cases) {
        EXPECT_EQ(phong(c.material, c.level, &c.light.r), c.pixel)
            << "level " << c.level << ", expected 0x" << std::hex << c.pixel;
    }
}

TEST_F(Renderer, SpecularExponentUsesTheCosineOfTheLevel) {
    const MATERIAL shiny{{0, 0, 0}, 0, 0, 0, 1, 2};
    // The half is cut off: 127 keeps 15 in the 5-bit channels, where 128 would give 16.
    const RGBTRIPEL light{255, 255, 255};
    // cos(64 pi/256) squared is one half: 127.5 of 255 in every channel.
    EXPECT_EQ(phong(shiny, 64, &light.r), (120 << 8) | (124 << 3) | (127 >> 3));
}

TEST_F(Renderer, Mat2wpalFillsEachMaterialsColumn) {
    static MATLIST list;
    // The list is static and keeps its contents between runs in one process. A zeroed material
    // comes out as pixel 0 at each level, which the loop below relies on.
    std::memset(list, 0, sizeof list);
    list[7] = MATERIAL{{200, 100, 50}, 0, 0.25f, 0.5f, 0.75f, 8};
    const RGBTRIPEL light{250, 250, 0};
    mat2wpal(list, &light.r);
    for (int l = 0; l < 128; ++l) {
        for (int m = 0; m < 256; ++m) {
            ASSERT_EQ(palette[l][m], m == 7 ? phong(list[7], l, &light.r) : 0)
                << "level " << l << ", material " << m;
        }
    }
    // The loop compares with phong itself, so it would also pass if both ignored the level; this
    // rules that out.
    EXPECT_NE(palette[1][7], palette[100][7]);
}

TEST_F(Renderer, Mat2wpalAgreesWithPhongWhereExponentsChange) {
    static MATLIST list;
    for (int i = 0; i < 256; ++i) {
        // The exponent holds for three materials, then steps on, and falls from 6 back to 0 at
        // material 21. Anything carried over wrongly from one exponent to the next shows as a
        // mismatch.
        list[i] = MATERIAL{{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)},
                           0,
                           0.05f * (i % 5),
                           0.9f,
                           0.6f,
                           (i / 3) % 7};
    }
    const RGBTRIPEL light{250, 120, 30};
    mat2wpal(list, &light.r);
    for (int m = 0; m < 256; ++m) {
        for (int l = 0; l < 128; ++l) {
            ASSERT_EQ(palette[l][m], phong(list[m], l, &light.r))
                << "level " << l << ", material " << m;
        }
    }
}

// The height picture is shared by the suite and cleared before each test, so a test sets just the
// heights it needs.
class BumpMap : public Renderer {
  protected:
    static inline PICTURE heights;
    void SetUp() override { std::memset(heights, 0, sizeof heights); }
};

TEST_F(BumpMap, SlopeAnglesBeforeDivision) {
    struct CASE {
        int d, angle;
    };
    // The angle is atan(d) with 512 to a turn, fraction dropped: atan(2) is 90.2 and gives 90.
    const CASE cases[] = {{0, 0},    {1, 64},   {2, 90},    {3, 101},
                          {10, 119}, {11, 120}, {255, 127}, {-1, -64}};
    for (const auto& c : cases) {
        EXPECT_EQ(slope_angle(c.d), c.angle) << c.d;
    }
}

TEST_F(BumpMap, StoredAngleOfEachNeighbourDifference) {
    const int diffs[] = {0, 1, 2, 3, 10, 11, 255, -1, -2, -10, -11, -255};
    // The slope angle divided by 20, cut towards zero: a difference of 2 gives 90 / 20 = 4, 10
    // gives 119 / 20 = 5, 11 gives 120 / 20 = 6, and -1 gives -64 / 20 = -3.
    const int stored[] = {0, 3, 4, 5, 5, 6, 6, -3, -4, -5, -6, -6};
    for (int c = 0; c < 12; ++c) {
        std::memset(heights, 0, sizeof heights);
        const int d = diffs[c];
        // The cell at (100, 100) sees d across and d downwards.
        heights[100][101] = heights[101][100] = uint8_t(d > 0 ? d : 0);
        // Heights are unsigned bytes, so a negative difference is made by raising the left and
        // upper neighbours instead.
        heights[100][99] = heights[99][100] = uint8_t(d < 0 ? -d : 0);
        hight2bump(&heights);
        EXPECT_EQ(bumpmap[100][100].h, stored[c]) << "d = " << d;
        EXPECT_EQ(bumpmap[100][100].v, stored[c]) << "d = " << d;
    }
}

TEST_F(BumpMap, SingleRaisedPixel) {
    heights[50][60] = 1;
    hight2bump(&heights);
    EXPECT_EQ(bumpmap[50][59].h, 3);
    EXPECT_EQ(bumpmap[50][61].h, -3);
    EXPECT_EQ(bumpmap[49][60].v, 3);
    EXPECT_EQ(bumpmap[51][60].v, -3);
    // A cell compares its two neighbours and not its own height, so the raised pixel itself stays
    // flat.
    EXPECT_EQ(bumpmap[50][60].h, 0);
    EXPECT_EQ(bumpmap[50][60].v, 0);
    int tilted = 0;
    for (const auto& row : bumpmap) {
        for (const POLARC& cell : row) {
            tilted += (cell.h != 0) + (cell.v != 0);
        }
    }
    // Counts both components over the whole map, so a tilt anywhere but in the four cells above
    // fails.
    EXPECT_EQ(tilted, 4);
}

TEST_F(BumpMap, RampRisingOnePerColumn) {
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            heights[y][x] = uint8_t(std::min(x, 200));
        }
    }
    hight2bump(&heights);
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            // Inside the ramp the neighbours differ by 2, which stores 4. At column 200 the right
            // one has stopped rising, the difference is 1 and 3 is stored.
            const int expected = x < 200 ? 4 : x == 200 ? 3 : 0;
            ASSERT_EQ(bumpmap[y][x].h, expected) << y << "," << x;
            ASSERT_EQ(bumpmap[y][x].v, 0) << y << "," << x;
        }
    }
}

TEST_F(BumpMap, EdgeCellsCopyTheirSourceAndIgnoreTheirOwnHeights) {
    std::mt19937 random(3);
    for (auto& row : heights) {
        for (uint8_t& h : row) {
            h = uint8_t(random());
        }
    }
    hight2bump(&heights);
    auto same = [](int y0, int x0, int y1, int x1) {
        return bumpmap[y0][x0].h == bumpmap[y1][x1].h && bumpmap[y0][x0].v == bumpmap[y1][x1].v;
    };
    // Rows 0 and 239 are left out because the corners copy diagonally, from [1][1] and its
    // counterparts, as checked further down.
    for (int y = 1; y < SCREEN_H - 1; ++y) {
        EXPECT_TRUE(same(y, 0, y, 1)) << y;
        EXPECT_TRUE(same(y, 319, y, 318)) << y;
    }
    for (int x = 1; x < SCREEN_W - 1; ++x) {
        EXPECT_TRUE(same(0, x, 1, x)) << x;
        EXPECT_TRUE(same(239, x, 238, x)) << x;
    }
    EXPECT_TRUE(same(0, 0, 1, 1));
    EXPECT_TRUE(same(0, 319, 1, 318));
    EXPECT_TRUE(same(239, 0, 238, 1));
    EXPECT_TRUE(same(239, 319, 238, 318));
    // A height on the outer frame reaches only its interior neighbour's slope.
    std::memset(heights, 0, sizeof heights);
    heights[0][0] = heights[0][150] = heights[120][319] = 255;
    hight2bump(&heights);
    EXPECT_EQ(bumpmap[1][150].v, -6);
    EXPECT_EQ(bumpmap[120][318].h, 6);
    EXPECT_EQ(bumpmap[0][150].v, -6); // copied from [1][150]
    // The corner copies [1][1], whose four neighbours do not include [0][0], so the raised corner
    // has no effect.
    EXPECT_EQ(bumpmap[0][0].h, 0);
    EXPECT_EQ(bumpmap[0][0].v, 0);
}

TEST_F(BumpMap, FlatMapGivesZeros) {
    std::memset(heights, 77, sizeof heights);
    // Fills the map with non-zero cells first, so a cell hight2bump failed to write would show.
    std::memset(bumpmap, 0x55, sizeof bumpmap);
    hight2bump(&heights);
    for (const auto& row : bumpmap) {
        for (const POLARC& cell : row) {
            ASSERT_TRUE(cell.h == 0 && cell.v == 0);
        }
    }
}

} // namespace
