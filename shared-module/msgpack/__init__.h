// MessagePack: values to and from a stream, one value at a time.
#pragma once

#include "py/obj.h"

// An extension value: a type code and its data (any object with a readable buffer).
struct mod_msgpack_extype_obj_t {
    sk_obj_base_t base;
    sk_int_t code;
    sk_obj_t data;
};
extern const sk_obj_type_t mod_msgpack_exttype_type;

sk_obj_t mod_msgpack_new_exttype(sk_int_t code, sk_obj_t data);

// Writes obj to the stream; default_handler (or SK_NO_OBJ) converts values that
// have no encoding. Raises ValueError for an unencodable value.
void shared_module_msgpack_pack(sk_obj_t obj, sk_obj_t stream, sk_obj_t default_handler);

// Reads one value. ext_hook (or SK_NO_OBJ) converts extension values.
sk_obj_t shared_module_msgpack_unpack(sk_obj_t stream, sk_obj_t ext_hook, bool use_list);
