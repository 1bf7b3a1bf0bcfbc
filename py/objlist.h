// Lists: growable arrays of object words. Slots from len to alloc are always zero.
#pragma once

#include "py/obj.h"

void sk_obj_list_init(sk_obj_list_t *o, size_t n);
sk_obj_t sk_obj_list_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args);
sk_obj_t sk_obj_list_insert(sk_obj_t self_in, sk_obj_t index, sk_obj_t obj);
sk_obj_t sk_obj_list_pop(sk_obj_t self_in, sk_obj_t index);  // SK_NO_OBJ index: the last item
sk_obj_t sk_obj_list_clear(sk_obj_t self_in);
sk_obj_t sk_obj_list_extend(sk_obj_t self_in, sk_obj_t arg);
sk_obj_t sk_obj_list_getiter(sk_obj_t o_in, sk_obj_iter_buf_t *iter_buf);
// The list object behind a list or an instance of a list subclass.
sk_obj_list_t *sk_obj_list_native(sk_obj_t self_in);
