// set and frozenset over the set table of the hash-map module.
#include "py/runtime.h"

// Gives set and frozenset one implementation: both use the same record, whose table sits in its
// set field, and base.type alone tells them apart. The named methods find the native record with
// set_native, and the mutating ones then call check_mutable, while printing, iteration and the
// operators cast their receiver directly and so need a native set. Most work comes down to
// sk_set_lookup, whose mode finds, adds, removes or toggles one element, and to set_next, which
// walks the table slots. Results that are new sets start from set_copy_of or new_set_of_type; the
// update forms change the receiver's own table.
static inline sk_obj_set_t *as_set(sk_obj_t o) { return (sk_obj_set_t *)SK_OBJ_TO_PTR(o); }

// An instance of a subclass does not count here: it has to go through set_native, or be treated as
// a plain iterable as set_issubset_internal does.
static inline bool is_set_or_frozenset(sk_obj_t o) {
    return sk_obj_is_type(o, &sk_type_set) || sk_obj_is_type(o, &sk_type_frozenset);
}

// The native set behind self (a set, a frozenset or the native part of an
// instance of a subclass).
static sk_obj_set_t *set_native(sk_obj_t self_in) {
    // The usual receiver is already native and needs no base lookup.
    if (SK_LIKELY(is_set_or_frozenset(self_in))) {
        return as_set(self_in);
    }
    sk_obj_t n = SK_NO_OBJ;
    // Tagged words such as small integers have no type record to look at, so they skip the casts
    // and end in the TypeError below.
    if (sk_word_is_ptr(self_in) && self_in != SK_NO_OBJ) {
        // A subclass instance derives from one of the two types, so set is tried first and
        // frozenset if that finds nothing.
        n = sk_obj_cast_to_native_base(self_in, SK_OBJ_FROM_PTR(&sk_type_set));
        if (n == SK_NO_OBJ) {
            n = sk_obj_cast_to_native_base(self_in, SK_OBJ_FROM_PTR(&sk_type_frozenset));
        }
    }
    // The type test is repeated on the cast result, so as_set below is applied to nothing but a
    // real set record.
    if (n == SK_NO_OBJ || !is_set_or_frozenset(n)) {
        sk_raise_TypeError(SK_ERROR_TEXT("descriptor requires a 'set' object"));
    }
    return as_set(n);
}

// Makes an empty set with room asked for n elements. A type other than frozenset becomes plain
// set, so a record here has one of the two native types and the base.type tests elsewhere stay
// exact.
static sk_obj_set_t *new_set_of_type(const sk_obj_type_t *type, size_t n) {
    sk_obj_set_t *o = sk_obj_malloc(sk_obj_set_t, type == &sk_type_frozenset ? &sk_type_frozenset : &sk_type_set);
    sk_set_init(&o->set, n);
    return o;
}

