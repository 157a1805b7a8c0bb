// The organisers' data tool: every format reads back byte for byte, the demo set is what the
// terminal needs, the tool's errors point at the input to fix, and the music plays.
#include <cstdio>
#include <cstring>
#include <functional>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "formats/votekeys.h"
#include "tests/assets_fixture.h"
#include "tools/quelp-assets/png_io.h"
#include "tools/quelp-assets/raster.h"

using namespace quelp;
using testing::HasSubstr;

TEST_F(AssetsTest, DemoSetHoldsEveryFileTheTerminalOpens) {
    for (const char* name : {"quelp.cmp", "quelp.vte", "quelp.gfx", "quelp.mat", "quelp.bft",
                             "quelp.ft", "quelp.chr", "injust2.s3m"}) {
        EXPECT_TRUE(fs::exists(d(name))) << name;
    }
    EXPECT_EQ(fs::file_size(d("quelp.gfx")), 2u * SCREEN_PIXELS);
    EXPECT_EQ(fs::file_size(d("quelp.mat")), 5120u);
    EXPECT_EQ(read_ballot(d("quelp.vte")), Ballot{});
}

// Reading a file and writing what was read gives the same bytes, for every format.
TEST_F(AssetsTest, EveryFormatRoundTrips) {
    const std::vector<
        std::pair<std::string, std::function<void(const std::string&, const std::string&)>>>
        formats{
            {"quelp.cmp", [](auto& in, auto& out) { write_compos(out, read_compos(in)); }},
            {"quelp.vte", [](auto& in, auto& out) { write_ballot(out, read_ballot(in)); }},
            {"quelp.mat", [](auto& in, auto& out) { write_materials(out, read_materials(in)); }},
            {"quelp.gfx", [](auto& in, auto& out) { write_scene(out, read_scene(in)); }},
            {"quelp.bft", [](auto& in, auto& out) { write_bump_font(out, read_bump_font(in)); }},
            {"quelp.ft", [](auto& in, auto& out) { write_digit_font(out, read_digit_font(in)); }},
            {"quelp.chr", [](auto& in, auto& out) { write_charmap(out, read_charmap(in)); }},
        };
    for (const auto& [name, copy] : formats) {
        copy(d(name), t(name));
        EXPECT_EQ(read_file(t(name)), read_file(d(name))) << name;
    }
}

// What show prints or draws is what the import commands read: the same bytes come back.
TEST_F(AssetsTest, ShownFormsImportBackToTheSameBytes) {
    ToolRun mat = run({"show", d("quelp.mat")});
    ASSERT_EQ(mat.status, 0) << mat.err;
    // Floats as the source writes them, not as their nearest nine digits.
    EXPECT_THAT(mat.out, HasSubstr("\n  1   90  96 112  0.25 1.3 0.5 10\n"));
    EXPECT_THAT(mat.out, HasSubstr("\n 31   30 130  60  0.6 0.5 0.3 10\n"));
    put_text(t("materials.txt"), mat.out);
    ASSERT_EQ(run({"materials", t("materials.txt"), t("quelp.mat")}).status, 0);
    EXPECT_EQ(read_file(t("quelp.mat")), read_file(d("quelp.mat")));

    ToolRun gfx = run({"show", d("quelp.gfx"), "-o", t("scene.png")});
    ASSERT_EQ(gfx.status, 0) << gfx.err;
    EXPECT_EQ(gfx.out.substr(gfx.out.find("wrote")),
              "wrote " + t("scene-materials.png") + "\nwrote " + t("scene-heights.png") + "\n");
    ASSERT_EQ(
        run({"scene", t("scene-materials.png"), t("scene-heights.png"), t("quelp.gfx")}).status, 0);
    EXPECT_EQ(read_file(t("quelp.gfx")), read_file(d("quelp.gfx")));

    ToolRun cmp = run({"show", d("quelp.cmp")});
    ASSERT_EQ(cmp.status, 0) << cmp.err;
    EXPECT_THAT(cmp.out, testing::StartsWith("PC DEMO @ 159 57                # 1\n"));
    EXPECT_THAT(cmp.out, testing::EndsWith("ANIMATION @ 159 210             # 10\n"));
    put_text(t("compos.txt"), cmp.out);
    ASSERT_EQ(run({"compos", t("compos.txt"), t("quelp.cmp"), "--charmap", d("quelp.chr"),
                   "--layout", QUELP_ASSETS_DIR "/layout.txt"})
                  .status,
              0);
    EXPECT_EQ(read_file(t("quelp.cmp")), read_file(d("quelp.cmp")));
}

