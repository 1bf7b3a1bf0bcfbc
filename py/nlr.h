// Non-local return: how exceptions cross native code.
#pragma once

#include <setjmp.h>
#include "py/skconfig.h"

// A protecting point. On the host the saved context is a setjmp buffer, which
// also keeps the address sanitizer informed about the abandoned frames.
struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;  // the object delivered by a jump: the exception
    jmp_buf jmpbuf;
    void *pystack;  // Python-stack pointer when the buffer was pushed
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *node);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Links buf as the top buffer; the setjmp must happen in the caller's frame,
// hence the macro. Returns 0, then non-zero when a jump arrives.
void nlr_push_tail(nlr_buf_t *buf);
#define nlr_push(buf) (nlr_push_tail(buf), _setjmp((buf)->jmpbuf))
void nlr_pop(void);
SK_NORETURN void nlr_jump(void *val);
SK_NORETURN void nlr_jump_fail(void *val);  // no buffer at all: safe mode

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);

// Re-raise what a protecting point caught.
#define nlr_raise(val) (nlr_jump((void *)(val)))
