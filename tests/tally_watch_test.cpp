// quelp-tally --watch: results written again at each change and only then, reports said once,
// the hall taken anew each round, and the end on a signal.
#include "tests/tally_fixture.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

// The watch reads the status files and voting-closed again each round, as the kiosks change
// them: a terminal appears, stops; voting closes and a visit after it is left out.
TEST_F(TallyKeys, TheWatchTakesTheHallAnewEachRound) {
    // The visits are placed around a closing time of now - 1000: the one at now - 3000 falls
    // before it and the one at now - 100 after it, so voting closed in the second wait leaves out
    // one ballot of two.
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
    // The callback takes the place of the wait between rounds: it sees the results of the round
    // just done, changes the files for the next one, and returns true to go on or false to end.
    int status = run_tally(o, out, err, [&](int) {
        seen.push_back(text_of("r.txt"));
        switch (seen.size()) {
        case 1:
            EXPECT_EQ(write_status(path("b"), "hall-1", s), 0);
            return true;
        case 2:
            // These two changes are made in the wait that ends the watch, so only the last tally
            // after the callback can pick them up.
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
    // Read after run_tally has returned, since the results of the last tally never pass through
    // the callback.
    std::string last = text_of("r.txt");
    EXPECT_THAT(last, HasSubstr("\n  hall-1            stopped               1        0  none "
                                "yet    stopped\n"));
    EXPECT_THAT(last, HasSubstr("1 ballot left out: hall-1 1."));
}

TEST_F(TallyFiles, TheWatchWritesAgainWhenABallotArrivesOrChanges) {
    put_ballot("b/1.vte", {{1, 0, 0}});
    Options o = parse_options({"-c", path("quelp.cmp"), "--watch", "--every", "7", "-o",
                               path("r.txt"), "--html", path("r.html"), path("b")});
    std::vector<std::string> seen; // the results at each wait
    // Rewriting the same text would leave the contents equal, so the file's identity is kept at
    // each wait as well, to tell an untouched file from one written again.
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
            // The ballot for #01 becomes one for #03 while the number of ballots stays at two, so
            // a watch that looked only at the count would miss it.
            put_ballot("b/1.vte", {{3, 0, 0}}); // changed in place, then the deadline
            return false;
        }
        return false;
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(seen.size(), 3u);
    // The blank line right after the first entry shows that #01 stands alone; in the next round
    // #02 ties with it and is listed without a place of its own.
    EXPECT_THAT(seen[0], HasSubstr("   1.  #01     3 pts\n\n"));
    EXPECT_THAT(seen[0], HasSubstr("1 ballot counted."));
    EXPECT_THAT(seen[1], HasSubstr("   1.  #01     3 pts\n       #02     3 pts\n"));
    EXPECT_EQ(seen[2], seen[1]);
    EXPECT_EQ(ids[2], ids[1]) << "results written again without a change";
    EXPECT_THAT(text_of("r.txt"), HasSubstr("   1.  #02     3 pts\n       #03     3 pts\n"));
    EXPECT_THAT(text_of("r.html"), HasSubstr("<body data-refresh=\"7\">"));
    // Four tallies but three lines: the round after the second wait found nothing new and stays
    // silent. The last two lines are alike because the changed ballot alters the points, not the
    // count.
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
    // Four waits: the first round is good, the next two meet the broken list, the fourth has the
    // list whole again and a second ballot, and the last tally finds nothing new.
    int status = run_tally(o, out, err, [&](int) {
        switch (++waits) {
        case 1:
            put_text("quelp.cmp", "\x05"); // replaced by hand, half written
            return true;
        case 2:
            // The list is left broken for another round, so that the same error comes up twice and
            // can be seen to be said once.
            return true;
        case 3:
            write_names({"DEMO", "MUSIC"});
            put_ballot("b/2.vte", {{2, 0, 0}});
            return true;
        }
        return false;
    });
    // Rounds that fail after a good first one do not spoil the exit status.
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
    // An HTML file alone is enough of an output, and the period is 5 seconds when none is given.
    EXPECT_EQ(parse_options({"--watch", "--html", "r.html", "b"}).every, 5);
    // Both ends of the range are tried from outside, 0 and 3601, then text that is no number, a
    // negative, an empty value and a number too large for 32 bits.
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
    // The steady clock keeps the limit right even if the system time is set during the wait.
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
        // Leftovers of the previous signal would spoil this turn: an old r.txt would end the wait
        // below before the child has written, and an old second ballot would be counted from the
        // start.
        fs::remove_all(path("b"));
        fs::remove(path("r.txt"));
        put_ballot("b/1.vte", {{1, 0, 0}});
        // An hour between looks: only the last tally, after the signal, sees the second ballot.
        Options o = parse_options({"-c", path("quelp.cmp"), "--watch", "--every", "3600", "-o",
                                   path("r.txt"), path("b")});
        // The watch runs in a child so that the signal hits that process and not the test runner.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::ostringstream out, err;
            // _exit leaves without running the exit handlers or flushing the stdio buffers
            // inherited from the parent, and keeps the child from going on with the remaining
            // tests.
            _exit(run_tally(o, out, err));
        }
        // Once r.txt exists the first round has read its ballots, so a count of two can only come
        // from a later tally.
        bool written = wait_until([&] { return fs::exists(path("r.txt")); });
        put_ballot("b/2.vte", {{2, 0, 0}});
        kill(child, signal);
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs, so the poll keeps its time
        // limit instead of blocking.
        bool ended = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; });
        // A child that outlasts the limit is killed and reaped before the assertions, because a
        // failed ASSERT leaves the test at once and would leave it running.
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(written) << strsignal(signal);
        ASSERT_TRUE(ended) << strsignal(signal);
        // A signal that is not handled would end the child too, but then WIFEXITED is false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(signal);
        EXPECT_THAT(text_of("r.txt"), HasSubstr("2 ballots counted.")) << strsignal(signal);
    }
}

