// Lists. Invariant: items[len .. alloc) are always zero, so the collector never
// keeps dead objects alive through the unused tail.
#include "py/runtime.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objrange.h"

// Unchecked cast: o must already be known to be a native list object. Code that may be handed an
// instance of a list subclass goes through sk_obj_list_native or list_native_maybe first.
static inline sk_obj_list_t *as_list(sk_obj_t o) { return (sk_obj_list_t *)SK_OBJ_TO_PTR(o); }

// Finds the native list behind self_in: the object itself when its type is exactly list, else the
// native base of an instance of a subclass. It raises TypeError when there is none, so callers can
// use the result unchecked; list_native_maybe answers the same question with null.
sk_obj_list_t *sk_obj_list_native(sk_obj_t self_in) {
    if (SK_LIKELY(sk_obj_is_type(self_in, &sk_type_list))) {
        return as_list(self_in);
    }
    sk_obj_t n = SK_NO_OBJ;
    if (sk_word_is_ptr(self_in) && self_in != SK_NO_OBJ) {
        n = sk_obj_cast_to_native_base(self_in, SK_OBJ_FROM_PTR(&sk_type_list));
    }
    if (n == SK_NO_OBJ || !sk_obj_is_type(n, &sk_type_list)) {
        sk_raise_TypeError(SK_ERROR_TEXT("descriptor requires a 'list' object"));
    }
    return as_list(n);
}

// Returns the native list behind o, or null when o is not a list.
static sk_obj_list_t *list_native_maybe(sk_obj_t o) {
    if (sk_obj_is_type(o, &sk_type_list)) {
        return as_list(o);
    }
    if (sk_word_is_ptr(o) && o != SK_NO_OBJ && sk_obj_is_instance_type(((sk_obj_base_t *)o)->type)) {
        sk_obj_t n = sk_obj_cast_to_native_base(o, SK_OBJ_FROM_PTR(&sk_type_list));
        if (n != SK_NO_OBJ && sk_obj_is_type(n, &sk_type_list)) {
            return as_list(n);
        }
    }
    return nullptr;
}

// Resizes the item array to exactly new_alloc slots and zeroes any new tail.
static void list_realloc(sk_obj_list_t *self, size_t new_alloc) {
    // items is null only while the list is being sorted (it is detached then)
    self->items = self->items == nullptr ? m_new(sk_obj_t, new_alloc)
                                         : m_renew(sk_obj_t, self->items, self->alloc, new_alloc);
    // alloc still holds the old size here, so just the added slots are zeroed: going from 4 to 8
    // clears slots 4 to 7. Updating alloc before this test would leave the new tail uncleared.
    if (new_alloc > self->alloc) {
        memset(self->items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(sk_obj_t));
    }
    self->alloc = new_alloc;
}

// Makes room for one more item without changing len. Doubling keeps repeated appends cheap: 4
// becomes 8, then 16. A list detached by sk_obj_list_sort starts from 0 and gets 4. The array may
// move, so item pointers taken before the call are stale.
static inline void list_grow_for_one(sk_obj_list_t *self) {
    if (self->len >= self->alloc) {
        list_realloc(self, self->alloc < 4 ? 4 : self->alloc * 2);
    }
}

// Sets up type, size and storage in a record the caller provides. Slots 0 to n - 1 are left unset,
// so the caller has to fill them before the list is used; the rest up to alloc, which is at least
// 4, are zeroed here.
void sk_obj_list_init(sk_obj_list_t *o, size_t n) {
    o->base.type = &sk_type_list;
    o->alloc = n < 4 ? 4 : n;
    o->len = n;
    o->items = m_new(sk_obj_t, o->alloc);
    memset(o->items + n, 0, (o->alloc - n) * sizeof(sk_obj_t));
}

sk_obj_t sk_obj_new_list(size_t n, const sk_obj_t *items) {
    sk_obj_list_t *o = sk_obj_malloc(sk_obj_list_t, &sk_type_list);
    sk_obj_list_init(o, n);
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(sk_obj_t));
    } else {
        memset(o->items, 0, n * sizeof(sk_obj_t));
    }
    return SK_OBJ_FROM_PTR(o);
}

// Hands out the live item array, not a copy. A later append, insert or pop may reallocate it, so
// the pointer must not be kept across code that can change the list.
void sk_obj_list_get(sk_obj_t self_in, size_t *len, sk_obj_t **items) {
    sk_obj_list_t *self = as_list(self_in);
    *len = self->len;
    *items = self->items;
}

