// The kiosk: its command line, the key screen's typing and waits, the ballot store (a visit's
// ballot made from the newest copy, deliveries whole or not at all, locks between terminals,
// what a killed kiosk left), and a whole party session replayed headless, every ballot checked
// byte for byte, records included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "formats/status.h"
#include "formats/terminal_list.h"
#include "formats/votekeys.h"
#include "kiosk/ballot_folder.h"
#include "kiosk/delivery.h"
#include "kiosk/disk.h"
#include "kiosk/hall.h"
#include "kiosk/kiosk.h"
#include "kiosk/locks.h"
#include "kiosk/session.h"
#include "kiosk/share.h"
#include "kiosk/store.h"
#include "kiosk/text_screen.h"
#include "platform/keyboard.h"
#include "program_output.h"
#include "tests/key_forms.h"
#include "tests/refused_calls.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& path) {
    Bytes b;
    read_whole(path, &b);
    return b;
}

void put_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void put_bytes(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A folder of its own for each case; the cases run side by side.
class Folder : public ::testing::Test {
  protected:
    void SetUp() override {
        root = base() / ("quelp-kiosk-" + std::to_string(getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    virtual fs::path base() const { return fs::temp_directory_path(); }
    std::string at(const std::string& name) const { return (root / name).string(); }
    fs::path root;
};

struct RUN {
    int status;
    std::string out, err;
};

RUN parse(std::vector<std::string> args, KIOSK_OPTIONS* options) {
    std::vector<char*> argv;
    args.insert(args.begin(), "quelp-kiosk");
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = parse_kiosk_options(int(argv.size()), argv.data(), options);
    std::string out = ::testing::internal::GetCapturedStdout();
    return RUN{status, out, ::testing::internal::GetCapturedStderr()};
}

TEST(KioskOptions, ValuesAndTheirForms) {
    KIOSK_OPTIONS o;
    RUN r = parse({"--keys", "k.txt", "--ballots=/srv/ballots", "--spool", "sp", "--name=hall-3",
                   "--idle", "0.5", "--windowed", "--party", "Revision 2027",
                   "--screenshots=/srv/shots"},
                  &o);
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
    setenv("XDG_STATE_HOME", "/var/state-test", 1);
    RUN r = parse({"--keys", "k", "--ballots", "b"}, &o);
    unsetenv("XDG_STATE_HOME");
    ASSERT_EQ(r.status, -1) << r.err;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(o.name, std::string(host).substr(0, TERMINAL_NAME_BYTES));
    EXPECT_EQ(o.spool, "/var/state-test/quelp-kiosk");
    EXPECT_DOUBLE_EQ(o.idle_minutes, 3);
    EXPECT_EQ(o.party, "") << "the key list's title then";
    EXPECT_EQ(o.screenshots, "") << "no pictures then";
}

TEST(KioskOptions, HelpAndVersionEndAtOnce) {
    KIOSK_OPTIONS o;
    RUN help = parse({"--ballots", "b", "--help"}, &o);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, ::testing::HasSubstr("Usage: quelp-kiosk --keys FILE --ballots DIR"));
    EXPECT_THAT(help.out, ::testing::HasSubstr("Ctrl+Alt+End"));
    RUN version = parse({"--version"}, &o);
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, ::testing::MatchesRegex("quelp-kiosk [0-9]+\\.[0-9]+\\.[0-9]+"
                                                     "( \\(revision [0-9a-f]{12}(-dirty)?\\))?\n"));
}

TEST(KioskOptions, MalformedCommandLinesAreSettingErrors) {
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--ballots", "b"}, "--keys FILE is needed"},
        {{"--keys", "k"}, "--ballots DIR is needed"},
        {{"--keys", "k", "--ballots"}, "--ballots needs a value"},
        {{"--keys", "k", "--ballots", "b", "--idle", "0"}, "--idle 0: minutes above 0"},
        {{"--keys", "k", "--ballots", "b", "--idle", "3m"}, "--idle 3m: minutes above 0"},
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
            submitted = key_typed(s, key);
        }
        EXPECT_EQ(s.typed, c.typed);
        EXPECT_EQ(submitted, c.submits) << c.typed;
    }
    KEY_SCREEN s;
    for (int i = 0; i < 40; i++) {
        key_typed(s, 'k');
    }
    EXPECT_EQ(s.typed.size(), MAX_TYPED);
}

// A refused key stays to be corrected with Backspace; a new letter starts afresh; Esc keeps
// the terminal's facts.
TEST(KeyTyping, ARefusedKeyIsCorrectedOrReplaced) {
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
    const char* argv[] = {"quelp-kiosk", "--keys", "k", "--ballots", "b"};
    unsetenv("QUELP_ORGANISER_CODE");
    KIOSK_OPTIONS none;
    ASSERT_EQ(parse_kiosk_options(5, const_cast<char**>(argv), &none), -1);
    EXPECT_FALSE(none.organiser_code.has_value());
    for (const char* code : {"secret9", ""}) {
        setenv("QUELP_ORGANISER_CODE", code, 1);
        KIOSK_OPTIONS o;
        ASSERT_EQ(parse_kiosk_options(5, const_cast<char**>(argv), &o), -1);
        EXPECT_EQ(o.organiser_code, std::optional<std::string>(code));
    }
    unsetenv("QUELP_ORGANISER_CODE");
}

TEST(WrongKeys, TheWaitGrowsFromTheThirdInARow) {
    const int64_t waits[] = {0, 0, 0, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (int wrong = 1; wrong <= 10; wrong++) {
        EXPECT_EQ(wrong_key_wait_ms(wrong), waits[wrong]) << wrong;
    }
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
    wrong_key(k, t + 1000);
    EXPECT_EQ(next_try_ms(k), t + 1000 + 4000);
    int64_t later = t + 1000 + WRONG_KEYS_FORGIVEN_MS + 1;
    wrong_key(k, later);
    EXPECT_EQ(k.wrong_keys, 1);
    EXPECT_EQ(next_try_ms(k), later);
}

std::string row_text(const uint8_t* text, int row) {
    std::string s;
    for (int c = 0; c < TEXT_COLUMNS; c++) {
        s += char(text[2 * (row * TEXT_COLUMNS + c)]);
    }
    return s;
}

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
    struct tm local {};
    time_t now = time(nullptr);
    localtime_r(&now, &local);
    local.tm_hour = 23;
    local.tm_min = 59;
    s.closes = mktime(&local);
    draw_key_screen(s, "hall-3", text.data());
    EXPECT_THAT(screen_text(text.data()), ::testing::HasSubstr("Voting closes at 23:59."));
    s.closed = true;
    draw_key_screen(s, "hall-3", text.data());
    std::string all = screen_text(text.data());
    EXPECT_THAT(all, ::testing::HasSubstr("Voting is closed."));
    EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr("Type the key")));
    EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr("Enter")));
    EXPECT_THAT(all, ::testing::HasSubstr("terminal hall-3"));
    KEY_SCREEN nothing_typed = s;
    nothing_typed.typed.clear();
    draw_key_screen(nothing_typed, "hall-3", text.data());
    EXPECT_EQ(screen_text(text.data()), all) << "what was typed shows not";
    draw_saved_screen(s, false, 500, text.data());
    EXPECT_THAT(screen_text(text.data()), ::testing::HasSubstr("Voting is now closed"));
    EXPECT_THAT(screen_text(text.data()), ::testing::Not(::testing::HasSubstr("Come back")));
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
    int64_t end = visit_end_ms(closes, 0) / 1000;
    EXPECT_GT(end, *closes);
    EXPECT_TRUE(visit_counts(closes, end + VISIT_END_SLACK_SECONDS));
    EXPECT_FALSE(visit_counts(closes, end + VISIT_END_SLACK_SECONDS + 1));
    // A terminal whose clock is an hour behind the folder's ends the visit an hour earlier by
    // its own clock: at the same moment.
    EXPECT_EQ(visit_end_ms(closes, 3600), visit_end_ms(closes, 0) - 3600 * 1000);
}

class Hall : public Folder {
  protected:
    void SetUp() override {
        Folder::SetUp();
        fs::create_directories(root / "data");
        fs::create_directories(root / "folder");
        put_file(at("data/quelp.cmp"), "list one");
        put_file(at("data/quelp.gfx"), "scene");
        fs::create_directories(root / "spool");
        put_file(at("spool/0123.vte"), "waits");
        put_file(at("spool/4567.vte"), "waits");
        hall = make_hall(store("hall 3", "run-3"), "quelp-kiosk 9.9", 1000);
    }
    std::shared_ptr<const BALLOT_PLACES> store(const std::string& terminal,
                                               const std::string& instance,
                                               const std::string& previous = "") const {
        return std::make_shared<const BALLOT_PLACES>(
            BALLOT_PLACES{at("data"), at("folder"), at("spool"), terminal, instance, previous, {}});
    }
    // The tick of h at now on the share worker, run to its end: the tick, the jobs it posts,
    // and the status that a close it learns sends at once.
    void tick(int64_t now, std::shared_ptr<HALL> h = nullptr) {
        h = h ? h : hall;
        SHARE_POST poster = share.poster();
        share.post([h, now, poster] { hall_tick(h, now, poster); });
        for (int round = 0; round < 3; round++) {
            ASSERT_TRUE(share.wait(30000));
        }
    }
    std::string status_file() const { return status_path(at("folder"), terminal_tag("hall 3")); }
    TERMINAL_STATUS written() const {
        TERMINAL_STATUS s;
        std::string why;
        EXPECT_EQ(read_status(status_file(), &s, &why), 0) << why;
        return s;
    }
    // Which write the status file is: each is a new file, put in the old one's place.
    ino_t write_of() const {
        struct stat st {};
        EXPECT_EQ(stat(status_file().c_str(), &st), 0);
        return st.st_ino;
    }
    std::shared_ptr<HALL> hall;
    SHARE share;
};

