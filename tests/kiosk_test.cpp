// The kiosk's own screens and words: its command line, the key screen's typing, waits and
// messages, the organisers' code and the close as the screens go by it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "formats/status.h"
#include "formats/votekeys.h"
#include "kiosk/hall.h"
#include "kiosk/kiosk.h"
#include "kiosk/session.h"
#include "kiosk/text_screen.h"
#include "platform/keyboard.h"
#include "tests/kiosk_fixture.h"

namespace {

using namespace kiosk_tests;

// These tests call the kiosk's functions directly, with hand-made screen states and clock values,
// and check what comes back. Command lines go through parse(), which pairs the parser's status
// with what it printed. Typing, waits and refusals work on a KEY_SCREEN or KIOSK whose fields each
// test sets itself, so no test has to wait for real time to pass. Screens are drawn into a plain
// buffer of text cells and read back as strings by row_text and screen_text. Environment variables
// belong to the whole process, so the tests that set one also unset it.
struct RUN {
    int status;
    std::string out, err;
};

RUN parse(std::vector<std::string> args, KIOSK_OPTIONS* options) {
    // argv holds pointers into the strings of args, so the program name goes in before the loop:
    // an insertion afterwards could move the strings and leave the pointers dangling. Taking args
    // by value gives the parser writable text that lives until it returns.
    std::vector<char*> argv;
    args.insert(args.begin(), "quelp-kiosk");
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = parse_kiosk_options(int(argv.size()), argv.data(), options);
    // Both captures have to be ended before the next call, because gtest allows only one capture
    // of each stream at a time.
    std::string out = ::testing::internal::GetCapturedStdout();
    return RUN{status, out, ::testing::internal::GetCapturedStderr()};
}

TEST(KioskOptions, ValuesAndTheirForms) {
    KIOSK_OPTIONS o;
    RUN r = parse({"--keys", "k.txt", "--ballots=/srv/ballots", "--spool", "sp", "--name=hall-3",
                   "--idle", "0.5", "--windowed", "--party", "Revision 2027",
                   "--screenshots=/srv/shots"},
                  &o);
    // -1 means that the command line is good and the kiosk may go on. Any other status is one to
    // exit with: 0 after help or version, EXIT_BAD_SETTING after an error.
    EXPECT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(o.keys, "k.txt");
    EXPECT_EQ(o.ballots, "/srv/ballots");
    EXPECT_EQ(o.spool, "sp");
    EXPECT_EQ(o.name, "hall-3");
    EXPECT_DOUBLE_EQ(o.idle_minutes, 0.5);
    EXPECT_TRUE(o.windowed);
    EXPECT_FALSE(o.sound_setup);
    EXPECT_EQ(o.party, "Revision 2027");
    EXPECT_EQ(o.screenshots, "/srv/shots");
}

TEST(KioskOptions, DefaultsAreTheHostAndTheStateFolder) {
    KIOSK_OPTIONS o;
    // The spool's default is built from this variable while parsing, so it is set before the call.
    // It is unset before the first ASSERT, which would leave the test on failure and let the value
    // leak into later ones.
    setenv("XDG_STATE_HOME", "/var/state-test", 1);
    RUN r = parse({"--keys", "k", "--ballots", "b"}, &o);
    unsetenv("XDG_STATE_HOME");
    ASSERT_EQ(r.status, -1) << r.err;
    // The zeroed array and the size less one keep a null at the end even where gethostname cuts a
    // long name without terminating it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // A host name may be longer than a terminal name is allowed to be. The default is therefore
    // cut to fit, whereas a --name that is too long is refused.
    EXPECT_EQ(o.name, std::string(host).substr(0, TERMINAL_NAME_BYTES));
    EXPECT_EQ(o.spool, "/var/state-test/quelp-kiosk");
    EXPECT_DOUBLE_EQ(o.idle_minutes, 3);
    EXPECT_EQ(o.party, "") << "the key list's title then";
    EXPECT_EQ(o.screenshots, "") << "no pictures then";
}

TEST(KioskOptions, HelpAndVersionEndAtOnce) {
    KIOSK_OPTIONS o;
    // --keys is absent here, yet the status is 0: help is answered before the check for needed
    // options.
    RUN help = parse({"--ballots", "b", "--help"}, &o);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, ::testing::HasSubstr("Usage: quelp-kiosk --keys FILE --ballots DIR"));
    EXPECT_THAT(help.out, ::testing::HasSubstr("Ctrl+Alt+End"));
    RUN version = parse({"--version"}, &o);
    EXPECT_EQ(version.status, 0);
    // MatchesRegex has to match the whole output, so the line end counts too. The revision is
    // optional, and so is its -dirty, as in "quelp-kiosk 1.2.3 (revision 0123456789ab-dirty)".
    EXPECT_THAT(version.out, ::testing::MatchesRegex("quelp-kiosk [0-9]+\\.[0-9]+\\.[0-9]+"
                                                     "( \\(revision [0-9a-f]{12}(-dirty)?\\))?\n"));
}

