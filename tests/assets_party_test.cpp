// quelp-assets for a party: new makes the sources, build makes the data files from them and
// only what changed, check names every mistake with its fix, no command replaces a ballot that
// holds votes, and votekeys and slips make and print the party's keys.
#include <cmath>
#include <functional>
#include <map>
#include <regex>

#include "formats/data_file.h"
#include "formats/votekeys.h"
#include "tests/assets_fixture.h"
#include "tests/program_output.h"
#include "tools/quelp-assets/commands.h"
#include "tools/quelp-assets/png_io.h"

using namespace quelp;
using testing::HasSubstr;

namespace {

// The names that new writes into a party's folder, in the order its refusal lists them. They are
// compared with the files of default_assets(), so an entry here needs a file of the same name
// there.
const char* const SOURCES[] = {"compos.txt", "materials.txt", "layout.txt", "charmap.txt",
                               "README.txt"};
// The files a first build leaves in the folder. The eight entries match the "8 made" of that run;
// later runs count only six, so a change to this table also touches the literal counts in the
// build tests.
const char* const MADE[] = {"quelp.cmp", "quelp.mat", "quelp.gfx", "quelp.bft",
                            "quelp.chr", "quelp.ft",  "quelp.vte", "injust2.s3m"};

// Reads the write time of each file in MADE. This overload of last_write_time throws when a file
// is missing, so a call also proves that the whole set exists. Two such maps compared with == show
// whether a file was written again, even with the same bytes.
std::map<std::string, fs::file_time_type> times(const std::string& dir) {
    std::map<std::string, fs::file_time_type> t;
    for (const char* name : MADE) {
        t[name] = fs::last_write_time(joined(dir, name));
    }
    return t;
}

// A ballot with votes for the first competition: 1st 123.
Ballot voted() {
    // The braces set every other digit to zero, which means no vote there. A place takes three
    // digits, hundreds first, so 1, 2, 3 in the first three slots is one vote for number 123.
    Ballot b{};
    b[0] = 1;
    b[1] = 2;
    b[2] = 3;
    return b;
}

// Adds to the demo set and the temporary folder a party's folder made the way an organiser makes
// it, by running new and then build.
class PartyTest : public AssetsTest {
  protected:
    // A party's folder from new, built.
    std::string party(const std::string& name) {
        // The name must be free in the test's folder, since new refuses a folder that already
        // holds sources. A caller that wants the same name twice removes the folder in between.
        // The checks are EXPECT and not ASSERT because gtest's ASSERT returns without a value,
        // which a function returning a string cannot do; a failure is recorded and the path still
        // comes back.
        std::string dir = t(name);
        EXPECT_EQ(run({"new", dir}).status, 0);
        ToolRun b = run({"build", dir});
        EXPECT_EQ(b.status, 0) << b.out << b.err;
        return dir;
    }
};

} // namespace

// The sources are the tool's own, ready to edit, and an organiser's edits are never lost.
TEST_F(PartyTest, NewMakesTheSourcesAndKeepsEdits) {
    ToolRun r = run({"new", t("party")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : SOURCES) {
        // Compared as bytes with the tool's own copies, so a changed line ending or a cut file
        // would show too.
        EXPECT_EQ(read_file(t("party/" + std::string(name))),
                  read_file(joined(default_assets(), name)))
            << name;
    }
    EXPECT_THAT(r.out, HasSubstr("quelp-assets build " + t("party")));

    // Only this source is edited, yet the refusal below lists all five: new goes by which files
    // are there, not by whether they differ from its own.
    put_text(t("party/compos.txt"), "OUR DEMO\n");
    ToolRun again = run({"new", t("party")});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr(t("party") + ": holds compos.txt, materials.txt, layout.txt, "
                                                  "charmap.txt, README.txt already; they are "
                                                  "kept as they are (--force replaces them)"));
    EXPECT_EQ(text_of(t("party/compos.txt")), "OUR DEMO\n");
    // With --force the edit is given up: the next line finds the tool's own text in compos.txt
    // again.
    ASSERT_EQ(run({"new", t("party"), "--force"}).status, 0);
    EXPECT_EQ(read_file(t("party/compos.txt")), read_file(joined(default_assets(), "compos.txt")));
}

// Every data file from the sources, then only those whose sources changed; the end is check's.
TEST_F(PartyTest, BuildMakesOnlyWhatChanged) {
    ASSERT_EQ(run({"new", t("party")}).status, 0);
    ToolRun first = run({"build", t("party")});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    for (const char* name : MADE) {
        EXPECT_THAT(first.out, HasSubstr("made " + t("party/" + std::string(name)))) << name;
    }
    // EndsWith holds build to its order of output: the count of files comes after the "made"
    // lines, and check's verdict on the folder is the last line.
    EXPECT_THAT(first.out, testing::EndsWith("build: 8 made, 0 unchanged\n" + t("party") +
                                             ": ready for the terminal\n"));
    // The demo set serves as the reference: the unedited sources must give the same scene, byte
    // for byte, as the demo command writes.
    EXPECT_EQ(read_file(t("party/quelp.gfx")), read_file(d("quelp.gfx")));
    auto before = times(t("party"));

    ToolRun second = run({"build", t("party")});
    EXPECT_EQ(second.status, 0);
    // StartsWith matters here, because a "made" line would come before the count. Six files are
    // counted and not eight, as the count now covers only those that build compares with their
    // sources.
    EXPECT_THAT(second.out, testing::StartsWith("build: 0 made, 6 unchanged\n"));
    // Equal times prove that the files were not written at all; equal contents alone would also
    // pass if build wrote the same bytes again.
    EXPECT_EQ(times(t("party")), before);

    // An edit to compos.txt touches quelp.cmp alone, so the six counted files must split into 1
    // made and 5 unchanged. The second line gives its place by hand, which the end of the test
    // reads back.
    put_text(t("party/compos.txt"), "OUR DEMO\nOUR MUSIC @ 20 20\n");
    ToolRun third = run({"build", t("party")});
    EXPECT_EQ(third.status, 0) << third.out;
    EXPECT_THAT(third.out, testing::StartsWith("made " + t("party/quelp.cmp") +
                                               "\nbuild: 1 made, 5 unchanged\n"));
    auto after = times(t("party"));
    for (const char* name : MADE) {
        // quelp.cmp was just rewritten, so its time is left out. The ballot and the music are
        // compared as well, although the count of six does not show them.
        if (std::string(name) != "quelp.cmp") {
            EXPECT_EQ(after[name], before[name]) << name;
        }
    }
    // The two lines of the source must be the whole list, with none of the earlier names left
    // behind, and "@ 20 20" must arrive as the x and y of the second entry.
    auto compos = read_compos(t("party/quelp.cmp"));
    ASSERT_EQ(compos.size(), 2u);
    EXPECT_EQ(std::make_pair(compos[1].x, compos[1].y), std::make_pair(20, 20));
}

