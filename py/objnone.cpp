// NoneType: the immediate word None.
#include "py/runtime.h"

// Prints None as null for JSON output and as None for other kinds.
static void none_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_NoneType, SK_QSTR_NoneType, SK_TYPE_FLAG_JSON, print, none_print);
