// quelp-tally on hand-made ballots: points, shared places, the reported and skipped cases,
// the entries table, the exact text of every result format, votekey ballots with their visit
// records, outputs that never harm a file read, and the watch.
#include "tools/quelp-tally/look.h"
#include "tools/quelp-tally/options.h"
#include "tools/quelp-tally/outputs.h"
#include "tools/quelp-tally/printable.h"
#include "tools/quelp-tally/result_formats.h"
#include "tools/quelp-tally/results.h"
#include "tools/quelp-tally/tally.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include "formats/status.h"
#include "platform/installation.h"
#include "tests/program_output.h"

namespace fs = std::filesystem;
using namespace quelp;
using ::testing::HasSubstr;
using ::testing::Not;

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
        // The process's own name too: another suite may run the same case at the same time.
        dir = fs::path(::testing::TempDir()) /
              ("tally_" + std::to_string(getpid()) + "_" +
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
    std::string text_of(const std::string& name) const {
        auto bytes = read_file(path(name));
        return std::string(bytes.begin(), bytes.end());
    }
    // The whole tool on the command line `args`; compo list and charmap in the folder.
    int run(std::vector<std::string> args, std::string& out, std::string& err) {
        args.insert(args.begin(), {"-c", path("quelp.cmp")});
        if (!enrolled.empty()) {
            args.insert(args.begin(), {"--enrolled", enrolled});
        }
        std::ostringstream o, e;
        int status = run_tally(parse_options(args), o, e);
        out = o.str();
        err = e.str();
        return status;
    }

    fs::path dir;
    std::string enrolled; // given to every run as --enrolled when set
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

// One ballot laid out by the file's own byte numbers, not by the offset the tally reads with: for
// each competition 9 bytes, for each place 3, the first digit leftmost.
TEST(TallyCount, ABallotReadByItsByteNumbers) {
    Ballot b{};
    const std::pair<int, uint8_t> bytes[] = {
        {0, 1},  {1, 2},  {2, 3},  // competition 1, first place: 123
        {4, 4},  {5, 5},           // second place: 045
        {8, 7},                    // third place: 007
        {9, 9},  {10, 9}, {11, 9}, // competition 2, first place: 999
        {16, 1},                   // third place: 010
    };
    for (const auto& [at, digit] : bytes) {
        b[size_t(at)] = digit;
    }
    Tally t(2);
    count_ballot(t, b, "b.vte");
    EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{123, 3}, {45, 2}, {7, 1}}));
    EXPECT_EQ(points_of(t, 1), (std::map<int, uint64_t>{{999, 3}, {10, 1}}));
    EXPECT_TRUE(t.problems.empty());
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
    EXPECT_EQ(t.problems[0].what, "competition 1, second place: a digit above 9, no entry number");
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
    // Links inside are met as such and never followed; one named on the command line is.
    fs::create_directory_symlink("..", path("t2/deep/up"));
    fs::create_directory_symlink(path("t1"), path("t4"));
    std::vector<std::string> seen, skipped;
    for_each_ballot_file({dir.string(), path("t3.vte"), path("t4")}, [&](const BallotFile& f) {
        seen.push_back(f.path);
        if (!f.why.empty()) {
            skipped.push_back(f.path + ": " + f.why);
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{path("t1/quelp.vte"), path("t2/deep/er/QUELP.VTE"),
                                              path("t2/deep/up"), path("t3.vte"), path("t4"),
                                              path("t3.vte"), path("t4/quelp.vte")}));
    EXPECT_EQ(skipped, (std::vector<std::string>{path("t2/deep/up") + ": a link, not followed",
                                                 path("t4") + ": a link, not followed"}));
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
    EXPECT_THAT(out, HasSubstr("\nDEMO;1;#01;3;;\n"));
    ASSERT_EQ(run({"-f", "csv", "--charmap", path("other.chr"), path("a.vte")}, out, err), 0);
    EXPECT_THAT(out, HasSubstr("\nVUMK;1;#01;3;;\n"));
    // A data set copied without its quelp.chr: the tool's own map, and a report that says so.
    fs::remove(path("quelp.chr"));
    ASSERT_EQ(run({"-f", "csv", path("a.vte")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nDEMO;1;#01;3;;\n"));
    EXPECT_EQ(err, path("quelp.chr") +
                       ": none beside the competition list; its names are read with the tool's "
                       "own character map, " +
                       (fs::path(data_dir()) / "assets/charmap.txt").string() + "\n");
    // A map named that is not there is no fallback.
    EXPECT_EQ(run({"--charmap", path("none.chr"), path("a.vte")}, out, err), 2);
    EXPECT_THAT(err, HasSubstr("none.chr"));
}

TEST_F(TallyFiles, EntriesTableByIndexOrNameWithQuotes) {
    put_text("e.csv", "\xEF\xBB\xBF"
                      "Competition,Entry,Title,Author\r\n"
                      "1,4,\"Elevated, again\",\"Rgba \"\"&\"\" TBC\"\r\n"
                      "music,#003,Tune,Mr X\r\n"
                      "\r\n"
                      "Demo,007,\"Two\nLines\",\r\n"
                      "02,0001,Lead,Zeros\r\n"
                      "1,#0000000000000000000000000999,Many,Zeros\r\n");
    auto table = read_entries(path("e.csv"), {"DEMO", "MUSIC"});
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].at(1).title, "Lead");
    EXPECT_EQ(table[0].at(999).title, "Many");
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
        {"competition,entry,title,author\n1,0000,T,A\n", ":2: entry number \"0000\""},
        {"competition,entry,title,author\n1,01000,T,A\n", ":2: entry number \"01000\""},
        {"competition,entry,title,author\n003,1,T,A\n", ":2: competition 003 is not between"},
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

// What only the watch uses is refused without it, never taken for nothing.
TEST(TallyOptions, WatchOptionsGoWithTheWatch) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--standings", "--html", "r.html", "b"},
         "--standings goes with --watch (a page written without it shows the standings)"},
        {{"--every", "7", "-o", "r.txt", "b"}, "--every goes with --watch"},
    };
    for (const auto& [args, message] : cases) {
        try {
            parse_options(args);
            ADD_FAILURE() << "accepted: " << args[0];
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), message);
        }
        std::vector<std::string> watched = args;
        watched.insert(watched.begin(), "--watch");
        Options o = parse_options(watched);
        EXPECT_EQ(o.standings, args[0] == "--standings");
        EXPECT_EQ(o.every, args[0] == "--every" ? 7 : 5);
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

// --version is a whole command line by itself: no ballots asked for, one line, no results.
TEST(TallyOptions, VersionIsOneLine) {
    std::ostringstream out, err;
    EXPECT_EQ(run_tally(parse_options({"--version"}), out, err), 0);
    EXPECT_THAT(out.str(), ::testing::MatchesRegex("quelp-tally [0-9]+\\.[0-9]+\\.[0-9]+"
                                                   "( \\(revision [0-9a-f]{12}(-dirty)?\\))?\n"));
    EXPECT_EQ(err.str(), "");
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
              "2 ballots counted.\n"
              "\n"
              "Ballots per terminal:\n"
              "  (no visit record)                    2\n"
              "\n"
              "Votes per competition:\n"
              "  DEMO                                 2\n"
              "  MUSIC                                1\n");
}

