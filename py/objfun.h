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
