// The bytecode interpreter: runs one activation of a bytecode function on its
// frame until it returns, yields or lets an exception escape. The bytecode calls
// that activation makes run in the same loop, each on a frame of its own on the
// Python stack, without a machine-stack frame or a protecting point per call.
//
// Frame invariants (see py/bc.h): local n is fastn[-n]; the value stack grows
// upwards from state[0] and sp points at its top item; the exception stack
// follows the state words and exc_sp points at its top entry (below exc_stack
// when empty). code_state->ip always holds the address of the instruction being
// executed, so that the exception path knows where it happened.
//
// A finally (or with-cleanup) handler is entered with one state item on the
// value stack: None (the block completed), an exception (propagating), a small
// integer k >= 0 with a jump target below it (an unwind jump with k further
// levels; bit 7 of k remembers that the jump leaves a for loop), or the small
// integer -1 with the return value below it (a return in progress).
#include "py/runtime.h"
#include "py/bc.h"
#include "py/objfun.h"
#include "py/objrange.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objdict.h"
#include "py/objtype.h"
#include "supervisor/shared/background_callback.h"

// Number of value-stack slots a stack-resident iterator occupies.
#define ITER_NSLOTS (4)

// Marks a finally/with handler in an exception-stack entry's val_sp.
#define EXC_FINALLY_TAG (2)

SK_NORETURN SK_COLD static void raise_unbound_local(void) {
    sk_raise_msg(&sk_type_NameError, SK_ERROR_TEXT("local variable referenced before assignment"));
}

// The exception being handled by the innermost running handler, or null.
static sk_obj_t innermost_active_exception(sk_exc_stack_t *exc_sp, sk_exc_stack_t *exc_stack) {
    for (; exc_sp >= exc_stack; --exc_sp) {
        if (exc_sp->prev_exc != nullptr) {
            return SK_OBJ_FROM_PTR(exc_sp->prev_exc);
        }
    }
    return SK_NO_OBJ;
}

static void set_exception_context(sk_obj_t exc, sk_obj_t context) {
    if (context != SK_NO_OBJ && context != exc) {
        sk_obj_exception_get_native(exc)->context = (sk_obj_exception_t *)SK_OBJ_TO_PTR(context);
    }
}

// Records where an exception passed: file, line of the instruction at ip, function.
SK_COLD static void add_traceback_entry(sk_code_state_t *code_state, sk_obj_t exc, const uint8_t *ip) {
    const sk_obj_fun_bc_t *fun = code_state->fun_bc;
    sk_bytecode_prelude_t prelude;
    sk_bytecode_prelude_decode(fun->bytecode, &prelude);
    size_t offset = (size_t)(ip - prelude.opcodes);
    size_t line = sk_bytecode_get_source_line(prelude.line_info, prelude.line_info_top, offset);
    const qstr_short_t *qstr_table = fun->context->constants.qstr_table;
    sk_obj_exception_add_traceback(exc, qstr_table[0], line, qstr_table[prelude.name_index]);
}

static inline bool fast_is_true(sk_obj_t v) {
    if (v == sk_const_true) {
        return true;
    }
    if (v == sk_const_false || v == sk_const_none) {
        return false;
    }
    if (sk_word_is_small_int(v)) {
        return v != SK_OBJ_NEW_SMALL_INT(0);
    }
    return sk_obj_is_true(v);
}

// The instance record of o when o is an object whose class handles attributes the
// run-time class way (instance members first, then the class), else null. Loads of such
// members and plain stores to them are done here without the generic attribute
// protocol; everything else (special names, classes with accessors) takes the full path.
static inline sk_obj_instance_t *plain_instance(sk_obj_t o) {
    if (!sk_word_is_ptr(o) || o == SK_NO_OBJ) {
        return nullptr;
    }
    const sk_obj_type_t *t = ((const sk_obj_base_t *)o)->type;
    if (!SK_OBJ_TYPE_HAS_SLOT(t, attr) || SK_OBJ_TYPE_GET_SLOT(t, attr) != sk_obj_instance_attr) {
        return nullptr;
    }
    return (sk_obj_instance_t *)SK_OBJ_TO_PTR(o);
}

// The operands of a float arithmetic operator as floats: two floats, or a float and a
// small integer on either side (the runtime converts the integer, then does the same
// single-precision arithmetic). Comparisons take only two floats: an integer compares
// exactly.
static inline bool float_operands(sk_obj_t lhs, sk_obj_t rhs, sk_float_t *l, sk_float_t *r) {
    if (sk_word_is_float(lhs)) {
        *l = sk_obj_float_get(lhs);
        if (sk_word_is_float(rhs)) {
            *r = sk_obj_float_get(rhs);
            return true;
        }
        if (sk_word_is_small_int(rhs)) {
            *r = (sk_float_t)SK_OBJ_SMALL_INT_VALUE(rhs);
            return true;
        }
        return false;
    }
    if (sk_word_is_small_int(lhs) && sk_word_is_float(rhs)) {
        *l = (sk_float_t)SK_OBJ_SMALL_INT_VALUE(lhs);
        *r = sk_obj_float_get(rhs);
        return true;
    }
    return false;
}

// sk_call_function_n_kw with the type of an object pointer read in place.
static inline sk_obj_t call_fun(sk_obj_t fun, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    if (sk_word_is_ptr(fun) && fun != SK_NO_OBJ) {
        const sk_obj_type_t *t = ((const sk_obj_base_t *)fun)->type;
        if (SK_LIKELY(SK_OBJ_TYPE_HAS_SLOT(t, call))) {
            return SK_OBJ_TYPE_GET_SLOT(t, call)(fun, n_args, n_kw, args);
        }
    }
    return sk_call_function_n_kw(fun, n_args, n_kw, args);
}

// A cell instruction's local: the compiler names only locals that hold cells (made at
// entry, or passed in by the closure), but a compiled file could name any local.
SK_NORETURN SK_COLD static void raise_not_a_cell(void) {
    sk_raise_TypeError(SK_ERROR_TEXT("local is not a cell"));
}
static inline sk_obj_t checked_cell(sk_obj_t local) {
    if (SK_UNLIKELY(!sk_obj_is_type(local, &sk_type_cell))) {
        raise_not_a_cell();
    }
    return local;
}

SK_NORETURN SK_COLD static void raise_bad_state(void) {
    sk_raise_TypeError(SK_ERROR_TEXT("bad handler state"));
}

// The compiler gives these instructions an object it built itself (a dict, list or
// set, a module); a compiled file could give any object.
SK_NORETURN SK_COLD static void raise_bad_operand(void) {
    sk_raise_TypeError(SK_ERROR_TEXT("bad operand for the instruction"));
}
static inline sk_obj_t checked_type(sk_obj_t o, const sk_obj_type_t *t) {
    if (SK_UNLIKELY(!sk_obj_is_type(o, t))) {
        raise_bad_operand();
    }
    return o;
}

