// What every fuzz target shares: a scratch folder of its own to write data files in, the check
// that ends the run on a broken property (libFuzzer keeps the input), and standard error caught
// around the code that reports there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/formats.h"

using Bytes = std::vector<uint8_t>;

// Says which property broke, then aborts, which libFuzzer takes for a crash.
#define FUZZ_CHECK(cond) ((cond) ? void(0) : fuzz_failed(#cond, __FILE__, __LINE__, std::string()))
#define FUZZ_CHECK_MSG(cond, message)                                                              \
    ((cond) ? void(0) : fuzz_failed(#cond, __FILE__, __LINE__, (message)))
[[noreturn]] void fuzz_failed(const char* what, const char* file, int line,
                              const std::string& message);

// libFuzzer's LLVMFuzzerInitialize is the harness's, once for every target: sanitizer reports
// go to the standard error the process started with, whatever stderr_of does to descriptor 2,
// and a new folder of the process's own is made (under /dev/shm when there is one); then the
// target's fuzz_prepare, for what it keeps from input to input. A target with nothing to
// prepare defines none.
void fuzz_prepare();

// While one lives, the current folder is the scratch folder, as the terminal works in its
// current folder; libFuzzer's own files (corpus, artifacts) are read and written outside.
class SCRATCH_FOLDER {
  public:
    SCRATCH_FOLDER();
    ~SCRATCH_FOLDER();
    SCRATCH_FOLDER(const SCRATCH_FOLDER&) = delete;
    SCRATCH_FOLDER& operator=(const SCRATCH_FOLDER&) = delete;
};

void put_file(const std::string& name, const uint8_t* data, size_t size);
void put_file(const std::string& name, const std::string& text);
void put_file(const std::string& name, const Bytes& bytes);
Bytes file_bytes(const std::string& name);
bool file_exists(const std::string& name);
// Removes a file or a whole folder, if there is one.
void remove_all(const std::string& name);

// What `run` wrote to standard error (descriptor 2, and stderr flushed).
std::string stderr_of(const std::function<void()>& run);

// Splits text at '\n' into its lines (a last line without '\n' counts).
std::vector<std::string> lines_of(const std::string& text);
// The line of `text` that a complaint "HEAD:N: what" names, once checked that the complaint
// starts with head, that N is the number of one of text's lines and that ": " follows it.
std::string named_line(const std::string& complaint, const std::string& head,
                       const std::string& text, size_t* number = nullptr);
// True when s is well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string& s);

// A font file's strip header as it stands at the front; zero for a file too short to hold one.
STRIP_HEADER strip_header(const Bytes& file);

// Reads the little-endian values at the front of a fuzz input, then gives what is left.
class FUZZ_INPUT {
  public:
    FUZZ_INPUT(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    // The next n bytes, fewer at the end.
    Bytes bytes(size_t n);
    Bytes rest();
    size_t left() const { return size_ - at_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
