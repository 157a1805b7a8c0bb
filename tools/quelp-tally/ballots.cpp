// Finding and reading the ballot files: folders walked in sorted order so that reports come
// out the same on every run, files opened read-only since they are the only copy of a vote,
// and without blocking, since only a regular file is a ballot. Only what lies in the folders is
// read: a link inside them, which anyone who reaches the share may plant, is reported and
// neither followed nor read; one given on the command line is the organiser's choice.
// POSIX directory calls and openat: a party's 100,000 files must be read in well under a
// second, and resolving every full path again costs as much as the reading.
#include "tools/quelp-tally/ballots.h"

#include "formats/data_file.h"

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

// A folder open for listing; `error` is the errno of a folder that could not be opened. One
// found inside another is never opened through a link that took its place since the listing.
class Folder {
  public:
    Folder(int parent_fd, const std::string& name, bool given) : dir_(nullptr) {
        int fd = ::openat(parent_fd, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (given ? 0 : O_NOFOLLOW));
        if (fd >= 0 && !(dir_ = ::fdopendir(fd))) {
            ::close(fd);
        }
        error = dir_ ? 0 : errno;
    }
    ~Folder() {
        if (dir_) {
            ::closedir(dir_);
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return ::dirfd(dir_); }

    struct Item {
        std::string name;
        bool folder;
        bool regular; // a file, or a name whose kind only opening it tells
        bool known;   // the listing or a stat said it is a file
        bool plain;   // the listing said it is a folder or a file
        bool link;
    };
    // The listing sorted; a listing that fails on the way (a share gone) sets `error`.
    std::vector<Item> sorted_items() {
        std::vector<Item> items;
        errno = 0;
        while (dirent* e = ::readdir(dir_)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) {
                continue;
            }
            items.push_back(item_of(*e));
            errno = 0;
        }
        error = errno;
        std::sort(items.begin(), items.end(),
                  [](const Item& a, const Item& b) { return a.name < b.name; });
        return items;
    }
    int error;

  private:
    // The listing's type where it gives one: a FIFO or a device is never opened.
    Item item_of(const dirent& e) const {
        if (e.d_type != DT_UNKNOWN) {
            const bool plain = e.d_type == DT_DIR || e.d_type == DT_REG;
            return {e.d_name, e.d_type == DT_DIR, e.d_type == DT_REG, e.d_type == DT_REG,
                    plain,    e.d_type == DT_LNK};
        }
        struct stat st;
        if (::fstatat(fd(), e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return {e.d_name, false, true, false, false, false}; // opening it says why
        }
        return {e.d_name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), S_ISREG(st.st_mode),
                false,    S_ISLNK(st.st_mode)};
    }

    DIR* dir_;
};

// The folders being walked, by device and inode: a share that resolves its links on the
// server's side shows a link back up as a folder, whose walk would never end.
using FolderChain = std::vector<FileId>;

// A folder given by the organiser must be read; one found inside it that cannot be is
// skipped with a report, as a file is, so that one folder of the share that goes wrong does
// not stop the results of all the others.
void folder_failed(int parent_fd, const std::string& name, const std::string& path, int error,
                   bool given, const std::function<void(const BallotFile&)>& visit) {
    if (given) {
        throw FormatError(path + ": " + std::strerror(error));
    }
    visit(BallotFile{parent_fd, name.c_str(), path, false, false, std::strerror(error)});
}

struct Walk {
    const std::function<void(const BallotFile&)>& visit;
    const FolderVisit& on_folder;
    FolderChain chain;
};

void walk_folder(int parent_fd, const std::string& name, const std::string& path, bool given,
                 bool plain, Walk& walk) {
    const auto& visit = walk.visit;
    FolderChain& chain = walk.chain;
    Folder folder(parent_fd, name, given);
    struct stat st;
    if (!folder.error && ::fstat(folder.fd(), &st) != 0) {
        folder.error = errno;
    }
    if (folder.error) {
        return folder_failed(parent_fd, name, path, folder.error, given, visit);
    }
    const FileId id = FileId::of(st);
    if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
        return;
    }
    if (walk.on_folder) {
        walk.on_folder(WalkedFolder{folder.fd(), path, plain});
    }
    const std::vector<Folder::Item> items = folder.sorted_items();
    if (folder.error) {
        return folder_failed(parent_fd, name, path, folder.error, given, visit);
    }
    chain.push_back(id);
    std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for (const auto& item : items) {
        // Every link, whatever its name: one named as no ballot may lead to any folder at all.
        if (item.link) {
            visit(BallotFile{folder.fd(), item.name.c_str(), prefix + item.name, false, false,
                             file_error_text(ELOOP)});
        } else if (item.folder) {
            walk_folder(folder.fd(), item.name, prefix + item.name, false, item.plain, walk);
        } else if (is_ballot_name(item.name)) {
            visit(BallotFile{
                folder.fd(), item.name.c_str(), prefix + item.name, item.regular, item.known, {}});
        }
    }
    chain.pop_back();
}

// Opened without blocking: a FIFO in a ballot's place must not stop the tally. A file found in
// a folder is never opened through a link that took its place since the listing.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const BallotFile& file)
        : fd_(::openat(file.folder_fd, file.name,
                       O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                           (file.given ? 0 : O_NOFOLLOW))) {}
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

constexpr size_t FILE_BYTES = SIGNED_BALLOT_BYTES;

// The first `want` bytes, fewer when the file is shorter.
bool read_up_to(int fd, uint8_t* bytes, size_t want, size_t& got, std::string& why) {
    got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, bytes + got, want - got);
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
    return true;
}

} // namespace

void for_each_ballot_file(const std::vector<std::string>& paths,
                          const std::function<void(const BallotFile&)>& visit,
                          const FolderVisit& on_folder) {
    Walk walk{visit, on_folder, {}};
    for (const auto& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            throw FormatError(path + ": " + std::strerror(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            walk_folder(AT_FDCWD, path, path, true, true, walk);
        } else {
            visit(BallotFile{
                AT_FDCWD, path.c_str(), path, S_ISREG(st.st_mode), S_ISREG(st.st_mode), {}, true});
        }
    }
}

bool read_ballot_file(const BallotFile& file, BallotRead& read, std::string& why, bool with_id) {
    if (!file.regular) {
        why = "not a regular file";
        return false;
    }
    ReadOnlyFile in(file);
    if (in.fd() < 0) {
        why = file_error_text(errno);
        return false;
    }
    // One stat less per file when the listing told the kind already: a tenth of the reading.
    if (!file.known || with_id) {
        struct stat st;
        if (::fstat(in.fd(), &st) != 0) {
            why = std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
            return false;
        }
        read.id = FileId::of(st);
        read.changed = int64_t(st.st_ctime);
    }
    uint8_t bytes[FILE_BYTES];
    size_t got = 0;
    if (!read_up_to(in.fd(), bytes, FILE_BYTES, got, why)) {
        return false;
    }
    if (got < BALLOT_BYTES) {
        why = "only " + std::to_string(got) + " bytes, a ballot has 288";
        return false;
    }
    std::memcpy(read.ballot.data(), bytes, BALLOT_BYTES);
    read.record = visit_record_in(bytes, got);
    if (read.record && got >= size_t(SIGNED_BALLOT_BYTES)) {
        read.signature.emplace();
        std::memcpy(read.signature->data(), bytes + SIGNATURE_OFFSET, SIGNATURE_BYTES);
    }
    return true;
}

} // namespace quelp
