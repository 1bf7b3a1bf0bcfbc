// The slice type and the normalisation of slice bounds against a length.
#include "py/runtime.h"
#include "py/objrange.h"

// Stores the three parts of a slice as given and turns them into integers when a length is known.
// Construction through slice_make_new or sk_obj_new_slice does no checks, so a bad bound or a zero
// step is reported at first use. sk_obj_slice_indices does the normalising for both the indices
// method and sk_seq_get_fast_slice_indexes, which then adjusts empty and backward ranges for
// sequence code.
static void slice_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    sk_obj_slice_t *o = (sk_obj_slice_t *)SK_OBJ_TO_PTR(o_in);
    sk_print_str(print, "slice(");
    sk_obj_print_helper(print, o->start, PRINT_REPR);
    sk_print_str(print, ", ");
    sk_obj_print_helper(print, o->stop, PRINT_REPR);
    sk_print_str(print, ", ");
    sk_obj_print_helper(print, o->step, PRINT_REPR);
    sk_print_str(print, ")");
}

// Slices are unhashable and support no unary operator.
static sk_obj_t slice_unary_op(sk_unary_op_t op, sk_obj_t o_in) { return SK_NO_OBJ; }

// A single argument is the stop, as in slice(5), and the missing parts become None.
static sk_obj_t slice_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    if (type != &sk_type_slice) {
        sk_raise_NotImplementedError_varg(SK_ERROR_TEXT("cannot create '%q' instances"), (qstr)type->name);
    }
    sk_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return sk_obj_new_slice(sk_const_none, args[0], sk_const_none);
    }
    return sk_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : sk_const_none);
}

static sk_obj_t slice_indices(sk_obj_t self_in, sk_obj_t length_obj) {
    sk_int_t length = sk_obj_get_int(length_obj);
    sk_bound_slice_t b;
    sk_obj_slice_indices(self_in, length, &b);
    sk_obj_t items[3] = {SK_OBJ_NEW_SMALL_INT(b.start), SK_OBJ_NEW_SMALL_INT(b.stop), SK_OBJ_NEW_SMALL_INT(b.step)};
    return sk_obj_new_tuple(3, items);
}
static SK_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

// Serves loads alone: on entry dest[0] is empty for a load. Leaving dest untouched means the name
// was not found.
static void slice_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] != SK_NO_OBJ) {
        return;  // read-only
    }
    sk_obj_slice_t *o = (sk_obj_slice_t *)SK_OBJ_TO_PTR(self_in);
    if (attr == SK_QSTR_start) {
        dest[0] = o->start;
    } else if (attr == SK_QSTR_stop) {
        dest[0] = o->stop;
    } else if (attr == SK_QSTR_step) {
        dest[0] = o->step;
    } else if (attr == SK_QSTR_indices) {
        dest[0] = SK_OBJ_FROM_PTR(&slice_indices_obj);
        // Putting the slice in dest[1] makes the result a method bound to it.
        dest[1] = self_in;
    }
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_slice, SK_QSTR_slice, SK_TYPE_FLAG_NONE,
                         unary_op, slice_unary_op,
                         make_new, slice_make_new,
                         print, slice_print,
                         attr, slice_attr);

sk_obj_t sk_obj_new_slice(sk_obj_t start, sk_obj_t stop, sk_obj_t step) {
    sk_obj_slice_t *o = sk_obj_malloc(sk_obj_slice_t, &sk_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return SK_OBJ_FROM_PTR(o);
}

static sk_int_t clamp(sk_int_t v, sk_int_t lo, sk_int_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Slice bounds are nearly always small integers: those skip the general conversion.
static inline sk_int_t bound_int(sk_obj_t o) {
    return SK_LIKELY(sk_word_is_small_int(o)) ? SK_OBJ_SMALL_INT_VALUE(o) : sk_obj_get_int(o);
}

// Resolves None, negative and out-of-range bounds for a sequence of length items. For length 5,
// slice(-3, 9) gives start 2, stop 5 and step 1.
void sk_obj_slice_indices(sk_obj_t self_in, sk_int_t length, sk_bound_slice_t *result) {
    sk_obj_slice_t *self = (sk_obj_slice_t *)SK_OBJ_TO_PTR(self_in);
    sk_int_t step = 1;
    if (self->step != sk_const_none) {
        step = bound_int(self->step);
        if (step == 0) {
            sk_raise_ValueError(SK_ERROR_TEXT("slice step can't be zero"));
        }
    }
    sk_int_t start, stop;
    if (step > 0) {
        if (self->start == sk_const_none) {
            start = 0;
        } else {
            start = bound_int(self->start);
            if (start < 0) {
                // Negative bounds count from the end. What is still negative after this, as -9 + 5
                // = -4, is handled by the clamp.
                start += length;
            }
            start = clamp(start, 0, length);
        }
        if (self->stop == sk_const_none) {
            stop = length;
        } else {
            stop = bound_int(self->stop);
            if (stop < 0) {
                stop += length;
            }
            stop = clamp(stop, 0, length);
        }
    } else {
        if (self->start == sk_const_none) {
            start = length - 1;
        } else {
            start = bound_int(self->start);
            if (start < 0) {
                start += length;
            }
            // Walking backward, -1 stands for the place before the first item, so the range is -1
            // to length - 1 and not 0 to length.
            start = clamp(start, -1, length - 1);
        }
        if (self->stop == sk_const_none) {
            // An omitted stop must lie before item 0, or a reversed slice would miss that item.
            stop = -1;
        } else {
            stop = bound_int(self->stop);
            if (stop < 0) {
                stop += length;
            }
            stop = clamp(stop, -1, length - 1);
        }
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

bool sk_seq_get_fast_slice_indexes(sk_uint_t len, sk_obj_t slice, sk_bound_slice_t *indexes) {
    sk_obj_slice_indices(slice, (sk_int_t)len, indexes);
    if (indexes->step > 0) {
        if (indexes->start > indexes->stop) {
            // An empty range keeps its start and gets length zero, so stop - start cannot be
            // negative.
            indexes->stop = indexes->start;
        }
    } else {
        // stop now marks one past the last item taken in the walking direction
        indexes->stop += 1;
        if (indexes->start < indexes->stop) {
            // Marks a backward slice as empty: the count for step -1 is start - stop + 1. Start 4
            // and stop 1 become 4 and 2, three items; start 1 and stop 3 become 1 and 2, none.
            indexes->stop = indexes->start + 1;
        }
    }
    return indexes->step == 1;
}
