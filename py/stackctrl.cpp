// The machine-stack guard: turns runaway recursion into a RuntimeError while a margin
// for native code is still left.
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

void sk_raise_recursion_depth(void) {
    sk_raise_RuntimeError(SK_ERROR_TEXT("maximum recursion depth exceeded"));
}
