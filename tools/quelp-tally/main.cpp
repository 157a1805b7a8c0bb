// quelp-tally: the party's results from the ballots of all terminals.
#include "tools/quelp-tally/options.h"

#include <iostream>

int main(int argc, char** argv) {
    try {
        auto options = quelp::parse_options(std::vector<std::string>(argv + 1, argv + argc));
        return quelp::run_tally(options, std::cout, std::cerr);
    } catch (const quelp::UsageError& e) {
        std::cerr << quelp::refusal_text(e.what());
        return 2;
    }
}
