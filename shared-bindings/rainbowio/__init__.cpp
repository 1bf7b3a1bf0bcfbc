// The rainbowio module: colorwheel(n) for LED colour effects.
#include "py/runtime.h"
#include "shared-module/rainbowio/__init__.h"

static sk_obj_t rainbowio_colorwheel(sk_obj_t n) {
    sk_float_t pos;
    if (sk_word_is_small_int(n)) {
        // Wrap exactly before the float conversion, which would round large positions.
        sk_int_t v = SK_OBJ_SMALL_INT_VALUE(n);
        pos = (sk_float_t)(v - 256 * (v >> 8));
    } else {
        pos = sk_obj_get_float(n);
    }
    return sk_obj_new_int_from_uint(shared_module_rainbowio_colorwheel(pos));
}
static SK_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const sk_rom_map_elem_t rainbowio_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_rainbowio)},
    {SK_ROM_QSTR(SK_QSTR_colorwheel), SK_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static SK_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);
SK_DEFINE_MODULE(sk_module_rainbowio, rainbowio_module_globals);
SK_REGISTER_MODULE(SK_QSTR_rainbowio, sk_module_rainbowio);
