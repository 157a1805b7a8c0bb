// quelp-tally on hand-made ballots: points, shared places, the reported and skipped cases,
// the entries table, and the exact text of every result format.
#include "tools/quelp-tally/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace quelp;
using ::testing::HasSubstr;

namespace {

using Votes = std::vector<std::array<int, 3>>; // per competition: first, second, third

Ballot make_ballot(const Votes& votes) {
    Ballot b{};
    for (size_t c = 0; c < votes.size(); ++c) {
        for (int r = 0; r < 3; ++r) {
            int n = votes[c][r];
            b[ballot_offset(int(c), r, 0)] = uint8_t(n / 100);
            b[ballot_offset(int(c), r, 1)] = uint8_t(n / 10 % 10);
            b[ballot_offset(int(c), r, 2)] = uint8_t(n % 10);
        }
    }
    return b;
}

std::map<int, uint64_t> points_of(const Tally& t, int compo) {
    std::map<int, uint64_t> out;
    for (int e = 0; e <= MAX_ENTRY; ++e) {
        if (t.scores[compo][e].points) {
            out[e] = t.scores[compo][e].points;
        }
    }
    return out;
}

const std::string CHARS = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/";

class TallyFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("tally_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_charmap(path("quelp.chr"), Charmap{CHARS});
        write_names({"DEMO", "MUSIC"});
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write_names(const std::vector<std::string>& names) {
        std::vector<COMPO> compos;
        Charmap map{CHARS};
        for (const auto& n : names) {
            COMPO c{};
            auto codes = map.encode(n);
            std::copy(codes.begin(), codes.end(), c.name);
            compos.push_back(c);
        }
        write_compos(path("quelp.cmp"), compos);
    }
    std::string put_ballot(const std::string& name, const Votes& votes) {
        fs::create_directories(fs::path(path(name)).parent_path());
        write_ballot(path(name), make_ballot(votes));
        return path(name);
    }
    void put_text(const std::string& name, const std::string& text) {
        write_file(path(name), std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The whole tool on the command line `args`; compo list and charmap in the folder.
    int run(std::vector<std::string> args, std::string& out, std::string& err) {
        args.insert(args.begin(), {"-c", path("quelp.cmp")});
        std::ostringstream o, e;
        int status = run_tally(parse_options(args), o, e);
        out = o.str();
        err = e.str();
        return status;
    }

    fs::path dir;
};

} // namespace

struct PointsCase {
    const char* what;
    std::vector<Votes> ballots;
    std::array<uint32_t, 3> points;
    std::map<int, uint64_t> expected; // competition 0
};

TEST(TallyCount, PointsPerPlace) {
    const PointsCase cases[] = {
        {"3, 2, 1 by default", {{{4, 1, 2}}, {{1, 4, 0}}}, {3, 2, 1}, {{1, 5}, {2, 1}, {4, 5}}},
        {"other points", {{{4, 1, 2}}}, {10, 6, 0}, {{1, 6}, {4, 10}}},
        {"000 is no vote at any place", {{{0, 7, 0}}, {{0, 0, 0}}}, {3, 2, 1}, {{7, 2}}},
        {"three-digit numbers", {{{999, 100, 10}}}, {3, 2, 1}, {{10, 1}, {100, 2}, {999, 3}}},
        {"repeat counts once at its best",
         {{{5, 5, 5}}, {{0, 6, 6}}, {{1, 8, 1}}},
         {3, 2, 1},
         {{1, 3}, {5, 3}, {6, 2}, {8, 2}}},
    };
    for (const auto& c : cases) {
        Tally t(2, TallyRules{c.points, false});
        for (const auto& v : c.ballots) {
            count_ballot(t, make_ballot(v), "b.vte");
        }
        EXPECT_EQ(points_of(t, 0), c.expected) << c.what;
        EXPECT_TRUE(points_of(t, 1).empty()) << c.what;
    }
}

TEST(TallyCount, RepeatedEntryIsReported) {
    Tally t(1);
    count_ballot(t, make_ballot({{3, 9, 3}}), "t1.vte");
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_EQ(t.problems[0].path, "t1.vte");
    EXPECT_THAT(t.problems[0].what, HasSubstr("entry 3 again at third place"));
    EXPECT_EQ(t.scores[0][3].votes, 1u);
}

TEST(TallyCount, DigitAboveNineCountsNothingAndIsReported) {
    Tally t(2);
    Ballot b = make_ballot({{4, 5, 6}, {7, 0, 0}});
    b[ballot_offset(0, 1, 2)] = 10; // second place of the first competition: 0 0 10
    count_ballot(t, b, "odd.vte");
    EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{4, 3}, {6, 1}}));
    EXPECT_EQ(points_of(t, 1), (std::map<int, uint64_t>{{7, 3}}));
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_EQ(t.problems[0].path, "odd.vte");
    EXPECT_THAT(t.problems[0].what, HasSubstr("competition 1, second place: digits 0 0 10"));
}

