// Whole party sessions replayed headless on the demo data set, every ballot checked byte for
// byte, records included: returning keys, look-alikes, the close, a data set no visit can run on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "formats/status.h"
#include "formats/terminal_list.h"
#include "formats/votekeys.h"
#include "kiosk/disk.h"
#include "kiosk/kiosk.h"
#include "kiosk/session.h"
#include "tests/key_forms.h"
#include "tests/kiosk_fixture.h"

namespace {

using namespace kiosk_tests;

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

// A loaded terminal without loading the machine: from its making until its end, the test's
// thread and all it starts (the kiosk's worker, its jobs' processes) run on one processor, which
// a thread of the test's own priority keeps busy; the machine's other processors are left to
// other tests.
class OneBusyProcessor {
  public:
    OneBusyProcessor() {
        CPU_ZERO(&was_);
        EXPECT_EQ(sched_getaffinity(0, sizeof was_, &was_), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (CPU_ISSET(cpu, &was_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        spinner_ = std::thread([this] {
            volatile uint64_t spin = 0;
            while (!stop_.load(std::memory_order_relaxed)) {
                spin = spin + 1;
            }
        });
    }
    ~OneBusyProcessor() {
        stop_ = true;
        spinner_.join();
        sched_setaffinity(0, sizeof was_, &was_);
    }

  private:
    cpu_set_t was_;
    std::atomic<bool> stop_{false};
    std::thread spinner_;
};

// Many visitors replayed on a busy processor: each scripted event reaches the visit it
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
        OneBusyProcessor busy;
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