// With both pictures of a scene in the folder, the scene is theirs; with one, build says so.
TEST_F(PartyTest, BuildTakesTheSceneFromItsPictures) {
    std::string dir = party("party");
    // show splits the scene into two pictures named after the -o path: scene.png gives
    // scene-materials.png and scene-heights.png, the very names build looks for in the folder.
    ASSERT_EQ(run({"show", joined(dir, "quelp.gfx"), "-o", joined(dir, "scene.png")}).status, 0);
    // Flat heights of 128 replace the ones show wrote, so the scene can no longer equal the
    // layout's. If build still used layout.txt, the height check below would fail.
    write_grey_png(joined(dir, "scene-heights.png"), std::vector<uint8_t>(SCREEN_PIXELS, 128),
                   SCREEN_W, SCREEN_H);
    ToolRun r = run({"build", dir});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, testing::StartsWith("made " + joined(dir, "quelp.gfx") + "\n"));
    Scene s = read_scene(joined(dir, "quelp.gfx"));
    // The materials must come from one picture and the heights from the other: the first still
    // equal the demo's, the second are the flat 128 painted above. Together they show that both
    // pictures were read.
    EXPECT_EQ(s.material, read_scene(d("quelp.gfx")).material);
    EXPECT_EQ(s.height, std::vector<uint8_t>(SCREEN_PIXELS, 128));

    // Leaves scene-materials.png alone in the folder. build must stop with status 1 here and not
    // fall back to layout.txt, which would quietly drop the painted materials.
    fs::remove(joined(dir, "scene-heights.png"));
    ToolRun one = run({"build", dir});
    EXPECT_EQ(one.status, 1);
    EXPECT_THAT(one.err, HasSubstr(joined(dir, "scene-heights.png") +
                                   ": missing; the scene is made from both pictures, or from "
                                   "layout.txt when neither is there"));
}

// A painted scene takes none of layout.txt's: an edit of the layout's scene that the pictures
// do not hold is said by build and check, never by a folder whose pictures are the layout's
// scene or whose layout is the tool's own.
TEST_F(PartyTest, ALayoutEditThatAPaintedSceneHidesIsSaid) {
    std::string dir = party("party");
    // These pictures are taken from the scene build just made from layout.txt, so at this point
    // the pictures and the layout agree.
    ASSERT_EQ(run({"show", joined(dir, "quelp.gfx"), "-o", joined(dir, "scene.png")}).status, 0);
    const std::string said = joined(dir, "layout.txt") + ": its scene (surfaces, plates, wells, " +
                             "texts, rivets) is not what scene-materials.png and " +
                             "scene-heights.png hold";
    // Painted pictures alone are no reason for a warning. Since they hold what layout.txt would
    // draw, check must not mention the layout at all.
    ToolRun same = run({"check", dir});
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_THAT(same.out, testing::Not(HasSubstr("layout.txt")));

    // One more rivet changes the scene that layout.txt describes, while the pictures stay as they
    // were. The pictures win, so the rivet would not appear in the terminal; that is a warning and
    // leaves the status at 0.
    put_text(joined(dir, "layout.txt"), text_of(joined(dir, "layout.txt")) + "rivet 8 300 222 2\n");
    // build runs first and brings the folder up to date, so check then finds the same single
    // warning. Both must end with the same verdict line.
    for (const char* command : {"build", "check"}) {
        ToolRun r = run({command, dir});
        EXPECT_EQ(r.status, 0) << command << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("warning: " + said)) << command;
        EXPECT_THAT(r.out, testing::EndsWith(dir + ": ready for the terminal, 1 warning\n"))
            << command;
    }

    // Pictures painted anew over a layout.txt as new made it: nothing to say.
    ASSERT_EQ(run({"new", dir, "--force"}).status, 0);
    // scene-materials.png is still there from show, as new replaces only the sources. The heights
    // now differ from the layout's scene, but layout.txt is the tool's own again, so no
    // organiser's edit is hidden.
    write_grey_png(joined(dir, "scene-heights.png"), std::vector<uint8_t>(SCREEN_PIXELS, 128),
                   SCREEN_W, SCREEN_H);
    ToolRun painted = run({"build", dir});
    EXPECT_EQ(painted.status, 0) << painted.out;
    EXPECT_THAT(painted.out, testing::Not(HasSubstr("layout.txt")));
}

