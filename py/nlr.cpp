// Non-local return: the chain of protecting points that raise unwinds to, and the jump
// callbacks that let the frames being unwound restore state on the way.
//
// On the host a protecting point is a setjmp buffer: _setjmp/_longjmp restore the
// callee-saved registers and the stack pointer without touching the signal mask.
#include "py/nlr.h"
#include "py/obj.h"

void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = SK_STATE_THREAD(nlr_top);
    buf->ret_val = nullptr;
    buf->pystack = SK_STATE_THREAD(pystack_cur);
    SK_STATE_THREAD(nlr_top) = buf;
}

void nlr_pop(void) { SK_STATE_THREAD(nlr_top) = SK_STATE_THREAD(nlr_top)->prev; }

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = SK_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    SK_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *top = SK_STATE_THREAD(nlr_jump_callback_top);
    SK_STATE_THREAD(nlr_jump_callback_top) = top->prev;
    if (run_callback) {
        top->fun(top);
    }
}

// The machine stack grows downwards: a node below the buffer lives in a frame that the
// jump to that buffer abandons, so it runs now, newest first.
void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    nlr_jump_callback_node_t *top;
    while ((top = SK_STATE_THREAD(nlr_jump_callback_top)) != nullptr && (uintptr_t)top < (uintptr_t)nlr) {
        SK_STATE_THREAD(nlr_jump_callback_top) = top->prev;
        top->fun(top);
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = SK_STATE_THREAD(nlr_top);
    if (SK_UNLIKELY(top == nullptr)) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    // Frames and argument arrays of the abandoned calls are released all at once.
    SK_STATE_THREAD(pystack_cur) = (uint8_t *)top->pystack;
    SK_STATE_THREAD(nlr_top) = top->prev;
    _longjmp(top->jmpbuf, 1);
}
