// Ranges and slices.
#pragma once

#include "py/obj.h"

struct sk_obj_range_it_t {
    sk_obj_base_t base;
    sk_int_t cur;
    sk_int_t stop;
    sk_int_t step;
};
static_assert(sizeof(sk_obj_range_it_t) <= sizeof(sk_obj_iter_buf_t));

sk_obj_t sk_obj_new_range(sk_int_t start, sk_int_t stop, sk_int_t step);
sk_int_t sk_obj_range_len(const sk_obj_range_t *r);
sk_obj_t sk_obj_range_getiter(sk_obj_t o_in, sk_obj_iter_buf_t *iter_buf);
sk_obj_t sk_obj_range_it_iternext(sk_obj_t o_in);

// A slice that lives on the machine stack for one subscript (buffer types).
static inline void sk_obj_slice_init_stack(sk_obj_slice_t *s, sk_obj_t start, sk_obj_t stop, sk_obj_t step) {
    s->base.type = &sk_type_slice;
    s->start = start;
    s->stop = stop;
    s->step = step;
}
bool sk_seq_multiply_len_check(size_t item_size, size_t times, size_t *out);  // false on overflow
size_t sk_seq_multiply_len(size_t item_size, size_t times);  // OverflowError on overflow
