// The organisers' data tool as a function, so tests drive it as the command line does.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quelp {

// Runs one command, e.g. {"compos", "compos.txt", "quelp.cmp"}. Bad input prints one line on
// standard error and gives 1; a malformed command line gives 2.
int assets_main(const std::vector<std::string>& args);

// The command line after the command's name: positional words and "--name value" options.
struct Options {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> named;
    std::string get(const std::string& name, const std::string& fallback) const;
    bool has(const std::string& name) const;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Directory part of a path, "." when it has none.
std::string directory_of(const std::string& path);
std::string joined(const std::string& dir, const std::string& name);

} // namespace quelp
