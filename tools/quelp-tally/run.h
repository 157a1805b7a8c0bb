// One look at the party's inputs, as a single run and every round of a watch make it: all
// read, counted and formatted in memory, nothing written yet.
#pragma once

#include "tools/common/files.h"
#include "tools/quelp-tally/options.h"
#include "tools/quelp-tally/outputs.h"
#include "tools/quelp-tally/tally.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quelp {

struct Round {
    std::vector<WrittenFile> outputs; // the output files as they were before the round
    std::vector<Output> files;        // what -o and --html receive
    std::string text;                 // the results for standard output, without -o
    uint64_t ballots = 0;
};

using Reporter = std::function<void(const Problem&)>;
// Throws FormatError for input that cannot be read and for an output that is a file read.
// Reports go to `report` as the round finds them. With `kept`, the ballots are counted only
// when it holds no count yet, which is then kept there; else its count is used again, and its
// reports are not said again.
Round tally_round(const Options& options, const Reporter& report,
                  std::optional<Tally>* kept = nullptr);
// Lines for standard error gathered into large writes: a million reports would otherwise be
// two million writes to a stream without a buffer. Out at flush() and at the end.
class ReportLines {
  public:
    explicit ReportLines(std::ostream& err) : err_(err) {}
    ~ReportLines() { flush(); }
    ReportLines(const ReportLines&) = delete;
    ReportLines& operator=(const ReportLines&) = delete;
    void add(const std::string& line);
    void flush();

  private:
    std::ostream& err_;
    std::string pending_;
};
// A report or an error as one line of standard error, its names escaped.
std::string problem_line(const Problem& problem);
std::string error_line(const FormatError& error);
// Voting's close at `closes`, with the margin that --margin gives it.
Closing closing_at(int64_t closes, const Options& options);
// The files besides the ballots that a round reads.
std::vector<std::string> data_files(const Options& options);
// The watch: rounds until `wait` says no more, then one last; its exit status.
int watch_tally(const Options& options, std::ostream& err, const WatchWait& wait,
                const WatchClock& clock);

} // namespace quelp
