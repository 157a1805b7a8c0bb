// The bound that quelp-tally is timed against as a whole process: opens, reads and closes
// every file in the folders given, nothing else: tally_read_bound FOLDER...
#include "bench/tally_set.h"

#include <cstdio>

int main(int argc, char** argv) {
    std::vector<std::string> folders(argv + 1, argv + argc);
    std::printf("%llu\n", static_cast<unsigned long long>(tally_set::read_raw(folders)));
    return 0;
}
