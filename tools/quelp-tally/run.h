// One look at the party's inputs, as a single run and every round of a watch make it: all
// read, counted and formatted in memory, nothing written yet.
#pragma once

#include "tools/quelp-tally/options.h"
#include "tools/quelp-tally/outputs.h"

#include <ostream>

namespace quelp {

struct Round {
    std::vector<Problem> problems;
    std::vector<WrittenFile> outputs; // the output files as they were before the round
    std::vector<Output> files;        // what -o and --html receive
    std::string text;                 // the results for standard output, without -o
    uint64_t ballots = 0;
};

// Throws FormatError for input that cannot be read and for an output that is a file read.
Round tally_round(const Options& options);
void report(std::ostream& err, const std::vector<Problem>& problems);
// The watch: rounds until `wait` says no more, then one last; its exit status.
int watch_tally(const Options& options, std::ostream& err, const WatchWait& wait);

} // namespace quelp
