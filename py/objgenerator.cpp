// Generators and coroutines: calling a generator function makes a suspended
// instance holding its own frame; resuming it runs the interpreter on that frame
// until the next yield, a return or an escaping exception.
//
// Invariants: pend_exc is null exactly while the frame runs (the re-entrancy
// check); code_state.ip is null once the body has finished; a suspended frame has
// the yielded slot on top of its value stack, which the next resumption overwrites
// with the sent value.
#include "py/objgenerator.h"
#include "py/objfun.h"
#include "py/objexcept.h"

static inline sk_obj_gen_instance_t *as_gen(sk_obj_t o) { return (sk_obj_gen_instance_t *)SK_OBJ_TO_PTR(o); }

// ---------------------------------------------------------------- generator functions
static sk_obj_t gen_wrap_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_obj_fun_bc_t *fun = (sk_obj_fun_bc_t *)SK_OBJ_TO_PTR(self_in);
    const uint8_t *ip = fun->bytecode;
    sk_bc_prelude_sig_t sig;
    sk_bc_prelude_sig_decode(&ip, &sig);
    const sk_obj_type_t *type =
        fun->base.type == &sk_type_coro_wrap ? &sk_type_coro_instance : &sk_type_gen_instance;
    // one block: header, state words, exception stack
    size_t size = offsetof(sk_obj_gen_instance_t, code_state) + sk_code_state_size(sig.n_state, sig.n_exc_stack);
    sk_obj_gen_instance_t *o = (sk_obj_gen_instance_t *)sk_obj_malloc_helper(size, type);
    o->pend_exc = sk_const_none;
    o->code_state.fun_bc = fun;
    o->code_state.old_globals = nullptr;
    sk_setup_code_state(&o->code_state, n_args, n_kw, args);
    return SK_OBJ_FROM_PTR(o);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_gen_wrap, SK_QSTR_generator, SK_TYPE_FLAG_SELF_BINDING,
                         call, gen_wrap_call,
                         print, sk_obj_fun_bc_print,
                         attr, sk_obj_fun_bc_attr);

SK_DEFINE_CONST_OBJ_TYPE(sk_type_coro_wrap, SK_QSTR_coroutine, SK_TYPE_FLAG_SELF_BINDING,
                         call, gen_wrap_call,
                         print, sk_obj_fun_bc_print,
                         attr, sk_obj_fun_bc_attr);

// ---------------------------------------------------------------- resumption
SK_NORETURN SK_COLD static void raise_already_executing(void) {
    sk_raise_ValueError(SK_ERROR_TEXT("generator already executing"));
}

// Marks the frame finished and drops everything it still refers to (locals,
// stack values, handled exceptions), so that a finished generator that stays
// reachable does not keep them alive.
static void finish(sk_code_state_t *cs) {
    const uint8_t *ip = cs->fun_bc->bytecode;
    sk_bc_prelude_sig_t sig;
    sk_bc_prelude_sig_decode(&ip, &sig);
    cs->ip = nullptr;
    cs->sp = &cs->state[0] - 1;
    cs->exc_sp_idx = 0;
    cs->old_globals = nullptr;
    memset(cs->state, 0, sig.n_state * sizeof(sk_obj_t) + sig.n_exc_stack * sizeof(sk_exc_stack_t));
}

sk_vm_return_kind_t sk_obj_gen_resume(sk_obj_t self_in, sk_obj_t send_value, sk_obj_t throw_value,
                                      sk_obj_t *ret_val) {
    sk_cstack_check();
    sk_obj_gen_instance_t *self = as_gen(self_in);
    sk_code_state_t *cs = &self->code_state;
    if (cs->ip == nullptr) {
        *ret_val = sk_const_none;
        return SK_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == SK_NO_OBJ) {
        raise_already_executing();
    }
    if (cs->sp >= &cs->state[0]) {
        // started: the sent value becomes the value of the pending yield
        *cs->sp = send_value;
    } else if (send_value != SK_NO_OBJ && send_value != sk_const_none) {
        sk_raise_TypeError(SK_ERROR_TEXT("can't send non-None value to a just-started generator"));
    }

    sk_obj_t pending = self->pend_exc;
    self->pend_exc = SK_NO_OBJ;
    cs->old_globals = sk_globals_get();
    sk_globals_set(cs->fun_bc->context->module.globals);
    // The interpreter catches everything raised inside the frame, so control
    // always comes back here and the state below is always restored.
    sk_vm_return_kind_t kind = sk_execute_bytecode(cs, pending != sk_const_none ? pending : throw_value);
    sk_globals_set(cs->old_globals);
    self->pend_exc = sk_const_none;

    switch (kind) {
        case SK_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = sk_const_none;  // the suspended frame must not keep the value alive
            break;
        case SK_VM_RETURN_NORMAL:
            *ret_val = *cs->sp;
            finish(cs);
            break;
        default:
            *ret_val = cs->state[0];
            finish(cs);
            if (sk_obj_exception_match(*ret_val, SK_OBJ_FROM_PTR(&sk_type_StopIteration))) {
                *ret_val = sk_obj_new_exception_msg(&sk_type_RuntimeError,
                                                    SK_ERROR_TEXT("generator raised StopIteration"));
            }
            kind = SK_VM_RETURN_EXCEPTION;
            break;
    }
    return kind;
}

enum class finish_mode { raise_stop_iteration, end_iteration };