// Growing does not reallocate: len must not exceed alloc. Shrinking zeroes the slots given up, to
// keep the tail invariant.
void sk_obj_list_set_len(sk_obj_t self_in, size_t len) {
    sk_obj_list_t *self = as_list(self_in);
    if (len < self->len) {
        memset(self->items + len, 0, (self->len - len) * sizeof(sk_obj_t));
    }
    self->len = len;
}

void sk_obj_list_store(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    sk_obj_list_t *self = as_list(self_in);
    size_t i = sk_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

sk_obj_t sk_obj_list_append(sk_obj_t self_in, sk_obj_t arg) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    list_grow_for_one(self);
    self->items[self->len++] = arg;
    return sk_const_none;
}

sk_obj_t sk_obj_list_extend(sk_obj_t self_in, sk_obj_t arg_in) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    if (sk_obj_list_t *arg = list_native_maybe(arg_in)) {
        size_t n = arg->len;  // read first: arg may be self
        if (self->len + n > self->alloc) {
            // If arg is self, arg->items is read after this resize and so already points to the
            // moved array.
            list_realloc(self, self->len + n + 4);
        }
        memcpy(self->items + self->len, arg->items, n * sizeof(sk_obj_t));
        self->len += n;
    } else {
        sk_obj_iter_buf_t iter_buf;
        sk_obj_t iterable = sk_getiter(arg_in, &iter_buf);
        sk_obj_t item;
        // sk_iternext may run code that changes this very list, so room is checked and items and
        // len are read afresh for each item.
        while ((item = sk_iternext(iterable)) != SK_NO_OBJ) {
            list_grow_for_one(self);
            self->items[self->len++] = item;
        }
    }
    return sk_const_none;
}

sk_obj_t sk_obj_list_pop(sk_obj_t self_in, sk_obj_t index) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    if (self->len == 0) {
        sk_raise_IndexError(SK_ERROR_TEXT("pop from empty list"));
    }
    size_t i = index == SK_NO_OBJ ? self->len - 1 : sk_get_index(self->base.type, self->len, index, false);
    sk_obj_t ret = self->items[i];
    // With len reduced first, len - i is the number of items behind the gap: popping index 1 of 4
    // moves 2 items. The slot freed at the end is then zeroed to keep the tail invariant.
    self->len -= 1;
    memmove(self->items + i, self->items + i + 1, (self->len - i) * sizeof(sk_obj_t));
    self->items[self->len] = SK_NO_OBJ;
    // Halving waits until less than half is in use, so the remaining items still fit: with alloc 8
    // and 3 items left, alloc becomes 4. Arrays of 4 slots or fewer are left as they are.
    if (self->alloc > 4 && 2 * self->len < self->alloc) {
        self->items = m_renew(sk_obj_t, self->items, self->alloc, self->alloc / 2);
        self->alloc /= 2;
    }
    return ret;
}

static sk_obj_t list_pop(size_t n_args, const sk_obj_t *args) {
    return sk_obj_list_pop(args[0], n_args > 1 ? args[1] : SK_NO_OBJ);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

sk_obj_t sk_obj_list_clear(sk_obj_t self_in) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    self->len = 0;
    self->alloc = 0;
    list_realloc(self, 4);
    memset(self->items, 0, 4 * sizeof(sk_obj_t));
    return sk_const_none;
}

sk_obj_t sk_obj_list_insert(sk_obj_t self_in, sk_obj_t index, sk_obj_t obj) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    sk_int_t len = (sk_int_t)self->len;
    sk_int_t i = sk_obj_get_int(index);
    // A position out of range is clamped, not refused as in pop: in a list of 3, -1 inserts before
    // the last item, -10 at the front and 10 at the end.
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    }
    if (i > len) {
        i = len;
    }
    list_grow_for_one(self);
    memmove(self->items + i + 1, self->items + i, (size_t)(len - i) * sizeof(sk_obj_t));
    self->items[i] = obj;
    self->len += 1;
    return sk_const_none;
}

sk_obj_t sk_obj_list_remove(sk_obj_t self_in, sk_obj_t value) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    for (size_t i = 0; i < self->len; ++i) {
        if (sk_obj_equal(self->items[i], value)) {
            // the comparison may have shrunk the list: re-check the bound
            if (i < self->len) {
                return sk_obj_list_pop(SK_OBJ_FROM_PTR(self), SK_OBJ_NEW_SMALL_INT((sk_int_t)i));
            }
            break;
        }
    }
    sk_raise_ValueError(SK_ERROR_TEXT("object not in sequence"));
}