// Builds a set from an array; n_args is the size hint for the table. Duplicates in items collapse
// because the lookup adds an element just when it is not found, so the result may hold fewer than
// n_args elements.
sk_obj_t sk_obj_new_set(size_t n_args, sk_obj_t *items) {
    sk_obj_set_t *o = new_set_of_type(&sk_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        sk_set_lookup(&o->set, items[i], SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return SK_OBJ_FROM_PTR(o);
}

// Adds one element without unwrapping the receiver or checking that it is mutable, so self_in must
// be a native set record; a frozenset passed here would be changed.
void sk_obj_set_store(sk_obj_t self_in, sk_obj_t item) {
    sk_set_lookup(&as_set(self_in)->set, item, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// Adds the items of iterable to self in place. It does not check mutability, which lets
// set_make_new fill a frozenset and set_union fill a copy; callers that change a receiver must
// check first.
static void set_add_iterable(sk_obj_set_t *self, sk_obj_t iterable) {
    // Adding a set to itself changes nothing, and returning here avoids walking a table while it
    // is being inserted into.
    if (SK_OBJ_FROM_PTR(self) == iterable) {
        return;
    }
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t it = sk_getiter(iterable, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(it)) != SK_NO_OBJ) {
        sk_set_lookup(&self->set, item, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// Copies the table slot by slot, so no element is hashed or compared again and the copy keeps the
// same capacity and slot order. The elements themselves are shared. The copy has the type of self,
// which is why frozenset operations give a frozenset.
static sk_obj_set_t *set_copy_of(sk_obj_set_t *self) {
    sk_obj_set_t *o = sk_obj_malloc(sk_obj_set_t, self->base.type);
    o->set.alloc = self->set.alloc;
    o->set.used = self->set.used;
    o->set.table = m_new(sk_obj_t, self->set.alloc);
    memcpy(o->set.table, self->set.table, self->set.alloc * sizeof(sk_obj_t));
    return o;
}

// The next element at or after *cur in table order, or SK_NO_OBJ.
static sk_obj_t set_next(sk_obj_set_t *self, size_t *cur) {
    // Slots that hold no element are skipped. Since *cur is left one past the slot returned,
    // repeated calls visit the filled slots once each while the table stays unchanged.
    for (size_t i = *cur; i < self->set.alloc; ++i) {
        if (sk_set_slot_is_filled(&self->set, i)) {
            *cur = i + 1;
            return self->set.table[i];
        }
    }
    *cur = self->set.alloc;
    // With *cur now at the capacity, further calls keep reporting the end as long as the table
    // does not grow.
    return SK_NO_OBJ;
}

// The iterator keeps just the set and a slot position, not a snapshot, so it reads the live table
// at each step.
static sk_obj_t set_it_iternext(sk_obj_t self_in) {
    sk_obj_polymorph_iter_t *self = (sk_obj_polymorph_iter_t *)SK_OBJ_TO_PTR(self_in);
    return set_next(as_set(self->seq), &self->cur);
}

// The iterator state is placed through iter_buf, which the caller supplies; the functions here
// keep that buffer in a local variable for as long as they iterate.
static sk_obj_t set_getiter(sk_obj_t set_in, sk_obj_iter_buf_t *iter_buf) {
    return sk_obj_new_polymorph_iter(iter_buf, set_it_iternext, set_in);
}

// ---------------------------------------------------------------- printing and construction
static void set_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_set_t *self = as_set(self_in);
    bool is_frozen = self->base.type == &sk_type_frozenset;
    // An empty set needs its own form, because {} is the Python literal for an empty dict.
    if (self->set.used == 0) {
        sk_print_str(print, is_frozen ? "frozenset()" : "set()");
        return;
    }
    if (is_frozen) {
        sk_print_str(print, "frozenset(");
    }
    sk_print_str(print, "{");
    size_t cur = 0;
    sk_obj_t item;
    bool first = true;
    // The interrupt test comes first, so a stopped print fetches no further element and still
    // closes its brackets.
    while (!sk_hal_is_interrupted() && (item = set_next(self, &cur)) != SK_NO_OBJ) {  // Ctrl-C stops it
        if (!first) {
            sk_print_str(print, ", ");
        }
        first = false;
        sk_obj_print_helper(print, item, PRINT_REPR);
    }
    sk_print_str(print, "}");
    if (is_frozen) {
        sk_print_str(print, ")");
    }
}

// Shared by both types: takes at most one positional argument and no keywords. The new record is
// filled before it is returned, so a frozenset is written to here and not afterwards. set() and
// frozenset() without an argument give an empty record.
static sk_obj_t set_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 1, false);
    sk_obj_set_t *o = new_set_of_type(type, 0);
    if (n_args == 1) {
        set_add_iterable(o, args[0]);
    }
    return SK_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------- set algebra
static inline void check_mutable(sk_obj_set_t *self) {
    // frozenset methods never reach the mutating functions (not in its table),
    // but the native functions can be called directly with any set
    if (self->base.type != &sk_type_set) {
        // Reached when a mutating function gets a frozenset, or an instance whose native part is
        // one, as its receiver.
        sk_raise_TypeError(SK_ERROR_TEXT("'frozenset' object is immutable"));
    }
}

// Adding an element that is already present leaves the set as it is, and the result is None in
// both cases.
static sk_obj_t set_add(sk_obj_t self_in, sk_obj_t item) {
    sk_obj_set_t *self = set_native(self_in);
    check_mutable(self);
    sk_set_lookup(&self->set, item, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return sk_const_none;
}

// The mutability check stands before the clear, so a frozenset keeps its elements when the call
// fails.
static sk_obj_t set_clear(sk_obj_t self_in) {
    sk_obj_set_t *self = set_native(self_in);
    check_mutable(self);
    sk_set_clear(&self->set);
    return sk_const_none;
}

// For a subclass instance this copies the native part, so the result is a plain set or frozenset
// and not an instance of the subclass.
static sk_obj_t set_copy(sk_obj_t self_in) { return SK_OBJ_FROM_PTR(set_copy_of(set_native(self_in))); }

// The lookup result is ignored, so a missing element is no error; that is the one difference from
// set_remove.
static sk_obj_t set_discard(sk_obj_t self_in, sk_obj_t item) {
    sk_obj_set_t *self = set_native(self_in);
    check_mutable(self);
    sk_set_lookup(&self->set, item, SK_MAP_LOOKUP_REMOVE_IF_FOUND);
    return sk_const_none;
}

static sk_obj_t set_remove(sk_obj_t self_in, sk_obj_t item) {
    sk_obj_set_t *self = set_native(self_in);
    check_mutable(self);
    // One lookup both removes the element and tells whether it was there. A miss raises KeyError
    // with the element itself as its argument.
    if (sk_set_lookup(&self->set, item, SK_MAP_LOOKUP_REMOVE_IF_FOUND) == SK_NO_OBJ) {
        sk_raise_type_arg(&sk_type_KeyError, item);
    }
    return sk_const_none;
}

// Which element comes out is decided by the table, not by insertion order or value.
static sk_obj_t set_pop(sk_obj_t self_in) {
    sk_obj_set_t *self = set_native(self_in);
    check_mutable(self);
    sk_obj_t obj = sk_set_remove_first(&self->set);
    if (obj == SK_NO_OBJ) {
        sk_raise_msg(&sk_type_KeyError, SK_ERROR_TEXT("pop from an empty set"));
    }
    return obj;
}

// Removes every item of each argument from self (in place).
static void set_diff_int(sk_obj_set_t *self, size_t n_others, const sk_obj_t *others) {
    for (size_t i = 0; i < n_others; i++) {
        sk_obj_t other = others[i];
        // The receiver as its own argument empties the set at once; iterating it while removing
        // from the same table would mix the walk with the changes.
        if (other == SK_OBJ_FROM_PTR(self)) {
            sk_set_clear(&self->set);
            continue;
        }
        sk_obj_iter_buf_t iter_buf;
        sk_obj_t it = sk_getiter(other, &iter_buf);
        sk_obj_t item;
        // Items that self does not hold are passed over, so other may contain anything that can be
        // looked up in a set.
        while ((item = sk_iternext(it)) != SK_NO_OBJ) {
            sk_set_lookup(&self->set, item, SK_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
}

// Works on a copy, so the receiver stays unchanged and a frozenset is allowed. With no further
// arguments the result is simply that copy. For {1, 2, 3} with the arguments [1] and [3], two
// passes leave {2}.
static sk_obj_t set_difference(size_t n_args, const sk_obj_t *args) {
    sk_obj_set_t *self = set_native(args[0]);
    sk_obj_set_t *res = set_copy_of(self);
    // an argument that is the receiver must empty the copy
    for (size_t i = 1; i < n_args; ++i) {
        // set_diff_int compares its arguments with the copy, not with the original receiver, so
        // that identity case has to be caught here.
        if (args[i] == SK_OBJ_FROM_PTR(self)) {
            sk_set_clear(&res->set);
        } else {
            set_diff_int(res, 1, &args[i]);
        }
    }
    return SK_OBJ_FROM_PTR(res);
}

static sk_obj_t set_difference_update(size_t n_args, const sk_obj_t *args) {
    sk_obj_set_t *self = set_native(args[0]);
    check_mutable(self);
    // args[0] is the receiver, so the others begin at args + 1 and number n_args - 1.
    set_diff_int(self, n_args - 1, args + 1);
    return sk_const_none;
}

// Builds the intersection by walking other and keeping what self also holds. The result has the
// type of self, and items repeated in other are added once. For self {1, 2} and other [2, 2, 3] it
// holds just 2.
static sk_obj_set_t *set_intersect_new(sk_obj_set_t *self, sk_obj_t other) {
    if (other == SK_OBJ_FROM_PTR(self)) {
        return set_copy_of(self);
    }
    sk_obj_set_t *res = new_set_of_type(self->base.type, 0);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t it = sk_getiter(other, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(it)) != SK_NO_OBJ) {
        // The item is looked up in self, which is not modified here, and goes into a separate
        // table.
        if (sk_set_lookup(&self->set, item, SK_MAP_LOOKUP) != SK_NO_OBJ) {
            sk_set_lookup(&res->set, item, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return res;
}

static sk_obj_t set_intersect(sk_obj_t self_in, sk_obj_t other) {
    return SK_OBJ_FROM_PTR(set_intersect_new(set_native(self_in), other));
}

static sk_obj_t set_intersect_update(sk_obj_t self_in, sk_obj_t other) {
    sk_obj_set_t *self = set_native(self_in);
    check_mutable(self);
    // The whole result is built before the receiver is touched, so an exception raised while
    // iterating other leaves self as it was.
    sk_obj_set_t *res = set_intersect_new(self, other);
    // swap the new table in; the temporary object keeps the old one until collected
    sk_set_t t = self->set;
    self->set = res->set;
    res->set = t;
    return sk_const_none;
}

// Stops at the first common item, so the rest of other is not consumed. An empty iterable shares
// nothing and gives True.
static sk_obj_t set_isdisjoint(sk_obj_t self_in, sk_obj_t other) {
    sk_obj_set_t *self = set_native(self_in);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t it = sk_getiter(other, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(it)) != SK_NO_OBJ) {
        if (sk_set_lookup(&self->set, item, SK_MAP_LOOKUP) != SK_NO_OBJ) {
            return sk_const_false;
        }
    }
    return sk_const_true;
}

// a <= b (or a < b when proper); non-set arguments become temporary sets.
static bool set_issubset_internal(sk_obj_t a_in, sk_obj_t b_in, bool proper) {
    sk_obj_set_t *a_tmp = nullptr, *b_tmp = nullptr;
    sk_obj_set_t *a, *b;
    if (is_set_or_frozenset(a_in)) {
        // Native sets are used in place. An instance of a subclass takes the other branch and is
        // read through its iterator.
        a = as_set(a_in);
    } else {
        a = a_tmp = new_set_of_type(&sk_type_set, 0);
        set_add_iterable(a, a_in);
    }
    if (is_set_or_frozenset(b_in)) {
        b = as_set(b_in);
    } else {
        b = b_tmp = new_set_of_type(&sk_type_set, 0);
        set_add_iterable(b, b_in);
    }
    bool out = true;
    // Equal counts rule out a proper subset without a lookup: {1, 2} < {1, 2} has 2 against 2 and
    // is False. With more elements in a than in b, the walk below must meet one that b lacks.
    if (proper && a->set.used == b->set.used) {
        out = false;
    } else {
        size_t cur = 0;
        sk_obj_t item;
        // An empty a never enters the loop and leaves out true, so the empty set is a subset of
        // every set.
        while ((item = set_next(a, &cur)) != SK_NO_OBJ) {
            if (sk_set_lookup(&b->set, item, SK_MAP_LOOKUP) == SK_NO_OBJ) {
                out = false;
                break;
            }
        }
    }
    // the temporaries are unreachable from anywhere else: free them now
    if (a_tmp != nullptr) {
        // The table is released before the record that points to it.
        sk_set_clear(&a_tmp->set);
        m_del_obj(sk_obj_set_t, a_tmp);
    }
    if (b_tmp != nullptr) {
        sk_set_clear(&b_tmp->set);
        m_del_obj(sk_obj_set_t, b_tmp);
    }
    return out;
}

// Hands over the native part of self, so no temporary is made for the receiver, just for an other
// that is not a set.
static sk_obj_t set_issubset(sk_obj_t self_in, sk_obj_t other) {
    return sk_obj_new_bool(set_issubset_internal(SK_OBJ_FROM_PTR(set_native(self_in)), other, false));
}

// The same test with the sides exchanged: self contains other exactly when other is a subset of
// self.
static sk_obj_t set_issuperset(sk_obj_t self_in, sk_obj_t other) {
    return sk_obj_new_bool(set_issubset_internal(other, SK_OBJ_FROM_PTR(set_native(self_in)), false));
}

// With equal counts, a being a subset of b already means equality, so no walk in the other
// direction is needed. A set and a frozenset with the same elements compare equal.
static bool set_equal(sk_obj_set_t *a, sk_obj_set_t *b) {
    return a->set.used == b->set.used && set_issubset_internal(SK_OBJ_FROM_PTR(a), SK_OBJ_FROM_PTR(b), false);
}

static void set_symmetric_difference_int(sk_obj_set_t *self, sk_obj_t other) {
    // The difference of a set with itself is empty; toggling while walking the same table would
    // change the slots under the iterator.
    if (other == SK_OBJ_FROM_PTR(self)) {
        sk_set_clear(&self->set);
        return;
    }
    // Toggling follows the distinct items: an iterable that repeats an item is
    // first made a temporary set, or the repeat would toggle the item back.
    sk_obj_set_t *tmp = nullptr;
    // For self {1} and the list [2, 2], toggling directly would add 2 and remove it again; through
    // the temporary set it is met once and the result is {1, 2}.
    if (!is_set_or_frozenset(other)) {
        tmp = new_set_of_type(&sk_type_set, 0);
        set_add_iterable(tmp, other);
        other = SK_OBJ_FROM_PTR(tmp);
    }
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t it = sk_getiter(other, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(it)) != SK_NO_OBJ) {
        // One lookup per item does the toggle: an item found in self is removed, one not found is
        // added.
        sk_set_lookup(&self->set, item, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    if (tmp != nullptr) {
        // unreachable from anywhere else: free it now
        sk_set_clear(&tmp->set);
        m_del_obj(sk_obj_set_t, tmp);
    }
}

static sk_obj_t set_symmetric_difference_update(sk_obj_t self_in, sk_obj_t other) {
    sk_obj_set_t *self = set_native(self_in);
    check_mutable(self);
    set_symmetric_difference_int(self, other);
    return sk_const_none;
}

static sk_obj_t set_symmetric_difference(sk_obj_t self_in, sk_obj_t other) {
    sk_obj_set_t *self = set_native(self_in);
    sk_obj_set_t *res = set_copy_of(self);
    // The inner function would compare other with the copy, so the receiver given as its own
    // argument is recognised here and gives an empty result.
    if (other == SK_OBJ_FROM_PTR(self)) {
        sk_set_clear(&res->set);
    } else {
        set_symmetric_difference_int(res, other);
    }
    return SK_OBJ_FROM_PTR(res);
}

// Takes any number of iterables and adds them in order. If a later one raises, what the earlier
// ones added stays in the set.
static sk_obj_t set_update(size_t n_args, const sk_obj_t *args) {
    sk_obj_set_t *self = set_native(args[0]);
    check_mutable(self);
    for (size_t i = 1; i < n_args; i++) {
        set_add_iterable(self, args[i]);
    }
    return sk_const_none;
}

// The result has the type of the first operand: a frozenset joined with a set gives a frozenset.
static sk_obj_t set_union(size_t n_args, const sk_obj_t *args) {
    sk_obj_set_t *res = set_copy_of(set_native(args[0]));
    for (size_t i = 1; i < n_args; i++) {
        set_add_iterable(res, args[i]);
    }
    return SK_OBJ_FROM_PTR(res);
}

static sk_obj_t set_contains(sk_obj_t self_in, sk_obj_t item) {
    return sk_obj_new_bool(sk_set_lookup(&set_native(self_in)->set, item, SK_MAP_LOOKUP) != SK_NO_OBJ);
}

// ---------------------------------------------------------------- operators
static sk_obj_t set_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    // A direct cast, unlike the named methods: the operator handlers need a native record as their
    // left operand.
    sk_obj_set_t *self = as_set(self_in);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(self->set.used != 0);
        case SK_UNARY_OP_LEN:
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)self->set.used);
        case SK_UNARY_OP_HASH:
            if (self->base.type == &sk_type_frozenset) {
                // order-independent: a constant plus the sum of the element hashes
                sk_uint_t hash = (sk_uint_t)&sk_type_frozenset;
                size_t cur = 0;
                sk_obj_t item;
                while ((item = set_next(self, &cur)) != SK_NO_OBJ) {
                    // Unsigned addition wraps without harm and does not depend on order, so two
                    // frozensets with equal elements get the same hash even when their slots are
                    // laid out differently.
                    hash += (sk_uint_t)SK_OBJ_SMALL_INT_VALUE(sk_unary_op(SK_UNARY_OP_HASH, item));
                }
                // The mask keeps the sum within the non-negative small integers, so the result
                // needs no allocation.
                return SK_OBJ_NEW_SMALL_INT((sk_int_t)(hash & SK_SMALL_INT_POSITIVE_MASK));
            }
            // A mutable set has no hash, since its value could change after it was used as a key.
            return SK_NO_OBJ;
        default:
            return SK_NO_OBJ;
    }
}

static sk_obj_t set_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    sk_obj_set_t *lhs = as_set(lhs_in);
    // Tested before the type check on the right operand, because here that operand is the element
    // looked for and may be of another type.
    if (op == SK_BINARY_OP_CONTAINS) {
        return sk_obj_new_bool(sk_set_lookup(&lhs->set, rhs_in, SK_MAP_LOOKUP) != SK_NO_OBJ);
    }
    // The operators are stricter than the methods: {1} | [2] is not supported, while
    // {1}.union([2]) works.
    if (!is_set_or_frozenset(rhs_in)) {
        return SK_NO_OBJ;
    }
    // For a frozenset the in-place operators fall back to making a new object, so s |= t rebinds
    // the name and leaves the old frozenset alone.
    bool update = lhs->base.type == &sk_type_set;
    // The variadic methods expect an argument array with the receiver first.
    const sk_obj_t pair[2] = {lhs_in, rhs_in};
    switch (op) {
        case SK_BINARY_OP_OR:
            return set_union(2, pair);
        case SK_BINARY_OP_XOR:
            return set_symmetric_difference(lhs_in, rhs_in);
        case SK_BINARY_OP_AND:
            return set_intersect(lhs_in, rhs_in);
        case SK_BINARY_OP_SUBTRACT:
            return set_difference(2, pair);
        case SK_BINARY_OP_INPLACE_OR:
            if (!update) {
                return set_union(2, pair);
            }
            set_add_iterable(lhs, rhs_in);
            // In-place forms return the left operand itself, so the name stays bound to the same
            // object.
            return lhs_in;
        case SK_BINARY_OP_INPLACE_XOR:
            if (!update) {
                return set_symmetric_difference(lhs_in, rhs_in);
            }
            set_symmetric_difference_int(lhs, rhs_in);
            return lhs_in;
        case SK_BINARY_OP_INPLACE_AND:
            if (!update) {
                return set_intersect(lhs_in, rhs_in);
            }
            set_intersect_update(lhs_in, rhs_in);
            return lhs_in;
        case SK_BINARY_OP_INPLACE_SUBTRACT:
            if (!update) {
                return set_difference(2, pair);
            }
            set_diff_int(lhs, 1, &rhs_in);
            return lhs_in;
        case SK_BINARY_OP_LESS:
            return sk_obj_new_bool(set_issubset_internal(lhs_in, rhs_in, true));
        // Greater-than is the subset test with the operands exchanged, so {1, 2} > {1} asks
        // whether {1} is a proper subset of {1, 2}.
        case SK_BINARY_OP_MORE:
            return sk_obj_new_bool(set_issubset_internal(rhs_in, lhs_in, true));
        case SK_BINARY_OP_LESS_EQUAL:
            return sk_obj_new_bool(set_issubset_internal(lhs_in, rhs_in, false));
        case SK_BINARY_OP_MORE_EQUAL:
            return sk_obj_new_bool(set_issubset_internal(rhs_in, lhs_in, false));
        case SK_BINARY_OP_EQUAL:
            return sk_obj_new_bool(set_equal(lhs, as_set(rhs_in)));
        default:
            return SK_NO_OBJ;
    }
}

static SK_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
static SK_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
static SK_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);
static SK_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
static SK_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);
static SK_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);
static SK_DEFINE_CONST_FUN_OBJ_2(set_intersect_obj, set_intersect);
static SK_DEFINE_CONST_FUN_OBJ_2(set_intersect_update_obj, set_intersect_update);
static SK_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
static SK_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
static SK_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
static SK_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
static SK_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
static SK_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
static SK_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);
static SK_DEFINE_CONST_FUN_OBJ_VAR(set_union_obj, 1, set_union);
static SK_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);
static SK_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