// An entry's number is written alike wherever it stands, "#07" beside "#123" too; the points
// stay in one column.
// A terminal's name of 32 bytes that are no characters is 128 once escaped: results.txt keeps
// its 79 characters a line and says where it cut; CSV and JSON keep the whole name.
TEST(TallyFormats, AnEscapedNameTooLongForTheLineIsCutInTheTextOnly) {
    Results r = small_results();
    const std::string name(128, 'x'), other = "hall-1";
    r.terminals = std::vector<TerminalCount>(2);
    r.terminals[0].name = name;
    r.terminals[0].ballots = 3;
    r.terminals[1].name = other;
    r.terminals[1].ballots = 12345;
    const std::string text = format_text(r);
    for (const std::string& line : lines_of(text)) {
        EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_THAT(text, HasSubstr("\n  " + std::string(72, 'x') + "... 3\n"));
    EXPECT_THAT(text, HasSubstr("\n  hall-1                           12345\n"));
    EXPECT_THAT(format_csv(r), HasSubstr("\nterminal;" + name + ";3\n"));
    EXPECT_THAT(format_json(r), HasSubstr("{\"name\": \"" + name + "\", \"ballots\": 3"));
}

TEST(TallyFormats, ThreeDigitNumbersKeepTheColumns) {
    Tally t(1);
    count_ballot(t, make_ballot({{123, 7, 0}}), "a.vte");
    EXPECT_EQ(format_text(make_results(t, {"X"}, {})),
              "                                       X\n"
              "\n"
              "   1.  #123     3 pts\n"
              "   2.  #07      2 pts\n"
              "\n"
              "1 ballot counted.\n"
              "\n"
              "Ballots per terminal:\n"
              "  (no visit record)                    1\n"
              "\n"
              "Votes per competition:\n"
              "  X                                    1\n");
    Results results = make_results(t, {"X"}, {});
    EXPECT_THAT(format_csv(results), HasSubstr("\nX;1;#123;3;;\nX;2;#07;2;;\n"));
    EXPECT_THAT(format_html(results), HasSubstr("<span class=\"num\">#07</span>"));
    EXPECT_THAT(format_html(results), HasSubstr("<span class=\"num\">#123</span>"));
}

// Widths count characters, and a word too long for a line is cut between two of them: a title
// without spaces (Japanese, say) stays UTF-8 and fills the lines as far as ASCII would.
TEST(TallyFormats, LongWordsAreCutBetweenCharacters) {
    Tally t(1);
    count_ballot(t, make_ballot({{1, 0, 0}}), "a.vte");
    std::string word;
    for (int i = 0; i < 60; ++i) {
        word += "\xc3\xa4"; // a with diaeresis
    }
    EntryTable table(1);
    table[0][1] = {word, "\xc3\x96"};
    std::string first(word, 0, 2 * 55), rest(word, 2 * 55);
    EXPECT_EQ(format_text(make_results(t, {"X"}, table)),
              "                                       X\n"
              "\n"
              "   1.  #01     3 pts    " +
                  first +
                  "\n"
                  "                          " +
                  rest +
                  " - \xc3\x96\n"
                  "\n"
                  "1 ballot counted.\n"
                  "\n"
                  "Ballots per terminal:\n"
                  "  (no visit record)                    1\n"
                  "\n"
                  "Votes per competition:\n"
                  "  X                                    1\n");
}

TEST(TallyFormats, Csv) {
    EXPECT_EQ(format_csv(small_results()), "COMPETITION;RANK;ENTRY;POINTS;TITLE;AUTHOR\n"
                                           "DEMO;1;#01;5;A Rather Long Demo Title That Goes On "
                                           "And On Past The Edge;Some Group\n"
                                           "DEMO;1;#04;5;\"Elevated; again\";\"Rgba \"\"TBC\"\"\"\n"
                                           "DEMO;3;#12;1;;\n"
                                           "MUSIC;1;#03;3;Tune;\n"
                                           "\n"
                                           "FIGURE;NAME;COUNT\n"
                                           "ballots;;2\n"
                                           "no visit record;;2\n"
                                           "competition;DEMO;2\n"
                                           "competition;MUSIC;1\n");
}

TEST(TallyFormats, Json) {
    EXPECT_EQ(format_json(small_results()),
              "{\n"
              "  \"title\": \"Party 2026\",\n"
              "  \"ballots\": 2,\n"
              "  \"keys\": null,\n"
              "  \"keys_voted\": 0,\n"
              "  \"closes\": null,\n"
              "  \"counts_until\": null,\n"
              "  \"left_out\": 0,\n"
              "  \"terminals\": [{\"name\": null, \"ballots\": 2, \"left_out\": 0, \"state\": "
              "null, \"late_seconds\": null, \"waiting\": null, \"last_visit\": null, \"shows\": "
              "null, \"version\": null, \"warnings\": []}],\n"
              "  \"competitions\": [\n"
              "    {\"name\": \"DEMO\", \"votes\": 2, \"results\": [\n"
              "      {\"place\": 1, \"entry\": 1, \"points\": 5, \"title\": \"A Rather Long Demo "
              "Title That Goes On And On Past The Edge\", \"author\": \"Some Group\"},\n"
              "      {\"place\": 1, \"entry\": 4, \"points\": 5, \"title\": \"Elevated; again\", "
              "\"author\": \"Rgba \\\"TBC\\\"\"},\n"
              "      {\"place\": 3, \"entry\": 12, \"points\": 1, \"title\": \"\", \"author\": "
              "\"\"}\n"
              "    ]},\n"
              "    {\"name\": \"MUSIC\", \"votes\": 1, \"results\": [\n"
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
    // An entry without a title or author is named once, by its number.
    EXPECT_THAT(page, HasSubstr("<span class=\"num\">#12</span><span class=\"main\"><span "
                                "class=\"label\"></span>"));
    EXPECT_EQ(page.find("entry 12"), std::string::npos);
    EXPECT_THAT(page, HasSubstr("2 ballots counted."));
}

// The hall as the results show it: a terminal live, one late, one stopped on another list,
// one that wrote no status, the ballots without a record; voting closed ten minutes ago.
Results hall_results() {
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t close = 1766660000; // 2025-12-25 10:53:20 UTC
    Results r;
    r.standings = {Standing{"DEMO", {}, 3}};
    r.ballots = 4;
    r.keyed = true;
    r.keys_voted = 3;
    r.statuses = true;
    r.now = close + 600;
    r.closing = Closing{close, 300};
    r.left_out = 2;
    auto terminal = [&](const std::string& name, uint64_t ballots) -> TerminalCount& {
        r.terminals.emplace_back();
        r.terminals.back().name = name;
        r.terminals.back().ballots = ballots;
        return r.terminals.back();
    };
    TerminalCount& live = terminal("hall-1", 2);
    live.left_out = 1;
    live.seen =
        TerminalSeen{TERMINAL_STATE::LIVE, 0, 0, close - 20, "closed", "1.0.0 (git 1234abc)"};
    TerminalCount& late = terminal("hall-2", 1);
    late.left_out = 1;
    late.seen =
        TerminalSeen{TERMINAL_STATE::LATE, 185, 2, close - 3600, "visit", "1.0.0 (git 1234abc)"};
    TerminalCount& other = terminal("hall-3", 0);
    other.seen = TerminalSeen{TERMINAL_STATE::STOPPED, 0, 0, 0, "stopped", "0.9.0"};
    other.warnings = {"runs another competition list: its ballots will not count",
                      "runs version 0.9.0, the others 1.0.0 (git 1234abc)"};
    terminal("hall-4", 0);
    r.terminals.emplace_back();
    r.terminals.back().recorded = false;
    r.terminals.back().ballots = 1;
    return r;
}

TEST(TallyHall, TheTerminalsTableInText) {
    EXPECT_EQ(format_text(hall_results()),
              "!! WARNING hall-3: runs another competition list: its ballots will not count\n"
              "!! WARNING hall-3: runs version 0.9.0, the others 1.0.0 (git 1234abc)\n"
              "\n"
              "                                     DEMO\n"
              "\n"
              "\n"
              "4 ballots counted.\n"
              "3 keys voted.\n"
              "Voting closed at 10:53; ballots recorded after 10:58 do not count. 2 ballots left "
              "out: hall-1 1, hall-2 1.\n"
              "\n"
              "Terminals:\n"
              "  TERMINAL          STATE           BALLOTS  WAITING  LAST VISIT  SHOWS\n"
              "  hall-1            live                  2        0  10:53       closed\n"
              "  hall-2            late 3 min            1        2  09:53       visit\n"
              "  hall-3            stopped               0        0  none yet    stopped\n"
              "  hall-4            no status             0\n"
              "  (no visit record)                       1\n"
              "\n"
              "Votes per competition:\n"
              "  DEMO                                 3\n");
}

TEST(TallyHall, TheTerminalsTableInCsvJsonAndThePage) {
    Results r = hall_results();
    EXPECT_THAT(format_csv(r),
                HasSubstr("closes;;1766660000\ncounts until;;1766660300\nleft out;hall-1;1\n"
                          "left out;hall-2;1\n"));
    EXPECT_THAT(format_csv(r),
                HasSubstr("\n\nTERMINAL;STATE;LATE_SECONDS;BALLOTS;LEFT_OUT;WAITING;LAST_VISIT;"
                          "SHOWS;VERSION;WARNINGS\n"
                          "hall-1;live;;2;1;0;1766659980;closed;1.0.0 (git 1234abc);\n"
                          "hall-2;late;185;1;1;2;1766656400;visit;1.0.0 (git 1234abc);\n"
                          "hall-3;stopped;;0;0;0;;stopped;0.9.0;runs another competition list: "
                          "its ballots will not count / runs version 0.9.0, the others 1.0.0 (git "
                          "1234abc)\n"
                          "hall-4;no status;;0;0;;;;;\n"
                          ";;;1;0;;;;;\n"));
    std::string json = format_json(r);
    EXPECT_THAT(json, HasSubstr("\"closes\": 1766660000,\n  \"counts_until\": 1766660300,\n"
                                "  \"left_out\": 2,\n"));
    EXPECT_THAT(json, HasSubstr("{\"name\": \"hall-2\", \"ballots\": 1, \"left_out\": 1, "
                                "\"state\": \"late\", \"late_seconds\": 185, \"waiting\": 2, "
                                "\"last_visit\": 1766656400, \"shows\": \"visit\", \"version\": "
                                "\"1.0.0 (git 1234abc)\", \"warnings\": []}"));
    EXPECT_THAT(json, HasSubstr("\"state\": \"stopped\", \"late_seconds\": null, \"waiting\": 0, "
                                "\"last_visit\": null, \"shows\": \"stopped\", \"version\": "
                                "\"0.9.0\", \"warnings\": [\"runs another competition list: its "
                                "ballots will not count\", \"runs version 0.9.0"));
    for (bool turnout : {false, true}) {
        r.turnout = turnout;
        std::string page = format_html(r);
        // The warnings come first, before any standing or figure.
        size_t warning = page.find("<p class=\"warning\">hall-3: runs another competition list");
        ASSERT_NE(warning, std::string::npos) << turnout;
        EXPECT_LT(warning, page.find("DEMO")) << turnout;
        EXPECT_THAT(page,
                    HasSubstr("<tr class=\"late\"><td>hall-2</td><td>late 3 min</td><td>1</td>"
                              "<td>2</td><td>09:53</td><td>visit</td></tr>"));
        EXPECT_THAT(page, HasSubstr("<tr class=\"stopped warned\"><td>hall-3</td>"));
        EXPECT_THAT(page, HasSubstr("<tr class=\"unseen\"><td>hall-4</td><td>no status</td>"));
        EXPECT_THAT(page, HasSubstr("2 ballots left out: hall-1 1, hall-2 1."));
    }
}

// The turnout page: how many voted and where, no place, point or entry.
TEST(TallyHall, TheTurnoutPageHasNoStandings) {
    Results r = small_results();
    r.turnout = true;
    std::string page = format_html(r);
    EXPECT_THAT(page, HasSubstr("<p class=\"big\">2 ballots counted.</p>"));
    EXPECT_THAT(page, HasSubstr("<span class=\"label\">MUSIC</span><span class=\"bar\"></span>"
                                "<span class=\"n\">1</span>"));
    for (const char* standing : {"class=\"place\"", "class=\"pts\"", "class=\"num\"", "Elevated",
                                 "Tune", "data-places", "P starts"}) {
        EXPECT_THAT(page, Not(HasSubstr(standing)));
    }
    r.turnout = false;
    EXPECT_THAT(format_html(r), HasSubstr("Elevated"));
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
                       ": only 10 bytes, a ballot has 288, skipped\n" + path("e.csv") +
                       ": DEMO: entry 1 is not in the table, voted for once\n" + path("e.csv") +
                       ": DEMO: entry 2 is not in the table, voted for once\n" + path("e.csv") +
                       ": MUSIC: entry 3 is not in the table, voted for once\n");
    auto txt = read_file(path("r.txt"));
    EXPECT_THAT(std::string(txt.begin(), txt.end()),
                HasSubstr("   1.  #04     3 pts    Four - F\n   2.  #01     2 pts\n"));
    EXPECT_THAT(std::string(txt.begin(), txt.end()), HasSubstr("\n1 ballot counted.\n"));
    auto html = read_file(path("r.html"));
    EXPECT_THAT(std::string(html.begin(), html.end()), HasSubstr("<title>Party</title>"));
}

namespace {

// A fault that hangs the reader ends the test program at once, through the alarm's default
// action, instead of stopping the whole test run.
struct HangGuard {
    HangGuard() { alarm(60); }
    ~HangGuard() { alarm(0); }
};

} // namespace

TEST_F(TallyFiles, AnOutputThatIsAFileReadIsRefusedUnderAnyName) {
    struct Case {
        const char* what;
        std::string read;   // the file that must stay as it is
        const char* option; // the output that names it
        bool hard_link;
    };
    put_ballot("b/a.vte", {{1, 2, 3}});
    put_text("e.csv", "competition,entry,title,author\n1,1,One,A\n");
    const Case cases[] = {
        {"a ballot inside the folder, hard link", path("b/a.vte"), "-o", true},
        {"a ballot inside the folder, symbolic link", path("b/a.vte"), "--html", false},
        {"the competition list, hard link", path("quelp.cmp"), "-o", true},
        {"the character map, symbolic link", path("quelp.chr"), "--html", false},
        {"the entries table, hard link", path("e.csv"), "-o", true},
    };
    for (const Case& c : cases) {
        std::string out_path = path("results.txt");
        fs::remove(out_path);
        if (c.hard_link) {
            fs::create_hard_link(c.read, out_path);
        } else {
            fs::create_symlink(c.read, out_path);
        }
        auto before = read_file(c.read);
        std::string out, err;
        EXPECT_EQ(run({"-e", path("e.csv"), c.option, out_path, path("b")}, out, err), 2) << c.what;
        EXPECT_EQ(read_file(c.read), before) << c.what;
        ASSERT_EQ(lines_of(err).size(), 1u) << c.what << ": " << err;
        EXPECT_THAT(err, HasSubstr("quelp-tally: " + out_path + ": is ")) << c.what;
        EXPECT_THAT(err, HasSubstr(c.read + "; results are never written over")) << c.what;
    }
}

TEST_F(TallyFiles, ADataFileThatIsNoRegularFileIsOneLineAndExitTwo) {
    HangGuard guard;
    put_ballot("a.vte", {{1, 2, 3}});
    fs::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const char* option : {"-c", "-e", "--charmap"}) {
        for (const char* name : {"folder", "fifo"}) {
            std::string out, err;
            EXPECT_EQ(run({option, path(name), path("a.vte")}, out, err), 2) << option << name;
            EXPECT_EQ(lines_of(err), std::vector<std::string>{"quelp-tally: " + path(name) + ": " +
                                                              (std::string(name) == "folder"
                                                                   ? "Is a directory"
                                                                   : "is not a regular file")})
                << option;
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(TallyFiles, ABallotThatIsNoRegularFileIsReportedAndSkipped) {
    HangGuard guard;
    put_ballot("b/a.vte", {{1, 0, 0}});
    ASSERT_EQ(mkfifo(path("b/fifo.vte").c_str(), 0600), 0);
    fs::create_symlink(path("b/fifo.vte"), path("b/link.vte"));
    fs::create_symlink("/dev/zero", path("b/zero.vte"));
    std::string out, err;
    // Inside the folder the links are not followed; named on the command line they are.
    ASSERT_EQ(
        run({"-f", "csv", path("b"), path("b/fifo.vte"), path("b/link.vte"), path("b/zero.vte")},
            out, err),
        0);
    EXPECT_THAT(out, HasSubstr("\nDEMO;1;#01;3;;\n"));
    EXPECT_THAT(out, HasSubstr("\nballots;;1\n"));
    EXPECT_EQ(lines_of(err), (std::vector<std::string>{
                                 path("b/fifo.vte") + ": not a regular file, skipped",
                                 path("b/link.vte") + ": a link, not followed, skipped",
                                 path("b/zero.vte") + ": a link, not followed, skipped",
                                 path("b/fifo.vte") + ": not a regular file, skipped",
                                 path("b/link.vte") + ": not a regular file, skipped",
                                 path("b/zero.vte") + ": not a regular file, skipped",
                             }));
}

TEST_F(TallyFiles, AFailedRunLeavesThePreviousResults) {
    put_ballot("b/1.vte", {{1, 0, 0}});
    std::string out, err;
    ASSERT_EQ(run({"-o", path("r.txt"), "--html", path("r.html"), path("b")}, out, err), 0);
    const std::string txt = text_of("r.txt"), html = text_of("r.html");
    ASSERT_THAT(txt, HasSubstr("1 ballot counted."));
    fs::permissions(path("r.txt"), fs::perms(0640));
    put_ballot("b/2.vte", {{2, 0, 0}});
    {
        // The text fits, the page does not: neither may change.
        FileSizeLimit limit(txt.size() + 200);
        EXPECT_EQ(run({"-o", path("r.txt"), "--html", path("r.html"), path("b")}, out, err), 2);
    }
    EXPECT_THAT(err, HasSubstr(path("r.html") + ": File too large"));
    EXPECT_EQ(text_of("r.txt"), txt);
    EXPECT_EQ(text_of("r.html"), html);
    put_text("quelp.cmp", "");
    EXPECT_EQ(run({"-o", path("r.txt"), path("b")}, out, err), 2);
    EXPECT_EQ(text_of("r.txt"), txt);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "quelp.chr", "quelp.cmp", "r.html", "r.txt"}));
    // A run that succeeds replaces the results whole, keeping their permissions.
    write_names({"DEMO", "MUSIC"});
    ASSERT_EQ(run({"-o", path("r.txt"), path("b")}, out, err), 0);
    EXPECT_THAT(text_of("r.txt"), HasSubstr("2 ballots counted."));
    EXPECT_EQ(fs::status(path("r.txt")).permissions(), fs::perms(0640));
}

