// quelp-assets: builds, imports and prints the terminal's data files.
#include "tools/quelp-assets/cli.h"

int main(int argc, char** argv) {
    return quelp::assets_main(std::vector<std::string>(argv + 1, argv + argc));
}
