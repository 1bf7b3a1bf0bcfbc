// The io module: open and the in-memory streams. A file io.py on the search path may
// extend it.
#include "py/stream.h"
#include "py/runtime.h"

SK_DECLARE_CONST_FUN_OBJ_KW(sk_vfs_open_obj);

static const sk_rom_map_elem_t io_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_io)},
    {SK_ROM_QSTR(SK_QSTR_open), SK_ROM_PTR(&sk_vfs_open_obj)},
    {SK_ROM_QSTR(SK_QSTR_StringIO), SK_ROM_PTR(&sk_type_stringio)},
    {SK_ROM_QSTR(SK_QSTR_BytesIO), SK_ROM_PTR(&sk_type_bytesio)},
};
static SK_DEFINE_CONST_DICT(io_module_globals, io_module_globals_table);
SK_DEFINE_MODULE(sk_module_io, io_module_globals);
SK_REGISTER_EXTENSIBLE_MODULE(SK_QSTR_io, sk_module_io);
