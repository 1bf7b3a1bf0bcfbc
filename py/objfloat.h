// The float and complex types (beyond the declarations every file sees in py/obj.h).
#pragma once

#include "py/obj.h"

sk_obj_t sk_obj_float_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args);
void sk_obj_float_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind);
sk_obj_t sk_obj_float_unary_op(sk_unary_op_t op, sk_obj_t o_in);
// The hash of a float: equal to the hash of the int of the same value.
sk_int_t sk_float_hash(sk_float_t f);

void sk_obj_complex_get(sk_obj_t self_in, sk_float_t *real, sk_float_t *imag);
sk_obj_t sk_obj_complex_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args);
