// Shared set-up of the fuzz targets: one interpreter over a static heap, made
// fresh for every input, and a protected call that tells the expected failures
// (the decoder's own exceptions) from faults.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include "py/gc.h"
#include "py/runtime.h"

namespace tw_fuzz {

constexpr size_t kHeapSize = 512 * 1024;
constexpr size_t kPystackSize = 16 * 1024;
alignas(16) inline uint8_t heap[kHeapSize];
alignas(16) inline uint8_t pystack[kPystackSize];

inline void start_interpreter() {
    static char *stack_top = nullptr;
    static size_t stack_size = 0;
    if (stack_top == nullptr) {
        pthread_attr_t attr;
        void *lo = nullptr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstack(&attr, &lo, &stack_size);
        pthread_attr_destroy(&attr);
        if (stack_size > 8 * 1024 * 1024) {
            stack_size = 8 * 1024 * 1024;
        }
        stack_top = (char *)lo + stack_size;
    }
    sk_stack_set_top(stack_top);
    sk_stack_set_limit(stack_size - 256 * 1024);
    sk_state_thread_t &t = sk_state_ctx.thread;
    memset((char *)&t.dict_locals, 0, sizeof(t) - offsetof(sk_state_thread_t, dict_locals));
    memset((void *)&sk_state_ctx.vm, 0, sizeof(sk_state_ctx.vm));
    sk_pystack_init(pystack, pystack + kPystackSize);
    gc_init(heap, heap + kHeapSize);
    sk_init();
}

inline void stop_interpreter() {
    sk_deinit();
    gc_deinit();
}

// Runs f; an exception of one of the allowed types is an expected outcome, any
// other is reported and aborts (the fuzzer records the input).
template <class F>
void run_expecting(F f, std::initializer_list<const sk_obj_type_t *> allowed) {
    start_interpreter();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
    } else {
        sk_obj_t exc = (sk_obj_t)nlr.ret_val;
        bool ok = false;
        for (const sk_obj_type_t *t : allowed) {
            ok = ok || sk_obj_exception_match(exc, SK_OBJ_FROM_PTR(t));
        }
        if (!ok) {
            sk_obj_print_exception(&sk_plat_print, exc);
            fprintf(stderr, "unexpected exception type %s\n", qstr_str(sk_obj_get_type(exc)->name));
            abort();
        }
    }
    stop_interpreter();
}

}  // namespace tw_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
