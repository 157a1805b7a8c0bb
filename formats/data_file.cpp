// Reading a data file whole, with one error contract for every loader.
#include "formats/data_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string last_error;

// errno is kept, so that a caller can still tell a missing file from the rest.
int errno_failure(const char* fname) {
    int error = errno;
    data_failure(fname, std::strerror(error));
    errno = error;
    return -1;
}

// open_data_file's work, from a folder's descriptor, with the stat it checked the file by.
int open_regular(int folder_fd, const char* fname, int flags, struct stat* st) {
    int fd = openat(folder_fd, fname, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP && (flags & O_NOFOLLOW)) {
        data_failure(fname, file_error_text(ELOOP));
        errno = ELOOP;
        return -1;
    }
    if (fd < 0) {
        return errno_failure(fname);
    }
    if (fstat(fd, st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return errno_failure(fname);
    }
    if (!S_ISREG(st->st_mode)) {
        close(fd);
        if (S_ISDIR(st->st_mode)) {
            errno = EISDIR;
            return errno_failure(fname);
        }
        // Set after the message is made, which may touch errno, as the callers read it.
        data_failure(fname, "is not a regular file");
        errno = EINVAL;
        return -1;
    }
    // A regular file never blocks; later reads and writes wait as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int read_regular(int folder_fd, const char* fname, int flags, std::vector<uint8_t>* bytes,
                 size_t max_bytes) {
    struct stat st;
    int fd = open_regular(folder_fd, fname, flags, &st);
    if (fd < 0) {
        return -1;
    }
    bytes->resize(std::min(size_t(st.st_size), max_bytes));
    // A file that shrunk while we read: what was there is what we have.
    ssize_t got = read_all(fd, bytes->data(), bytes->size());
    if (got < 0) {
        errno_failure(fname);
        close(fd);
        return -1;
    }
    close(fd);
    bytes->resize(size_t(got));
    return 0;
}

} // namespace

int data_failure(const char* fname, const std::string& what) {
    last_error = std::string(fname) + ": " + what;
    return -1;
}

const char* data_error() {
    return last_error.c_str();
}

std::string file_error_text(int error) {
    return error == ELOOP ? "a link, not followed" : std::strerror(error);
}

int open_data_file(const char* fname, int flags) {
    struct stat st;
    return open_regular(AT_FDCWD, fname, flags, &st);
}

ssize_t read_all(int fd, uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += size_t(got);
    }
    return ssize_t(done);
}

int read_data_file(const char* fname, std::vector<uint8_t>* bytes, size_t max_bytes) {
    return read_regular(AT_FDCWD, fname, O_RDONLY, bytes, max_bytes);
}

int read_data_file_in(int folder_fd, const char* name, std::vector<uint8_t>* bytes,
                      size_t max_bytes) {
    return read_regular(folder_fd, name, O_RDONLY | O_NOFOLLOW, bytes, max_bytes);
}
