// Bytecode functions, closures and cells.
#pragma once

#include "py/obj.h"
#include "py/bc.h"
#include "py/emitglue.h"

// A function compiled from Python. extra_args holds the positional defaults (one
// word each) and then, when the function has keyword-only defaults, their dict.
// Generator and coroutine functions use the same record with their own types.
struct sk_obj_fun_bc_t {
    sk_obj_base_t base;
    const sk_module_context_t *context;
    sk_raw_code_t *const *child_table;
    const uint8_t *bytecode;
    sk_obj_t extra_args[];
};

struct sk_obj_closure_t {
    sk_obj_base_t base;
    sk_obj_t fun;
    size_t n_closed;
    sk_obj_t closed[];
};

// def_args is null or {positional-default tuple or null/None, keyword-default dict or null/None}.
sk_obj_t sk_obj_new_fun_bc(const sk_obj_t *def_args, const uint8_t *code, const sk_module_context_t *context,
                           sk_raw_code_t *const *child_table);
// The attribute slot shared by all bytecode-function types (__name__, __globals__).
void sk_obj_fun_bc_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest);
void sk_obj_fun_bc_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind);

// Bytes a frame of this function needs on the Python stack (header, state, exception stack).
static inline size_t sk_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(sk_code_state_t) + n_state * sizeof(sk_obj_t) + n_exc_stack * sizeof(sk_exc_stack_t);
}

// Frames of calls, allocated on the Python stack with the arguments bound; the caller
// sets old_globals, runs the frame and frees it. A failure unwinds the Python stack,
// which releases the frame.
// Any call (the full binding, raising the binding's errors):
sk_code_state_t *sk_fun_bc_frame_new(sk_obj_fun_bc_t *fun, size_t n_args, size_t n_kw, const sk_obj_t *args);
// Runs a bound frame as the function type's call slot does (with the function's module
// globals), releases it and returns the result or raises what escaped.
sk_obj_t sk_fun_bc_execute(sk_code_state_t *code_state);

// sk_pystack_alloc(n_bytes) with its common case in line: a bump of the pointer by n
// rounded up to 8; a request that does not fit goes to it, which raises.
static inline void *sk_fun_bc_frame_alloc(size_t n_bytes) {
    uint8_t *cur = SK_STATE_THREAD(pystack_cur);
    size_t rounded = (n_bytes + 7) & ~(size_t)7;
    if (SK_LIKELY(rounded >= n_bytes && rounded <= (size_t)(SK_STATE_THREAD(pystack_end) - cur))) {
        SK_STATE_THREAD(pystack_cur) = cur + rounded;
        return cur;
    }
    return sk_pystack_alloc(n_bytes);
}