TEST_F(Hall, TheStatusSaysWhatTheKioskDoesAtOnceAndEveryFiveSeconds) {
    tick(1000);
    TERMINAL_STATUS s = written();
    EXPECT_EQ(s.terminal, "hall 3");
    EXPECT_EQ(s.instance, "run-3");
    EXPECT_EQ(s.version, "quelp-kiosk 9.9");
    EXPECT_EQ(s.list, list_checksum(Bytes{'l', 'i', 's', 't', ' ', 'o', 'n', 'e'}));
    EXPECT_EQ(s.data, data_checksum(at("data")));
    EXPECT_EQ(s.waiting, 2);
    EXPECT_EQ(s.last_visit, 0);
    EXPECT_EQ(s.shows, TERMINAL_SHOWS::KEY_SCREEN);
    EXPECT_EQ(s.since, 1000);
    EXPECT_LE(std::llabs(s.written - time(nullptr)), 2) << "by the terminal's own clock";
    EXPECT_EQ(s.closes, std::nullopt);
    EXPECT_FALSE(s.name_clash);
    ino_t first = write_of();
    tick(1001);
    EXPECT_EQ(write_of(), first) << "not yet due";
    EXPECT_FALSE(hall_shows(*hall, TERMINAL_SHOWS::KEY_SCREEN)) << "no other screen";
    EXPECT_TRUE(hall_shows(*hall, TERMINAL_SHOWS::VISIT));
    put_file(at("spool/89ab.vte"), "waits");
    tick(1002);
    EXPECT_EQ(written().shows, TERMINAL_SHOWS::VISIT) << "a change goes out at once";
    EXPECT_EQ(written().waiting, 3);
    EXPECT_EQ(written().clock, 0) << "the folder is on this machine's disk";
    hall_visit_ended(*hall, 1766650000);
    tick(1003);
    EXPECT_EQ(written().last_visit, 1766650000);
    ino_t last = write_of();
    tick(1007);
    EXPECT_EQ(write_of(), last);
    tick(1008);
    EXPECT_NE(write_of(), last) << "five seconds on";
}

// Two runs of the kiosk under one name (terminals cloned from one image) each see the other's
// status as they write theirs, and take no key until one of them stops; the run before on the
// same terminal (a kiosk restarted at once) is no other.
TEST_F(Hall, AnotherLiveTerminalOfTheSameNameIsSeen) {
    auto twin = make_hall(store("hall 3", "run-twin"), "quelp-kiosk 9.9", 1000);
    tick(1000);
    EXPECT_FALSE(hall_name_clash(*hall)) << "alone so far";
    ::testing::internal::CaptureStderr();
    tick(1000, twin);
    EXPECT_TRUE(hall_name_clash(*twin));
    tick(1005);
    EXPECT_TRUE(hall_name_clash(*hall));
    tick(1006);
    EXPECT_TRUE(written().name_clash) << "the terminals table says it too";
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("another terminal of the hall runs under the name hall 3"));
    hall_shows(*twin, TERMINAL_SHOWS::STOPPED);
    tick(1010, twin);
    ::testing::internal::CaptureStderr();
    tick(1030);
    EXPECT_FALSE(hall_name_clash(*hall)) << "the twin stopped";
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the name hall 3 is this terminal's alone again"));
    auto restarted = make_hall(store("hall 3", "run-4", "run-3"), "quelp-kiosk 9.9", 1040);
    tick(1040, restarted);
    EXPECT_FALSE(hall_name_clash(*restarted)) << "the status it finds is its own run before";
}

// A status write that a kill cut leaves its temporary; this terminal's next start removes its
// own, on the share worker, and leaves another terminal's.
TEST_F(Hall, TheStartRemovesWhatACutStatusWriteLeft) {
    fs::create_directories(root / "folder/terminals");
    std::string ours = "folder/terminals/." + terminal_tag("hall 3") + ".status.tmp-4242-0";
    std::string theirs = "folder/terminals/." + terminal_tag("hall 4") + ".status.tmp-4243-0";
    put_file(at(ours), "cut");
    put_file(at(theirs), "cut");
    remove_cut_writes(hall, share.poster());
    ASSERT_TRUE(share.wait(30000));
    EXPECT_FALSE(fs::exists(at(ours)));
    EXPECT_TRUE(fs::exists(at(theirs)));
}

// A status write that the share cut between its steps (written beside, then neither renamed
// nor removed: the share went away) leaves its temporary in the folder; the next write that
// goes through removes it, and leaves another terminal's.
TEST_F(Hall, WhatAStatusWriteTheShareCutLeftGoesWithTheNextWrite) {
    fs::create_directories(root / "folder/terminals");
    std::string ours = "." + terminal_tag("hall 3") + ".status.tmp-";
    std::string theirs = "." + terminal_tag("hall 4") + ".status.tmp-4243-0";
    put_file(at("folder/terminals/" + theirs), "cut");
    auto files = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root / "folder/terminals")) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    {
        REFUSED_CALLS gone({FILE_CALL::RENAMEAT2, FILE_CALL::RENAME, FILE_CALL::UNLINK}, EIO);
        tick(1000);
    }
    std::vector<std::string> cut = files();
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_THAT(cut[0], ::testing::StartsWith(ours));
    EXPECT_EQ(cut[1], theirs);
    tick(1004);
    EXPECT_EQ(files(), cut) << "no write due yet";
    tick(1005);
    EXPECT_EQ(files(), (std::vector<std::string>{theirs, fs::path(status_file()).filename()}));
}

// Links planted in the status file's place (to the spool's visit ballot), in terminals/'s (to
// another folder) and in voting-closed's: nothing is written through them, each is said once,
// and a cut write's leftovers are looked for only in the real terminals/.
TEST_F(Hall, NoStatusIsWrittenThroughALink) {
    fs::create_directories(root / "folder/terminals");
    fs::create_directories(root / "spool/visit");
    fs::create_directories(root / "elsewhere");
    const std::string ballot = at("spool/visit/quelp.vte");
    put_file(ballot, "the visit's ballot");
    fs::create_symlink(ballot, status_file());
    ::testing::internal::CaptureStderr();
    tick(1000);
    tick(1005);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes_of(ballot), Bytes({'t', 'h', 'e', ' ', 'v', 'i', 's', 'i', 't', '\'', 's', ' ',
                                       'b', 'a', 'l', 'l', 'o', 't'}));
    EXPECT_TRUE(fs::is_symlink(status_file()));
    const std::string line = "quelp-kiosk: " + status_file() +
                             ": a link, not followed (there or on the way): this terminal's "
                             "status is not written there\n";
    EXPECT_EQ(said, line) << "said once";

    fs::remove_all(root / "folder/terminals");
    fs::create_directory_symlink(root / "elsewhere", root / "folder/terminals");
    put_file(at("elsewhere/." + terminal_tag("hall 3") + ".status.tmp-1-0"), "not ours");
    remove_cut_writes(hall, share.poster());
    ::testing::internal::CaptureStderr();
    tick(1010);
    ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(names_ending(at("elsewhere"), ""),
                ::testing::ElementsAre("." + terminal_tag("hall 3") + ".status.tmp-1-0"));

    fs::remove(root / "folder/terminals");
    fs::create_directories(root / "folder/terminals");
    put_file(at("elsewhere/closes"), closed_text(1766660000));
    fs::create_symlink(at("elsewhere/closes"), root / "folder/voting-closed");
    ::testing::internal::CaptureStderr();
    tick(1015);
    tick(1020);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hall_closes(*hall), std::nullopt) << "no close read through a link";
    EXPECT_EQ(said, "quelp-kiosk: " + closed_path(at("folder")) +
                        ": a link, not followed: passed over\n");
    EXPECT_TRUE(fs::is_regular_file(status_file())) << "the status written again, whole";
}

