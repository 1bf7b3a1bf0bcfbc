// Ellipsis and NotImplemented: constant records that print their own name.
#include "py/runtime.h"

// Prints Ellipsis and NotImplemented, two constant records of one shared type: the printer writes
// the name stored in the record, so one function serves both and nothing is allocated.
static void singleton_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    const sk_obj_singleton_t *self = (const sk_obj_singleton_t *)SK_OBJ_TO_PTR(self_in);
    sk_printf(print, "%q", (qstr)self->name);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_singleton, SK_QSTR_NULL, SK_TYPE_FLAG_NONE, print, singleton_print);

const sk_obj_singleton_t sk_const_ellipsis_obj = {{&sk_type_singleton}, SK_QSTR_Ellipsis};
const sk_obj_singleton_t sk_const_notimplemented_obj = {{&sk_type_singleton}, SK_QSTR_NotImplemented};