TEST(KioskOptions, MalformedCommandLinesAreSettingErrors) {
    // Each row has a single fault, so the message can come from nothing else. The limits are tried
    // one step outside: 1441 minutes against 1440, 32 bytes of name against 31. "3m" has to fail
    // as a whole instead of being read as 3.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--ballots", "b"}, "--keys FILE is needed"},
        {{"--keys", "k"}, "--ballots DIR is needed"},
        {{"--keys", "k", "--ballots"}, "--ballots needs a value"},
        {{"--keys", "k", "--ballots", "b", "--idle", "0"}, "--idle 0: minutes above 0"},
        {{"--keys", "k", "--ballots", "b", "--idle", "3m"}, "--idle 3m: minutes above 0"},
        {{"--keys", "k", "--ballots", "b", "--idle", "1441"},
         "--idle 1441: minutes above 0 and at most 1440"},
        {{"--keys", "k", "--ballots", "b", "--name", std::string(32, 'n')}, "1 to 31 bytes"},
        {{"--keys", "k", "--ballots", "b", "--name", "a\tb"}, "without control characters"},
        {{"--keys", "k", "--ballots", "b", "--fullscreen"}, "unknown option --fullscreen"},
        {{"--keys", "k", "--ballots", "b", "stray"}, "unknown option stray"},
    };
    for (const auto& c : cases) {
        KIOSK_OPTIONS o;
        RUN r = parse(c.args, &o);
        EXPECT_EQ(r.status, EXIT_BAD_SETTING) << c.said;
        EXPECT_THAT(r.err, ::testing::HasSubstr(c.said));
        EXPECT_THAT(r.err, ::testing::EndsWith("Try 'quelp-kiosk --help'.\n"));
    }
}

// What the visitor types, key by key, and what the screen then holds.
TEST(KeyTyping, KeysEditTheTypedKey) {
    // Letters are stored in upper case, while spaces and hyphens are dropped, so a key may be
    // typed with or without its separators. Keys such as F1, Tab and 0x84 leave the text alone,
    // but '#' is kept although it belongs to no key. Enter submits only when something has been
    // typed.
    const struct {
        std::vector<int> keys;
        std::string typed;
        bool submits;
    } cases[] = {
        {{'a', 'b', 'c'}, "ABC", false},
        {{'a', ' ', '-', 'B', KEY_ENTER}, "AB", true},
        {{'a', 'b', KEY_BACKSPACE, 'c'}, "AC", false},
        {{KEY_BACKSPACE, KEY_BACKSPACE}, "", false},
        {{KEY_ENTER}, "", false},
        {{'a', KEY_ESC}, "", false},
        {{'a', KEY_F1, KEY_UP, 0x84, KEY_TAB}, "A", false},
        {{'x', '#', '7'}, "X#7", false},
    };
    for (const auto& c : cases) {
        KEY_SCREEN s;
        bool submitted = false;
        for (int key : c.keys) {
            // Each key overwrites the answer, so only the last key of a row decides whether it
            // submits. A row that tests Enter must end with it.
            submitted = key_typed(s, key);
        }
        EXPECT_EQ(s.typed, c.typed);
        EXPECT_EQ(submitted, c.submits) << c.typed;
    }
    KEY_SCREEN s;
    // Letters past MAX_TYPED are dropped. If that limit is ever raised above 40 this loop must
    // grow too, or the size would stop at 40.
    for (int i = 0; i < 40; i++) {
        key_typed(s, 'k');
    }
    EXPECT_EQ(s.typed.size(), MAX_TYPED);
}

