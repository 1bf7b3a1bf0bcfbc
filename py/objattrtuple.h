// Tuples whose items can also be read by a fixed field name (sys.implementation,
// os.uname()): a tuple record with one more word after the items, pointing at
// the field names.
#pragma once

#include "py/obj.h"

extern const sk_obj_type_t sk_type_attrtuple;

// The records are constants: items and then the field-name array (N qstr numbers).
template <size_t N>
struct sk_rom_obj_attrtuple_t {
    sk_obj_base_t base;
    size_t len;
    sk_obj_t items[N];
    const qstr *fields;
};