// A call with positional arguments only, preceded by a closure's n_closed cells: the
// same binding as sk_fun_bc_frame_new gives the positionals closed ++ args. Null, with
// nothing allocated, when the function takes more than positionals with defaults or
// the count does not fit (the general binding then binds or refuses the call). Inline,
// since for most calls this is all the binding there is.
static inline sk_code_state_t *sk_fun_bc_frame_positional(sk_obj_fun_bc_t *fun, size_t n_closed,
                                                          const sk_obj_t *closed, size_t n_args,
                                                          const sk_obj_t *args) {
    // The short forms of the preludes (a signature of at most two bytes, a size prelude
    // of at most two) are decoded in place, in registers; longer ones by the decoders.
    // A two-byte signature cannot carry the *args, **kwargs or keyword-default flags.
    const uint8_t *ip = fun->bytecode;
    size_t S, E, A, D;
    if (SK_LIKELY(!(ip[0] & 0x80) || !(ip[1] & 0x80))) {
        unsigned z = *ip++;
        S = (z >> 3) & 0xF;
        E = (z >> 2) & 1;
        A = z & 3;
        D = 0;
        if (z & 0x80) {
            z = *ip++;
            if (z & 0x08) {
                return nullptr;  // a keyword-only parameter
            }
            S |= (size_t)((z >> 4) & 3) << 4;
            A |= (size_t)((z >> 2) & 1) << 2;
            E |= (size_t)((z >> 1) & 1) << 1;
            D = z & 1;
        }
    } else {
        sk_bc_prelude_sig_t sig;
        sk_bc_prelude_sig_decode(&ip, &sig);
        if ((sig.scope_flags & (SK_SCOPE_FLAG_VARARGS | SK_SCOPE_FLAG_VARKEYWORDS | SK_SCOPE_FLAG_DEFKWARGS)) != 0 ||
            sig.n_kwonly_args != 0) {
            return nullptr;
        }
        S = sig.n_state - 1;
        E = sig.n_exc_stack;
        A = sig.n_pos_args;
        D = sig.n_def_pos_args;
    }
    const size_t n_given = n_closed + n_args;
    if (SK_UNLIKELY(n_given > A || n_given + D < A)) {
        return nullptr;  // the general binding raises the count error
    }
    size_t n_info, n_cell;
    if (SK_LIKELY(!(ip[0] & 0x80) || !(ip[1] & 0x80))) {
        unsigned z = *ip++;
        n_info = (z >> 1) & 0x3F;
        n_cell = z & 1;
        if (z & 0x80) {
            z = *ip++;
            n_info |= (size_t)((z >> 1) & 0x3F) << 6;
            n_cell |= (size_t)(z & 1) << 1;
        }
    } else {
        sk_bc_prelude_size_t sz;
        sk_bc_prelude_size_decode(&ip, &sz);
        n_info = sz.n_info;
        n_cell = sz.n_cell;
    }

    // The compiler and the loader guarantee n_state >= A: the parameters are the top
    // locals, state[n_state - 1] downwards.
    const size_t n_state = S + 1;
    sk_code_state_t *code_state = (sk_code_state_t *)sk_fun_bc_frame_alloc(sk_code_state_size(n_state, E));
    code_state->fun_bc = fun;
    code_state->n_state = (uint16_t)n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    // Every word below the parameters starts unbound; each parameter is set below. The
    // loops go two words a step, and the empty asm keeps the compiler from making a
    // memset call or vector code of them, both dearer for the few words a frame has.
    sk_obj_t *w = code_state->state;
    sk_obj_t *const w_end = w + (n_state - A);
    for (; w + 2 <= w_end; w += 2) {
        w[0] = SK_NO_OBJ;
        w[1] = SK_NO_OBJ;
        __asm__("" : : "r"(w));
    }
    if (w < w_end) {
        *w = SK_NO_OBJ;
    }
    // local n is state[n_state - 1 - n]: the closure's cells, the arguments, defaults
    sk_obj_t *local = &code_state->state[n_state - 1];
    for (size_t i = 0; i < n_closed; ++i, --local) {
        *local = closed[i];
        __asm__("" : : "r"(local));
    }
    const sk_obj_t *a = args;
    const sk_obj_t *const a_end = args + n_args;
    for (; a + 2 <= a_end; a += 2, local -= 2) {
        local[0] = a[0];
        local[-1] = a[1];
        __asm__("" : : "r"(local));
    }
    if (a < a_end) {
        *local-- = *a;
    }
    // (indexing, not a pointer to the defaults: with none to take it would point just
    // past the function object, at whatever block follows, and a copy of it left in a
    // machine-stack frame would keep that block alive)
    for (size_t i = n_given; i < A; ++i, --local) {
        *local = fun->extra_args[i - (A - D)];
        __asm__("" : : "r"(local));
    }

    // wrap the locals that inner functions capture in cells
    ip += n_info;
    if (SK_UNLIKELY(n_cell != 0)) {
        sk_obj_t *locals = &code_state->state[n_state - 1];
        for (size_t i = 0; i < n_cell; ++i) {
            size_t local_num = *ip++;
            locals[-(sk_int_t)local_num] = sk_obj_new_cell(locals[-(sk_int_t)local_num]);
        }
    }
    code_state->ip = ip;
    return code_state;
}