static const sk_rom_map_elem_t set_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_add), SK_ROM_PTR(&set_add_obj)},
    {SK_ROM_QSTR(SK_QSTR_clear), SK_ROM_PTR(&set_clear_obj)},
    {SK_ROM_QSTR(SK_QSTR_copy), SK_ROM_PTR(&set_copy_obj)},
    {SK_ROM_QSTR(SK_QSTR_discard), SK_ROM_PTR(&set_discard_obj)},
    {SK_ROM_QSTR(SK_QSTR_difference), SK_ROM_PTR(&set_difference_obj)},
    {SK_ROM_QSTR(SK_QSTR_difference_update), SK_ROM_PTR(&set_difference_update_obj)},
    {SK_ROM_QSTR(SK_QSTR_intersection), SK_ROM_PTR(&set_intersect_obj)},
    {SK_ROM_QSTR(SK_QSTR_intersection_update), SK_ROM_PTR(&set_intersect_update_obj)},
    {SK_ROM_QSTR(SK_QSTR_isdisjoint), SK_ROM_PTR(&set_isdisjoint_obj)},
    {SK_ROM_QSTR(SK_QSTR_issubset), SK_ROM_PTR(&set_issubset_obj)},
    {SK_ROM_QSTR(SK_QSTR_issuperset), SK_ROM_PTR(&set_issuperset_obj)},
    {SK_ROM_QSTR(SK_QSTR_pop), SK_ROM_PTR(&set_pop_obj)},
    {SK_ROM_QSTR(SK_QSTR_remove), SK_ROM_PTR(&set_remove_obj)},
    {SK_ROM_QSTR(SK_QSTR_symmetric_difference), SK_ROM_PTR(&set_symmetric_difference_obj)},
    {SK_ROM_QSTR(SK_QSTR_symmetric_difference_update), SK_ROM_PTR(&set_symmetric_difference_update_obj)},
    {SK_ROM_QSTR(SK_QSTR_union), SK_ROM_PTR(&set_union_obj)},
    {SK_ROM_QSTR(SK_QSTR_update), SK_ROM_PTR(&set_update_obj)},
    {SK_ROM_QSTR(SK_QSTR___contains__), SK_ROM_PTR(&set_contains_obj)},
};
static SK_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