// voting-closed is read every five seconds; the close is kept while the folder is out of reach
// or an empty mount point stands in its place, and only the folder itself reopens voting.
TEST_F(Hall, TheCloseIsReadFromTheFolderAndKeptWhenItIsGone) {
    const int64_t close = 1766660000;
    tick(1000);
    ASSERT_EQ(write_closed(at("folder"), close), 0);
    tick(1004);
    EXPECT_EQ(hall_closes(*hall), std::nullopt) << "read at 1000, next at 1005";
    tick(1005);
    EXPECT_EQ(hall_closes(*hall), close);
    EXPECT_EQ(hall_visit_end(*hall)->load(), visit_end_ms(close, 0)) << "for a visit that runs";
    EXPECT_EQ(written().closes, close) << "the close known goes out at once";
    fs::rename(root / "folder", root / "away");
    tick(1010);
    EXPECT_EQ(hall_closes(*hall), close);
    fs::create_directories(root / "folder");
    tick(1015);
    EXPECT_EQ(hall_closes(*hall), close) << "an empty folder in its place reopens nothing";
    fs::remove_all(root / "folder");
    fs::rename(root / "away", root / "folder");
    ASSERT_EQ(remove_closed(at("folder")), 0);
    tick(1020);
    EXPECT_EQ(hall_closes(*hall), std::nullopt) << "reopened";
    put_file(at("folder/voting-closed"), "closes 9223372036854775807\n");
    ::testing::internal::CaptureStderr();
    tick(1025);
    EXPECT_EQ(hall_closes(*hall), std::nullopt) << "a close out of range closes nothing";
    EXPECT_EQ(hall_visit_end(*hall)->load(), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("says no close time of the years 2000 to 9999"));
}

class Store : public Folder {
  protected:
    void SetUp() override {
        Folder::SetUp();
        fs::create_directories(root / "data");
        fs::create_directories(root / "folder");
        put_file(at("data/quelp.cmp"), "list one");
        store = BALLOT_PLACES{at("data"), at("folder"), at("spool"),       "hall-3",
                              "run-hall", "",           make_signing_key()};
        bar = store;
        bar.terminal = "bar-2";
        bar.instance = "run-bar";
        bar.spool = at("spool-bar");
        std::string why;
        ASSERT_TRUE(recover_spool(store, &why)) << why;
        ASSERT_TRUE(recover_spool(bar, &why)) << why;
        list.keys = {"ABCDEFGHJK"};
        hash = key_hash(list, "ABCDEFGHJK");
        name = ballot_name(hash);
        lock = at("folder/" + hex(hash.data(), hash.size()) + ".lock");
    }
    // A ballot whose first digit is digit, recorded at time.
    Bytes ballot(uint8_t digit, int64_t time) const {
        Bytes b(BALLOT_BYTES, 0);
        b[0] = digit;
        VISIT_RECORD r = make_record(hash, Bytes{'x'}, "elsewhere", time);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
        b.insert(b.end(), p, p + sizeof r);
        return b;
    }
    std::string visit_ballot() const { return visit_folder(store) + "/quelp.vte"; }
    // The copy of the key that counts: the newest of the folder's, as the tally takes it.
    Bytes newest_in_folder() const {
        std::vector<Bytes> copies;
        EXPECT_EQ(folder_copies(store, hash, &copies), 0);
        Bytes newest;
        for (const Bytes& c : copies) {
            if (newest.empty() || record_time(c) > record_time(newest)) {
                newest = c;
            }
        }
        return newest;
    }
    // Every file under the folder, its path from there.
    std::vector<std::string> folder_files() const {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root / "folder")) {
            if (e.is_regular_file()) {
                files.push_back(fs::relative(e.path(), root / "folder").string());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    BALLOT_PLACES store, bar;
    KEY_LIST list;
    KEY_HASH hash;
    std::string name, lock;
};

// A new key's ballot: 288 zero bytes, then the record of whose it is, which list, where, when.
TEST_F(Store, ANewKeysVisitRunsOnAFreshRecordedBallot) {
    VISIT v;
    std::string why;
    int64_t before = time(nullptr);
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    ASSERT_EQ(b.size(), size_t(BALLOT_BYTES) + sizeof(VISIT_RECORD));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + BALLOT_BYTES), Bytes(BALLOT_BYTES, 0));
    const VISIT_RECORD* r = visit_record(b);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->time, before);
    EXPECT_LE(r->time, time(nullptr));
    EXPECT_EQ(0, std::memcmp(r->key_hash, hash.data(), 16));
    auto sum = list_checksum(Bytes{'l', 'i', 's', 't', ' ', 'o', 'n', 'e'});
    EXPECT_EQ(0, std::memcmp(r->list_checksum, sum.data(), 8));
    EXPECT_STREQ(r->terminal, "hall-3");
    EXPECT_FALSE(v.returning);
    // The visit reads its own copy of the list and the data set's other files through links.
    EXPECT_EQ(bytes_of(visit_folder(store) + "/quelp.cmp"), bytes_of(at("data/quelp.cmp")));
    EXPECT_EQ(fs::read_symlink(visit_folder(store) + "/quelp.gfx"), at("data/quelp.gfx"));
}

// A returning visitor gets the newest of the folder's copies (every terminal's) and the
// spool's, the spool's on a tie; no copies at all give a fresh ballot.
TEST_F(Store, AReturningVisitGetsTheNewestCopy) {
    const struct {
        std::vector<std::pair<int, int>> folder; // digit, time
        int spool_digit, spool_time;
        int expected;
    } cases[] = {
        {{{1, 100}}, 2, 50, 1},
        {{{1, 50}}, 2, 100, 2},
        {{{1, 70}}, 2, 70, 2},
        {{{1, 100}}, -1, 0, 1},
        {{}, 2, 10, 2},
        {{}, -1, 0, 0},
        {{{1, 100}, {3, 300}}, 2, 200, 3},
        {{{3, 300}, {1, 100}}, -1, 0, 3},
    };
    for (const auto& c : cases) {
        fs::remove(at("spool/" + name));
        std::vector<Bytes> copies;
        for (auto [digit, time] : c.folder) {
            copies.push_back(ballot(uint8_t(digit), time));
        }
        if (c.spool_digit >= 0) {
            put_bytes(at("spool/" + name), ballot(uint8_t(c.spool_digit), c.spool_time));
        }
        VISIT v;
        std::string why;
        ASSERT_TRUE(prepare_visit(store, hash, copies, time(nullptr), &v, &why)) << why;
        Bytes b = bytes_of(visit_ballot());
        EXPECT_EQ(b[0], c.expected) << c.spool_time;
        EXPECT_EQ(v.returning, c.expected != 0);
        EXPECT_STREQ(visit_record(b)->terminal, "hall-3"); // recorded afresh
        fs::remove(visit_ballot());
    }
}

// A returning visit is recorded after the copy it starts from, however far ahead of this
// terminal's clock the terminal that made that copy was; its end is never before its start,
// whatever this terminal's clock did meanwhile.
TEST_F(Store, AVisitIsRecordedAfterItsCopyWhateverTheClocks) {
    const int64_t now = 1766650000;
    const struct {
        const char* what;
        int64_t copy; // 0: a new key
        int64_t start, end, started, ended;
    } cases[] = {
        {"a new key", 0, now, now + 60, now, now + 60},
        {"an older copy", now - 600, now, now + 60, now, now + 60},
        {"a copy made an hour ahead", now + 3600, now, now + 60, now + 3601, now + 3601},
        {"the clock set back an hour", now - 600, now, now - 3600, now, now},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> copies;
        if (c.copy != 0) {
            copies.push_back(ballot(1, c.copy));
        }
        VISIT v;
        std::string why;
        ASSERT_TRUE(prepare_visit(store, hash, copies, c.start, &v, &why)) << why;
        EXPECT_EQ(v.started, c.started) << c.what;
        EXPECT_EQ(record_time(bytes_of(visit_ballot())), c.started) << c.what;
        ASSERT_EQ(finish_visit(store, v, c.end), 0) << c.what;
        EXPECT_EQ(record_time(bytes_of(at("spool/" + name))), c.ended) << c.what;
        fs::remove(at("spool/" + name));
    }
}

// The folder's copies of a key: each terminal's own folder; other keys, temporaries, locks, a
// ballot beside the folders, and links planted in a folder's or a copy's place are none of them.
TEST_F(Store, TheFolderHoldsEveryTerminalsCopy) {
    fs::create_directories(root / "folder/hall-3");
    fs::create_directories(root / "folder/bar-2");
    fs::create_directories(root / "elsewhere");
    put_bytes(at("folder/hall-3/" + name), ballot(1, 100));
    put_bytes(at("folder/bar-2/" + name), ballot(2, 200));
    put_bytes(at("folder/" + name), ballot(3, 50));
    put_bytes(at("folder/bar-2/." + name + ".tmp"), ballot(4, 900));
    put_bytes(at("folder/bar-2/" + ballot_name(key_hash(list, "KMNPQRSTUV"))), ballot(5, 900));
    put_bytes(at("elsewhere/" + name), ballot(6, 900));
    fs::create_directory_symlink(root / "elsewhere", root / "folder/planted");
    fs::create_directories(root / "folder/linked");
    fs::create_symlink(root / "elsewhere" / name, root / "folder/linked" / name);
    put_file(lock, "bar-2\n");
    std::vector<Bytes> copies;
    ASSERT_EQ(folder_copies(store, hash, &copies), 0);
    std::vector<int> digits;
    for (const Bytes& c : copies) {
        digits.push_back(c[0]);
    }
    EXPECT_THAT(digits, ::testing::UnorderedElementsAre(1, 2));
    EXPECT_EQ(newest_in_folder()[0], 2);
    fs::rename(root / "folder", root / "away");
    EXPECT_EQ(folder_copies(store, hash, &copies), ENOENT);
}

