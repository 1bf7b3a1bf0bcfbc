// Tuples: immutable, items inline. The empty tuple is one shared constant.
#include "py/runtime.h"
#include "py/objtuple.h"
#include "py/objrange.h"

// Implements tuple construction, printing, operators, subscripts, hashing and iteration over items
// stored in the object itself. Results are made by sk_obj_new_tuple, which either copies the given
// items or leaves the slots for its caller to fill. Operators, subscripts and the two methods go
// through tuple_native and so accept tuple-like objects and instances of Python subclasses; code
// that uses as_tuple directly makes no check and needs a native tuple. The iterator function
// doubles as the mark by which tuple-like types are recognised.
const sk_obj_tuple_t sk_const_empty_tuple_obj = {{&sk_type_tuple}, 0, {}};

static inline sk_obj_tuple_t *as_tuple(sk_obj_t o) { return (sk_obj_tuple_t *)SK_OBJ_TO_PTR(o); }

void sk_obj_tuple_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    sk_obj_tuple_t *o = as_tuple(o_in);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        // With PRINT_JSON the caller must pass a print object that really is an sk_print_ext_t,
        // because the separator is read through this cast.
        sep = ((const sk_print_ext_t *)print)->item_separator;
        sk_print_str(print, "[");
    } else {
        sk_print_str(print, "(");
        // Items are shown in repr form even when the tuple itself is printed for str(), so strings
        // inside keep their quotes. JSON keeps its own kind for nested items.
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < o->len && !sk_hal_is_interrupted(); i++) {  // Ctrl-C stops it
        if (i > 0) {
            sk_print_str(print, sep);
        }
        sk_obj_print_helper(print, o->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        sk_print_str(print, "]");
    } else {
        // The comma tells a one-item tuple, (1,), from a value in parentheses.
        if (o->len == 1) {
            sk_print_str(print, ",");
        }
        sk_print_str(print, ")");
    }
}

sk_obj_t sk_obj_tuple_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return sk_const_empty_tuple;
    }
    // An immutable argument can be returned as it is, without a copy.
    if (sk_obj_is_type(args[0], &sk_type_tuple)) {
        return args[0];
    }
    // Iterate into a temporary array that starts at 4 slots and doubles.
    size_t alloc = 4;
    size_t len = 0;
    sk_obj_t *items = m_new(sk_obj_t, alloc);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iterable = sk_getiter(args[0], &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iterable)) != SK_NO_OBJ) {
        if (len >= alloc) {
            // The old and new sizes are both needed here, so alloc changes afterwards. A fifth
            // item takes it from 4 to 8, and m_del below relies on it matching the block.
            items = m_renew(sk_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    sk_obj_t tuple = sk_obj_new_tuple(len, items);
    m_del(sk_obj_t, items, alloc);
    return tuple;
}

bool sk_obj_is_tuple_compatible(sk_obj_t o) {
    // These checks come first because the type field can only be read through a real object
    // pointer.
    if (!sk_word_is_ptr(o) || o == SK_NO_OBJ) {
        return false;
    }
    const sk_obj_type_t *t = ((sk_obj_base_t *)o)->type;
    if (t == &sk_type_tuple) {
        return true;
    }
    // The slot is compared only when neither flag is set. A run-time subclass has
    // sk_obj_instance_getiter in this slot, so its instances fail the test and tuple_native
    // handles them by the cast.
    return SK_OBJ_TYPE_HAS_SLOT(t, iter) && !(t->flags & (SK_TYPE_FLAG_ITER_NEXT | SK_TYPE_FLAG_ITER_PAIR)) &&
           SK_OBJ_TYPE_GET_SLOT(t, iter) == (const void *)sk_obj_tuple_getiter;
}

// The native tuple behind o: a tuple-like object itself, or the native part of an
// instance of a tuple subclass; null if o is neither.
static sk_obj_tuple_t *tuple_native(sk_obj_t o) {
    if (sk_obj_is_tuple_compatible(o)) {
        return as_tuple(o);
    }
    if (sk_word_is_ptr(o) && o != SK_NO_OBJ) {
        // This raises NotImplementedError if the instance's native part has not been built yet.
        sk_obj_t n = sk_obj_cast_to_native_base(o, SK_OBJ_FROM_PTR(&sk_type_tuple));
        if (n != SK_NO_OBJ && n != SK_OBJ_FROM_PTR(o)) {
            return as_tuple(n);
        }
    }
    return nullptr;
}

sk_int_t sk_obj_tuple_hash(sk_obj_t self_in) {
    sk_obj_tuple_t *self = as_tuple(self_in);
    sk_uint_t hash = (sk_uint_t)&sk_const_empty_tuple_obj;
    for (size_t i = 0; i < self->len; i++) {
        // The sum wraps as unsigned arithmetic and ignores order, so (1, 2) and (2, 1) hash alike
        // and equality has to tell them apart. An unhashable item raises from sk_unary_op.
        hash += (sk_uint_t)SK_OBJ_SMALL_INT_VALUE(sk_unary_op(SK_UNARY_OP_HASH, self->items[i]));
    }
    // The mask makes the result non-negative and small enough for the small integer that the unary
    // operator returns.
    return (sk_int_t)(hash & SK_SMALL_INT_POSITIVE_MASK);
}

sk_obj_t sk_obj_tuple_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    sk_obj_tuple_t *self = as_tuple(self_in);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(self->len != 0);
        case SK_UNARY_OP_LEN:
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)self->len);
        case SK_UNARY_OP_HASH:
            return SK_OBJ_NEW_SMALL_INT(sk_obj_tuple_hash(self_in));
        default:
            return SK_NO_OBJ;
    }
}

