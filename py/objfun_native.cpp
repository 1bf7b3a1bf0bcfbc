// Native function objects (fixed arity 0-3 and variable signatures) and the
// checked function that guards a native method looked up on its class. Calls test
// the argument counts in line and leave the checker for the errors.
#include "py/runtime.h"
#include "py/objfun_native.h"
#include "py/objtype.h"

static sk_obj_t fun_builtin_0_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_fun_builtin_fixed_t *self = (const sk_obj_fun_builtin_fixed_t *)SK_OBJ_TO_PTR(self_in);
    if (SK_UNLIKELY(n_args != 0 || n_kw != 0)) {
        sk_arg_check_num(n_args, n_kw, 0, 0, false);  // raises the count's error
    }
    return self->fun._0();
}

static sk_obj_t fun_builtin_1_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_fun_builtin_fixed_t *self = (const sk_obj_fun_builtin_fixed_t *)SK_OBJ_TO_PTR(self_in);
    if (SK_UNLIKELY(n_args != 1 || n_kw != 0)) {
        sk_arg_check_num(n_args, n_kw, 1, 1, false);  // raises the count's error
    }
    return self->fun._1(args[0]);
}

static sk_obj_t fun_builtin_2_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_fun_builtin_fixed_t *self = (const sk_obj_fun_builtin_fixed_t *)SK_OBJ_TO_PTR(self_in);
    if (SK_UNLIKELY(n_args != 2 || n_kw != 0)) {
        sk_arg_check_num(n_args, n_kw, 2, 2, false);  // raises the count's error
    }
    return self->fun._2(args[0], args[1]);
}

static sk_obj_t fun_builtin_3_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_fun_builtin_fixed_t *self = (const sk_obj_fun_builtin_fixed_t *)SK_OBJ_TO_PTR(self_in);
    if (SK_UNLIKELY(n_args != 3 || n_kw != 0)) {
        sk_arg_check_num(n_args, n_kw, 3, 3, false);  // raises the count's error
    }
    return self->fun._3(args[0], args[1], args[2]);
}

static sk_obj_t fun_builtin_var_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_fun_builtin_var_t *self = (const sk_obj_fun_builtin_var_t *)SK_OBJ_TO_PTR(self_in);
    // the check's common outcome in line: positionals within the bounds, no keywords
    uint32_t sig = self->sig;
    if (SK_UNLIKELY(n_kw != 0 || n_args < (sig >> 17) || n_args > ((sig >> 1) & 0xffff))) {
        sk_arg_check_num_sig(n_args, n_kw, sig);
    }
    if (sig & 1) {
        // The keyword pairs after the positionals serve as the map: no copy.
        sk_map_t kw_args;
        sk_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define NATIVE_FUN_FLAGS (SK_TYPE_FLAG_SELF_BINDING | SK_TYPE_FLAG_NATIVE_FUN)
SK_DEFINE_CONST_OBJ_TYPE(sk_type_fun_builtin_0, SK_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_0_call);
SK_DEFINE_CONST_OBJ_TYPE(sk_type_fun_builtin_1, SK_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_1_call);
SK_DEFINE_CONST_OBJ_TYPE(sk_type_fun_builtin_2, SK_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_2_call);
SK_DEFINE_CONST_OBJ_TYPE(sk_type_fun_builtin_3, SK_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_3_call);
SK_DEFINE_CONST_OBJ_TYPE(sk_type_fun_builtin_var, SK_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_var_call);

// ---------------------------------------------------------------- checked functions
static sk_obj_t checked_fun_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_checked_fun_t *self = (const sk_obj_checked_fun_t *)SK_OBJ_TO_PTR(self_in);
    if (n_args > 0) {
        const sk_obj_type_t *arg0_type = sk_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            if (sk_obj_is_instance_type(arg0_type) &&
                sk_obj_cast_to_native_base(args[0], SK_OBJ_FROM_PTR(self->type)) != SK_NO_OBJ) {
                // list.append(instance_of_a_list_subclass, x): runs on the native part
                return sk_obj_call_native_on_instance(self->fun, n_args, n_kw, args);
            }
            sk_raise_TypeError_varg(SK_ERROR_TEXT("argument '%q' needs type '%q' but received '%q'"),
                                    (qstr)SK_QSTR_self, (qstr)self->type->name, (qstr)arg0_type->name);
        }
    }
    return sk_call_function_n_kw(self->fun, n_args, n_kw, args);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_checked_fun, SK_QSTR_function, SK_TYPE_FLAG_SELF_BINDING, call, checked_fun_call);

sk_obj_t sk_obj_new_checked_fun(const sk_obj_type_t *type, sk_obj_t fun) {
    sk_obj_checked_fun_t *o = sk_obj_malloc(sk_obj_checked_fun_t, &sk_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return SK_OBJ_FROM_PTR(o);
}
