// What the tests of a program make of its output: what it wrote, line by line, and a disk
// without room for what it writes.
#pragma once

#include <csignal>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

// The lines of text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// While one lives, writes that would reach past `bytes` of a file fail (EFBIG), as on a disk
// without room; the signal such a write raises is ignored, its failure says it all. Pipes and
// the terminal are not files, so the test's own output is not limited.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, SIG_DFL);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
};