// A refused key stays to be corrected with Backspace; a new letter starts afresh; Esc keeps
// the terminal's facts.
TEST(KeyTyping, ARefusedKeyIsCorrectedOrReplaced) {
    // One refused state is copied for each way out of it, so no step sees what another did. The
    // two waiting ballots are there to show that Esc clears the visitor's typing and not the
    // terminal's own count.
    KEY_SCREEN s;
    s.waiting = 2;
    s.typed = "ABCD";
    s.message = KEY_MESSAGE::UNKNOWN;
    KEY_SCREEN corrected = s;
    key_typed(corrected, KEY_BACKSPACE);
    EXPECT_EQ(corrected.typed, "ABC");
    EXPECT_FALSE(corrected.refused());
    EXPECT_EQ(corrected.message, KEY_MESSAGE::NONE);
    KEY_SCREEN replaced = s;
    key_typed(replaced, 'z');
    EXPECT_EQ(replaced.typed, "Z");
    KEY_SCREEN escaped = s;
    key_typed(escaped, KEY_ESC);
    EXPECT_EQ(escaped.typed, "");
    EXPECT_EQ(escaped.waiting, 2);
}

// A key refused (unknown, or in use elsewhere) stays a few seconds to be corrected, then goes,
// idle or not; a key being typed stays for the idle time.
TEST(KeyTyping, ARefusedKeyIsClearedAfterAFewSeconds) {
    // The refusal limit is inclusive: one millisecond less keeps the key, the exact time clears
    // it. With no refusal the idle time decides, so 180000 ms of quiet are needed when idle_ms is
    // 180000, and an idle_ms of 0 sets no limit at all. In the last row the idle time is over, but
    // there is no text to forget.
    const struct {
        const char* typed;
        KEY_MESSAGE message;
        int64_t idle_ms, quiet_ms;
        bool forgotten;
    } cases[] = {
        {"ABC", KEY_MESSAGE::IN_USE, 0, REFUSED_SHOWN_MS - 1, false},
        {"ABC", KEY_MESSAGE::IN_USE, 0, REFUSED_SHOWN_MS, true},
        {"ABC", KEY_MESSAGE::UNKNOWN, 180000, REFUSED_SHOWN_MS, true},
        {"ABC", KEY_MESSAGE::NOT_KEPT, 180000, REFUSED_SHOWN_MS, true},
        {"ABC", KEY_MESSAGE::NONE, 180000, REFUSED_SHOWN_MS, false},
        {"ABC", KEY_MESSAGE::NONE, 180000, 180000, true},
        {"ABC", KEY_MESSAGE::NONE, 0, 10000000, false},
        {"", KEY_MESSAGE::NONE, 1, 10, false},
    };
    for (const auto& c : cases) {
        KEY_SCREEN s;
        s.typed = c.typed;
        s.message = c.message;
        EXPECT_EQ(typed_forgotten(s, c.idle_ms, c.quiet_ms), c.forgotten)
            << int(c.message) << " " << c.quiet_ms;
    }
}

