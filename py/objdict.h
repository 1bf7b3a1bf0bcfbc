// Dicts, OrderedDicts and their views: thin objects over the hash map.
#pragma once

#include "py/obj.h"

enum sk_dict_view_kind_t : uint8_t {
    SK_DICT_VIEW_ITEMS = 0,
    SK_DICT_VIEW_KEYS = 1,
    SK_DICT_VIEW_VALUES = 2,
};

struct sk_obj_dict_view_t {
    sk_obj_base_t base;
    sk_obj_t dict;
    sk_dict_view_kind_t kind;
};

void sk_obj_dict_init(sk_obj_dict_t *dict, size_t n_args);
// The next live entry at or after *cur in table order, or null; *cur moves past it.
sk_map_elem_t *sk_dict_iter_next(sk_obj_dict_t *dict, size_t *cur);
sk_obj_t sk_obj_dict_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf);
// Dict update from one optional positional argument and keyword arguments.
void sk_obj_dict_update(sk_obj_t self_in, size_t n_pos, const sk_obj_t *pos, sk_map_t *kwargs);