// A bad source stops build before it writes anything, with every bad line of every source
// said; check then says the bad lines and, once, that the folder is not built.
TEST_F(PartyTest, BuildWritesNothingFromABadSource) {
    ASSERT_EQ(run({"new", t("party")}).status, 0);
    put_text(t("party/materials.txt"), "1 10 20 30 0.5 0.5 0.5 4\n1 10 20 30 0.5 0.5 0.5 4\n"
                                       "2 10 20 30 0.5 0.5\n");
    put_text(t("party/compos.txt"), "PC DEMO\nPC DEMO!\n");
    ToolRun r = run({"build", t("party")});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> said = lines_of(r.err);
    // Three mistakes and the closing count make four lines. The mistakes in materials.txt come
    // before the one in compos.txt, so reading goes on after the first bad source.
    ASSERT_EQ(said.size(), 4u) << r.err;
    EXPECT_THAT(said[0], HasSubstr("materials.txt:2: material 1 is already defined on line 1"));
    EXPECT_THAT(said[1], HasSubstr("materials.txt:3: "));
    EXPECT_THAT(said[2], HasSubstr("compos.txt:2: the font has no glyph for '!'"));
    EXPECT_EQ(said[3], "quelp-assets: build: nothing made, 3 mistakes in the sources");
    // Not one of the eight may exist, not even those whose own sources are good. This keeps a
    // folder from mixing new files with missing ones.
    for (const char* name : MADE) {
        EXPECT_FALSE(fs::exists(t("party/" + std::string(name)))) << name;
    }
    ToolRun c = run({"check", t("party")});
    EXPECT_EQ(c.status, 1);
    std::vector<std::string> lines = lines_of(c.out);
    // check writes its findings to standard output, where build used standard error. The five
    // lines are the three mistakes, one for the unbuilt folder and the verdict; the verdict's "4
    // problems" counts the first four.
    ASSERT_EQ(lines.size(), 5u) << c.out;
    EXPECT_THAT(lines[3], HasSubstr(t("party") + ": not built, quelp.cmp, "));
    EXPECT_EQ(lines[4], t("party") + ": not ready, 4 problems");
}

