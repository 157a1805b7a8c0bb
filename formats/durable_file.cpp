// The durable writer and its steps, on POSIX calls; every failure comes back as its errno, so
// that a caller can tell a folder out of reach from a full one.
#include "formats/durable_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// close() that reports its own failure only when nothing failed before it.
int close_keeping(int fd, int error) {
    return close(fd) != 0 && error == 0 ? errno : error;
}

} // namespace

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return error;
}

int rename_synced(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    return sync_folder(folder_of(to));
}

int write_all(int fd, std::span<const uint8_t> bytes, off_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return ENOSPC; // no progress: trying again would loop for ever
        }
        done += size_t(n);
    }
    return 0;
}

// The hidden name ends in a number, never in the target's own suffix. The file a temporary
// replaces lends it its permissions, and it is never readable by more than that file was.
int create_beside(const std::string& target, std::string* name) {
    struct stat st;
    bool replaces = stat(target.c_str(), &st) == 0;
    std::string stem =
        folder_of(target) + "/." + base_of(target) + ".tmp-" + std::to_string(getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        *name = stem + std::to_string(attempt);
        int fd = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd >= 0 && replaces && fchmod(fd, st.st_mode & 0777) != 0) {
            int error = errno;
            close(fd);
            unlink(name->c_str());
            errno = error;
            return -1;
        }
        return fd;
    }
}

int write_beside(const std::string& target, std::span<const uint8_t> bytes, std::string* name) {
    int fd = create_beside(target, name);
    if (fd < 0) {
        return errno;
    }
    int error = write_all(fd, bytes, 0);
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    error = close_keeping(fd, error);
    if (error != 0) {
        unlink(name->c_str());
    }
    return error;
}

// A link is written through: its file is replaced and the link stays. A device or a FIFO is
// never replaced by a file.
int write_durable(const std::string& path, std::span<const uint8_t> bytes) {
    std::string target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (!real) {
            return errno;
        }
        target = real;
        std::free(real);
    }
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    std::string name;
    int error = write_beside(target, bytes, &name);
    if (error != 0) {
        return error;
    }
    if (rename(name.c_str(), target.c_str()) != 0) {
        error = errno;
        unlink(name.c_str());
        return error;
    }
    return sync_folder(folder_of(target));
}
