// Shared set-up of the fuzz targets: one interpreter over a static heap, made
// fresh for every input, and a protected call that tells the expected failures
// (the decoder's own exceptions) from faults.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <pthread.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

namespace tw_fuzz {

// A run budget for programs that may not end: check points (backward jumps, calls) and
// time, since check points can be far apart (a collection per allocation on a full
// heap). Past the budget the program gets a keyboard interrupt; one that catches it and
// goes on is cut off at twice the budget by a jump straight to the protecting point
// (sound: the interpreter is thrown away after).
struct run_budget_t {
    unsigned limit;
    long ms;
    unsigned check_points;
    timespec started;
    nlr_buf_t *outer;
    background_callback_t cb;
};
inline run_budget_t budget;

inline long budget_elapsed_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - budget.started.tv_sec) * 1000 + (now.tv_nsec - budget.started.tv_nsec) / 1000000;
}

inline void budget_tick(void *) {
    run_budget_t &b = budget;
    unsigned hard_stop = 2 * b.limit;
    ++b.check_points;
    if ((b.check_points & 255) == 0 && b.check_points < b.limit && budget_elapsed_ms() > b.ms) {
        b.check_points = b.limit;
    }
    if ((b.check_points & 255) == 0 && b.check_points < hard_stop && budget_elapsed_ms() > 2 * b.ms) {
        b.check_points = hard_stop;
    }
    if (b.check_points == b.limit) {
        sk_sched_keyboard_interrupt();
    } else if (b.check_points >= hard_stop) {
        // Out of the callback and every handler in between, straight to the protecting
        // point. The queue's run marks itself busy while a callback runs: undo that first.
        background_callback_allow();
        SK_STATE_THREAD(nlr_top) = b.outer;
        nlr_jump(SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_kbd_exception)));
    }
    background_callback_add(&b.cb, budget_tick, nullptr);
}

// Starts the budget of one input on a fresh interpreter; outer is the protecting point
// that the hard stop jumps to (pushed right after).
inline void budget_start(unsigned limit, long ms, nlr_buf_t *outer) {
    budget.limit = limit;
    budget.ms = ms;
    budget.check_points = 0;
    clock_gettime(CLOCK_MONOTONIC, &budget.started);
    budget.outer = outer;
    budget.cb = {};
    background_callback_add(&budget.cb, budget_tick, nullptr);
}

inline void budget_end() { budget.outer = nullptr; }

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
