// The background-callback queue. Every queue change happens with interrupts masked;
// callbacks always run on the main thread with interrupts enabled and never nest.
#include "supervisor/shared/background_callback.h"
#include "py/gc.h"
#include "os/tw_os.h"
#include "supervisor/port.h"

// Work is deferred from interrupts and other threads to the main task through a doubly linked list
// of nodes that the callers supply, so queueing allocates nothing. An add links the node at the
// tail and wakes the main task; a run detaches the whole list and calls its nodes in order. One
// counter serves both the prevent and allow pairs and the guard against nested runs.
static background_callback_t *callback_head, *callback_tail;
static int background_prevention_count;  // guarded by the interrupt mask
background_callback_t *const volatile *const background_callback_queue_head = &callback_head;

void background_callback_add_core(background_callback_t *cb) {
    unsigned key = tw_os_irq_lock();
    // A queued node has a predecessor or is the head; a lone node has no prev, hence the second
    // test. Adding it twice keeps its place.
    if (cb->prev || callback_head == cb) {
        tw_os_irq_unlock(key);
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    tw_os_irq_unlock(key);
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending(void) {
    return callback_head != nullptr;
}

void background_callback_run_all(void) {
    port_background_task();
    if (!callback_head) {
        return;
    }
    unsigned key = tw_os_irq_lock();
    if (background_prevention_count) {
        tw_os_irq_unlock(key);
        return;
    }
    // A callback that calls background_callback_run_all() returns at the count check.
    ++background_prevention_count;
    background_callback_t *cb = callback_head;
    // Nodes queued from now on form a new list for the next run, so a callback that requeues
    // itself cannot keep this loop going.
    callback_head = callback_tail = nullptr;
    while (cb) {
        background_callback_t *next = cb->next;
        // Unlinked before the call, so that the callback may queue its own node again.
        cb->next = cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        tw_os_irq_unlock(key);
        if (fun) {
            fun(data);
        }
        key = tw_os_irq_lock();
        cb = next;
    }
    --background_prevention_count;
    tw_os_irq_unlock(key);
}

void background_callback_prevent(void) {
    unsigned key = tw_os_irq_lock();
    ++background_prevention_count;
    tw_os_irq_unlock(key);
}

void background_callback_allow(void) {
    unsigned key = tw_os_irq_lock();
    --background_prevention_count;
    tw_os_irq_unlock(key);
}

// Heap-bound callbacks die with the interpreter instance that made them.
void background_callback_reset(void) {
    unsigned key = tw_os_irq_lock();
    background_callback_t *cb = callback_head;
    callback_head = callback_tail = nullptr;
    while (cb) {
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        // Survivors are relinked in their old order.
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            cb->prev = callback_tail;
            if (callback_tail) {
                callback_tail->next = cb;
            } else {
                callback_head = cb;
            }
            callback_tail = cb;
        }
        cb = next;
    }
    background_prevention_count = 0;
    tw_os_irq_unlock(key);
}

void background_callback_gc_collect(void) {
    unsigned key = tw_os_irq_lock();
    for (background_callback_t *cb = callback_head; cb; cb = cb->next) {
        // Keeps heap data alive until its callback has run.
        gc_collect_ptr(cb->data);
    }
    tw_os_irq_unlock(key);
}
