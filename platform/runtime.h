// The run time's allocator: it never returns null. One of the platform's program-facing
// headers, in a library of its own (quelp_runtime) that needs no SDL: anyone may include it.
#pragma once

#include <cstddef>

// On exhaustion it writes "Fatal: malloc returned NULL" and CR LF to standard error and ends
// with exit code 1. A request for 0 bytes is served as 1 byte.
void* xmalloc(size_t size);
void xfree(void* block);
// Makes a failing `new` end the program the same way; start-up installs it once.
void install_new_handler();
