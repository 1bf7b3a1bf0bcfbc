// range: a lazy arithmetic progression of machine integers, and its iterator.
#include "py/runtime.h"
#include "py/objrange.h"

// Stores a range as start, stop and step, and works out its length, items, slices and equality
// from these when asked. Sums that may leave the machine ints are done in 64 bits and checked
// before they are narrowed. Iteration copies the three numbers into a record of its own, so loops
// over one range do not disturb each other. The length divides by step, so a range must not have
// step 0; range_make_new refuses it.
static inline sk_obj_range_t *as_range(sk_obj_t o) { return (sk_obj_range_t *)SK_OBJ_TO_PTR(o); }

sk_obj_t sk_obj_range_it_iternext(sk_obj_t o_in) {
    sk_obj_range_it_t *o = (sk_obj_range_it_t *)SK_OBJ_TO_PTR(o_in);
    sk_int_t cur = o->cur;
    // cur is the next value to hand out. range(0, 5, 2) gives 0, 2 and 4, then cur is 6 and the
    // test fails; cur no longer moves, so further calls also report the end.
    if ((o->step > 0 && cur < o->stop) || (o->step < 0 && cur > o->stop)) {
        // The builtin stores the wrapped sum even when it overflows, so cur must be replaced. For
        // range(2147483646, 2147483647, 5) the first step overflows; with cur set to stop, both
        // tests above fail and the loop ends after one item.
        if (__builtin_add_overflow(cur, o->step, &o->cur)) {
            o->cur = o->stop;  // the next value is past any machine-int stop
        }
        return SK_LIKELY(SK_SMALL_INT_FITS(cur)) ? SK_OBJ_NEW_SMALL_INT(cur) : sk_obj_new_int(cur);
    }
    return SK_NO_OBJ;
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_range_it, SK_QSTR_iterator, SK_TYPE_FLAG_ITER_NEXT,
                         iter, (const void *)sk_obj_range_it_iternext);

sk_obj_t sk_obj_range_getiter(sk_obj_t o_in, sk_obj_iter_buf_t *iter_buf) {
    sk_obj_range_t *r = as_range(o_in);
    // Uses the caller's buffer when there is one. The heap block has the same size, so the
    // iterator record must fit in sk_obj_iter_buf_t either way.
    sk_obj_range_it_t *o = iter_buf != nullptr ? (sk_obj_range_it_t *)iter_buf
                                               : (sk_obj_range_it_t *)m_malloc(sizeof(sk_obj_iter_buf_t));
    o->base.type = &sk_type_range_it;
    o->cur = r->start;
    o->stop = r->stop;
    o->step = r->step;
    return SK_OBJ_FROM_PTR(o);
}

// Computed in 64 bits: stop - start may overflow a machine int, and the length of
// range(-2**31, 2**31 - 1) does not fit one.
static long long range_len_ll(const sk_obj_range_t *r) {
    long long span = (long long)r->stop - r->start;
    // Divides rounding away from zero, so a last partial step counts. range(0, 10, 3) gives (10 +
    // 2) / 3 = 4 and range(10, 0, -3) gives (-10 - 2) / -3 = 4. A range that points the wrong way,
    // like range(5, 0), comes out as -5 and is cut to 0 below.
    long long len = r->step > 0 ? (span + r->step - 1) / r->step : (span + r->step + 1) / r->step;
    return len < 0 ? 0 : len;
}

sk_int_t sk_obj_range_len(const sk_obj_range_t *r) {
    long long len = range_len_ll(r);
    if (len > INT32_MAX) {
        sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("range too long"));
    }
    return (sk_int_t)len;
}

// A range bound or item computed in 64 bits, refused when it leaves the machine ints.
static sk_int_t range_value(long long v) {
    if (v < INT32_MIN || v > INT32_MAX) {
        sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("range too long"));
    }
    return (sk_int_t)v;
}

static void range_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_range_t *self = as_range(self_in);
    sk_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    // A step of 1 is left out, but start is printed even when it is 0: range(0, 5).
    if (self->step == 1) {
        sk_print_str(print, ")");
    } else {
        sk_printf(print, ", %d)", (int)self->step);
    }
}

