// POSIX file operations for the kiosk's ballots; every failure comes back as its errno so the
// caller can tell a folder out of reach from a full one.
#include "kiosk/disk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "formats/data_file.h"

// The data files' reader: the same refusal of FIFOs, devices and folders as the terminal's.
int read_file(const std::string& path, std::vector<uint8_t>* bytes, size_t max_bytes) {
    if (read_data_file(path.c_str(), bytes, max_bytes) == 0) {
        return 0;
    }
    int error = errno;
    bytes->clear(); // a read that failed half way leaves nothing to mistake for a ballot
    return error;
}

// The kiosk names its temporaries itself (the share's one per terminal): the durable
// writer's steps after the naming.
int write_synced(const std::string& path, const std::vector<uint8_t>& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    int error = write_all(fd, bytes, 0);
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

std::vector<std::string> names_ending(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

std::string absolute_path(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}