TEST(TallyCount, BallotBytesBeyondTheListAreIgnored) {
    Tally t(1);
    Ballot b = make_ballot({{1, 0, 0}, {2, 3, 4}});
    b[ballot_offset(31, 2, 2)] = 200;
    count_ballot(t, b, "b.vte");
    EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{1, 3}}));
    EXPECT_TRUE(t.problems.empty());
}

TEST(TallyCount, IdenticalBallotsCountedEachTimeButReported) {
    for (bool unique : {false, true}) {
        Tally t(1, TallyRules{{3, 2, 1}, unique});
        count_ballot(t, make_ballot({{1, 2, 3}}), "a.vte");
        count_ballot(t, make_ballot({{2, 1, 3}}), "b.vte");
        count_ballot(t, make_ballot({{1, 2, 3}}), "c.vte");
        EXPECT_EQ(t.ballots, unique ? 2u : 3u);
        EXPECT_EQ(t.scores[0][1].points, unique ? 5u : 8u);
        EXPECT_EQ(t.duplicates, 1u);
        ASSERT_EQ(t.problems.size(), 1u);
        EXPECT_EQ(t.problems[0].path, "c.vte");
        EXPECT_THAT(t.problems[0].what,
                    HasSubstr(unique ? "not counted again" : ", counted again"));
    }
}

TEST(TallyCount, FreshBallotsAreNotReportedAsIdentical) {
    Tally t(2, TallyRules{{3, 2, 1}, true});
    Ballot fresh{};
    fresh[ballot_offset(5, 0, 0)] = 1; // beyond the list: still no vote
    count_ballot(t, Ballot{}, "a.vte");
    count_ballot(t, Ballot{}, "b.vte");
    count_ballot(t, fresh, "c.vte");
    EXPECT_EQ(t.ballots, 3u);
    EXPECT_TRUE(t.problems.empty());
}

TEST(TallyCount, DuplicatesFoundAmongManyBallots) {
    // Enough ballots for the table of hashes to grow several times.
    Tally t(3);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) {
            count_ballot(t, make_ballot({{i % 999 + 1, 0, 0}, {i / 999 + 1, 0, 0}}), "b.vte");
        }
    }
    EXPECT_EQ(t.ballots, 6000u);
    EXPECT_EQ(t.duplicates, 3000u);
    EXPECT_EQ(t.seen.size(), 3000u);
    ASSERT_EQ(t.twins.size(), 3000u);
    for (size_t i = 0; i < t.twins.size(); ++i) {
        ASSERT_EQ(t.twins[i].second, i) << i;
    }
}

TEST(TallyCount, HashSeesEveryByte) {
    Ballot a{};
    std::set<uint64_t> hashes{ballot_hash(a)};
    for (int i = 0; i < BALLOT_BYTES; ++i) {
        Ballot b{};
        b[i] = 1;
        hashes.insert(ballot_hash(b));
    }
    EXPECT_EQ(hashes.size(), size_t(BALLOT_BYTES) + 1);
}

