// The run time: the allocator that never returns null, and programs that end as DOS programs
// do, their status handed back to whoever started them and their memory back to the system.
// One of the platform's program-facing headers, in a library of its own (quelp_runtime) that
// needs no SDL: anyone may include it.
#pragma once

#include <cstddef>

// A request for 0 bytes is served as 1 byte. On exhaustion writes "Fatal: malloc returned
// NULL" and CR LF to standard error and ends the process with exit code 1.
void* xmalloc(size_t size);
void xfree(void* block);
// Makes a failing `new` end the process the same way; start-up installs it once.
void install_new_handler();

// Runs program(argcount) and returns its exit status: what it returned, or the code it gave
// program_exit. The blocks it took from xmalloc and did not free are freed when it ends, so a
// block must not outlive the program that took it. A program may run programs of its own.
int run_program(int (*program)(int argcount), int argcount);
// Ends the running program with code, as DOS's terminate call does: control goes back to
// whoever started it. Outside run_program the process ends with code.
[[noreturn]] void program_exit(int code);