// Each mistake an organiser makes in a data set, in a folder of its own: check says it in one
// line that names the file (and the line or pixel) and the fix, and its status says whether
// the folder is ready. FOLDER in a message stands for the folder's path.
TEST_F(PartyTest, CheckNamesEveryMistake) {
    // A row of the table: make spoils a good folder in one way, and check must answer with exactly
    // one finding. The message is matched as a regular expression against the whole line, so
    // brackets that belong to the text are escaped.
    struct Mistake {
        std::string what;
        bool from_sources; // a party folder, built before the mistake; else the demo set
        std::function<void(const std::string&)> make;
        int status;
        std::string message; // a regular expression for the whole line
    };
    // Wraps an edit of the competition list in reading and writing quelp.cmp. It changes the data
    // file directly, so it can make names that do not come from compos.txt, such as one without an
    // end. The edit is captured by copy because the returned function outlives this call.
    auto compos_edit = [](std::function<void(std::vector<COMPO>&)> edit) {
        return [edit](const std::string& dir) {
            auto c = read_compos(joined(dir, "quelp.cmp"));
            edit(c);
            write_compos(joined(dir, "quelp.cmp"), c);
        };
    };
    // A material that is all zero counts as not defined, so clearing the entry is how to take one
    // out of the table. The pixels that use it stay as they are and become the finding.
    auto material_gone = [](int m) {
        return [m](const std::string& dir) {
            MaterialList list = read_materials(joined(dir, "quelp.mat"));
            list[size_t(m)] = MATERIAL{};
            write_materials(joined(dir, "quelp.mat"), list);
        };
    };
    // Writes the bytes as they are and not through write_ballot, so that a ballot of the wrong
    // length or with a digit out of range can reach check.
    auto ballot_bytes = [](std::vector<uint8_t> bytes) {
        return [bytes](const std::string& dir) { write_file(joined(dir, "quelp.vte"), bytes); };
    };
    // Both start as 288 zero bytes, which is an empty ballot of the right length, so the single
    // byte set below is the only thing check can find.
    std::vector<uint8_t> foreign(288), with_votes(288);
    // A competition takes nine bytes, three places of three digits. Byte 11 is 9 + 0 * 3 + 2:
    // competition 2, 1st place, digit 3. The value 12 is no decimal digit, so this ballot is a
    // problem.
    foreign[11] = 12;
    // Byte 10 is the middle digit of the same place, so the ballot holds a vote for number 40.
    // That is a valid ballot, and check only warns of it.
    with_votes[10] = 4;
    const std::vector<Mistake> mistakes{
        {"a name partly off the scene", false, compos_edit([](auto& c) {
             // Two glyph codes and then zeros, which end the name. At 10 pixels a glyph and 15
             // rows, the name covers x 300 to 319 and y 230 to 244, while the scene ends at row
             // 239. The allowed places follow from the same sizes: 320 - 20 = 300 and 240 - 15 =
             // 225.
             c[9] = COMPO{300, 230, {c[9].name[0], c[9].name[1]}};
         }),
         0,
         "warning: FOLDER/quelp.cmp: competition 10 \"AN\" at \\(300,230\\): the name "
         "\\(300,230\\)-\\(319,244\\) reaches past the scene's bottom edge, where it is cut off; "
         "give it a place within X 0 to 300, Y 0 to 225 \\(\"NAME @ X Y\"\\)"},
        // Its last column or row one past the scene's: the edge exactly.
        {"a name one column past the scene", false, compos_edit([](auto& c) {
             // 301 + 20 - 1 = 320, one past the last column, 319. An off-by-one in the edge test
             // would let this name pass.
             c[9] = COMPO{301, 10, {c[9].name[0], c[9].name[1]}};
         }),
         0,
         "warning: FOLDER/quelp.cmp: competition 10 \"AN\" at \\(301,10\\): the name "
         "\\(301,10\\)-\\(320,24\\) reaches past the scene's right edge, where it is cut off; "
         "give it a place within X 0 to 300, Y 0 to 225 \\(\"NAME @ X Y\"\\)"},
        {"a name one row past the scene", false, compos_edit([](auto& c) {
             // 226 + 15 - 1 = 240, one past the last row, 239, so only the bottom edge is named.
             c[9] = COMPO{10, 226, {c[9].name[0], c[9].name[1]}};
         }),
         0,
         "warning: FOLDER/quelp.cmp: competition 10 \"AN\" at \\(10,226\\): the name "
         "\\(10,226\\)-\\(29,240\\) reaches past the scene's bottom edge, where it is cut off; "
         "give it a place within X 0 to 300, Y 0 to 225 \\(\"NAME @ X Y\"\\)"},
        {"a name wholly off the scene", false, compos_edit([](auto& c) { c[9].x = -2147483647; }),
         1,
         "FOLDER/quelp.cmp: competition 10 \"ANIMATION\" at \\(-2147483647,210\\): "
         "the name \\(-2147483647,210\\)-\\(-2147483558,224\\) lies wholly off the scene, so it "
         "is neither seen nor clicked; give it a place within X 0 to 230, Y 0 to 225 .*"},
        {"a name over the rank fields", false,
         compos_edit([](auto& c) { c[0].x = 85, c[0].y = 160; }), 0,
         "warning: FOLDER/quelp.cmp: competition 1 \"PC DEMO\" at \\(85,160\\): the name "
         "\\(85,160\\)-\\(154,174\\) lies over the 1st and 2nd rank fields, where the numbers "
         "are drawn; give it a place clear of columns 80 to 139, rows 150 to 214"},
        {"a name over another", false, compos_edit([](auto& c) { c[1].y = 62; }), 0,
         "warning: FOLDER/quelp.cmp: competition 2 \"PC INTRO 64K\" at \\(159,62\\): the name "
         "\\(159,62\\)-\\(278,76\\) lies over the name \\(159,57\\)-\\(228,71\\) of competition "
         "1; give one of them another place"},
        {"a scene pixel without a material", false,
         [](const std::string& dir) {
             Scene s = read_scene(joined(dir, "quelp.gfx"));
             // The scene is stored row by row, so row 20 and column 10 is the pixel that the
             // message gives as (10,20), x first. Material 99 has no entry in the demo's table.
             s.material[20 * SCREEN_W + 10] = 99;
             write_scene(joined(dir, "quelp.gfx"), s);
         },
         1,
         "FOLDER/quelp.gfx: 1 pixel of material 99, at \\(10,20\\), and quelp.mat has no "
         "material 99 \\(all zero: drawn black\\); define material 99 in materials.txt, or give "
         "those pixels a material it defines"},
        {"name glyphs without a material", false, material_gone(20), 1,
         "FOLDER/quelp.bft: [0-9]+ pixels of material 20, the first at \\(23,2\\) in the glyph "
         "of code 2 \\('A'\\), and quelp.mat has no material 20 \\(all zero: drawn black\\); "
         "define material 20 in materials.txt, or name defined ones in layout.txt's namefont"},
        {"digits without a material", false, material_gone(31), 1,
         "FOLDER/quelp.ft: [0-9]+ pixels of material 31, the first at \\([0-9]+,[0-9]+\\) in "
         "digit [0-9], .* or name defined ones in layout.txt's digitfont"},
        {"a glyph code beyond the font", false, compos_edit([](auto& c) { c[0].name[2] = 45; }), 1,
         "FOLDER/quelp.cmp: competition 1 \"PC\\?DEMO\" at \\(159,57\\): the font lacks the "
         "characters of glyph code 45 \\(the font has 1 to 39\\), drawn blank; write the name "
         "with the characters of charmap.txt: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/ and the "
         "space, letters in either case"},
        {"a glyph the font leaves empty", false,
         [](const std::string& dir) {
             BumpFont f = read_bump_font(joined(dir, "quelp.bft"));
             for (int y = 0; y < f.height; ++y) {
                 for (int x = 0; x < f.glyph_width(); ++x) {
                     // The glyphs lie side by side in one wide picture, so code 25 starts 25 glyph
                     // widths from the left of every row. A is code 2, which puts X at 2 + 23 =
                     // 25. Colour 0 is an empty pixel, and with all of them cleared the font still
                     // has the code but nothing to draw.
                     f.color[size_t(y) * f.width + 25 * f.glyph_width() + x] = 0; // 'X'
                 }
             }
             write_bump_font(joined(dir, "quelp.bft"), f);
         },
         1,
         "FOLDER/quelp.cmp: competition 8 \"PIXEL GRAPHICS\" at \\(159,176\\): the font lacks "
         "the characters of glyph code 25 \\(empty in the font\\), drawn blank; .*"},
        {"a name without an end", false,
         compos_edit([](auto& c) { std::fill(std::begin(c[0].name), std::end(c[0].name), 2); }), 1,
         "FOLDER/quelp.cmp: competition 1 \"AAAAAAAAAAAAAAAA\" at \\(159,57\\): the name has 16 "
         "glyphs and no end, a name has at most 15; shorten it in compos.txt"},
        {"an empty name", false, compos_edit([](auto& c) { c[3].name[0] = 0; }), 1,
         "FOLDER/quelp.cmp: competition 4 \"\" at \\(159,108\\): the name is empty, so there is "
         "nothing to click; give it one in compos.txt"},
        {"a material that is no number", false,
         [](const std::string& dir) {
             MaterialList list = read_materials(joined(dir, "quelp.mat"));
             // A NaN is neither too large nor too small, as every ordered comparison with it is
             // false. A plain range test written as two such comparisons would miss it.
             list[3].diffuse = std::nanf("");
             write_materials(joined(dir, "quelp.mat"), list);
         },
         1,
         "FOLDER/quelp.mat: material 3 holds no number, and the terminal refuses the table; "
         "quelp-assets build FOLDER makes it anew"},
        {"a data file missing", false,
         [](const std::string& dir) { fs::remove(joined(dir, "quelp.bft")); }, 1,
         "FOLDER/quelp.bft: No such file or directory; quelp-assets build FOLDER makes it anew"},
        {"digits larger than the field", false,
         [](const std::string& dir) {
             // The picture holds ten digits side by side, so 250 pixels give 25 to a digit. Three
             // digits need 75 by 30 where the field has 60 by 21. They are drawn in a material the
             // table defines, or a second finding would appear.
             write_digit_font(joined(dir, "quelp.ft"),
                              DigitFont{250, 30, std::vector<uint8_t>(250 * 30, 30)});
         },
         0,
         "warning: FOLDER/quelp.ft: three digits of 25 by 30 pixels do not fit the 60 by 21 "
         "rank field, and the terminal cuts them at its edges; make them smaller"},
        {"relief under a rank field", false,
         [](const std::string& dir) {
             Scene s = read_scene(joined(dir, "quelp.gfx"));
             // One raised pixel at x 100, y 180 lies inside the 2nd rank field, columns 80 to 139
             // and rows 172 to 193. That is enough for the warning, since check looks at the
             // lowest and highest value under the field.
             s.height[180 * SCREEN_W + 100] = 250;
             write_scene(joined(dir, "quelp.gfx"), s);
         },
         0,
         "warning: FOLDER/quelp.gfx: the heights under the 2nd rank field "
         "\\(80,172\\)-\\(139,193\\) run from [0-9]+ to 250, and the light's play on that relief "
         "blurs the digits; keep the fields flat"},
        {"the music missing", false,
         [](const std::string& dir) { fs::remove(joined(dir, "injust2.s3m")); }, 1,
         "FOLDER/injust2.s3m: missing, and the terminal would run silent; put the party's "
         "module there \\(any format libopenmpt plays\\), or quelp-assets build FOLDER makes "
         "the demo tune"},
        {"music libopenmpt cannot play", false,
         [](const std::string& dir) { put_text(joined(dir, "injust2.s3m"), "no module\n"); }, 1,
         "FOLDER/injust2.s3m: libopenmpt cannot play it \\(.+\\), and the terminal would run "
         "silent; .*"},
        {"a short ballot", false, ballot_bytes(std::vector<uint8_t>(100)), 1,
         "FOLDER/quelp.vte: 100 bytes, a ballot has 288; quelp-assets ballot FOLDER/quelp.vte "
         "--force makes a fresh one"},
        {"a ballot with a foreign digit", false, ballot_bytes(foreign), 1,
         "FOLDER/quelp.vte: byte 11 \\(competition 2, 1st place, digit 3\\) holds 12, where a "
         "digit 0 to 9 belongs, and the terminal shows nothing; quelp-assets ballot "
         "FOLDER/quelp.vte --force makes a fresh ballot"},
        {"a ballot with votes", false, ballot_bytes(with_votes), 0,
         "warning: FOLDER/quelp.vte: holds votes \\(competition 2\\), which the party's count "
         "would take; quelp-assets ballot FOLDER/quelp.vte --force empties it"},
        {"a folder for a ballot", false,
         [](const std::string& dir) {
             // The file must go first, because a directory cannot be created under a name that is
             // taken.
             fs::remove(joined(dir, "quelp.vte"));
             fs::create_directory(joined(dir, "quelp.vte"));
         },
         1, "FOLDER/quelp.vte: Is a directory; the terminal opens the ballot to write it"},
        {"a source line the font cannot write", true,
         [](const std::string& dir) {
             put_text(joined(dir, "compos.txt"), "# ours\nPC DEMO\nPC DEMO!\n");
         },
         1,
         "FOLDER/compos.txt:3: the font has no glyph for '!'; it has "
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/ and the space, letters in either case"},
        {"a built folder's music missing", true,
         [](const std::string& dir) { fs::remove(joined(dir, "injust2.s3m")); }, 1,
         "FOLDER/injust2.s3m: missing, and the terminal would run silent; .*"},
        {"a folder whose build never ran", true,
         [](const std::string& dir) {
             // The ballot is removed along with the rest, yet the message does not list it, and it
             // gets no line of its own. All the missing files share one finding.
             for (const char* name : MADE) {
                 fs::remove(joined(dir, name));
             }
         },
         1,
         "FOLDER: not built, quelp.cmp, quelp.mat, quelp.gfx, quelp.bft, quelp.chr, quelp.ft, "
         "injust2.s3m are not made; fix what quelp-assets build FOLDER says, and it makes "
         "them"},
        {"a layout text too wide to draw", true,
         [](const std::string& dir) {
             std::string layout = text_of(joined(dir, "layout.txt"));
             const std::string title = "text  10 160 15 26 center 9 PARTY VOTE";
             // Guards the edit below: if the title line of layout.txt is reworded, the test fails
             // here with a clear cause, while replace at npos would throw. It returns from this
             // function only, not from the whole test.
             ASSERT_NE(layout.find(title), std::string::npos);
             layout.replace(layout.find(title), title.size(),
                            "text  10 160 15 90 center 9 PARTY VOTE");
             put_text(joined(dir, "layout.txt"), layout);
         },
         1,
         "FOLDER/layout.txt:19: the text is [0-9]+ pixels wide at size 90, wider than the "
         "320-pixel scene; make it smaller or shorter"},
        {"a source edited since the build", true,
         [](const std::string& dir) {
             // Defines a material that no pixel uses, so quelp.mat is out of date but still
             // complete. The folder works as it is, hence a warning and status 0.
             put_text(joined(dir, "materials.txt"),
                      text_of(joined(dir, "materials.txt")) + "99 1 2 3 0.5 0.5 0.5 4\n");
         },
         0,
         "warning: FOLDER/quelp.mat: not what the sources make of it now \\(they were edited "
         "since\\); quelp-assets build FOLDER makes it anew"},
        {"a material picture in colour", true,
         [](const std::string& dir) {
             write_rgb_png(joined(dir, "scene-materials.png"),
                           std::vector<uint32_t>(SCREEN_PIXELS, 0xFF0000), SCREEN_W, SCREEN_H);
             // The second picture has to be there, or check would have the missing one to report.
             // That leaves the colour of the first as the one finding.
             write_grey_png(joined(dir, "scene-heights.png"), std::vector<uint8_t>(SCREEN_PIXELS),
                            SCREEN_W, SCREEN_H);
         },
         1,
         "FOLDER/scene-materials.png: the material picture is in colour \\(pixel 0,0 is "
         "255,0,0\\); save it with indexed colours \\(the index is the material\\) or in greys "
         "\\(the grey level is the material\\)"},
    };
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(m.what);
        // Both ways use the folder name p, which the end of the loop frees again: new refuses a
        // folder that still holds sources, and a copy over an old folder could keep files of the
        // case before.
        std::string dir = m.from_sources ? party("p") : demo_copy("p");
        m.make(dir);
        ToolRun r = run({"check", dir});
        EXPECT_EQ(r.status, m.status) << r.out;
        std::vector<std::string> lines = lines_of(r.out);
        // One finding and the verdict. This is an ASSERT because the lines are indexed next; it
        // ends the whole test, so the cases after a failing one do not run.
        ASSERT_EQ(lines.size(), 2u) << r.out;
        // The path goes into the pattern unescaped, so the temporary folder's path and the test's
        // name must hold no characters such as brackets or a plus sign, which mean something else
        // in a regular expression.
        std::string pattern = std::regex_replace(m.message, std::regex("FOLDER"), dir);
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(pattern))) << lines[0];
        // A nonzero status goes with "problem" and zero with "warning", so the one status field of
        // a case fixes both the exit code and the wording.
        EXPECT_EQ(lines[1], dir + (m.status ? ": not ready, 1 problem"
                                            : ": ready for the terminal, 1 warning"));
        fs::remove_all(dir);
    }
}

