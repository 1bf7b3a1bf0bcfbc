// Weak placeholders for symbols of other areas that the built-in functions refer
// to and that have not landed yet. Real definitions always win at link time; this
// file goes away at integration.
#include "py/runtime.h"

// The file system's open: until the file system exists there is nothing to open.
static sk_obj_t cls_stub_open(size_t n_args, const sk_obj_t *args, sk_map_t *kw_args) {
    sk_raise_NotImplementedError(SK_ERROR_TEXT("no file system"));
}
__attribute__((weak)) extern const sk_obj_fun_builtin_var_t sk_vfs_open_obj;
const sk_obj_fun_builtin_var_t sk_vfs_open_obj = {
    {&sk_type_fun_builtin_var}, SK_OBJ_FUN_MAKE_SIG(1, SK_OBJ_FUN_ARGS_MAX, true), {.kw = cls_stub_open}};