// The organisers' code is the whole code, letters in either case; no code is never typed.
TEST(OrganisersCode, TheWholeCodeInEitherCase) {
    struct CASE {
        const char* code;
        const char* typed;
        bool right;
    };
    // A wrong code is tried one character short, one too long, and of the right length with a
    // different end. The hyphen in "p-4" has to be typed and compared, unlike in a visitor's key,
    // where hyphens are dropped.
    const CASE cases[] = {
        {"party42", "party42", true},   {"party42", "PARTY42", true},
        {"PaRty42", "pArTY42", true},   {"party42", "party4", false},
        {"party42", "party421", false}, {"party42", "party43", false},
        {"party42", "", false},         {"", "", false},
        {"p-4", "p-4", true},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(organisers_code(c.code, c.typed), c.right) << c.code << " / " << c.typed;
    }
}

// QUELP_ORGANISER_CODE from the environment: unset, none; set, the code, empty too.
TEST(KioskOptions, TheOrganisersCodeComesFromTheEnvironment) {
    // The parser takes char**, hence the casts below. These are string literals, so the calls hold
    // only while the parser does not write into its arguments.
    const char* argv[] = {"quelp-kiosk", "--keys", "k", "--ballots", "b"};
    // The shell that runs the tests may have the variable set, which would spoil the unset case.
    unsetenv("QUELP_ORGANISER_CODE");
    KIOSK_OPTIONS none;
    ASSERT_EQ(parse_kiosk_options(5, const_cast<char**>(argv), &none), -1);
    EXPECT_FALSE(none.organiser_code.has_value());
    // An empty setting gives an optional that holds "", which differs from none. organisers_code
    // then accepts not even empty input for it.
    for (const char* code : {"secret9", ""}) {
        setenv("QUELP_ORGANISER_CODE", code, 1);
        KIOSK_OPTIONS o;
        ASSERT_EQ(parse_kiosk_options(5, const_cast<char**>(argv), &o), -1);
        EXPECT_EQ(o.organiser_code, std::optional<std::string>(code));
    }
    unsetenv("QUELP_ORGANISER_CODE");
}

