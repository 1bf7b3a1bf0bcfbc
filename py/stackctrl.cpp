// The machine-stack guard: turns runaway recursion into a RuntimeError while a margin
// for native code is still left.
#include <cstring>

#include "py/runtime.h"

SK_NOINLINE void sk_stack_ctrl_init(void) {
    // A local of this frame lies just below the caller's frame.
    volatile int stack_dummy;
    SK_STATE_THREAD(stack_top) = (char *)&stack_dummy;
}

void sk_stack_set_top(void *top) { SK_STATE_THREAD(stack_top) = (char *)top; }

void sk_stack_set_limit(size_t limit) { SK_STATE_THREAD(stack_limit) = limit; }

SK_NOINLINE size_t sk_stack_usage(void) {
    volatile int stack_dummy;
    return (size_t)(SK_STATE_THREAD(stack_top) - (char *)&stack_dummy);
}

SK_NOINLINE void sk_cstack_check(void) {
    volatile int stack_dummy;
    size_t usage = (size_t)(SK_STATE_THREAD(stack_top) - (char *)&stack_dummy);
    if (SK_UNLIKELY(usage >= SK_STATE_THREAD(stack_limit))) {
        sk_raise_recursion_depth();
    }
}

SK_NOINLINE void sk_cstack_clear_below(void) {
    constexpr size_t CLEAR_BYTES = 8192;
    size_t usage = sk_stack_usage();
    size_t limit = SK_STATE_THREAD(stack_limit);
    // The stack below this frame that may be used: up to the limit plus the reserve,
    // less a margin for this frame itself and the memset call.
    size_t room = limit + SK_STACK_RESERVE > usage + 256 ? limit + SK_STACK_RESERVE - usage - 256 : 0;
    size_t n = room < CLEAR_BYTES ? room : CLEAR_BYTES;
    // alloca: the cleared block is this frame's own, below everything live
    uint8_t *block = (uint8_t *)__builtin_alloca(n);
    memset(block, 0, n);
    __asm__ volatile("" : : "r"(block) : "memory");
}

void sk_raise_recursion_depth(void) {
    sk_raise_RuntimeError(SK_ERROR_TEXT("maximum recursion depth exceeded"));
}
