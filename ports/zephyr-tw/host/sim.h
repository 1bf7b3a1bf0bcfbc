// Entry points the simulated board's front end (build/tarnwick) runs on the firmware's main
// thread. tarnwick_main is the board's start-up and run loop; the others serve the
// development commands and are provided by the supervisor.
#pragma once

#include <cstddef>

// Boots the board: start-up, boot stage and the endless run loop.
int tarnwick_main(void);

// `tarnwick run FILE.py`: runs one program in a fresh interpreter with the console on the
// process's standard input and output; 0 selects the default heap / Python-stack size.
// The result is the process's exit status.
int tarnwick_run_file(const char *path, size_t heap_bytes, size_t pystack_bytes);

// `tarnwick run --heap-profile`: after the run, a census by type of the largest live heap
// seen after a collection, on standard error.
void tarnwick_heap_profile_enable(void);

// `tarnwick dis FILE.py`: prints the compiled bytecode of the file.
int tarnwick_dis_file(const char *path);

// `tarnwick compile FILE.py -o OUT`: writes the compiled-module file.
int tarnwick_compile_file(const char *in, const char *out);