// After the visit: the record's time is the end's, the terminal's 288 bytes as it left them,
// the ballot in the spool, then delivered whole into the terminal's own folder.
TEST_F(Store, AFinishedVisitIsDeliveredWhole) {
    VISIT v;
    std::string why;
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    b[5] = 7; // the terminal's entry, in place
    put_bytes(visit_ballot(), b);
    EXPECT_EQ(finish_visit(store, v, time(nullptr)), 0);
    EXPECT_FALSE(fs::exists(visit_ballot()));
    Bytes spooled = bytes_of(at("spool/" + name));
    // The terminal's bytes and the record's magic as they were; its time the end's, which may be
    // a second past the start's.
    const size_t before_time = VISIT_RECORD_OFFSET + offsetof(VISIT_RECORD, time);
    EXPECT_EQ(Bytes(spooled.begin(), spooled.begin() + before_time),
              Bytes(b.begin(), b.begin() + before_time));
    EXPECT_GE(record_time(spooled), record_time(b));
    // Signed by this terminal's key, the record's final time included, by no other key.
    ASSERT_EQ(spooled.size(), size_t(SIGNED_BALLOT_BYTES));
    EXPECT_TRUE(signature_good(spooled.data(), store.signer.public_key()));
    EXPECT_FALSE(signature_good(spooled.data(), make_signing_key().public_key()));
    DELIVERY_ROUND round = deliver_waiting(store);
    EXPECT_EQ(round.delivered, 1);
    EXPECT_EQ(round.waiting, 0);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name)), spooled);
    EXPECT_THAT(names_ending(at("spool"), ".vte"), ::testing::IsEmpty());
    EXPECT_EQ(folder_files(), std::vector<std::string>{"hall-3/" + name});
}

// A ballot that cannot be signed (its record cut off) is said, and kept all the same.
TEST_F(Store, ABallotThatCannotBeSignedIsSaidAndKept) {
    VISIT v;
    std::string why;
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    b.resize(BALLOT_BYTES + 20);
    put_bytes(visit_ballot(), b);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(finish_visit(store, v, time(nullptr)), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the ballot was not signed"));
    Bytes spooled = bytes_of(at("spool/" + name));
    EXPECT_LT(spooled.size(), size_t(SIGNED_BALLOT_BYTES));
    EXPECT_EQ(Bytes(spooled.begin(), spooled.begin() + BALLOT_BYTES),
              Bytes(b.begin(), b.begin() + BALLOT_BYTES));
}

// A visit ballot the spool cannot take stays where it is, said, for the next start.
TEST_F(Store, AFinishThatCannotMoveTheBallotKeepsIt) {
    VISIT v;
    std::string why;
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    fs::create_directories(at("spool/" + name + "/in-the-way"));
    ::testing::internal::CaptureStderr();
    EXPECT_NE(finish_visit(store, v, time(nullptr)), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the ballot stays in the visit folder"));
    EXPECT_TRUE(fs::exists(visit_ballot()));
}

// A folder that cannot take ballots (gone, a file in its place) keeps them in the spool, and
// nothing half written in the folder; once it is back they all arrive. Another terminal's
// copy, newer or older, is never touched: the newest of them counts.
TEST_F(Store, BallotsWaitForTheFolderAndNeverReplaceAnotherTerminalsCopy) {
    put_bytes(at("spool/" + name), ballot(4, 200));
    KEY_HASH other = key_hash(list, "KMNPQRSTUV");
    put_bytes(at("spool/" + ballot_name(other)), ballot(5, 200));
    fs::rename(root / "folder", root / "away");
    DELIVERY_ROUND round = deliver_waiting(store);
    EXPECT_EQ(round.waiting, 2);
    EXPECT_EQ(round.error, ENOENT);
    put_file(at("folder"), "a file where the folder was");
    EXPECT_EQ(deliver_waiting(store).error, ENOTDIR);
    fs::remove(at("folder"));
    fs::rename(root / "away", root / "folder");
    fs::create_directories(root / "folder/bar-2");
    put_bytes(at("folder/bar-2/" + name), ballot(9, 300));
    round = deliver_waiting(store);
    EXPECT_EQ(round.waiting, 0);
    EXPECT_EQ(round.delivered, 2);
    EXPECT_EQ(bytes_of(at("folder/bar-2/" + name))[0], 9);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name))[0], 4);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + ballot_name(other)))[0], 5);
    EXPECT_EQ(newest_in_folder()[0], 9);
    EXPECT_THAT(names_ending(at("spool"), ".vte"), ::testing::IsEmpty());
}

// Two terminals of one name (cloned from one image) deliver into one folder: an older copy
// never replaces the newer one there, and leaves the spool all the same; a newer one does.
TEST_F(Store, ATerminalOfTheSameNameNeverReplacesANewerCopy) {
    BALLOT_PLACES twin = store;
    twin.instance = "run-twin";
    twin.spool = at("spool-twin");
    std::string why;
    ASSERT_TRUE(recover_spool(twin, &why)) << why;
    put_bytes(at("spool-twin/" + name), ballot(2, 200));
    ASSERT_EQ(deliver_waiting(twin).delivered, 1);
    put_bytes(at("spool/" + name), ballot(1, 100));
    ::testing::internal::CaptureStderr();
    DELIVERY_ROUND round = deliver_waiting(store);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the folder holds a newer copy"));
    EXPECT_EQ(round.delivered, 1);
    EXPECT_EQ(round.waiting, 0);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name))[0], 2);
    EXPECT_FALSE(fs::exists(at("spool/" + name)));
    EXPECT_EQ(folder_files(), std::vector<std::string>{"hall-3/" + name});
    put_bytes(at("spool/" + name), ballot(3, 300));
    ASSERT_EQ(deliver_waiting(store).delivered, 1);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name))[0], 3);
}

// What anyone who reaches the share may plant: links in place of this terminal's folder (to the
// spool, to another terminal's folder), of a delivered copy, of a lock's temporary or of a lock
// (to a file of secrets). Each is refused or replaced as a name, never followed: no file it
// leads to changes or is read, and the ballot waits in the spool, whole.
TEST_F(Store, NothingIsWrittenOrReadThroughALinkInTheFolder) {
    const std::string secret = at("secret");
    put_file(secret, "root:$6$hash:19000\n");
    const Bytes spooled = ballot(7, 100);
    auto refused_delivery = [&](const fs::path& link_to, const char* what) {
        fs::remove_all(root / "folder/hall-3");
        fs::create_directory_symlink(link_to, root / "folder/hall-3");
        put_bytes(at("spool/" + name), spooled);
        DELIVERY_ROUND round = deliver_waiting(store);
        EXPECT_EQ(round.error, ELOOP) << what;
        EXPECT_EQ(round.refused, at("folder/hall-3")) << what;
        EXPECT_EQ(round.waiting, 1) << what;
        EXPECT_EQ(bytes_of(at("spool/" + name)), spooled) << what << ": the ballot waits, whole";
        fs::remove(root / "folder/hall-3");
    };
    refused_delivery(root / "spool", "the spool");
    EXPECT_THAT(names_ending(at("spool"), ""), ::testing::UnorderedElementsAre("visit", name));
    fs::create_directories(root / "folder/bar-2");
    refused_delivery(root / "folder/bar-2", "another terminal's folder");
    EXPECT_THAT(names_ending(at("folder/bar-2"), ""), ::testing::IsEmpty());

    // A link in the copy's place is replaced by the copy; the file it led to is left alone.
    fs::create_directories(root / "folder/hall-3");
    fs::create_symlink(secret, root / "folder/hall-3" / name);
    ASSERT_EQ(deliver_waiting(store).delivered, 1);
    EXPECT_FALSE(fs::is_symlink(root / "folder/hall-3" / name));
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name)), spooled);
    EXPECT_EQ(bytes_of(secret), Bytes({'r', 'o', 'o', 't', ':', '$', '6', '$', 'h', 'a', 's', 'h',
                                       ':', '1', '9', '0', '0', '0', '\n'}));

    // A link in the lock's temporary's place: the lock is taken, the file untouched.
    const std::string hex_hash = hex(hash.data(), hash.size());
    fs::create_symlink(secret, at("folder/." + hex_hash + ".lock.hall-3.tmp"));
    std::string holder;
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(bytes_of(lock), Bytes({'h', 'a', 'l', 'l', '-', '3', '\n', 'r', 'u', 'n', '-', 'h',
                                     'a', 'l', 'l', '\n'}));
    EXPECT_EQ(release_lock(store, hash), 0);
    // A link in the lock's place: no holder read from the file it leads to.
    fs::create_symlink(secret, lock);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::UNREACHABLE);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr(lock + ": a link, not a lock: not read"));
    EXPECT_THAT(holder, ::testing::Not(::testing::HasSubstr("root")));
    EXPECT_EQ(bytes_of(secret).size(), 19u);
}

// The spool's visit folder is the kiosk's own: a link in its place is refused at the start.
TEST_F(Store, AVisitFolderThatIsALinkIsRefused) {
    fs::remove_all(visit_folder(store));
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", visit_folder(store));
    std::string why;
    EXPECT_FALSE(recover_spool(store, &why));
    EXPECT_EQ(why, visit_folder(store) + ": a link, not followed");
}

