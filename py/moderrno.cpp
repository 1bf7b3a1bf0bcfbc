// The errno module: the error numbers of the firmware's runtime library and
// their names, shared by every module that raises OSError.
#include "py/objexcept.h"
#include "py/runtime.h"

#define ERRNO_LIST(X) \
    X(SK_QSTR_EPERM, 1) \
    X(SK_QSTR_ENOENT, 2) \
    X(SK_QSTR_EIO, 5) \
    X(SK_QSTR_EBADF, 9) \
    X(SK_QSTR_EAGAIN, 11) \
    X(SK_QSTR_ENOMEM, 12) \
    X(SK_QSTR_EACCES, 13) \
    X(SK_QSTR_EEXIST, 17) \
    X(SK_QSTR_ENODEV, 19) \
    X(SK_QSTR_EISDIR, 21) \
    X(SK_QSTR_EINVAL, 22) \
    X(SK_QSTR_ENOSPC, 28) \
    X(SK_QSTR_EROFS, 30) \
    X(SK_QSTR_EOPNOTSUPP, 95) \
    X(SK_QSTR_EADDRINUSE, 112) \
    X(SK_QSTR_ECONNABORTED, 113) \
    X(SK_QSTR_ECONNRESET, 104) \
    X(SK_QSTR_ENOBUFS, 105) \
    X(SK_QSTR_ENOTCONN, 128) \
    X(SK_QSTR_ETIMEDOUT, 116) \
    X(SK_QSTR_ECONNREFUSED, 111) \
    X(SK_QSTR_EHOSTUNREACH, 118) \
    X(SK_QSTR_EALREADY, 120) \
    X(SK_QSTR_EINPROGRESS, 119)

// errorcode: number -> name. Its keys are integers, so the map is not marked
// as holding only qstr keys.
static const sk_rom_map_elem_t errorcode_table[] = {
#define X(name, num) {SK_ROM_INT(num), SK_ROM_QSTR(name)},
    ERRNO_LIST(X)
#undef X
};
static const sk_obj_dict_t errorcode_dict = {
    {&sk_type_dict},
    {0, 1, 1, 1, 0, SK_ARRAY_SIZE(errorcode_table), SK_ARRAY_SIZE(errorcode_table), (sk_map_elem_t *)errorcode_table}};

static const sk_rom_map_elem_t errno_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_errno)},
    {SK_ROM_QSTR(SK_QSTR_errorcode), SK_ROM_PTR(&errorcode_dict)},
#define X(name, num) {SK_ROM_QSTR(name), SK_ROM_INT(num)},
    ERRNO_LIST(X)
#undef X
};
static SK_DEFINE_CONST_DICT(errno_module_globals, errno_module_globals_table);

const sk_obj_module_t sk_module_errno = {{&sk_type_module}, (sk_obj_dict_t *)&errno_module_globals};

qstr sk_errno_to_str(sk_obj_t errno_val) {
    for (const auto &e : errorcode_table) {
        if (e.key == errno_val) {
            return SK_OBJ_QSTR_VALUE(e.value);
        }
    }
    return SK_QSTR_;
}
