// The zlib module: decompress() of zlib, gzip and raw DEFLATE data.
#include "py/runtime.h"
#include "shared-module/zlib/decompress.h"

// decompress(data, wbits=0): wbits of 16 or more selects gzip framing, a
// negative value raw DEFLATE, anything else zlib framing. The result is a
// bytearray that takes over the output buffer.
static sk_obj_t zlib_decompress(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_data, ARG_wbits };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_data, SK_ARG_REQUIRED | SK_ARG_OBJ, {.u_obj = SK_NO_OBJ}},
        {SK_QSTR_wbits, SK_ARG_INT, {.u_int = 0}},
    };
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args, pos_args, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(args[ARG_data].u_obj, &bufinfo, SK_BUFFER_READ);
    sk_int_t wbits = args[ARG_wbits].u_int;
    inflate_framing_t framing = wbits >= 16 ? inflate_framing_t::gzip
                                : wbits < 0 ? inflate_framing_t::raw
                                            : inflate_framing_t::zlib;
    uint8_t *out;
    size_t out_len;
    int st = shared_module_zlib_decompress((const uint8_t *)bufinfo.buf, bufinfo.len, framing, &out, &out_len);
    if (st != INFLATE_DONE) {
        sk_raise_type_arg(&sk_type_ValueError, SK_OBJ_NEW_SMALL_INT(st));
    }
    return sk_obj_new_bytearray_by_ref(out_len, out);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(zlib_decompress_obj, 1, zlib_decompress);

static const sk_rom_map_elem_t zlib_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_zlib)},
    {SK_ROM_QSTR(SK_QSTR_decompress), SK_ROM_PTR(&zlib_decompress_obj)},
};
static SK_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);

extern const sk_obj_module_t sk_module_zlib;  // external linkage for the module table
SK_DEFINE_MODULE(sk_module_zlib, zlib_module_globals);
SK_REGISTER_MODULE(SK_QSTR_zlib, sk_module_zlib);