static inline void check_pending(void) {
    background_callback_run_pending();
    if (SK_UNLIKELY(SK_STATE_THREAD(sk_pending_exception) != SK_NO_OBJ)) {
        sk_handle_pending_internal(SK_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}

// Bytecode calls run in the activation that makes them (see call_inline). The frame
// of such a call has no machine-stack frame; its caller is found through a link kept
// here. Activations nest like calls, so one array serves them all: an activation owns
// the links from where it found the top, and every way out of an activation (return,
// yield, escaping exception) leaves the top where it found it. When the links run
// out, calls go through the function's call slot, as a new activation.
#define VM_CALLER_LINKS (128)
static sk_code_state_t *vm_callers[VM_CALLER_LINKS];
static size_t vm_callers_top;
// Only optimised builds run calls in place. An unoptimised build gives every variable
// of the dispatch loop a slot of its own in the machine-stack frame, where the last
// object each one held stays; in an activation that lives on through many calls the
// collector, which scans that frame, would keep those objects alive indefinitely.
// With a frame per call, such copies die with the call.
#if defined(__OPTIMIZE__)
static constexpr bool vm_inline_calls = true;
#else
static constexpr bool vm_inline_calls = false;
#endif

static inline sk_exc_stack_t *frame_exc_stack(sk_code_state_t *code_state) {
    return (sk_exc_stack_t *)(code_state->state + code_state->n_state);
}

// The bound frame of a call that the interpreter runs in place: a plain bytecode
// function (any arguments), or a closure over one called with positionals that need
// no more than defaults; null for everything else, which is called through its slot.
// The binding may raise, in the caller's frame, as fun_bc_call does; the machine-stack
// check is not needed since the call does not deepen the machine stack.
static inline sk_code_state_t *inline_frame(sk_obj_t f, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    if (!sk_word_is_ptr(f) || f == SK_NO_OBJ) {
        return nullptr;
    }
    const sk_obj_type_t *t = ((const sk_obj_base_t *)f)->type;
    if (t == &sk_type_fun_bc) {
        sk_obj_fun_bc_t *fun = (sk_obj_fun_bc_t *)SK_OBJ_TO_PTR(f);
        sk_code_state_t *cs = nullptr;
        if (n_kw == 0) {
            cs = sk_fun_bc_frame_positional(fun, 0, nullptr, n_args, args);
        }
        if (cs == nullptr) {
            cs = sk_fun_bc_frame_new(fun, n_args, n_kw, args);
        }
        return cs;
    }
    if (t == &sk_type_closure && n_kw == 0) {
        sk_obj_closure_t *c = (sk_obj_closure_t *)SK_OBJ_TO_PTR(f);
        if (sk_obj_is_type(c->fun, &sk_type_fun_bc)) {
            return sk_fun_bc_frame_positional((sk_obj_fun_bc_t *)SK_OBJ_TO_PTR(c->fun), c->n_closed, c->closed,
                                              n_args, args);
        }
    }
    return nullptr;
}

// Ends an inline call's frame (returned or left by an exception) as fun_bc_call ends
// its: the caller's globals come back and the frame is released; nlr's Python-stack
// level follows, so that a raise in the caller keeps the caller's frame and no more.
// The frame is the newest block on the Python stack (a call's frame is allocated just
// above its caller's, and everything allocated above it is gone when it ends), so
// releasing it is setting the pointer back.
static inline void leave_inline_frame(sk_code_state_t *code_state, nlr_buf_t *nlr) {
    sk_globals_set(code_state->old_globals);
    SK_STATE_THREAD(pystack_cur) = (uint8_t *)code_state;
    nlr->pystack = code_state;
}

// Global loads and stores check the map lookup cache in line before any call: most
// names are found where they were found last time.
SK_NOINLINE static sk_obj_t load_global(qstr qst) {
    sk_map_t *map = &sk_globals_get()->map;
    sk_obj_t key = SK_OBJ_NEW_QSTR(qst);
    sk_map_elem_t *elem = sk_map_lookup_cached(map, key);
    if (SK_LIKELY(elem != nullptr)) {
        return elem->value;
    }
    elem = sk_map_lookup(map, key, SK_MAP_LOOKUP);
    if (elem == nullptr) {
        return sk_load_builtin(qst);
    }
    return elem->value;
}

// A name the cache places in a slot of the (writable) globals map gets its new value
// there, as the dict store would set it.
SK_NOINLINE static void store_global(qstr qst, sk_obj_t value) {
    sk_map_t *map = &sk_globals_get()->map;
    sk_map_elem_t *elem = map->is_fixed ? nullptr : sk_map_lookup_cached(map, SK_OBJ_NEW_QSTR(qst));
    if (SK_LIKELY(elem != nullptr)) {
        elem->value = value;
        return;
    }
    sk_store_global(qst, value);
}

// The dispatch table: one handler address per opcode byte, built once from the
// opcode list (a label address cannot appear in a constant table).
static const void *vm_entry_table[256];

sk_vm_return_kind_t sk_execute_bytecode(sk_code_state_t *code_state_in, sk_obj_t inject_exc_in) {
    // volatile: consumed in the dispatch loop and re-read after a raise arrives
    volatile sk_obj_t inject_exc = inject_exc_in;
    // Handlers in opcode-list order (dense ids), then the invalid-opcode handler.
    static const void *const entry_by_id[] = {
#define SK_BC_OP(name, byte, fmt, stack) &&entry_##name,
#define SK_BC_OP_RANGE(name, first, count, fmt, stack) &&entry_##name,
#include "py/opcodes.def"
#undef SK_BC_OP
#undef SK_BC_OP_RANGE
        &&entry_INVALID,
    };
    static_assert(SK_ARRAY_SIZE(entry_by_id) == SK_BC_NUM_OP_IDS + 1);
    if (SK_UNLIKELY(vm_entry_table[0] == nullptr)) {
        for (size_t b = 0; b < 256; ++b) {
            vm_entry_table[b] = entry_by_id[(size_t)sk_bc_opcode_table[b].id];
        }
        // the common small-integer operators get handlers of their own
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_ADD] = &&entry_binary_add;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_ADD] = &&entry_binary_add;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_SUBTRACT] = &&entry_binary_subtract;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_SUBTRACT] = &&entry_binary_subtract;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_MULTIPLY] = &&entry_binary_multiply;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_MULTIPLY] = &&entry_binary_multiply;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_TRUE_DIVIDE] = &&entry_binary_true_divide;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_TRUE_DIVIDE] = &&entry_binary_true_divide;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_LESS] = &&entry_binary_less;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_MORE] = &&entry_binary_more;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_LESS_EQUAL] = &&entry_binary_less_equal;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_MORE_EQUAL] = &&entry_binary_more_equal;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_EQUAL] = &&entry_binary_equal;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_NOT_EQUAL] = &&entry_binary_not_equal;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_IS] = &&entry_binary_is;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_IN] = &&entry_binary_in;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_AND] = &&entry_binary_and;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_AND] = &&entry_binary_and;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_OR] = &&entry_binary_or;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_OR] = &&entry_binary_or;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_XOR] = &&entry_binary_xor;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_XOR] = &&entry_binary_xor;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_MODULO] = &&entry_binary_modulo;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_MODULO] = &&entry_binary_modulo;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_FLOOR_DIVIDE] = &&entry_binary_floor_divide;
        vm_entry_table[BC_BINARY_OP_BASE + SK_BINARY_OP_INPLACE_FLOOR_DIVIDE] = &&entry_binary_floor_divide;
    }

    // The frames this activation runs: the one it was given, and above it the frames of
    // the bytecode calls it makes itself rather than through the function's call slot,
    // each on the Python stack above its caller, vm_callers[base + i] calling frame i + 1.
    // The running frame is an inline one exactly while vm_callers_top != base.
    const size_t base = vm_callers_top;
    // volatile: changed in the dispatch loop and read after a raise arrives
    sk_code_state_t *volatile frame = code_state_in;
    sk_exc_stack_t *volatile exc_sp = frame_exc_stack(code_state_in) + code_state_in->exc_sp_idx - 1;

#define DISPATCH() \
    do { \
        code_state->ip = ip; \
        goto *vm_entry_table[*ip++]; \
    } while (0)
#define DISPATCH_WITH_PEND_EXC_CHECK() \
    do { \
        code_state->ip = ip; \
        check_pending(); \
        goto *vm_entry_table[*ip++]; \
    } while (0)
