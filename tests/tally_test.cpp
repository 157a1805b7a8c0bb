// quelp-tally on hand-made ballots: points, shared places, the reported and skipped cases,
// the entries table, the command line, the exact text of every result format, the walk's
// folders and links, and outputs that never harm a file read.
#include "tests/tally_fixture.h"

#include "platform/installation.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

// One row of the table in PointsPerPlace. Each ballot names votes for the first competition alone,
// although the tally is made for two, so `expected` describes competition 0 and the other one must
// stay without points.
struct PointsCase {
    const char* what;
    std::vector<Votes> ballots;
    std::array<uint32_t, 3> points;
    std::map<int, uint64_t> expected; // competition 0
};

// With 3, 2, 1 the ballots 4-1-2 and 1-4-0 give entry 1 2 + 3 = 5 points, entry 4 3 + 2 = 5 and
// entry 2 a single point. With 10, 6, 0 the third place earns nothing, and the expected map has no
// row for entry 2. In the repeat row, 0-6-6 is worth 2 to entry 6, not 2 + 1, and 1-8-1 is worth 3
// to entry 1.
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
        // A fresh tally per row, so no points carry over from the row before. The second rule is
        // the one that keeps identical ballots from being counted again; it is off here.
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
    // Zeroed first, because the list below names the digits that are not 0 and leaves the rest
    // out: byte 3, for one, is the leading 0 of 045.
    Ballot b{};
    const std::pair<int, uint8_t> bytes[] = {
        {0, 1},  {1, 2},  {2, 3},  // competition 1, first place: 123
        {4, 4},  {5, 5},           // second place: 045
        {8, 7},                    // third place: 007
        {9, 9},  {10, 9}, {11, 9}, // competition 2, first place: 999
        {16, 1},                   // third place: 010
    };
    // A digit stands at byte 9 * competition + 3 * place + position, all counted from 0. Byte 16
    // is 9 + 3 * 2 + 1, the middle digit of the second competition's third place, so a lone 1
    // there reads 010, entry 10.
    for (const auto& [at, digit] : bytes) {
        b[size_t(at)] = digit;
    }
    Tally t(2);
    count_ballot(t, b, "b.vte");
    EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{123, 3}, {45, 2}, {7, 1}}));
    EXPECT_EQ(points_of(t, 1), (std::map<int, uint64_t>{{999, 3}, {10, 1}}));
    EXPECT_TRUE(t.problems.empty());
}

// Entry 3 stands at first and at third place. The later mention adds neither points nor a vote,
// but it leaves a report, and that report names the place of the repeat, not of the mention that
// counted.
TEST(TallyCount, RepeatedEntryIsReported) {
    Tally t(1);
    count_ballot(t, make_ballot({{3, 9, 3}}), "t1.vte");
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_EQ(t.problems[0].path, "t1.vte");
    EXPECT_THAT(t.problems[0].what, HasSubstr("entry 3 again at third place"));
    // Scores are indexed by competition from 0 and then by the entry number itself, so [3] is
    // entry 3 and not the fourth entry.
    EXPECT_EQ(t.scores[0][3].votes, 1u);
}

TEST(TallyCount, DigitAboveNineCountsNothingAndIsReported) {
    Tally t(2);
    Ballot b = make_ballot({{4, 5, 6}, {7, 0, 0}});
    // This overwrites the last digit of entry 5. Added up without a check, 0, 0, 10 would come to
    // 0 * 100 + 0 * 10 + 10 = 10, which is a valid entry number, so the digit has to be tested by
    // itself before the number is built.
    b[ballot_offset(0, 1, 2)] = 10; // second place of the first competition: 0 0 10
    count_ballot(t, b, "odd.vte");
    // The bad place costs that place alone. Entry 6 keeps the 1 point of third place and does not
    // move up to second, and the next competition is read as usual.
    EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{4, 3}, {6, 1}}));
    EXPECT_EQ(points_of(t, 1), (std::map<int, uint64_t>{{7, 3}}));
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_EQ(t.problems[0].path, "odd.vte");
    EXPECT_EQ(t.problems[0].what, "competition 1, second place: a digit above 9, no entry number");
}

// A ballot has 288 / 9 = 32 competitions' worth of bytes however short the list is. This tally
// knows one competition, so the votes 2, 3, 4 in the second must leave no trace.
TEST(TallyCount, BallotBytesBeyondTheListAreIgnored) {
    Tally t(1);
    Ballot b = make_ballot({{1, 0, 0}, {2, 3, 4}});
    // Offset 31 * 9 + 2 * 3 + 2 = 287, the last byte of the ballot. Inside the list a value of 200
    // would be reported as a digit above 9; out here it must not be.
    b[ballot_offset(31, 2, 2)] = 200;
    count_ballot(t, b, "b.vte");
    EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{1, 3}}));
    EXPECT_TRUE(t.problems.empty());
}