static sk_obj_t list_copy(sk_obj_t self_in) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    return sk_obj_new_list(self->len, self->items);
}

static sk_obj_t list_count(sk_obj_t self_in, sk_obj_t value) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    return sk_seq_count_obj(self->items, self->len, value);
}

static sk_obj_t list_index(size_t n_args, const sk_obj_t *args) {
    sk_obj_list_t *self = sk_obj_list_native(args[0]);
    return sk_seq_index_obj(self->items, self->len, n_args, args);
}

static sk_obj_t list_reverse(sk_obj_t self_in) {
    sk_obj_list_t *self = sk_obj_list_native(self_in);
    // The test guards len - 1: for an empty list it would wrap round to the largest size_t and the
    // loop would run off the array.
    if (self->len > 1) {
        for (size_t i = 0, j = self->len - 1; i < j; ++i, --j) {
            sk_obj_t t = self->items[i];
            self->items[i] = self->items[j];
            self->items[j] = t;
        }
    }
    return sk_const_none;
}

// ---------------------------------------------------------------- sort
// Quicksort in place over a private copy of the item array: while sorting, the
// list itself is empty, so a key function or comparison that changes the list
// can never move or free the array being sorted; such a change is detected at
// the end and reported.
static inline sk_obj_t sort_key(sk_obj_t key_fn, sk_obj_t item) {
    // The key is not cached: the function runs again each time an item is compared, apart from the
    // pivot, whose key is kept for a whole pass.
    return key_fn == sk_const_none ? item : sk_call_function_1(key_fn, item);
}

// Sorts a[lo..hi], both ends included. want is the answer to "less than" that lets a cursor move
// on: true sorts ascending, false descending. Items with equal keys may change their relative
// order.
static void list_quicksort(sk_obj_t *a, sk_int_t lo, sk_int_t hi, sk_obj_t key_fn, sk_obj_t want) {
    sk_cstack_check();
    while (lo < hi) {
        // The last item is the pivot and stays at hi during the pass. Example with 3, 1, 2: the
        // pivot is 2, the cursors stop at 3 and 1 and swap them, giving 1, 3, 2; i then stops at
        // index 1, and the final swap with a[hi] gives 1, 2, 3.
        sk_obj_t pivot_key = sort_key(key_fn, a[hi]);
        sk_int_t i = lo - 1;
        sk_int_t j = hi;
        for (;;) {
            // both cursors stay within [lo, hi] whatever the comparisons answer
            do {
                ++i;
            } while (i < j && sk_binary_op(SK_BINARY_OP_LESS, sort_key(key_fn, a[i]), pivot_key) == want);
            do {
                --j;
            } while (i < j && sk_binary_op(SK_BINARY_OP_LESS, pivot_key, sort_key(key_fn, a[j])) == want);
            if (i >= j) {
                break;
            }
            sk_obj_t t = a[i];
            a[i] = a[j];
            a[j] = t;
        }
        sk_obj_t t = a[i];
        a[i] = a[hi];
        a[hi] = t;
        // recurse into the smaller side, loop on the larger: logarithmic depth
        if (i - lo < hi - i) {
            list_quicksort(a, lo, i - 1, key_fn, want);
            lo = i + 1;
        } else {
            list_quicksort(a, i + 1, hi, key_fn, want);
            hi = i - 1;
        }
    }
}

sk_obj_t sk_obj_list_sort(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_key, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_reverse, ARG_KIND_BOOL | ARG_FLAG_KW_ONLY, {.u_bool = false}},
    };
    sk_arg_val_t vals[2];
    sk_arg_parse_all(n_args - 1, args + 1, kwargs, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);
    sk_obj_list_t *self = sk_obj_list_native(args[0]);
    if (self->len <= 1) {
        return sk_const_none;
    }
    sk_obj_t *items = self->items;  // held on the machine stack: stays alive
    size_t len = self->len;
    size_t alloc = self->alloc;
    // From here on the list looks empty and has no storage. An append done by a comparison gets a
    // fresh array from list_realloc, which the check after the sort notices.
    self->items = nullptr;
    self->len = 0;
    self->alloc = 0;
    nlr_buf_t nlr;
    sk_obj_t exc = SK_NO_OBJ;
    // A raise must be caught here: otherwise it would leave the list empty and its items lost. It
    // is held in exc and raised again once the array is back.
    if (nlr_push(&nlr) == 0) {
        list_quicksort(items, 0, (sk_int_t)len - 1, vals[0].u_obj, vals[1].u_bool ? sk_const_false : sk_const_true);
        nlr_pop();
    } else {
        exc = SK_OBJ_FROM_PTR(nlr.ret_val);
    }
    // Has to be tested before the fields are restored. Looking at items as well as len catches a
    // change that ended empty, such as an append followed by a pop, since the array made by the
    // append stays.
    bool modified = self->items != nullptr || self->len != 0;
    self->items = items;
    self->len = len;
    self->alloc = alloc;
    // An exception from the sort takes precedence over the report of a modification. In both cases
    // the list has its own array back, sorted fully or in part, and whatever was added meanwhile
    // is dropped.
    if (exc != SK_NO_OBJ) {
        nlr_raise(exc);
    }
    if (modified) {
        sk_raise_ValueError(SK_ERROR_TEXT("list modified during sort"));
    }
    return sk_const_none;
}

