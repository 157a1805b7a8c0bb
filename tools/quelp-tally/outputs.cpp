// The results' files: identities to tell an output from every file read, and replacement by
// rename, which a reader (the beamer's browser, a second tally) sees as all or nothing.
#include "tools/quelp-tally/outputs.h"

#include "tools/common/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/durable_file.h"

namespace quelp {

namespace {

// Takes the error number as an argument, since errno could change while the message is built.
[[noreturn]] void fail(const std::string& path, int error) {
    throw FormatError(path + ": " + std::strerror(error));
}

// The file an output replaces: a link's file, or the name itself while there is none.
std::string target_of(const std::string& path) {
    // lstat sees the link itself, so a link whose file is missing goes on to be refused below.
    // stat would report it as absent, and the rename would then replace the link.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return path;
    }
    // realpath allocates this buffer, so it is freed once copied.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        throw FormatError(path + ": a link to a file that does not exist");
    }
    std::string target = real;
    std::free(real);
    return target;
}

// Has no destructor that removes the file: write_outputs must rename or unlink each one it holds.
struct Temporary {
    std::string target;
    std::string name;
};

// The text in a new file beside the target, synced to disk.
Temporary write_temporary(const Output& output) {
    Temporary temp{target_of(output.path), {}};
    const auto* bytes = reinterpret_cast<const uint8_t*>(output.text.data());
    // The message names the path as given, not the file a link led to.
    if (int error = write_beside(temp.target, {bytes, output.text.size()}, &temp.name)) {
        fail(output.path, error);
    }
    return temp;
}

} // namespace

// stat follows links, so a link and its file give the same identity.
std::optional<FileId> file_id(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId::of(st);
}

// Returns only the outputs that exist already, as a new one has no identity yet that a file read
// could share.
std::vector<WrittenFile> output_files(const std::vector<std::string>& paths) {
    std::vector<WrittenFile> outputs;
    std::vector<std::string> targets;
    for (const std::string& path : paths) {
        if (path.empty()) {
            continue;
        }
        std::string target = target_of(path);
        // Names catch one new file given twice; the identities below catch two hard links to one
        // file.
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
        // The rename would put a plain file in place of a device such as /dev/null.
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

// Every text is on disk before the first rename, so a full disk leaves all the old results
// standing.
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
            // Saved before unlink can change errno. Outputs before i are already replaced and stay
            // so: when the second of two fails, the first is new and the second old.
            int error = errno;
            for (size_t j = i; j < temps.size(); ++j) {
                ::unlink(temps[j].name.c_str());
            }
            fail(outputs[i].path, error);
        }
    }
    // A rename is sure to outlast a power cut only once its folder is synced.
    for (const Temporary& temp : temps) {
        sync_folder(folder_of(temp.target));
    }
}

} // namespace quelp
