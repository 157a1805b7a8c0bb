// The test programs' own link, linkat, renameat2, rename, renameat, unlink and unlinkat, which
// the code under test calls in place of the C library's: each waits while it is held, then
// answers the refusal in force, or passes the call on.
#include "tests/refused_calls.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// The errno each call fails with; 0 passes it on. Shared with a job's process forked meanwhile.
std::array<std::atomic<int>, 4> refusals;
// The calls held, and the file that lets them go on once it is made.
std::array<std::atomic<bool>, 4> holds;
char held_until[4096];

// The call's answer: after its hold, if any, the refusal in force.
int refusal(FILE_CALL call) {
    while (holds[size_t(call)].load() && access(held_until, F_OK) != 0) {
        usleep(10000);
    }
    return refusals[size_t(call)].load();
}

// The C library's own call of that name.
template <typename CALL> CALL* next(const char* name) {
    return reinterpret_cast<CALL*>(dlsym(RTLD_NEXT, name));
}

int refuse(int error) {
    errno = error;
    return -1;
}

} // namespace

REFUSED_CALLS::REFUSED_CALLS(std::initializer_list<FILE_CALL> calls, int error) : calls_(calls) {
    for (FILE_CALL call : calls_) {
        refusals[size_t(call)] = error;
    }
}

REFUSED_CALLS::~REFUSED_CALLS() {
    for (FILE_CALL call : calls_) {
        refusals[size_t(call)] = 0;
    }
}

HELD_CALLS::HELD_CALLS(std::initializer_list<FILE_CALL> calls, const std::string& until)
    : calls_(calls) {
    std::snprintf(held_until, sizeof held_until, "%s", until.c_str());
    for (FILE_CALL call : calls_) {
        holds[size_t(call)] = true;
    }
}

HELD_CALLS::~HELD_CALLS() {
    for (FILE_CALL call : calls_) {
        holds[size_t(call)] = false;
    }
}

extern "C" int link(const char* from, const char* to) noexcept {
    if (int error = refusal(FILE_CALL::LINK)) {
        return refuse(error);
    }
    static auto* real = next<int(const char*, const char*)>("link");
    return real(from, to);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
    if (int error = refusal(FILE_CALL::LINK)) {
        return refuse(error);
    }
    static auto* real = next<int(int, const char*, int, const char*, int)>("linkat");
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
    if (int error = refusal(FILE_CALL::RENAMEAT2)) {
        return refuse(error);
    }
    static auto* real = next<int(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (int error = refusal(FILE_CALL::RENAME)) {
        return refuse(error);
    }
    static auto* real = next<int(const char*, const char*)>("rename");
    return real(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    if (int error = refusal(FILE_CALL::RENAME)) {
        return refuse(error);
    }
    static auto* real = next<int(int, const char*, int, const char*)>("renameat");
    return real(from_dir, from, to_dir, to);
}

extern "C" int unlinkat(int dir, const char* path, int flags) noexcept {
    if (int error = refusal(FILE_CALL::UNLINK)) {
        return refuse(error);
    }
    static auto* real = next<int(int, const char*, int)>("unlinkat");
    return real(dir, path, flags);
}

extern "C" int unlink(const char* path) noexcept {
    if (int error = refusal(FILE_CALL::UNLINK)) {
        return refuse(error);
    }
    static auto* real = next<int(const char*)>("unlink");
    return real(path);
}
