// Helpers shared by every sequence type: repetition, comparison, search, slices.
#include "py/runtime.h"
#include "py/objrange.h"

bool sk_seq_multiply_len_check(size_t item_size, size_t times, size_t *out) {
    unsigned long long n = (unsigned long long)item_size * times;
    if (n > (unsigned long long)SK_SMALL_INT_MAX) {
        return false;
    }
    *out = (size_t)n;
    return true;
}

size_t sk_seq_multiply_len(size_t item_size, size_t times) {
    size_t n;
    if (!sk_seq_multiply_len_check(item_size, times, &n)) {
        sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("small int overflow"));
    }
    return n;
}

// The copies made so far are copied again, doubling each time, so repeating a
// short item takes log(times) moves rather than one per repetition.
void sk_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t stride = item_sz * len;
    if (stride == 0 || times == 0) {
        return;
    }
    uint8_t *d = (uint8_t *)dest;
    size_t total = stride * times;
    if (d != items) {
        memcpy(d, items, stride);
    }
    for (size_t done = stride; done < total;) {
        size_t n = done < total - done ? done : total - done;
        memcpy(d + done, d, n);
        done += n;
    }
}

bool sk_seq_cmp_bytes(sk_uint_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    if (op == SK_BINARY_OP_EQUAL) {
        return len1 == len2 && memcmp(data1, data2, len1) == 0;
    }
    if (op == SK_BINARY_OP_LESS || op == SK_BINARY_OP_LESS_EQUAL) {
        const uint8_t *td = data1;
        data1 = data2;
        data2 = td;
        size_t tl = len1;
        len1 = len2;
        len2 = tl;
        op = op == SK_BINARY_OP_LESS ? SK_BINARY_OP_MORE : SK_BINARY_OP_MORE_EQUAL;
    }
    size_t n = len1 < len2 ? len1 : len2;
    int c = memcmp(data1, data2, n);
    if (c != 0) {
        return c > 0;
    }
    if (len1 != len2) {
        return len1 > len2;
    }
    return op == SK_BINARY_OP_MORE_EQUAL;
}

bool sk_seq_cmp_objs(sk_uint_t op, const sk_obj_t *items1, size_t len1, const sk_obj_t *items2, size_t len2) {
    if (op == SK_BINARY_OP_EQUAL) {
        if (len1 != len2) {
            return false;
        }
        for (size_t i = 0; i < len1; ++i) {
            if (!sk_obj_equal(items1[i], items2[i])) {
                return false;
            }
        }
        return true;
    }
    if (op == SK_BINARY_OP_LESS || op == SK_BINARY_OP_LESS_EQUAL) {
        const sk_obj_t *ti = items1;
        items1 = items2;
        items2 = ti;
        size_t tl = len1;
        len1 = len2;
        len2 = tl;
        op = op == SK_BINARY_OP_LESS ? SK_BINARY_OP_MORE : SK_BINARY_OP_MORE_EQUAL;
    }
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; ++i) {
        // The items may belong to a list that a comparison shrinks: the caller
        // passes the arrays, which stay allocated (collected heap), and we stop at
        // the first unequal pair.
        if (!sk_obj_equal(items1[i], items2[i])) {
            return sk_binary_op((sk_binary_op_t)op, items1[i], items2[i]) == sk_const_true;
        }
    }
    if (len1 != len2) {
        return len1 > len2;
    }
    return op == SK_BINARY_OP_MORE_EQUAL;
}

// args: self, value[, start[, end]]
sk_obj_t sk_seq_index_obj(const sk_obj_t *items, size_t len, size_t n_args, const sk_obj_t *args) {
    const sk_obj_type_t *type = sk_obj_get_type(args[0]);
    sk_obj_t value = args[1];
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = sk_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = sk_get_index(type, len, args[3], true);
        }
    }
    for (size_t i = start; i < stop && i < len; ++i) {
        if (sk_obj_equal(items[i], value)) {
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)i);
        }
    }
    sk_raise_ValueError(SK_ERROR_TEXT("object not in sequence"));
}

sk_obj_t sk_seq_count_obj(const sk_obj_t *items, size_t len, sk_obj_t value) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        if (sk_obj_equal(items[i], value)) {
            ++n;
        }
    }
    return SK_OBJ_NEW_SMALL_INT((sk_int_t)n);
}

sk_obj_t sk_seq_extract_slice(const sk_obj_t *seq, sk_bound_slice_t *indexes) {
    sk_int_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    // The number of items taken, so the list is made at its size in one allocation.
    size_t n = 0;
    if (step < 0) {
        // stop is one past the last item taken, walking downwards
        if (start >= stop) {
            n = (size_t)(start - stop) / (size_t)(-step) + 1;
        }
    } else if (start < stop) {
        n = ((size_t)(stop - start) - 1) / (size_t)step + 1;
    }
    sk_obj_list_t *res = (sk_obj_list_t *)SK_OBJ_TO_PTR(sk_obj_new_list(n, nullptr));
    size_t pos = (size_t)start;  // unsigned: the step past the last item may not fit
    for (size_t i = 0; i < n; i++, pos += (size_t)step) {
        res->items[i] = seq[pos];
    }
    return SK_OBJ_FROM_PTR(res);
}