// The unique rule decides whether a repeated ballot is counted, not whether it is noticed: the
// duplicate count and the report are there in both rounds. The ballot in b.vte names the same
// entries in another order and is no duplicate.
TEST(TallyCount, IdenticalBallotsCountedEachTimeButReported) {
    for (bool unique : {false, true}) {
        Tally t(1, TallyRules{{3, 2, 1}, unique});
        count_ballot(t, make_ballot({{1, 2, 3}}), "a.vte");
        count_ballot(t, make_ballot({{2, 1, 3}}), "b.vte");
        count_ballot(t, make_ballot({{1, 2, 3}}), "c.vte");
        EXPECT_EQ(t.ballots, unique ? 2u : 3u);
        // Entry 1 gets 3 from a.vte and 2 from b.vte, together 5. Only when c.vte is counted as
        // well does it reach 8.
        EXPECT_EQ(t.scores[0][1].points, unique ? 5u : 8u);
        EXPECT_EQ(t.duplicates, 1u);
        ASSERT_EQ(t.problems.size(), 1u);
        EXPECT_EQ(t.problems[0].path, "c.vte");
        // The comma in front is part of the check: "counted again" alone is also found inside "not
        // counted again", and would pass for the wrong message.
        EXPECT_THAT(t.problems[0].what,
                    HasSubstr(unique ? "not counted again" : ", counted again"));
    }
}

// Ballots without a vote in the listed competitions are exempt from the comparison, even under the
// unique rule. Otherwise terminals where nobody has voted yet would be reported as copies of each
// other.
TEST(TallyCount, FreshBallotsAreNotReportedAsIdentical) {
    Tally t(2, TallyRules{{3, 2, 1}, true});
    Ballot fresh{};
    // The sixth competition, at byte 45, while the tally knows two. The ballot therefore differs
    // in its bytes but still counts as fresh, so the test for a vote must look at the listed
    // competitions and not at the whole ballot.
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
            // The pair (i % 999 + 1, i / 999 + 1) is different for each i below 3000 and stays
            // within 1 to 999: i = 998 gives 999 and 1, i = 999 gives 1 and 2. The first round
            // therefore has no duplicates, and the second repeats each ballot once in the same
            // order.
            count_ballot(t, make_ballot({{i % 999 + 1, 0, 0}, {i / 999 + 1, 0, 0}}), "b.vte");
        }
    }
    EXPECT_EQ(t.ballots, 6000u);
    EXPECT_EQ(t.duplicates, 3000u);
    // Duplicates are not entered a second time, so the table keeps one place for each distinct
    // ballot.
    EXPECT_EQ(t.seen.size(), 3000u);
    ASSERT_EQ(t.twins.size(), 3000u);
    // The second half of a twin is the number of the first ballot like it, counted from 0. As the
    // second round runs in the order of the first, duplicate number i must point to ballot i; a
    // link lost or mixed up while the table grows would show here.
    for (size_t i = 0; i < t.twins.size(); ++i) {
        ASSERT_EQ(t.twins[i].second, i) << i;
    }
}

// Starts from the hash of an all-zero ballot and adds one for each ballot with a single byte set
// to 1. A byte the hash passed over would give the all-zero hash again, and the set would end up
// smaller than 288 + 1 = 289.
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
    // Place, whether the place is shown, entry and points, copied out in the order of the
    // standings so that one comparison checks ranking and sorting together.
    std::vector<std::tuple<int, bool, int, uint64_t>> got;
    for (const auto& p : r.standings[0].placings) {
        got.emplace_back(p.place, p.shows_place, p.entry, p.points);
    }
    // Entries with equal points are listed by entry number: 2, 5, 9. Just the first of them shows
    // the place. Three entries share place 1, so the next place is 1 + 3 = 4.
    EXPECT_EQ(got, (std::vector<std::tuple<int, bool, int, uint64_t>>{{1, true, 2, 5},
                                                                      {1, false, 5, 5},
                                                                      {1, false, 9, 5},
                                                                      {4, true, 7, 2},
                                                                      {5, true, 8, 1}}));
}

TEST(TallyStandings, TableEntriesWithoutVotesComeLastAndZeroPointVotesStay) {
    // Third place is worth 0 points here, which is how entry 6 can have a vote and still no
    // points.
    Tally t(1, TallyRules{{2, 1, 0}, false});
    count_ballot(t, make_ballot({{3, 1, 6}}), "a.vte");
    // One map per competition, from entry number to title and author. Entry 2 is in the table
    // without a vote, while 1 and 6 have votes but are not in the table; the standings must hold
    // both kinds.
    EntryTable table(1);
    table[0][2] = {"Two", "B"};
    table[0][3] = {"Three", "C"};
    auto r = make_results(t, {"DEMO"}, table);
    std::vector<std::pair<int, int>> got; // entry, place
    for (const auto& p : r.standings[0].placings) {
        got.emplace_back(p.entry, p.place);
    }
    // Entry 3 has 2 points and entry 1 has 1. Entries 2 and 6 both have 0 and share place 3 in
    // number order, so a vote worth nothing ranks no higher than no vote at all.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{3, 1}, {1, 2}, {2, 3}, {6, 3}}));
    EXPECT_EQ(r.standings[0].placings[0].info.title, "Three");
}