#define PUSH(val) (*++sp = (val))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(val) (*sp = (val))
#define DECODE_UINT sk_uint_t unum = sk_decode_uint(&ip)
#define DECODE_QSTR qstr qst = qstr_table[sk_decode_uint(&ip)]
#define DECODE_SLABEL sk_int_t slab = sk_bc_decode_jump(&ip, true)
#define DECODE_ULABEL sk_int_t ulab = sk_bc_decode_jump(&ip, false)
#define PUSH_EXC_BLOCK(is_finally) \
    do { \
        DECODE_ULABEL; \
        sk_exc_stack_t *e = exc_sp + 1; \
        e->handler = ip + ulab; \
        e->val_sp = (sk_obj_t *)SK_TAGPTR_MAKE(sp, (is_finally) ? EXC_FINALLY_TAG : 0); \
        e->prev_exc = nullptr; \
        exc_sp = e; \
    } while (0)
// Leaving from inside a running finally handler: drop its state item (and the
// word below a small-integer state), keeping the value on top.
// (rare: a return or jump out of a running handler) The state must lie within
// the frame's value stack: a compiled file could have popped it.
#define CANCEL_ACTIVE_FINALLY(sp) \
    do { \
        if (SK_UNLIKELY(sp - 1 < code_state->state)) { \
            raise_bad_state(); \
        } \
        if (sk_word_is_small_int(sp[-1])) { \
            if (SK_UNLIKELY(sp - 2 < code_state->state)) { \
                raise_bad_state(); \
            } \
            sp[-2] = sp[0]; \
            sp -= 2; \
        } else { \
            sp[-1] = sp[0]; \
            sp -= 1; \
        } \
    } while (0)

outer_dispatch_loop:
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The running frame and what the instructions read from it; LOAD_FRAME after
        // every change of frame.
        sk_code_state_t *code_state = frame;
        sk_code_state_t *callee;  // set before a jump to call_inline
        const qstr_short_t *qstr_table;
        sk_obj_t *obj_table;
        sk_obj_t *fastn;
        sk_exc_stack_t *exc_stack;
