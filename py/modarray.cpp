// The array module: the array type. A file array.py on the search path may
// extend it.
#include "py/obj.h"

static const sk_rom_map_elem_t array_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_array)},
    {SK_ROM_QSTR(SK_QSTR_array), SK_ROM_PTR(&sk_type_array)},
};
static SK_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

extern const sk_obj_module_t sk_module_array;
SK_DEFINE_MODULE(sk_module_array, array_module_globals);
SK_REGISTER_EXTENSIBLE_MODULE(SK_QSTR_array, sk_module_array);
