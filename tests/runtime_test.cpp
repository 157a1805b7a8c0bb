// The run time's programs: the status that reaches whoever started one, wherever in it the end
// came from, and the memory it leaves behind, freed when it ends.
#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <string>

#include "platform/runtime.h"
#include "tests/address_space.h"

namespace {

int destroyed;

// Something a program holds on its stack when it ends.
struct GUARD {
    ~GUARD() { ++destroyed; }
};

int reached_after_exit;

void exit_from_below(int code) {
    GUARD guard;
    program_exit(code);
}

int returns_twice_its_count(int argcount) {
    return 2 * argcount;
}

int exits_deep_inside(int argcount) {
    GUARD guard;
    exit_from_below(argcount + 1);
    ++reached_after_exit;
    return 0;
}

int exits_at_once(int) {
    program_exit(0);
}

// The inner program's end comes back here, and this one goes on.
int runs_an_exiting_program(int argcount) {
    return run_program(exits_deep_inside, argcount) * 10;
}

struct STATUS_CASE {
    const char* what;
    int (*program)(int);
    int argcount;
    int status;
    int destroyed;
};

class RunProgram : public ::testing::TestWithParam<STATUS_CASE> {};

TEST_P(RunProgram, GivesBackTheProgramsStatus) {
    const STATUS_CASE& c = GetParam();
    destroyed = 0;
    reached_after_exit = 0;
    EXPECT_EQ(run_program(c.program, c.argcount), c.status);
    EXPECT_EQ(destroyed, c.destroyed) << "what the program held on its stack is let go";
    EXPECT_EQ(reached_after_exit, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RunProgram,
    ::testing::Values(STATUS_CASE{"returned", returns_twice_its_count, 21, 42, 0},
                      STATUS_CASE{"exit_deep_inside", exits_deep_inside, 19, 20, 2},
                      STATUS_CASE{"exit_with_zero", exits_at_once, 5, 0, 0},
                      STATUS_CASE{"nested_exit", runs_an_exiting_program, 2, 30, 2}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ProgramExit, OutsideAnyProgramEndsTheProcess) {
    EXPECT_EXIT(program_exit(7), ::testing::ExitedWithCode(7), "");
}

// The bytes the allocator has handed out and not taken back; exact for blocks above the sizes
// it caches for reuse (1 KiB), which is why the programs below take no smaller ones. Under
// AddressSanitizer its own allocator keeps the count.
#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();
size_t heap_in_use() {
    return __sanitizer_get_current_allocated_bytes();
}
#else
size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif

void* filled_block(size_t size) {
    void* block = xmalloc(size);
    std::memset(block, 0xA5, size);
    return block;
}

// Takes blocks of many sizes (one of them mapped on its own), frees every third, keeps the
// rest; its inner program does the same.
int leaves_blocks_behind(int inner) {
    void* blocks[30];
    for (int i = 0; i < 30; ++i) {
        blocks[i] = filled_block(i == 7 ? size_t(4) << 20 : 2048 + 1000 * size_t(i));
    }
    for (int i = 0; i < 30; i += 3) {
        xfree(blocks[i]);
    }
    return inner ? run_program(leaves_blocks_behind, 0) : 0;
}

TEST(ProgramMemory, WhatTheProgramLeftIsFreedAndNothingElse) {
    void* before_it = filled_block(5000);
    const size_t in_use = heap_in_use();
    ASSERT_EQ(run_program(leaves_blocks_behind, 1), 0);
    EXPECT_EQ(heap_in_use(), in_use);
    xfree(before_it); // still the caller's, and freed once
    EXPECT_LT(heap_in_use(), in_use);
}

// A program that ends through program_exit leaves its memory as one that returns does.
int exits_with_blocks_taken(int) {
    filled_block(100000);
    filled_block(3000);
    program_exit(4);
}

TEST(ProgramMemory, IsFreedWhenTheProgramExits) {
    const size_t in_use = heap_in_use();
    ASSERT_EQ(run_program(exits_with_blocks_taken, 0), 4);
    EXPECT_EQ(heap_in_use(), in_use);
}

// 32 MiB a run, so without reclaiming the tenth run would find no memory left.
int leaks_32_mib(int) {
    for (int i = 0; i < 8; ++i) {
        xmalloc(size_t(4) << 20);
    }
    return 0;
}

// AddressSanitizer holds freed blocks back from reuse, up to its quarantine of 256 MiB, so
// the room of one run has that on top; 40 runs without reclaiming still need four times more.
#ifdef __SANITIZE_ADDRESS__
constexpr rlim_t HELD_BACK = rlim_t(256) << 20;
#else
constexpr rlim_t HELD_BACK = 0;
#endif

void many_runs_in_little_memory() {
    limit_address_space((rlim_t(64) << 20) + HELD_BACK);
    for (int run = 0; run < 40; ++run) {
        if (run_program(leaks_32_mib, 0) != 0) {
            std::exit(3);
        }
    }
    std::exit(0);
}

TEST(ProgramMemory, ManyProgramsRunInTheMemoryOfOne) {
    EXPECT_EXIT(many_runs_in_little_memory(), ::testing::ExitedWithCode(0), "");
}

} // namespace