// The store in memory where the machine has a memory file system: the many fsyncs of a test
// that delivers some thousand times cost nothing there.
class MemoryStore : public Store {
  protected:
    fs::path base() const override {
        return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : Store::base();
    }
};

// Two terminals deliver copies of one key, their steps interleaved in every order: at every
// point each ballot file in the folder is whole, the copy that counts never goes back to an
// older one, and at the end it is the newer visit's, both copies kept, nothing else left.
TEST_F(MemoryStore, InterleavedDeliveriesNeverLoseTheNewerCopy) {
    for (bool hall_newer : {true, false}) {
        Bytes ours = ballot(1, hall_newer ? 200 : 100), theirs = ballot(2, hall_newer ? 100 : 200);
        Bytes newer = hall_newer ? ours : theirs;
        constexpr int STEPS = 6;
        // Each order: a mask of 2 * STEPS bits with STEPS set, a set bit a step of hall-3's.
        for (unsigned order = 0; order < 1u << (2 * STEPS); order++) {
            if (__builtin_popcount(order) != STEPS) {
                continue;
            }
            fs::remove_all(root / "folder");
            fs::create_directories(root / "folder");
            put_bytes(at("spool/" + name), ours);
            put_bytes(at("spool-bar/" + name), theirs);
            DELIVERY d[2] = {delivery_of(store, name), delivery_of(bar, name)};
            int64_t counted = 0;
            for (int step = 0; step < 2 * STEPS; step++) {
                bool done;
                ASSERT_EQ(delivery_step(d[(order >> step) & 1 ? 0 : 1], &done), 0);
                for (const std::string& f : folder_files()) {
                    if (f.ends_with(".vte")) {
                        ASSERT_EQ(bytes_of(at("folder/" + f)).size(), ours.size()) << f;
                    }
                }
                Bytes now = newest_in_folder();
                ASSERT_GE(record_time(now), counted) << "order " << order << " step " << step;
                counted = record_time(now);
            }
            ASSERT_EQ(newest_in_folder(), newer) << "order " << order;
            ASSERT_EQ(folder_files(),
                      (std::vector<std::string>{"bar-2/" + name, "hall-3/" + name}));
            ASSERT_FALSE(fs::exists(at("spool/" + name)));
            ASSERT_FALSE(fs::exists(at("spool-bar/" + name)));
        }
    }
}

// The folders a lock is taken in: one with hard links, and shares without them, whose link()
// fails as the FUSE client of SMB has it (EPERM) or as others say it (EOPNOTSUPP).
class Locks : public Store, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        Store::SetUp();
        if (GetParam() != 0) {
            no_links = std::make_unique<REFUSED_CALLS>(
                std::initializer_list<FILE_CALL>{FILE_CALL::LINK}, GetParam());
        }
    }
    void TearDown() override {
        no_links.reset();
        Store::TearDown();
    }
    std::unique_ptr<REFUSED_CALLS> no_links;
};

INSTANTIATE_TEST_SUITE_P(Folders, Locks, ::testing::Values(0, EPERM, EOPNOTSUPP));

// One key, two terminals: the second is told who holds it; the holder's end frees it; a
// terminal's own lock is its own, its run before's too, but not that of another terminal of the
// same name; a stale one is taken over; an unreachable folder has none.
// A lock is whole: it names its terminal and run, and nothing is left beside it.
TEST_P(Locks, KeepAKeyAtOneTerminal) {
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    std::string holder;
    ASSERT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(bytes_of(lock), text("hall-3\nrun-hall\n"));
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(holder, "hall-3");
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(release_lock(bar, hash), 0); // not bar's to release
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(release_lock(store, hash), 0);
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(folder_files(), std::vector<std::string>{fs::path(lock).filename().string()});

    // Kept fresh while its visit runs, its time renewed; not refreshed for a while, it is stale.
    auto aged = [&](int64_t seconds) {
        struct utimbuf old {};
        old.actime = old.modtime = time(nullptr) - seconds;
        ASSERT_EQ(utime(lock.c_str(), &old), 0);
    };
    aged(LOCK_STALE_SECONDS - 30);
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(refresh_lock(store, hash), ENOENT) << "not hall-3's to refresh";
    EXPECT_EQ(refresh_lock(bar, hash), 0);
    EXPECT_GE(fs::last_write_time(lock), fs::file_time_type::clock::now() - std::chrono::seconds(5))
        << "the refresh renewed the lock's time";
    aged(LOCK_STALE_SECONDS - 5);
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::BUSY) << "fresh still";
    aged(LOCK_STALE_SECONDS + 10);
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(holder, "hall-3");
    EXPECT_EQ(folder_files(), std::vector<std::string>{fs::path(lock).filename().string()});

    // A terminal cloned from the same image runs under the same name, another run: the lock is
    // not its own. A kiosk of this terminal started again takes its run before's as its own.
    BALLOT_PLACES twin = store, again = store;
    twin.instance = "run-twin";
    again.instance = "run-again";
    again.previous = "run-hall";
    EXPECT_EQ(take_lock(twin, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(holder, "hall-3");
    EXPECT_EQ(release_lock(twin, hash), 0);
    EXPECT_TRUE(fs::exists(lock)) << "not the twin's to release";
    EXPECT_EQ(release_own_locks(twin, {fs::path(lock).filename().string()}), 0);
    EXPECT_TRUE(fs::exists(lock)) << "nor to remove as its own at its start";
    EXPECT_EQ(take_lock(again, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(bytes_of(lock), text("hall-3\nrun-again\n")) << "this run's now";
    EXPECT_EQ(release_own_locks(again, {fs::path(lock).filename().string()}), 0);
    EXPECT_FALSE(fs::exists(lock));

    fs::rename(root / "folder", root / "away");
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::UNREACHABLE);
}

// A full folder leaves no lock at all, never an empty one that names no terminal.
TEST_F(Store, ALockThatCannotBeWrittenIsAbsent) {
    std::string holder;
    {
        FileSizeLimit full(0);
        EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::UNREACHABLE);
    }
    EXPECT_THAT(folder_files(), ::testing::IsEmpty());
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::TAKEN);
}

// What a kiosk killed in the middle leaves: its visit's ballot joins the spool, its
// half-written files and its own locks go; other terminals' locks and files stay.
TEST_F(Store, StartingAgainPutsRightWhatAKilledKioskLeft) {
    VISIT v;
    std::string why, holder;
    ASSERT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    b[1] = 3;
    put_bytes(visit_ballot(), b);
    put_file(at("spool/half.tmp"), "half");
    fs::create_directories(root / "folder/hall-3");
    fs::create_directories(root / "folder/bar-2");
    put_file(at("folder/hall-3/." + name + ".tmp"), "half");
    put_file(at("folder/.x.lock." + terminal_tag("hall-3") + ".tmp"), "half");
    put_file(at("folder/bar-2/." + name + ".tmp"), "bar's, being written");
    put_file(at("folder/other.lock"), "bar-2\n");
    ASSERT_TRUE(recover_spool(store, &why)) << why;
    recover_folder(store);
    // The visit's ballot as it was left, now signed by this terminal.
    Bytes spooled = bytes_of(at("spool/" + name));
    ASSERT_EQ(spooled.size(), size_t(SIGNED_BALLOT_BYTES));
    EXPECT_EQ(Bytes(spooled.begin(), spooled.begin() + SIGNATURE_OFFSET), b);
    EXPECT_TRUE(signature_good(spooled.data(), store.signer.public_key()));
    EXPECT_FALSE(fs::exists(visit_ballot()));
    EXPECT_THAT(names_ending(at("spool"), ".tmp"), ::testing::IsEmpty());
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"bar-2/." + name + ".tmp", "other.lock"}));
}

TEST_F(Store, AVisitBallotOlderThanTheSpoolsCopyGivesWay) {
    fs::create_directories(visit_folder(store));
    put_bytes(visit_ballot(), ballot(1, 100));
    put_bytes(at("spool/" + name), ballot(2, 200));
    rescue_visit_ballot(store);
    EXPECT_EQ(bytes_of(at("spool/" + name))[0], 2);
    EXPECT_FALSE(fs::exists(visit_ballot()));
}

// Polls cond for up to 30 seconds of a loaded machine.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 600; i++) {
        if (cond()) {
            return true;
        }
        usleep(50000);
    }
    return cond();
}