SK_DEFINE_CONST_OBJ_TYPE(sk_type_set, SK_QSTR_set, SK_TYPE_FLAG_NONE,
                         make_new, set_make_new,
                         print, set_print,
                         unary_op, set_unary_op,
                         binary_op, set_binary_op,
                         iter, (const void *)set_getiter,
                         locals_dict, &set_locals_dict);

// Leaves out the names that change their receiver, such as add, pop and update. The functions
// listed are shared with set and take their result type from the receiver.
static const sk_rom_map_elem_t frozenset_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_copy), SK_ROM_PTR(&set_copy_obj)},
    {SK_ROM_QSTR(SK_QSTR_difference), SK_ROM_PTR(&set_difference_obj)},
    {SK_ROM_QSTR(SK_QSTR_intersection), SK_ROM_PTR(&set_intersect_obj)},
    {SK_ROM_QSTR(SK_QSTR_isdisjoint), SK_ROM_PTR(&set_isdisjoint_obj)},
    {SK_ROM_QSTR(SK_QSTR_issubset), SK_ROM_PTR(&set_issubset_obj)},
    {SK_ROM_QSTR(SK_QSTR_issuperset), SK_ROM_PTR(&set_issuperset_obj)},
    {SK_ROM_QSTR(SK_QSTR_symmetric_difference), SK_ROM_PTR(&set_symmetric_difference_obj)},
    {SK_ROM_QSTR(SK_QSTR_union), SK_ROM_PTR(&set_union_obj)},
    {SK_ROM_QSTR(SK_QSTR___contains__), SK_ROM_PTR(&set_contains_obj)},
};
static SK_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// The handlers are the same as for set; where the two types differ, as in hashing, printing and
// in-place operators, the handler tests base.type.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_frozenset, SK_QSTR_frozenset, SK_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, set_make_new,
                         print, set_print,
                         unary_op, set_unary_op,
                         binary_op, set_binary_op,
                         iter, (const void *)set_getiter,
                         locals_dict, &frozenset_locals_dict);
