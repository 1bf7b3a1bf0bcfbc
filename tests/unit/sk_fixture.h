// Test fixture for anything that runs interpreter code: a collected heap over a static
// buffer, a Python stack, machine-stack limits that cover the test's own frames, and a
// helper that runs code under a protecting point.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include "py/gc.h"
#include "py/runtime.h"

// The runtime's start and end, once they exist; until then only the pools are reset.
void sk_init(void) __attribute__((weak));
void sk_deinit(void) __attribute__((weak));

class SkTest : public ::testing::Test {
protected:
    static constexpr size_t kMaxHeapSize = 256 * 1024;
    // The buffer under the first heap area: room for the largest HeapSize() any test asks for.
    static constexpr size_t kHeapBufferSize = 1024 * 1024;
    static constexpr size_t kPystackSize = 8 * 1024;

    // The first heap area; a test may want a small one to see growth.
    virtual size_t HeapSize() const { return 64 * 1024; }
    // Tests of the heap itself may want it pristine: no runtime objects in it.
    virtual bool WithRuntime() const { return true; }

    void SetUp() override {
        // Scan and guard the whole thread stack: gtest runs the test body in a frame that
        // may lie above SetUp's, so a stack top taken here would miss its locals.
        pthread_attr_t attr;
        void *stack_lo = nullptr;
        size_t stack_size = 0;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstack(&attr, &stack_lo, &stack_size), 0);
        pthread_attr_destroy(&attr);
        if (stack_size > 8 * 1024 * 1024) {
            stack_size = 8 * 1024 * 1024;
        }
        sk_stack_set_top((char *)stack_lo + stack_size);
        sk_stack_set_limit(stack_size - 64 * 1024);

        // Nothing of an earlier test's interpreter survives: its roots would point into
        // the heap buffer that is reused below.
        sk_state_thread_t &t = sk_state_ctx.thread;
        memset((char *)&t.dict_locals, 0, sizeof(t) - offsetof(sk_state_thread_t, dict_locals));
        memset((void *)&sk_state_ctx.vm, 0, sizeof(sk_state_ctx.vm));
        sk_pystack_init(pystack_, pystack_ + kPystackSize);
        StartHeap();
    }

    void TearDown() override {
        if (runtime_started_ && sk_deinit) {
            sk_deinit();
        }
        runtime_started_ = false;
        gc_deinit();
    }

    // A fresh heap and, unless the test opts out, a fresh runtime on it.
    void StartHeap() {
        ASSERT_LE(HeapSize(), kHeapBufferSize) << "the heap buffer is smaller than the heap asked for";
        gc_init(heap_, heap_ + HeapSize());
        runtime_started_ = WithRuntime() && sk_init;
        if (runtime_started_) {
            sk_init();
        } else {
            qstr_init();
        }
    }

    // Runs f under a protecting point: the exception it raised, or SK_NO_OBJ. Nothing
    // with a destructor may live in f's frames while it can raise.
    template <class F>
    sk_obj_t sk_protect(F f) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            f();
            nlr_pop();
            return SK_NO_OBJ;
        }
        return (sk_obj_t)nlr.ret_val;
    }

    // The type of an exception object caught by sk_protect.
    static const sk_obj_type_t *exc_type(sk_obj_t exc) {
        return exc == SK_NO_OBJ ? nullptr : ((sk_obj_base_t *)exc)->type;
    }

    bool runtime_started_ = false;
    alignas(16) static inline uint8_t heap_[kHeapBufferSize];
    alignas(16) static inline uint8_t pystack_[kPystackSize];
};
