// The watch's look at the ballots: a number that moves with every change the tally would
// count and with nothing else, kept from one round to the next without a walk while the
// kernel's notices allow.
#include "tests/tally_fixture.h"

#include "tools/quelp-tally/look.h"

#include <functional>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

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
