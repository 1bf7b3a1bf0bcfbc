// open() before the virtual file system exists: there is nothing to open, and it says
// so. Weak, so the file system's own open replaces it once it is linked in.
#include "py/runtime.h"

static sk_obj_t vfs_absent_open(size_t n_args, const sk_obj_t *args, sk_map_t *kw_args) {
    sk_raise_NotImplementedError(SK_ERROR_TEXT("no file system"));
}
__attribute__((weak)) extern const sk_obj_fun_builtin_var_t sk_vfs_open_obj;
const sk_obj_fun_builtin_var_t sk_vfs_open_obj = {
    {&sk_type_fun_builtin_var}, SK_OBJ_FUN_MAKE_SIG(1, SK_OBJ_FUN_ARGS_MAX, true), {.kw = vfs_absent_open}};
