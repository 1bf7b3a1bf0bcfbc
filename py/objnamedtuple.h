// Named tuples: tuple types whose items can also be read by field name.
//
// A named-tuple type is a full type record (its slots are the tuple's for
// unary and binary operators, subscripts and iteration, its own for
// construction, printing and attributes; its parent is tuple) followed by the
// field names. Instances are ordinary tuple records of that type.
#pragma once

#include "py/obj.h"

struct sk_obj_namedtuple_type_t {
    sk_obj_full_type_t base;
    size_t n_fields;
    qstr fields[];
};

// The same layout with a fixed number of fields, for constant types:
//   static const sk_rom_namedtuple_type_t<2> point_type = {
//       SK_NAMEDTUPLE_TYPE_RECORD(SK_QSTR_Point), 2, {SK_QSTR_x, SK_QSTR_y}};
template <size_t N>
struct sk_rom_namedtuple_type_t {
    sk_obj_full_type_t base;
    size_t n_fields;
    qstr fields[N];
};

sk_obj_t namedtuple_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args);
void namedtuple_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind);
void namedtuple_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest);

// The type part of a named-tuple type called `name_q` (an initialiser).
#define SK_NAMEDTUPLE_TYPE_RECORD(name_q) \
    {{&sk_type_type}, (uint16_t)(SK_TYPE_FLAG_EQ_ANY_TYPE | SK_TYPE_FLAG_STACK_SLICE), (uint16_t)(name_q), \
     1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 0, \
     {{.make_new = namedtuple_make_new}, {.print = namedtuple_print}, {.unary_op = sk_obj_tuple_unary_op}, \
      {.binary_op = sk_obj_tuple_binary_op}, {.attr = namedtuple_attr}, {.subscr = sk_obj_tuple_subscr}, \
      {.iter = (const void *)sk_obj_tuple_getiter}, {.parent = &sk_type_tuple}}}

// A zeroed named-tuple type with room for the names, n_fields and the names
// (str objects) filled in; the caller fills the type part.
sk_obj_namedtuple_type_t *sk_obj_new_namedtuple_base(size_t n_fields, const sk_obj_t *fields);
// namedtuple(name, fields): a new type.
sk_obj_t sk_obj_new_namedtuple_type(qstr name, size_t n_fields, const sk_obj_t *fields);
// Index of a field, or -1.
sk_int_t sk_obj_namedtuple_find_field(const sk_obj_namedtuple_type_t *type, qstr name);

SK_DECLARE_CONST_FUN_OBJ_2(sk_namedtuple_obj);
