// quelp-tally on the kiosk's ballots: one ballot per key, its newest copy, the key list, the
// key table's growth, and only the ballots that an enrolled terminal signed and delivered.
#include "tests/tally_fixture.h"

#include "tools/quelp-tally/printable.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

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
