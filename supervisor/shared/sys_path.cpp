// The module search path of a fresh interpreter instance.
#include "supervisor/shared/supervisor.h"
#include "py/runtime.h"

void supervisor_init_sys_path(void) {
    sk_obj_t items[3] = {SK_OBJ_NEW_QSTR(SK_QSTR_), SK_OBJ_NEW_QSTR(SK_QSTR__slash_), SK_OBJ_NEW_QSTR(SK_QSTR__slash_lib)};
    SK_STATE_VM(sys_mutable)[0] = sk_obj_new_list(3, items);
    sk_obj_list_set_len(SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_sys_argv_obj)), 0);
}
