// Allocation that ends the program instead of failing, as the whole system expects.
#include "platform/runtime.h"

#include <cstdlib>
#include <new>
#include <unistd.h>

[[noreturn]] static void out_of_memory() {
    static const char message[] = "Fatal: malloc returned NULL\r\n";
    // write(2) needs no memory, which is what just ran out.
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

void* xmalloc(size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block)
        out_of_memory();
    return block;
}

void xfree(void* block) {
    std::free(block);
}

void install_new_handler() {
    std::set_new_handler(out_of_memory);
}