// The lock outage: the folder out of reach across a visit's end keeps the ballot in the spool
// and the lock in the folder; once the folder is back, the lock goes within a moment and the
// key votes at another terminal, on the first visit's ballot.
TEST_F(Store, ALockLeftByAnOutageGoesWhenTheFolderIsBack) {
    BALLOT_FOLDER folder(store, "quelp-kiosk 9.9", time(nullptr));
    VISIT_START start = folder.begin_visit(hash);
    ASSERT_TRUE(start.answered);
    ASSERT_EQ(start.lock, LOCK_ANSWER::TAKEN);
    VISIT v;
    v.locked = true;
    std::string why;
    ASSERT_TRUE(prepare_visit(store, hash, start.copies, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    b[0] = 8;
    put_bytes(visit_ballot(), b);
    fs::rename(root / "folder", root / "away");
    put_file(at("folder"), "the share is down");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(finish_visit(store, v, time(nullptr)), 0);
    folder.end_visit(v);
    // Its step, then the delivery and the lock's removal it posts.
    EXPECT_TRUE(folder.wait(SHARE_BOUND_MS * 30));
    EXPECT_TRUE(folder.wait(SHARE_BOUND_MS * 30));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the ballot folder cannot be written"));
    EXPECT_TRUE(fs::exists(at("spool/" + name)));
    EXPECT_TRUE(fs::exists(at("away/" + fs::path(lock).filename().string())));
    fs::remove(at("folder"));
    fs::rename(root / "away", root / "folder");
    EXPECT_TRUE(eventually([&] { return !fs::exists(lock); })) << "the lock stayed";
    BALLOT_FOLDER other(bar, "quelp-kiosk 9.9", time(nullptr));
    VISIT_START again = other.begin_visit(hash);
    EXPECT_EQ(again.lock, LOCK_ANSWER::TAKEN);
    EXPECT_TRUE(eventually([&] { return !fs::exists(at("spool/" + name)); }));
    EXPECT_EQ(newest_in_folder()[0], 8);
}

// A folder that hangs: a visit's start waits for it no longer than the bound and goes on
// without lock; the kiosk's end does not wait; once the folder answers, the lock that the late
// start took for nobody is removed.
TEST_F(Store, AHungFolderHoldsUpTheWorkerOnly) {
    std::string answers = at("the folder answers");
    auto folder = std::make_unique<BALLOT_FOLDER>(store, "quelp-kiosk 9.9", time(nullptr));
    {
        HELD_CALLS hung({FILE_CALL::LINK}, answers); // the lock's link(), in the job's process
        VISIT_START start = folder->begin_visit(hash);
        EXPECT_FALSE(start.answered);
        EXPECT_EQ(start.lock, LOCK_ANSWER::UNREACHABLE);
        EXPECT_FALSE(folder->close());
    }
    put_file(answers, "");
    // The worker goes on by itself: the hung call, the late start, then what they posted.
    EXPECT_TRUE(folder->wait(30000));
    EXPECT_TRUE(folder->wait(30000));
    std::string holder;
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::TAKEN)
        << "the late start's lock stayed, held by " << holder;
    EXPECT_EQ(folder_files(), std::vector<std::string>{fs::path(lock).filename().string()});
}

// A job's answer goes back field by field; one that is cut short gives no field it lacks.
TEST(ShareAnswers, ComeBackFieldByField) {
    std::string answer;
    put_number(&answer, -42);
    ::put_bytes(&answer, std::string("a\0b", 3));
    ::put_bytes(&answer, "");
    std::string_view at = answer;
    int64_t n;
    std::string bytes;
    ASSERT_TRUE(take_number(&at, &n));
    EXPECT_EQ(n, -42);
    ASSERT_TRUE(take_bytes(&at, &bytes));
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    ASSERT_TRUE(take_bytes(&at, &bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(take_number(&at, &n));
    std::string_view cut = std::string_view(answer).substr(0, 12);
    ASSERT_TRUE(take_number(&cut, &n));
    EXPECT_FALSE(take_bytes(&cut, &bytes)) << "a length without its bytes";
    EXPECT_EQ(cut.size(), 4u) << "a field not taken is left";
}

// Jobs run in processes of their own, in order, their answers back on the worker's thread; a
// job whose process dies answers nothing.
TEST(Share, JobsRunApartAndAnswerInOrder) {
    SHARE share;
    std::vector<std::string> answers; // touched on the worker's thread only, then read here
    for (const char* word : {"one", "two", "three"}) {
        share.post_job(
            [word] { return std::to_string(getpid()) + " " + word; },
            [&](std::optional<std::string> a) { answers.push_back(a.value_or("none")); });
    }
    share.post_job(
        []() -> std::string { _exit(3); },
        [&](std::optional<std::string> a) { answers.push_back(a ? "an answer" : "none"); });
    ASSERT_TRUE(share.wait(30000));
    ASSERT_EQ(answers.size(), 4u);
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(answers[i].substr(0, answers[i].find(' ')), std::to_string(getpid()));
    }
    EXPECT_THAT(answers[0], ::testing::EndsWith(" one"));
    EXPECT_THAT(answers[1], ::testing::EndsWith(" two"));
    EXPECT_THAT(answers[2], ::testing::EndsWith(" three"));
    EXPECT_EQ(answers[3], "none");
}

// Jobs forked while another thread of the kiosk allocates all the time (the screens and the
// visits do) each answer: the fork leaves the child no lock held by a thread it has not.
TEST(Share, JobsForkedWhileAnotherThreadAllocatesAllAnswer) {
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        std::vector<std::string> held(64);
        for (size_t i = 0; !stop; i++) {
            held[i % held.size()] = std::string(16 + (i * 7919) % 40000, 'x');
        }
    });
    int answered = 0;
    SHARE share;
    for (int i = 0; i < 300; i++) {
        share.post_job(
            [i] {
                std::vector<std::string> made;
                for (int n = 0; n < 50; n++) {
                    made.emplace_back(size_t(16 + (i * 131 + n * 977) % 40000), 'y');
                }
                return std::to_string(made.size());
            },
            [&](std::optional<std::string> a) { answered += a == "50"; });
    }
    bool done = share.wait(120000);
    stop = true;
    busy.join();
    ASSERT_TRUE(done) << "a job's process never answered";
    EXPECT_EQ(answered, 300);
}

// A job whose process never answers (a share that hangs, a lock the fork left held) is ended
// at the bound, and so is one whose process was stopped, which never acts on an alarm of its
// own: each counts as unanswered, and the worker goes on with the next.
TEST(Share, AJobThatNeverAnswersEndsAtTheBound) {
    const struct {
        const char* what;
        void (*wait)();
    } cases[] = {
        {"paused", [] { pause(); }},
        {"stopped", [] { raise(SIGSTOP); }},
    };
    for (const auto& c : cases) {
#ifdef QUELP_SANITIZE
        if (std::string(c.what) == "stopped") {
            continue; // a job's process shares the worker's memory here, and the worker waits
        }
#endif
        SHARE share(1);
        std::vector<std::string> answers;
        share.post_job(
            [wait = c.wait]() -> std::string {
                wait();
                return "woke";
            },
            [&](std::optional<std::string> a) { answers.push_back(a.value_or("none")); });
        share.post_job(
            [] { return std::string("next"); },
            [&](std::optional<std::string> a) { answers.push_back(a.value_or("none")); });
        ::testing::internal::CaptureStderr();
        bool done = share.wait(30000);
        std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done) << c.what;
        EXPECT_EQ(answers, (std::vector<std::string>{"none", "next"})) << c.what;
        EXPECT_THAT(said, ::testing::HasSubstr("gave no answer in 1 s")) << c.what;
    }
}

