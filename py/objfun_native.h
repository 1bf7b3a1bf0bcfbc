// Native function records that other files inspect: bound methods and checked functions.
#pragma once

#include "py/obj.h"

struct sk_obj_bound_meth_t {
    sk_obj_base_t base;
    sk_obj_t meth;
    sk_obj_t self;
};

// A native method looked up on its class: calling it checks the receiver's type.
struct sk_obj_checked_fun_t {
    sk_obj_base_t base;
    const sk_obj_type_t *type;
    sk_obj_t fun;
};
