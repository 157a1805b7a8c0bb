// The kiosk's word to the hall: its status file, written at once and every few seconds, never
// through a link, a cut write put right, another terminal of the same name seen, and the close
// read from the folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "formats/status.h"
#include "formats/votekeys.h"
#include "kiosk/disk.h"
#include "kiosk/hall.h"
#include "kiosk/share.h"
#include "kiosk/store.h"
#include "tests/kiosk_fixture.h"
#include "tests/refused_calls.h"

namespace {

using namespace kiosk_tests;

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

} // namespace
