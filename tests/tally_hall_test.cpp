// quelp-tally's hall: the terminals table in every format, the terminals' statuses by the
// ballot folder's clock and their warnings, voting closed and its margin, and every name from
// the hall escaped in every output.
#include "tests/tally_fixture.h"

#include "tools/common/when.h"
#include "tools/quelp-tally/printable.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utime.h>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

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

// An organiser's HH:MM is on the day that puts it where the command needs it: a close after
// now, the time a terminal was stolen up to now; a date is the date whichever side it is on.
TEST(OrganisersTimes, AClockTimeIsOnTheDayTheCommandNeeds) {
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t now = 1766659980; // 2025-12-25 10:53 UTC
    const int64_t day = 24 * 3600;
    const struct {
        const char* when;
        CLOCK_TIME side;
        int64_t is;
    } cases[] = {
        {"11:30", CLOCK_TIME::NEXT, now + 37 * 60},
        {"11:30", CLOCK_TIME::LAST, now + 37 * 60 - day},
        {"10:53", CLOCK_TIME::NEXT, now + day},
        {"10:53", CLOCK_TIME::LAST, now},
        {"09:00", CLOCK_TIME::LAST, now - 113 * 60},
        {"2026-01-01 00:00", CLOCK_TIME::LAST, 1767225600},
        {"2025-12-01 00:00", CLOCK_TIME::NEXT, 1764547200},
        {"now", CLOCK_TIME::LAST, now},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local_time(c.when, now, c.side, "leave-out"), c.is) << c.when;
    }
    EXPECT_THAT([&] { local_time("9:3x", now, CLOCK_TIME::LAST, "leave-out"); },
                ThrowsMessage<UsageError>(HasSubstr("leave-out needs now, HH:MM")));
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
    for (const char* bad :
         {"24:00", "10:60", "-1:30", "11:3x", "2025-12-31 10:00 ", "2025-13-01 10:00",
          "2025-02-30 10:00", "0000-01-01 00:00", "1999-12-31 23:59"}) {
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