TEST(WrongKeys, TheWaitGrowsFromTheThirdInARow) {
    // The index is the number of wrong keys in a row, so entry 0 is never read. From the third on
    // the wait is 2000 ms doubled for each further one: the seventh gives 2000 * 16 = 32000, and
    // the eighth would give 64000 but is held at 60000.
    const int64_t waits[] = {0, 0, 0, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (int wrong = 1; wrong <= 10; wrong++) {
        EXPECT_EQ(wrong_key_wait_ms(wrong), waits[wrong]) << wrong;
    }
    // Doubling 997 times would overflow any integer type, so the limit has to hold without the
    // full product being worked out.
    EXPECT_EQ(wrong_key_wait_ms(1000), LONGEST_WAIT_MS);
}

TEST(WrongKeys, AreForgivenAfterAQuietWhileButNotByAValidKeyAlone) {
    KIOSK k;
    int64_t t = WRONG_KEYS_FORGIVEN_MS + 1;
    for (int i = 0; i < 3; i++) {
        wrong_key(k, t);
    }
    EXPECT_EQ(next_try_ms(k), t + 2000);
    EXPECT_EQ(k.screen.message, KEY_MESSAGE::UNKNOWN);
    EXPECT_TRUE(k.screen.refused());
    // A wrong key counts even when it comes before the next try is due. The fourth gives 4000 ms
    // measured from its own time, so the next try is at t + 5000; the old end at t + 2000 is
    // replaced, not extended.
    wrong_key(k, t + 1000);
    EXPECT_EQ(next_try_ms(k), t + 1000 + 4000);
    // One millisecond more than the forgiveness time has passed since the last wrong key, not
    // since the first. The count starts again at 1, and a single mistake has no wait, so the next
    // try is allowed at once.
    int64_t later = t + 1000 + WRONG_KEYS_FORGIVEN_MS + 1;
    wrong_key(k, later);
    EXPECT_EQ(k.wrong_keys, 1);
    EXPECT_EQ(next_try_ms(k), later);
}

// A cell is two bytes, the character and then its colour, so in 80 columns row 1, column 2 starts
// at byte 2 * (80 + 2) = 164. Only the characters are taken, which leaves colours out of every
// comparison made through this.
std::string row_text(const uint8_t* text, int row) {
    std::string s;
    for (int c = 0; c < TEXT_COLUMNS; c++) {
        s += char(text[2 * (row * TEXT_COLUMNS + c)]);
    }
    return s;
}

// The line end after each row means that a phrase running over two rows is not found, so a message
// searched for here must stand whole in one row.
std::string screen_text(const uint8_t* text) {
    std::string all;
    for (int r = 0; r < TEXT_ROWS; r++) {
        all += row_text(text, r) + "\n";
    }
    return all;
}

// Every letter of the votekey alphabet has a block letter of its own, none the box that
// stands for a character without one, and no two alike.
TEST(BlockLetters, EveryKeyLetterHasItsOwnShape) {
    // A block letter is 5 columns wide and BIG_ROWS high; joining its rows gives one string that
    // can be compared with another letter's.
    auto shape = [](char c) {
        std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS, 0);
        big_text(text.data(), 0, 0, std::string(1, c), WINDOW_COLOUR);
        std::string s;
        for (int r = 0; r < BIG_ROWS; r++) {
            s += row_text(text.data(), r).substr(0, 5);
        }
        return s;
    };
    std::string box = shape('#');
    std::vector<std::string> seen;
    for (const char* c = VOTEKEY_ALPHABET; *c; c++) {
        std::string s = shape(*c);
        EXPECT_NE(s, box) << *c;
        EXPECT_THAT(seen, ::testing::Not(::testing::Contains(s))) << *c;
        seen.push_back(s);
    }
    EXPECT_EQ(shape('a'), shape('A'));
    // Ten letters of 5 columns with one column between them make 10 * 5 + 9 = 59. The printed form
    // of the same key takes 4 more, and at 63 still fits the 80 columns of the screen.
    EXPECT_EQ(big_width("ABCDEFGHJK"), 59);
    EXPECT_EQ(big_width(printed_key("ABCDEFGHJK")), 63);
}

// The look-alikes of small block letters, each drawn apart from its pair by a fifth of its dots
// or more (the half-block cells hold two dots each).
TEST(BlockLetters, LookAlikesDifferInManyDots) {
    auto dots = [](char c) {
        std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS, 0);
        big_text(text.data(), 0, 0, std::string(1, c), WINDOW_COLOUR);
        std::vector<bool> d;
        for (int r = 0; r < BIG_ROWS; r++) {
            // The cells are read as uint8_t because a signed char would hold 0xDB as a negative
            // number and equal none of these constants. The full block 0xDB sets both dots, 0xDF
            // only the upper and 0xDC only the lower.
            for (uint8_t cell : row_text(text.data(), r).substr(0, 5)) {
                d.push_back(cell == 0xDB || cell == 0xDF);
                d.push_back(cell == 0xDB || cell == 0xDC);
            }
        }
        return d;
    };
    for (const char* pair : {"S5", "Z2", "B8", "G6", "UV"}) {
        std::vector<bool> a = dots(pair[0]), b = dots(pair[1]);
        int differ = 0;
        for (size_t i = 0; i < a.size(); i++) {
            differ += a[i] != b[i];
        }
        EXPECT_GE(differ, 7) << pair;
    }
}