// A party session on the demo data set, replayed headless from one script: a wrong key, a new
// key that votes, a second new key typed while "vote saved" still shows, the first coming back to
// change its vote, a visit left in the middle of an entry until idle ends it, wrong keys until the
// wait, a key typed during the wait that counts for nothing, a key after it, and the window closed.
class Session : public Folder {
  protected:
    void SetUp() override {
        Folder::SetUp();
        fs::create_directories(root / "data");
        fs::create_directories(root / "folder");
        for (const char* f :
             {"quelp.cmp", "quelp.gfx", "quelp.mat", "quelp.bft", "quelp.ft", "injust2.s3m"}) {
            fs::create_symlink(fs::path(QUELP_DEMO_DIR) / f, root / "data" / f);
        }
        list_keys("# the party\nABCDE-FGHJK\nKMNPQ-RSTUV\n23456-789AB\nBCDEF-GHJKM\nCDEFG-HJKMN\n");
        Bytes cmp = bytes_of(at("data/quelp.cmp"));
        std::memcpy(&name_x, cmp.data() + 4, 4);
        std::memcpy(&name_y, cmp.data() + 8, 4);
        setenv("SDL_AUDIODRIVER", "disk", 1); // a card: no setup screen
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        unsetenv("QUELP_FRAMES");
    }
    void TearDown() override {
        unsetenv("QUELP_INPUT");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Folder::TearDown();
    }
    // The party's clear list, and the terminal's list made of it, which the kiosk is given; its
    // hashes at libsodium's least cost (one pass over 8 KiB), which changes nothing of what a
    // key finds.
    void list_keys(const std::string& text) {
        put_file(at("keys.txt"), text);
        ASSERT_EQ(read_key_list(at("keys.txt").c_str(), &list), 0);
        put_file(at("terminal-keys.txt"), terminal_list_text(make_terminal_list(list, LEAST_COST)));
    }
    static constexpr PWHASH_COST LEAST_COST{1, 8192};
    std::string click_name(int ms) const {
        return std::to_string(ms) + " move " + std::to_string(name_x + 4) + " " +
               std::to_string(name_y + 4) + "\n" + click(ms + 300);
    }
    static std::string click(int ms) {
        return std::to_string(ms) + " press left\n" + std::to_string(ms + 100) + " release left\n";
    }
    static std::string field(int ms, int rank) {
        return std::to_string(ms) + " move 110 " + std::to_string(160 + 22 * rank) + "\n" +
               click(ms + 300);
    }
    int run(const std::string& script, double idle_minutes) {
        put_file(at("script.txt"), script);
        setenv("QUELP_INPUT", at("script.txt").c_str(), 1);
        KIOSK_OPTIONS o;
        o.keys = at("terminal-keys.txt");
        o.ballots = at("folder");
        o.spool = at("spool");
        o.name = "test-1";
        o.idle_minutes = idle_minutes;
        o.windowed = true;
        char here[4096];
        EXPECT_NE(getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(chdir(at("data").c_str()), 0);
        started = time(nullptr);
        int status = run_kiosk(o);
        ended = time(nullptr);
        EXPECT_EQ(chdir(here), 0);
        return status;
    }
    // The ballot of key in the folder: the digits given at their places, every other byte
    // zero, then the record of this terminal's visit.
    void expect_ballot(const std::string& key, std::vector<std::pair<int, std::string>> entries) {
        KEY_HASH hash = key_hash(list, key);
        Bytes b = bytes_of(at("folder/test-1/" + ballot_name(hash)));
        ASSERT_EQ(b.size(), size_t(SIGNED_BALLOT_BYTES)) << key;
        // Signed by the key this terminal made in its spool at its first start.
        SIGNING_KEY signer;
        Bytes key_file = bytes_of(at("spool/signing.key"));
        ASSERT_TRUE(parse_signing_key(std::string(key_file.begin(), key_file.end()), &signer));
        EXPECT_TRUE(signature_good(b.data(), signer.public_key())) << key;
        Bytes want(BALLOT_BYTES, 0);
        for (const auto& [at, digits] : entries) {
            for (size_t d = 0; d < digits.size(); d++) {
                want[size_t(at) + d] = uint8_t(digits[d] - '0');
            }
        }
        EXPECT_EQ(Bytes(b.begin(), b.begin() + BALLOT_BYTES), want) << key;
        VISIT_RECORD r = make_record(hash, bytes_of(at("data/quelp.cmp")), "test-1", 0);
        const VISIT_RECORD* got = visit_record(b);
        ASSERT_NE(got, nullptr) << key;
        EXPECT_GE(got->time, started) << key;
        EXPECT_LE(got->time, ended) << key;
        r.time = got->time;
        EXPECT_EQ(0, std::memcmp(&r, got, sizeof r)) << key;
    }
    // No key of the list in text, in any form a slip or a visitor gives it.
    void expect_no_key_in(const std::string& text) const { EXPECT_EQ(key_in(text, list), ""); }
    KEY_LIST list;
    int32_t name_x = 0, name_y = 0;
    int64_t started = 0, ended = 0;
};

TEST_F(Session, APartyReplayedLeavesEveryBallotAsVoted) {
    std::string s = "300 text xyzzy-wrong\n600 key enter\n"
                    // A, new: 123 as its first place in the first competition.
                    "900 text abcde fghjk\n1200 key enter\n" +
                    click_name(1600) + field(2200, 0) + "2900 text 123\n3200 key esc\n" +
                    // B, new, typed at once: its first letter ends "vote saved" and counts.
                    "3600 text KMNPQRSTUV\n4200 key enter\n" + click_name(4600) + field(5200, 1) +
                    "5900 text 456\n6200 key esc\n" +
                    "6600 key space\n"
                    // A again: its 123 is there, and becomes 789.
                    "6900 text ABCDE-FGHJK\n7200 key enter\n" +
                    click_name(7600) + field(8200, 0) + "8900 text 789\n9200 key esc\n" +
                    "9600 key space\n"
                    // C: an entry begun and left; idle ends the visit without it.
                    "9900 text 23456789ab\n10200 key enter\n" +
                    click_name(10600) + field(11200, 2) + "11900 text 7\n" +
                    // Esc on the key screen clears and the kiosk goes on; three wrong keys.
                    "14500 key space\n14800 text zz\n15000 key esc\n" +
                    "15300 text wrong1\n15600 key enter\n15900 text wrong2\n16200 key enter\n" +
                    "16500 text wrong3\n16800 key enter\n"
                    // E during the two seconds' wait: nothing.
                    "17200 text CDEFGHJKMN\n17500 key enter\n"
                    // D after it: a visit without votes.
                    "19300 text BCDEFGHJKM\n19600 key enter\n20300 key esc\n20800 quit\n";
    testing::internal::CaptureStdout();
    int status = run(s, 1.0 / 60);
    std::string credits = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    expect_ballot("ABCDEFGHJK", {{ballot_offset(0, 0, 0), "789"}});
    expect_ballot("KMNPQRSTUV", {{ballot_offset(0, 1, 0), "456"}});
    expect_ballot("23456789AB", {});
    expect_ballot("BCDEFGHJKM", {});
    EXPECT_FALSE(fs::exists(at("folder/test-1/" + ballot_name(key_hash(list, "CDEFGHJKMN")))));
    EXPECT_EQ(names_ending(at("folder/test-1"), ".vte").size(), 4u);
    EXPECT_THAT(names_ending(at("folder"), ".lock"), ::testing::IsEmpty());
    EXPECT_THAT(names_ending(at("spool"), ".vte"), ::testing::IsEmpty());
    // Five visits, each a whole run of the terminal that printed its credits, on lines of their
    // own.
    size_t runs = 0;
    for (size_t at = credits.find("(c) "); at != std::string::npos;
         at = credits.find("(c) ", at + 1)) {
        runs++;
        EXPECT_TRUE(at == 0 || credits[at - 1] == '\n') << credits;
    }
    EXPECT_EQ(runs, 5u);
    EXPECT_THAT(credits, testing::EndsWith("\n"));
    expect_no_key_in(credits);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        bool terminals = name == "terminal-keys.txt" || name.rfind("spool", 0) == 0 ||
                         name.rfind("folder", 0) == 0;
        if (terminals && e.is_regular_file() && !e.is_symlink()) {
            Bytes b = bytes_of(e.path().string());
            SCOPED_TRACE(name);
            expect_no_key_in(std::string(b.begin(), b.end()));
        }
    }
}

