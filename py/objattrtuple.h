// Tuples whose items can also be read by a fixed field name (sys.implementation,
// os.uname()): a tuple record with one more word after the items, pointing at
// the field names.
#pragma once

#include "py/obj.h"

extern const sk_obj_type_t sk_type_attrtuple;

// A constant record: items and then the field-name array (n qstr numbers).
template <size_t N>
struct sk_rom_obj_attrtuple_t {
    sk_obj_base_t base;
    size_t len;
    sk_obj_t items[N];
    const qstr *fields;
};

// A heap record of n items copied from items, named by fields (n entries,
// which must outlive the object).
sk_obj_t sk_obj_new_attrtuple(const qstr *fields, size_t n, const sk_obj_t *items);
