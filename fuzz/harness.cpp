// The fuzz targets' shared harness: scratch folder, property checks, captured standard error.
#include "fuzz/harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int report_fd = 2; // the standard error the process started with
std::string folder;
// Kept as descriptors so that fchdir can switch between the two folders whatever the current one
// is. Both stay -1 until fuzz_setup opens them, which fuzz_failed tests for home_fd.
int folder_fd = -1, home_fd = -1;

// Writes straight to the descriptor, past stdio's buffers, because fuzz_failed aborts right after.
// A short write continues from where it stopped; an error drops the rest.
void say(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(report_fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += size_t(n);
    }
}

// Runs at normal exit through atexit, and from fuzz_failed directly, since abort runs no exit
// handlers.
void leave_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void fuzz_setup() {
    // The duplicate keeps pointing at the original standard error while stderr_of redirects
    // descriptor 2. If dup fails, report_fd stays 2.
    int fd = dup(2);
    if (fd >= 0) {
        report_fd = fd;
        __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(fd)));
    }
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string name = base + "/quelp-fuzz-XXXXXX";
    // mkdtemp replaces the X's inside name itself, so name holds the real path only from here on.
    if (!mkdtemp(name.data()) || (folder_fd = open(name.c_str(), O_RDONLY | O_DIRECTORY)) < 0 ||
        (home_fd = open(".", O_RDONLY | O_DIRECTORY)) < 0) {
        say("fuzz setup: no scratch folder: " + std::string(std::strerror(errno)) + "\n");
        std::abort();
    }
    folder = name;
    std::atexit(leave_folder);
}

} // namespace

// libFuzzer writes the input where its artifact prefix says, relative to the folder it was
// started in: the scratch folder is left, and removed, first.
void fuzz_failed(const char* what, const char* file, int line, const std::string& message) {
    say(std::string("fuzz property broken at ") + file + ":" + std::to_string(line) + ": " + what +
        (message.empty() ? "" : "\n  " + message) + "\n");
    if (home_fd >= 0 && fchdir(home_fd) == 0) {
        leave_folder();
    }
    std::abort();
}

// The default for a target with nothing to prepare; a target's own definition replaces it.
__attribute__((weak)) void fuzz_prepare() {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    fuzz_prepare();
    return 0;
}

SCRATCH_FOLDER::SCRATCH_FOLDER() {
    FUZZ_CHECK(fchdir(folder_fd) == 0);
}

SCRATCH_FOLDER::~SCRATCH_FOLDER() {
    FUZZ_CHECK(fchdir(home_fd) == 0);
}

void put_file(const std::string& name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    FUZZ_CHECK_MSG(f != nullptr, name + ": " + std::strerror(errno));
    // An empty file skips fwrite, as an empty vector's data pointer may be null.
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

void put_file(const std::string& name, const std::string& text) {
    put_file(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void put_file(const std::string& name, const Bytes& bytes) {
    put_file(name, bytes.data(), bytes.size());
}

Bytes file_bytes(const std::string& name) {
    Bytes bytes;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    FUZZ_CHECK_MSG(f != nullptr, name + ": " + std::strerror(errno));
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
    return bytes;
}

bool file_exists(const std::string& name) {
    return access(name.c_str(), F_OK) == 0;
}

void remove_all(const std::string& name) {
    std::error_code ignored;
    std::filesystem::remove_all(name, ignored);
}

std::string stderr_of(const std::function<void()>& run) {
    // A memory file takes output of any length with nobody reading it; a pipe would block once
    // full.
    int capture = memfd_create("stderr", MFD_CLOEXEC);
    int saved = dup(2);
    FUZZ_CHECK(capture >= 0 && saved >= 0);
    // Text buffered before the run belongs to the old descriptor, so it is flushed before the
    // switch. The second flush, after the run, puts stdio's remaining text into the capture before
    // descriptor 2 is restored.
    std::fflush(stderr);
    dup2(capture, 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    // The writes left the file offset at the end, so pread names its own, starting at 0 and
    // growing with the text.
    for (ssize_t n; (n = pread(capture, buffer, sizeof buffer, off_t(text.size()))) > 0;) {
        text.append(buffer, size_t(n));
    }
    close(capture);
    return text;
}

// "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string named_line(const std::string& complaint, const std::string& head,
                       const std::string& text, size_t* number) {
    FUZZ_CHECK_MSG(complaint.rfind(head, 0) == 0, complaint);
    const std::vector<std::string> lines = lines_of(text);
    size_t at = head.size(), n = 0;
    // No more digits than a line number of text can have: n cannot overflow.
    while (at < complaint.size() && complaint[at] >= '0' && complaint[at] <= '9' &&
           n <= lines.size()) {
        n = n * 10 + size_t(complaint[at++] - '0');
    }
    // At least one digit must have been read. With head "quelp: script.txt:", the complaint
    // "quelp: script.txt:12: what" gives n = 12, and lines[11] is returned.
    FUZZ_CHECK_MSG(at > head.size() && complaint.compare(at, 2, ": ") == 0, complaint);
    FUZZ_CHECK_MSG(n >= 1 && n <= lines.size(), complaint);
    if (number) {
        *number = n;
    }
    return lines[n - 1];
}

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte sets the length. 0 marks bytes that cannot lead: continuation bytes, 0xc0
        // and 0xc1 (overlong forms only), and 0xf5 upwards (beyond U+10FFFF).
        size_t length = c < 0x80                ? 1
                        : c >= 0xc2 && c < 0xe0 ? 2
                        : c >= 0xe0 && c < 0xf0 ? 3
                        : c >= 0xf0 && c < 0xf5 ? 4
                                                : 0;
        if (!length || i + length > s.size()) {
            return false;
        }
        // The mask strips the length bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. Bytes e2 82
        // ac go 0x2, 0x82, 0x20ac.
        uint32_t code = length == 1 ? c : c & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3f);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // The least value for each length catches the overlong forms that the lead byte lets
        // through: e0 80 80 decodes to 0, below 0x800.
        if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Past the end every read gives 0, so a short input still fills all of a target's values.
uint8_t FUZZ_INPUT::u8() {
    return at_ < size_ ? data_[at_++] : 0;
}

uint16_t FUZZ_INPUT::u16() {
    // The low byte is read in a statement of its own, since the operands of | have no fixed order.
    // Bytes 34 12 give 0x1234.
    uint16_t lo = u8();
    return uint16_t(lo | u8() << 8);
}

uint32_t FUZZ_INPUT::u32() {
    uint32_t lo = u16();
    return lo | uint32_t(u16()) << 16;
}

Bytes FUZZ_INPUT::bytes(size_t n) {
    // Clamping keeps at_ within size_, so the subtraction in left() cannot wrap.
    n = std::min(n, left());
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
}

Bytes FUZZ_INPUT::rest() {
    return bytes(left());
}

STRIP_HEADER strip_header(const Bytes& file) {
    STRIP_HEADER h{};
    if (file.size() >= sizeof h) {
        std::memcpy(&h, file.data(), sizeof h);
    }
    return h;
}