TEST(TallyStandings, EqualPointsSharePlaceAndSkipTheNext) {
    Tally t(1);
    // 9 gets 3+2, 2 gets 3+2, 5 gets 3+1+1, 7 gets 2, 8 gets 1
    count_ballot(t, make_ballot({{9, 2, 5}}), "a.vte");
    count_ballot(t, make_ballot({{2, 9, 5}}), "b.vte");
    count_ballot(t, make_ballot({{5, 7, 8}}), "c.vte");
    auto r = make_results(t, {"DEMO"}, {});
    std::vector<std::tuple<int, bool, int, uint64_t>> got;
    for (const auto& p : r.standings[0].placings) {
        got.emplace_back(p.place, p.shows_place, p.entry, p.points);
    }
    EXPECT_EQ(got, (std::vector<std::tuple<int, bool, int, uint64_t>>{{1, true, 2, 5},
                                                                      {1, false, 5, 5},
                                                                      {1, false, 9, 5},
                                                                      {4, true, 7, 2},
                                                                      {5, true, 8, 1}}));
}

TEST(TallyStandings, TableEntriesWithoutVotesComeLastAndZeroPointVotesStay) {
    Tally t(1, TallyRules{{2, 1, 0}, false});
    count_ballot(t, make_ballot({{3, 1, 6}}), "a.vte");
    EntryTable table(1);
    table[0][2] = {"Two", "B"};
    table[0][3] = {"Three", "C"};
    auto r = make_results(t, {"DEMO"}, table);
    std::vector<std::pair<int, int>> got; // entry, place
    for (const auto& p : r.standings[0].placings) {
        got.emplace_back(p.entry, p.place);
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{3, 1}, {1, 2}, {2, 3}, {6, 3}}));
    EXPECT_EQ(r.standings[0].placings[0].info.title, "Three");
}

TEST_F(TallyFiles, ShortFileIsReportedByNameAndSkipped) {
    put_ballot("a.vte", {{1, 2, 3}});
    write_file(path("short.vte"), std::vector<uint8_t>(287, 1));
    auto longer = std::vector<uint8_t>(300, 0);
    longer[ballot_offset(0, 0, 2)] = 7;
    longer[295] = 0xff; // a tail beyond the ballot is not read
    write_file(path("long.vte"), longer);
    Tally t = tally_paths({dir.string()}, 2, {});
    EXPECT_EQ(t.ballots, 2u);
    EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{1, 3}, {2, 2}, {3, 1}, {7, 3}}));
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_EQ(t.problems[0].path, path("short.vte"));
    EXPECT_THAT(t.problems[0].what, HasSubstr("287 bytes"));
}

TEST_F(TallyFiles, FoldersAreSearchedRecursivelyForBallots) {
    put_ballot("t1/quelp.vte", {{1, 0, 0}});
    put_ballot("t2/deep/er/QUELP.VTE", {{2, 0, 0}});
    put_ballot("t2/notes.txt", {{3, 0, 0}});
    put_ballot("t3.vte", {{4, 0, 0}}); // named explicitly below as well: counted twice
    fs::create_directory_symlink("..", path("t2/deep/up")); // a loop, walked no further
    fs::create_directory_symlink(path("t1"), path("t4"));   // a link to a folder is followed
    std::vector<std::string> seen;
    for_each_ballot_file({dir.string(), path("t3.vte")},
                         [&](const BallotFile& f) { seen.push_back(f.path); });
    EXPECT_EQ(seen,
              (std::vector<std::string>{path("t1/quelp.vte"), path("t2/deep/er/QUELP.VTE"),
                                        path("t3.vte"), path("t4/quelp.vte"), path("t3.vte")}));
    EXPECT_THROW(for_each_ballot_file({path("nowhere")}, [](const BallotFile&) {}), FormatError);
}

TEST_F(TallyFiles, DuplicateReportNamesTheFirstFile) {
    put_ballot("a/1.vte", {{1, 2, 3}});
    put_ballot("b/2.vte", {{3, 2, 1}});
    put_ballot("c/3.vte", {{1, 2, 3}});
    Tally t = tally_paths({dir.string()}, 2, {});
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_EQ(t.problems[0].path, path("c/3.vte"));
    EXPECT_EQ(t.problems[0].what, "identical to " + path("a/1.vte") + ", counted again");
}

