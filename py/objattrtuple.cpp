// Named tuples of fixed fields: the tuple's operators, subscripts and iteration,
// plus loads of the items by field name.
#include "py/objattrtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"

static const qstr *attrtuple_fields(const sk_obj_tuple_t *o) {
    return *(const qstr *const *)&o->items[o->len];
}

static void attrtuple_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    const sk_obj_tuple_t *o = (const sk_obj_tuple_t *)SK_OBJ_TO_PTR(o_in);
    const qstr *fields = attrtuple_fields(o);
    sk_print_str(print, "(");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            sk_print_str(print, ", ");
        }
        sk_print_str(print, qstr_str(fields[i]));
        sk_print_str(print, "=");
        sk_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    sk_print_str(print, ")");
}

// Loads only: a store, a delete or an unknown name ends in AttributeError.
static void attrtuple_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] != SK_NO_OBJ) {
        return;
    }
    const sk_obj_tuple_t *o = (const sk_obj_tuple_t *)SK_OBJ_TO_PTR(self_in);
    const qstr *fields = attrtuple_fields(o);
    for (size_t i = 0; i < o->len; ++i) {
        if (fields[i] == attr) {
            dest[0] = o->items[i];
            return;
        }
    }
}

// Equal to a tuple with the same items, as named tuples are.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_attrtuple, SK_QSTR_tuple, SK_TYPE_FLAG_EQ_ANY_TYPE,
                         print, attrtuple_print,
                         unary_op, sk_obj_tuple_unary_op,
                         binary_op, sk_obj_tuple_binary_op,
                         attr, attrtuple_attr,
                         subscr, sk_obj_tuple_subscr,
                         iter, (const void *)sk_obj_tuple_getiter);
