// Deferred work for the main thread: queued from interrupts, timers and other threads,
// run between bytecodes, while waiting for input and while sleeping.
#pragma once

#include <cstddef>

typedef void (*background_callback_fun)(void *data);
struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_add_core(background_callback_t *cb);
void background_callback_run_all(void);
void background_callback_reset(void);
void background_callback_gc_collect(void);
bool background_callback_pending(void);
// Nest a region in which callbacks do not run (counted).
void background_callback_prevent(void);
void background_callback_allow(void);

// The head of the queue, for checks made between bytecodes (read without masking
// interrupts: a queueing that races with the read is seen at the next check).
extern background_callback_t *const volatile *const background_callback_queue_head;
// background_callback_run_all() for the interpreter's check points: the port's
// background hook does nothing on this board, so with the queue empty there is
// nothing to run and no call is made.
static inline void background_callback_run_pending(void) {
    if (*background_callback_queue_head != nullptr) {
        background_callback_run_all();
    }
}