// Counted from 1 as the tally counts, the names read with the character map beside the
// competition list (the ballot's folder has none).
TEST_F(AssetsTest, BallotIsShownWithTheCompetitionNames) {
    Ballot b{};
    b[size_t(ballot_offset(1, 0, 0))] = 1;
    b[size_t(ballot_offset(1, 0, 1))] = 2;
    b[size_t(ballot_offset(1, 0, 2))] = 3;
    b[size_t(ballot_offset(1, 2, 2))] = 7;
    b[size_t(ballot_offset(20, 1, 0))] = 12; // a foreign value past the list
    write_ballot(t("quelp.vte"), b);
    ToolRun r = run({"show", t("quelp.vte"), "--cmp", d("quelp.cmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(" 2 PC INTRO 64K     1st 123  2nd 000  3rd 007"));
    EXPECT_THAT(r.out, HasSubstr(" 1 PC DEMO          1st 000"));
    EXPECT_THAT(r.out, HasSubstr("21 (no competition 21) 1st 000  2nd ?00"));
}

// A kiosk's ballot, in a ballot folder without a competition list: its visit record shown, the
// list taken from --cmp, as a file or as the data folder that holds it, and compared.
TEST_F(AssetsTest, AKioskBallotShowsItsVisitRecord) {
    setenv("TZ", "UTC", 1);
    std::vector<uint8_t> bytes(BALLOT_BYTES);
    bytes[size_t(ballot_offset(0, 0, 2))] = 4;
    VISIT_RECORD record{};
    std::memcpy(record.magic, VISIT_MAGIC, sizeof VISIT_MAGIC);
    record.time = 1766650000; // 2025-12-25 08:06:40 UTC
    auto list = list_checksum(read_file(d("quelp.cmp")));
    std::memcpy(record.list_checksum, list.data(), list.size());
    std::strcpy(record.terminal, "hall-1");
    const auto* raw = reinterpret_cast<const uint8_t*>(&record);
    bytes.insert(bytes.end(), raw, raw + sizeof record);
    fs::create_directories(t("ballots"));
    write_file(t("ballots/k.vte"), bytes);
    std::string shown = "visit record: 2025-12-25 08:06:40 +0000, terminal hall-1\nlist " +
                        hex(list.data(), list.size()) + ": the list of ";
    for (const std::string& cmp : {d("quelp.cmp"), d("")}) {
        ToolRun r = run({"show", t("ballots/k.vte"), "--cmp", cmp});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(" 1 PC DEMO          1st 004"));
        EXPECT_THAT(r.out, HasSubstr(shown + joined(d(""), "quelp.cmp") + "\n")) << cmp;
    }
    // Another list: the record says it does not count with this one.
    std::vector<uint8_t> other = read_file(d("quelp.cmp"));
    other.back() ^= 1;
    write_file(t("other.cmp"), other);
    fs::copy_file(d("quelp.chr"), t("quelp.chr"));
    ToolRun r = run({"show", t("ballots/k.vte"), "--cmp", t("other.cmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(": not the list of " + t("other.cmp") + " (" +
                                 hex(list_checksum(other).data(), 8) +
                                 "), so the tally does not count it with that list\n"));
    ToolRun none = run({"show", t("ballots/k.vte")});
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.err, HasSubstr("quelp.cmp: no competition list there; --cmp names one, or "
                                    "the data folder that holds it"));
}

// The material picture shows each pixel in its material's colour as a flat surface lit from
// straight above takes it (colour times ambient plus diffuse), so it is no black picture.
TEST_F(AssetsTest, MaterialPictureIsInTheMaterialsColours) {
    ASSERT_EQ(run({"show", d("quelp.gfx"), "-o", t("scene")}).status, 0);
    auto rgb = read_rgb_png(t("scene-materials.png"), SCREEN_W, SCREEN_H);
    Scene s = read_scene(d("quelp.gfx"));
    std::map<int, std::set<uint32_t>> colours;
    for (size_t i = 0; i < rgb.size(); ++i) {
        colours[s.material[i]].insert(rgb[i]);
    }
    for (const auto& [m, seen] : colours) {
        EXPECT_EQ(seen.size(), 1u) << "material " << m;
    }
    // Material 2: 70 92 122 times 0.25 + 1.5; material 8: 200 200 212 times 0.2 + 0.9.
    EXPECT_EQ(*colours[2].begin(), 122u << 16 | 161u << 8 | 213u);
    EXPECT_EQ(*colours[8].begin(), 220u << 16 | 220u << 8 | 233u);
}

// Without -o, show prints what a file holds and writes no file, beside the data or anywhere.
TEST_F(AssetsTest, ShowWritesPicturesOnlyWhereAsked) {
    std::string set = demo_copy("set");
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp)) {
            names.insert(e.path().filename().string());
        }
        for (const auto& e : fs::directory_iterator(set)) {
            names.insert(e.path().filename().string());
        }
        return names;
    };
    const std::set<std::string> before = listing();
    const std::vector<std::pair<std::string, std::string>> cases{
        {"quelp.gfx", "320 by 240 pixels; heights "},
        {"quelp.bft", "40 glyphs of 10 by 15 pixels; materials (pixels): 20 ("},
        {"quelp.ft", "10 digits of 16 by 17 pixels; materials (pixels): 30 ("},
    };
    for (const auto& [file, summary] : cases) {
        ToolRun r = run({"show", joined(set, file)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, testing::StartsWith(summary));
        EXPECT_EQ(listing(), before) << file;
    }
    ToolRun r = run({"show", joined(set, "quelp.ft"), "-o", t("digits.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_rgb_png(t("digits.png"), 640, 68).size(), 640u * 68);
}

// Each picture of a scene is read for what it claims to be: an indexed or grey material
// picture gives its indices or greys, a grey height picture its greys; colour is refused.
TEST_F(AssetsTest, ScenePicturesAreReadForWhatTheyAre) {
    std::vector<uint8_t> indices(SCREEN_PIXELS);
    for (size_t i = 0; i < indices.size(); ++i) {
        indices[i] = uint8_t(i % 7 * 30);
    }
    std::array<uint32_t, 256> coloured{};
    for (uint32_t i = 0; i < 256; ++i) {
        coloured[i] = (255 - i) << 16 | i;
    }
    std::vector<uint32_t> greys(SCREEN_PIXELS), red(SCREEN_PIXELS, 0x808080);
    for (size_t i = 0; i < greys.size(); ++i) {
        greys[i] = uint32_t(indices[i]) * 0x010101;
    }
    red[SCREEN_W * 3 + 5] = 0xFF0000;
    write_indexed_png(t("indexed.png"), indices, SCREEN_W, SCREEN_H, coloured);
    write_grey_png(t("grey.png"), indices, SCREEN_W, SCREEN_H);
    write_rgb_png(t("rgb-greys.png"), greys, SCREEN_W, SCREEN_H);
    write_rgb_png(t("rgb-red.png"), red, SCREEN_W, SCREEN_H);
    struct Case {
        const char* materials;
        const char* heights;
        const char* message; // null: read, the planes as written
    };
    const std::vector<Case> cases{
        {"indexed.png", "grey.png", nullptr},
        {"grey.png", "rgb-greys.png", nullptr},
        {"rgb-greys.png", "grey.png", nullptr},
        {"rgb-red.png", "grey.png",
         "rgb-red.png: the material picture is in colour (pixel 5,3 is 255,0,0); save it with "
         "indexed colours (the index is the material) or in greys"},
        {"grey.png", "rgb-red.png", "rgb-red.png: the height picture is in colour (pixel 5,3"},
        {"grey.png", "indexed.png",
         "indexed.png: the height picture is in colour (pixel 0,0 is 255,0,0); save it in greys"},
        {"fifo.png", "grey.png", "fifo.png: is not a regular file"},
    };
    ASSERT_EQ(mkfifo(t("fifo.png").c_str(), 0600), 0);
    for (const Case& c : cases) {
        ToolRun r = run({"scene", t(c.materials), t(c.heights), t("o.gfx")});
        if (c.message) {
            EXPECT_EQ(r.status, 1) << c.materials << " " << c.heights;
            EXPECT_THAT(r.err, HasSubstr(c.message));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        Scene s = read_scene(t("o.gfx"));
        EXPECT_EQ(s.material, indices) << c.materials;
        EXPECT_EQ(s.height, indices) << c.heights;
    }
}

// The scene leaves the rank fields flat, so the digits read clean, and no name lies on a
// field, on another name or off the scene.
TEST_F(AssetsTest, NamesAndFieldsKeepTheirPlaces) {
    Scene s = read_scene(d("quelp.gfx"));
    for (int top : {150, 172, 194}) {
        std::set<int> heights;
        for (int y = top; y < top + 21; ++y) {
            for (int x = 80; x < 140; ++x) {
                heights.insert(s.height[size_t(y) * SCREEN_W + x]);
            }
        }
        EXPECT_EQ(heights.size(), 1u) << "field at row " << top;
    }
    auto compos = read_compos(d("quelp.cmp"));
    BumpFont f = read_bump_font(d("quelp.bft"));
    ASSERT_GE(compos.size(), 8u);
    struct Box {
        int x1, y1, x2, y2;
    };
    std::vector<Box> boxes{{80, 150, 139, 214}};
    for (const auto& c : compos) {
        int n = int(std::find(std::begin(c.name), std::end(c.name), 0) - std::begin(c.name));
        Box b{c.x, c.y, c.x + n * f.glyph_width() - 1, c.y + f.height - 1};
        EXPECT_TRUE(b.x1 >= 0 && b.y1 >= 0 && b.x2 < SCREEN_W && b.y2 < SCREEN_H);
        for (const Box& o : boxes) {
            EXPECT_FALSE(b.x1 <= o.x2 && o.x1 <= b.x2 && b.y1 <= o.y2 && o.y1 <= b.y2)
                << "name at " << c.x << "," << c.y;
        }
        boxes.push_back(b);
    }
}

// Glyphs have ink, keep a blank last column so neighbours stay apart, and 15 fit half the
// scene; the digits fit the 60 by 21 field three side by side.
TEST_F(AssetsTest, FontsFitTheirPlaces) {
    BumpFont f = read_bump_font(d("quelp.bft"));
    Charmap map = read_charmap(d("quelp.chr"));
    int w = f.glyph_width();
    EXPECT_LE(15 * w, SCREEN_W / 2);
    for (size_t i = 0; i < map.chars.size(); ++i) {
        int ink = 0, last_column = 0, bare_colour = 0;
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < w; ++x) {
                size_t at = size_t(y) * f.width + (i + 1) * w + x;
                ink += f.relief[at] > 0;
                last_column += x == w - 1 && f.relief[at] > 0;
                bare_colour += f.color[at] > 0 && f.relief[at] == 0;
            }
        }
        EXPECT_EQ(ink > 0, map.chars[i] != ' ') << map.chars[i];
        EXPECT_EQ(last_column, 0) << map.chars[i];
        EXPECT_EQ(bare_colour, 0) << map.chars[i];
    }
    DigitFont digits = read_digit_font(d("quelp.ft"));
    EXPECT_LE(3 * digits.glyph_width(), 60);
    EXPECT_LE(digits.height, 21);
    for (int g = 0; g < 10; ++g) {
        int ink = 0;
        for (int y = 0; y < digits.height; ++y) {
            for (int x = 0; x < digits.glyph_width(); ++x) {
                ink += digits.strip[size_t(y) * digits.width + g * digits.glyph_width() + x] > 0;
            }
        }
        EXPECT_GT(ink, 20) << g;
    }
}

TEST_F(AssetsTest, NamesWithoutAPlaceGoDownTheNameArea) {
    put_text(t("layout.txt"), "names 100 20 150 40 18\n");
    put_text(t("compos.txt"), "PC DEMO\nWILD @ 5 6\nmusic\n");
    ASSERT_EQ(run({"compos", t("compos.txt"), t("quelp.cmp"), "--charmap", d("quelp.chr")}).status,
              0);
    auto c = read_compos(t("quelp.cmp"));
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(std::make_pair(c[0].x, c[0].y), std::make_pair(100, 20));
    EXPECT_EQ(std::make_pair(c[1].x, c[1].y), std::make_pair(5, 6));
    EXPECT_EQ(std::make_pair(c[2].x, c[2].y), std::make_pair(100, 38));
    Charmap map = read_charmap(d("quelp.chr"));
    EXPECT_EQ(map.decode(c[2].name, NAME_BYTES), "MUSIC");
    EXPECT_EQ(c[0].name[7], 0);
}

// Each bad input gets one line that names the file (and line) and what is wrong.
TEST_F(AssetsTest, BadInputIsNamedInOneLine) {
    std::string many;
    for (int i = 0; i < 33; ++i) {
        many += "C" + std::to_string(i) + " @ 0 0\n";
    }
    write_grey_png(t("small.png"), std::vector<uint8_t>(100 * 50), 100, 50);
    write_grey_png(t("fine.png"), std::vector<uint8_t>(SCREEN_PIXELS), SCREEN_W, SCREEN_H);
    put_text(t("short.gfx"), "abc");
    struct Case {
        const char* file;
        const char* text; // written to file first, unless null
        std::vector<std::string> args;
        const char* message;
    };
    const std::string lay = "--layout", lay_path = QUELP_ASSETS_DIR "/layout.txt";
    auto compos = [&](const std::string& layout) {
        return std::vector<std::string>{"compos",       t("c.txt"), t("o"), "--charmap",
                                        d("quelp.chr"), lay,        layout};
    };
    const std::vector<Case> cases{
        {"c.txt", "PC DEMO\nABCDEFGHIJKLMNOP\n", compos(lay_path),
         "c.txt:2: \"ABCDEFGHIJKLMNOP\" has 16 glyphs, a name has at most 15"},
        {"c.txt", "PC DEMO!\n", compos(lay_path), "c.txt:1: the font has no glyph for '!'"},
        {"c.txt", many.c_str(), compos(lay_path), "c.txt:33: more than 32 competitions"},
        {"l.txt", "names 0 0 100 30 15\n", {}, nullptr},
        {"c.txt", "A\nB\nC\n", compos(t("l.txt")),
         "c.txt:3: no room left in the name area for \"C\""},
        {"c.txt", "WILD @ 3\n", compos(lay_path),
         "c.txt:1: a place is written \"@ X Y\" at the end of the line"},
        {nullptr,
         nullptr,
         {"scene", t("small.png"), t("fine.png"), t("o")},
         "small.png: the picture is 100 by 50 pixels, it must be 320 by 240"},
        {nullptr, nullptr, {"scene", t("fine.png"), t("none.png"), t("o")}, "none.png"},
        {"m.txt",
         "1 10 20 30 0.5 0.5 0.5 4\n2 10 20 30 0.5 x 1 4\n",
         {"materials", t("m.txt"), t("o")},
         "m.txt:2: diffuse \"x\" is not a number"},
        {"m.txt",
         "\n\n7 10 20 30 0.5 0.5\n",
         {"materials", t("m.txt"), t("o")},
         "m.txt:3: expected INDEX RED GREEN BLUE AMBIENT DIFFUSE SPECULAR EXPONENT, found 6 words"},
        {"m.txt",
         "256 10 20 30 0.5 0.5 0.5 4\n",
         {"materials", t("m.txt"), t("o")},
         "m.txt:1: index 256 is outside 0 to 255"},
        {"m.txt",
         "4 300 20 30 0.5 0.5 0.5 4\n",
         {"materials", t("m.txt"), t("o")},
         "m.txt:1: red 300 is outside 0 to 255"},
        {"m.txt",
         "4 1 2 3 0 0 0 1 # a\n# b\n4 1 2 3 0 0 0 1\n",
         {"materials", t("m.txt"), t("o")},
         "m.txt:3: material 4 is already defined on line 1"},
        {"y.txt",
         "surface 2 1\nbanner 3\n",
         {"scene", lay, t("y.txt"), t("o")},
         "y.txt:2: unknown keyword \"banner\""},
        {nullptr,
         nullptr,
         {"show", t("short.gfx")},
         "short.gfx: too short for a picture and a height map"},
        {"k.txt", "ABCA\n", {"font", t("o"), "--charmap", t("k.txt")}, "k.txt: 'A' appears twice"},
    };
    for (const Case& c : cases) {
        if (c.text) {
            put_text(t(c.file), c.text);
        }
        if (c.args.empty()) {
            continue;
        }
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(AssetsTest, MalformedCommandLinesGiveUsage) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"paint"}, {"compos"}, {"show", "x.txt"}, {"ballot", "-o"}}) {
        ToolRun r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("usage: quelp-assets"));
    }
}