// The demo set, the folder new and build make, and a folder of names set by hand with
// compos.txt lines named: ready, or warned of with the line to edit.
TEST_F(PartyTest, CheckNamesTheSourceLineOfAName) {
    // The whole output is compared, so a single warning would fail it. The table of mistakes
    // depends on this: its one finding per case holds only if both starting folders are free of
    // findings.
    EXPECT_EQ(run({"check", demo}).out, demo + ": ready for the terminal\n");
    std::string dir = party("p");
    EXPECT_EQ(run({"check", dir}).out, dir + ": ready for the terminal\n");
    put_text(joined(dir, "compos.txt"), "# ours\nPC DEMO\n\nWILD @ 300 100\n");
    ToolRun r = run({"build", dir});
    EXPECT_EQ(r.status, 0);
    // The leading line break makes sure that the warning starts a line of its own. In a folder
    // with sources the finding names compos.txt and the line to edit, where the demo set's
    // findings name quelp.cmp.
    EXPECT_THAT(r.out, HasSubstr("\nwarning: " + dir +
                                 "/compos.txt:4: competition 2 \"WILD\" "
                                 "at (300,100): the name "));
    EXPECT_THAT(r.out, testing::EndsWith(dir + ": ready for the terminal, 1 warning\n"));
}

// Every command that writes a file, pointed at a ballot that holds votes (by its name, or by
// another name that links to it): refused without --force, which replaces it. build never
// replaces a ballot.
TEST_F(PartyTest, NoCommandReplacesABallotWithVotes) {
    // Writes scene-materials.png and scene-heights.png, which the scene command in the table
    // reads. They are outside the set folder, so clearing that folder for each run leaves them
    // alone.
    ASSERT_EQ(run({"show", d("quelp.gfx"), "-o", t("scene.png")}).status, 0);
    put_text(t("keys.txt"), "ABCDE-FGHJK\n");
    // One way to write a file over a ballot. The refusal has a default that fits most commands;
    // new gives its own, since it refuses a folder by the sources it holds and not by the ballot.
    struct Writer {
        std::vector<std::string> args; // BALLOT stands for the path of the ballot
        std::string ballot;            // in the test's folder; another name is a link to one
        bool forced;                   // --force replaces it
        std::string refusal = ": a ballot that holds votes; it is kept as it is (--force "
                              "replaces it)";
    };
    const std::string set = t("set"), lay = QUELP_ASSETS_DIR "/layout.txt";
    // A command with two outputs has a row for the second one too, such as --chr and --sheet. The
    // first show row asks for shot.png while the ballot waits at shot-materials.png, so the guard
    // must look at the name really written, not at the argument.
    const std::vector<Writer> writers{
        {{"demo", set}, "set/quelp.vte", true},
        {{"build", set}, "set/quelp.vte", false},
        {{"new", set}, "set/compos.txt", true, ": holds compos.txt already; they are kept"},
        {{"compos", QUELP_ASSETS_DIR "/compos.txt", "BALLOT"}, "b.vte", true},
        {{"scene", t("scene-materials.png"), t("scene-heights.png"), "BALLOT"}, "b.vte", true},
        {{"scene", "--layout", lay, "BALLOT"}, "b.vte", true},
        {{"materials", QUELP_ASSETS_DIR "/materials.txt", "BALLOT"}, "b.vte", true},
        {{"font", "BALLOT"}, "b.vte", true},
        {{"font", t("o.bft"), "--chr", "BALLOT"}, "b.vte", true},
        {{"digits", "BALLOT"}, "b.vte", true},
        {{"ballot", "BALLOT"}, "b.vte", true},
        {{"music", "BALLOT"}, "b.vte", true},
        {{"show", d("quelp.gfx"), "-o", t("shot.png")}, "shot-materials.png", true},
        {{"show", d("quelp.bft"), "-o", "BALLOT"}, "font.png", true},
        {{"show", d("quelp.ft"), "-o", "BALLOT"}, "digits.png", true},
        {{"preview", demo, "-o", "BALLOT"}, "lit.png", true},
        {{"votekeys", "3", "BALLOT"}, "keys.vte", true},
        {{"votekeys", "3", t("new-keys.txt"), "--sheet", "BALLOT"}, "slips.html", true},
        {{"slips", t("keys.txt"), "BALLOT"}, "slips.html", true},
    };
    for (const Writer& w : writers) {
        for (bool force : {false, true}) {
            SCOPED_TRACE(w.args[0] + " " + w.ballot + (force ? " --force" : ""));
            fs::remove_all(set);
            // votekeys refuses to replace a key list, so a list left by an earlier run could be
            // refused in place of the ballot.
            fs::remove(t("new-keys.txt"));
            // These two work on a complete set, and the ballot with votes is put into it
            // afterwards. For new the folder starts empty, so that compos.txt is the only source
            // its refusal can name.
            if (w.args[0] == "demo" || w.args[0] == "build") {
                ASSERT_EQ(run({"demo", set}).status, 0);
            }
            fs::create_directories(set);
            std::string path = t(w.ballot);
            // A path that does not end in .vte is a second name for a ballot kept as votes.vte.
            // Such a name says nothing of votes, so the command has to recognise the ballot in
            // some other way.
            bool linked = !w.ballot.ends_with(".vte");
            fs::remove(t("votes.vte"));
            // create_hard_link fails when its target exists, and after a forced run the path holds
            // that command's output. Removing both names first also gives every run a fresh
            // ballot, not linked to the one before.
            fs::remove(path);
            write_ballot(linked ? t("votes.vte") : path, voted());
            if (linked) {
                fs::create_hard_link(t("votes.vte"), path);
            }
            std::vector<std::string> args;
            for (const std::string& a : w.args) {
                args.push_back(a == "BALLOT" ? path : a);
            }
            if (force && w.forced) {
                args.push_back("--force");
            }
            ToolRun r = run(args);
            auto bytes = read_file(path);
            // Compared through the path the command was given. Byte equality covers both failures,
            // a ballot overwritten and a ballot emptied.
            bool kept = bytes == encode_ballot(voted());
            if (force && w.forced) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_FALSE(kept);
            } else {
                // A refused command ends with 1. build is the exception with 0: it does its work
                // on the other files and passes over the ballot, so there is no refusal to look
                // for.
                EXPECT_EQ(r.status, w.forced ? 1 : 0) << r.err;
                EXPECT_TRUE(kept);
                if (w.forced) {
                    EXPECT_THAT(r.err, HasSubstr((w.args[0] == "new" ? set : path) + w.refusal));
                }
            }
            // build is never given --force here, so a second round would only repeat the first.
            if (!w.forced) {
                break;
            }
        }
    }
}