TEST_F(TallyFiles, BallotsAreNeverWritten) {
    std::string a = put_ballot("a.vte", {{1, 2, 3}});
    fs::permissions(a, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto before = fs::last_write_time(a);
    std::string out, err;
    EXPECT_EQ(run({a}, out, err), 0);
    EXPECT_EQ(read_ballot(a), make_ballot({{1, 2, 3}}));
    EXPECT_EQ(fs::last_write_time(a), before);
    EXPECT_THROW(parse_options({"-o", path("x.VTE"), a}), UsageError);
    EXPECT_THROW(parse_options({"--html", a, a}), UsageError);
}

TEST_F(TallyFiles, UnreadableCompetitionListIsOneLineAndExitTwo) {
    put_ballot("a.vte", {{1, 2, 3}});
    for (std::string bytes :
         {std::string("\x02\0\0\0", 4) + std::string(24, '\0'), std::string()}) {
        put_text("quelp.cmp", bytes);
        std::string out, err;
        EXPECT_EQ(run({path("a.vte")}, out, err), 2);
        EXPECT_THAT(err, HasSubstr(path("quelp.cmp")));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_EQ(out, "");
    }
    fs::remove(path("quelp.cmp"));
    std::string out, err;
    EXPECT_EQ(run({path("a.vte")}, out, err), 2);
    EXPECT_THAT(err, HasSubstr("quelp.cmp"));
}

TEST_F(TallyFiles, CharmapBesideTheListOrNamed) {
    put_ballot("a.vte", {{1, 0, 0}});
    write_charmap(path("other.chr"), Charmap{"ZYXWVUTSRQPONMLKJIHGFEDCBA 0123456789-/"});
    std::string out, err;
    ASSERT_EQ(run({"-f", "csv", path("a.vte")}, out, err), 0);
    EXPECT_THAT(out, HasSubstr("\nDEMO;1;3;#01;\n"));
    ASSERT_EQ(run({"-f", "csv", "--charmap", path("other.chr"), path("a.vte")}, out, err), 0);
    EXPECT_THAT(out, HasSubstr("\nVUMK;1;3;#01;\n"));
    fs::remove(path("quelp.chr"));
    EXPECT_EQ(run({path("a.vte")}, out, err), 2);
    EXPECT_THAT(err, HasSubstr("quelp.chr"));
}

TEST_F(TallyFiles, EntriesTableByIndexOrNameWithQuotes) {
    put_text("e.csv", "\xEF\xBB\xBF"
                      "Competition,Entry,Title,Author\r\n"
                      "1,4,\"Elevated, again\",\"Rgba \"\"&\"\" TBC\"\r\n"
                      "music,#003,Tune,Mr X\r\n"
                      "\r\n"
                      "Demo,007,\"Two\nLines\",\r\n");
    auto table = read_entries(path("e.csv"), {"DEMO", "MUSIC"});
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].at(4).title, "Elevated, again");
    EXPECT_EQ(table[0].at(4).author, "Rgba \"&\" TBC");
    EXPECT_EQ(table[0].at(7).title, "Two\nLines");
    EXPECT_EQ(table[0].at(7).author, "");
    EXPECT_EQ(table[1].at(3).title, "Tune");
}

TEST_F(TallyFiles, EntriesTableErrorsNameTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"compo,entry,title,author\n", ":1: the header"},
        {"", "empty"},
        {"competition,entry,title,author\n3,1,T,A\n", ":2: competition 3 is not between 1 and 2"},
        {"competition,entry,title,author\n0,1,T,A\n", ":2: competition 0"},
        {"competition,entry,title,author\nWILD,1,T,A\n", ":2: no competition is called \"WILD\""},
        {"competition,entry,title,author\n1,0,T,A\n", ":2: entry number \"0\""},
        {"competition,entry,title,author\n1,1000,T,A\n", ":2: entry number \"1000\""},
        {"competition,entry,title,author\n1,x,T,A\n", ":2: entry number \"x\""},
        {"competition,entry,title,author\n1,1,T\n", ":2: 3 fields, needs 4"},
        {"competition,entry,title,author\n1,1,T,A\n\n1,01,U,B\n",
         ":4: entry 1 of competition 1 is listed twice"},
        {"competition,entry,title,author\n1,1,\"T,A\n", ":2: a quote is never closed"},
    };
    for (const auto& [text, message] : cases) {
        put_text("e.csv", text);
        try {
            read_entries(path("e.csv"), {"DEMO", "MUSIC"});
            ADD_FAILURE() << "accepted: " << text;
        } catch (const FormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr(message)) << text;
        }
    }
}