#define LOAD_FRAME() \
    do { \
        const sk_module_context_t *ctx = code_state->fun_bc->context; \
        qstr_table = ctx->constants.qstr_table; \
        obj_table = ctx->constants.obj_table; \
        fastn = &code_state->state[code_state->n_state - 1]; \
        exc_stack = frame_exc_stack(code_state); \
    } while (0)
        LOAD_FRAME();
        const uint8_t *ip = code_state->ip;
        sk_obj_t *sp = code_state->sp;
        sk_uint_t unwind_count = 0;

        if (inject_exc != SK_NO_OBJ && *ip != BC_YIELD_FROM) {
            // a throw() into a suspended generator surfaces at its resume point
            sk_obj_t exc = inject_exc;
            inject_exc = SK_NO_OBJ;
            nlr_raise(sk_make_raise_obj(exc));
        }

        DISPATCH();

        // ---------------------------------------------------------------- constants
    entry_PUSH_FALSE:
        PUSH(sk_const_false);
        DISPATCH();
    entry_PUSH_NONE:
        PUSH(sk_const_none);
        DISPATCH();
    entry_PUSH_TRUE:
        PUSH(sk_const_true);
        DISPATCH();
    entry_PUSH_NULL:
        PUSH(SK_NO_OBJ);
        DISPATCH();
    entry_PUSH_BASE_EXCEPTION:
        PUSH(SK_OBJ_FROM_PTR(&sk_type_BaseException));
        DISPATCH();
    entry_PUSH_SMALL_INT_BASE:
        PUSH(SK_OBJ_NEW_SMALL_INT((sk_int_t)ip[-1] - (BC_PUSH_SMALL_INT_BASE + BC_PUSH_SMALL_INT_EXCESS)));
        DISPATCH();
    entry_PUSH_INT:
        PUSH(SK_OBJ_NEW_SMALL_INT(sk_decode_sint(&ip)));
        DISPATCH();
    entry_PUSH_STR: {
        DECODE_QSTR;
        PUSH(SK_OBJ_NEW_QSTR(qst));
        DISPATCH();
    }
    entry_PUSH_CONST: {
        DECODE_UINT;
        PUSH(obj_table[unum]);
        DISPATCH();
    }

        // ---------------------------------------------------------------- locals and cells
    // The loads copy the local straight to the stack rather than through a variable of
    // the handler: the calls this activation runs in place would otherwise leave such
    // a copy in its machine-stack frame (where an unoptimised build keeps each
    // variable), and the collector would keep what it refers to alive long after.
    entry_LOAD_LOCAL_BASE: {
        PUSH(fastn[-(sk_int_t)(ip[-1] - BC_LOAD_LOCAL_BASE)]);
        if (SK_UNLIKELY(TOP() == SK_NO_OBJ)) {
            raise_unbound_local();
        }
        DISPATCH();
    }
    entry_LOAD_LOCAL: {
        DECODE_UINT;
        PUSH(fastn[-(sk_int_t)unum]);
        if (SK_UNLIKELY(TOP() == SK_NO_OBJ)) {
            raise_unbound_local();
        }
        DISPATCH();
    }
    entry_STORE_LOCAL_BASE:
        fastn[-(sk_int_t)(ip[-1] - BC_STORE_LOCAL_BASE)] = POP();
        DISPATCH();
    entry_STORE_LOCAL: {
        DECODE_UINT;
        fastn[-(sk_int_t)unum] = POP();
        DISPATCH();
    }
    entry_DELETE_LOCAL: {
        DECODE_UINT;
        if (fastn[-(sk_int_t)unum] == SK_NO_OBJ) {
            raise_unbound_local();
        }
        fastn[-(sk_int_t)unum] = SK_NO_OBJ;
        DISPATCH();
    }
    entry_LOAD_CELL: {
        DECODE_UINT;
        sk_obj_t v = sk_obj_cell_get(checked_cell(fastn[-(sk_int_t)unum]));
        if (SK_UNLIKELY(v == SK_NO_OBJ)) {
            raise_unbound_local();
        }
        PUSH(v);
        DISPATCH();
    }
    entry_STORE_CELL: {
        DECODE_UINT;
        sk_obj_cell_set(checked_cell(fastn[-(sk_int_t)unum]), POP());
        DISPATCH();
    }
    entry_DELETE_CELL: {
        DECODE_UINT;
        if (sk_obj_cell_get(checked_cell(fastn[-(sk_int_t)unum])) == SK_NO_OBJ) {
            raise_unbound_local();
        }
        sk_obj_cell_set(fastn[-(sk_int_t)unum], SK_NO_OBJ);
        DISPATCH();
    }

        // ---------------------------------------------------------------- names
    entry_LOAD_NAME: {
        DECODE_QSTR;
        // with the module's own namespace as locals, the name is looked up as a global
        PUSH(sk_locals_get() == sk_globals_get() ? load_global(qst) : sk_load_name(qst));
        DISPATCH();
    }
    entry_LOAD_GLOBAL: {
        DECODE_QSTR;
        PUSH(load_global(qst));
        DISPATCH();
    }
    entry_STORE_NAME: {
        DECODE_QSTR;
        if (sk_locals_get() == sk_globals_get()) {
            store_global(qst, POP());
        } else {
            sk_store_name(qst, POP());
        }
        DISPATCH();
    }
    entry_STORE_GLOBAL: {
        DECODE_QSTR;
        store_global(qst, POP());
        DISPATCH();
    }
    entry_DELETE_NAME: {
        DECODE_QSTR;
        sk_delete_name(qst);
        DISPATCH();
    }
    entry_DELETE_GLOBAL: {
        DECODE_QSTR;
        sk_delete_global(qst);
        DISPATCH();
    }

        // ---------------------------------------------------------------- attributes
    entry_LOAD_ATTR: {
        DECODE_QSTR;
        sk_obj_instance_t *inst = plain_instance(TOP());
        if (inst != nullptr && qst != SK_QSTR___class__ && qst != SK_QSTR___next__) {
            // the instance's own member answers first, as in the class protocol
            sk_map_elem_t *elem = sk_obj_instance_member(inst, qst);
            if (elem != nullptr) {
                SET_TOP(elem->value);
                DISPATCH();
            }
        }
        SET_TOP(sk_load_attr(TOP(), qst));
        DISPATCH();
    }
    entry_LOAD_METHOD: {
        DECODE_QSTR;
        sk_load_method(*sp, qst, sp);
        sp += 1;
        DISPATCH();
    }
    entry_LOAD_SUPER_METHOD: {
        DECODE_QSTR;
        // (placeholder, class, self) -> (method, self) through a super object on
        // the machine stack
        sp -= 1;
        sk_obj_super_t sup = {{&sk_type_super}, sp[0], sp[1]};
        sk_load_method(SK_OBJ_FROM_PTR(&sup), qst, sp - 1);
        DISPATCH();
    }
    entry_STORE_ATTR: {
        DECODE_QSTR;
        sk_obj_instance_t *inst = plain_instance(sp[0]);
        if (inst != nullptr && sp[-1] != SK_NO_OBJ && !(inst->base.type->flags & SK_TYPE_FLAG_ACCESSORS)) {
            // no property, descriptor or __setattr__ anywhere in the class: a member
            // store (a null value is a deletion and takes the full path)
            sk_map_elem_t *elem = sk_obj_instance_member(inst, qst);
            if (elem == nullptr) {
                elem = sk_map_lookup(&inst->members, SK_OBJ_NEW_QSTR(qst), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
            elem->value = sp[-1];
            sp -= 2;
            DISPATCH();
        }
        sk_store_attr(sp[0], qst, sp[-1]);
        sp -= 2;
        DISPATCH();
    }

        // ---------------------------------------------------------------- subscripts
    entry_LOAD_SUBSCR: {
        sk_obj_t index = POP();
        sk_obj_t obj = TOP();
        if (sk_obj_is_type(obj, &sk_type_list) && sk_word_is_small_int(index)) {
            sk_obj_list_t *l = (sk_obj_list_t *)SK_OBJ_TO_PTR(obj);
            sk_int_t i = SK_OBJ_SMALL_INT_VALUE(index);
            if (i < 0) {
                i += (sk_int_t)l->len;
            }
            if ((sk_uint_t)i < l->len) {
                SET_TOP(l->items[i]);
                DISPATCH();
            }
        }
        SET_TOP(sk_obj_subscr(obj, index, SK_SENTINEL_OBJ));
        DISPATCH();
    }
    entry_STORE_SUBSCR: {
        // stack: value, obj, index (a null value deletes)
        sk_obj_t index = sp[0], obj = sp[-1], value = sp[-2];
        sp -= 3;
        if (sk_obj_is_type(obj, &sk_type_list) && sk_word_is_small_int(index) && value != SK_NO_OBJ) {
            sk_obj_list_t *l = (sk_obj_list_t *)SK_OBJ_TO_PTR(obj);
            sk_int_t i = SK_OBJ_SMALL_INT_VALUE(index);
            if (i < 0) {
                i += (sk_int_t)l->len;
            }
            if ((sk_uint_t)i < l->len) {
                l->items[i] = value;
                DISPATCH();
            }
        }
        sk_obj_subscr(obj, index, value);
        DISPATCH();
    }

        // ---------------------------------------------------------------- stack
    entry_DUP_TOP: {
        sk_obj_t v = TOP();
        PUSH(v);
        DISPATCH();
    }
    entry_DUP_TOP_TWO:
        sp += 2;
        sp[0] = sp[-2];
        sp[-1] = sp[-3];
        DISPATCH();
    entry_POP_TOP:
        sp -= 1;
        DISPATCH();
    entry_ROT_TWO: {
        sk_obj_t t = sp[0];
        sp[0] = sp[-1];
        sp[-1] = t;
        DISPATCH();
    }
    entry_ROT_THREE: {
        sk_obj_t t = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = t;
        DISPATCH();
    }

        // ---------------------------------------------------------------- operators
    entry_UNARY_OP_BASE: {
        sk_unary_op_t op = (sk_unary_op_t)(ip[-1] - BC_UNARY_OP_BASE);
        if (op == SK_UNARY_OP_NOT) {
            SET_TOP(sk_obj_new_bool(!fast_is_true(TOP())));
        } else {
            SET_TOP(sk_unary_op(op, TOP()));
        }
        DISPATCH();
    }
    entry_BINARY_OP_BASE: {
        sk_obj_t rhs = POP();
        SET_TOP(sk_binary_op((sk_binary_op_t)(ip[-1] - BC_BINARY_OP_BASE), TOP(), rhs));
        DISPATCH();
    }
#define BINARY_FAST(label, expr_small, expr_float) \
    label: { \
        sk_obj_t rhs = sp[0], lhs = sp[-1]; \
        if (SK_LIKELY(sk_word_is_small_int(lhs) && sk_word_is_small_int(rhs))) { \
            sk_int_t a = SK_OBJ_SMALL_INT_VALUE(lhs), b = SK_OBJ_SMALL_INT_VALUE(rhs); \
            (void)a; \
            (void)b; \
            expr_small; \
        } else { \
            sk_float_t l, r; \
            (void)l; \
            (void)r; \
            expr_float; \
        } \
        sp -= 1; \
        SET_TOP(sk_binary_op((sk_binary_op_t)(ip[-1] - BC_BINARY_OP_BASE), lhs, rhs)); \
        DISPATCH(); \
    }
#define FAST_RESULT(v) \
    do { \
        sp -= 1; \
        SET_TOP(v); \
        DISPATCH(); \
    } while (0)
#define FLOAT_ARITH(expr) \
    if (float_operands(lhs, rhs, &l, &r)) { \
        FAST_RESULT(sk_obj_new_float(expr)); \
    }
#define FLOAT_COMPARE(cmp) \
    if (sk_word_is_float(lhs) && sk_word_is_float(rhs)) { \
        FAST_RESULT(sk_obj_new_bool(sk_obj_float_get(lhs) cmp sk_obj_float_get(rhs))); \
    }
        BINARY_FAST(entry_binary_add, {
            sk_int_t r = a + b;  // 31-bit operands: no machine overflow
            if (SK_SMALL_INT_FITS(r)) {
                FAST_RESULT(SK_OBJ_NEW_SMALL_INT(r));
            }
        }, FLOAT_ARITH(l + r))
        BINARY_FAST(entry_binary_subtract, {
            sk_int_t r = a - b;
            if (SK_SMALL_INT_FITS(r)) {
                FAST_RESULT(SK_OBJ_NEW_SMALL_INT(r));
            }
        }, FLOAT_ARITH(l - r))
        BINARY_FAST(entry_binary_multiply, {
            long long p = (long long)a * b;
            if (p >= SK_SMALL_INT_MIN && p <= SK_SMALL_INT_MAX) {
                FAST_RESULT(SK_OBJ_NEW_SMALL_INT((sk_int_t)p));
            }
        }, FLOAT_ARITH(l * r))
        BINARY_FAST(entry_binary_true_divide, {}, {
            // a zero divisor raises on the full path
            if (float_operands(lhs, rhs, &l, &r) && r != 0) {
                FAST_RESULT(sk_obj_new_float(l / r));
            }
        })
        BINARY_FAST(entry_binary_less, FAST_RESULT(sk_obj_new_bool(a < b)), FLOAT_COMPARE(<))
        BINARY_FAST(entry_binary_more, FAST_RESULT(sk_obj_new_bool(a > b)), FLOAT_COMPARE(>))
        BINARY_FAST(entry_binary_less_equal, FAST_RESULT(sk_obj_new_bool(a <= b)), FLOAT_COMPARE(<=))
        BINARY_FAST(entry_binary_more_equal, FAST_RESULT(sk_obj_new_bool(a >= b)), FLOAT_COMPARE(>=))
        BINARY_FAST(entry_binary_equal, FAST_RESULT(sk_obj_new_bool(a == b)), FLOAT_COMPARE(==))
        BINARY_FAST(entry_binary_not_equal, FAST_RESULT(sk_obj_new_bool(a != b)), FLOAT_COMPARE(!=))
        // the bitwise operators and the floored division and remainder of two small
        // integers, as the runtime computes them (a zero divisor raises on the full path)
        BINARY_FAST(entry_binary_and, FAST_RESULT(SK_OBJ_NEW_SMALL_INT(a & b)), {})
        BINARY_FAST(entry_binary_or, FAST_RESULT(SK_OBJ_NEW_SMALL_INT(a | b)), {})
        BINARY_FAST(entry_binary_xor, FAST_RESULT(SK_OBJ_NEW_SMALL_INT(a ^ b)), {})
        BINARY_FAST(entry_binary_modulo, {
            if (b != 0) {
                sk_int_t m = a % b;
                if (m != 0 && ((m < 0) != (b < 0))) {
                    m += b;
                }
                FAST_RESULT(SK_OBJ_NEW_SMALL_INT(m));
            }
        }, {})
        BINARY_FAST(entry_binary_floor_divide, {
            if (b != 0) {
                sk_int_t q = a / b;
                if ((a % b != 0) && ((a < 0) != (b < 0))) {
                    q -= 1;
                }
                if (SK_SMALL_INT_FITS(q)) {
                    FAST_RESULT(SK_OBJ_NEW_SMALL_INT(q));
                }
            }
        }, {})
    entry_binary_in: {
        // membership in a set, frozenset or dict (exactly those types: a subclass may
        // define __contains__) is their table's lookup, as their operator slots do it
        sk_obj_t container = sp[0];
        if (sk_word_is_ptr(container) && container != SK_NO_OBJ) {
            const sk_obj_type_t *t = ((const sk_obj_base_t *)container)->type;
            if (t == &sk_type_set || t == &sk_type_frozenset) {
                sk_set_t *set = &((sk_obj_set_t *)SK_OBJ_TO_PTR(container))->set;
                sp -= 1;
                SET_TOP(sk_obj_new_bool(sk_set_lookup(set, TOP(), SK_MAP_LOOKUP) != SK_NO_OBJ));
                DISPATCH();
            }
            if (t == &sk_type_dict) {
                sk_map_t *map = &((sk_obj_dict_t *)SK_OBJ_TO_PTR(container))->map;
                sp -= 1;
                SET_TOP(sk_obj_new_bool(sk_map_lookup(map, TOP(), SK_MAP_LOOKUP) != nullptr));
                DISPATCH();
            }
        }
        sp -= 1;
        SET_TOP(sk_binary_op(SK_BINARY_OP_IN, TOP(), container));
        DISPATCH();
    }
    entry_binary_is: {
        // identity is word equality for every kind of object
        sk_obj_t rhs = POP();
        SET_TOP(sk_obj_new_bool(TOP() == rhs));
        DISPATCH();
    }
#undef FLOAT_ARITH
#undef FLOAT_COMPARE
#undef BINARY_FAST
#undef FAST_RESULT

        // ---------------------------------------------------------------- builders
    entry_BUILD_TUPLE: {
        DECODE_UINT;
        if (ip[0] == BC_UNPACK_SEQUENCE && ip[1] == unum && unum < 0x80) {
            // a, b = b, a: the tuple would be unpacked at once and seen by nothing else;
            // the unpack's result is the same items in reverse order (first on top)
            ip += 2;
            for (sk_obj_t *lo = sp - ((sk_int_t)unum - 1), *hi = sp; lo < hi; ++lo, --hi) {
                sk_obj_t t = *lo;
                *lo = *hi;
                *hi = t;
            }
            DISPATCH();
        }
        sp -= (sk_int_t)unum - 1;
        SET_TOP(sk_obj_new_tuple(unum, sp));
        DISPATCH();
    }
    entry_BUILD_LIST: {
        DECODE_UINT;
        sp -= (sk_int_t)unum - 1;
        SET_TOP(sk_obj_new_list(unum, sp));
        DISPATCH();
    }
    entry_BUILD_MAP: {
        DECODE_UINT;
        PUSH(sk_obj_new_dict(unum));
        DISPATCH();
    }
    entry_BUILD_SET: {
        DECODE_UINT;
        sp -= (sk_int_t)unum - 1;
        SET_TOP(sk_obj_new_set(unum, sp));
        DISPATCH();
    }
    entry_STORE_MAP:
        // stack: dict, value, key
        sp -= 2;
        sk_obj_dict_store(checked_type(sp[0], &sk_type_dict), sp[2], sp[1]);
        DISPATCH();
    entry_STORE_COMP: {
        DECODE_UINT;
        // the collection is read from its slot each time rather than kept in a local:
        // a copy in this activation's machine-stack frame would outlive the
        // comprehension (which runs in place) and keep the collection alive
#define COLLECTION (sp[-(sk_int_t)(unum >> 2)])
        switch (unum & 3) {
            case 0:
                sk_obj_list_append(checked_type(COLLECTION, &sk_type_list), sp[0]);
                sp -= 1;
                break;
            case 1:
                sk_obj_dict_store(checked_type(COLLECTION, &sk_type_dict), sp[0], sp[-1]);
                sp -= 2;
                break;
            default:
                sk_obj_set_store(checked_type(COLLECTION, &sk_type_set), sp[0]);
                sp -= 1;
                break;
        }
#undef COLLECTION
        DISPATCH();
    }
    entry_BUILD_SLICE: {
        DECODE_UINT;
        sk_obj_t step = sk_const_none;
        if (unum == 3) {
            step = POP();
        }
        sk_obj_t stop = POP();
        sk_obj_t start = TOP();
        uint8_t next = *ip;
        if (next == BC_LOAD_SUBSCR || next == BC_STORE_SUBSCR) {
            // The sliced object is read from the stack again after the type query: held
            // in a variable across the call it would be spilled into this activation's
            // machine-stack frame, which lives as long as the program's outermost code,
            // and keep a large list alive long after it died.
            const sk_obj_type_t *t = sk_obj_get_type(sp[-1]);
            if (t->flags & SK_TYPE_FLAG_STACK_SLICE) {
                sk_obj_t obj = sp[-1];
                // the subscript handler does not keep the slice: build it here
                sk_obj_slice_t slice;
                sk_obj_slice_init_stack(&slice, start, stop, step);
                ip += 1;
                if (next == BC_LOAD_SUBSCR) {
                    sp -= 1;
                    SET_TOP(sk_obj_subscr(obj, SK_OBJ_FROM_PTR(&slice), SK_SENTINEL_OBJ));
                } else {
                    sk_obj_t value = sp[-2];
                    sp -= 3;
                    sk_obj_subscr(obj, SK_OBJ_FROM_PTR(&slice), value);
                }
                DISPATCH();
            }
        }
        SET_TOP(sk_obj_new_slice(start, stop, step));
        DISPATCH();
    }
    entry_UNPACK_SEQUENCE: {
        DECODE_UINT;
        sk_obj_t seq = sp[0];
        if (sk_obj_is_type(seq, &sk_type_tuple) || sk_obj_is_type(seq, &sk_type_list)) {
            // a tuple or list of the right length: its items, last one lowest
            size_t len;
            sk_obj_t *items;
            if (sk_obj_is_type(seq, &sk_type_tuple)) {
                len = ((sk_obj_tuple_t *)SK_OBJ_TO_PTR(seq))->len;
                items = ((sk_obj_tuple_t *)SK_OBJ_TO_PTR(seq))->items;
            } else {
                len = ((sk_obj_list_t *)SK_OBJ_TO_PTR(seq))->len;
                items = ((sk_obj_list_t *)SK_OBJ_TO_PTR(seq))->items;
            }
            if (len == unum) {
                for (size_t i = 0; i < unum; i++) {
                    sp[i] = items[unum - 1 - i];
                }
                sp += (sk_int_t)unum - 1;
                DISPATCH();
            }
        }
        sk_unpack_sequence(sp[0], unum, sp);
        sp += (sk_int_t)unum - 1;
        DISPATCH();
    }
    entry_UNPACK_EX: {
        DECODE_UINT;
        sk_unpack_ex(sp[0], unum, sp);
        sp += (sk_int_t)((unum & 0xFF) + ((unum >> 8) & 0xFF));
        DISPATCH();
    }

        // ---------------------------------------------------------------- functions and calls
    entry_MAKE_FUNCTION: {
        DECODE_UINT;
        const sk_obj_fun_bc_t *fun = code_state->fun_bc;
        PUSH(sk_make_function_from_proto_fun(fun->child_table[unum], fun->context, nullptr));
        DISPATCH();
    }
    entry_MAKE_FUNCTION_DEFARGS: {
        DECODE_UINT;
        // stack: default tuple, default dict
        sp -= 1;
        const sk_obj_fun_bc_t *fun = code_state->fun_bc;
        SET_TOP(sk_make_function_from_proto_fun(fun->child_table[unum], fun->context, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE: {
        DECODE_UINT;
        sk_uint_t n_closed = *ip++;
        sp -= (sk_int_t)n_closed - 1;
        const sk_obj_fun_bc_t *fun = code_state->fun_bc;
        SET_TOP(sk_make_closure_from_proto_fun(fun->child_table[unum], fun->context, n_closed, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE_DEFARGS: {
        DECODE_UINT;
        sk_uint_t n_closed = *ip++;
        sp -= 2 + (sk_int_t)n_closed - 1;
        const sk_obj_fun_bc_t *fun = code_state->fun_bc;
        SET_TOP(sk_make_closure_from_proto_fun(fun->child_table[unum], fun->context, 0x100 | n_closed, sp));
        DISPATCH();
    }
    entry_CALL_FUNCTION: {
        DECODE_UINT;
        // stack: fun, positional args, keyword pairs
        sp -= (sk_int_t)((unum & 0xFF) + ((unum >> 7) & 0x1FE));
        if (vm_inline_calls && vm_callers_top < VM_CALLER_LINKS) {
            callee = inline_frame(*sp, unum & 0xFF, (unum >> 8) & 0xFF, sp + 1);
            if (callee != nullptr) {
                goto call_inline;
            }
        }
        SET_TOP(call_fun(*sp, unum & 0xFF, (unum >> 8) & 0xFF, sp + 1));
        DISPATCH();
    }
    entry_CALL_FUNCTION_STAR: {
        DECODE_UINT;
        // stack: fun, positional args, keyword pairs, star mask
        sp -= (sk_int_t)((unum & 0xFF) + ((unum >> 7) & 0x1FE)) + 1;
        SET_TOP(sk_call_method_n_kw_var(false, unum, sp));
        DISPATCH();
    }
    entry_CALL_METHOD: {
        DECODE_UINT;
        // stack: method, self or null, positional args, keyword pairs
        sp -= (sk_int_t)((unum & 0xFF) + ((unum >> 7) & 0x1FE)) + 1;
        // as sk_call_method_n_kw: a null self slot means a plain function call
        size_t self_in = sp[1] == SK_NO_OBJ ? 0 : 1;
        if (vm_inline_calls && vm_callers_top < VM_CALLER_LINKS) {
            callee = inline_frame(sp[0], (unum & 0xFF) + self_in, (unum >> 8) & 0xFF, sp + 2 - self_in);
            if (callee != nullptr) {
                goto call_inline;
            }
        }
        SET_TOP(call_fun(sp[0], (unum & 0xFF) + self_in, (unum >> 8) & 0xFF, sp + 2 - self_in));
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    call_inline: {
        // callee: the bound frame of a bytecode call made by the instruction at
        // code_state->ip, whose result goes to *sp. The caller keeps where it stands
        // (its ip stays on the call, for tracebacks and handler ranges) and the callee
        // runs in this activation, as fun_bc_call would run it: with its module's
        // globals, and releasing its frame when it returns or an exception leaves it.
        code_state->sp = sp;
        code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
        callee->old_globals = sk_globals_get();
        sk_globals_set(callee->fun_bc->context->module.globals);
        // a raise from now on leaves the callee's frame allocated for the exception path
        nlr.pystack = SK_STATE_THREAD(pystack_cur);
        vm_callers[vm_callers_top++] = code_state;
        code_state = callee;
        frame = callee;
        LOAD_FRAME();
        exc_sp = exc_stack - 1;
        ip = code_state->ip;
        sp = code_state->sp;
        DISPATCH();
    }
    entry_CALL_METHOD_STAR: {
        DECODE_UINT;
        sp -= (sk_int_t)((unum & 0xFF) + ((unum >> 7) & 0x1FE)) + 2;
        SET_TOP(sk_call_method_n_kw_var(true, unum, sp));
        DISPATCH();
    }

        // ---------------------------------------------------------------- imports and classes
    entry_IMPORT_NAME: {
        DECODE_QSTR;
        sk_obj_t fromlist = POP();
        SET_TOP(sk_import_name(qst, fromlist, TOP()));
        DISPATCH();
    }
    entry_IMPORT_FROM: {
        DECODE_QSTR;
        sk_obj_t v = sk_import_from(TOP(), qst);
        PUSH(v);
        DISPATCH();
    }
    entry_IMPORT_STAR:
        sk_import_all(checked_type(POP(), &sk_type_module));
        DISPATCH();
    entry_LOAD_BUILD_CLASS:
        PUSH(sk_load_build_class());
        DISPATCH();

        // ---------------------------------------------------------------- iteration
    entry_GET_ITER:
        SET_TOP(sk_getiter(TOP(), nullptr));
        DISPATCH();
    entry_GET_ITER_STACK: {
        sk_obj_t obj = TOP();
        sk_obj_iter_buf_t *buf = (sk_obj_iter_buf_t *)sp;
        sp += ITER_NSLOTS - 1;
        sk_obj_t it = sk_getiter(obj, buf);
        if (it != SK_OBJ_FROM_PTR(buf)) {
            sp[-3] = SK_NO_OBJ;
            sp[-2] = it;
        }
        DISPATCH();
    }
    entry_FOR_ITER: {
        DECODE_ULABEL;
        code_state->sp = sp;
        sk_obj_t *slots = sp - (ITER_NSLOTS - 1);
        sk_obj_t it = slots[0] == SK_NO_OBJ ? slots[1] : SK_OBJ_FROM_PTR(slots);
        // A generator expression's argument is an object of any kind (compiled
        // files are untrusted): an immediate goes the general way and raises.
        const sk_obj_type_t *t = sk_obj_is_obj(it) ? ((sk_obj_base_t *)SK_OBJ_TO_PTR(it))->type : nullptr;
        sk_obj_t value;
        if (t == &sk_type_range_it) {
            sk_obj_range_it_t *r = (sk_obj_range_it_t *)SK_OBJ_TO_PTR(it);
            sk_int_t cur = r->cur;
            if (r->step > 0 ? cur < r->stop : cur > r->stop) {
                if (__builtin_add_overflow(cur, r->step, &r->cur)) {
                    r->cur = r->stop;
                }
                PUSH(SK_LIKELY(SK_SMALL_INT_FITS(cur)) ? SK_OBJ_NEW_SMALL_INT(cur) : sk_obj_new_int(cur));
                DISPATCH();
            }
            value = SK_NO_OBJ;
        } else if (t == &sk_type_polymorph_iter) {
            value = ((sk_obj_polymorph_iter_t *)SK_OBJ_TO_PTR(it))->iternext(it);
        } else {
            value = sk_iternext_allow_raise(it);
        }
        if (value == SK_NO_OBJ) {
            sp -= ITER_NSLOTS;
            ip += ulab;
        } else {
            PUSH(value);
        }
        DISPATCH();
    }

        // ---------------------------------------------------------------- jumps
    entry_JUMP: {
        DECODE_SLABEL;
        ip += slab;
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_POP_BRANCH_IF_TRUE: {
        DECODE_SLABEL;
        if (fast_is_true(POP())) {
            ip += slab;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_POP_BRANCH_IF_FALSE: {
        DECODE_SLABEL;
        if (!fast_is_true(POP())) {
            ip += slab;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_BRANCH_IF_TRUE_OR_POP: {
        DECODE_ULABEL;
        if (fast_is_true(TOP())) {
            ip += ulab;
        } else {
            sp -= 1;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_BRANCH_IF_FALSE_OR_POP: {
        DECODE_ULABEL;
        if (!fast_is_true(TOP())) {
            ip += ulab;
        } else {
            sp -= 1;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }

        // ---------------------------------------------------------------- blocks
    entry_SETUP_EXCEPT:
        PUSH_EXC_BLOCK(false);
        DISPATCH();
    entry_SETUP_FINALLY:
        PUSH_EXC_BLOCK(true);
        DISPATCH();
    entry_SETUP_WITH: {
        // (cm) -> (__exit__, self, result of __enter__), handler like finally
        sk_obj_t obj = TOP();
        sk_load_method(obj, SK_QSTR___exit__, sp);
        sk_load_method(obj, SK_QSTR___enter__, sp + 2);
        sk_obj_t ret = sk_call_method_n_kw(0, 0, sp + 2);
        sp += 1;
        PUSH_EXC_BLOCK(true);
        PUSH(ret);
        DISPATCH();
    }
    entry_WITH_CLEANUP: {
        // stack: __exit__, self, state; the emitter leaves room for 4 more words
        sk_obj_t state = TOP();
        if (state == sk_const_none) {
            sp[1] = sk_const_none;
            sp[2] = sk_const_none;
            sp -= 2;
            sk_call_method_n_kw(3, 0, sp);
            SET_TOP(sk_const_none);
        } else if (sk_word_is_small_int(state)) {
            // unwind jump (target, k) or return (value, -1): keep both for END_FINALLY
            if (SK_UNLIKELY(sp - 3 < code_state->state)) {
                raise_bad_state();  // a small integer where no such state can be
            }
            sk_obj_t data = sp[-1];
            sp[-1] = sk_const_none;
            sp[0] = sk_const_none;
            sp[1] = sk_const_none;
            sk_call_method_n_kw(3, 0, sp - 3);
            sp[-3] = data;
            sp[-2] = state;
            sp -= 2;
        } else {
            // an exception: __exit__(type, exc, None); a true answer swallows it
            sp[1] = state;
            sp[0] = SK_OBJ_FROM_PTR(sk_obj_get_type(state));
            sp[2] = sk_const_none;
            sp -= 2;
            sk_obj_t ret = sk_call_method_n_kw(3, 0, sp);
            if (sk_obj_is_true(ret)) {
                SET_TOP(sk_const_none);
            } else {
                SET_TOP(state);
            }
        }
        DISPATCH();
    }
    entry_POP_EXCEPT_JUMP: {
        DECODE_ULABEL;
        if (SK_UNLIKELY(exc_sp < exc_stack)) {
            raise_bad_state();  // no handler to leave (only a damaged compiled file does this)
        }
        exc_sp = exc_sp - 1;
        ip += ulab;
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_END_FINALLY: {
        if (SK_UNLIKELY(exc_sp < exc_stack)) {
            raise_bad_state();  // no handler to end (only a damaged compiled file does this)
        }
        // An except handler ends here only to raise its exception again: None or a
        // small integer is a state only a finally handler has (the VM resumes a
        // return or a jump from it), so elsewhere it comes from a damaged compiled file.
        const bool ends_finally = SK_TAGPTR_TAG1(exc_sp->val_sp);
        exc_sp = exc_sp - 1;
        sk_obj_t state = TOP();
        if (state == sk_const_none) {
            if (SK_UNLIKELY(!ends_finally)) {
                raise_bad_state();
            }
            sp -= 1;
            DISPATCH();
        }
        if (sk_word_is_small_int(state)) {
            if (SK_UNLIKELY(!ends_finally)) {
                raise_bad_state();
            }
            sp -= 1;
            sk_int_t cause = SK_OBJ_SMALL_INT_VALUE(state);
            if (cause < 0) {
                goto unwind_return;
            }
            // resume the unwind jump: its target is on top now
            unwind_count = (sk_uint_t)cause;
            goto unwind_jump;
        }
        if (SK_UNLIKELY(!sk_word_is_ptr(state) || state == SK_NO_OBJ || !sk_obj_is_exception_instance(state))) {
            raise_bad_state();  // not a finally state (only a damaged compiled file does this)
        }
        // re-raise without a new traceback entry (see the exception path)
        nlr_raise(state);
    }
    entry_UNWIND_JUMP: {
        DECODE_SLABEL;
        PUSH((sk_obj_t)(ip + slab));  // the count byte after the offset is not counted
        unwind_count = *ip++;
    }
    unwind_jump : {
        // unwind_count: handler levels still to leave (bits 0..6) | 0x80 when
        // leaving a for loop; the jump target is on top of the stack
        sk_uint_t unum = unwind_count;
        while ((unum & 0x7F) > 0) {
            unum -= 1;
            sk_exc_stack_t *e = exc_sp;
            if (SK_TAGPTR_TAG1(e->val_sp)) {
                if (e->handler >= ip) {
                    // leaving the protected block: run its handler, which ends in
                    // END_FINALLY and brings us back here with the remaining count
                    PUSH(SK_OBJ_NEW_SMALL_INT((sk_int_t)unum));
                    ip = e->handler;
                    DISPATCH();
                }
                // leaving from inside the running handler: drop its state
                CANCEL_ACTIVE_FINALLY(sp);
            }
            exc_sp = e - 1;
        }
        ip = (const uint8_t *)POP();
        if (unum & 0x80) {
            sp -= ITER_NSLOTS;  // the iterator of the for loop being left
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }
    entry_RETURN:
    unwind_return : {
        // run the finally handlers of the blocks being left, innermost first
        while (exc_sp >= exc_stack) {
            sk_exc_stack_t *e = exc_sp;
            if (SK_TAGPTR_TAG1(e->val_sp)) {
                if (e->handler >= ip) {
                    // the value goes where the handler expects its state, dropping
                    // any for-loop iterators in between
                    sk_obj_t *finally_sp = (sk_obj_t *)SK_TAGPTR_PTR(e->val_sp);
                    finally_sp[1] = sp[0];
                    sp = &finally_sp[1];
                    PUSH(SK_OBJ_NEW_SMALL_INT(-1));
                    ip = e->handler;
                    DISPATCH();
                }
                CANCEL_ACTIVE_FINALLY(sp);
            }
            exc_sp = e - 1;
        }
        if (vm_callers_top != base) {
            // back to the caller of an inline call, as fun_bc_call returns to it; the
            // result is copied straight from the released frame (releasing writes
            // nothing there), so that no copy of it stays behind in this activation's
            // machine-stack frame, where the collector would find it long after
            const sk_obj_t *result = sp;
            leave_inline_frame(code_state, &nlr);
            code_state = vm_callers[--vm_callers_top];
            frame = code_state;
            LOAD_FRAME();
            exc_sp = exc_stack + code_state->exc_sp_idx - 1;
            sp = code_state->sp;
            SET_TOP(*result);
            background_callback_run_pending();
            ip = code_state->ip;
            bool method_call = *ip == BC_CALL_METHOD;
            ip = sk_decode_uint_skip(ip + 1);
            if (method_call) {
                DISPATCH_WITH_PEND_EXC_CHECK();
            }
            DISPATCH();
        }
        nlr_pop();
        code_state->sp = sp;
        background_callback_run_pending();
        return SK_VM_RETURN_NORMAL;
    }

        // ---------------------------------------------------------------- raising
    entry_RERAISE: {
        sk_obj_t active = innermost_active_exception(exc_sp, exc_stack);
        if (active == SK_NO_OBJ) {
            sk_raise_msg(&sk_type_RuntimeError, SK_ERROR_TEXT("no active exception to reraise"));
        }
        nlr_raise(active);
    }
    entry_RAISE: {
        sk_obj_t exc = sk_make_raise_obj(TOP());
        set_exception_context(exc, innermost_active_exception(exc_sp, exc_stack));
        nlr_raise(exc);
    }
    entry_RAISE_FROM: {
        sk_obj_t cause = POP();
        sk_obj_t exc = sk_make_raise_obj(TOP());
        sk_store_attr(exc, SK_QSTR___cause__, cause);
        set_exception_context(exc, innermost_active_exception(exc_sp, exc_stack));
        nlr_raise(exc);
    }

        // ---------------------------------------------------------------- generators
    entry_YIELD:
    yield_value:
        if (SK_UNLIKELY(vm_callers_top != base)) {
            raise_bad_operand();  // only generator frames yield, and they are never run inline
        }
        nlr_pop();
        code_state->ip = ip;
        code_state->sp = sp;
        code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
        return SK_VM_RETURN_YIELD;
    entry_YIELD_FROM: {
        // stack: delegate, value to send
        sk_obj_t send_value = POP();
        sk_obj_t t_exc = SK_NO_OBJ;
        sk_obj_t ret_value;
        sk_vm_return_kind_t ret_kind;
        code_state->sp = sp;  // a StopIteration from the delegate finds the delegate here
        if (inject_exc != SK_NO_OBJ) {
            t_exc = inject_exc;
            inject_exc = SK_NO_OBJ;
            ret_kind = sk_resume(TOP(), SK_NO_OBJ, t_exc, &ret_value);
        } else {
            ret_kind = sk_resume(TOP(), send_value, SK_NO_OBJ, &ret_value);
        }
        if (ret_kind == SK_VM_RETURN_YIELD) {
            // resume here again next time, with the sent value on top
            ip -= 1;
            PUSH(ret_value);
            goto yield_value;
        }
        if (ret_kind == SK_VM_RETURN_NORMAL) {
            SET_TOP(ret_value);
            if (t_exc != SK_NO_OBJ && sk_obj_exception_match(t_exc, SK_OBJ_FROM_PTR(&sk_type_GeneratorExit))) {
                // the delegate swallowed the close(): the close still goes on
                nlr_raise(sk_make_raise_obj(t_exc));
            }
            DISPATCH();
        }
        sp -= 1;
        nlr_raise(ret_value);
    }

    entry_INVALID: {
        // not an instruction: the function ends with NotImplementedError
        sk_obj_t obj = sk_obj_new_exception_msg(&sk_type_NotImplementedError, SK_ERROR_TEXT("opcode"));
        if (vm_callers_top != base) {
            // the callee ends with it: its caller receives it at the call
            leave_inline_frame(code_state, &nlr);
            frame = vm_callers[--vm_callers_top];
            exc_sp = frame_exc_stack(frame) + frame->exc_sp_idx - 1;
            nlr_raise(obj);
        }
        nlr_pop();
        code_state->state[0] = obj;
        return SK_VM_RETURN_EXCEPTION;
    }
    } else {
        // ---------------------------------------------------------------- exception path
        sk_obj_t exc = SK_OBJ_FROM_PTR(nlr.ret_val);
        sk_code_state_t *code_state = frame;
        for (;;) {
            sk_exc_stack_t *const exc_stack = frame_exc_stack(code_state);
            const uint8_t *ip = code_state->ip;  // the instruction that raised
            uint8_t op = *ip;

            if ((op == BC_FOR_ITER || op == BC_YIELD_FROM) &&
                sk_obj_exception_match(exc, SK_OBJ_FROM_PTR(&sk_type_StopIteration))) {
                if (op == BC_FOR_ITER) {
                    // the iterator ended by raising: leave the loop, no traceback
                    const uint8_t *p = ip + 1;
                    sk_int_t ulab = sk_bc_decode_jump(&p, false);
                    code_state->ip = p + ulab;
                    code_state->sp = code_state->sp - ITER_NSLOTS;
                } else {
                    // the delegate returned: its value replaces it
                    *code_state->sp = sk_obj_exception_get_value(exc);
                    code_state->ip = ip + 1;
                }
                goto outer_dispatch_loop;
            }

            if (op != BC_END_FINALLY && op != BC_RERAISE) {
                add_traceback_entry(code_state, exc, ip);
            }

            // An exception that arrives while another is being handled (by a running
            // handler of this frame, whether or not one catches it here) chains to that
            // one, unless it already chains to another: then it was raised while that
            // one was handled deeper down, which is the nearer context. A fresh
            // exception raised without a handler running in its frame thus gets its
            // context in the first caller that is handling one.
            if (sk_obj_exception_get_native(exc)->context == nullptr) {
                set_exception_context(exc, innermost_active_exception(exc_sp, exc_stack));
            }

            // handlers that are already running cannot catch what they raise
            sk_exc_stack_t *e = exc_sp;
            while (e >= exc_stack && e->handler <= ip) {
                --e;
            }
            exc_sp = e;
            if (e >= exc_stack) {
                e->prev_exc = (sk_obj_base_t *)SK_OBJ_TO_PTR(exc);
                sk_obj_t *sp = (sk_obj_t *)SK_TAGPTR_PTR(e->val_sp);
                *++sp = exc;
                code_state->sp = sp;
                code_state->ip = e->handler;
                goto outer_dispatch_loop;
            }
            if (vm_callers_top == base) {
                code_state->state[0] = exc;
                return SK_VM_RETURN_EXCEPTION;
            }
            // The exception leaves an inline call: its caller receives it at the call
            // instruction, as it would from fun_bc_call.
            leave_inline_frame(code_state, &nlr);
            code_state = vm_callers[--vm_callers_top];
            frame = code_state;
            exc_sp = frame_exc_stack(code_state) + code_state->exc_sp_idx - 1;
        }
    }
}
