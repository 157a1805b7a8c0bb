// Allocation that ends the process instead of failing, as the whole system expects, and the
// programs that own what they allocate: each block sits in its program's list until freed.
#include "platform/runtime.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace {

[[noreturn]] void out_of_memory() {
    static const char message[] = "Fatal: malloc returned NULL\r\n";
    // write(2) needs no memory, which is what just ran out.
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

// The header in front of every block: its place in a ring of the blocks of one program. A
// block taken outside any program is a ring of its own.
struct alignas(std::max_align_t) BLOCK {
    BLOCK* prev;
    BLOCK* next;
};

void join(BLOCK* ring, BLOCK* block) {
    block->prev = ring;
    block->next = ring->next;
    ring->next->prev = block;
    ring->next = block;
}

void leave(BLOCK* block) {
    block->prev->next = block->next;
    block->next->prev = block->prev;
}

// A program while it runs: the ring of its blocks, and the program that started it. Ending,
// however it ends, gives its blocks back.
struct PROGRAM {
    BLOCK blocks;
    PROGRAM* parent;
    PROGRAM();
    ~PROGRAM();
};

PROGRAM* running; // the innermost, or null outside run_program

PROGRAM::PROGRAM() : blocks{&blocks, &blocks}, parent(running) {
    running = this;
}

PROGRAM::~PROGRAM() {
    running = parent;
    while (blocks.next != &blocks) {
        BLOCK* block = blocks.next;
        leave(block);
        std::free(block);
    }
}

// What program_exit throws to reach the run_program that started the program.
struct PROGRAM_EXIT {
    int code;
};

} // namespace

void* xmalloc(size_t size) {
    if (size > SIZE_MAX - sizeof(BLOCK)) {
        out_of_memory();
    }
    auto* block = static_cast<BLOCK*>(std::malloc(sizeof(BLOCK) + (size ? size : 1)));
    if (!block) {
        out_of_memory();
    }
    block->prev = block->next = block;
    if (running) {
        join(&running->blocks, block);
    }
    return block + 1;
}

void xfree(void* block) {
    if (!block) {
        return;
    }
    BLOCK* header = static_cast<BLOCK*>(block) - 1;
    leave(header);
    std::free(header);
}

void install_new_handler() {
    std::set_new_handler(out_of_memory);
}

int run_program(int (*program)(int argcount), int argcount) {
    PROGRAM self;
    try {
        return program(argcount);
    } catch (const PROGRAM_EXIT& end) {
        return end.code;
    }
}

void program_exit(int code) {
    if (!running) {
        std::exit(code);
    }
    throw PROGRAM_EXIT{code};
}