TEST_F(TallyFiles, ShortFileIsReportedByNameAndSkipped) {
    put_ballot("a.vte", {{1, 2, 3}});
    // One byte less than a ballot. Its bytes are all valid digits, so if the file were read
    // anyway, the points for entry 111 would give it away below.
    write_file(path("short.vte"), std::vector<uint8_t>(287, 1));
    auto longer = std::vector<uint8_t>(300, 0);
    // The last digit of the first place in the first competition, so this file votes for 007 and
    // nothing else. A file longer than a ballot is accepted and counted by its first 288 bytes.
    longer[ballot_offset(0, 0, 2)] = 7;
    longer[295] = 0xff; // a tail beyond the ballot is not read
    write_file(path("long.vte"), longer);
    Tally t = tally_paths({dir.string()}, 2, {});
    EXPECT_EQ(t.ballots, 2u);
    // Entries 1, 2 and 3 come from a.vte and entry 7 from long.vte. The ballot count of 2 likewise
    // leaves out the short file.
    EXPECT_EQ(points_of(t, 0), (std::map<int, uint64_t>{{1, 3}, {2, 2}, {3, 1}, {7, 3}}));
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_EQ(t.problems[0].path, path("short.vte"));
    EXPECT_THAT(t.problems[0].what, HasSubstr("287 bytes"));
}

TEST_F(TallyFiles, FoldersAreSearchedRecursivelyForBallots) {
    put_ballot("t1/quelp.vte", {{1, 0, 0}});
    // The file ending is matched without regard to case, and the depth of the folder does not
    // matter.
    put_ballot("t2/deep/er/QUELP.VTE", {{2, 0, 0}});
    // Another ending is passed over silently: this file must turn up in neither list, not even as
    // skipped.
    put_ballot("t2/notes.txt", {{3, 0, 0}});
    put_ballot("t3.vte", {{4, 0, 0}}); // named explicitly below as well: counted twice
    // Links inside are met as such and never followed; one named on the command line is.
    fs::create_directory_symlink("..", path("t2/deep/up"));
    // The link `up` leads from t2/deep back to t2, so a walk that followed it would go round
    // without end. The link t4 leads to t1, whose ballot would be met twice in one walk of the
    // folder.
    fs::create_directory_symlink(path("t1"), path("t4"));
    std::vector<std::string> seen, skipped;
    // The callback gets files to count and files to skip alike; a `why` that is not empty marks
    // the second kind and holds the reason. A caller that ignores it would treat links as ballots.
    for_each_ballot_file({dir.string(), path("t3.vte"), path("t4")}, [&](const BallotFile& f) {
        seen.push_back(f.path);
        if (!f.why.empty()) {
            skipped.push_back(f.path + ": " + f.why);
        }
    });
    // The arguments are walked in the order given, and names inside a folder in sorted order.
    // Reports and the choice of which duplicate came first depend on this, so it must not follow
    // the order the file system happens to give. A ballot reached through a named link keeps the
    // link in its path: t4/quelp.vte, not t1/quelp.vte.
    EXPECT_EQ(seen, (std::vector<std::string>{path("t1/quelp.vte"), path("t2/deep/er/QUELP.VTE"),
                                              path("t2/deep/up"), path("t3.vte"), path("t4"),
                                              path("t3.vte"), path("t4/quelp.vte")}));
    EXPECT_EQ(skipped, (std::vector<std::string>{path("t2/deep/up") + ": a link, not followed",
                                                 path("t4") + ": a link, not followed"}));
    // A path that does not exist is an error and ends the walk, unlike a link inside a folder,
    // which is merely handed over with its reason.
    EXPECT_THROW(for_each_ballot_file({path("nowhere")}, [](const BallotFile&) {}), FormatError);
}

TEST_F(TallyFiles, DuplicateReportNamesTheFirstFile) {
    put_ballot("a/1.vte", {{1, 2, 3}});
    put_ballot("b/2.vte", {{3, 2, 1}});
    put_ballot("c/3.vte", {{1, 2, 3}});
    Tally t = tally_paths({dir.string()}, 2, {});
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_EQ(t.problems[0].path, path("c/3.vte"));
    // The report stands under the later file and names the earlier one in its text. Which is which
    // follows from the sorted walk: a/1.vte is counted before c/3.vte.
    EXPECT_EQ(t.problems[0].what, "identical to " + path("a/1.vte") + ", counted again");
}

