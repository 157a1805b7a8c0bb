// Finding and reading the ballot files: folders walked in sorted order so that reports come
// out the same on every run, files opened read-only since they are the only copy of a vote.
#include "tools/quelp-tally/tally.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quelp {

namespace {

bool is_ballot_name(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".vte";
}

void walk_folder(const fs::path& folder, const std::function<void(const std::string&)>& visit) {
    std::vector<fs::directory_entry> entries;
    std::error_code err;
    for (fs::directory_iterator it(folder, err), end; !err && it != end; it.increment(err))
        entries.push_back(*it);
    if (err)
        throw FormatError(folder.string() + ": " + err.message());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (entry.is_directory(err))
            walk_folder(entry.path(), visit);
        else if (is_ballot_name(entry.path()))
            visit(entry.path().string());
    }
}

class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The walk again, to name the first file of each duplicate: only file numbers were kept.
void name_twins(Tally& tally, const std::vector<std::string>& paths) {
    std::map<uint64_t, std::string> names;
    for (const auto& [problem, first] : tally.twins)
        names[first];
    uint64_t number = 0;
    for_each_ballot_file(paths, [&](const std::string& path) {
        auto it = names.find(number++);
        if (it != names.end())
            it->second = path;
    });
    for (const auto& [problem, first] : tally.twins)
        if (!names[first].empty())
            tally.problems[problem].what = twin_text(tally, names[first]);
}

} // namespace

void for_each_ballot_file(const std::vector<std::string>& paths,
                          const std::function<void(const std::string&)>& visit) {
    for (const auto& path : paths) {
        std::error_code err;
        auto status = fs::status(path, err);
        if (err || !fs::exists(status))
            throw FormatError(path + ": no such file or folder");
        if (fs::is_directory(status))
            walk_folder(path, visit);
        else
            visit(path);
    }
}

bool read_ballot_file(const std::string& path, Ballot& ballot, std::string& why) {
    ReadOnlyFile file(path);
    if (file.fd() < 0) {
        why = std::strerror(errno);
        return false;
    }
    size_t got = 0;
    while (got < BALLOT_BYTES) {
        ssize_t n = ::read(file.fd(), ballot.data() + got, BALLOT_BYTES - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    if (got < BALLOT_BYTES) {
        why = "only " + std::to_string(got) + " bytes, a ballot has 288";
        return false;
    }
    return true;
}

Tally tally_paths(const std::vector<std::string>& paths, int compo_count, TallyRules rules) {
    Tally tally(compo_count, rules);
    Ballot ballot;
    std::string why;
    for_each_ballot_file(paths, [&](const std::string& path) {
        if (read_ballot_file(path, ballot, why))
            count_ballot(tally, ballot, path);
        else
            skip_file(tally, path, why);
    });
    if (!tally.twins.empty())
        name_twins(tally, paths);
    return tally;
}

} // namespace quelp