namespace {

// The party's key list: a fixed secret, so that the ballots' names are the same on every run.
KEY_LIST party_keys() {
    KEY_LIST list;
    for (size_t i = 0; i < list.secret.size(); ++i) {
        list.secret[i] = uint8_t(i + 1);
    }
    list.has_secret = true;
    list.keys = {"AAAAABBBBB", "CCCCCDDDDD", "EEEEEFFFFF", "GGGGGHHHHH"};
    return list;
}

// What a kiosk writes after the ballot of `key`.
VISIT_RECORD visit_record(const KEY_LIST& list, const std::string& key, const std::string& terminal,
                          int64_t time, const ListChecksum& checksum) {
    VISIT_RECORD record{};
    std::memcpy(record.magic, VISIT_MAGIC, sizeof record.magic);
    record.time = time;
    KEY_HASH hash = key_hash(list, key);
    std::memcpy(record.key_hash, hash.data(), hash.size());
    std::memcpy(record.list_checksum, checksum.data(), checksum.size());
    std::memcpy(record.terminal, terminal.data(),
                std::min(terminal.size(), sizeof record.terminal));
    return record;
}

class TallyKeys : public TallyFiles {
  protected:
    void SetUp() override {
        TallyFiles::SetUp();
        write_names({"DEMO", "MUSIC", "GAME"});
        write_file(path("keys.txt"), bytes_of(key_list_text(party_keys(), "Party")));
        enrolled = path("enrolled.txt");
        for (const char* terminal : {"hall-1", "hall-2", "hall-3", "hall-4"}) {
            enrol(terminal);
        }
        put_text("e.csv", "competition,entry,title,author\n"
                          "DEMO,1,One,A\nDEMO,4,Four,D\nMUSIC,3,Three,C\nMUSIC,5,Five,E\n"
                          "GAME,1,Game One,G\nGAME,2,Game Two,H\n");
    }
    static std::vector<uint8_t> bytes_of(const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    ListChecksum this_list() const { return list_checksum(read_file(path("quelp.cmp"))); }
    // One terminal more enrolled, with a key of its own that put_visit signs with.
    void enrol(const std::string& terminal) {
        signers[terminal] = make_signing_key();
        enrolment.keys.emplace_back(terminal, signers[terminal].public_key());
        write_file(enrolled, bytes_of(enrolment_text(enrolment)));
    }
    // The key's ballot as a kiosk delivers it under `folder`, signed by its terminal's key, in
    // that terminal's own folder there; the path.
    std::string put_visit(const std::string& folder, const std::string& key, const Votes& votes,
                          const std::string& terminal, int64_t time,
                          std::optional<ListChecksum> checksum = std::nullopt) {
        KEY_LIST list = party_keys();
        VISIT_RECORD record =
            visit_record(list, key, terminal, time, checksum ? *checksum : this_list());
        Ballot ballot = make_ballot(votes);
        std::vector<uint8_t> bytes(SIGNED_BALLOT_BYTES);
        std::memcpy(bytes.data(), ballot.data(), BALLOT_BYTES);
        std::memcpy(bytes.data() + VISIT_RECORD_OFFSET, &record, sizeof record);
        sign_ballot(signers.count(terminal) ? signers[terminal] : make_signing_key(), bytes.data());
        std::string name = visit_path(folder, key, terminal);
        fs::create_directories(fs::path(name).parent_path());
        write_file(name, bytes);
        return name;
    }
    // One party's ballots: two keys counted, one copy newer than another, an older one met
    // last, a ballot made with another list, a key not on the list, a plain terminal's ballot.
    void put_party() {
        put_visit("b/1", "AAAAA-BBBBB", {{4, 1, 2}, {3, 0, 0}}, "hall-1", 100);
        put_visit("b/2", "ccccc ddddd", {{4, 2, 0}, {3, 0, 0}}, "hall-1", 150);
        put_visit("b/3", "AAAAABBBBB", {{1, 4, 0}}, "hall-2", 200);
        put_visit("b/4", "EEEEEFFFFF", {{1, 0, 0}}, "hall-2", 120, ListChecksum{1, 2, 3});
        put_visit("b/5", "ZZZZZZZZZZ", {{2, 0, 0}}, "hall-2", 130);
        put_ballot("b/6/quelp.vte", {{1, 0, 0}});
        put_visit("b/7", "AAAAABBBBB", {{5, 0, 0}}, "hall-3", 50);
    }
    std::string visit_path(const std::string& folder, const std::string& key,
                           const std::string& terminal) const {
        return path(folder + "/" + terminal_tag(terminal) + "/" +
                    ballot_name(key_hash(party_keys(), key)));
    }
    std::map<std::string, SIGNING_KEY> signers; // the enrolled terminals'
    ENROLMENT enrolment;
};

} // namespace

TEST_F(TallyKeys, OneBallotPerKeyInEveryFormat) {
    put_party();
    const std::pair<const char*, std::string> formats[] = {
        {"txt", "                                     Party\n"
                "\n"
                "\n"
                "                                     DEMO\n"
                "\n"
                "   1.  #04     5 pts    Four - D\n"
                "   2.  #01     3 pts    One - A\n"
                "   3.  #02     2 pts\n"
                "\n"
                "                                     MUSIC\n"
                "\n"
                "   1.  #03     3 pts    Three - C\n"
                "   2.  #05     0 pts    Five - E\n"
                "\n"
                "                                     GAME\n"
                "\n"
                "      no votes\n"
                "       #01              Game One - G\n"
                "       #02              Game Two - H\n"
                "\n"
                "2 ballots counted.\n"
                "2 of 4 keys voted.\n"
                "\n"
                "Ballots per terminal:\n"
                "  hall-1                               1\n"
                "  hall-2                               1\n"
                "\n"
                "Votes per competition:\n"
                "  DEMO                                 2\n"
                "  MUSIC                                1\n"
                "  GAME                                 0\n"},
        {"csv", "COMPETITION;RANK;ENTRY;POINTS;TITLE;AUTHOR\n"
                "DEMO;1;#04;5;Four;D\n"
                "DEMO;2;#01;3;One;A\n"
                "DEMO;3;#02;2;;\n"
                "MUSIC;1;#03;3;Three;C\n"
                "MUSIC;2;#05;0;Five;E\n"
                "GAME;;#01;0;Game One;G\n"
                "GAME;;#02;0;Game Two;H\n"
                "\n"
                "FIGURE;NAME;COUNT\n"
                "ballots;;2\n"
                "keys voted;;2\n"
                "keys;;4\n"
                "terminal;hall-1;1\n"
                "terminal;hall-2;1\n"
                "competition;DEMO;2\n"
                "competition;MUSIC;1\n"
                "competition;GAME;0\n"},
        {"json",
         "{\n"
         "  \"title\": \"Party\",\n"
         "  \"ballots\": 2,\n"
         "  \"keys\": 4,\n"
         "  \"keys_voted\": 2,\n"
         "  \"closes\": null,\n"
         "  \"counts_until\": null,\n"
         "  \"left_out\": 0,\n"
         "  \"terminals\": [{\"name\": \"hall-1\", \"ballots\": 1, \"left_out\": 0, "
         "\"state\": \"no status\", \"late_seconds\": null, \"waiting\": null, \"last_visit\": "
         "null, \"shows\": null, \"version\": null, \"warnings\": []}, {\"name\": \"hall-2\", "
         "\"ballots\": 1, \"left_out\": 0, \"state\": \"no status\", \"late_seconds\": null, "
         "\"waiting\": null, \"last_visit\": null, \"shows\": null, \"version\": null, "
         "\"warnings\": []}],\n"
         "  \"competitions\": [\n"
         "    {\"name\": \"DEMO\", \"votes\": 2, \"results\": [\n"
         "      {\"place\": 1, \"entry\": 4, \"points\": 5, \"title\": \"Four\", \"author\": "
         "\"D\"},\n"
         "      {\"place\": 2, \"entry\": 1, \"points\": 3, \"title\": \"One\", \"author\": "
         "\"A\"},\n"
         "      {\"place\": 3, \"entry\": 2, \"points\": 2, \"title\": \"\", \"author\": \"\"}\n"
         "    ]},\n"
         "    {\"name\": \"MUSIC\", \"votes\": 1, \"results\": [\n"
         "      {\"place\": 1, \"entry\": 3, \"points\": 3, \"title\": \"Three\", \"author\": "
         "\"C\"},\n"
         "      {\"place\": 2, \"entry\": 5, \"points\": 0, \"title\": \"Five\", \"author\": "
         "\"E\"}\n"
         "    ]},\n"
         "    {\"name\": \"GAME\", \"votes\": 0, \"results\": [\n"
         "      {\"place\": null, \"entry\": 1, \"points\": 0, \"title\": \"Game One\", "
         "\"author\": \"G\"},\n"
         "      {\"place\": null, \"entry\": 2, \"points\": 0, \"title\": \"Game Two\", "
         "\"author\": \"H\"}\n"
         "    ]}\n"
         "  ]\n"
         "}\n"},
    };
    const std::string one = visit_path("b/1", "AAAAABBBBB", "hall-1"),
                      three = visit_path("b/3", "AAAAABBBBB", "hall-2");
    const std::string reports =
        one + ": the same key's ballot as " + three + ", older, not counted\n" +
        visit_path("b/4", "EEEEEFFFFF", "hall-2") +
        ": made with another competition list, not counted\n" +
        visit_path("b/5", "ZZZZZZZZZZ", "hall-2") +
        ": made with a key that is not on the key list, not counted\n" + path("b/6/quelp.vte") +
        ": no visit record, so no key of the key list, not counted\n" +
        visit_path("b/7", "AAAAABBBBB", "hall-3") + ": the same key's ballot as " + three +
        ", older, not counted\n" + path("e.csv") +
        ": DEMO: entry 2 is not in the table, voted for once\n";
    for (const auto& [format, expected] : formats) {
        std::string out, err;
        ASSERT_EQ(run({"--keys", path("keys.txt"), "-e", path("e.csv"), "--title", "Party", "-f",
                       format, "--html", path("r.html"), path("b")},
                      out, err),
                  0)
            << err;
        EXPECT_EQ(out, expected) << format;
        EXPECT_EQ(err, reports) << format;
    }
    std::string page = text_of("r.html");
    EXPECT_THAT(page, HasSubstr("<footer>\n<p>2 ballots counted. 2 of 4 keys voted.</p>\n"
                                "<p>Ballots per terminal: hall-1 1, hall-2 1</p>\n</footer>"));
    EXPECT_THAT(page, HasSubstr("<h2>DEMO<span class=\"votes\">2 votes</span></h2>"));
    EXPECT_THAT(page, HasSubstr("<h2>MUSIC<span class=\"votes\">1 vote</span></h2>"));
    // GAME: no places to reveal, its entries always shown.
    EXPECT_THAT(page, HasSubstr("data-places=\"0\" data-name=\"GAME\""));
    EXPECT_THAT(
        page,
        HasSubstr("<li class=\"none\">no votes</li>\n<li class=\"row unplaced\" data-step=\"-1\" "
                  "style=\"--share:0.000000\"><span class=\"place\"></span><span "
                  "class=\"num\">#01</span><span class=\"main\"><span "
                  "class=\"label\">Game One - G"));
    EXPECT_THAT(page, HasSubstr("<body data-refresh=\"0\">"));
}

// Closing: voting-closed written by --close, a visit recorded after the close and its margin
// left out (its key's earlier copy counts in its place), the boundary counted, the left-out
// said per terminal; a wider margin and the reopening count them again.
TEST_F(TallyKeys, TheCloseLeavesOutExactlyTheLateBallotsAndSaysSo) {
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t close = 1766659980; // 2025-12-25 10:53 UTC
    put_visit("b/x", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", close - 100);
    put_visit("b/y", "AAAAABBBBB", {{4, 0, 0}}, "hall-1", close + 301);
    put_visit("b/x", "CCCCCDDDDD", {{2, 0, 0}}, "hall-1", close + 300);
    put_visit("b/y", "EEEEEFFFFF", {{5, 0, 0}}, "hall-2", close + 4000);
    std::string out, err;
    try {
        run({"--close", "2025-12-25 10:53", path("b")}, out, err);
        ADD_FAILURE() << "a close already past taken without --force";
    } catch (const UsageError& e) {
        EXPECT_THAT(e.what(), HasSubstr("--close 2025-12-25 10:53 is past ("));
        EXPECT_THAT(e.what(), HasSubstr("give now, or --force to close then"));
    }
    EXPECT_FALSE(fs::exists(path("b/voting-closed")));
    ASSERT_EQ(run({"--close", "2025-12-25 10:53", "--force", path("b")}, out, err), 0) << err;
    EXPECT_EQ(out, "Voting closed at 2025-12-25 10:53 in " + path("b") +
                       "; every kiosk that reads the folder closes then by the folder's clock.\n"
                       "A visit recorded after 2025-12-25 10:58 does not count (quelp-tally "
                       "--margin, 5 min).\n"
                       "2 ballots in " +
                       path("b") + " were recorded after that: the results leave them out.\n");
    EXPECT_EQ(text_of("b/voting-closed"), "closes 1766659980\n");

    ASSERT_EQ(run({"--keys", path("keys.txt"), "-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nDEMO;1;#01;3;;\nDEMO;1;#02;3;;\n"));
    EXPECT_THAT(out, Not(HasSubstr("#04")));
    EXPECT_THAT(out, Not(HasSubstr("#05")));
    EXPECT_THAT(out, HasSubstr("\nballots;;2\n"));
    EXPECT_THAT(out, HasSubstr("\nleft out;hall-1;1\nleft out;hall-2;1\n"));
    EXPECT_EQ(
        err, path("b/voting-closed") +
                 ": 1 ballot of hall-1 recorded after the close and its margin (2025-12-25 10:58), "
                 "left out\n" +
                 path("b/voting-closed") +
                 ": 1 ballot of hall-2 recorded after the close and its margin (2025-12-25 10:58), "
                 "left out\n");
    ASSERT_EQ(run({"--keys", path("keys.txt"), path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("Voting closed at 2025-12-25 10:53; ballots recorded after "
                               "2025-12-25 10:58 do not count. 2 ballots left out: hall-1 1, "
                               "hall-2 1.\n"));

    // A margin of 70 minutes takes them all: the newer copy of A's ballot replaces the older.
    ASSERT_EQ(run({"--margin", "70", "-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nballots;;3\n"));
    EXPECT_THAT(out, HasSubstr("#05"));
    EXPECT_THAT(out, Not(HasSubstr("left out")));
    EXPECT_THAT(out, HasSubstr("\ncloses;;1766659980\ncounts until;;1766664180\n"));

    // A close no tally wrote, outside the years 2000 to 9999: refused, no sum made of it.
    for (const char* closes : {"9223372036854775807", "0", "253402300800"}) {
        put_text("b/voting-closed", std::string("closes ") + closes + "\n");
        EXPECT_EQ(run({path("b")}, out, err), 2) << closes;
        EXPECT_THAT(err, HasSubstr("says no close time (\"closes SECONDS\", of the years 2000 to "
                                   "9999)"))
            << closes;
    }

    ASSERT_EQ(run({"--reopen", path("b")}, out, err), 0) << err;
    EXPECT_FALSE(fs::exists(path("b/voting-closed")));
    ASSERT_EQ(run({"-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nballots;;3\n"));
    EXPECT_THAT(out, Not(HasSubstr("closes")));
}

TEST(TallyClose, WhenIsNowAClockTimeOrADate) {
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t now = 1766659980; // 2025-12-25 10:53 UTC
    EXPECT_EQ(close_time("now", now), now);
    EXPECT_EQ(close_time("11:30", now), now + 37 * 60);
    EXPECT_EQ(close_time("10:53", now), now + 24 * 3600); // the next 10:53 is tomorrow's
    EXPECT_EQ(close_time("09:00", now), now - 113 * 60 + 24 * 3600);
    EXPECT_EQ(close_time("2026-01-01 00:00", now), 1767225600);
    EXPECT_EQ(close_time("9999-12-31 23:59", now), LATEST_CLOSE - 59);
    for (const char* bad : {"24:00", "10:60", "2025-13-01 10:00", "2025-02-30 10:00",
                            "0000-01-01 00:00", "1999-12-31 23:59"}) {
        EXPECT_THROW(close_time(bad, now), UsageError) << bad;
    }
    Options o = parse_options({"--close", "23:30", "b"});
    EXPECT_EQ(o.close, "23:30");
    EXPECT_EQ(o.ballots, std::vector<std::string>{"b"});
    o = parse_options({"--close", "b"});
    EXPECT_EQ(o.close, "now");
    EXPECT_EQ(o.ballots, std::vector<std::string>{"b"});
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--close", "a", "b"},
                                               {"--reopen"},
                                               {"--close", "--reopen", "b"},
                                               {"--close", "b", "--watch", "-o", "r.txt"},
                                               {"--margin", "-1", "b"},
                                               {"--margin", "1441", "b"},
                                               {"--force", "b"},
                                               {"--reopen", "--force", "b"}}) {
        EXPECT_THROW(parse_options(bad), UsageError) << ::testing::PrintToString(bad);
    }
}

// The hall from status files laid out as kiosks write them: a terminal live, one whose folder
// was cut off a while (late), one on another list that stopped with ballots in its spool and
// runs another version, and one that writes no status.
TEST_F(TallyKeys, TheTerminalsTableSaysEachTerminal) {
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t now = int64_t(std::time(nullptr));
    put_visit("b", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", now - 50);
    put_visit("b", "CCCCCDDDDD", {{2, 0, 0}}, "hall-2", now - 400);
    put_visit("b", "EEEEEFFFFF", {{3, 0, 0}}, "hall-3", now - 500, ListChecksum{1, 2, 3});
    put_visit("b", "GGGGGHHHHH", {{4, 0, 0}}, "hall-4", now - 600);
    auto status = [&](const std::string& name, int64_t written, TERMINAL_SHOWS shows) {
        TERMINAL_STATUS s;
        s.terminal = name;
        s.version = "1.0.0 (git 1234abc)";
        s.list = this_list();
        s.last_visit = now - 50;
        s.shows = shows;
        s.since = now - 3600;
        s.written = written;
        return s;
    };
    TERMINAL_STATUS live = status("hall-1", now - 1, TERMINAL_SHOWS::KEY_SCREEN);
    TERMINAL_STATUS late = status("hall-2", now - 150, TERMINAL_SHOWS::VISIT);
    late.waiting = 3;
    TERMINAL_STATUS other = status("hall-3", now - 30, TERMINAL_SHOWS::STOPPED);
    other.list = ListChecksum{1, 2, 3};
    other.version = "0.9.0";
    other.waiting = 2;
    other.last_visit = 0;
    // Each file written when its terminal's clock said `written`: the folder's clock is this
    // machine's here, and the table goes by it.
    auto written = [&](const std::string& tag, const TERMINAL_STATUS& s) {
        ASSERT_EQ(write_status(path("b"), tag, s), 0);
        struct utimbuf at {};
        at.actime = at.modtime = s.written;
        ASSERT_EQ(utime(status_path(path("b"), tag).c_str(), &at), 0);
    };
    written("hall-1", live);
    written("hall-2", late);
    written("hall-3", other);
    put_text("b/terminals/broken.status", "quelp-status 1\nterminal x\n");
    std::string out, err;
    ASSERT_EQ(run({"--keys", path("keys.txt"), path("b")}, out, err), 0) << err;
    EXPECT_EQ(out.find("!! WARNING hall-3: runs another competition list: its ballots will not "
                       "count\n!! WARNING hall-3: runs version 0.9.0, the others 1.0.0 (git "
                       "1234abc)\n!! WARNING hall-3: stopped with 2 ballots waiting in its spool: "
                       "start it again to deliver them\n\n"),
              0u)
        << out;
    std::string visit = clock_text(now - 50, now);
    EXPECT_THAT(out, HasSubstr("Terminals:\n"
                               "  TERMINAL          STATE           BALLOTS  WAITING  LAST VISIT  "
                               "SHOWS\n"
                               "  hall-1            live                  1        0  " +
                               visit + "       key screen\n" +
                               "  hall-2            late 2 min            1        3  " + visit +
                               "       visit\n" +
                               "  hall-3            stopped               0        2  none yet    "
                               "stopped\n"
                               "  hall-4            no status             1\n"));
    EXPECT_THAT(err, HasSubstr(path("b/terminals/broken.status") + ": no terminal's status ("));
    EXPECT_THAT(err, HasSubstr(path("b/terminals/hall-3.status") +
                               ": WARNING runs another competition list: its ballots will not "
                               "count\n"));
    ASSERT_EQ(run({"--keys", path("keys.txt"), "-f", "json", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("{\"name\": \"hall-2\", \"ballots\": 1, \"left_out\": 0, \"state\": "
                               "\"late\", \"late_seconds\": 15"));
    // The newest status of a terminal counts, wherever it lies: a fresh one ends the lateness.
    late.written = now;
    ASSERT_EQ(write_status(path("b"), "hall-2", late), 0);
    ASSERT_EQ(run({"--keys", path("keys.txt"), path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("  hall-2            live "));
}

// Ballots waiting in a stopped terminal's spool reach the folder only once it runs again: the
// first one is warned of already. A running terminal delivers its own, and is not.
TEST_F(TallyKeys, EveryBallotWaitingAtAStoppedTerminalIsWarnedOf) {
    struct Case {
        const char* what;
        TERMINAL_SHOWS shows;
        int64_t waiting;
        std::vector<std::string> warnings;
    };
    const std::string start = "!! WARNING hall-1: stopped with ";
    const std::string end = " waiting in its spool: start it again to deliver them";
    const Case cases[] = {
        {"stopped, none waiting", TERMINAL_SHOWS::STOPPED, 0, {}},
        {"stopped, one waiting", TERMINAL_SHOWS::STOPPED, 1, {start + "1 ballot" + end}},
        {"stopped, two waiting", TERMINAL_SHOWS::STOPPED, 2, {start + "2 ballots" + end}},
        {"running, one waiting", TERMINAL_SHOWS::KEY_SCREEN, 1, {}},
    };
    const int64_t now = int64_t(std::time(nullptr));
    fs::create_directories(path("b"));
    for (const Case& c : cases) {
        TERMINAL_STATUS s;
        s.terminal = "hall-1";
        s.version = "1.0.0";
        s.list = this_list();
        s.shows = c.shows;
        s.waiting = c.waiting;
        s.written = now;
        ASSERT_EQ(write_status(path("b"), "hall-1", s), 0);
        std::string out, err;
        ASSERT_EQ(run({path("b")}, out, err), 0) << err;
        std::vector<std::string> warnings;
        for (const std::string& line : lines_of(out)) {
            if (line.starts_with("!! WARNING")) {
                warnings.push_back(line);
            }
        }
        EXPECT_EQ(warnings, c.warnings) << c.what << "\n" << out;
    }
}

// The table goes by the ballot folder's clock, the status files' times, never by what a
// terminal wrote of its own: one ten minutes fast, killed half a minute ago, is late; one a
// minute slow and running is live; each says that its clock is off. Another live terminal under
// one's name is said; a status file dated ahead, which no kiosk writes, is passed over and the
// terminal's real one counts.
TEST_F(TallyKeys, TheTerminalsTableGoesByTheFoldersClock) {
    const int64_t now = int64_t(std::time(nullptr));
    put_visit("b", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", now - 50);
    auto put = [&](const std::string& tag, const std::string& name, int64_t written,
                   int64_t modified, int64_t clock) {
        TERMINAL_STATUS s;
        s.terminal = name;
        s.version = "1.0.0";
        s.list = this_list();
        s.written = written;
        s.clock = clock;
        s.name_clash = name == "hall-3";
        ASSERT_EQ(write_status(path("b"), tag, s), 0);
        struct utimbuf at {};
        at.actime = at.modtime = modified;
        ASSERT_EQ(utime(status_path(path("b"), tag).c_str(), &at), 0);
    };
    put("hall-1", "hall-1", now + 600, now - 30, -600);
    put("hall-2", "hall-2", now - 60, now, 60);
    put("hall-3", "hall-3", now, now, 0);
    put("planted", "hall-2", now + 86400, now + 3600, 0);
    std::string out, err;
    ASSERT_EQ(run({path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\n  hall-1            late 3"));
    EXPECT_THAT(out, HasSubstr("\n  hall-2            live "));
    EXPECT_THAT(out, HasSubstr("\n  hall-3            live "));
    EXPECT_THAT(out, HasSubstr("!! WARNING hall-1: its clock is 600 s ahead of the ballot "
                               "folder's: set up time sync (the kiosk goes by the folder's)\n"));
    EXPECT_THAT(out, HasSubstr("!! WARNING hall-2: its clock is 60 s behind the ballot folder's"));
    EXPECT_THAT(out, HasSubstr("!! WARNING hall-3: another live terminal runs under this name"));
    EXPECT_THAT(err, HasSubstr(status_path(path("b"), "planted") + ": dated 3"));
    EXPECT_THAT(err, HasSubstr(" s ahead of the ballot folder's clock, which no kiosk does: not "
                               "trusted, passed over\n"));
    EXPECT_EQ(std::count_if(fs::directory_iterator(path("b")), fs::directory_iterator(),
                            [](const fs::directory_entry& e) {
                                return e.path().filename().string().starts_with(".");
                            }),
              0)
        << "the tally's look at the folder's clock leaves nothing behind";
}

// The watch reads the status files and voting-closed again each round, as the kiosks change
// them: a terminal appears, stops; voting closes and a visit after it is left out.
TEST_F(TallyKeys, TheWatchTakesTheHallAnewEachRound) {
    const int64_t now = int64_t(std::time(nullptr));
    put_visit("b", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", now - 3000);
    put_visit("b", "CCCCCDDDDD", {{2, 0, 0}}, "hall-1", now - 100);
    TERMINAL_STATUS s;
    s.terminal = "hall-1";
    s.version = "1.0.0";
    s.list = this_list();
    s.written = now;
    Options o = parse_options({"-c", path("quelp.cmp"), "--enrolled", enrolled, "--watch", "-o",
                               path("r.txt"), path("b")});
    std::vector<std::string> seen;
    std::ostringstream out, err;
    int status = run_tally(o, out, err, [&](int) {
        seen.push_back(text_of("r.txt"));
        switch (seen.size()) {
        case 1:
            EXPECT_EQ(write_status(path("b"), "hall-1", s), 0);
            return true;
        case 2:
            s.shows = TERMINAL_SHOWS::STOPPED;
            EXPECT_EQ(write_status(path("b"), "hall-1", s), 0);
            EXPECT_EQ(write_closed(path("b"), now - 1000), 0);
            return false;
        }
        return false;
    });
    EXPECT_EQ(status, 0) << err.str();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_THAT(seen[0], Not(HasSubstr("Terminals:")));
    EXPECT_THAT(seen[0], HasSubstr("2 ballots counted."));
    EXPECT_THAT(seen[1], HasSubstr("\n  hall-1            live                  2        0  none "
                                   "yet    key screen\n"));
    std::string last = text_of("r.txt");
    EXPECT_THAT(last, HasSubstr("\n  hall-1            stopped               1        0  none "
                                "yet    stopped\n"));
    EXPECT_THAT(last, HasSubstr("1 ballot left out: hall-1 1."));
}

TEST_F(TallyKeys, WithoutAKeyListEveryKeyAndThePlainBallotsCount) {
    put_party();
    std::string out, err;
    ASSERT_EQ(run({"-e", path("e.csv"), path("b")}, out, err), 0);
    // The key not on any list counts, and so does the plain terminal's ballot.
    EXPECT_THAT(out, HasSubstr("4 ballots counted.\n"
                               "3 keys voted.\n"
                               "\n"
                               "Ballots per terminal:\n"
                               "  hall-1                               1\n"
                               "  hall-2                               2\n"
                               "  (no visit record)                    1\n"));
    EXPECT_THAT(out, HasSubstr("   1.  #01     6 pts    One - A\n"));
    EXPECT_THAT(err, Not(HasSubstr("key list")));
    EXPECT_THAT(err, HasSubstr(visit_path("b/4", "EEEEEFFFFF", "hall-2") +
                               ": made with another competition list, not counted\n"));
    EXPECT_THAT(
        err, HasSubstr(visit_path("b/7", "AAAAABBBBB", "hall-3") + ": the same key's ballot as " +
                       visit_path("b/3", "AAAAABBBBB", "hall-2") + ", older, not counted\n"));
}

namespace {

// A kiosk's ballot read as the walk hands it on: signed by `signer`, and lying in its record's
// terminal's folder under `folder`, whose path it returns.
std::string sealed(BallotRead& read, const SIGNING_KEY& signer, const std::string& folder) {
    uint8_t bytes[SIGNED_BALLOT_BYTES];
    std::memcpy(bytes, read.ballot.data(), BALLOT_BYTES);
    std::memcpy(bytes + BALLOT_BYTES, &*read.record, sizeof(VISIT_RECORD));
    sign_ballot(signer, bytes);
    read.signature.emplace();
    std::memcpy(read.signature->data(), bytes + SIGNATURE_OFFSET, SIGNATURE_BYTES);
    KEY_HASH hash;
    std::memcpy(hash.data(), read.record->key_hash, hash.size());
    return folder + "/" + terminal_tag(record_terminal(*read.record)) + "/" + ballot_name(hash);
}

} // namespace

TEST(TallyVisits, TheNewestCopyOfAKeysBallotCounts) {
    struct Case {
        const char* what;
        std::vector<int64_t> times; // of the copies, in the order the walk meets them
        std::set<size_t> others;    // the copies made with another competition list
        int counted;                // the copy whose votes count, -1 for none
        std::vector<std::string> reports;
    };
    const char* other = ": made with another competition list, not counted";
    const Case cases[] = {
        {"newest last",
         {10, 20, 30},
         {},
         2,
         {"0: the same key's ballot as 1, older, not counted",
          "1: the same key's ballot as 2, older, not counted"}},
        {"newest first",
         {30, 20, 10},
         {},
         0,
         {"1: the same key's ballot as 0, older, not counted",
          "2: the same key's ballot as 0, older, not counted"}},
        {"equal times keep the first",
         {10, 10},
         {},
         0,
         {"1: the same key's ballot as 0, not newer, not counted"}},
        // A newer copy of another list (a kiosk on another data set) buries nothing.
        {"another list's copy newest, met last", {10, 20}, {1}, 0, {std::string("1") + other}},
        {"another list's copy newest, met first",
         {30, 10, 20},
         {0},
         2,
         {std::string("0") + other, "1: the same key's ballot as 2, older, not counted"}},
        {"another list's copy between",
         {10, 20, 5},
         {1},
         0,
         {std::string("1") + other, "2: the same key's ballot as 0, older, not counted"}},
        {"only other lists' copies",
         {10, 20},
         {0, 1},
         -1,
         {std::string("0") + other, std::string("1") + other}},
    };
    KEY_LIST list = party_keys();
    ListChecksum checksum{9, 9}, another{8, 8};
    const SIGNING_KEY signer = make_signing_key();
    ENROLMENT enrolment;
    enrolment.keys = {{"hall", signer.public_key()}};
    // Copy i lies in the folder i/hall/, under its key's name, as terminal hall delivers it.
    const std::string name = ballot_name(key_hash(list, "AAAAABBBBB"));
    auto place = [&](char copy) { return std::string(1, copy) + "/hall/" + name; };
    for (const Case& c : cases) {
        Tally t(1);
        t.list = checksum;
        enrol_terminals(t, enrolment);
        for (size_t i = 0; i < c.times.size(); ++i) {
            BallotRead read;
            read.ballot = make_ballot({{int(i) + 1, 0, 0}});
            read.record = visit_record(list, "AAAAABBBBB", "hall", c.times[i],
                                       c.others.count(i) ? another : checksum);
            add_ballot(t, read, sealed(read, signer, std::to_string(i)));
        }
        finish_tally(t);
        EXPECT_EQ(t.ballots, c.counted < 0 ? 0u : 1u) << c.what;
        using Points = std::map<int, uint64_t>;
        const Points counted = c.counted < 0 ? Points{} : Points{{c.counted + 1, 3}};
        EXPECT_EQ(points_of(t, 0), counted) << c.what;
        std::vector<std::string> reports, expected;
        for (const auto& p : t.problems) {
            reports.push_back(p.path + ": " + p.what);
        }
        for (const std::string& report : c.reports) {
            std::string placed;
            for (char ch : report) {
                placed +=
                    std::isdigit(static_cast<unsigned char>(ch)) ? place(ch) : std::string(1, ch);
            }
            expected.push_back(placed);
        }
        EXPECT_EQ(reports, expected) << c.what;
    }
}

// Without a key list the key table grows as keys come, from its first 1,024 slots to 16,384:
// every key's second copy is met after all four growths, and still finds its first.
TEST(TallyVisits, TheNewestCopyCountsAcrossTheKeyTablesGrowth) {
    struct Case {
        const char* what;
        bool newer_first;
    };
    const Case cases[] = {{"older copies met first", false}, {"newer copies met first", true}};
    constexpr int KEYS = 5000;
    KEY_LIST list = party_keys();
    ListChecksum checksum{9, 9};
    std::vector<std::string> reports_wanted;
    for (int key = 0; key < KEYS; ++key) {
        reports_wanted.push_back("old/" + std::to_string(key) + ": the same key's ballot as new/" +
                                 std::to_string(key) + ", older, not counted");
    }
    std::sort(reports_wanted.begin(), reports_wanted.end());
    for (const Case& c : cases) {
        Tally t(1);
        t.list = checksum;
        enrol_terminals(t, ENROLMENT{});
        // The newer copy votes for entry 1, the older for entry 2; each as the walk's checks
        // found it, signed by its terminal in its place.
        auto meet = [&](bool newer) {
            for (int key = 0; key < KEYS; ++key) {
                BallotRead read;
                read.ballot = make_ballot({{newer ? 1 : 2, 0, 0}});
                read.record = visit_record(list, "K" + std::to_string(key), "hall", newer ? 20 : 10,
                                           checksum);
                read.seal = Seal::GOOD;
                add_ballot(t, read, (newer ? "new/" : "old/") + std::to_string(key));
            }
        };
        meet(c.newer_first);
        meet(!c.newer_first);
        finish_tally(t);
        EXPECT_EQ(t.ballots, uint64_t(KEYS)) << c.what;
        EXPECT_EQ(t.keys_voted, uint64_t(KEYS)) << c.what;
        EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{1, 3 * KEYS}})) << c.what;
        std::vector<std::string> reports;
        for (const auto& p : t.problems) {
            reports.push_back(p.path + ": " + p.what);
        }
        std::sort(reports.begin(), reports.end());
        EXPECT_EQ(reports, reports_wanted) << c.what;
    }
}

// A record's terminal name is kept as it is for counting and escaped once, in the results'
// rows that every format prints.
TEST(TallyVisits, TerminalNamesAreEscapedInTheResults) {
    const std::pair<std::string, std::string> cases[] = {
        {"hall-1", "hall-1"},
        {"K\xc3\xb6ln \xe2\x82\xac", "K\xc3\xb6ln \xe2\x82\xac"},
        {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
        {"\x1b]0;PWNED\x07\r", "\\x1b]0;PWNED\\x07\\x0d"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\xc2\\x9b"
         "31m"}, // U+009B, a C1 control
        {"back\\slash", "back\\\\slash"},
        {"\xff\xc3", "\\xff\\xc3"},
        {"\xc0\xaf", "\\xc0\\xaf"},                   // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // beyond U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                   // cut short by the name's end
        {std::string(32, 'x'), std::string(32, 'x')}, // no zero byte: all 32
    };
    KEY_LIST list = party_keys();
    const SIGNING_KEY signer = make_signing_key();
    for (const auto& [raw, shown] : cases) {
        Tally t(1);
        ENROLMENT enrolment;
        enrolment.keys = {{raw, signer.public_key()}};
        enrol_terminals(t, enrolment);
        BallotRead read;
        read.ballot = make_ballot({{1, 0, 0}});
        read.record = visit_record(list, "AAAAABBBBB", raw, 10, ListChecksum{});
        EXPECT_EQ(terminal_name(*read.record), raw);
        add_ballot(t, read, sealed(read, signer, "b"));
        finish_tally(t);
        Results r = make_results(t, {"DEMO"}, {});
        ASSERT_EQ(r.terminals.size(), 1u) << raw;
        EXPECT_EQ(r.terminals[0].name, shown) << raw;
    }
}

TEST_F(TallyKeys, AKeyListThatCannotBeReadIsOneLineAndExitTwo) {
    HangGuard guard;
    put_party();
    put_text("twice.txt", "AAAAA-BBBBB\naaaaabbbbb\n");
    fs::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {path("twice.txt"), path("twice.txt") + ":2: the key AAAAA-BBBBB is listed twice"},
        {path("folder"), path("folder") + ": Is a directory"},
        {path("fifo"), path("fifo") + ": is not a regular file"},
        {path("none.txt"), path("none.txt") + ": No such file or directory"},
    };
    for (const auto& [keys, message] : cases) {
        std::string out, err;
        EXPECT_EQ(run({"--keys", keys, path("b")}, out, err), 2) << keys;
        EXPECT_EQ(lines_of(err), std::vector<std::string>{"quelp-tally: " + message});
        EXPECT_EQ(out, "");
    }
    // And the key list is one of the files that no output may be.
    fs::create_symlink(path("keys.txt"), path("r.txt"));
    std::string out, err;
    EXPECT_EQ(run({"--keys", path("keys.txt"), "-o", path("r.txt"), path("b")}, out, err), 2);
    EXPECT_THAT(err, HasSubstr(path("r.txt") + ": is the key list " + path("keys.txt")));
    EXPECT_THAT(text_of("keys.txt"), HasSubstr("AAAAA-BBBBB"));
}

// A party's list of tens of thousands of keys, hashed on every processor: its last key counts
// as its first does, a key not on it does not, and one listed twice is named by its line.
TEST_F(TallyKeys, ALongKeyListKeepsEveryKeyInItsPlace) {
    KEY_LIST list = party_keys();
    for (int i = 0; i < 50000; ++i) {
        list.keys.push_back("K" + std::to_string(100000000 + i));
    }
    const std::string text = key_list_text(list, "Party");
    write_file(path("long.txt"), bytes_of(text));
    put_visit("b", list.keys.back(), {{1, 0, 0}}, "hall-1", 100);
    put_visit("b", list.keys[4 + 30000], {{4, 0, 0}}, "hall-1", 100);
    put_visit("b", "AAAAABBBBB", {{1, 0, 0}}, "hall-2", 100);
    const std::string unlisted = put_visit("b", "K200000000", {{4, 0, 0}}, "hall-2", 100);
    std::string out, err;
    ASSERT_EQ(run({"--keys", path("long.txt"), "-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("DEMO;1;#01;6;;\nDEMO;2;#04;3;;\n"));
    EXPECT_THAT(out, HasSubstr("\nballots;;3\nkeys voted;;3\nkeys;;50004\n"));
    EXPECT_EQ(err, unlisted + ": made with a key that is not on the key list, not counted\n");
    write_file(path("long.txt"), bytes_of(text + printed_key(list.keys[40000]) + "\n"));
    const size_t line = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    EXPECT_EQ(run({"--keys", path("long.txt"), path("b")}, out, err), 2);
    EXPECT_EQ(err, "quelp-tally: " + path("long.txt") + ":" + std::to_string(line) + ": the key " +
                       printed_key(list.keys[40000]) + " is listed twice\n");
}

// Thousands of ballots in over a hundred terminals' folders, read and checked by every processor
// some thousands at a time, each batch with descriptors of its own: each one counts, and what is
// said of the others comes in the walk's order, as from one processor. The same where the
// process may open few files, and the walk alone reads.
TEST_F(TallyKeys, ManyFoldersAreReadInTheWalksOrder) {
    std::vector<std::string> terminals;
    for (int t = 0; t < 130; ++t) {
        terminals.push_back("t-" + std::to_string(t));
        enrol(terminals.back());
    }
    std::vector<std::string> said;
    for (size_t t = 0; t < terminals.size(); ++t) {
        for (int k = 0; k < 20; ++k) {
            const std::string key = "K" + std::to_string(100000000 + t * 100 + size_t(k));
            const std::string file = put_visit("b", key, {{1 + k % 3, 0, 0}}, terminals[t], 100);
            if (t % 40 == 7 && k == 3) {
                fs::resize_file(file, BALLOT_BYTES - 1);
                said.push_back(file + ": only 287 bytes, a ballot has 288, skipped");
            }
        }
    }
    // Two keys' two copies of one time, in the walk's first folder and its last, and in
    // folders of two batches one after the other: the first met counts.
    const std::pair<std::string, std::string> twins[] = {{"t-0", "t-99"}, {"t-38", "t-40"}};
    for (const auto& [first, then] : twins) {
        const std::string key = "KTWICE" + first;
        put_visit("b", key, {{5, 0, 0}}, first, 100);
        said.push_back(put_visit("b", key, {{6, 0, 0}}, then, 100) + ": the same key's ballot as " +
                       visit_path("b", key, first) + ", not newer, not counted");
    }
    std::sort(said.begin(), said.end());
    std::string out, err;
    ASSERT_EQ(run({"-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr(";#05;"));
    EXPECT_THAT(out, testing::Not(HasSubstr(";#06;")));
    const uint64_t counted = 130 * 20 + 2 - (said.size() - 2);
    EXPECT_THAT(out, HasSubstr("\nballots;;" + std::to_string(counted) + "\n"));
    EXPECT_THAT(out, HasSubstr("\nterminal;t-0;21\nterminal;t-1;20\n"));
    EXPECT_THAT(out, HasSubstr("\nterminal;t-38;21\nterminal;t-39;20\nterminal;t-4;20\n"));
    EXPECT_EQ(lines_of(err), said);

    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit few{64, files.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::string few_out, few_err;
    const int status = run({"-f", "csv", path("b")}, few_out, few_err);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(few_out, out);
    EXPECT_EQ(few_err, err);
}

TEST_F(TallyKeys, ARecordNeedsItsWholeLengthAndItsMagic) {
    // A ballot with a short or foreign tail is a plain terminal's: counted without --keys.
    const std::string whole = put_visit("b", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", 1);
    std::vector<uint8_t> bytes = read_file(whole);
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + SIGNATURE_OFFSET - 1), foreign = bytes;
    foreign[BALLOT_BYTES + 7] = '2';
    write_file(path("b/cut.vte"), cut);
    write_file(path("b/foreign.vte"), foreign);
    std::string out, err;
    ASSERT_EQ(run({"-f", "csv", path("b")}, out, err), 0);
    EXPECT_THAT(out, HasSubstr("\nterminal;hall-1;1\nno visit record;;2\n"));
}

TEST_F(TallyFiles, TheWatchWritesAgainWhenABallotArrivesOrChanges) {
    put_ballot("b/1.vte", {{1, 0, 0}});
    Options o = parse_options({"-c", path("quelp.cmp"), "--watch", "--every", "7", "-o",
                               path("r.txt"), "--html", path("r.html"), path("b")});
    std::vector<std::string> seen; // the results at each wait
    std::vector<std::optional<FileId>> ids;
    std::ostringstream out, err;
    int status = run_tally(o, out, err, [&](int seconds) {
        EXPECT_EQ(seconds, 7);
        seen.push_back(text_of("r.txt"));
        ids.push_back(file_id(path("r.txt")));
        switch (seen.size()) {
        case 1:
            put_ballot("b/2.vte", {{2, 0, 0}}); // arrives
            return true;
        case 2:
            return true; // nothing new
        case 3:
            put_ballot("b/1.vte", {{3, 0, 0}}); // changed in place, then the deadline
            return false;
        }
        return false;
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_THAT(seen[0], HasSubstr("   1.  #01     3 pts\n\n"));
    EXPECT_THAT(seen[0], HasSubstr("1 ballot counted."));
    EXPECT_THAT(seen[1], HasSubstr("   1.  #01     3 pts\n       #02     3 pts\n"));
    EXPECT_EQ(seen[2], seen[1]);
    EXPECT_EQ(ids[2], ids[1]) << "results written again without a change";
    EXPECT_THAT(text_of("r.txt"), HasSubstr("   1.  #02     3 pts\n       #03     3 pts\n"));
    EXPECT_THAT(text_of("r.html"), HasSubstr("<body data-refresh=\"7\">"));
    EXPECT_EQ(err.str(), "quelp-tally: results written, 1 ballot counted.\n"
                         "quelp-tally: results written, 2 ballots counted.\n"
                         "quelp-tally: results written, 2 ballots counted.\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(TallyFiles, TheWatchSaysProblemsOnceAndOutlastsABadRound) {
    put_ballot("b/1.vte", {{1, 0, 0}});
    write_file(path("b/short.vte"), std::vector<uint8_t>(5));
    Options o = parse_options({"-c", path("quelp.cmp"), "--watch", "-o", path("r.txt"), path("b")});
    int waits = 0;
    std::ostringstream out, err;
    int status = run_tally(o, out, err, [&](int) {
        switch (++waits) {
        case 1:
            put_text("quelp.cmp", "\x05"); // replaced by hand, half written
            return true;
        case 2:
            return true;
        case 3:
            write_names({"DEMO", "MUSIC"});
            put_ballot("b/2.vte", {{2, 0, 0}});
            return true;
        }
        return false;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(
        lines_of(err.str()),
        (std::vector<std::string>{
            path("b/short.vte") + ": only 5 bytes, a ballot has 288, skipped",
            "quelp-tally: results written, 1 ballot counted.",
            "quelp-tally: " + path("quelp.cmp") + ": too short for its count (1 bytes, needs 4)",
            "quelp-tally: results written, 2 ballots counted.",
        }));
    EXPECT_THAT(text_of("r.txt"), HasSubstr("2 ballots counted."));
}

TEST_F(TallyFiles, TheWatchNeedsAnOutputFileAndAPeriod) {
    EXPECT_THROW(parse_options({"--watch", "b"}), UsageError);
    EXPECT_EQ(parse_options({"--watch", "--html", "r.html", "b"}).every, 5);
    for (const char* bad : {"0", "3601", "x", "-1", "", "99999999999"}) {
        EXPECT_THROW(parse_options({"--watch", "-o", "r.txt", "--every", bad, "b"}), UsageError)
            << bad;
    }
    // A first round that fails ends the watch at once.
    std::ostringstream out, err;
    Options o = parse_options({"-c", path("none.cmp"), "--watch", "-o", path("r.txt"), "b"});
    EXPECT_EQ(run_tally(o, out, err,
                        [](int) {
                            ADD_FAILURE() << "waited after a failed first round";
                            return false;
                        }),
              2);
    EXPECT_THAT(err.str(), HasSubstr("none.cmp"));
}

namespace {

// Polls `done` until it holds, up to 30 seconds: a child that is slow to start is no fault.
bool wait_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

TEST_F(TallyFiles, TheWatchEndsOnASignalWithTheLastResultsWritten) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove_all(path("b"));
        fs::remove(path("r.txt"));
        put_ballot("b/1.vte", {{1, 0, 0}});
        // An hour between looks: only the last tally, after the signal, sees the second ballot.
        Options o = parse_options({"-c", path("quelp.cmp"), "--watch", "--every", "3600", "-o",
                                   path("r.txt"), path("b")});
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::ostringstream out, err;
            _exit(run_tally(o, out, err));
        }
        bool written = wait_until([&] { return fs::exists(path("r.txt")); });
        put_ballot("b/2.vte", {{2, 0, 0}});
        kill(child, signal);
        int status = 0;
        bool ended = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; });
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(written) << strsignal(signal);
        ASSERT_TRUE(ended) << strsignal(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(signal);
        EXPECT_THAT(text_of("r.txt"), HasSubstr("2 ballots counted.")) << strsignal(signal);
    }
}

// A kiosk's ballot counts only as its enrolled terminal signed and delivered it: a copy under
// another name or in another folder, an edit of its votes or its time, another terminal's key,
// a terminal not enrolled and a ballot without a signature are each said and not counted.
TEST_F(TallyKeys, AKioskBallotCountsOnlyAsItsTerminalSignedAndDeliveredIt) {
    const std::string a = put_visit("b", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", 100);
    const std::string hash = hex(key_hash(party_keys(), "AAAAABBBBB").data(), 16);
    fs::create_directories(path("b/elsewhere"));
    fs::copy_file(a, path("b/elsewhere/" + hash + ".vte"));
    fs::create_directories(path("b/hall-2"));
    fs::copy_file(a, path("b/hall-2/" + hash + ".vte"));
    fs::copy_file(a, path("b/hall-1/" + hash + ".copy.vte"));
    auto tamper = [&](const std::string& file, size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = read_file(file);
        bytes[at] = value;
        write_file(file, bytes);
    };
    const std::string edited = put_visit("b", "CCCCCDDDDD", {{2, 0, 0}}, "hall-2", 150);
    tamper(edited, ballot_offset(0, 0, 2), 5); // entry 002 made 005
    const std::string redated = put_visit("b", "EEEEEFFFFF", {{3, 0, 0}}, "hall-3", 160);
    tamper(redated, VISIT_RECORD_OFFSET + offsetof(VISIT_RECORD, time) + 3, 0x0F); // 10^6 s on
    const std::string unknown = put_visit("b", "GGGGGHHHHH", {{4, 0, 0}}, "hall-9", 170);
    // hall-1's key, stolen, signing as hall-4.
    const SIGNING_KEY hall_4 = signers["hall-4"];
    signers["hall-4"] = signers["hall-1"];
    const std::string other_key = put_visit("c", "GGGGGHHHHH", {{5, 0, 0}}, "hall-4", 180);
    signers["hall-4"] = hall_4;
    const std::string unsigned_one = put_visit("d", "CCCCCDDDDD", {{6, 0, 0}}, "hall-3", 190);
    fs::resize_file(unsigned_one, SIGNATURE_OFFSET);
    std::string out, err;
    ASSERT_EQ(
        run({"--keys", path("keys.txt"), "-f", "csv", path("b"), path("c"), path("d")}, out, err),
        0)
        << err;
    EXPECT_THAT(out, HasSubstr("DEMO;1;#01;3;;\n\n"));
    EXPECT_THAT(out, HasSubstr("ballots;;1\nkeys voted;;1\nkeys;;4\nterminal;hall-1;1\n"));
    const std::string copy =
        ": not where terminal hall-1 delivers it (hall-1/" + hash + ".vte): a copy, not counted";
    EXPECT_EQ(lines_of(err),
              (std::vector<std::string>{
                  path("b/elsewhere/" + hash + ".vte") + copy,
                  path("b/hall-1/" + hash + ".copy.vte") + copy,
                  edited + ": not signed by an enrolled key of terminal hall-2: changed since it "
                           "was signed, or forged, not counted",
                  path("b/hall-2/" + hash + ".vte") + copy,
                  redated + ": not signed by an enrolled key of terminal hall-3: changed since it "
                            "was signed, or forged, not counted",
                  unknown + ": of terminal hall-9, which is not enrolled, not counted",
                  other_key + ": not signed by an enrolled key of terminal hall-4: changed since "
                              "it was signed, or forged, not counted",
                  unsigned_one + ": a kiosk's ballot without its terminal's signature, not counted",
              }));
    // Without an enrolment no kiosk's ballot counts.
    enrolled.clear();
    ASSERT_EQ(run({"-f", "csv", a}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("ballots;;0\n"));
    EXPECT_EQ(err, a + ": a kiosk's ballot, and no enrolment of the terminals given (--enrolled), "
                       "not counted\n");
}

// A terminal left out from a time on: its ballots recorded since, or whose file changed since
// (a thief with its key dates a ballot as he likes, not the file's change), count no more; its
// earlier ones, and every other terminal's, still do.
TEST_F(TallyKeys, ATerminalLeftOutCountsOnlyWhatItDeliveredBefore) {
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t now = int64_t(time(nullptr));
    put_visit("b", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", 100);
    put_visit("b", "CCCCCDDDDD", {{2, 0, 0}}, "hall-2", 200);
    const std::string late = put_visit("b", "EEEEEFFFFF", {{3, 0, 0}}, "hall-2", now + 5000);
    auto leave_out = [&](int64_t from) {
        ENROLMENT e = enrolment;
        e.left_out["hall-2"] = from;
        write_file(enrolled, bytes_of(enrolment_text(e)));
    };
    std::string out, err;
    leave_out(now + 3600); // stolen later than every file here changed
    ASSERT_EQ(run({"-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nballots;;2\n"));
    EXPECT_EQ(lines_of(err),
              std::vector<std::string>{late + ": of terminal hall-2, left out from " +
                                       clock_text(now + 3600, now) +
                                       ": recorded or delivered since, not counted"});
    leave_out(now - 60); // stolen before these files were written: none of hall-2's counts
    ASSERT_EQ(run({"-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nballots;;1\nkeys voted;;1\nterminal;hall-1;1\n"));
    EXPECT_EQ(lines_of(err).size(), 2u) << err;
}

TEST_F(TallyKeys, ACopyToTakeBackThatChangedMeanwhileFailsTheTally) {
    // Only a key's time and place are kept: a copy taken back is read again, and one that is no
    // longer what was counted cannot be taken back exactly.
    const std::string older = put_visit("b/1", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", 100);
    const std::string newer = put_visit("b/2", "AAAAABBBBB", {{2, 0, 0}}, "hall-2", 300);
    auto read_of = [](const std::string& file) {
        BallotRead read;
        std::string why;
        EXPECT_TRUE(
            read_ballot_file(BallotFile{AT_FDCWD, file.c_str(), file, true, true, {}}, read, why))
            << why;
        return read;
    };
    Tally t(3);
    t.from_files = true;
    enrol_terminals(t, enrolment);
    add_ballot(t, read_of(older), older);
    put_visit("b/1", "AAAAABBBBB", {{3, 0, 0}}, "hall-1", 200); // another visit, delivered
    EXPECT_THROW(add_ballot(t, read_of(newer), newer), FormatError);
}

namespace {

// Opens of the files in one folder, as inotify tells them: what a round read there.
class FolderOpens {
  public:
    explicit FolderOpens(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0) << folder;
    }
    ~FolderOpens() { close(fd_); }
    FolderOpens(const FolderOpens&) = delete;
    FolderOpens& operator=(const FolderOpens&) = delete;

    // Files opened since the last call; the folder's own opening for its listing is no read,
    // nor the file the tally makes to learn the folder's clock.
    int files_opened() {
        int opened = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                opened += event->len > 0 && !(event->mask & IN_ISDIR) &&
                          !std::string_view(event->name).starts_with(CLOCK_PROBE);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opened;
    }

  private:
    int fd_;
};

// Writes `votes` over the ballot at `file` in place, the same size, and sets its mtime back:
// only its ctime tells.
void rewrite_in_place(const std::string& file, const Votes& votes) {
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const Ballot ballot = make_ballot(votes);
    int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, ballot.data(), ballot.size(), 0), ssize_t(ballot.size()));
    close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Puts a new file with `votes` in the ballot's place by a rename, with the old one's mtime.
void replace_by_rename(const std::string& file, const Votes& votes) {
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::string temporary = file + ".new";
    write_ballot(temporary, make_ballot(votes));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, temporary.c_str(), times, 0), 0);
    fs::rename(temporary, file);
}

} // namespace

// The look's number moves with every change the tally would count, wherever the ballot lies
// (a subfolder, one reached through a link, a name in capitals), and stays for what it would
// not: another kind of file, a look again.
TEST_F(TallyFiles, TheLookSeesEveryChangeToABallotAndNothingElse) {
    put_ballot("b/1.vte", {{1, 0, 0}});
    put_ballot("b/t1/2.vte", {{2, 0, 0}});
    put_ballot("elsewhere/3.vte", {{3, 0, 0}});
    fs::create_directory_symlink(path("elsewhere"), path("b/linked"));
    fs::create_directory_symlink(path("b"), path("b/t1/up")); // a link back up
    const std::vector<std::string> paths = {path("b")};
    struct Step {
        const char* what;
        std::function<void()> change;
        bool seen;
    };
    const std::vector<Step> steps = {
        {"a look again", [] {}, false},
        {"a file of another kind", [&] { put_text("b/t1/notes.txt", "x"); }, false},
        {"another kind written", [&] { put_text("b/t1/notes.txt", "xy"); }, false},
        {"a new ballot",
         [&] {
             put_ballot("b/t1/4.vte", {{4, 0, 0}});
         },
         true},
        {"a ballot in capitals",
         [&] {
             put_ballot("b/t1/5.VTE", {{5, 0, 0}});
         },
         true},
        {"written in place",
         [&] {
             rewrite_in_place(path("b/1.vte"), {{6, 0, 0}});
         },
         true},
        {"replaced by a rename",
         [&] {
             replace_by_rename(path("b/t1/2.vte"), {{7, 0, 0}});
         },
         true},
        {"behind a link, which is not followed",
         [&] {
             rewrite_in_place(path("elsewhere/3.vte"), {{8, 0, 0}});
         },
         false},
        {"a new link", [&] { fs::create_symlink(path("elsewhere/3.vte"), path("b/t1/3.vte")); },
         true},
        {"a link removed", [&] { fs::remove(path("b/t1/3.vte")); }, true},
        {"renamed", [&] { fs::rename(path("b/t1/4.vte"), path("b/t1/9.vte")); }, true},
        {"moved to another folder", [&] { fs::rename(path("b/t1/9.vte"), path("b/9.vte")); }, true},
        {"removed", [&] { fs::remove(path("b/9.vte")); }, true},
        {"a ballot's name taken by a folder", [&] { fs::create_directory(path("b/t1/4.vte")); },
         false},
        {"a ballot in it",
         [&] {
             put_ballot("b/t1/4.vte/10.vte", {{1, 0, 0}});
         },
         true},
    };
    uint64_t last = look_at_ballots(paths);
    for (const Step& step : steps) {
        step.change();
        uint64_t now = look_at_ballots(paths);
        EXPECT_EQ(now != last, step.seen) << step.what;
        last = now;
    }
}

// The look kept from round to round, on a disk of this machine: it walks again for every
// change the walk would see, however it is made, and for nothing else; a link or a path that
// leads elsewhere makes it walk as well.
TEST_F(TallyFiles, TheKeptLookWalksForEveryChangeAndOnlyThen) {
    put_ballot("b/1.vte", {{1, 0, 0}});
    put_ballot("b/t1/2.vte", {{2, 0, 0}});
    put_ballot("c/3.vte", {{3, 0, 0}});
    fs::create_directories(path("b/terminals"));
    fs::create_directory_symlink(path("b"), path("top"));
    const std::vector<std::string> paths = {path("top")};
    BallotLook look;
    uint64_t last = look.look(paths);
    if (!look.noticing()) {
        GTEST_SKIP() << dir << " is on a file system whose notices the look does not trust";
    }
    // A status as a kiosk writes it: a temporary file renamed over the last.
    auto status = [&] {
        put_text("b/terminals/.hall-1.status.tmp", "shows key screen\n");
        fs::rename(path("b/terminals/.hall-1.status.tmp"), path("b/terminals/hall-1.status"));
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool seen;  // the number moves
        bool walks; // the look walked for it
    };
    const std::vector<Step> steps = {
        {"a look again", [] {}, false, false},
        {"a status written", status, false, false},
        {"a status written again", status, false, false},
        {"a file of another kind", [&] { put_text("b/t1/notes.txt", "x"); }, false, false},
        {"another kind removed", [&] { fs::remove(path("b/t1/notes.txt")); }, false, false},
        {"a new ballot",
         [&] {
             put_ballot("b/t1/4.vte", {{4, 0, 0}});
         },
         true, true},
        {"written in place, its mtime set back",
         [&] {
             rewrite_in_place(path("b/1.vte"), {{6, 0, 0}});
         },
         true, true},
        {"replaced by a rename",
         [&] {
             replace_by_rename(path("b/t1/2.vte"), {{7, 0, 0}});
         },
         true, true},
        {"removed", [&] { fs::remove(path("b/t1/4.vte")); }, true, true},
        {"an empty folder", [&] { fs::create_directory(path("b/t2")); }, false, true},
        {"a ballot in it",
         [&] {
             put_ballot("b/t2/5.vte", {{5, 0, 0}});
         },
         true, true},
        {"the folder renamed", [&] { fs::rename(path("b/t2"), path("b/t3")); }, true, true},
        {"the path led to another folder",
         [&] {
             fs::create_directory_symlink(path("c"), path("top.new"));
             fs::rename(path("top.new"), path("top"));
         },
         true, true},
        {"a look there", [] {}, false, false},
        {"a link to a folder made in it",
         [&] { fs::create_directory_symlink(path("b/t1"), path("c/linked")); }, true, true},
        {"a look with a link in the folder", [] {}, false, true},
    };
    for (const Step& step : steps) {
        const uint64_t walks = look.walks();
        step.change();
        const uint64_t now = look.look(paths);
        EXPECT_EQ(now != last, step.seen) << step.what;
        EXPECT_EQ(look.walks() != walks, step.walks) << step.what;
        EXPECT_EQ(now, look_at_ballots(paths)) << step.what;
        last = now;
    }
}

TEST_F(TallyFiles, TheWatchReadsAgainOnlyWhenTheLookShowsAChangeAndCountsEveryChange) {
    put_ballot("b/1.vte", {{1, 0, 0}});
    put_ballot("b/2.vte", {{2, 0, 0}});
    FolderOpens opens(path("b"));
    struct Step {
        const char* what;
        std::function<void()> change; // made before the round
        bool reads;                   // whether the round opens the ballots
        std::string results;          // what r.txt then holds
    };
    const std::string both = "   1.  #01     3 pts\n       #02     3 pts\n";
    const std::vector<Step> steps = {
        {"the first round", [] {}, true, both},
        {"nothing new, but the first read may have shared a tick with a write", [] {}, true, both},
        {"nothing new, and settled", [] {}, false, both},
        {"written in place, the same size, its mtime set back",
         [&] {
             rewrite_in_place(path("b/1.vte"), {{4, 0, 0}});
         },
         true, "   1.  #02     3 pts\n       #04     3 pts\n"},
        {"settling again", [] {}, true, "#04"},
        {"settled again", [] {}, false, "#04"},
        {"replaced by a rename, the same size and mtime",
         [&] {
             replace_by_rename(path("b/2.vte"), {{5, 0, 0}});
         },
         true, "   1.  #04     3 pts\n       #05     3 pts\n"},
        {"settling", [] {}, true, "#05"},
        {"removed", [&] { fs::remove(path("b/2.vte")); }, true, "   1.  #04     3 pts\n\n"},
        {"settling", [] {}, true, "1 ballot counted."},
        {"a new ballot in a new folder",
         [&] {
             put_ballot("b/new/3.vte", {{6, 0, 0}});
         },
         true, "   1.  #04     3 pts\n       #06     3 pts\n"},
        {"the competition list changed",
         [&] {
             write_names({"DEMO", "GAME"});
         },
         true, "GAME"},
        {"settling", [] {}, true, "GAME"},
        {"settled", [] {}, false, "GAME"},
    };
    Options o = parse_options({"-c", path("quelp.cmp"), "--watch", "-o", path("r.txt"), path("b")});
    double now = 1000;
    size_t step = 0;
    std::ostringstream out, err;
    auto check = [&] {
        const Step& s = steps[step];
        EXPECT_EQ(opens.files_opened() > 0, s.reads) << s.what << ", step " << step;
        EXPECT_THAT(text_of("r.txt"), HasSubstr(s.results)) << s.what;
    };
    steps[0].change();
    int status = run_tally(
        o, out, err,
        [&](int) {
            check();
            now += 10; // well past any tick of the file system's clock
            if (++step == steps.size()) {
                return false;
            }
            steps[step].change();
            return true;
        },
        [&] { return now; });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(step, steps.size());
    // Results written at each change, and only then.
    const std::vector<std::string> lines = lines_of(err.str());
    EXPECT_EQ(lines.size(), 6u) << err.str();
    for (const std::string& line : lines) {
        EXPECT_THAT(line, HasSubstr("quelp-tally: results written, ")) << err.str();
    }
}

namespace {

// Runs `tally` in a child process that the file permissions hold to, as the organiser's own
// user is: as root it becomes nobody. Returns the exit status, with what the child printed.
int as_a_user(const std::function<int(std::string&, std::string&)>& tally, std::string& out,
              std::string& err) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(99);
        }
        std::string o, e;
        int status = tally(o, e);
        const std::string both = o + '\0' + e;
        _exit(write(pipe_fds[1], both.data(), both.size()) == ssize_t(both.size()) ? status : 98);
    }
    close(pipe_fds[1]);
    std::string both;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        both.append(buffer, size_t(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t cut = both.find('\0');
    out = both.substr(0, cut);
    err = cut == std::string::npos ? "" : both.substr(cut + 1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(TallyFiles, AFolderThatCannotBeReadIsSkippedWithAReportAlsoWhileWatching) {
    put_ballot("b/1/a.vte", {{1, 0, 0}});
    put_ballot("b/2/b.vte", {{2, 0, 0}});
    put_ballot("b/3/c.vte", {{3, 0, 0}});
    fs::create_directories(path("out"));
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(path("out"), fs::perms(0777));
    ASSERT_EQ(chown(path("b/2").c_str(), 65534, 65534), 0);
    fs::permissions(path("b/2"), fs::perms::none);
    const std::string skipped = path("b/2") + ": Permission denied, skipped";
    std::string out, err;
    ASSERT_EQ(as_a_user(
                  [&](std::string& o, std::string& e) {
                      return run({"-f", "csv", path("b")}, o, e);
                  },
                  out, err),
              0)
        << err;
    EXPECT_THAT(out, HasSubstr("DEMO;1;#01;3;;\nDEMO;1;#03;3;;\n"));
    EXPECT_EQ(lines_of(err), std::vector<std::string>{skipped});
    // The watch goes on past it, and counts the folder once it can be read.
    ASSERT_EQ(as_a_user(
                  [&](std::string& o, std::string& e) {
                      std::ostringstream so, se;
                      Options opt = parse_options(
                          {"-c", path("quelp.cmp"), "--watch", "-o", path("out/r.txt"), path("b")});
                      int waits = 0;
                      int status = run_tally(opt, so, se, [&](int) {
                          if (++waits == 1) {
                              fs::permissions(path("b/2"), fs::perms(0755));
                          }
                          return waits < 2;
                      });
                      o = text_of("out/r.txt");
                      e = se.str();
                      return status;
                  },
                  out, err),
              0)
        << err;
    EXPECT_THAT(out, HasSubstr("3 ballots counted."));
    EXPECT_EQ(lines_of(err), (std::vector<std::string>{
                                 skipped,
                                 "quelp-tally: results written, 2 ballots counted.",
                                 "quelp-tally: results written, 3 ballots counted.",
                             }));
}

TEST_F(TallyFiles, NamesInReportsHaveTheirControlCharactersEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"new\nline.vte", "new\\x0aline.vte"},
        {"\x1b[2J\x1b]0;title\x07.vte", "\\x1b[2J\\x1b]0;title\\x07.vte"},
        {"tab\tand\x7f.vte", "tab\\x09and\\x7f.vte"},
        {"csi\xc2\x9b"
         "31m.vte",
         "csi\\xc2\\x9b31m.vte"}, // U+009B, a C1 control
        {"back\\slash.vte", "back\\\\slash.vte"},
        {"no utf-8 \xff\xc3.vte", "no utf-8 \\xff\\xc3.vte"},
        {"K\xc3\xb6ln \xe2\x82\xac.vte", "K\xc3\xb6ln \xe2\x82\xac.vte"},
    };
    for (const auto& [name, shown] : cases) {
        fs::remove_all(path("b"));
        fs::create_directories(path("b"));
        write_file(path("b/" + name), std::vector<uint8_t>(5));
        std::string out, err;
        ASSERT_EQ(run({path("b")}, out, err), 0) << shown;
        EXPECT_EQ(err, path("b/") + shown + ": only 5 bytes, a ballot has 288, skipped\n");
    }
    // And in the one line of an error.
    std::string out, err;
    EXPECT_EQ(run({path("gone\x1b[31m")}, out, err), 2);
    EXPECT_EQ(err, "quelp-tally: " + path("gone\\x1b[31m") + ": No such file or directory\n");
}

// What anyone who reaches the ballot folder may plant there, as links: a ballot that leads to
// another file (a system file, a ballot elsewhere), a folder that leads to the machine's own
// folders, a terminal's status and terminals/ itself led elsewhere, voting-closed led to a
// file. None is followed or read, each is reported once; a link named on the command line is
// the organiser's and is followed.
TEST_F(TallyKeys, LinksInTheFoldersAreReportedOnceAndNeverFollowed) {
    const int64_t now = int64_t(std::time(nullptr));
    put_visit("b/hall-1", "AAAAABBBBB", {{1, 0, 0}}, "hall-1", now - 10);
    enrol("hall-x");
    const std::string elsewhere = put_visit("elsewhere", "CCCCCDDDDD", {{2, 0, 0}}, "hall-x", now);
    put_visit("elsewhere/deeper", "EEEEEFFFFF", {{3, 0, 0}}, "hall-x", now);
    TERMINAL_STATUS s;
    s.terminal = "hall-v";
    s.version = "1.0";
    s.list = this_list();
    s.written = now;
    ASSERT_EQ(write_status(path("elsewhere"), "hall-v", s), 0);
    fs::create_symlink(elsewhere, path("b/shadow.vte"));
    fs::create_directory_symlink(path("elsewhere"), path("b/evil"));
    fs::create_directories(path("b/terminals"));
    fs::create_symlink(path("elsewhere/terminals/hall-v.status"),
                       path("b/terminals/hall-v.status"));
    std::string out, err;
    ASSERT_EQ(run({"-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nballots;;1\n"));
    EXPECT_THAT(out, HasSubstr("\nterminal;hall-1;1\n"));
    EXPECT_THAT(out, Not(HasSubstr("hall-x")));
    EXPECT_THAT(out, Not(HasSubstr("hall-v")));
    const std::vector<std::string> links = {
        path("b/evil") + ": a link, not followed, skipped",
        path("b/shadow.vte") + ": a link, not followed, skipped",
        path("b/terminals/hall-v.status") + ": a link, not followed, skipped",
    };
    EXPECT_EQ(lines_of(err), links);

    fs::remove(path("b/terminals/hall-v.status"));
    fs::remove(path("b/terminals"));
    fs::create_directory_symlink(path("elsewhere/terminals"), path("b/terminals"));
    ASSERT_EQ(run({"-f", "csv", path("b")}, out, err), 0) << err;
    EXPECT_THAT(out, Not(HasSubstr("hall-v")));
    EXPECT_EQ(lines_of(err), (std::vector<std::string>{
                                 links[0],
                                 links[1],
                                 path("b/terminals") + ": a link, not followed, skipped",
                             }));

    ASSERT_EQ(run({"-f", "csv", path("b/shadow.vte"), path("b/evil")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nballots;;2\n")) << "named, the links are followed";
    // The file named read through its link: a ballot, though not where its terminal delivers it.
    EXPECT_EQ(lines_of(err),
              std::vector<std::string>{
                  path("b/shadow.vte") + ": not where terminal hall-x delivers it (hall-x/" +
                  fs::path(elsewhere).filename().string() + "): a copy, not counted"});

    put_text("elsewhere/closed", "closes 1000\n");
    fs::create_symlink(path("elsewhere/closed"), path("b/voting-closed"));
    EXPECT_EQ(run({path("b")}, out, err), 2);
    EXPECT_EQ(err, "quelp-tally: " + path("b/voting-closed") + ": a link, not followed\n");
    std::ostringstream o, e;
    EXPECT_EQ(close_voting(parse_options({"--close", "now", path("b")}), now, o, e), 2);
    EXPECT_EQ(e.str(), "quelp-tally: " + path("b/voting-closed") + ": a link, not followed\n");
    EXPECT_EQ(text_of("elsewhere/closed"), "closes 1000\n");
    EXPECT_TRUE(fs::is_symlink(path("b/voting-closed")));
}

// A file of any other bytes under a ballot's name is said to be wrong without a byte of it:
// it may be a copy of the machine's secrets.
TEST_F(TallyFiles, AFileThatIsNoBallotIsReportedWithoutItsBytes) {
    std::string secret = "root:$y$j9T$Secret.Salt$HashOfTheRootPassword:19700:0:99999:7:::\n";
    while (secret.size() < 400) {
        secret += "daemon:*:19700:0:99999:7:::\n";
    }
    fs::create_directories(path("b"));
    put_text("b/shadow.vte", secret);
    std::string out, err;
    ASSERT_EQ(run({path("b")}, out, err), 0);
    std::vector<std::string> expected;
    for (const char* compo : {"1", "2"}) {
        for (const char* place : {"first", "second", "third"}) {
            expected.push_back(path("b/shadow.vte") + ": competition " + compo + ", " + place +
                               " place: a digit above 9, no entry number");
        }
    }
    EXPECT_EQ(lines_of(err), expected);
}

namespace {

// The first byte of `text` that reaches a terminal as a control, or as no character: a C0
// control other than the line break, DEL, a C1 control (UTF-8 0xc2 0x80 to 0x9f), 0xff.
size_t first_raw_control(const std::string& text) {
    for (size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        if ((c < 0x20 && c != '\n') || c == 0x7f || c == 0xff || (c == 0xc2 && next < 0xa0)) {
            return at;
        }
    }
    return std::string::npos;
}

} // namespace

// A status and a record may name their terminal, and a status its version, with any bytes:
// every output shows them escaped, once, the same in each.
TEST_F(TallyKeys, EveryNameFromTheHallIsEscapedInEveryOutput) {
    const int64_t now = int64_t(std::time(nullptr));
    const std::string evil = "\x1b]0;PWNED\x07\x1b[31mRED\r";
    const std::string shown = "\\x1b]0;PWNED\\x07\\x1b[31mRED\\x0d";
    const std::string late = "rec\xc2\x9b\xff";
    const std::string late_shown = "rec\\xc2\\x9b\\xff";
    // Only the late one, whose name a kiosk may carry (no byte below 0x20 or 0x7f), is
    // enrolled: the other's ballot, planted, is said (its name escaped) and not counted.
    enrol(late);
    put_visit("b/1", "AAAAABBBBB", {{1, 0, 0}}, evil, now - 100);
    put_visit("b/2", "CCCCCDDDDD", {{2, 0, 0}}, late, now);
    ASSERT_EQ(write_closed(path("b"), now - 50), 0);
    auto status = [&](const std::string& tag, const std::string& terminal,
                      const std::string& version) {
        TERMINAL_STATUS s;
        s.terminal = "TERMINAL";
        s.version = "VERSION";
        s.list = this_list();
        s.written = now;
        std::string text = status_text(s);
        text.replace(text.find("TERMINAL"), 8, terminal);
        text.replace(text.find("VERSION"), 7, version);
        put_text("b/terminals/" + tag + ".status", text);
    };
    fs::create_directories(path("b/terminals"));
    status("evil", evil, "v\x1b[2J\x1b[H");
    status("hall-1", "hall-1", "1.0");
    status("hall-2", "hall-2", "1.0");
    const std::vector<std::vector<std::string>> runs = {
        {"-o", path("results.txt"), "--html", path("page.html")},
        {"-f", "csv", "-o", path("results.csv")},
        {"-f", "json", "-o", path("results.json")},
        {},
    };
    std::map<std::string, std::string> outputs;
    for (const auto& args : runs) {
        std::vector<std::string> with = args;
        with.insert(with.end(), {"--margin", "0", path("b")});
        std::string out, err;
        ASSERT_EQ(run(with, out, err), 0) << err;
        outputs[args.empty() ? "standard output" : args.back()] = out;
        outputs["standard error " + std::to_string(outputs.size())] = err;
        EXPECT_THAT(err, HasSubstr(path("b/terminals/evil.status") + ": WARNING runs version v" +
                                   "\\x1b[2J\\x1b[H, the others 1.0\n"));
        EXPECT_THAT(err, HasSubstr("1 ballot of " + late_shown + " recorded after the close"));
        EXPECT_THAT(err,
                    HasSubstr(": of terminal " + shown + ", which is not enrolled, not counted\n"));
    }
    for (const char* file : {"results.txt", "page.html", "results.csv", "results.json"}) {
        outputs[file] = text_of(file);
    }
    for (const auto& [name, text] : outputs) {
        EXPECT_EQ(first_raw_control(text), std::string::npos) << name << ":\n" << text;
        const bool json = name == "results.json";
        EXPECT_THAT(text, Not(HasSubstr(json ? "\\\\\\\\x1b" : "\\\\x1b")))
            << name << ": escaped twice";
    }
    EXPECT_THAT(
        outputs["standard output"],
        HasSubstr("!! WARNING " + shown + ": runs version v\\x1b[2J\\x1b[H, the others 1.0"));
    EXPECT_THAT(outputs["standard output"], HasSubstr("\n  " + shown + " live "));
    EXPECT_THAT(outputs["results.txt"], HasSubstr("1 ballot left out: " + late_shown + " 1."));
    EXPECT_THAT(outputs["results.csv"],
                HasSubstr("\n\"" + shown + "\";live;;0;0;0;;key screen;v\\x1b[2J\\x1b[H;runs "));
    EXPECT_THAT(outputs["results.csv"], HasSubstr("\nleft out;" + late_shown + ";1\n"));
    EXPECT_THAT(
        outputs["results.json"],
        HasSubstr("{\"name\": \"\\\\x1b]0;PWNED\\\\x07\\\\x1b[31mRED\\\\x0d\", \"ballots\": 0"));
    EXPECT_THAT(outputs["results.json"], HasSubstr("\"version\": \"v\\\\x1b[2J\\\\x1b[H\""));
    EXPECT_THAT(outputs["page.html"], HasSubstr(">" + shown + "</td>"));
}
