// Bytecode functions, closures and cells, and the binding of call arguments
// into a new frame.
#include "py/runtime.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/objdict.h"

// A call builds a frame on the Python stack, binds the arguments to its locals and runs the
// bytecode, which leaves its result or exception in that same frame. Locals run downwards from the
// end of the frame's state array, while the value stack grows up from its start. A function object
// stores its positional defaults first and then the dict of keyword defaults; binding indexes them
// by the counts in the bytecode signature, so both must agree before the first call. A closure
// adds captured cells, which it passes ahead of the caller's own arguments.
static inline sk_obj_fun_bc_t *as_fun(sk_obj_t o) { return (sk_obj_fun_bc_t *)SK_OBJ_TO_PTR(o); }

// ---------------------------------------------------------------- cells
SK_DEFINE_CONST_OBJ_TYPE(sk_type_cell, 0, SK_TYPE_FLAG_NONE);

// The extra level lets an outer function and its inner functions share one variable: a store
// through the cell is seen by each holder. The content may be SK_NO_OBJ for a local that has no
// value yet.
sk_obj_t sk_obj_new_cell(sk_obj_t obj) {
    sk_obj_cell_t *o = sk_obj_malloc(sk_obj_cell_t, &sk_type_cell);
    o->obj = obj;
    return SK_OBJ_FROM_PTR(o);
}
// Returns the content unchecked, so a caller has to handle SK_NO_OBJ, the mark of an unbound
// variable.
sk_obj_t sk_obj_cell_get(sk_obj_t self_in) { return ((sk_obj_cell_t *)SK_OBJ_TO_PTR(self_in))->obj; }
void sk_obj_cell_set(sk_obj_t self_in, sk_obj_t obj) { ((sk_obj_cell_t *)SK_OBJ_TO_PTR(self_in))->obj = obj; }

// ---------------------------------------------------------------- names
qstr sk_obj_fun_get_name(sk_const_obj_t fun_in) {
    const sk_obj_base_t *b = (const sk_obj_base_t *)fun_in;
    // A closure has no bytecode of its own, so the name comes from the function it wraps.
    if (b->type == &sk_type_closure) {
        fun_in = ((const sk_obj_closure_t *)fun_in)->fun;
    }
    const sk_obj_fun_bc_t *fun = (const sk_obj_fun_bc_t *)fun_in;
    const uint8_t *ip = fun->bytecode;
    sk_bc_prelude_sig_t sig;
    // The signature and the sizes are decoded just to move ip past them. The number that follows
    // is the function's name, as an index into the module's qstr table.
    sk_bc_prelude_sig_decode(&ip, &sig);
    sk_bc_prelude_size_t sz;
    sk_bc_prelude_size_decode(&ip, &sz);
    return fun->context->constants.qstr_table[sk_decode_uint_value(ip)];
}

void sk_obj_fun_bc_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    sk_printf(print, "<function %q at %p>", sk_obj_fun_get_name(o_in), o_in);
}

void sk_obj_fun_bc_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    // An attribute load arrives with dest[0] empty. Leaving it empty on return means that the
    // attribute was not found.
    if (dest[0] != SK_NO_OBJ) {
        return;  // loads only
    }
    if (attr == SK_QSTR___name__) {
        dest[0] = SK_OBJ_NEW_QSTR(sk_obj_fun_get_name(self_in));
    } else if (attr == SK_QSTR___globals__) {
        // This is the module's live globals dict, so changes made through it are seen by the
        // module.
        dest[0] = SK_OBJ_FROM_PTR(as_fun(self_in)->context->module.globals);
    }
}

// ---------------------------------------------------------------- argument binding
SK_NORETURN SK_COLD static void raise_arg_count(size_t expected, size_t given) {
    sk_raise_TypeError_varg(SK_ERROR_TEXT("function takes %d positional arguments but %d were given"), (int)expected,
                            (int)given);
}