TEST(TallyOptions, PointsAndFormatsAreChecked) {
    EXPECT_EQ(parse_options({"--points", "5,3,1", "a.vte"}).rules.points,
              (std::array<uint32_t, 3>{5, 3, 1}));
    for (const char* bad : {"3,2", "3,2,1,0", "3,-2,1", "a,b,c", "3,,1", "1234567,1,1"}) {
        EXPECT_THROW(parse_options({"--points", bad, "a.vte"}), UsageError) << bad;
    }
    EXPECT_THROW(parse_options({"--format", "xml", "a.vte"}), UsageError);
    EXPECT_THROW(parse_options({"--frobnicate", "a.vte"}), UsageError);
    EXPECT_THROW(parse_options({}), UsageError);
    EXPECT_EQ(parse_options({"--", "-odd.vte"}).ballots, std::vector<std::string>{"-odd.vte"});
    std::ostringstream out, err;
    EXPECT_EQ(run_tally(parse_options({"--help"}), out, err), 0);
    EXPECT_THAT(out.str(), HasSubstr("competition,entry,title,author"));
}

namespace {

// Two competitions: a tie for first, a wrapped title, an entry the table lacks.
Results small_results() {
    Tally t(2);
    count_ballot(t, make_ballot({{4, 1, 12}, {3, 0, 0}}), "a.vte");
    count_ballot(t, make_ballot({{1, 4, 0}, {0, 0, 0}}), "b.vte");
    EntryTable table(2);
    table[0][1] = {"A Rather Long Demo Title That Goes On And On Past The Edge", "Some Group"};
    table[0][4] = {"Elevated; again", "Rgba \"TBC\""};
    table[1][3] = {"Tune", ""};
    auto r = make_results(t, {"DEMO", "MUSIC"}, table);
    r.title = "Party 2026";
    return r;
}

} // namespace

TEST(TallyFormats, ResultsTxt) {
    EXPECT_EQ(format_text(small_results()),
              "                                  Party 2026\n"
              "\n"
              "\n"
              "                                     DEMO\n"
              "\n"
              "   1.  #01     5 pts    A Rather Long Demo Title That Goes On And On Past The\n"
              "                          Edge - Some Group\n"
              "       #04     5 pts    Elevated; again - Rgba \"TBC\"\n"
              "   3.  #12     1 pts\n"
              "\n"
              "                                     MUSIC\n"
              "\n"
              "   1.  #03     3 pts    Tune\n"
              "\n"
              "2 ballots counted.\n");
}

TEST(TallyFormats, ThreeDigitNumbersKeepTheColumns) {
    Tally t(1);
    count_ballot(t, make_ballot({{123, 7, 0}}), "a.vte");
    EXPECT_EQ(format_text(make_results(t, {"X"}, {})), "                                       X\n"
                                                       "\n"
                                                       "   1.  #123     3 pts\n"
                                                       "   2.  #007     2 pts\n"
                                                       "\n"
                                                       "1 ballot counted.\n");
}

TEST(TallyFormats, Csv) {
    EXPECT_EQ(format_csv(small_results()), "COMPETITION;RANK;POINTS;TITLE;AUTHOR\n"
                                           "DEMO;1;5;A Rather Long Demo Title That Goes On And "
                                           "On Past The Edge;Some Group\n"
                                           "DEMO;1;5;\"Elevated; again\";\"Rgba \"\"TBC\"\"\"\n"
                                           "DEMO;3;1;#12;\n"
                                           "MUSIC;1;3;Tune;\n");
}

