// The results' files: identities to tell an output from every file read, and replacement by
// rename, which a reader (the beamer's browser, a second tally) sees as all or nothing.
#include "tools/quelp-tally/outputs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelp {

namespace {

[[noreturn]] void fail(const std::string& path, int error) {
    throw FormatError(path + ": " + std::strerror(error));
}

// The file an output replaces: a link's file, or the name itself while there is none.
std::string target_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return path;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        throw FormatError(path + ": a link to a file that does not exist");
    }
    std::string target = real;
    std::free(real);
    return target;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An existing file keeps its permissions; a new one gets what the umask allows.
mode_t mode_for(const std::string& target) {
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        return st.st_mode & 0777;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// A hidden name beside the target that no walk takes for a ballot.
int create_temporary(const std::string& target, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = folder_of(target) + "/." + base_of(target) + ".tmp" + std::to_string(::getpid()) +
               "-" + std::to_string(attempt);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
}

struct Temporary {
    std::string target;
    std::string name;
};

// The text in a new file beside the target, synced to disk.
Temporary write_temporary(const Output& output) {
    Temporary temp{target_of(output.path), {}};
    int fd = create_temporary(temp.target, temp.name);
    if (fd < 0) {
        fail(output.path, errno);
    }
    int error = 0;
    if (::fchmod(fd, mode_for(temp.target)) != 0 || !write_all(fd, output.text) ||
        ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && !error) {
        error = errno;
    }
    if (error) {
        ::unlink(temp.name.c_str());
        fail(output.path, error);
    }
    return temp;
}

// The renames made durable: their folders synced.
void sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::optional<FileId> file_id(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId::of(st);
}

std::vector<WrittenFile> output_files(const std::vector<std::string>& paths) {
    std::vector<WrittenFile> outputs;
    std::vector<std::string> targets;
    for (const std::string& path : paths) {
        if (path.empty()) {
            continue;
        }
        std::string target = target_of(path);
        for (const std::string& other : targets) {
            if (other == target) {
                throw FormatError(path + ": named for two outputs");
            }
        }
        targets.push_back(target);
        struct stat st;
        if (::stat(target.c_str(), &st) != 0) {
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            throw FormatError(path + ": not a regular file; results go to one");
        }
        const FileId id = FileId::of(st);
        for (const WrittenFile& out : outputs) {
            if (out.id == id) {
                throw FormatError(path + ": named for two outputs");
            }
        }
        outputs.push_back({id, path});
    }
    return outputs;
}

void check_not_written(const std::vector<WrittenFile>& outputs, const FileId& id, const char* kind,
                       const std::string& path) {
    for (const WrittenFile& out : outputs) {
        if (out.id == id) {
            throw FormatError(out.path + ": is " + kind + " " + path +
                              "; results are never written over a file they are read from");
        }
    }
}

void write_outputs(const std::vector<Output>& outputs) {
    std::vector<Temporary> temps;
    try {
        for (const Output& output : outputs) {
            temps.push_back(write_temporary(output));
        }
    } catch (const FormatError&) {
        for (const Temporary& temp : temps) {
            ::unlink(temp.name.c_str());
        }
        throw;
    }
    for (size_t i = 0; i < temps.size(); ++i) {
        if (::rename(temps[i].name.c_str(), temps[i].target.c_str()) != 0) {
            int error = errno;
            for (size_t j = i; j < temps.size(); ++j) {
                ::unlink(temps[j].name.c_str());
            }
            fail(outputs[i].path, error);
        }
    }
    for (const Temporary& temp : temps) {
        sync_folder(folder_of(temp.target));
    }
}

} // namespace quelp