sk_obj_t sk_obj_tuple_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    sk_obj_tuple_t *lhs = tuple_native(lhs_in);
    if (lhs == nullptr) {
        return SK_NO_OBJ;
    }
    switch (op) {
        case SK_BINARY_OP_ADD:
        // In-place forms share this code and also build a new tuple, since the left operand may
        // not change.
        case SK_BINARY_OP_INPLACE_ADD: {
            sk_obj_tuple_t *rhs = tuple_native(rhs_in);
            if (rhs == nullptr) {
                return SK_NO_OBJ;
            }
            size_t n = lhs->len + rhs->len;
            // Null items leave the slots unset, so they must be filled before the tuple is used.
            // If both sides are empty, s is the shared constant and both lengths passed to the
            // copy are zero.
            sk_obj_tuple_t *s = as_tuple(sk_obj_new_tuple(n, nullptr));
            sk_seq_cat(s->items, lhs->items, lhs->len, rhs->items, rhs->len, sk_obj_t);
            return SK_OBJ_FROM_PTR(s);
        }
        case SK_BINARY_OP_MULTIPLY:
        case SK_BINARY_OP_INPLACE_MULTIPLY: {
            sk_int_t n;
            if (!sk_obj_get_int_maybe(rhs_in, &n)) {
                return SK_NO_OBJ;
            }
            // Must precede the casts to size_t, where a negative n would become a huge count: (1,
            // 2) * -1 gives the empty tuple.
            if (n <= 0 || lhs->len == 0) {
                return sk_const_empty_tuple;
            }
            size_t total = sk_seq_multiply_len(lhs->len, (size_t)n);
            sk_obj_tuple_t *s = as_tuple(sk_obj_new_tuple(total, nullptr));
            sk_seq_multiply(lhs->items, sizeof(sk_obj_t), lhs->len, (size_t)n, s->items);
            return SK_OBJ_FROM_PTR(s);
        }
        case SK_BINARY_OP_EQUAL:
        case SK_BINARY_OP_LESS:
        case SK_BINARY_OP_LESS_EQUAL:
        case SK_BINARY_OP_MORE:
        case SK_BINARY_OP_MORE_EQUAL: {
            sk_obj_tuple_t *rhs = tuple_native(rhs_in);
            if (rhs == nullptr) {
                // Equality with something that is not a tuple has a definite answer, False. An
                // ordering has none, so no result is given and the caller decides.
                if (op == SK_BINARY_OP_EQUAL) {
                    return sk_const_false;
                }
                return SK_NO_OBJ;
            }
            return sk_obj_new_bool(sk_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        default:
            return SK_NO_OBJ;
    }
}

sk_obj_t sk_obj_tuple_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    // Only the sentinel means a read; a null value asks for deletion and anything else is a store.
    if (value != SK_SENTINEL_OBJ) {
        return SK_NO_OBJ;  // immutable
    }
    sk_obj_tuple_t *self = tuple_native(self_in);
    if (sk_obj_is_type(index, &sk_type_slice)) {
        sk_bound_slice_t slice;
        if (!sk_seq_get_fast_slice_indexes(self->len, index, &slice)) {
            sk_raise_NotImplementedError(SK_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The items are copied, so the slice does not keep the source alive. The unsigned cast
        // relies on stop not being below start.
        return sk_obj_new_tuple((size_t)(slice.stop - slice.start), self->items + slice.start);
    }
    size_t i = sk_get_index(self->base.type, self->len, index, false);
    return self->items[i];
}

static sk_obj_t tuple_count(sk_obj_t self_in, sk_obj_t value) {
    sk_obj_tuple_t *self = tuple_native(self_in);
    // The method can be called through the type with any first argument, as in tuple.count([1],
    // 1), so self has to be checked.
    if (self == nullptr) {
        sk_raise_TypeError(SK_ERROR_TEXT("descriptor requires a 'tuple' object"));
    }
    return sk_seq_count_obj(self->items, self->len, value);
}
static SK_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static sk_obj_t tuple_index(size_t n_args, const sk_obj_t *args) {
    sk_obj_tuple_t *self = tuple_native(args[0]);
    if (self == nullptr) {
        sk_raise_TypeError(SK_ERROR_TEXT("descriptor requires a 'tuple' object"));
    }
    // All arguments are passed on, self included: the table entry below admits up to two after the
    // searched value.
    return sk_seq_index_obj(self->items, self->len, n_args, args);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const sk_rom_map_elem_t tuple_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_count), SK_ROM_PTR(&tuple_count_obj)},
    {SK_ROM_QSTR(SK_QSTR_index), SK_ROM_PTR(&tuple_index_obj)},
};
static SK_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

