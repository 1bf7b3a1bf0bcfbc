// bool: the immediate words False and True, which behave as the integers 0 and 1.
#include "py/runtime.h"

// Prints, builds and evaluates the two boolean constants. Construction defers to the runtime's
// truth test. Operators replace the receiver with the small int 0 or 1 and go back through the
// runtime's operator dispatch, so True + 2 is worked out as 1 + 2.
static void bool_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    bool value = self_in == sk_const_true;
    if (kind == PRINT_JSON) {
        sk_print_str(print, value ? "true" : "false");
    } else {
        sk_print_str(print, value ? "True" : "False");
    }
}

static sk_obj_t bool_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 1, false);
    return sk_obj_new_bool(n_args == 1 && sk_obj_is_true(args[0]));
}

static inline sk_obj_t bool_as_int(sk_obj_t o) { return SK_OBJ_NEW_SMALL_INT(o == sk_const_true ? 1 : 0); }

static sk_obj_t bool_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    if (op == SK_UNARY_OP_LEN) {
        return SK_NO_OBJ;
    }
    return sk_unary_op(op, bool_as_int(self_in));
}

// Only the left operand is converted; a boolean on the right is passed on as it is.
static sk_obj_t bool_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    return sk_binary_op(op, bool_as_int(lhs_in), rhs_in);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_bool, SK_QSTR_bool, SK_TYPE_FLAG_EQ_ANY_TYPE | SK_TYPE_FLAG_JSON, make_new,
                         bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op);
