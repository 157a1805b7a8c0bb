// Makes a ballot set of the tally's benchmarks on disk, for timing quelp-tally as a whole
// process: tally_ballot_set kiosk|plain DIR BALLOTS.
#include "bench/tally_set.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "kiosk" && std::string(argv[1]) != "plain")) {
        std::fprintf(stderr, "usage: tally_ballot_set kiosk|plain DIR BALLOTS\n");
        return 2;
    }
    const int64_t ballots = std::atoll(argv[3]);
    if (std::string(argv[1]) == "kiosk") {
        tally_set::make_kiosk_set(argv[2], ballots);
    } else {
        tally_set::make_plain_set(argv[2], ballots);
    }
    return 0;
}
