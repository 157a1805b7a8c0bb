// The few file operations the kiosk's ballots need, each as durable as the disk makes it:
// whole reads, writes that reach the disk before they count, and the durable writer's steps
// (renames whose folder is synced) from formats/. The bottom of the kiosk's store: it knows
// files and folders, nothing of ballots.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <vector>

#include "formats/durable_file.h"

// A file descriptor owned: closed when it goes, so no path of a caller can leak it.
class FD {
  public:
    explicit FD(int fd = -1) : fd_(fd) {}
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
    ~FD();
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Closes it now: 0, or the errno of close (a network share may report a failed write
    // only there).
    int close_now();

  private:
    int fd_;
};

// 0 and the bytes of a regular file (at most max_bytes), or the errno of the failure, bytes then
// empty; a link is followed, as the data set's files are linked.
int read_whole(const std::string& path, std::vector<uint8_t>* bytes, size_t max_bytes = 1 << 20);
// The same for a file of the ballot folder or the spool, which anyone reaching the share can
// plant a link in place of: never read through a link (ELOOP), from folder_fd when given.
int read_own(const std::string& path, std::vector<uint8_t>* bytes, size_t max_bytes = 1 << 20,
             int folder_fd = AT_FDCWD);
// Writes bytes to a new file at path and fsyncs it: whatever stood there goes first, a link as a
// link, so that no write goes through one; from folder_fd when given. 0 or the errno.
int write_synced(const std::string& path, const std::vector<uint8_t>& bytes,
                 int folder_fd = AT_FDCWD);
// The names of a folder's entries that end with suffix; 0 or the errno of the listing.
int list_names(const std::string& folder, const std::string& suffix,
               std::vector<std::string>* names);
// The same for the folder open as folder_fd, which stays open.
int list_names_in(int folder_fd, const std::string& suffix, std::vector<std::string>* names);
// The same where a folder that cannot be listed has no names.
std::vector<std::string> names_ending(const std::string& folder, const std::string& suffix);
// path made absolute against the current directory.
std::string absolute_path(const std::string& path);
