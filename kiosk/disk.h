// The few file operations the kiosk's ballots need, each as durable as the disk makes it:
// whole reads, writes that reach the disk before they count, and the durable writer's steps
// (renames whose folder is synced) from formats/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/durable_file.h"

// 0 and the bytes of a regular file (at most max_bytes), or the errno of the failure.
int read_file(const std::string& path, std::vector<uint8_t>* bytes, size_t max_bytes = 1 << 20);
// Writes bytes to path (created or truncated) and fsyncs it; 0 or the errno.
int write_synced(const std::string& path, const std::vector<uint8_t>& bytes);
// The names of a folder's entries that end with suffix; empty when it cannot be read.
std::vector<std::string> names_ending(const std::string& folder, const std::string& suffix);
// path made absolute against the current directory.
std::string absolute_path(const std::string& path);