// Every core of the machine busy for as long as it lives, at the test's own priority.
class BusyCores {
  public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); i++) {
            threads_.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    spin = spin + 1;
                }
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Many visitors replayed while every core is busy: each scripted event reaches the visit it
// was written for, the first click right after the key's Enter included (the script gives
// them the same time), so every ballot is exactly as voted; returning keys change theirs.
TEST_F(Session, AReplayOnABusyMachineLeavesEveryBallotExactly) {
    Bytes cmp = bytes_of(at("data/quelp.cmp"));
    int32_t compos;
    std::memcpy(&compos, cmp.data(), 4);
    ASSERT_GT(compos, 0);
    std::string keys;
    for (int i = 0; i < 16; i++) {
        for (int c = 0; c < 10; c++) {
            keys += VOTEKEY_ALPHABET[(i * 7 + c * 3 + c * c) % (sizeof VOTEKEY_ALPHABET - 1)];
        }
        keys += "\n";
    }
    list_keys(keys);
    ASSERT_EQ(list.keys.size(), 16u);
    std::map<std::string, Bytes> voted;
    std::string s;
    int ms = 100;
    auto event = [&](const std::string& what) {
        s += std::to_string(ms) + " " + what + "\n";
        ms += 30;
    };
    for (int visit = 0; visit < 22; visit++) {
        const std::string& key = list.keys[size_t(visit % 16)];
        int compo = visit % compos, rank = visit % 3;
        std::string digits = std::to_string(100 + visit * 37 % 900);
        event("text " + key);
        s += std::to_string(ms) + " key enter\n"; // the click follows at the same time
        int32_t x, y;
        std::memcpy(&x, cmp.data() + 4 + 24 * compo, 4);
        std::memcpy(&y, cmp.data() + 8 + 24 * compo, 4);
        for (const std::string& e :
             {"move " + std::to_string(x + 4) + " " + std::to_string(y + 4),
              std::string("press left"), std::string("release left"),
              "move 110 " + std::to_string(160 + 22 * rank), std::string("press left"),
              std::string("release left"), "text " + digits, std::string("key esc"),
              std::string("key space")}) {
            event(e);
        }
        Bytes& b = voted[key];
        b.resize(BALLOT_BYTES, 0);
        for (int d = 0; d < 3; d++) {
            b[size_t(ballot_offset(compo, rank, d))] = uint8_t(digits[size_t(d)] - '0');
        }
    }
    event("quit");
    ::testing::internal::CaptureStdout();
    int status;
    {
        BusyCores busy;
        status = run(s, 3);
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    for (const auto& [key, ballot] : voted) {
        std::vector<std::pair<int, std::string>> entries;
        for (int at = 0; at < BALLOT_BYTES; at += 3) {
            if (ballot[size_t(at)] || ballot[size_t(at) + 1] || ballot[size_t(at) + 2]) {
                entries.push_back(
                    {at,
                     {char('0' + ballot[size_t(at)]), char('0' + ballot[size_t(at) + 1]),
                      char('0' + ballot[size_t(at) + 2])}});
            }
        }
        expect_ballot(key, entries);
    }
    EXPECT_EQ(names_ending(at("folder/test-1"), ".vte").size(), voted.size());
}

TERMINAL_STATUS status_of(const std::string& folder) {
    TERMINAL_STATUS s;
    std::string why;
    EXPECT_EQ(read_status(status_path(folder, "test-1"), &s, &why), 0) << why;
    return s;
}

// Closed before the kiosk starts: a key typed is taken by nobody, and the kiosk says so in its
// status until it stops.
TEST_F(Session, AfterTheCloseNoKeyIsTaken) {
    int64_t closes = time(nullptr) - 1;
    ASSERT_EQ(write_closed(at("folder"), closes), 0);
    std::string s = "300 text abcdefghjk\n600 key enter\n900 key enter\n"
                    "1200 text 23456-789ab\n1500 key enter\n2000 quit\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(s, 1), 0);
    std::string credits = testing::internal::GetCapturedStdout();
    EXPECT_EQ(credits.find("(c) "), std::string::npos) << "no visit ran";
    EXPECT_THAT(names_ending(at("folder/test-1"), ".vte"), ::testing::IsEmpty());
    TERMINAL_STATUS status = status_of(at("folder"));
    EXPECT_EQ(status.shows, TERMINAL_SHOWS::STOPPED);
    EXPECT_EQ(status.closes, closes);
    EXPECT_EQ(status.last_visit, 0);
}

// Voting closes while a visitor votes: the visit goes on to its end, its ballot is delivered,
// and the next key is taken by nobody.
TEST_F(Session, AVisitInProgressAtTheCloseIsFinishedAndDelivered) {
    int64_t closed_at = 0;
    std::thread closer([&] {
        for (int i = 0; i < 6000 && !closed_at; i++) {
            std::ifstream status(status_path(at("folder"), "test-1"));
            std::string text((std::istreambuf_iterator<char>(status)), {});
            if (text.find("shows visit\n") != std::string::npos) {
                closed_at = time(nullptr);
                EXPECT_EQ(write_closed(at("folder"), closed_at), 0);
            }
            usleep(10000);
        }
    });
    std::string s = "300 text abcdefghjk\n600 key enter\n" + click_name(1000) + field(1600, 0) +
                    "2300 text 123\n3200 key esc\n"
                    "3600 text KMNPQRSTUV\n4200 key enter\n5000 quit\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(s, 1), 0);
    testing::internal::GetCapturedStdout();
    closer.join();
    ASSERT_GT(closed_at, 0) << "the visit never showed in the status";
    expect_ballot("ABCDEFGHJK", {{ballot_offset(0, 0, 0), "123"}});
    Bytes b = bytes_of(at("folder/test-1/" + ballot_name(key_hash(list, "ABCDEFGHJK"))));
    EXPECT_GE(visit_record(b)->time, closed_at) << "the visit ended after the close";
    EXPECT_TRUE(visit_counts(closed_at, visit_record(b)->time));
    EXPECT_FALSE(fs::exists(at("folder/test-1/" + ballot_name(key_hash(list, "KMNPQRSTUV")))));
    TERMINAL_STATUS status = status_of(at("folder"));
    EXPECT_EQ(status.shows, TERMINAL_SHOWS::STOPPED);
    EXPECT_EQ(status.closes, closed_at);
    EXPECT_EQ(status.last_visit, visit_record(b)->time);
}

// A terminal never takes the clear list: the one line says how to make the terminal's.
TEST_F(Session, AListInClearIsRefusedWithTheCommandThatMakesTheTerminals) {
    KIOSK_OPTIONS o;
    o.keys = at("keys.txt");
    o.ballots = at("folder");
    o.spool = at("spool");
    o.name = "test-1";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_kiosk(o), EXIT_BAD_DATA);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr("a key list in clear"));
    EXPECT_THAT(err, ::testing::HasSubstr("quelp-assets terminal-list " + at("keys.txt")));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(at("spool")));
}

// A look-alike typed for a letter of the key reaches that key's ballot.
TEST_F(Session, ALookAlikeTypedReachesTheKeysBallot) {
    std::string s = "300 text KMNPQ-R5TVV\n600 key enter\n" + click_name(1000) + field(1600, 0) +
                    "2300 text 321\n3200 key esc\n3800 quit\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(s, 1), 0);
    testing::internal::GetCapturedStdout();
    expect_ballot("KMNPQRSTUV", {{ballot_offset(0, 0, 0), "321"}});
    EXPECT_EQ(names_ending(at("folder/test-1"), ".vte").size(), 1u);
}

// A data set that no visit could run on ends the kiosk at its start, with the terminal's own
// line and status, before a key is taken or anything reaches the ballot folder.
TEST_F(Session, ADataSetNoVisitCanRunOnEndsTheKioskBeforeItsFirstKey) {
    struct CASE {
        const char* file;
        std::string content; // what the file holds; absent when empty
        std::string line;    // the terminal's, after "quelp: "
    };
    Bytes cmp = bytes_of(at("data/quelp.cmp"));
    int32_t count;
    std::memcpy(&count, cmp.data(), sizeof count);
    const CASE cases[] = {
        {"quelp.mat", "",
         "quelp.mat: No such file or directory (the data files come from the current folder; "
         "quelp-assets demo DIR makes a data set in DIR, then run quelp there)"},
        {"quelp.gfx", std::string(1000, '\1'), "quelp.gfx: too short (1000 bytes, needs 153600)"},
        {"quelp.ft", std::string("\1\0", 2), "quelp.ft: too short for its header"},
        {"quelp.cmp", std::string(cmp.begin(), cmp.begin() + 30),
         "quelp.cmp: too short for its " + std::to_string(count) + " records (1 there)"},
    };
    for (const CASE& c : cases) {
        fs::path file = root / "data" / c.file, kept = root / "kept";
        fs::rename(file, kept);
        if (!c.content.empty()) {
            put_file(file.string(), c.content);
        }
        testing::internal::CaptureStderr();
        int status = run("300 text abcdefghjk\n600 key enter\n2000 quit\n", 1);
        std::string err = testing::internal::GetCapturedStderr();
        fs::remove(file);
        fs::rename(kept, file);
        EXPECT_EQ(status, EXIT_BAD_DATA) << c.file;
        EXPECT_EQ(err, "quelp: " + c.line + "\n") << c.file;
        EXPECT_TRUE(fs::is_empty(root / "folder")) << c.file << ": the folder was written";
        EXPECT_FALSE(fs::exists(root / "spool")) << c.file;
    }
}

// A visit whose start-up cannot go on (here the PC of the visit has no mouse driver) took no
// vote: nothing of it is delivered, not even the key's earlier numbers under a new time, and
// the key is free for another terminal; the key's earlier copy stays the one that counts.
TEST_F(Session, AVisitThatCouldNotStartDeliversNothingAndFreesItsKey) {
    KEY_HASH hash = key_hash(list, "ABCDEFGHJK");
    Bytes earlier(BALLOT_BYTES, 0);
    earlier[0] = 1;
    VISIT_RECORD r = make_record(hash, bytes_of(at("data/quelp.cmp")), "test-0", 1000);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    earlier.insert(earlier.end(), p, p + sizeof r);
    fs::create_directories(root / "folder/test-0");
    put_bytes(at("folder/test-0/" + ballot_name(hash)), earlier);
    setenv("QUELP_MOUSE", "0", 1);
    testing::internal::CaptureStderr();
    int status = run("300 text abcdefghjk\n600 key enter\n3000 quit\n", 1);
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("QUELP_MOUSE");
    EXPECT_EQ(status, EXIT_NO_MOUSE);
    EXPECT_THAT(err, ::testing::HasSubstr("a visit could not start (status 10)"));
    EXPECT_THAT(names_ending(at("folder/test-1"), ".vte"), ::testing::IsEmpty());
    EXPECT_EQ(bytes_of(at("folder/test-0/" + ballot_name(hash))), earlier);
    EXPECT_THAT(names_ending(at("folder"), ".lock"), ::testing::IsEmpty());
    EXPECT_THAT(names_ending(at("spool"), ".vte"), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(at("spool/visit/quelp.vte")));
    EXPECT_EQ(status_of(at("folder")).last_visit, 0) << "a visit that never ran was recorded";
}

// What one visitor leaves on the key screen does not reach the next: a key half typed and left
// is gone after the idle time (here its missing last letter alone, typed later, is a wrong
// key), and a finished visit starts the count of wrong keys in a row again (here a wrong key
// after the visit is the first, so the key typed at once after it is no try made too soon).
TEST_F(Session, TheKeyScreenForgetsWhatTheVisitorBeforeLeft) {
    std::string s = "300 text abcde fghj\n"
                    "2500 text k\n2800 key enter\n3100 text wrong2\n3400 key enter\n"
                    "3700 text KMNPQRSTUV\n4000 key enter\n4800 key esc\n5200 key space\n"
                    "5500 text zz\n5800 key enter\n"
                    "6100 text 23456789ab\n6400 key enter\n7200 key esc\n7600 quit\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(s, 1.0 / 60), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(at("folder/test-1/" + ballot_name(key_hash(list, "ABCDEFGHJK")))))
        << "the key left typed was still there when its last letter came";
    expect_ballot("KMNPQRSTUV", {});
    expect_ballot("23456789AB", {});
    EXPECT_EQ(names_ending(at("folder/test-1"), ".vte").size(), 2u);
}

} // namespace
