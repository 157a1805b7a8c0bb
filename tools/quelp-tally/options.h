// The command line of quelp-tally and the run it describes, apart from main() so that
// tests drive the whole tool.
#pragma once

#include "formats/status.h"
#include "tools/quelp-tally/tally.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quelp {

struct Options {
    std::string compos = COMPO_FILE;
    std::string charmap; // empty: quelp.chr beside the competition list
    std::string entries;
    std::string keys;     // the key list; empty: no key list
    std::string enrolled; // the terminals enrolled; empty: no kiosk's ballot counts
    std::vector<std::string> ballots;
    TallyRules rules;
    std::string format = "txt";
    std::string output; // empty: standard output
    std::string html;
    std::string title;
    bool watch = false;
    std::optional<std::string> close; // --close's WHEN: "now", "HH:MM" or "YYYY-MM-DD HH:MM"
    bool reopen = false;
    bool force = false; // --close at a time already past
    // Minutes after the close in which a visit still counts: by default as long as a kiosk lets
    // a visit in progress at the close run on.
    int margin = int(CLOSE_MARGIN_SECONDS / 60);
    bool standings = false; // the watched page shows the standings, not the turnout
    int every = 5;          // seconds between two looks at the ballots while watching
    bool help = false;
    bool version = false;
};

Options parse_options(const std::vector<std::string>& args); // throws UsageError
std::string help_text();
// A UsageError's message as standard error shows it, in the form of every program's refusal.
std::string refusal_text(const std::string& what);

// The whole run: results to `out` (unless -o names a file), reports and errors to `err`.
// Returns the exit status: 0 done, 2 bad usage or input that cannot be read. A watch runs
// until SIGINT, SIGTERM or SIGHUP, which end it after one last tally.
int run_tally(const Options& options, std::ostream& out, std::ostream& err);
// --close and --reopen: voting-closed written into the one ballot folder, or removed; what was
// done said on `out`, with the ballots there that the close leaves out. now is the folder's
// clock. Throws UsageError for a WHEN that names no time, one outside the years 2000 to 9999,
// or one already past but for now, unless --force.
int close_voting(const Options& options, int64_t now, std::ostream& out, std::ostream& err);
// WHEN (tools/common/when.h) as seconds since 1970, an "HH:MM" the next such time after now.
// Throws UsageError for anything else, or a time outside the years 2000 to 9999.
int64_t close_time(const std::string& when, int64_t now);

// Waits `seconds` before the watch looks at the ballots again; false ends the watch.
using WatchWait = std::function<bool(int seconds)>;
// Seconds on a clock that only goes forward: when the watch last read and last saw a change.
using WatchClock = std::function<double()>;
double monotonic_seconds();
// run_tally with `wait` (and `clock`) in place of the clock and the signals, so that a test
// decides when the next look comes and when the watch ends.
int run_tally(const Options& options, std::ostream& out, std::ostream& err, const WatchWait& wait,
              const WatchClock& clock = monotonic_seconds);

} // namespace quelp