TEST(KeyScreen, ShowsWhatTheVisitorAndTheOrganiserNeed) {
    std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS, 0);
    KEY_SCREEN s;
    s.typed = "ABC";
    draw_key_screen(s, "hall-3", text.data());
    std::string all = screen_text(text.data());
    EXPECT_THAT(all, ::testing::HasSubstr("Type the key printed on your slip, then press Enter."));
    EXPECT_THAT(all, ::testing::HasSubstr("terminal hall-3"));
    EXPECT_THAT(all, ::testing::HasSubstr("all ballots delivered"));
    // The rows share one screen state and one buffer, so each sets every field that could carry
    // over. In the last row an unknown key comes with a wait still running, and the screen must
    // speak of the wait.
    const struct {
        KEY_MESSAGE message;
        int waiting, wait_seconds;
        const char* said;
    } cases[] = {
        {KEY_MESSAGE::UNKNOWN, 0, 0, "This key is not on the list."},
        {KEY_MESSAGE::IN_USE, 0, 0, "This key is in use at terminal bar-2."},
        {KEY_MESSAGE::NOT_KEPT, 0, 0, "This terminal cannot keep votes just now."},
        {KEY_MESSAGE::NONE, 1, 0, "1 ballot waiting for the ballot folder"},
        {KEY_MESSAGE::NONE, 7, 0, "7 ballots waiting for the ballot folder"},
        {KEY_MESSAGE::UNKNOWN, 0, 12, "Too many wrong keys."},
    };
    for (const auto& c : cases) {
        s.message = c.message;
        s.holder = "bar-2";
        s.waiting = c.waiting;
        s.wait_seconds = c.wait_seconds;
        draw_key_screen(s, "hall-3", text.data());
        EXPECT_THAT(screen_text(text.data()), ::testing::HasSubstr(c.said));
    }
}

// Under the party's name; the close ahead said, and once closed no key shown or asked for.
TEST(KeyScreen, TellsTheCloseAheadAndThenThatVotingIsClosed) {
    std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS, 0);
    KEY_SCREEN s;
    s.party = "Evoke 2027";
    s.typed = "ABCDE";
    draw_key_screen(s, "hall-3", text.data());
    EXPECT_THAT(row_text(text.data(), 0), ::testing::HasSubstr("Evoke 2027  -  Vote for"));
    EXPECT_THAT(screen_text(text.data()), ::testing::Not(::testing::HasSubstr("closes")));
    // Today's date comes from the clock and only the hour and minute are replaced, since the
    // screen tells the close in local time. The seconds stay as they were, which does not show
    // because the time is given to the minute.
    struct tm local {};
    time_t now = time(nullptr);
    localtime_r(&now, &local);
    local.tm_hour = 23;
    local.tm_min = 59;
    s.closes = mktime(&local);
    draw_key_screen(s, "hall-3", text.data());
    EXPECT_THAT(screen_text(text.data()), ::testing::HasSubstr("Voting closes at 23:59."));
    // The drawing goes by this flag and does not compare closes with the clock itself: the time
    // set above is normally still ahead here.
    s.closed = true;
    draw_key_screen(s, "hall-3", text.data());
    std::string all = screen_text(text.data());
    EXPECT_THAT(all, ::testing::HasSubstr("Voting is closed."));
    EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr("Type the key")));
    EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr("Enter")));
    EXPECT_THAT(all, ::testing::HasSubstr("terminal hall-3"));
    // Comparing whole screens, one with a typed key and one without, catches any trace of the key,
    // its length included, and not just its letters.
    KEY_SCREEN nothing_typed = s;
    nothing_typed.typed.clear();
    draw_key_screen(nothing_typed, "hall-3", text.data());
    EXPECT_EQ(screen_text(text.data()), all) << "what was typed shows not";
    draw_saved_screen(s, false, 500, text.data());
    EXPECT_THAT(screen_text(text.data()), ::testing::HasSubstr("Voting is now closed"));
    EXPECT_THAT(screen_text(text.data()), ::testing::Not(::testing::HasSubstr("Come back")));
    // Without a party name the title falls back to the program's own.
    s.party.clear();
    draw_saved_screen(s, false, 500, text.data());
    EXPECT_THAT(row_text(text.data(), 0), ::testing::HasSubstr("quelp  -  Vote for"));
}