TEST_F(TallyFiles, TheWatchReadsAgainOnlyWhenTheLookShowsAChangeAndCountsEveryChange) {
    put_ballot("b/1.vte", {{1, 0, 0}});
    put_ballot("b/2.vte", {{2, 0, 0}});
    // The third step expects no opens after two steps that had some, so files_opened has to tell
    // the opens since the previous call, not a running total.
    FolderOpens opens(path("b"));
    struct Step {
        const char* what;
        std::function<void()> change; // made before the round
        bool reads;                   // whether the round opens the ballots
        std::string results;          // what r.txt then holds
    };
    const std::string both = "   1.  #01     3 pts\n       #02     3 pts\n";
    // After a change the next round reads once more even if nothing is new, and only the round
    // after that may skip the ballots. Changes that come back to back, as the new folder and the
    // list do, settle together.
    const std::vector<Step> steps = {
        {"the first round", [] {}, true, both},
        {"nothing new, but the first read may have shared a tick with a write", [] {}, true, both},
        {"nothing new, and settled", [] {}, false, both},
        {"written in place, the same size, its mtime set back",
         [&] {
             // Size and mtime both stay as they were, so a look that compared only these would
             // keep showing #01.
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
             // Nothing under b changes here, yet the ballots must be read again.
             write_names({"DEMO", "GAME"});
         },
         true, "GAME"},
        {"settling", [] {}, true, "GAME"},
        {"settled", [] {}, false, "GAME"},
    };
    Options o = parse_options({"-c", path("quelp.cmp"), "--watch", "-o", path("r.txt"), path("b")});
    // The test's own clock, handed to run_tally as its last argument, lets rounds lie seconds
    // apart without any real waiting.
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
            // The finished round is checked before step moves on and before the next change
            // touches the files.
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
    // Shows that the watch went through the whole table and did not stop early.
    EXPECT_EQ(step, steps.size());
    // Results written at each change, and only then.
    const std::vector<std::string> lines = lines_of(err.str());
    // Six of the fourteen steps alter the results: the first round, the write in place, the
    // rename, the removal, the new folder and the list. The settling rounds read again but write
    // nothing, and neither does the last tally.
    EXPECT_EQ(lines.size(), 6u) << err.str();
    for (const std::string& line : lines) {
        EXPECT_THAT(line, HasSubstr("quelp-tally: results written, ")) << err.str();
    }
}
