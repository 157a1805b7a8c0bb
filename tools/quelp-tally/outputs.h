// Where the results go: files that are never one of the files read, under any name, and that
// are replaced whole, so that a run that fails leaves the previous results as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quelp {

// A file by device and inode: the same file under any of its names.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
    static FileId of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }
};
// A file that this run writes, so that no file read is one of them.
struct WrittenFile {
    FileId id;
    std::string path;
};

struct Output {
    std::string path;
    std::string text;
    bool operator==(const Output&) const = default;
};

// The file that `path` names, through any links, when there is one.
std::optional<FileId> file_id(const std::string& path);
// The outputs as they are now, to be compared with every file read: an output that does not
// exist yet is no file read either. Throws FormatError for an output that is not a regular
// file (a device, a FIFO, a folder, a link to nowhere) and for one named twice.
std::vector<WrittenFile> output_files(const std::vector<std::string>& paths);
// Throws FormatError when the file `id`, just read from `path` as `kind` ("the key list"), is
// one of the outputs. The message is made only then: every ballot is checked.
void check_not_written(const std::vector<WrittenFile>& outputs, const FileId& id, const char* kind,
                       const std::string& path);
// Every output to a temporary file beside it, synced; then, only when all are complete, each
// renamed over its target. Throws FormatError naming the file, leaving the targets untouched.
// A link is written through: its file is replaced, the link stays.
void write_outputs(const std::vector<Output>& outputs);

} // namespace quelp
