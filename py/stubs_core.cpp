// Weak placeholders for functions of other areas that the object-model core calls and
// that have not landed yet. Real definitions always win at link time; this file goes
// away at integration. Each placeholder handles only the cases the core's unit tests use.
#include "py/runtime.h"

#define SK_WEAK __attribute__((weak))

// Equality of qstrs, small integers and str objects (by contents).
SK_WEAK bool sk_obj_equal(sk_obj_t o1, sk_obj_t o2) {
    if (o1 == o2) {
        return true;
    }
    if (sk_obj_is_str(o1) && sk_obj_is_str(o2)) {
        GET_STR_DATA_LEN(o1, d1, l1);
        GET_STR_DATA_LEN(o2, d2, l2);
        return l1 == l2 && memcmp(d1, d2, l1) == 0;
    }
    return false;
}

// The hash operation only: qstrs, small integers, str objects; identity otherwise.
SK_WEAK sk_obj_t sk_unary_op(sk_unary_op_t op, sk_obj_t arg) {
    if (op != SK_UNARY_OP_HASH) {
        return SK_NO_OBJ;
    }
    if (sk_word_is_small_int(arg)) {
        return arg;
    }
    if (sk_word_is_qstr(arg)) {
        return SK_OBJ_NEW_SMALL_INT((sk_int_t)qstr_hash(SK_OBJ_QSTR_VALUE(arg)));
    }
    if (sk_obj_is_type(arg, &sk_type_str)) {
        const sk_obj_str_t *s = (const sk_obj_str_t *)arg;
        return SK_OBJ_NEW_SMALL_INT((sk_int_t)(s->hash ? s->hash : qstr_compute_hash(s->data, s->len)));
    }
    return SK_OBJ_NEW_SMALL_INT((sk_int_t)(sk_uint_t)arg);
}

// The supervisor's root scan, reduced to what a unit test has: the state, the Python
// stack, the registers and the machine stack.
SK_WEAK void gc_collect(void) {
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    gc_collect_end();
}
