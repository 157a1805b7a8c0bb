// Finding and reading the ballot files: folders walked in sorted order so that reports come
// out the same on every run, files opened read-only since they are the only copy of a vote.
// POSIX directory calls and openat: a party's 100,000 files must be read in well under a
// second, and resolving every full path again costs as much as the reading.
#include "tools/quelp-tally/tally.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelp {

bool is_ballot_name(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".vte";
}

namespace {

class Folder {
  public:
    Folder(int parent_fd, const std::string& name, const std::string& path) : dir_(nullptr) {
        int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !(dir_ = ::fdopendir(fd))) {
            ::close(fd);
        }
        if (!dir_) {
            throw FormatError(path + ": " + std::strerror(errno));
        }
    }
    ~Folder() { ::closedir(dir_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return ::dirfd(dir_); }

    struct Item {
        std::string name;
        bool folder;
    };
    std::vector<Item> sorted_items() const {
        std::vector<Item> items;
        while (dirent* e = ::readdir(dir_)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) {
                continue;
            }
            items.push_back({e->d_name, is_folder(*e)});
        }
        std::sort(items.begin(), items.end(),
                  [](const Item& a, const Item& b) { return a.name < b.name; });
        return items;
    }

  private:
    bool is_folder(const dirent& e) const {
        if (e.d_type != DT_UNKNOWN && e.d_type != DT_LNK) {
            return e.d_type == DT_DIR;
        }
        struct stat st;
        return ::fstatat(fd(), e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }

    DIR* dir_;
};

// The folders being walked, by device and inode: a link back up would never end.
using FolderChain = std::vector<std::pair<dev_t, ino_t>>;

void walk_folder(int parent_fd, const std::string& name, const std::string& path,
                 const std::function<void(const BallotFile&)>& visit, FolderChain& chain) {
    Folder folder(parent_fd, name, path);
    struct stat st;
    if (::fstat(folder.fd(), &st) != 0) {
        throw FormatError(path + ": " + std::strerror(errno));
    }
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
        return;
    }
    chain.push_back(id);
    std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for (const auto& item : folder.sorted_items()) {
        if (item.folder) {
            walk_folder(folder.fd(), item.name, prefix + item.name, visit, chain);
        } else if (is_ballot_name(item.name)) {
            visit(BallotFile{folder.fd(), item.name.c_str(), prefix + item.name});
        }
    }
    chain.pop_back();
}

class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const BallotFile& file)
        : fd_(::openat(file.folder_fd, file.name, O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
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
    for (const auto& [problem, first] : tally.twins) {
        names[first];
    }
    uint64_t number = 0;
    for_each_ballot_file(paths, [&](const BallotFile& file) {
        auto it = names.find(number++);
        if (it != names.end()) {
            it->second = file.path;
        }
    });
    for (const auto& [problem, first] : tally.twins) {
        if (!names[first].empty()) {
            tally.problems[problem].what = twin_text(tally, names[first]);
        }
    }
}

} // namespace

void for_each_ballot_file(const std::vector<std::string>& paths,
                          const std::function<void(const BallotFile&)>& visit) {
    FolderChain chain;
    for (const auto& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            throw FormatError(path + ": " + std::strerror(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            walk_folder(AT_FDCWD, path, path, visit, chain);
        } else {
            visit(BallotFile{AT_FDCWD, path.c_str(), path});
        }
    }
}

bool read_ballot_file(const BallotFile& file, Ballot& ballot, std::string& why) {
    ReadOnlyFile in(file);
    if (in.fd() < 0) {
        why = std::strerror(errno);
        return false;
    }
    size_t got = 0;
    while (got < BALLOT_BYTES) {
        ssize_t n = ::read(in.fd(), ballot.data() + got, BALLOT_BYTES - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            break;
        }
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
    for_each_ballot_file(paths, [&](const BallotFile& file) {
        if (read_ballot_file(file, ballot, why)) {
            count_ballot(tally, ballot, file.path);
        } else {
            skip_file(tally, file.path, why);
        }
    });
    if (!tally.twins.empty()) {
        name_twins(tally, paths);
    }
    return tally;
}

} // namespace quelp