// libopenmpt loads the module without a warning, and it plays a minute before repeating.
TEST_F(AssetsTest, MusicLoadsCleanlyAndLastsAMinute) {
    std::ostringstream log;
    openmpt::module m(read_file(d("injust2.s3m")), log);
    EXPECT_EQ(m.get_metadata("type"), "s3m");
    EXPECT_GE(m.get_num_channels(), 4);
    EXPECT_GE(m.get_duration_seconds(), 60.0);
    EXPECT_GE(m.get_num_samples(), 4);
    EXPECT_THAT(log.str(), testing::Not(HasSubstr("arning"))) << log.str();
    // Something is heard from the first second on.
    std::vector<float> buffer(48000 * 2);
    size_t frames = m.read_interleaved_stereo(48000, 48000, buffer.data());
    ASSERT_EQ(frames, 48000u);
    float peak = 0;
    for (float v : buffer) {
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);
}

// A player we did not write reads it without a complaint.
TEST_F(AssetsTest, MusicPlaysInOpenmpt123) {
    if (std::system("command -v openmpt123 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openmpt123 is not installed";
    }
    std::string command = "openmpt123 --info '" + d("injust2.s3m") + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) {
        out.append(buf, n);
    }
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_THAT(out, HasSubstr("Scream Tracker 3"));
    EXPECT_THAT(out, testing::ContainsRegex("Duration\\.*: 0?1:[0-9][0-9]"));
    EXPECT_THAT(out, testing::Not(testing::ContainsRegex("[Ww]arning|[Ee]rror")));
}

