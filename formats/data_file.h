// The one way the terminal and the tools read a data file: whole, and only a regular file.
// The file is opened without blocking, so a FIFO or a device in its place is refused instead
// of hanging the reader; a folder holds no data either. A failure leaves its reason, one line
// that begins with the file's name, for data_error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Opens fname with flags (O_RDONLY or O_RDWR) if it is a regular file; the handle, or -1
// with errno set (EISDIR for a folder, EINVAL for anything else that is no regular file).
int open_data_file(const char* fname, int flags);
// The first max_bytes of fname, or all of it when it is shorter; 0, or -1.
int read_data_file(const char* fname, std::vector<uint8_t>* bytes, size_t max_bytes);
// The same for name in the folder open as folder_fd, never through a link: a link there fails
// with ELOOP, as a file that lies elsewhere.
int read_data_file_in(int folder_fd, const char* name, std::vector<uint8_t>* bytes,
                      size_t max_bytes);
// Up to size bytes from fd, fewer only where the file ends; a signal does not end the read.
// The count, or -1 with errno set (data_error() is left alone).
ssize_t read_all(int fd, uint8_t* bytes, size_t size);
// Why the last call failed, e.g. "quelp.bft: Is a directory".
const char* data_error();
// Sets data_error() to "fname: what" and returns -1, for a loader's own checks.
int data_failure(const char* fname, const std::string& what);
// What an errno of a file call means in a report: strerror, but "a link, not followed" for the
// ELOOP of a read or write that never goes through a link.
std::string file_error_text(int error);
