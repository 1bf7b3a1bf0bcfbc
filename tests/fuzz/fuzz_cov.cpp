// Edge coverage for the fuzz driver's own loop (tests/fuzz/fuzz_run.cpp): the interpreter is
// compiled with -fsanitize-coverage=trace-pc in fuzz builds, and every basic block calls
// this. This file itself is not instrumented. The map is AFL's: one byte per hashed
// (previous block, this block) pair, counting.
#include <cstdint>

extern "C" {
uint8_t tw_fuzz_cov_map[1 << 16];
uintptr_t tw_fuzz_cov_prev;

void __sanitizer_cov_trace_pc(void) {
    uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    pc = (pc >> 4) ^ (pc << 8);
    tw_fuzz_cov_map[(pc ^ tw_fuzz_cov_prev) & 0xFFFF]++;
    tw_fuzz_cov_prev = pc >> 1;
}
}