// Does not check step, so callers must pass one that is not 0.
sk_obj_t sk_obj_new_range(sk_int_t start, sk_int_t stop, sk_int_t step) {
    sk_obj_range_t *o = sk_obj_malloc(sk_obj_range_t, &sk_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t range_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 1, 3, false);
    sk_int_t start = 0, stop, step = 1;
    // A single argument is the stop, not the start.
    if (n_args == 1) {
        stop = sk_obj_get_int(args[0]);
    } else {
        start = sk_obj_get_int(args[0]);
        stop = sk_obj_get_int(args[1]);
        if (n_args == 3) {
            step = sk_obj_get_int(args[2]);
            if (step == 0) {
                sk_raise_ValueError_varg(SK_ERROR_TEXT("%q() arg 3 must not be zero"), (qstr)SK_QSTR_range);
            }
        }
    }
    return sk_obj_new_range(start, stop, step);
}

static sk_obj_t range_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    switch (op) {
        case SK_UNARY_OP_BOOL:
            // Uses the 64-bit length, so range(-2**31, 2**31 - 1) can be tested for truth although
            // its len() raises.
            return sk_obj_new_bool(range_len_ll(as_range(self_in)) > 0);
        case SK_UNARY_OP_LEN:
            return sk_obj_new_int(sk_obj_range_len(as_range(self_in)));
        default:
            return SK_NO_OBJ;
    }
}

// Two ranges are equal when they produce the same sequence.
static sk_obj_t range_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    if (op != SK_BINARY_OP_EQUAL || !sk_obj_is_type(rhs_in, &sk_type_range)) {
        return SK_NO_OBJ;
    }
    sk_obj_range_t *a = as_range(lhs_in), *b = as_range(rhs_in);
    long long la = range_len_ll(a), lb = range_len_ll(b);
    // stop is not compared: range(0, 3, 2) and range(0, 4, 2) both give 0, 2 and are equal. With
    // one item the step does not matter, and with none neither does start.
    return sk_obj_new_bool(la == lb && (la == 0 || (a->start == b->start && (la == 1 || a->step == b->step))));
}

static sk_obj_t range_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    // The sentinel asks for a read; storing to or deleting an item is not supported.
    if (value != SK_SENTINEL_OBJ) {
        return SK_NO_OBJ;
    }
    sk_obj_range_t *self = as_range(self_in);
    // Raises for a range too long for a machine int, even when the index wanted is small.
    sk_int_t len = sk_obj_range_len(self);
    if (sk_obj_is_type(index, &sk_type_slice)) {
        // Plain normalised bounds (not the fast-copy form): a negative-step slice
        // must keep its exclusive stop, so range(10)[::-1] is range(9, -1, -1).
        sk_bound_slice_t b;
        sk_obj_slice_indices(index, len, &b);
        // The slice bounds are positions, turned into values by the range's own start and step.
        // range(0, 20, 2)[1:4] has positions 1 and 4, giving range(2, 8, 2), that is 2, 4, 6.
        return sk_obj_new_range(range_value(self->start + (long long)b.start * self->step),
                                range_value(self->start + (long long)b.stop * self->step),
                                range_value((long long)self->step * b.step));
    }
    // The result counts from the front even for a negative index: range(0, 10, 3)[-1] gives i = 3
    // and the value 9.
    size_t i = sk_get_index(self->base.type, (size_t)len, index, false);
    return sk_obj_new_int(range_value(self->start + (long long)i * self->step));
}

static void range_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] != SK_NO_OBJ) {
        return;  // read-only
    }
    sk_obj_range_t *o = as_range(self_in);
    // An unknown name leaves dest[0] as SK_NO_OBJ, which reports a missing attribute.
    if (attr == SK_QSTR_start) {
        dest[0] = sk_obj_new_int(o->start);
    } else if (attr == SK_QSTR_stop) {
        dest[0] = sk_obj_new_int(o->stop);
    } else if (attr == SK_QSTR_step) {
        dest[0] = sk_obj_new_int(o->step);
    }
}

// STACK_SLICE: the subscript handler never keeps the slice object.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_range, SK_QSTR_range, SK_TYPE_FLAG_STACK_SLICE,
                         make_new, range_make_new,
                         print, range_print,
                         unary_op, range_unary_op,
                         binary_op, range_binary_op,
                         subscr, range_subscr,
                         iter, (const void *)sk_obj_range_getiter,
                         attr, range_attr);
