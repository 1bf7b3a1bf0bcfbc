// The collections module: deque, namedtuple and OrderedDict. A file
// collections.py on the search path may extend it.
#include "py/objnamedtuple.h"

static const sk_rom_map_elem_t collections_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_collections)},
    {SK_ROM_QSTR(SK_QSTR_deque), SK_ROM_PTR(&sk_type_deque)},
    {SK_ROM_QSTR(SK_QSTR_namedtuple), SK_ROM_PTR(&sk_namedtuple_obj)},
    {SK_ROM_QSTR(SK_QSTR_OrderedDict), SK_ROM_PTR(&sk_type_ordereddict)},
};
static SK_DEFINE_CONST_DICT(collections_module_globals, collections_module_globals_table);

extern const sk_obj_module_t sk_module_collections;
SK_DEFINE_MODULE(sk_module_collections, collections_module_globals);
SK_REGISTER_EXTENSIBLE_MODULE(SK_QSTR_collections, sk_module_collections);