TEST(TallyFormats, Json) {
    EXPECT_EQ(format_json(small_results()),
              "{\n"
              "  \"title\": \"Party 2026\",\n"
              "  \"ballots\": 2,\n"
              "  \"competitions\": [\n"
              "    {\"name\": \"DEMO\", \"results\": [\n"
              "      {\"place\": 1, \"entry\": 1, \"points\": 5, \"title\": \"A Rather Long Demo "
              "Title That Goes On And On Past The Edge\", \"author\": \"Some Group\"},\n"
              "      {\"place\": 1, \"entry\": 4, \"points\": 5, \"title\": \"Elevated; again\", "
              "\"author\": \"Rgba \\\"TBC\\\"\"},\n"
              "      {\"place\": 3, \"entry\": 12, \"points\": 1, \"title\": \"\", \"author\": "
              "\"\"}\n"
              "    ]},\n"
              "    {\"name\": \"MUSIC\", \"results\": [\n"
              "      {\"place\": 1, \"entry\": 3, \"points\": 3, \"title\": \"Tune\", "
              "\"author\": \"\"}\n"
              "    ]}\n"
              "  ]\n"
              "}\n");
}

TEST(TallyFormats, HtmlIsSelfContainedWithRevealSteps) {
    Results r = small_results();
    r.standings[0].placings[1].info.title = "<b>&";
    std::string page = format_html(r);
    for (const char* outside : {"http:", "https:", "//", "src=", "<link", "@import", "url("}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    EXPECT_THAT(page, HasSubstr("&lt;b&gt;&amp; - Rgba &quot;TBC&quot;"));
    // DEMO has two places: the shared first place is revealed last, by the second press.
    EXPECT_THAT(page, HasSubstr("data-places=\"2\" data-name=\"DEMO\""));
    EXPECT_THAT(page, HasSubstr("data-step=\"1\" style=\"--share:1.000000\"><span "
                                "class=\"place\">1.</span><span class=\"num\">#01"));
    EXPECT_THAT(page, HasSubstr("data-step=\"1\" style=\"--share:1.000000\"><span "
                                "class=\"place\"></span><span class=\"num\">#04"));
    EXPECT_THAT(page, HasSubstr("data-step=\"0\" style=\"--share:0.200000\"><span "
                                "class=\"place\">3.</span>"));
    EXPECT_THAT(page, HasSubstr("2 ballots counted."));
}

TEST_F(TallyFiles, ResultsThatCannotBeWrittenAreAnError) {
    put_ballot("a.vte", {{1, 2, 3}});
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    EXPECT_EQ(run_tally(parse_options({"-c", path("quelp.cmp"), path("a.vte")}), out, err), 2);
    EXPECT_THAT(err.str(), HasSubstr("write failed"));
    std::string o, e;
    EXPECT_EQ(run({"-o", "/dev/full", path("a.vte")}, o, e), 2);
    EXPECT_THAT(e, HasSubstr("/dev/full"));
}

TEST_F(TallyFiles, WholeRunWritesFilesAndReports) {
    put_ballot("t1/quelp.vte", {{4, 1, 2}, {3, 0, 0}});
    put_ballot("t2/quelp.vte", {{4, 1, 2}, {3, 0, 0}});
    fs::create_directories(path("t3"));
    write_file(path("t3/quelp.vte"), std::vector<uint8_t>(10));
    put_text("e.csv", "competition,entry,title,author\nDEMO,4,Four,F\n");
    std::string out, err;
    ASSERT_EQ(run({"-e", path("e.csv"), "--unique", "-o", path("r.txt"), "--html", path("r.html"),
                   "--title", "Party", dir.string()},
                  out, err),
              0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, path("t2/quelp.vte") + ": identical to " + path("t1/quelp.vte") +
                       ", not counted again\n" + path("t3/quelp.vte") +
                       ": only 10 bytes, a ballot has 288, skipped\n");
    auto txt = read_file(path("r.txt"));
    EXPECT_THAT(std::string(txt.begin(), txt.end()),
                HasSubstr("   1.  #04     3 pts    Four - F\n   2.  #01     2 pts\n"));
    EXPECT_THAT(std::string(txt.begin(), txt.end()), HasSubstr("\n1 ballot counted.\n"));
    auto html = read_file(path("r.html"));
    EXPECT_THAT(std::string(html.begin(), html.end()), HasSubstr("<title>Party</title>"));
}
