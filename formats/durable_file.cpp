// The durable writer and its steps, on POSIX calls; every failure comes back as its errno, so
// that a caller can tell a folder out of reach from a full one.
#include "formats/durable_file.h"

#include <cerrno>
#include <cstdio>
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

// The hidden name ends in a number, never in the target's own suffix.
std::string hidden_stem(const std::string& target_name) {
    return "." + target_name + ".tmp-" + std::to_string(getpid()) + "-";
}

// A new file named stem and a number in the folder folder_fd; O_EXCL opens nothing that lies
// there, a link included. The file it replaces lends it its permissions, and it is never
// readable by more than that file was.
int create_hidden(int folder_fd, const std::string& stem, const struct stat* replaced,
                  std::string* name) {
    for (int attempt = 0;; ++attempt) {
        *name = stem + std::to_string(attempt);
        int fd = openat(folder_fd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                        replaced ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd >= 0 && replaced && fchmod(fd, replaced->st_mode & 0777) != 0) {
            int error = errno;
            close(fd);
            unlinkat(folder_fd, name->c_str(), 0);
            errno = error;
            return -1;
        }
        return fd;
    }
}

// bytes written to fd from its start and synced, fd closed: 0 or the errno.
int fill_and_close(int fd, std::span<const uint8_t> bytes) {
    int error = write_all(fd, bytes, 0);
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    return close_keeping(fd, error);
}

// What lies at name in the folder: 0 for a regular file (*st set) or for nothing (*free set),
// else the errno that refuses it.
int look_at(int folder_fd, const std::string& name, struct stat* st, bool* free) {
    *free = false;
    if (fstatat(folder_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        *free = errno == ENOENT;
        return *free ? 0 : errno;
    }
    return S_ISREG(st->st_mode)   ? 0
           : S_ISLNK(st->st_mode) ? ELOOP
           : S_ISDIR(st->st_mode) ? EISDIR
                                  : EINVAL;
}

// from takes name: over the file there, or while name is free only (EEXIST once it is not).
// A file system that renames only by replacing gets the plain rename, which replaces at worst
// what lies at name itself, never a file a link there leads to.
int put_in(int folder_fd, const std::string& from, const std::string& name, bool free) {
    if (free &&
        renameat2(folder_fd, from.c_str(), folder_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (free && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    return renameat(folder_fd, from.c_str(), folder_fd, name.c_str()) == 0 ? 0 : errno;
}

} // namespace

int sync_folder_fd(int fd) {
    return fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = sync_folder_fd(fd);
    close(fd);
    return error;
}

int rename_synced(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    return sync_folder(folder_of(to));
}

int unlink_synced(const std::string& path) {
    if (unlink(path.c_str()) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    return sync_folder(folder_of(path));
}

int make_folder_in(int parent_fd, const std::string& path, mode_t mode, bool inside, bool* made) {
    bool making = mkdirat(parent_fd, path.c_str(), mode) == 0;
    if (made) {
        *made = making;
    }
    if (making) {
        return 0;
    }
    if (errno != EEXIST) {
        return errno;
    }
    struct stat st {};
    if (fstatat(parent_fd, path.c_str(), &st, inside ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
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

int create_beside(const std::string& target, std::string* name) {
    struct stat st;
    bool replaces = stat(target.c_str(), &st) == 0;
    return create_hidden(AT_FDCWD, folder_of(target) + "/" + hidden_stem(base_of(target)),
                         replaces ? &st : nullptr, name);
}

int write_beside(const std::string& target, std::span<const uint8_t> bytes, std::string* name) {
    int fd = create_beside(target, name);
    if (fd < 0) {
        return errno;
    }
    int error = fill_and_close(fd, bytes);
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

OPEN_FOLDER::OPEN_FOLDER(int parent_fd, const char* name, bool inside)
    : fd(openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (inside ? O_NOFOLLOW : 0))),
      error(fd >= 0 ? 0 : errno) {
    struct stat st;
    if (inside && error == ENOTDIR && fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        error = ELOOP;
    }
}

OPEN_FOLDER::~OPEN_FOLDER() {
    if (fd >= 0) {
        close(fd);
    }
}

// Three looks at most: a name taken between a look and the rename each time is someone's
// doing, and the write fails rather than racing it for ever.
int write_durable_in(int folder_fd, const std::string& name, std::span<const uint8_t> bytes) {
    struct stat st;
    bool free;
    if (int refused = look_at(folder_fd, name, &st, &free)) {
        return refused;
    }
    std::string temporary;
    int fd = create_hidden(folder_fd, hidden_stem(name), free ? nullptr : &st, &temporary);
    if (fd < 0) {
        return errno;
    }
    int error = fill_and_close(fd, bytes);
    for (int look = 1; error == 0; ++look) {
        error = put_in(folder_fd, temporary, name, free);
        if (error == EEXIST && look < 3) {
            error = look_at(folder_fd, name, &st, &free);
        } else {
            break;
        }
    }
    if (error != 0) {
        unlinkat(folder_fd, temporary.c_str(), 0);
        return error;
    }
    return sync_folder_fd(folder_fd);
}
