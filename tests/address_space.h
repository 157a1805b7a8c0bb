// For tests that run short of memory on purpose, in a death test's child so that the limit
// binds that process alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

// Leaves the process room bytes of address space beyond what it uses now.
inline void limit_address_space(rlim_t room) {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_TRUE(statm && std::fscanf(statm, "%ld", &pages) == 1);
    std::fclose(statm);
    rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + room;
    rlimit both{limit, limit};
    setrlimit(RLIMIT_AS, &both);
}
