// --close and --reopen: voting closed at every terminal through the ballot folder, which each
// kiosk reads every few seconds, and opened again.
#include "tools/quelp-tally/options.h"
#include "tools/quelp-tally/run.h"

#include <cstring>
#include <ctime>

#include "formats/data_file.h"
#include "formats/status.h"
#include "tools/common/when.h"
#include "tools/quelp-tally/ballots.h"

namespace quelp {

namespace {

// The text starts as "?" so that a time localtime_r cannot convert still prints something
// readable.
std::string local_text(int64_t time) {
    time_t at = time_t(time);
    struct tm when;
    char text[32] = "?";
    if (localtime_r(&at, &when)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &when);
    }
    return text;
}

} // namespace

// The text is resolved against `now` by the caller, so one clock reading serves the whole run. A
// time outside the accepted range throws before close_voting has written anything.
int64_t close_time(const std::string& when, int64_t now) {
    int64_t closes = local_time(when, now, CLOCK_TIME::NEXT, "--close");
    if (!close_in_range(closes)) {
        throw UsageError("--close: " + when + " is outside the years 2000 to 9999");
    }
    return closes;
}

namespace {

// The delivered ballots in folder whose visit was recorded too late for `closing` to count it.
uint64_t recorded_after(const std::string& folder, const Closing& closing) {
    uint64_t later = 0;
    for_each_ballot_file({folder}, [&](const BallotFile& file) {
        BallotRead read;
        std::string why;
        // The order of the tests matters: an entry the walk skipped is never opened, and the
        // record is looked at only after a successful read. A ballot without a visit record has no
        // time to compare and is not counted as late.
        if (file.why.empty() && read_ballot_file(file, read, why) && read.record &&
            !visit_counts(closing.closes, read.record->time, closing.margin)) {
            ++later;
        }
    });
    return later;
}

} // namespace

// Needs at least one ballot path, since the first is taken unchecked. Returns 0 when done and 2
// when the closing could not be written or removed; unusable arguments throw UsageError.
int close_voting(const Options& o, int64_t now, std::ostream& out, std::ostream& err) {
    const std::string& folder = o.ballots.front();
    if (o.reopen) {
        if (int failed = remove_closed(folder)) {
            err << "quelp-tally: " << closed_path(folder) << ": " << file_error_text(failed)
                << "\n";
            return 2;
        }
        out << "Voting is open in " << folder << ".\n";
        return 0;
    }
    int64_t closes = close_time(*o.close, now);
    // Checked before the write, so a refused time leaves the folder as it was.
    if (*o.close != "now" && closes < now && !o.force) {
        throw UsageError("--close " + *o.close + " is past (" + local_text(now) +
                         " by the ballot folder's clock): give now, or --force to close then");
    }
    if (int failed = write_closed(folder, closes)) {
        err << "quelp-tally: " << closed_path(folder) << ": " << file_error_text(failed) << "\n";
        return 2;
    }
    const Closing closing = closing_at(closes, o);
    out << "Voting " << (closes <= now ? "closed" : "closes") << " at " << local_text(closes)
        << " in " << folder
        << "; every kiosk that reads the folder closes then by the folder's clock.\n"
        << "A visit recorded after " << local_text(closing.counts_until())
        << " does not count (quelp-tally --margin, " << o.margin << " min).\n";
    // Only informs: the closing is already written, and late ballots do not change the exit code.
    if (uint64_t later = recorded_after(folder, closing)) {
        out << later << (later == 1 ? " ballot in " : " ballots in ") << folder
            << (later == 1 ? " was" : " were")
            << " recorded after that: the results leave them out.\n";
    }
    return 0;
}

} // namespace quelp