// Resumes and turns the outcome into a result: the yielded value, the escaping
// exception raised, or the return value as StopIteration (or, for iteration, as
// end of iteration with the value kept in stop_iteration_arg).
static sk_obj_t gen_resume_and_raise(sk_obj_t self_in, sk_obj_t send_value, sk_obj_t throw_value, finish_mode mode) {
    sk_obj_t ret;
    switch (sk_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case SK_VM_RETURN_YIELD:
            return ret;
        case SK_VM_RETURN_NORMAL: {
            sk_obj_t value = ret == sk_const_none ? SK_NO_OBJ : ret;
            if (mode == finish_mode::raise_stop_iteration) {
                sk_raise_StopIteration(value);
            }
            SK_STATE_THREAD(stop_iteration_arg) = value;
            return SK_NO_OBJ;
        }
        default:
            nlr_raise(ret);
    }
}

static sk_obj_t gen_instance_iternext(sk_obj_t self_in) {
    return gen_resume_and_raise(self_in, sk_const_none, SK_NO_OBJ, finish_mode::end_iteration);
}

// ---------------------------------------------------------------- methods
static sk_obj_t gen_instance_send(sk_obj_t self_in, sk_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, SK_NO_OBJ, finish_mode::raise_stop_iteration);
}
static SK_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(type), throw(type, value), throw(type, value, traceback): the value wins
// when it is given and not None; the traceback argument is accepted and ignored.
static sk_obj_t gen_instance_throw(size_t n_args, const sk_obj_t *args) {
    sk_obj_t thrown = args[1];
    if (n_args > 2 && args[2] != sk_const_none) {
        thrown = args[2];
    }
    return gen_resume_and_raise(args[0], SK_NO_OBJ, thrown, finish_mode::raise_stop_iteration);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static sk_obj_t gen_instance_close(sk_obj_t self_in) {
    // A fresh record on the heap rather than one static record: the traceback and
    // context the interpreter hangs from it while it travels through the frame must
    // stay visible to the collector. Construction never fails (it falls back to the
    // emergency record).
    sk_obj_t exit_exc = sk_obj_new_exception(&sk_type_GeneratorExit);
    sk_obj_t ret;
    switch (sk_obj_gen_resume(self_in, SK_NO_OBJ, exit_exc, &ret)) {
        case SK_VM_RETURN_YIELD:
            sk_raise_msg(&sk_type_RuntimeError, SK_ERROR_TEXT("generator ignored GeneratorExit"));
        case SK_VM_RETURN_EXCEPTION:
            if (sk_obj_exception_match(ret, SK_OBJ_FROM_PTR(&sk_type_GeneratorExit))) {
                return sk_const_none;
            }
            nlr_raise(ret);
        default:
            return sk_const_none;
    }
}
static SK_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static sk_obj_t gen_instance_pend_throw(sk_obj_t self_in, sk_obj_t exc_in) {
    sk_obj_gen_instance_t *self = as_gen(self_in);
    if (self->pend_exc == SK_NO_OBJ) {
        raise_already_executing();
    }
    sk_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static SK_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static void gen_instance_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_gen_instance_t *self = as_gen(self_in);
    qstr name = sk_obj_fun_get_name(SK_OBJ_FROM_PTR(self->code_state.fun_bc));
    if (self->base.type == &sk_type_coro_instance) {
        sk_printf(print, "<coroutine object '%q' at %p>", name, self_in);
    } else {
        sk_printf(print, "<generator object '%q' at %p>", name, self_in);
    }
}

static const sk_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_close), SK_ROM_PTR(&gen_instance_close_obj)},
    {SK_ROM_QSTR(SK_QSTR_send), SK_ROM_PTR(&gen_instance_send_obj)},
    {SK_ROM_QSTR(SK_QSTR_throw), SK_ROM_PTR(&gen_instance_throw_obj)},
    {SK_ROM_QSTR(SK_QSTR_pend_throw), SK_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static SK_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

SK_DEFINE_CONST_OBJ_TYPE(sk_type_gen_instance, SK_QSTR_generator, SK_TYPE_FLAG_ITER_NEXT,
                         print, gen_instance_print,
                         iter, (const void *)gen_instance_iternext,
                         locals_dict, &gen_instance_locals_dict);

// ---------------------------------------------------------------- coroutines
// A coroutine is awaited by delegating to it, so it is its own awaitable.
static SK_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, sk_identity);

static const sk_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_close), SK_ROM_PTR(&gen_instance_close_obj)},
    {SK_ROM_QSTR(SK_QSTR_send), SK_ROM_PTR(&gen_instance_send_obj)},
    {SK_ROM_QSTR(SK_QSTR_throw), SK_ROM_PTR(&gen_instance_throw_obj)},
    {SK_ROM_QSTR(SK_QSTR_pend_throw), SK_ROM_PTR(&gen_instance_pend_throw_obj)},
    {SK_ROM_QSTR(SK_QSTR___await__), SK_ROM_PTR(&coro_instance_await_obj)},
};
static SK_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

SK_DEFINE_CONST_OBJ_TYPE(sk_type_coro_instance, SK_QSTR_coroutine, SK_TYPE_FLAG_ITER_NEXT,
                         print, gen_instance_print,
                         iter, (const void *)gen_instance_iternext,
                         locals_dict, &coro_instance_locals_dict);