// While another terminal runs under this one's name, the key screen takes no key: it sends the
// visitor elsewhere and tells the organiser what to mend; what was typed shows not.
TEST(KeyScreen, AnotherTerminalOfTheSameNameSendsTheVisitorElsewhere) {
    std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS, 0);
    KEY_SCREEN s;
    s.typed = "ABCDE";
    s.name_clash = true;
    draw_key_screen(s, "hall-3", text.data());
    std::string all = screen_text(text.data());
    EXPECT_THAT(all, ::testing::HasSubstr("This terminal takes no votes just now."));
    EXPECT_THAT(all, ::testing::HasSubstr("another terminal of the hall runs as \"hall-3\""));
    EXPECT_THAT(all, ::testing::HasSubstr("--name"));
    EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr("Type the key")));
    EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr("Enter")));
    KEY_SCREEN nothing_typed = s;
    nothing_typed.typed.clear();
    draw_key_screen(nothing_typed, "hall-3", text.data());
    EXPECT_EQ(screen_text(text.data()), all) << "what was typed shows not";
    EXPECT_TRUE(cleared(s).name_clash) << "a fact of the hall, kept for the next visitor";
}

TEST(KeyScreen, ThePartysNameInTheTextModesCharacters) {
    // A character that the text mode lacks becomes one '?' however many bytes it had, as the three
    // of the snowman, and so does a sequence cut short. Control characters are dropped. "Stra" is
    // split from its "e" because a hex escape swallows every hex digit after it, and e is one.
    const struct {
        const char *utf8, *shown;
    } cases[] = {
        {"Revision 2027", "Revision 2027"},
        {"Assembly \xc3\x84\xc3\xa9", "Assembly \x8e\x82"},
        {"Stra\xc3\x9f"
         "e",
         "Stra\xe1"
         "e"},
        {"snow \xe2\x98\x83 man", "snow ? man"},
        {"cut \xc3", "cut ?"},
        {"tab\there\n", "tabhere"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_mode_text(c.utf8), c.shown) << c.utf8;
    }
}

// The close as the key screen and the visits go by it: closed from its second on, and a visit
// that goes on ends early enough for its record to count.
TEST(Close, ClosedFromTheCloseOnAndVisitsEndInsideTheMargin) {
    // With no close set the key screen stays open at any time, and the visit's end is 0, which the
    // machine's quit time takes as none.
    EXPECT_EQ(key_screen_shows(std::nullopt, 1766660000), TERMINAL_SHOWS::KEY_SCREEN);
    EXPECT_EQ(visit_end_ms(std::nullopt, 0), 0);
    const std::optional<int64_t> closes = 1766660000;
    const struct {
        int64_t now;
        TERMINAL_SHOWS shows;
    } cases[] = {
        {1766659999, TERMINAL_SHOWS::KEY_SCREEN},
        {1766660000, TERMINAL_SHOWS::CLOSED},
        {1766670000, TERMINAL_SHOWS::CLOSED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_screen_shows(closes, c.now), c.shows) << c.now;
    }
    // Closes are in seconds and a visit's end in milliseconds, hence the division. The end lies
    // after the close, so a visit already begun may run on for a while. The slack left after it is
    // used up exactly: a record at end + VISIT_END_SLACK_SECONDS still counts, one second later it
    // does not. Changing the slack or the margin alone would break one of these checks.
    int64_t end = visit_end_ms(closes, 0) / 1000;
    EXPECT_GT(end, *closes);
    EXPECT_TRUE(visit_counts(closes, end + VISIT_END_SLACK_SECONDS));
    EXPECT_FALSE(visit_counts(closes, end + VISIT_END_SLACK_SECONDS + 1));
    // A terminal whose clock is an hour behind the folder's ends the visit an hour earlier by
    // its own clock: at the same moment.
    EXPECT_EQ(visit_end_ms(closes, 3600), visit_end_ms(closes, 0) - 3600 * 1000);
}

} // namespace