TEST_F(AssetsTest, CharacterMapWrittenOnDosReadsTheSame) {
    std::string chars = read_charmap(d("quelp.chr")).chars;
    put_text(t("dos.chr"), chars + "\r\n");
    EXPECT_EQ(read_charmap(t("dos.chr")).chars, chars);
}

// The preview shades the set as the terminal does: bright under the light, dim far from it.
TEST_F(AssetsTest, PreviewIsLitWhereTheLightIs) {
    ToolRun r = run({"preview", demo, "--light", "40,135", "--zoom", "1", "-o", t("p.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rgb = read_rgb_png(t("p.png"), SCREEN_W, SCREEN_H);
    EXPECT_GT(rgb[135 * SCREEN_W + 40] >> 16, 150u);
    EXPECT_LT(rgb[66 * SCREEN_W + 290] >> 16, 60u);
}

// compos takes the layout and character map beside its source, else the tool's own (saying
// so), whatever the current folder holds.
TEST_F(AssetsTest, ComposFindsItsSourcesBesideItElseTheToolsOwn) {
    put_text(t("compos.txt"), "PC DEMO\nWILD\n");
    ToolRun own = run({"compos", t("compos.txt"), t("own.cmp")});
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_THAT(own.err, HasSubstr("layout.txt: none in " + tmp + ", the tool's own: "));
    EXPECT_THAT(own.err, HasSubstr("charmap.txt: none in " + tmp + ", the tool's own: "));
    auto c = read_compos(t("own.cmp"));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(std::make_pair(c[1].x, c[1].y), std::make_pair(159, 74)); // the demo's name area

    put_text(t("layout.txt"), "names 100 20 150 40 18\n");
    put_text(t("charmap.txt"), "WILDPCEMO \n");
    ToolRun beside = run({"compos", t("compos.txt"), t("beside.cmp")});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.err, "");
    c = read_compos(t("beside.cmp"));
    EXPECT_EQ(std::make_pair(c[1].x, c[1].y), std::make_pair(100, 38));
    EXPECT_EQ(c[1].name[0], 1); // W is the first character of the map beside
}

// --select counts from 1, as the tally does: 1 flattens the first name and no other.
TEST_F(AssetsTest, PreviewSelectsCompetitionsCountedFromOne) {
    ASSERT_EQ(run({"preview", demo, "--zoom", "1", "-o", t("none.png")}).status, 0);
    ASSERT_EQ(run({"preview", demo, "--zoom", "1", "--select", "1", "-o", t("one.png")}).status, 0);
    auto none = read_rgb_png(t("none.png"), SCREEN_W, SCREEN_H);
    auto one = read_rgb_png(t("one.png"), SCREEN_W, SCREEN_H);
    auto compos = read_compos(d("quelp.cmp"));
    auto differ = [&](const COMPO& c) {
        int n = 0;
        for (int y = c.y; y < c.y + 15; ++y) {
            for (int x = c.x; x < c.x + 70; ++x) {
                n += none[size_t(y) * SCREEN_W + x] != one[size_t(y) * SCREEN_W + x];
            }
        }
        return n;
    };
    EXPECT_GT(differ(compos[0]), 50);
    EXPECT_EQ(differ(compos[1]), 0);

    ToolRun zero = run({"preview", demo, "--select", "0", "-o", t("zero.png")});
    EXPECT_EQ(zero.status, 2);
    EXPECT_THAT(zero.err, HasSubstr("--select takes 1 to 32, not \"0\""));
    ToolRun past = run({"preview", demo, "--select", "11", "-o", t("past.png")});
    EXPECT_EQ(past.status, 1);
    EXPECT_THAT(past.err, HasSubstr("--select 11: the list has 10 competitions"));
}

// A name may stand anywhere an int reaches; flattening the selected one stays in the scene.
TEST_F(AssetsTest, PreviewSelectsANameFarOffTheScene) {
    std::string set = demo_copy("set");
    auto compos = read_compos(joined(set, "quelp.cmp"));
    compos[0].y = 2147483640;
    compos[1].x = -2147483647;
    write_compos(joined(set, "quelp.cmp"), compos);
    for (const char* select : {"1", "2"}) {
        ToolRun r = run({"preview", set, "--select", select, "-o", t("far.png")});
        EXPECT_EQ(r.status, 0) << select << ": " << r.err;
    }
}

// A preview is a picture, written only where -o names it: never into the data folder.
TEST_F(AssetsTest, PreviewWritesOnlyWhereAsked) {
    std::string set = demo_copy("set");
    ToolRun r = run({"preview", set});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("preview writes a picture: name it with -o OUT.png"));
    EXPECT_FALSE(fs::exists(joined(set, "preview.png")));
}

// --help and help list every command; help COMMAND and COMMAND --help give its options.
TEST_F(AssetsTest, HelpSaysEveryCommandAndItsOptions) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
        ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "");
        for (const Command& c : command_table()) {
            EXPECT_THAT(r.out, HasSubstr("\n  " + c.name + " " + c.synopsis + "\n")) << c.name;
        }
    }
    for (const Command& c : command_table()) {
        ToolRun help = run({"help", c.name});
        ToolRun flag = run({c.name, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(flag.status, 0);
        EXPECT_EQ(help.out, flag.out);
        EXPECT_THAT(help.out, testing::StartsWith("usage: quelp-assets " + c.name + " "));
        for (const std::string& option : c.options) {
            EXPECT_THAT(help.out, testing::ContainsRegex("  -?-" + option + " ")) << c.name;
        }
        for (const std::string& flag_name : c.flags) {
            EXPECT_THAT(help.out, HasSubstr("  --" + flag_name + " ")) << c.name;
        }
    }
    ToolRun unknown = run({"compos", "a.txt", "b.cmp", "--chrmap", "x"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("compos takes no option --chrmap"));
    EXPECT_THAT(unknown.err, HasSubstr("usage: quelp-assets compos SRC.txt OUT.cmp"));
    EXPECT_EQ(run({"help", "paint"}).status, 2);
}

TEST_F(AssetsTest, VersionIsOneLine) {
    ToolRun r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, testing::MatchesRegex("quelp-assets [0-9]+\\.[0-9]+\\.[0-9]+"
                                             "( \\(revision [0-9a-f]{12}(-dirty)?\\))?\n"));
    EXPECT_EQ(r.err, "");
}

// What a layout text may ask is bounded before any of it is drawn: its size, its length and
// its width, which must fit the scene. Each refusal is one line naming the layout's line.
TEST_F(AssetsTest, LayoutTextsAreBoundedBeforeTheyAreDrawn) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"text 10 0 0 200 left 3 " + std::string(300, 'W'),
         "y.txt:2: the text has 300 characters, at most 100 fit the scene"},
        {"text 10 0 0 40 left 3 " + std::string(60, 'W'),
         "y.txt:2: the text is [0-9]+ pixels wide at size 40, wider than the 320-pixel scene; "
         "make it smaller or shorter"},
        {"text 10 0 0 201 left 3 W", "y.txt:2: size 201 is outside 4 to 200"},
    };
    for (const auto& [line, message] : cases) {
        put_text(t("y.txt"), "surface 2 1\n" + line + "\n");
        ToolRun r = run({"scene", "--layout", t("y.txt"), t("o.gfx")});
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_THAT(r.err, testing::ContainsRegex(message));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// SDL_ttf gives no reason for a line too wide to draw; the message gives one.
TEST_F(AssetsTest, TypeThatCannotBeDrawnSaysWhy) {
    try {
        render_text(DEFAULT_TTF, 200, std::string(700, 'W'), 4);
        FAIL() << "a line of 700 glyphs at 800 pixels was drawn";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(DEFAULT_TTF) + ": cannot draw the text at 800 pixels");
    }
}