TEST_F(TallyFiles, BallotsAreNeverWritten) {
    std::string a = put_ballot("a.vte", {{1, 2, 3}});
    // Without write permission, opening the ballot for writing would fail for an ordinary user.
    // Root is not held back by it, so the bytes and the time of last change are compared as well.
    fs::permissions(a, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto before = fs::last_write_time(a);
    std::string out, err;
    EXPECT_EQ(run({a}, out, err), 0);
    EXPECT_EQ(read_ballot(a), make_ballot({{1, 2, 3}}));
    EXPECT_EQ(fs::last_write_time(a), before);
    // An output with the ending of a ballot is refused while the options are parsed, before
    // anything is opened: x.VTE does not exist, and its ending is in capitals.
    EXPECT_THROW(parse_options({"-o", path("x.VTE"), a}), UsageError);
    EXPECT_THROW(parse_options({"--html", a, a}), UsageError);
}

TEST_F(TallyFiles, UnreadableCompetitionListIsOneLineAndExitTwo) {
    put_ballot("a.vte", {{1, 2, 3}});
    // The lengths are given because a string made from the literal alone would end at its first
    // zero byte. The lists tried are 4 + 24 = 28 bytes long and empty.
    for (std::string bytes :
         {std::string("\x02\0\0\0", 4) + std::string(24, '\0'), std::string()}) {
        put_text("quelp.cmp", bytes);
        std::string out, err;
        EXPECT_EQ(run({path("a.vte")}, out, err), 2);
        EXPECT_THAT(err, HasSubstr(path("quelp.cmp")));
        // One line break means one line: the error must not be followed by reports about ballots
        // or by a usage text. Nothing may reach the results stream either, as another program may
        // be reading it.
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
    // The letters run backwards here while the digits and signs keep their order, so a name read
    // with this map differs visibly from the same name read with the usual one.
    write_charmap(path("other.chr"), Charmap{"ZYXWVUTSRQPONMLKJIHGFEDCBA 0123456789-/"});
    std::string out, err;
    ASSERT_EQ(run({"-f", "csv", path("a.vte")}, out, err), 0);
    EXPECT_THAT(out, HasSubstr("\nDEMO;1;#01;3;;\n"));
    ASSERT_EQ(run({"-f", "csv", "--charmap", path("other.chr"), path("a.vte")}, out, err), 0);
    // The list stores codes, not letters, and the map turns a code into the character at that
    // position from 0. V, U, M and K stand at 4, 5, 13 and 15 in other.chr, and those same codes
    // read D, E, M, O with the map beside the list.
    EXPECT_THAT(out, HasSubstr("\nVUMK;1;#01;3;;\n"));
    // A data set copied without its quelp.chr: the tool's own map, and a report that says so.
    fs::remove(path("quelp.chr"));
    ASSERT_EQ(run({"-f", "csv", path("a.vte")}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\nDEMO;1;#01;3;;\n"));
    // The run still succeeds, so this report is the one sign that the names may have been read
    // with the wrong map. It gives both the file that was looked for and the map used instead.
    EXPECT_EQ(err, path("quelp.chr") +
                       ": none beside the competition list; its names are read with the tool's "
                       "own character map, " +
                       (fs::path(data_dir()) / "assets/charmap.txt").string() + "\n");
    // A map named that is not there is no fallback.
    EXPECT_EQ(run({"--charmap", path("none.chr"), path("a.vte")}, out, err), 2);
    EXPECT_THAT(err, HasSubstr("none.chr"));
}

TEST_F(TallyFiles, EntriesTableByIndexOrNameWithQuotes) {
    // The byte order mark is a literal of its own because a hex escape takes as many hex digits as
    // follow, and the C of Competition is one. The rows mix what the reader has to accept: CRLF
    // line ends, an empty line, a header and names in any case, quoted commas, doubled quotes and
    // a line break inside quotes.
    put_text("e.csv", "\xEF\xBB\xBF"
                      "Competition,Entry,Title,Author\r\n"
                      "1,4,\"Elevated, again\",\"Rgba \"\"&\"\" TBC\"\r\n"
                      "music,#003,Tune,Mr X\r\n"
                      "\r\n"
                      "Demo,007,\"Two\nLines\",\r\n"
                      "02,0001,Lead,Zeros\r\n"
                      "1,#0000000000000000000000000999,Many,Zeros\r\n");
    auto table = read_entries(path("e.csv"), {"DEMO", "MUSIC"});
    // One map for each name passed in, found by the competition's number minus 1: row "1,4" lands
    // in table[0] and row "02,0001" in table[1].
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].at(1).title, "Lead");
    // An entry number is limited by its value, not by its length. Leading zeros and the # are
    // dropped first, so 28 digits that come to 999 are still in range.
    EXPECT_EQ(table[0].at(999).title, "Many");
    EXPECT_EQ(table[0].at(4).title, "Elevated, again");
    EXPECT_EQ(table[0].at(4).author, "Rgba \"&\" TBC");
    EXPECT_EQ(table[0].at(7).title, "Two\nLines");
    // The row ends in a comma, so its fourth field exists and is empty. A row without that comma
    // would have three fields and be refused.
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
        // Acceptance has to be recorded as a failure by hand, as a reader that throws nothing
        // would otherwise pass the row without a check.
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
        // The same arguments with --watch in front must parse, which shows that the refusal above
        // came from the missing watch and not from the options or their values.
        std::vector<std::string> watched = args;
        watched.insert(watched.begin(), "--watch");
        Options o = parse_options(watched);
        EXPECT_EQ(o.standings, args[0] == "--standings");
        // The second row asks for 7. The first leaves --every out and must get the default of 5.
        EXPECT_EQ(o.every, args[0] == "--every" ? 7 : 5);
    }
}

TEST(TallyOptions, PointsAndFormatsAreChecked) {
    EXPECT_EQ(parse_options({"--points", "5,3,1", "a.vte"}).rules.points,
              (std::array<uint32_t, 3>{5, 3, 1}));
    // Too few values, too many, a negative one, letters, an empty one between two commas, and one
    // with seven digits: each must be refused as a whole, never cut down to the part that can be
    // read.
    for (const char* bad : {"3,2", "3,2,1,0", "3,-2,1", "a,b,c", "3,,1", "1234567,1,1"}) {
        EXPECT_THROW(parse_options({"--points", bad, "a.vte"}), UsageError) << bad;
    }
    EXPECT_THROW(parse_options({"--format", "xml", "a.vte"}), UsageError);
    EXPECT_THROW(parse_options({"--frobnicate", "a.vte"}), UsageError);
    EXPECT_THROW(parse_options({}), UsageError);
    // After -- nothing is taken for an option, which is the way to name a ballot that begins with
    // a dash.
    EXPECT_EQ(parse_options({"--", "-odd.vte"}).ballots, std::vector<std::string>{"-odd.vte"});
    std::ostringstream out, err;
    // Help needs no ballots, although an empty command line is an error. The text must show the
    // header of the entries table, since the reader refuses a table with any other.
    EXPECT_EQ(run_tally(parse_options({"--help"}), out, err), 0);
    EXPECT_THAT(out.str(), HasSubstr("competition,entry,title,author"));
}

// --version is a whole command line by itself: no ballots asked for, one line, no results.
TEST(TallyOptions, VersionIsOneLine) {
    std::ostringstream out, err;
    EXPECT_EQ(run_tally(parse_options({"--version"}), out, err), 0);
    // MatchesRegex has to match the whole text and not a part of it, so the final line break in
    // the pattern also rules out a second line. The revision in brackets is optional.
    EXPECT_THAT(out.str(), ::testing::MatchesRegex("quelp-tally [0-9]+\\.[0-9]+\\.[0-9]+"
                                                   "( \\(revision [0-9a-f]{12}(-dirty)?\\))?\n"));
    EXPECT_EQ(err.str(), "");
}

TEST(TallyFormats, ResultsTxt) {
    // Headings are centred in 79 columns: (79 - 10) / 2 = 34 spaces before "Party 2026" and (79 -
    // 4) / 2 = 37 before "DEMO". Titles start after 24 columns, which leaves 55; the first 53
    // characters fit, and " Edge" would make 58, so it moves to a line indented by 26. A shared
    // place is left blank after its first entry, and an entry without a title ends at "pts" with
    // no trailing spaces.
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
    // Replaces the single line for ballots without a visit record by two named terminals, one with
    // a name too long for the line and one with a name that fits.
    r.terminals = std::vector<TerminalCount>(2);
    r.terminals[0].name = name;
    r.terminals[0].ballots = 3;
    r.terminals[1].name = other;
    r.terminals[1].ballots = 12345;
    const std::string text = format_text(r);
    for (const std::string& line : lines_of(text)) {
        // Bytes and characters are the same here, as the text of this test is plain ASCII; with
        // other titles this comparison would be too strict.
        EXPECT_LE(line.size(), 79u) << line;
    }
    // Two spaces, 72 characters, three dots, a space and a one-digit count make 2 + 72 + 3 + 1 + 1
    // = 79, exactly the limit. The space left for the name depends on the width of the count.
    EXPECT_THAT(text, HasSubstr("\n  " + std::string(72, 'x') + "... 3\n"));
    EXPECT_THAT(text, HasSubstr("\n  hall-1                           12345\n"));
    EXPECT_THAT(format_csv(r), HasSubstr("\nterminal;" + name + ";3\n"));
    EXPECT_THAT(format_json(r), HasSubstr("{\"name\": \"" + name + "\", \"ballots\": 3"));
}

TEST(TallyFormats, ThreeDigitNumbersKeepTheColumns) {
    Tally t(1);
    count_ballot(t, make_ballot({{123, 7, 0}}), "a.vte");
    // Numbers have at least two digits, so 7 is written #07. The spaces between number and points
    // shrink by one for #123, which keeps the points in their column. The 0 at third place is no
    // vote and gives no row.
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
    // Each character of this word takes two bytes, so 60 characters are 120 bytes. A width counted
    // in bytes would break the line after about half as many characters as fit.
    Tally t(1);
    count_ballot(t, make_ballot({{1, 0, 0}}), "a.vte");
    std::string word;
    for (int i = 0; i < 60; ++i) {
        word += "\xc3\xa4"; // a with diaeresis
    }
    EntryTable table(1);
    table[0][1] = {word, "\xc3\x96"};
    // A title has 79 - 24 = 55 columns on its first line, hence the cut after 2 * 55 = 110 bytes.
    // The other 5 characters go to the next line together with the author.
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
    // A field is put in quotes only if it holds the separator or a quote, and quotes inside it are
    // doubled. An empty line divides two tables with three and six columns, each with its own
    // header, so a reader has to split the text there first.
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
    // Numbers are written as plain numbers: entry 1 has neither the # nor the leading zero of the
    // other formats. Both entries at a shared place carry "place": 1, where the text leaves the
    // second blank. What is not known is null and not an empty string, as in the name of the
    // terminal for ballots without a visit record; a missing title, in contrast, is "".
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
    // Entry 4 gets a title made of markup characters. If it went into the page as it is, it would
    // change the page's structure.
    r.standings[0].placings[1].info.title = "<b>&";
    std::string page = format_html(r);
    // The page may be shown on a machine without a network, so it must not load anything. The bare
    // "//" also rules out addresses without a scheme, and with them a line comment in the page's
    // own script, which would fail this test too.
    for (const char* outside : {"http:", "https:", "//", "src=", "<link", "@import", "url("}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    EXPECT_THAT(page, HasSubstr("&lt;b&gt;&amp; - Rgba &quot;TBC&quot;"));
    // DEMO has two places: the shared first place is revealed last, by the second press.
    EXPECT_THAT(page, HasSubstr("data-places=\"2\" data-name=\"DEMO\""));
    // The share is the entry's points divided by the best in its competition: 5 / 5 = 1 here and 1
    // / 5 = 0.2 for entry 12. Steps count from 0 at the lowest place, so both entries at place 1
    // have step 1 and appear together.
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

TEST_F(TallyFiles, ResultsThatCannotBeWrittenAreAnError) {
    put_ballot("a.vte", {{1, 2, 3}});
    std::ostringstream out, err;
    // The stream is already broken when the run starts, so the results are lost without any
    // exception. The run has to look at the stream's state after writing, or it would report
    // success.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(run_tally(parse_options({"-c", path("quelp.cmp"), path("a.vte")}), out, err), 2);
    EXPECT_THAT(err.str(), HasSubstr("write failed"));
    std::string o, e;
    // /dev/full can be opened, but each write to it fails for lack of space. A check made at
    // opening alone would miss this.
    EXPECT_EQ(run({"-o", "/dev/full", path("a.vte")}, o, e), 2);
    EXPECT_THAT(e, HasSubstr("/dev/full"));
}

TEST_F(TallyFiles, WholeRunWritesFilesAndReports) {
    put_ballot("t1/quelp.vte", {{4, 1, 2}, {3, 0, 0}});
    put_ballot("t2/quelp.vte", {{4, 1, 2}, {3, 0, 0}});
    fs::create_directories(path("t3"));
    write_file(path("t3/quelp.vte"), std::vector<uint8_t>(10));
    // The table knows one entry of one competition, so the other entries voted for each give a
    // report. Entry 4 is in it and gives none.
    put_text("e.csv", "competition,entry,title,author\nDEMO,4,Four,F\n");
    std::string out, err;
    ASSERT_EQ(run({"-e", path("e.csv"), "--unique", "-o", path("r.txt"), "--html", path("r.html"),
                   "--title", "Party", dir.string()},
                  out, err),
              0);
    EXPECT_EQ(out, "");
    // Reports about files come first, in the order of the walk, then those about the table by
    // competition and entry number. "Voted for once" fits the unique rule: the second ballot is
    // not counted, so its votes do not appear here either.
    EXPECT_EQ(err, path("t2/quelp.vte") + ": identical to " + path("t1/quelp.vte") +
                       ", not counted again\n" + path("t3/quelp.vte") +
                       ": only 10 bytes, a ballot has 288, skipped\n" + path("e.csv") +
                       ": DEMO: entry 1 is not in the table, voted for once\n" + path("e.csv") +
                       ": DEMO: entry 2 is not in the table, voted for once\n" + path("e.csv") +
                       ": MUSIC: entry 3 is not in the table, voted for once\n");
    auto txt = read_file(path("r.txt"));
    // 3 points and not 6 for entry 4, as the second, identical ballot was left out.
    EXPECT_THAT(std::string(txt.begin(), txt.end()),
                HasSubstr("   1.  #04     3 pts    Four - F\n   2.  #01     2 pts\n"));
    EXPECT_THAT(std::string(txt.begin(), txt.end()), HasSubstr("\n1 ballot counted.\n"));
    auto html = read_file(path("r.html"));
    EXPECT_THAT(std::string(html.begin(), html.end()), HasSubstr("<title>Party</title>"));
}

TEST_F(TallyFiles, AnOutputThatIsAFileReadIsRefusedUnderAnyName) {
    // One way in which an output can lead to a file the run reads. The hard link and the symbolic
    // link need separate rows: a symbolic link can be resolved to the other path, while a hard
    // link is an equal name for the same file and can be recognised only by the file's identity.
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
        // A name that appears nowhere among the inputs, so comparing paths as text could not find
        // the clash.
        std::string out_path = path("results.txt");
        // Takes away the link of the previous row, without which the next one could not be
        // created. Removing a link leaves the file it leads to untouched.
        fs::remove(out_path);
        if (c.hard_link) {
            fs::create_hard_link(c.read, out_path);
        } else {
            fs::create_symlink(c.read, out_path);
        }
        auto before = read_file(c.read);
        std::string out, err;
        // The folder b is passed and not the ballot in it, so the check has to cover files found
        // by the walk as well as those named in the options.
        EXPECT_EQ(run({"-e", path("e.csv"), c.option, out_path, path("b")}, out, err), 2) << c.what;
        EXPECT_EQ(read_file(c.read), before) << c.what;
        ASSERT_EQ(lines_of(err).size(), 1u) << c.what << ": " << err;
        // The message gives both names, the output as typed and the input it turned out to be,
        // since the user sees no connection between them.
        EXPECT_THAT(err, HasSubstr("quelp-tally: " + out_path + ": is ")) << c.what;
        EXPECT_THAT(err, HasSubstr(c.read + "; results are never written over")) << c.what;
    }
}

TEST_F(TallyFiles, ADataFileThatIsNoRegularFileIsOneLineAndExitTwo) {
    // A plain open of a fifo for reading waits until somebody opens it for writing, and nobody
    // does here. The guard has to exist before the first run, as any of them could hang in this
    // way.
    HangGuard guard;
    put_ballot("a.vte", {{1, 2, 3}});
    fs::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const char* option : {"-c", "-e", "--charmap"}) {
        for (const char* name : {"folder", "fifo"}) {
            std::string out, err;
            EXPECT_EQ(run({option, path(name), path("a.vte")}, out, err), 2) << option << name;
            // The folder is reported in the words of the system's own error, the fifo in the
            // tool's words. Either way the run ends, because without the list, the table or the
            // map that was asked for the results could not be trusted.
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
    // /dev/zero never ends, so a reader that takes a file to its end would not come back. The type
    // of the file has to be settled before its content is read.
    fs::create_symlink("/dev/zero", path("b/zero.vte"));
    std::string out, err;
    // Inside the folder the links are not followed; named on the command line they are.
    ASSERT_EQ(
        run({"-f", "csv", path("b"), path("b/fifo.vte"), path("b/link.vte"), path("b/zero.vte")},
            out, err),
        0);
    EXPECT_THAT(out, HasSubstr("\nDEMO;1;#01;3;;\n"));
    EXPECT_THAT(out, HasSubstr("\nballots;;1\n"));
    // The first three lines come from walking b, the last three from the same names given on the
    // command line. The fifo gives the same answer twice; the links are refused as links inside
    // the folder, but when named they are followed, and then what they lead to is refused.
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
    // A second ballot makes the new results differ from the old, so a file that is unchanged
    // afterwards was really not replaced.
    put_ballot("b/2.vte", {{2, 0, 0}});
    {
        // The text fits, the page does not: neither may change.
        FileSizeLimit limit(txt.size() + 200);
        // Both outputs have to be complete before either takes its final name. If r.txt were
        // replaced as soon as it was written, it would show 2 ballots beside a page that still
        // shows 1.
        EXPECT_EQ(run({"-o", path("r.txt"), "--html", path("r.html"), path("b")}, out, err), 2);
    }
    EXPECT_THAT(err, HasSubstr(path("r.html") + ": File too large"));
    EXPECT_EQ(text_of("r.txt"), txt);
    EXPECT_EQ(text_of("r.html"), html);
    // Now the run fails earlier, at the empty competition list, before there are any results. The
    // old file must survive this as well.
    put_text("quelp.cmp", "");
    EXPECT_EQ(run({"-o", path("r.txt"), path("b")}, out, err), 2);
    EXPECT_EQ(text_of("r.txt"), txt);
    // A temporary file left behind by a failed run would show up in this list. The names are
    // sorted because a directory is read in no fixed order.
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

// Runs `tally` in a child process that the file permissions hold to, as the organiser's own
// user is: as root it becomes nobody. Returns the exit status, with what the child printed.
int as_a_user(const std::function<int(std::string&, std::string&)>& tally, std::string& out,
              std::string& err) {
    // After fork the child has its own copy of the memory, so strings filled there do not reach
    // the parent; the pipe carries them back.
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // The group has to be given up first, since after setuid the process no longer has the
        // right to change it. Without this step root would pass over the permissions the tests
        // depend on.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(99);
        }
        std::string o, e;
        // Checks belong in the parent: an expectation that fails inside the child is recorded in
        // the child's copy of the test state and lost. The callback should hand back its findings
        // through the status and the two strings.
        int status = tally(o, e);
        // A zero byte divides the two texts, so the first must not contain one. The parent cuts at
        // the first it finds.
        const std::string both = o + '\0' + e;
        // _exit ends the child here, without running the rest of the test or the fixture's
        // clean-up, which would remove files the parent still uses. Status 98 stands for an
        // incomplete write and 99 for a failed change of user, so `tally` should not return
        // either.
        _exit(write(pipe_fds[1], both.data(), both.size()) == ssize_t(both.size()) ? status : 98);
    }
    // The parent has to close its own writing end, or the loop below would never see the end of
    // the data. It also reads before it waits: a child whose output is larger than the pipe would
    // block in write while the parent waited for it to exit.
    close(pipe_fds[1]);
    std::string both;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        both.append(buffer, size_t(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // If the child ended before writing anything, there is no zero byte: `out` and `err` are then
    // empty and the status tells what happened. A child killed by a signal gives -1.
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
    // The child may run as another user, who has to be able to enter the test's folder and to
    // create r.txt, with its temporary file, in `out`.
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(path("out"), fs::perms(0777));
    // The folder is given to the user the child becomes, because only the owner or root may change
    // permissions, and the child does so itself during the watch.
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
    // Entries 1 and 3 are there, so the walk went on behind the closed folder. The run still
    // returns 0: a folder that cannot be read costs its own ballots and no more.
    EXPECT_THAT(out, HasSubstr("DEMO;1;#01;3;;\nDEMO;1;#03;3;;\n"));
    EXPECT_EQ(lines_of(err), std::vector<std::string>{skipped});
    // The watch goes on past it, and counts the folder once it can be read.
    ASSERT_EQ(as_a_user(
                  [&](std::string& o, std::string& e) {
                      std::ostringstream so, se;
                      Options opt = parse_options(
                          {"-c", path("quelp.cmp"), "--watch", "-o", path("out/r.txt"), path("b")});
                      int waits = 0;
                      // The last argument takes the place of the pause between two rounds, so the
                      // test needs no real time. The watch goes on while it returns true.
                      int status = run_tally(opt, so, se, [&](int) {
                          // The first pause comes after a round with the folder closed, and opens
                          // it. The second comes after a round that could read it, and returns
                          // false to end the watch.
                          if (++waits == 1) {
                              fs::permissions(path("b/2"), fs::perms(0755));
                          }
                          return waits < 2;
                      });
                      // With -o the results go to the file, so the text is read back from there
                      // and passed to the parent in place of the output stream.
                      o = text_of("out/r.txt");
                      e = se.str();
                      return status;
                  },
                  out, err),
              0)
        << err;
    EXPECT_THAT(out, HasSubstr("3 ballots counted."));
    // One line for the skipped folder and one for each time the results were written: 2 ballots at
    // first, 3 once b/2 can be read.
    EXPECT_EQ(lines_of(err), (std::vector<std::string>{
                                 skipped,
                                 "quelp-tally: results written, 2 ballots counted.",
                                 "quelp-tally: results written, 3 ballots counted.",
                             }));
}

TEST_F(TallyFiles, NamesInReportsHaveTheirControlCharactersEscaped) {
    // Each pair is the name on disk and the name as reported. A backslash is doubled, so a name
    // that really contains the characters \x0a cannot be confused with an escaped line break.
    // Bytes that are not valid UTF-8 are escaped one by one, while valid characters stay as they
    // are. The literal with \x9b is split because the escape would otherwise take in the 31 after
    // it.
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
        // The folder is made anew for each name, so the report can come from this one file alone.
        fs::remove_all(path("b"));
        fs::create_directories(path("b"));
        // Five bytes are too few for a ballot, which is a simple way to have the name reported.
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
    // The ballots of hall-x are ones the tally accepts, as the last csv run shows when it reaches
    // them through a named link. That they are missing before is therefore due to the links and
    // not to the terminal.
    enrol("hall-x");
    const std::string elsewhere = put_visit("elsewhere", "CCCCCDDDDD", {{2, 0, 0}}, "hall-x", now);
    put_visit("elsewhere/deeper", "EEEEEFFFFF", {{3, 0, 0}}, "hall-x", now);
    TERMINAL_STATUS s;
    s.terminal = "hall-v";
    s.version = "1.0";
    s.list = this_list();
    s.written = now;
    ASSERT_EQ(write_status(path("elsewhere"), "hall-v", s), 0);
    // A link to a ballot, a link to a folder and, below, a link to a status file: three different
    // parts of the reading meet them, and each has to refuse its own.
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
    // The whole list is compared, so a link that was reported by both the walk and the reading of
    // the statuses would fail here.
    EXPECT_EQ(lines_of(err), links);

    // The status link goes first, as a folder can be removed this way only when it is empty. In
    // the second half `terminals` itself is the link, and the report must name it and nothing
    // behind it.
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
    // Here a link is an error that ends the run, not a line about something skipped. Going on as
    // if the file were absent would give results that ignore a closing time.
    EXPECT_EQ(run({path("b")}, out, err), 2);
    EXPECT_EQ(err, "quelp-tally: " + path("b/voting-closed") + ": a link, not followed\n");
    std::ostringstream o, e;
    // Closing the vote writes this file, so following the link would change whatever it leads to.
    // The two checks below make sure that neither the target nor the link was touched.
    EXPECT_EQ(close_voting(parse_options({"--close", "now", path("b")}), now, o, e), 2);
    EXPECT_EQ(e.str(), "quelp-tally: " + path("b/voting-closed") + ": a link, not followed\n");
    EXPECT_EQ(text_of("elsewhere/closed"), "closes 1000\n");
    EXPECT_TRUE(fs::is_symlink(path("b/voting-closed")));
}

// A file of any other bytes under a ballot's name is said to be wrong without a byte of it:
// it may be a copy of the machine's secrets.
TEST_F(TallyFiles, AFileThatIsNoBallotIsReportedWithoutItsBytes) {
    std::string secret = "root:$y$j9T$Secret.Salt$HashOfTheRootPassword:19700:0:99999:7:::\n";
    // The file has to be at least 288 bytes long. A shorter one would be reported for its length
    // and its content never looked at as digits.
    while (secret.size() < 400) {
        secret += "daemon:*:19700:0:99999:7:::\n";
    }
    fs::create_directories(path("b"));
    put_text("b/shadow.vte", secret);
    std::string out, err;
    ASSERT_EQ(run({path("b")}, out, err), 0);
    std::vector<std::string> expected;
    // Six reports, one for each place of the two competitions. Digits are stored as the values 0
    // to 9, and the codes of text characters, the line break included, lie above that, so no place
    // of this file can be read as an entry.
    for (const char* compo : {"1", "2"}) {
        for (const char* place : {"first", "second", "third"}) {
            expected.push_back(path("b/shadow.vte") + ": competition " + compo + ", " + place +
                               " place: a digit above 9, no entry number");
        }
    }
    // The lines are compared in full, so a report that quoted even one byte of the file would
    // fail. Any new wording for this report has to keep to the place and the reason.
    EXPECT_EQ(lines_of(err), expected);
}
