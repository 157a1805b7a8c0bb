// POSIX file operations for the kiosk's ballots; every failure comes back as its errno so the
// caller can tell a folder out of reach from a full one.
#include "kiosk/disk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "formats/data_file.h"

FD::~FD() {
    close_now();
}

int FD::close_now() {
    if (fd_ < 0) {
        return 0;
    }
    int error = close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return error;
}

// The data files' reader: the same refusal of FIFOs, devices and folders as the terminal's.
int read_whole(const std::string& path, std::vector<uint8_t>* bytes, size_t max_bytes) {
    if (read_data_file(path.c_str(), bytes, max_bytes) == 0) {
        return 0;
    }
    int error = errno;
    bytes->clear(); // a read that failed half way leaves nothing to mistake for a ballot
    return error;
}

int read_own(const std::string& path, std::vector<uint8_t>* bytes, size_t max_bytes,
             int folder_fd) {
    if (read_data_file_in(folder_fd, path.c_str(), bytes, max_bytes) == 0) {
        return 0;
    }
    int error = errno;
    bytes->clear();
    return error;
}

// The kiosk names its temporaries itself (one per terminal in the share): the durable
// writer's steps after the naming.
int write_synced(const std::string& path, const std::vector<uint8_t>& bytes, int folder_fd) {
    if (unlinkat(folder_fd, path.c_str(), 0) != 0 && errno != ENOENT) {
        return errno;
    }
    FD fd(openat(folder_fd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0644));
    if (!fd.open()) {
        return errno;
    }
    if (int error = write_all(fd.get(), bytes, 0)) {
        return error;
    }
    if (fsync(fd.get()) != 0) {
        return errno;
    }
    return fd.close_now();
}

namespace {

int list_open(DIR* open_dir, const std::string& suffix, std::vector<std::string>* names) {
    names->clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(open_dir, closedir);
    if (!dir) {
        return errno;
    }
    for (;;) {
        errno = 0;
        dirent* entry = readdir(dir.get());
        if (!entry) {
            return errno;
        }
        std::string name = entry->d_name;
        if (name != "." && name != ".." && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names->push_back(name);
        }
    }
}

} // namespace

int list_names(const std::string& folder, const std::string& suffix,
               std::vector<std::string>* names) {
    return list_open(opendir(folder.c_str()), suffix, names);
}

int list_names_in(int folder_fd, const std::string& suffix, std::vector<std::string>* names) {
    // The listing takes a handle of its own, so that folder_fd stays the caller's.
    int own = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own >= 0 ? fdopendir(own) : nullptr;
    if (own >= 0 && !dir) {
        close(own);
    }
    if (dir) {
        rewinddir(dir);
    }
    return list_open(dir, suffix, names);
}

std::vector<std::string> names_ending(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    if (list_names(folder, suffix, &names) != 0) {
        names.clear();
    }
    return names;
}

std::string absolute_path(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}