// N keys of the alphabet without look-alikes, each once, with a secret of the party's own;
// the list is readable by its owner alone and reads back as it was made.
TEST_F(PartyTest, VotekeysMakesAKeyListForTheParty) {
    ToolRun r = run({"votekeys", "200", t("keys.txt"), "--title", "Revision"});
    ASSERT_EQ(r.status, 0) << r.err;
    KEY_LIST list;
    ASSERT_EQ(read_key_list(t("keys.txt").c_str(), &list), 0) << data_error();
    ASSERT_EQ(list.keys.size(), 200u);
    EXPECT_TRUE(list.has_secret);
    for (const std::string& key : list.keys) {
        // The keys come back without their dash, so the length counts only characters of the
        // alphabet. printed_key puts the dash in for the file and the slips.
        EXPECT_EQ(key.size(), size_t(VOTEKEY_LENGTH));
        EXPECT_EQ(key.find_first_not_of(VOTEKEY_ALPHABET), std::string::npos) << key;
    }
    std::string text = text_of(t("keys.txt"));
    EXPECT_THAT(text, testing::StartsWith("# votekeys for Revision: one key a line"));
    EXPECT_THAT(text, HasSubstr("\n" + printed_key(list.keys[0]) + "\n"));
    // The mask keeps the nine read, write and execute bits and drops special ones such as the
    // sticky bit. What remains must be exactly read and write for the owner, so an umask that
    // allows more must not show.
    EXPECT_EQ(fs::status(t("keys.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(run({"votekeys", "200", t("other.txt")}).status, 0);
    KEY_LIST other;
    ASSERT_EQ(read_key_list(t("other.txt").c_str(), &other), 0);
    // Two runs with the same count must share neither the secret nor the list of keys, which a
    // generator with a fixed seed would fail.
    EXPECT_NE(other.secret, list.secret);
    EXPECT_NE(other.keys, list.keys);
}

// Keys that may be handed out already are never replaced unasked, nor by a sheet of slips.
TEST_F(PartyTest, AKeyListIsReplacedOnlyWithForce) {
    ASSERT_EQ(run({"votekeys", "5", t("keys.txt")}).status, 0);
    const std::string made = text_of(t("keys.txt"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 marks a refusal to replace a file, status 2 an argument that makes no sense. "5x"
    // is there because a parser that stops at the first letter would take it for 5.
    const std::vector<Case> cases{
        {{"votekeys", "5", t("keys.txt")},
         1,
         t("keys.txt") + ": a file already; its keys may be handed out, so it is kept as it is "
                         "(--force replaces it)"},
        {{"slips", t("keys.txt"), t("keys.txt")},
         1,
         t("keys.txt") + ": a key list; a sheet of slips never replaces one"},
        {{"votekeys", "5", t("new.txt"), "--sheet", t("keys.txt")},
         1,
         t("keys.txt") + ": a key list; a sheet of slips never replaces one"},
        {{"votekeys", "0", t("new.txt")}, 2, "the number of keys is 1 to 100000, not \"0\""},
        {{"votekeys", "5x", t("new.txt")}, 2, "the number of keys is 1 to 100000, not \"5x\""},
        {{"votekeys", "5", t("new.txt"), "--title", "Two\nlines"},
         2,
         "--title is one line of text"},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(text_of(t("keys.txt")), made);
        // In the --sheet case only the sheet is refused, yet the new key list must not appear
        // either. So votekeys has to check both of its outputs before it writes the first.
        EXPECT_FALSE(fs::exists(t("new.txt"))) << c.message;
    }
    ASSERT_EQ(run({"votekeys", "5", t("keys.txt"), "--force"}).status, 0);
    EXPECT_NE(text_of(t("keys.txt")), made);
}

// Every key on a slip of its own with the party's title, 24 slips to a page; the party's own
// keys (any case, dashes or blanks) printed in the form the terminal's key screen reads.
TEST_F(PartyTest, SlipsCarryEveryKeyAndTheTitle) {
    ToolRun r =
        run({"votekeys", "30", t("keys.txt"), "--sheet", t("s.html"), "--title", "Tom & <Jerry>"});
    ASSERT_EQ(r.status, 0) << r.err;
    KEY_LIST list;
    ASSERT_EQ(read_key_list(t("keys.txt").c_str(), &list), 0);
    // Counts the places where the text occurs, so the checks can ask for an exact number; a key
    // missing from the sheet and a key printed twice both fail.
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    std::string html = text_of(t("s.html"));
    EXPECT_EQ(count(html, "<div class=\"slip\">"), 30u);
    // At 24 slips to a page, 30 slips fill one page and put 6 on a second.
    EXPECT_EQ(count(html, "<div class=\"page\">"), 2u);
    EXPECT_EQ(count(html, "<div class=\"title\">Tom &amp; &lt;Jerry&gt;</div>"), 30u);
    EXPECT_EQ(count(html, "<Jerry>"), 0u);
    for (const std::string& key : list.keys) {
        EXPECT_EQ(count(html, "<div class=\"key\">" + printed_key(key) + "</div>"), 1u) << key;
    }
    EXPECT_EQ(count(html, "http"), 0u) << "the sheet fetches nothing";

    // The title of a list of ours is its own when none is given.
    ASSERT_EQ(run({"slips", t("keys.txt"), t("again.html")}).status, 0);
    // No --title was passed, so the title can only have come out of keys.txt, where votekeys left
    // it. It must be escaped on this way as well.
    EXPECT_EQ(count(text_of(t("again.html")), "Tom &amp; &lt;Jerry&gt;</div>"), 30u);

    // Keys from elsewhere need not have the length of the tool's own. Case, blanks and dashes are
    // dropped and the dash is set anew after the fifth character: XY-12-34 becomes XY1234 and is
    // printed as XY123-4.
    put_text(t("ours.txt"), "# printed on the tickets\nabcde fghjk\nXY-12-34\n");
    ASSERT_EQ(run({"slips", t("ours.txt"), t("ours.html"), "--title", "Ours"}).status, 0);
    html = text_of(t("ours.html"));
    EXPECT_EQ(count(html, "<div class=\"slip\">"), 2u);
    EXPECT_EQ(count(html, "<div class=\"key\">ABCDE-FGHJK</div>"), 1u);
    EXPECT_EQ(count(html, "<div class=\"key\">XY123-4</div>"), 1u);
    EXPECT_EQ(count(html, "<div class=\"title\">Ours</div>"), 2u);

    // The two lines differ only in case and so are the same key once read. Two guests would share
    // one vote, so the list is refused, and the message names the second of the two lines.
    put_text(t("twice.txt"), "ABC\nabc\n");
    ToolRun twice = run({"slips", t("twice.txt"), t("twice.html")});
    EXPECT_EQ(twice.status, 1);
    EXPECT_THAT(twice.err, HasSubstr(t("twice.txt") + ":2: the key ABC is listed twice"));
}
