// Files written whole or not at all, for every program that replaces one: the bytes go to a
// new file beside the target, reach the disk, and only then take the target's name, whose
// folder is synced in turn. A cut at any moment leaves the old file or the new one, never half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

// The durable writer: 0 when target holds exactly bytes, on the disk; else the errno, with
// target as it was and nothing left beside it. A file replaced keeps its permissions; a new
// one gets what the umask allows; a link is written through (its file replaced, the link kept).
// A target that is no regular file is left alone: EISDIR for a folder, EINVAL for the rest.
int write_durable(const std::string& path, std::span<const uint8_t> bytes);
// The same for name in a folder that others write too (the ballot folder), from the folder's
// descriptor and never through a link: a link in name's place is refused with ELOOP (EISDIR
// for a folder, EINVAL for the rest that is no regular file), and a name that was free is
// taken only while it still is, or looked at again.
int write_durable_in(int folder_fd, const std::string& name, std::span<const uint8_t> bytes);

// A folder open for the calls made from its descriptor, closed with it; error is the errno of
// one that could not be opened. One inside a folder that others write too (the ballot folder)
// is never reached through a link: ELOOP for a link in its place.
struct OPEN_FOLDER {
    OPEN_FOLDER(int parent_fd, const char* name, bool inside);
    ~OPEN_FOLDER();
    OPEN_FOLDER(const OPEN_FOLDER&) = delete;
    OPEN_FOLDER& operator=(const OPEN_FOLDER&) = delete;
    int fd;
    int error;
};

// Its steps, for a writer that puts the file in place its own way (several at once, or never
// over an existing one).
// bytes in a new file beside target, synced and closed: 0 with its name in *name, or the errno
// with nothing left behind.
int write_beside(const std::string& target, std::span<const uint8_t> bytes, std::string* name);
// A new file beside target under a hidden name of its own, which no walk of the folder takes
// for target or for any file it looks for: the handle (read and write) with the name in *name,
// or -1 with errno set.
int create_beside(const std::string& target, std::string* name);
// All of bytes to fd at offset at: a signal does not end the write, and a write that makes no
// progress fails with ENOSPC. 0 or the errno.
int write_all(int fd, std::span<const uint8_t> bytes, off_t at);
// rename, then the folder of to synced; 0 or the errno.
int rename_synced(const std::string& from, const std::string& to);
// unlink, then its folder synced; 0 (a file already gone included) or the errno.
int unlink_synced(const std::string& path);
// The folder path inside the folder open as parent_fd (AT_FDCWD: the current one), made with
// mode when it is missing (*made set, when given: a caller that needs it to survive a power cut
// syncs the folder it was made in). One inside a folder that others write too (inside) is never
// a link: ELOOP for a link in its place; ENOTDIR for anything else that is no folder. 0 or the
// errno.
int make_folder_in(int parent_fd, const std::string& path, mode_t mode, bool inside,
                   bool* made = nullptr);
// fsync of a folder, so that a rename or an unlink in it survives a power cut; 0 or the errno.
// A file system that cannot sync a folder (EINVAL) counts as done.
int sync_folder(const std::string& folder);
// The same for a folder open as fd.
int sync_folder_fd(int fd);
// The folder that holds path: "." for a bare name, "/" for a name at the root.
std::string folder_of(const std::string& path);