// Interned strings are equal exactly when their numbers are, so the usual case is one integer
// comparison. A str object that is not interned is compared by its text, and a key that is not a
// string matches nothing.
static inline bool kw_name_matches(sk_obj_t key, qstr name) {
    if (SK_LIKELY(sk_word_is_qstr(key))) {
        return SK_OBJ_QSTR_VALUE(key) == name;
    }
    return sk_obj_is_str(key) && sk_obj_equal(key, SK_OBJ_NEW_QSTR(name));
}

// The binding itself, given the signature the caller has decoded already and ip just
// past it (a call decodes it once, to size the frame).
__attribute__((always_inline)) static inline void setup_code_state_sig(sk_code_state_t *code_state,
                                                                       const sk_bc_prelude_sig_t &sig,
                                                                       const uint8_t *ip, size_t n_args, size_t n_kw,
                                                                       const sk_obj_t *args) {
    sk_obj_fun_bc_t *self = code_state->fun_bc;
    sk_bc_prelude_size_t sz;
    sk_bc_prelude_size_decode(&ip, &sz);
    // Kept for later: the function name and the argument names start here, and the list of
    // captured locals follows n_info bytes further on.
    const uint8_t *code_info = ip;

    const size_t n_state = sig.n_state;
    // A counts the positional parameters, K the keyword-only ones, and D how many of the last
    // positionals have defaults. For def f(a, b=1, *, c) they are 2, 1 and 1.
    const size_t A = sig.n_pos_args, K = sig.n_kwonly_args, D = sig.n_def_pos_args;
    const unsigned flags = sig.scope_flags;
    code_state->n_state = (uint16_t)n_state;
    // sp points at the topmost value, so an empty stack is one slot before the array.
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    // Frames are small: a plain loop costs less than a call to memset (the empty asm
    // keeps the compiler from turning the loop back into that call).
    for (size_t i = 0; i < n_state; ++i) {
        // SK_NO_OBJ marks a local as unbound. The checks below for duplicate and missing arguments
        // depend on each slot starting this way.
        code_state->state[i] = SK_NO_OBJ;
        __asm__("" : : "r"(i));
    }
    // local n is locals[-n]
    sk_obj_t *locals = &code_state->state[n_state - 1];
    size_t var_local = A + K;  // *args, then **kwargs

    // n_bind is the number of arguments that get a local of their own; the surplus goes into the
    // *args tuple. With A = 2 and five arguments, two are bound and the tuple takes three.
    size_t n_bind = n_args;
    if (n_args > A) {
        if (!(flags & SK_SCOPE_FLAG_VARARGS)) {
            raise_arg_count(A, n_args);
        }
        locals[-(sk_int_t)var_local] = sk_obj_new_tuple(n_args - A, args + A);
        n_bind = A;
    } else {
        if (flags & SK_SCOPE_FLAG_VARARGS) {
            // Without surplus arguments *args is still a tuple, and the shared empty one saves an
            // allocation.
            locals[-(sk_int_t)var_local] = sk_const_empty_tuple;
        }
        if (n_kw == 0 && !(flags & SK_SCOPE_FLAG_DEFKWARGS)) {
            // the fast path of positional calls: defaults fill the missing tail
            if (n_args + D < A) {
                raise_arg_count(A - D, n_args);
            }
            for (size_t i = n_args; i < A; ++i) {
                // extra_args[0] belongs to parameter A - D. With A = 3, D = 2 and two arguments
                // given, i is 2 and the default read is extra_args[1], that of the last parameter.
                locals[-(sk_int_t)i] = self->extra_args[i - (A - D)];
            }
        }
    }
    // Positionals are bound before any keyword, so that a keyword naming one of them finds its
    // slot taken.
    for (size_t i = 0; i < n_bind; ++i) {
        locals[-(sk_int_t)i] = args[i];
    }
    if (flags & SK_SCOPE_FLAG_VARARGS) {
        // **kwargs sits after *args when both exist: local 2 for def f(a, *args, **kw), but local
        // 1 for def f(a, **kw).
        ++var_local;
    }

    if (n_kw > 0 || (flags & SK_SCOPE_FLAG_DEFKWARGS)) {
        // While this stays SK_NO_OBJ the function takes no **kwargs, and an unmatched keyword is
        // an error.
        sk_obj_t kw_dict = SK_NO_OBJ;
        if (flags & SK_SCOPE_FLAG_VARKEYWORDS) {
            kw_dict = sk_obj_new_dict(n_kw);
            locals[-(sk_int_t)var_local] = kw_dict;
        }
        const qstr_short_t *qstr_table = self->context->constants.qstr_table;
        // The first number is the function's own name. The argument names after it are in the
        // order of the locals, so name j belongs to local j.
        const uint8_t *arg_names = sk_decode_uint_skip(code_info);
        for (size_t i = 0; i < n_kw; ++i) {
            // Keywords follow the positionals in args as key and value pairs.
            sk_obj_t key = args[n_args + 2 * i];
            sk_obj_t value = args[n_args + 2 * i + 1];
            const uint8_t *p = arg_names;
            bool found = false;
            // The names are encoded with variable length, so each search walks them from the
            // start. It ends at A + K, so a keyword cannot bind the *args or **kwargs local by its
            // name.
            for (size_t j = 0; j < A + K; ++j) {
                qstr name = qstr_table[sk_decode_uint(&p)];
                if (kw_name_matches(key, name)) {
                    // The slot was filled by a positional argument or by an earlier keyword.
                    if (locals[-(sk_int_t)j] != SK_NO_OBJ) {
                        sk_raise_TypeError_varg(SK_ERROR_TEXT("function got multiple values for argument '%q'"),
                                                name);
                    }
                    locals[-(sk_int_t)j] = value;
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (kw_dict == SK_NO_OBJ) {
                    if (sk_word_is_qstr(key)) {
                        sk_raise_TypeError_varg(SK_ERROR_TEXT("unexpected keyword argument '%q'"),
                                                SK_OBJ_QSTR_VALUE(key));
                    }
                    sk_raise_TypeError(SK_ERROR_TEXT("unexpected keyword argument"));
                }
                sk_obj_dict_store(kw_dict, key, value);
            }
        }
        // trailing positionals still empty take their defaults
        for (size_t i = A - D; i < A; ++i) {
            if (locals[-(sk_int_t)i] == SK_NO_OBJ) {
                locals[-(sk_int_t)i] = self->extra_args[i - (A - D)];
            }
        }
        // Testing before the decrement lets the unsigned counter reach index 0 and skips the loop
        // when every positional has a default. Counting down reports the highest missing position
        // first.
        for (size_t i = A - D; i-- > 0;) {
            if (locals[-(sk_int_t)i] == SK_NO_OBJ) {
                sk_raise_TypeError_varg(SK_ERROR_TEXT("function missing required positional argument #%d"), (int)i);
            }
        }
        if (K > 0) {
            // The dict of keyword defaults is stored right after the D positional ones.
            sk_obj_t kw_defaults = (flags & SK_SCOPE_FLAG_DEFKWARGS) ? self->extra_args[D] : SK_NO_OBJ;
            const uint8_t *p = arg_names;
            // Just the keyword-only locals are filled here, but the positional names must still be
            // decoded to step over them.
            for (size_t j = 0; j < A + K; ++j) {
                qstr name = qstr_table[sk_decode_uint(&p)];
                if (j < A || locals[-(sk_int_t)j] != SK_NO_OBJ) {
                    continue;
                }
                sk_map_elem_t *e = kw_defaults == SK_NO_OBJ
                                       ? nullptr
                                       : sk_map_lookup(sk_obj_dict_get_map(kw_defaults), SK_OBJ_NEW_QSTR(name),
                                                       SK_MAP_LOOKUP);
                if (e == nullptr) {
                    sk_raise_TypeError_varg(SK_ERROR_TEXT("function missing required keyword argument '%q'"), name);
                }
                locals[-(sk_int_t)j] = e->value;
            }
        }
    } else {
        // This branch has neither keywords nor keyword defaults, so a keyword-only parameter has
        // no source for a value.
        if (K > 0) {
            sk_raise_TypeError(SK_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (flags & SK_SCOPE_FLAG_VARKEYWORDS) {
            // A new dict for each call, unlike the shared empty tuple, because the function may
            // change it.
            locals[-(sk_int_t)var_local] = sk_obj_new_dict(0);
        }
    }

    // wrap the locals that inner functions capture in cells
    ip = code_info + sz.n_info;
    // Binding must be complete by now, since each cell takes over the current value of its local.
    // A captured local that is no parameter gets a cell holding SK_NO_OBJ. The list has one byte
    // per local, and after it ip stands at the first instruction.
    for (size_t i = 0; i < sz.n_cell; ++i) {
        size_t local_num = *ip++;
        locals[-(sk_int_t)local_num] = sk_obj_new_cell(locals[-(sk_int_t)local_num]);
    }
    code_state->ip = ip;
}

// For a frame that is already allocated: fun_bc must be set, and the state array must have room
// for the n_state slots the bytecode declares.
void sk_setup_code_state(sk_code_state_t *code_state, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const uint8_t *ip = code_state->fun_bc->bytecode;
    sk_bc_prelude_sig_t sig;
    sk_bc_prelude_sig_decode(&ip, &sig);
    setup_code_state_sig(code_state, sig, ip, n_args, n_kw, args);
}

// ---------------------------------------------------------------- frames
sk_code_state_t *sk_fun_bc_frame_new(sk_obj_fun_bc_t *fun, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const uint8_t *ip = fun->bytecode;
    sk_bc_prelude_sig_t sig;
    // Decoded before the allocation because the frame's size depends on it.
    sk_bc_prelude_sig_decode(&ip, &sig);
    // a failure below unwinds the Python stack, which releases the frame
    sk_code_state_t *code_state =
        (sk_code_state_t *)sk_pystack_alloc(sk_code_state_size(sig.n_state, sig.n_exc_stack));
    // Must be set before the binding, which reads the defaults and the name table through it.
    code_state->fun_bc = fun;
    setup_code_state_sig(code_state, sig, ip, n_args, n_kw, args);
    return code_state;
}

// ---------------------------------------------------------------- calling
sk_obj_t sk_fun_bc_execute(sk_code_state_t *code_state) {
    // Global names must resolve in the function's own module while it runs. The caller's globals
    // wait in the frame and are put back on both outcomes, as an exception comes back here as a
    // return kind.
    code_state->old_globals = sk_globals_get();
    sk_globals_set(code_state->fun_bc->context->module.globals);
    sk_vm_return_kind_t vm_return_kind = sk_execute_bytecode(code_state, SK_NO_OBJ);
    sk_globals_set(code_state->old_globals);

    sk_obj_t result;
    if (SK_LIKELY(vm_return_kind == SK_VM_RETURN_NORMAL)) {
        result = *code_state->sp;
    } else {
        // a plain function never yields: the compiler gives yielding code the generator type
        result = code_state->state[0];
    }
    // The result has been copied out by now, as it lived in the frame. Raising after the release
    // means the exception leaves with the frame gone and the globals restored.
    sk_pystack_free(code_state);
    if (SK_UNLIKELY(vm_return_kind != SK_VM_RETURN_NORMAL)) {
        nlr_raise(result);
    }
    return result;
}

static sk_obj_t fun_bc_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    // Each nested Python call through here also nests C++ calls, so the depth of the C stack is
    // checked before more is used.
    sk_cstack_check();
    sk_obj_fun_bc_t *self = as_fun(self_in);
    sk_code_state_t *code_state = nullptr;
    // Calls without keywords try the shorter way to a frame first. Null from it means that the
    // general binding has to do the work, including any error report.
    if (n_kw == 0) {
        code_state = sk_fun_bc_frame_positional(self, 0, nullptr, n_args, args);
    }
    if (code_state == nullptr) {
        code_state = sk_fun_bc_frame_new(self, n_args, n_kw, args);
    }
    return sk_fun_bc_execute(code_state);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_fun_bc, SK_QSTR_function, SK_TYPE_FLAG_SELF_BINDING,
                         print, sk_obj_fun_bc_print,
                         attr, sk_obj_fun_bc_attr,
                         call, fun_bc_call);

// def_args is null or holds two words: a tuple of positional defaults and a dict of keyword
// defaults, either of which may be None or SK_NO_OBJ. Their types are not checked here.
sk_obj_t sk_obj_new_fun_bc(const sk_obj_t *def_args, const uint8_t *code, const sk_module_context_t *context,
                           sk_raw_code_t *const *child_table) {
    size_t n_def_args = 0;
    size_t n_extra_args = 0;
    sk_obj_t def_pos = SK_NO_OBJ, def_kw = SK_NO_OBJ;
    if (def_args != nullptr) {
        if (def_args[0] != SK_NO_OBJ && def_args[0] != sk_const_none) {
            def_pos = def_args[0];
            n_def_args = ((sk_obj_tuple_t *)SK_OBJ_TO_PTR(def_pos))->len;
            n_extra_args = n_def_args;
        }
        if (def_args[1] != SK_NO_OBJ && def_args[1] != sk_const_none) {
            def_kw = def_args[1];
            n_extra_args += 1;
        }
    }
    sk_obj_fun_bc_t *o = sk_obj_malloc_var(sk_obj_fun_bc_t, extra_args, sk_obj_t, n_extra_args, &sk_type_fun_bc);
    o->bytecode = code;
    o->context = context;
    o->child_table = child_table;
    if (def_pos != SK_NO_OBJ) {
        // The tuple's items are copied into the object, so a call reads them without going through
        // the tuple. The keyword dict is kept by reference.
        memcpy(o->extra_args, ((sk_obj_tuple_t *)SK_OBJ_TO_PTR(def_pos))->items, n_def_args * sizeof(sk_obj_t));
    }
    if (def_kw != SK_NO_OBJ) {
        // Binding looks for this dict at index D of the signature, so the tuple's length has to
        // equal D.
        o->extra_args[n_def_args] = def_kw;
    }
    return SK_OBJ_FROM_PTR(o);
}

sk_obj_t sk_make_function_from_proto_fun(const sk_raw_code_t *rc, const sk_module_context_t *context,
                                         const sk_obj_t *def_args) {
    // only the compiler and the module loader make raw codes; anything else is a fault
    if (rc->kind != SK_CODE_BYTECODE) {
        __builtin_trap();
    }
    // The call trusts the defaults to match the signature: exactly as many positional
    // defaults as it declares, and a dict of keyword defaults when it says it has one.
    // The compiler always builds them so; code from a file need not (a rare path).
    const uint8_t *ip = rc->fun_data;
    sk_bc_prelude_sig_t sig;
    sk_bc_prelude_sig_decode(&ip, &sig);
    // None and a null array both count as absent, so the checks below have one case to test.
    sk_obj_t def_pos = def_args == nullptr || def_args[0] == sk_const_none ? SK_NO_OBJ : def_args[0];
    sk_obj_t def_kw = def_args == nullptr || def_args[1] == sk_const_none ? SK_NO_OBJ : def_args[1];
    // A value that is not a tuple counts as the largest size_t, so it fails the comparison with
    // the declared count along with wrong lengths.
    size_t n_def_pos = def_pos == SK_NO_OBJ                      ? 0
                       : sk_obj_is_type(def_pos, &sk_type_tuple) ? ((sk_obj_tuple_t *)SK_OBJ_TO_PTR(def_pos))->len
                                                                       : (size_t)-1;
    bool has_kw = (sig.scope_flags & SK_SCOPE_FLAG_DEFKWARGS) != 0;
    if (SK_UNLIKELY(n_def_pos != sig.n_def_pos_args ||
                    (has_kw ? !sk_obj_is_type(def_kw, &sk_type_dict) : def_kw != SK_NO_OBJ))) {
        sk_raise_TypeError(SK_ERROR_TEXT("defaults do not match the function"));
    }
    sk_obj_t fun = sk_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // The object has the same layout in all three cases. Changing its type alone makes a call go
    // through the coroutine or generator type instead of running the body at once. Async is tested
    // first, so it wins if both marks are set.
    if (rc->is_async) {
        ((sk_obj_base_t *)SK_OBJ_TO_PTR(fun))->type = &sk_type_coro_wrap;
    } else if (rc->is_generator) {
        ((sk_obj_base_t *)SK_OBJ_TO_PTR(fun))->type = &sk_type_gen_wrap;
    }
    return fun;
}

sk_obj_t sk_make_closure_from_proto_fun(const sk_raw_code_t *rc, const sk_module_context_t *context,
                                        sk_uint_t n_closed_over, const sk_obj_t *args) {
    sk_obj_t ffun;
    // n_closed_over packs two things: the low byte counts the cells, and 0x100 says that the two
    // default words come first. For 0x102, args holds two default words and then two cells.
    if (n_closed_over & 0x100) {
        ffun = sk_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        ffun = sk_make_function_from_proto_fun(rc, context, nullptr);
    }
    return sk_obj_new_closure(ffun, n_closed_over & 0xFF, args);
}

// ---------------------------------------------------------------- closures
static sk_obj_t closure_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_obj_closure_t *self = (sk_obj_closure_t *)SK_OBJ_TO_PTR(self_in);
    // the cells become leading positional arguments
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    if (n_total <= 5) {
        sk_obj_t args2[5];
        memcpy(args2, self->closed, self->n_closed * sizeof(sk_obj_t));
        if (n_args + n_kw) {  // a call without arguments may pass no array at all
            memcpy(args2 + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(sk_obj_t));
        }
        // The cells are counted as positional arguments, so the wrapped function must declare them
        // as its first parameters. The keyword pairs stay behind all positionals, as binding
        // expects.
        return sk_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    }
    // Larger arrays go on the Python stack rather than the heap: no allocation
    // per call, and a raise releases the array with the frames.
    sk_obj_t *args2 = (sk_obj_t *)sk_pystack_alloc(n_total * sizeof(sk_obj_t));
    memcpy(args2, self->closed, self->n_closed * sizeof(sk_obj_t));
    if (n_args + n_kw) {
        memcpy(args2 + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(sk_obj_t));
    }
    sk_obj_t res = sk_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    // Released after the call, because binding reads the arguments from this array.
    sk_pystack_free(args2);
    return res;
}

static void closure_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] != SK_NO_OBJ) {
        return;
    }
    sk_obj_closure_t *self = (sk_obj_closure_t *)SK_OBJ_TO_PTR(self_in);
    // Loads are passed on to the wrapped function, so __name__ and __globals__ work on a closure
    // as well.
    sk_load_method_maybe(self->fun, attr, dest);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_closure, SK_QSTR_closure, SK_TYPE_FLAG_SELF_BINDING,
                         attr, closure_attr,
                         call, closure_call);

sk_obj_t sk_obj_new_closure(sk_obj_t fun, size_t n_closed, const sk_obj_t *closed) {
    sk_obj_closure_t *o = sk_obj_malloc_var(sk_obj_closure_t, closed, sk_obj_t, n_closed, &sk_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    // The array is copied, but its entries are references to cells, so the variables stay shared
    // with the function that created them.
    memcpy(o->closed, closed, n_closed * sizeof(sk_obj_t));
    return SK_OBJ_FROM_PTR(o);
}