// ---------------------------------------------------------------- type slots
static void list_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    sk_obj_list_t *o = as_list(o_in);
    const char *sep = ", ";
    // For JSON the print object must really be the head of an sk_print_ext_t, since the separator
    // is read through that cast. Any other kind becomes PRINT_REPR, so str() of a list shows its
    // items in repr form.
    if (kind == PRINT_JSON) {
        sep = ((const sk_print_ext_t *)print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    sk_print_str(print, "[");
    // the length is re-read each step: printing an item may run code
    for (size_t i = 0; i < o->len && !sk_hal_is_interrupted(); i++) {  // Ctrl-C stops it
        if (i > 0) {
            sk_print_str(print, sep);
        }
        sk_obj_print_helper(print, o->items[i], kind);
    }
    sk_print_str(print, "]");
}

sk_obj_t sk_obj_list_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 1, false);
    sk_obj_t list = sk_obj_new_list(0, nullptr);
    if (n_args == 1) {
        sk_obj_list_extend(list, args[0]);
    }
    return list;
}

static sk_obj_t list_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    sk_obj_list_t *self = as_list(self_in);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(self->len != 0);
        case SK_UNARY_OP_LEN:
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)self->len);
        default:
            return SK_NO_OBJ;
    }
}

// SK_NO_OBJ means the operation is not supported for these operands. lhs_in may be an instance of
// a subclass; the in-place operations change its native list but return lhs_in, so the name stays
// bound to the same object. Plain + and * give a new plain list.
static sk_obj_t list_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    sk_obj_list_t *lhs = list_native_maybe(lhs_in);
    if (lhs == nullptr) {
        return SK_NO_OBJ;
    }
    switch (op) {
        case SK_BINARY_OP_ADD: {
            sk_obj_list_t *rhs = list_native_maybe(rhs_in);
            if (rhs == nullptr) {
                return SK_NO_OBJ;
            }
            sk_obj_list_t *s = as_list(sk_obj_new_list(lhs->len + rhs->len, nullptr));
            sk_seq_cat(s->items, lhs->items, lhs->len, rhs->items, rhs->len, sk_obj_t);
            return SK_OBJ_FROM_PTR(s);
        }
        case SK_BINARY_OP_INPLACE_ADD:
            // Unlike +, which needs a list on the right, += takes any iterable.
            sk_obj_list_extend(SK_OBJ_FROM_PTR(lhs), rhs_in);
            return lhs_in;
        case SK_BINARY_OP_MULTIPLY:
        case SK_BINARY_OP_INPLACE_MULTIPLY: {
            sk_int_t n;
            if (!sk_obj_get_int_maybe(rhs_in, &n)) {
                return SK_NO_OBJ;
            }
            if (n < 0) {
                n = 0;
            }
            size_t total = sk_seq_multiply_len(lhs->len, (size_t)n);
            if (op == SK_BINARY_OP_INPLACE_MULTIPLY) {
                size_t old_len = lhs->len;
                if (total > lhs->alloc) {
                    list_realloc(lhs, total);
                }
                // Copy 0 is the list itself, so the loop starts at 1: [a, b] times 3 needs 6 slots
                // and copies the pair to offsets 2 and 4. With n at 0 or 1 nothing is copied, and
                // sk_obj_list_set_len then empties the list or leaves it as it is.
                for (size_t k = 1; k < (size_t)n; ++k) {
                    memcpy(lhs->items + k * old_len, lhs->items, old_len * sizeof(sk_obj_t));
                }
                sk_obj_list_set_len(SK_OBJ_FROM_PTR(lhs), total);
                return lhs_in;
            }
            sk_obj_list_t *s = as_list(sk_obj_new_list(total, nullptr));
            sk_seq_multiply(lhs->items, sizeof(sk_obj_t), lhs->len, (size_t)n, s->items);
            return SK_OBJ_FROM_PTR(s);
        }
        case SK_BINARY_OP_EQUAL:
        case SK_BINARY_OP_LESS:
        case SK_BINARY_OP_LESS_EQUAL:
        case SK_BINARY_OP_MORE:
        case SK_BINARY_OP_MORE_EQUAL: {
            sk_obj_list_t *rhs = list_native_maybe(rhs_in);
            if (rhs == nullptr) {
                // Equality with something that is not a list has an answer, false; an ordering has
                // none and is left unsupported.
                return op == SK_BINARY_OP_EQUAL ? sk_const_false : SK_NO_OBJ;
            }
            return sk_obj_new_bool(sk_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        case SK_BINARY_OP_CONTAINS:
            // sk_obj_equal may run code that changes the list, so len and items are read again at
            // each turn.
            for (size_t i = 0; i < lhs->len; ++i) {
                if (sk_obj_equal(lhs->items[i], rhs_in)) {
                    return sk_const_true;
                }
            }
            return sk_const_false;
        default:
            return SK_NO_OBJ;
    }
}

// a[start:stop] = value, step 1. The right side is viewed as an array; a copy is
// taken first when it shares storage with the list.
static void list_store_slice(sk_obj_list_t *self, sk_obj_t slice, sk_obj_t value) {
    sk_bound_slice_t b;
    if (!sk_seq_get_fast_slice_indexes(self->len, slice, &b)) {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    size_t value_len;
    sk_obj_t *value_items;
    if (sk_obj_list_t *vl = list_native_maybe(value)) {
        if (vl == self) {
            value = sk_obj_new_tuple(vl->len, vl->items);
            sk_obj_tuple_get(value, &value_len, &value_items);
        } else {
            value_len = vl->len;
            value_items = vl->items;
        }
    } else if (sk_obj_is_tuple_compatible(value)) {
        sk_obj_tuple_get(value, &value_len, &value_items);
    } else {
        value = sk_obj_tuple_make_new(&sk_type_tuple, 1, 0, &value);
        sk_obj_tuple_get(value, &value_len, &value_items);
        // converting the right side may have run code that changed the list
        if (!sk_seq_get_fast_slice_indexes(self->len, slice, &b)) {
            sk_raise_NotImplementedError(SK_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
    }
    size_t start = (size_t)b.start, stop = (size_t)b.stop;
    size_t removed = stop - start;
    if (value_len > removed) {
        // Example: replacing 1:2 of a 4-item list by 3 items gives grow 2. The 2 items from index
        // 2 on move to index 4 first, since the new items written to slots 1 to 3 would overwrite
        // them.
        size_t grow = value_len - removed;
        if (self->len + grow > self->alloc) {
            list_realloc(self, self->len + grow);
        }
        memmove(self->items + stop + grow, self->items + stop, (self->len - stop) * sizeof(sk_obj_t));
        memcpy(self->items + start, value_items, value_len * sizeof(sk_obj_t));
        self->len += grow;
    } else {
        size_t shrink = removed - value_len;
        // Here the new items go in first: they fit in the removed range, and the rest then moves
        // down behind them. Replacing 1:3 of 4 items by one gives shrink 1, moves item 3 to index
        // 2 and zeroes slot 3.
        memcpy(self->items + start, value_items, value_len * sizeof(sk_obj_t));
        memmove(self->items + start + value_len, self->items + stop, (self->len - stop) * sizeof(sk_obj_t));
        memset(self->items + self->len - shrink, 0, shrink * sizeof(sk_obj_t));
        self->len -= shrink;
    }
}

static sk_obj_t list_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    sk_obj_list_t *self = as_list(self_in);
    // value picks the operation: the sentinel reads, SK_NO_OBJ deletes, and anything else is
    // stored.
    if (value == SK_SENTINEL_OBJ) {
        if (SK_LIKELY(sk_word_is_small_int(index))) {
            sk_int_t i = SK_OBJ_SMALL_INT_VALUE(index);
            if (i < 0) {
                i += (sk_int_t)self->len;
            }
            // The unsigned compare rejects an index that is still negative as well as one past the
            // end: in a list of 3, -5 becomes -2, which is huge as an unsigned value. A miss falls
            // through to sk_get_index below.
            if ((sk_uint_t)i < self->len) {
                return self->items[i];
            }
        }
        if (sk_obj_is_type(index, &sk_type_slice)) {
            sk_bound_slice_t b;
            if (sk_seq_get_fast_slice_indexes(self->len, index, &b)) {
                return sk_obj_new_list((size_t)(b.stop - b.start), self->items + b.start);
            }
            // Taken for slices that are not plain step 1 ranges. It relies on the call above
            // having filled b even though it returned false.
            return sk_seq_extract_slice(self->items, &b);
        }
        size_t i = sk_get_index(self->base.type, self->len, index, false);
        return self->items[i];
    }
    if (value == SK_NO_OBJ) {
        if (sk_obj_is_type(index, &sk_type_slice)) {
            // Deleting a slice is storing nothing into it, so list_store_slice closes the gap, and
            // its limit to step 1 applies here too.
            list_store_slice(self, index, sk_const_empty_tuple);
        } else {
            size_t i = sk_get_index(self->base.type, self->len, index, false);
            sk_obj_list_pop(self_in, SK_OBJ_NEW_SMALL_INT((sk_int_t)i));
        }
        return sk_const_none;
    }
    if (sk_obj_is_type(index, &sk_type_slice)) {
        list_store_slice(self, index, value);
    } else {
        size_t i = sk_get_index(self->base.type, self->len, index, false);
        self->items[i] = value;
    }
    return sk_const_none;
}

static sk_obj_t list_it_iternext(sk_obj_t self_in) {
    sk_obj_polymorph_iter_t *self = (sk_obj_polymorph_iter_t *)SK_OBJ_TO_PTR(self_in);
    sk_obj_list_t *l = as_list(self->seq);
    // len is read at each step, so items appended during a loop are visited too, and a list that
    // shrank ends the loop early rather than giving out zeroed slots.
    if (self->cur < l->len) {
        return l->items[self->cur++];
    }
    return SK_NO_OBJ;
}

sk_obj_t sk_obj_list_getiter(sk_obj_t o_in, sk_obj_iter_buf_t *iter_buf) {
    return sk_obj_new_polymorph_iter(iter_buf, list_it_iternext, o_in);
}

static SK_DEFINE_CONST_FUN_OBJ_2(list_append_obj, sk_obj_list_append);
static SK_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, sk_obj_list_clear);
static SK_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
static SK_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
static SK_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, sk_obj_list_extend);
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
static SK_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, sk_obj_list_insert);
static SK_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, sk_obj_list_remove);
static SK_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
static SK_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, sk_obj_list_sort);

