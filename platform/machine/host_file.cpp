// Files the machine reads whole from the host: the sound kit's modules and the input script.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine/machine.h"

// The type check uses the open descriptor, so it describes the very file that is read. problem
// stays empty as long as all is well; once set, it skips or ends the reading, and the descriptor
// is closed on either path.
std::string read_host_file(const char* path, std::string* bytes) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat st;
    std::string problem;
    if (fstat(fd, &st) != 0) {
        problem = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        problem = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    }
    char chunk[16384];
    ssize_t got = 0;
    // Ends at a read of 0, the end of the file. An interrupted read sets no problem and is tried
    // again.
    while (problem.empty() && (got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno != EINTR) {
            problem = std::strerror(errno);
        } else if (got > 0) {
            bytes->append(chunk, size_t(got));
        }
    }
    close(fd);
    return problem;
}