// What counts as a ballot with votes, which no command replaces unasked: a .vte file with a
// digit other than 0 in its 288, or a ballot under another name (its size, or the kiosk's
// record after it, and digits alone). A scene starts with small indices too, and is none.
TEST_F(AssetsTest, BallotsWithVotesAreKnownUnderAnyName) {
    std::vector<uint8_t> digits(288, 0), foreign(288, 0), kiosk;
    digits[100] = 7;
    foreign[100] = 7;
    foreign[5] = 12;
    kiosk = digits;
    kiosk.insert(kiosk.end(), VISIT_MAGIC, VISIT_MAGIC + sizeof VISIT_MAGIC);
    kiosk.resize(288 + sizeof(VISIT_RECORD), 0xEE);
    std::vector<uint8_t> tail_only(288, 0);
    tail_only.push_back(5);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool votes;
    };
    const std::vector<Case> cases{
        {"fresh.vte", std::vector<uint8_t>(288), false},
        {"voted.vte", digits, true},
        {"SHOUT.VTE", digits, true},
        {"short.vte", {0, 0, 3}, true},
        {"tail.vte", tail_only, false},
        {"foreign.vte", foreign, true},
        {"linked.png", digits, true},
        {"kiosk.bin", kiosk, true},
        {"foreign.png", foreign, false},
        {"empty.png", std::vector<uint8_t>(288), false},
        {"longer.png", std::vector<uint8_t>(300, 1), false},
        {"quelp.gfx", read_file(d("quelp.gfx")), false},
    };
    for (const Case& c : cases) {
        write_file(t(c.name), c.bytes);
        EXPECT_EQ(holds_votes(t(c.name)), c.votes) << c.name;
    }
    fs::create_directory(t("folder.vte"));
    EXPECT_FALSE(holds_votes(t("folder.vte")));
    EXPECT_FALSE(holds_votes(t("missing.vte")));
}