// STACK_SLICE: the subscript handler never keeps the slice object.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_tuple, SK_QSTR_tuple, SK_TYPE_FLAG_JSON | SK_TYPE_FLAG_STACK_SLICE,
                         make_new, sk_obj_tuple_make_new,
                         print, sk_obj_tuple_print,
                         unary_op, sk_obj_tuple_unary_op,
                         binary_op, sk_obj_tuple_binary_op,
                         subscr, sk_obj_tuple_subscr,
                         iter, (const void *)sk_obj_tuple_getiter,
                         locals_dict, &tuple_locals_dict);

// The caller keeps ownership of items, which are copied. With null items and n above zero, the
// caller must fill every slot.
sk_obj_t sk_obj_new_tuple(size_t n, const sk_obj_t *items) {
    if (n == 0) {
        return sk_const_empty_tuple;
    }
    sk_obj_tuple_t *o = sk_obj_malloc_var(sk_obj_tuple_t, items, sk_obj_t, n, &sk_type_tuple);
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(sk_obj_t));
    }
    return SK_OBJ_FROM_PTR(o);
}

void sk_obj_tuple_get(sk_obj_t self_in, size_t *len, sk_obj_t **items) {
    // Hands out a pointer into the object itself, without a copy: it is valid only while the tuple
    // lives, and writing through it would change the tuple.
    sk_obj_tuple_t *self = as_tuple(self_in);
    *len = self->len;
    *items = &self->items[0];
}

void sk_obj_tuple_del(sk_obj_t self_in) {
    // The shared constant is not a heap block and must not reach m_free. For any other tuple the
    // caller must hold the last reference in use.
    if (self_in != sk_const_empty_tuple) {
        m_free(SK_OBJ_TO_PTR(self_in));
    }
}

// ---------------------------------------------------------------- iterator
static sk_obj_t tuple_it_iternext(sk_obj_t self_in) {
    sk_obj_polymorph_iter_t *self = (sk_obj_polymorph_iter_t *)SK_OBJ_TO_PTR(self_in);
    sk_obj_tuple_t *t = as_tuple(self->seq);
    // Here cur is an item index. It stops moving at the end, so an exhausted iterator stays
    // exhausted.
    if (self->cur < t->len) {
        return t->items[self->cur++];
    }
    return SK_NO_OBJ;
}

sk_obj_t sk_obj_tuple_getiter(sk_obj_t o_in, sk_obj_iter_buf_t *iter_buf) {
    // A type that puts another function in its iter slot is no longer taken for tuple-like, even
    // if its layout is the same.
    return sk_obj_new_polymorph_iter(iter_buf, tuple_it_iternext, o_in);
}
