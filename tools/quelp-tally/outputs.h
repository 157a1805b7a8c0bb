// Where the results go: files that are never one of the files read, under any name, and that
// are replaced whole, so that a run that fails leaves the previous results as they were.
#pragma once

#include "tools/quelp-tally/tally.h"

#include <optional>
#include <string>
#include <vector>

namespace quelp {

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
// Every output to a temporary file beside it, synced; then, only when all are complete, each
// renamed over its target. Throws FormatError naming the file, leaving the targets untouched.
// A link is written through: its file is replaced, the link stays.
void write_outputs(const std::vector<Output>& outputs);

} // namespace quelp
