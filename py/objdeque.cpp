// deque: a bounded ring buffer whose capacity is fixed at creation.
//
// alloc = maxlen + 1 slots; one slot always stays empty, so the deque is
// empty when i_get == i_put and full when advancing i_put would meet i_get.
// Slots outside [i_get, i_put) are always cleared, so the collector keeps no
// dropped item alive.
#include "py/runtime.h"

namespace {

// Items enter through deque_push and deque_push_left and leave through the two pops or by being
// pushed out of a full ring. i_get is the slot of the oldest item and i_put the empty slot that
// the next append fills; both wrap from alloc - 1 to 0. Code that moves an index past an item must
// also clear that item's slot, since the iterator takes a cleared slot as its end.
struct sk_obj_deque_t {
    sk_obj_base_t base;
    size_t alloc;
    size_t i_get;
    size_t i_put;
    sk_obj_t *items;
    uint32_t flags;
};

constexpr uint32_t DEQUE_CHECK_OVERFLOW = 1;  // raise when full instead of dropping

struct sk_obj_deque_it_t {
    sk_obj_base_t base;
    sk_obj_t deque;
    // A slot number in the ring, not a distance from i_get.
    size_t cur;
};
static_assert(sizeof(sk_obj_deque_it_t) <= sizeof(sk_obj_iter_buf_t));

inline sk_obj_deque_t *as_deque(sk_obj_t o) { return (sk_obj_deque_t *)SK_OBJ_TO_PTR(o); }

// When the live items wrap past the end, i_put is below i_get and alloc is added back: with alloc
// 5, i_get 4 and i_put 2, the length is 2 + 5 - 4 = 3.
inline size_t deque_len(const sk_obj_deque_t *d) {
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

SK_NORETURN void raise_full(void) { sk_raise_IndexError(SK_ERROR_TEXT("full")); }

void deque_push(sk_obj_deque_t *d, sk_obj_t item) {
    size_t next = d->i_put + 1;
    if (next == d->alloc) {
        next = 0;
    }
    // Full. With maxlen 2 (alloc 3), i_get 0 and i_put 2, next is 0: slot 0 is cleared, i_get
    // becomes 1, the item goes into slot 2 and i_put becomes 0. In checking mode the raise comes
    // before anything is changed.
    if (next == d->i_get) {
        if (d->flags & DEQUE_CHECK_OVERFLOW) {
            raise_full();
        }
        // drop the oldest item: its slot becomes the empty one
        d->items[d->i_get] = SK_NO_OBJ;
        d->i_get = d->i_get + 1 == d->alloc ? 0 : d->i_get + 1;
        if (d->alloc == 1) {
            return;  // maxlen 0 holds nothing
        }
    }
    d->items[d->i_put] = item;
    d->i_put = next;
}

// Mirror of deque_push: the slot before i_get is filled, so the ring is full when that slot is the
// empty one. With alloc 3, i_get 0 and i_put 2, prev is 2; i_put steps back to 1, slot 1 is
// cleared, and the item lands in slot 2 with i_get 2.
void deque_push_left(sk_obj_deque_t *d, sk_obj_t item) {
    size_t prev = d->i_get == 0 ? d->alloc - 1 : d->i_get - 1;
    if (prev == d->i_put) {
        if (d->flags & DEQUE_CHECK_OVERFLOW) {
            raise_full();
        }
        // drop the newest item
        d->i_put = d->i_put == 0 ? d->alloc - 1 : d->i_put - 1;
        // i_put has to step back first, because it pointed at the empty slot and not at the newest
        // item.
        d->items[d->i_put] = SK_NO_OBJ;
        // With a single slot there is no room beside the empty one, so the item is discarded.
        if (d->alloc == 1) {
            return;
        }
    }
    d->items[prev] = item;
    d->i_get = prev;
}

}  // namespace

static sk_obj_t deque_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 2, 3, false);
    sk_int_t maxlen = sk_obj_get_int(args[1]);
    if (maxlen < 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("maxlen must be >= 0"));
    }
    // Rejects sizes for which maxlen + 1 slots would overflow the byte count. With 32-bit sizes
    // and 4-byte objects the cut-off is 1073741822.
    if ((size_t)maxlen >= (size_t)-1 / sizeof(sk_obj_t) - 1) {
        m_malloc_fail((size_t)-1);
    }
    sk_obj_deque_t *d = sk_obj_malloc(sk_obj_deque_t, &sk_type_deque);
    d->alloc = (size_t)maxlen + 1;
    d->i_get = 0;
    d->i_put = 0;
    // Cleared before the flags conversion and the table allocation, so the record never holds an
    // uninitialized pointer while those run.
    d->items = nullptr;
    d->flags = n_args > 2 ? (uint32_t)sk_obj_get_int(args[2]) : 0;
    d->items = m_new0(sk_obj_t, d->alloc);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(args[0], &iter_buf);
    sk_obj_t item;
    // Initial items go through the normal push: without the overflow flag, a source longer than
    // maxlen leaves its last maxlen items; with it, construction raises.
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        deque_push(d, item);
    }
    return SK_OBJ_FROM_PTR(d);
}

static sk_obj_t deque_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    sk_obj_deque_t *d = as_deque(self_in);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(d->i_get != d->i_put);
        case SK_UNARY_OP_LEN:
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)deque_len(d));
        default:
            return SK_NO_OBJ;
    }
}

