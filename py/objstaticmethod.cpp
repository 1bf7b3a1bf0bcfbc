// staticmethod and classmethod: wrappers that change how a class binds a function.
#include "py/runtime.h"

// Builds both wrappers with one constructor: the single positional argument is stored in fun
// without a check that it is callable, and the type passed in becomes the record's type, which is
// what distinguishes staticmethod from classmethod.
static sk_obj_t static_class_method_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 1, 1, false);
    sk_obj_static_class_method_t *o = sk_obj_malloc(sk_obj_static_class_method_t, type);
    o->fun = args[0];
    return SK_OBJ_FROM_PTR(o);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_staticmethod, SK_QSTR_staticmethod, SK_TYPE_FLAG_NONE, make_new,
                         static_class_method_make_new);
SK_DEFINE_CONST_OBJ_TYPE(sk_type_classmethod, SK_QSTR_classmethod, SK_TYPE_FLAG_NONE, make_new,
                         static_class_method_make_new);
