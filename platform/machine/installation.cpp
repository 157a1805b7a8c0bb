// The version from the build's generated header, and the data folder found from the path of
// the running program.
#include "platform/installation.h"

#include <filesystem>
#include <stdexcept>

#include "quelp_version.h"

std::string version_line(const std::string& program) {
    std::string line = program + " " + QUELP_VERSION;
    std::string revision = QUELP_REVISION;
    return revision.empty() ? line : line + " (revision " + revision + ")";
}

std::string data_dir() {
    std::error_code error;
    // The kernel's own answer: symbolic links to the program resolved, whatever argv[0] says.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::runtime_error("cannot find where this program is installed: /proc/self/exe: " +
                                 error.message());
    }
    return (self.parent_path() / QUELP_DATA_FROM_BIN).lexically_normal().string();
}