static sk_obj_t deque_append(sk_obj_t self_in, sk_obj_t arg) {
    deque_push(as_deque(self_in), arg);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

static sk_obj_t deque_appendleft(sk_obj_t self_in, sk_obj_t arg) {
    deque_push_left(as_deque(self_in), arg);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

static sk_obj_t deque_extend(sk_obj_t self_in, sk_obj_t arg) {
    sk_obj_deque_t *d = as_deque(self_in);
    if (arg == self_in) {
        // Extending a deque with itself takes its items as they are now; its
        // live iterator would chase the appends round the ring forever.
        arg = sk_obj_new_tuple(0, nullptr);
        size_t n = deque_len(d);
        if (n > 0) {
            sk_obj_tuple_t *t = (sk_obj_tuple_t *)SK_OBJ_TO_PTR(sk_obj_new_tuple(n, nullptr));
            // Walks the ring from oldest to newest, wrapping p at alloc, so the snapshot is in
            // logical order.
            for (size_t i = 0, p = d->i_get; i < n; ++i, p = p + 1 == d->alloc ? 0 : p + 1) {
                t->items[i] = d->items[p];
            }
            arg = SK_OBJ_FROM_PTR(t);
        }
    }
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(arg, &iter_buf);
    sk_obj_t item;
    // Items are pushed as they arrive. If the iterable or a full checking deque raises midway, the
    // items already pushed stay.
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        deque_push(d, item);
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

SK_NORETURN static void raise_empty(void) { sk_raise_IndexError(SK_ERROR_TEXT("pop from an empty deque")); }

static sk_obj_t deque_pop(sk_obj_t self_in) {
    sk_obj_deque_t *d = as_deque(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    // i_put is one past the newest item, so it steps back before the read. Clearing the slot keeps
    // the ring from holding a reference to the returned item.
    d->i_put = d->i_put == 0 ? d->alloc - 1 : d->i_put - 1;
    sk_obj_t item = d->items[d->i_put];
    d->items[d->i_put] = SK_NO_OBJ;
    return item;
}
static SK_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static sk_obj_t deque_popleft(sk_obj_t self_in) {
    sk_obj_deque_t *d = as_deque(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    sk_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = SK_NO_OBJ;
    d->i_get = d->i_get + 1 == d->alloc ? 0 : d->i_get + 1;
    return item;
}
static SK_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static sk_obj_t deque_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    if (value == SK_NO_OBJ) {
        return SK_NO_OBJ;  // items are not deleted by index
    }
    sk_obj_deque_t *d = as_deque(self_in);
    size_t i = sk_get_index(&sk_type_deque, deque_len(d), index, false);
    // The length is computed afresh here; the value passed to sk_get_index may be out of date by
    // now.
    if (i >= deque_len(d)) {
        // converting the index ran code that took items away
        sk_raise_IndexError(SK_ERROR_TEXT("deque index out of range"));
    }
    // Turns a logical index into a slot. With alloc 5, i_get 4 and i 2, the sum 6 wraps to slot 1.
    // One subtraction is enough, since both terms are below alloc.
    size_t pos = d->i_get + i;
    if (pos >= d->alloc) {
        pos -= d->alloc;
    }
    // The sentinel marks a load; any other value reaching this point is stored over the item,
    // leaving length and order unchanged.
    if (value == SK_SENTINEL_OBJ) {
        return d->items[pos];
    }
    d->items[pos] = value;
    return sk_const_none;
}

// The iterator reads the live ring: it ends where the newest item ends, or at
// a cleared slot when items were taken from the left under it.
static sk_obj_t deque_it_iternext(sk_obj_t self_in) {
    sk_obj_deque_it_t *it = (sk_obj_deque_it_t *)SK_OBJ_TO_PTR(self_in);
    sk_obj_deque_t *d = as_deque(it->deque);
    if (it->cur == d->i_put || it->cur >= d->alloc) {
        return SK_NO_OBJ;
    }
    sk_obj_t item = d->items[it->cur];
    if (item == SK_NO_OBJ) {
        return SK_NO_OBJ;
    }
    it->cur = it->cur + 1 == d->alloc ? 0 : it->cur + 1;
    return item;
}

static SK_DEFINE_CONST_OBJ_TYPE(sk_type_deque_it, SK_QSTR_iterator, SK_TYPE_FLAG_ITER_IS_ITERNEXT,
                                iter, (const void *)deque_it_iternext);

// Builds the iterator in the caller's buffer when there is one and on the heap otherwise; the
// static_assert above guarantees that it fits. It starts at the oldest item and copies nothing.
static sk_obj_t deque_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf) {
    sk_obj_deque_it_t *it = iter_buf != nullptr ? (sk_obj_deque_it_t *)iter_buf
                                                : (sk_obj_deque_it_t *)m_malloc(sizeof(sk_obj_iter_buf_t));
    it->base.type = &sk_type_deque_it;
    it->deque = self_in;
    it->cur = as_deque(self_in)->i_get;
    return SK_OBJ_FROM_PTR(it);
}

static const sk_rom_map_elem_t deque_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_append), SK_ROM_PTR(&deque_append_obj)},
    {SK_ROM_QSTR(SK_QSTR_appendleft), SK_ROM_PTR(&deque_appendleft_obj)},
    {SK_ROM_QSTR(SK_QSTR_extend), SK_ROM_PTR(&deque_extend_obj)},
    {SK_ROM_QSTR(SK_QSTR_pop), SK_ROM_PTR(&deque_pop_obj)},
    {SK_ROM_QSTR(SK_QSTR_popleft), SK_ROM_PTR(&deque_popleft_obj)},
};
static SK_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

SK_DEFINE_CONST_OBJ_TYPE(sk_type_deque, SK_QSTR_deque, SK_TYPE_FLAG_ITER_IS_GETITER,
                         make_new, deque_make_new,
                         unary_op, deque_unary_op,
                         subscr, deque_subscr,
                         iter, (const void *)deque_getiter,
                         locals_dict, &deque_locals_dict);