static const sk_rom_map_elem_t list_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_append), SK_ROM_PTR(&list_append_obj)},
    {SK_ROM_QSTR(SK_QSTR_clear), SK_ROM_PTR(&list_clear_obj)},
    {SK_ROM_QSTR(SK_QSTR_copy), SK_ROM_PTR(&list_copy_obj)},
    {SK_ROM_QSTR(SK_QSTR_count), SK_ROM_PTR(&list_count_obj)},
    {SK_ROM_QSTR(SK_QSTR_extend), SK_ROM_PTR(&list_extend_obj)},
    {SK_ROM_QSTR(SK_QSTR_index), SK_ROM_PTR(&list_index_obj)},
    {SK_ROM_QSTR(SK_QSTR_insert), SK_ROM_PTR(&list_insert_obj)},
    {SK_ROM_QSTR(SK_QSTR_pop), SK_ROM_PTR(&list_pop_obj)},
    {SK_ROM_QSTR(SK_QSTR_remove), SK_ROM_PTR(&list_remove_obj)},
    {SK_ROM_QSTR(SK_QSTR_reverse), SK_ROM_PTR(&list_reverse_obj)},
    {SK_ROM_QSTR(SK_QSTR_sort), SK_ROM_PTR(&list_sort_obj)},
};
static SK_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

// STACK_SLICE: the subscript handler never keeps the slice object.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_list, SK_QSTR_list, SK_TYPE_FLAG_JSON | SK_TYPE_FLAG_STACK_SLICE,
                         make_new, sk_obj_list_make_new,
                         print, list_print,
                         unary_op, list_unary_op,
                         binary_op, list_binary_op,
                         subscr, list_subscr,
                         iter, (const void *)sk_obj_list_getiter,
                         locals_dict, &list_locals_dict);
