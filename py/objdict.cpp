// dict and OrderedDict: a header over the hash map; OrderedDict uses the map's
// ordered (dense, insertion-ordered) mode. Dicts over fixed maps are read-only.
#include "py/runtime.h"
#include "py/objdict.h"
#include "py/objtuple.h"

// Carries out the Python-level dict operations, most of them as one sk_map_lookup whose mode says
// whether to find, add or remove. Methods first resolve self with dict_native, since they can be
// handed a subclass instance, while the operator slots cast directly. A change must pass
// dict_check_writable before it touches the map. Updates from a dict, printing, equality and views
// walk the table with sk_dict_iter_next, whose only state is a slot index, so they read the live
// table and not a snapshot.
static inline sk_obj_dict_t *as_dict(sk_obj_t o) { return (sk_obj_dict_t *)SK_OBJ_TO_PTR(o); }

// The dict object behind self: a dict, an OrderedDict or the native part of an
// instance of a subclass of either.
static sk_obj_dict_t *dict_native(sk_obj_t self_in) {
    // The common case skips the slower search for a native base.
    if (SK_LIKELY(sk_obj_is_dict_or_ordereddict(self_in))) {
        return as_dict(self_in);
    }
    sk_obj_t n = SK_NO_OBJ;
    // Immediate values such as small ints have no object header to search, so they go straight to
    // the TypeError. This matters because a method taken from the type can be called with
    // anything, as in dict.get(5, 1).
    if (sk_word_is_ptr(self_in) && self_in != SK_NO_OBJ) {
        n = sk_obj_cast_to_native_base(self_in, SK_OBJ_FROM_PTR(&sk_type_dict));
    }
    if (n == SK_NO_OBJ || !sk_obj_is_dict_or_ordereddict(n)) {
        sk_raise_TypeError(SK_ERROR_TEXT("descriptor requires a 'dict' object"));
    }
    return as_dict(n);
}

// Has to run before any lookup that adds or removes, because such a lookup changes the table
// itself.
static inline void dict_check_writable(sk_obj_dict_t *d) {
    if (SK_UNLIKELY(d->map.is_fixed)) {
        sk_raise_TypeError(SK_ERROR_TEXT("dict is read-only"));
    }
}

// The key itself becomes the exception's argument, not a message about it.
SK_NORETURN static void raise_key_error(sk_obj_t key) { sk_raise_type_arg(&sk_type_KeyError, key); }

// Returns the next filled slot at or after *cur and leaves *cur just past it, or returns null at
// the end. Start with *cur at 0. The result points into the table, so it must not be used after a
// change to the map.
sk_map_elem_t *sk_dict_iter_next(sk_obj_dict_t *dict, size_t *cur) {
    // alloc and table are re-read every step: the dict may change between steps
    for (size_t i = *cur; i < dict->map.alloc; ++i) {
        if (sk_map_slot_is_filled(&dict->map, i)) {
            *cur = i + 1;
            return &dict->map.table[i];
        }
    }
    *cur = dict->map.alloc;
    return nullptr;
}

// The shared empty constant dict (read-only, like every dict over a fixed map).
const sk_obj_dict_t sk_const_empty_dict_obj = {{&sk_type_dict}, {1, 1, 1, 1, 0, 0, 0, nullptr}};

// ---------------------------------------------------------------- construction and basic access
void sk_obj_dict_init(sk_obj_dict_t *dict, size_t n_args) {
    // Sets up a dict in storage the caller provides; sk_obj_new_dict uses it on a fresh heap
    // record.
    dict->base.type = &sk_type_dict;
    sk_map_init(&dict->map, n_args);
}

sk_obj_t sk_obj_new_dict(size_t n_args) {
    sk_obj_dict_t *o = sk_obj_malloc(sk_obj_dict_t, &sk_type_dict);
    sk_obj_dict_init(o, n_args);
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t new_dict_of_type(const sk_obj_type_t *type, size_t n) {
    sk_obj_dict_t *o = as_dict(sk_obj_new_dict(n));
    // The ordered mode is switched on while the map is still empty, so no entry is ever placed by
    // the other layout. Any type other than OrderedDict gets a plain dict.
    if (type == &sk_type_ordereddict) {
        o->base.type = &sk_type_ordereddict;
        o->map.is_ordered = 1;
    }
    return SK_OBJ_FROM_PTR(o);
}

// Counts live entries; alloc would also count free and deleted slots.
size_t sk_obj_dict_len(sk_obj_t self_in) { return dict_native(self_in)->map.used; }

sk_obj_t sk_obj_dict_get(sk_obj_t self_in, sk_obj_t index) {
    sk_map_elem_t *elem = sk_map_lookup(&dict_native(self_in)->map, index, SK_MAP_LOOKUP);
    if (elem == nullptr) {
        raise_key_error(index);
    }
    return elem->value;
}

sk_obj_t sk_obj_dict_store(sk_obj_t self_in, sk_obj_t key, sk_obj_t value) {
    sk_obj_dict_t *self = dict_native(self_in);
    dict_check_writable(self);
    // The lookup returns the slot of the key, existing or just added, so one assignment serves
    // both overwrite and insert.
    sk_map_lookup(&self->map, key, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

sk_obj_t sk_obj_dict_delete(sk_obj_t self_in, sk_obj_t key) {
    sk_obj_dict_t *self = dict_native(self_in);
    dict_check_writable(self);
    sk_map_elem_t *elem = sk_map_lookup(&self->map, key, SK_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        raise_key_error(key);
    }
    // The removing lookup leaves the old value in the slot it returns. It is cleared here so the
    // table does not keep the value alive.
    elem->value = SK_NO_OBJ;
    return self_in;
}

sk_obj_t sk_obj_dict_copy(sk_obj_t self_in) {
    sk_obj_dict_t *self = dict_native(self_in);
    // The table is copied slot for slot, deleted markers included, so no key is hashed again. This
    // needs the new map to have the same number of slots, because an entry's place in a hashed
    // table depends on the table's size.
    sk_obj_dict_t *other = as_dict(sk_obj_new_dict(self->map.alloc));
    other->base.type = self->base.type;
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    other->map.is_ordered = self->map.is_ordered;
    // A copy of a read-only dict is writable, since it has a table of its own.
    other->map.is_fixed = 0;
    if (self->map.alloc > 0) {
        // The copy is shallow: both dicts refer to the same keys and values.
        memcpy(other->map.table, self->map.table, self->map.alloc * sizeof(sk_map_elem_t));
    }
    return SK_OBJ_FROM_PTR(other);
}

// ---------------------------------------------------------------- update
void sk_obj_dict_update(sk_obj_t self_in, size_t n_pos, const sk_obj_t *pos, sk_map_t *kwargs) {
    sk_obj_dict_t *self = dict_native(self_in);
    // Checked even when there turns out to be nothing to add, so a read-only dict refuses an empty
    // update too.
    dict_check_writable(self);
    if (n_pos > 1) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("function expected at most %d arguments, got %d"), 1, (int)n_pos);
    }
    if (n_pos == 1) {
        sk_obj_t other_in = pos[0];
        if (sk_obj_is_instance_type(sk_obj_get_type(other_in))) {
            // an instance of a Python subclass of dict is copied from its dict part
            sk_obj_t native = sk_obj_cast_to_native_base(other_in, SK_OBJ_FROM_PTR(&sk_type_dict));
            if (native == SK_NO_OBJ) {
                native = sk_obj_cast_to_native_base(other_in, SK_OBJ_FROM_PTR(&sk_type_ordereddict));
            }
            if (native != SK_NO_OBJ) {
                other_in = native;
            }
        }
        if (sk_obj_is_dict_or_ordereddict(other_in)) {
            sk_obj_dict_t *other = as_dict(other_in);
            // Updating a dict with itself changes nothing, and skipping it avoids walking a table
            // while writing to it.
            if (other != self) {
                size_t cur = 0;
                sk_map_elem_t *e;
                while ((e = sk_dict_iter_next(other, &cur)) != nullptr) {
                    // the source entry may move when the target grows only if they
                    // share a table, which they do not (other != self)
                    sk_obj_t key = e->key, value = e->value;
                    sk_map_lookup(&self->map, key, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
                }
            }
        } else {
            sk_obj_iter_buf_t iter_buf;
            sk_obj_t iter = sk_getiter(other_in, &iter_buf);
            sk_obj_t item;
            while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
                sk_obj_iter_buf_t item_buf;
                sk_obj_t it = sk_getiter(item, &item_buf);
                sk_obj_t key = sk_iternext(it);
                // The second item is fetched only if the first exists, so an ended iterator is not
                // advanced again.
                sk_obj_t value = key == SK_NO_OBJ ? SK_NO_OBJ : sk_iternext(it);
                // Each element must yield exactly two items: a missing value or a third item
                // raises. Pairs stored before the bad one stay in the dict.
                if (value == SK_NO_OBJ || sk_iternext(it) != SK_NO_OBJ) {
                    sk_raise_ValueError(SK_ERROR_TEXT("dict update sequence has wrong length"));
                }
                sk_map_lookup(&self->map, key, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
    }
    // Keywords are applied last, so they win over the positional source: dict({'a': 1}, a=2) gives
    // {'a': 2}.
    if (kwargs != nullptr) {
        for (size_t i = 0; i < kwargs->alloc; ++i) {
            if (sk_map_slot_is_filled(kwargs, i)) {
                sk_map_lookup(&self->map, kwargs->table[i].key, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                    kwargs->table[i].value;
            }
        }
    }
}

static sk_obj_t dict_update(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    // args[0] is the dict itself, so two arguments mean one source, and the count in the message
    // leaves self out.
    if (n_args > 2) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("function expected at most %d arguments, got %d"), 1,
                                (int)(n_args - 1));
    }
    sk_obj_dict_update(args[0], n_args - 1, args + 1, kwargs);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

sk_obj_t sk_obj_dict_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    if (n_args > 1) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("function expected at most %d arguments, got %d"), 1, (int)n_args);
    }
    sk_obj_t dict = new_dict_of_type(type, 0);
    if (n_args > 0 || n_kw > 0) {
        sk_map_t kwargs;
        // The keyword pairs follow the positional arguments in args, key then value. The map is
        // laid over them in place, so args must stay valid during the update.
        sk_map_init_fixed_table(&kwargs, n_kw, args + n_args);
        sk_obj_dict_update(dict, n_args, args, &kwargs);
    }
    return dict;
}

// ---------------------------------------------------------------- methods
static sk_obj_t dict_clear(sk_obj_t self_in) {
    sk_obj_dict_t *self = dict_native(self_in);
    dict_check_writable(self);
    sk_map_clear(&self->map);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);
static SK_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, sk_obj_dict_copy);

static sk_obj_t dict_fromkeys(size_t n_args, const sk_obj_t *args) {
    sk_obj_t cls = args[0];
    sk_obj_t iterable = args[1];
    sk_obj_t value = n_args > 2 ? args[2] : sk_const_none;
    // The length only serves to size the table in advance. An iterable without one, such as a
    // generator, starts at 0 and the dict grows as needed.
    sk_obj_t len = sk_obj_len_maybe(iterable);
    size_t n = len != SK_NO_OBJ && sk_word_is_small_int(len) ? (size_t)SK_OBJ_SMALL_INT_VALUE(len) : 0;
    const sk_obj_type_t *type = (const sk_obj_type_t *)SK_OBJ_TO_PTR(cls);
    sk_obj_t dict;
    if (type == &sk_type_dict || type == &sk_type_ordereddict) {
        dict = new_dict_of_type(type, n);
    } else {
        // A subclass is created by calling it without arguments, so its own constructor runs.
        dict = sk_call_function_n_kw(cls, 0, 0, nullptr);
    }
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(iterable, &iter_buf);
    sk_obj_t key;
    while ((key = sk_iternext(iter)) != SK_NO_OBJ) {
        // Storing through the generic subscript respects what the created object does on
        // assignment. All keys share the same value object: a list passed as value is one list
        // seen under every key.
        sk_obj_subscr(dict, key, value);
    }
    return dict;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static SK_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, SK_ROM_PTR(&dict_fromkeys_fun_obj));

// Shared body of get, pop and setdefault, told apart by the lookup mode. Only get works on a
// read-only dict; setdefault is refused there even if the key is present, because the check comes
// before the lookup.
static sk_obj_t dict_get_helper(size_t n_args, const sk_obj_t *args, sk_map_lookup_kind_t kind) {
    sk_obj_dict_t *self = dict_native(args[0]);
    if (kind != SK_MAP_LOOKUP) {
        dict_check_writable(self);
    }
    sk_map_elem_t *elem = sk_map_lookup(&self->map, args[1], kind);
    sk_obj_t value;
    // Besides a failed lookup, this catches the slot that setdefault has just added, which has a
    // key but no value yet.
    if (elem == nullptr || elem->value == SK_NO_OBJ) {
        if (n_args == 2) {
            // Only pop without a default treats a missing key as an error; get and setdefault fall
            // back to None.
            if (kind == SK_MAP_LOOKUP_REMOVE_IF_FOUND) {
                raise_key_error(args[1]);
            }
            value = sk_const_none;
        } else {
            value = args[2];
        }
        if (kind == SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            // In the adding mode elem is not null. Completes the new entry: setdefault('a') on an
            // empty dict stores None and returns it.
            elem->value = value;
        }
    } else {
        value = elem->value;
        if (kind == SK_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // The value was read first, so clearing the slot drops only the table's reference.
            elem->value = SK_NO_OBJ;
        }
    }
    return value;
}

static sk_obj_t dict_get(size_t n_args, const sk_obj_t *args) { return dict_get_helper(n_args, args, SK_MAP_LOOKUP); }
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static sk_obj_t dict_pop(size_t n_args, const sk_obj_t *args) {
    return dict_get_helper(n_args, args, SK_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static sk_obj_t dict_setdefault(size_t n_args, const sk_obj_t *args) {
    return dict_get_helper(n_args, args, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static sk_obj_t dict_popitem(sk_obj_t self_in) {
    sk_obj_dict_t *self = dict_native(self_in);
    dict_check_writable(self);
    if (self->map.used == 0) {
        sk_raise_msg_varg(&sk_type_KeyError, SK_ERROR_TEXT("popitem(): %q is empty"), (qstr)SK_QSTR_dict);
    }
    sk_map_elem_t *e;
    if (self->map.is_ordered) {
        // An ordered table is dense, so the newest entry sits at used - 1. With three entries it
        // is slot 2.
        e = &self->map.table[self->map.used - 1];  // the newest entry
    } else {
        size_t cur = 0;
        // A hashed table has no insertion order; the first filled slot is taken. The count checked
        // above guarantees that there is one.
        e = sk_dict_iter_next(self, &cur);
    }
    // Key and value are copied out first, because each path below changes the slot.
    sk_obj_t items[2] = {e->key, e->value};
    if (self->map.is_indexed) {
        // The key is a string (no program code runs): removing it keeps the side index.
        sk_map_lookup(&self->map, items[0], SK_MAP_LOOKUP_REMOVE_IF_FOUND);
        return sk_obj_new_tuple(2, items);
    }
    // the ordered table stays dense: its last slot simply becomes unused
    e->key = self->map.is_ordered ? SK_NO_OBJ : SK_SENTINEL_OBJ;
    e->value = SK_NO_OBJ;
    // This path bypasses sk_map_lookup, so the count has to be adjusted by hand.
    self->map.used -= 1;
    return sk_obj_new_tuple(2, items);
}
static SK_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static sk_obj_t dict_move_to_end(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_key, ARG_KIND_OBJ | ARG_FLAG_REQUIRED, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_last, ARG_KIND_BOOL, {.u_bool = true}},
    };
    sk_arg_val_t vals[2];
    sk_arg_parse_all(n_args - 1, args + 1, kwargs, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);
    sk_obj_dict_t *self = dict_native(args[0]);
    // The method table is shared with plain dict, so the method can be reached there as well and
    // has to reject it. Moving entries by position would break a hashed table, where the slot
    // follows from the hash.
    if (self->base.type != &sk_type_ordereddict || !self->map.is_ordered) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("'%q' must be an OrderedDict"), (qstr)SK_QSTR_self);
    }
    dict_check_writable(self);
    sk_map_elem_t *e = sk_map_lookup(&self->map, vals[0].u_obj, SK_MAP_LOOKUP);
    if (e == nullptr) {
        raise_key_error(vals[0].u_obj);
    }
    sk_map_elem_t *table = self->map.table;
    // The pointer difference gives the entry's position in the order.
    size_t i = (size_t)(e - table);
    size_t used = self->map.used;
    // Saved by value, because the memmove below overwrites the slot e points to.
    sk_map_elem_t pair = *e;
    if (vals[1].u_bool) {
        // Closes the gap and puts the entry last. With 4 entries and i 1, the 4 - 1 - 1 = 2
        // entries in slots 2 and 3 move to 1 and 2, and the pair goes into slot 3. If it is
        // already last, zero entries move.
        memmove(&table[i], &table[i + 1], (used - 1 - i) * sizeof(sk_map_elem_t));
        table[used - 1] = pair;
    } else {
        // Shifts the i entries before it up by one and puts the pair first. With i 2, slots 0 and
        // 1 move to 1 and 2. The ranges overlap, which memmove allows and memcpy does not.
        memmove(&table[1], &table[0], i * sizeof(sk_map_elem_t));
        table[0] = pair;
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);

// The explicit item methods resolve self through dict_native, so a subclass that overrides
// subscripting can still call them on its instance.
static sk_obj_t dict_getitem_meth(sk_obj_t self_in, sk_obj_t key) { return sk_obj_dict_get(self_in, key); }
static SK_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem_meth);
static sk_obj_t dict_setitem_meth(sk_obj_t self_in, sk_obj_t key, sk_obj_t value) {
    sk_obj_dict_store(self_in, key, value);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem_meth);
static sk_obj_t dict_delitem_meth(sk_obj_t self_in, sk_obj_t key) {
    sk_obj_dict_delete(self_in, key);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem_meth);

// ---------------------------------------------------------------- views
static sk_obj_t new_dict_view(sk_obj_t dict, sk_dict_view_kind_t kind) {
    sk_obj_dict_view_t *o = sk_obj_malloc(sk_obj_dict_view_t, &sk_type_dict_view);
    // This must be the native dict, not a subclass instance, because the view's operators cast it
    // without a check; the three callers pass the result of dict_native. Nothing is copied, so the
    // view shows later changes.
    o->dict = dict;
    o->kind = kind;
    return SK_OBJ_FROM_PTR(o);
}
static sk_obj_t dict_items(sk_obj_t self_in) {
    return new_dict_view(SK_OBJ_FROM_PTR(dict_native(self_in)), SK_DICT_VIEW_ITEMS);
}
static sk_obj_t dict_keys(sk_obj_t self_in) {
    return new_dict_view(SK_OBJ_FROM_PTR(dict_native(self_in)), SK_DICT_VIEW_KEYS);
}
static sk_obj_t dict_values(sk_obj_t self_in) {
    return new_dict_view(SK_OBJ_FROM_PTR(dict_native(self_in)), SK_DICT_VIEW_VALUES);
}
static SK_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
static SK_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
static SK_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

// Iterator over a dict: kind, dict, slot index (built in the caller's buffer).
struct sk_obj_dict_view_it_t {
    sk_obj_base_t base;
    sk_obj_t kind;  // small int
    sk_obj_dict_t *dict;
    // The next slot to examine, as kept by sk_dict_iter_next.
    size_t cur;
};
static_assert(sizeof(sk_obj_dict_view_it_t) <= sizeof(sk_obj_iter_buf_t));

static sk_obj_t dict_view_it_iternext(sk_obj_t self_in) {
    sk_obj_dict_view_it_t *self = (sk_obj_dict_view_it_t *)SK_OBJ_TO_PTR(self_in);
    // The slot index advances inside the iterator object, so each call continues where the last
    // one stopped.
    sk_map_elem_t *e = sk_dict_iter_next(self->dict, &self->cur);
    if (e == nullptr) {
        return SK_NO_OBJ;
    }
    switch (SK_OBJ_SMALL_INT_VALUE(self->kind)) {
        case SK_DICT_VIEW_ITEMS: {
            // Every step of an items view builds a new tuple; keys and values are returned as
            // stored.
            sk_obj_t items[2] = {e->key, e->value};
            return sk_obj_new_tuple(2, items);
        }
        case SK_DICT_VIEW_KEYS:
            return e->key;
        default:
            return e->value;
    }
}

static SK_DEFINE_CONST_OBJ_TYPE(sk_type_dict_view_it, SK_QSTR_iterator, SK_TYPE_FLAG_ITER_NEXT,
                                iter, (const void *)dict_view_it_iternext);

// Uses the caller's buffer if one is given and the heap otherwise, so a loop with a buffer on the
// stack needs no allocation for its iterator.
static sk_obj_t dict_iter_new(sk_obj_dict_t *dict, sk_dict_view_kind_t kind, sk_obj_iter_buf_t *iter_buf) {
    sk_obj_dict_view_it_t *o = iter_buf != nullptr ? (sk_obj_dict_view_it_t *)iter_buf
                                                   : (sk_obj_dict_view_it_t *)m_malloc(sizeof(sk_obj_iter_buf_t));
    o->base.type = &sk_type_dict_view_it;
    o->kind = SK_OBJ_NEW_SMALL_INT(kind);
    o->dict = dict;
    o->cur = 0;
    return SK_OBJ_FROM_PTR(o);
}

sk_obj_t sk_obj_dict_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf) {
    // Iterating a dict directly is the same as iterating its keys.
    return dict_iter_new(as_dict(self_in), SK_DICT_VIEW_KEYS, iter_buf);
}

static sk_obj_t dict_view_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf) {
    sk_obj_dict_view_t *self = (sk_obj_dict_view_t *)SK_OBJ_TO_PTR(self_in);
    return dict_iter_new(as_dict(self->dict), self->kind, iter_buf);
}

// Indexed by the view's kind, so the order must match the values of the enum: items, keys, values.
static const uint16_t dict_view_names[] = {SK_QSTR_dict_items, SK_QSTR_dict_keys, SK_QSTR_dict_values};

// Walks the dict with an iterator of its own in a local buffer, so {1: 2}.items() prints as
// dict_items([(1, 2)]).
static void dict_view_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_dict_view_t *self = (sk_obj_dict_view_t *)SK_OBJ_TO_PTR(self_in);
    sk_printf(print, "%q([", (qstr)dict_view_names[self->kind]);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t it = dict_view_getiter(self_in, &iter_buf);
    sk_obj_t item;
    bool first = true;
    while ((item = dict_view_it_iternext(it)) != SK_NO_OBJ) {
        if (!first) {
            sk_print_str(print, ", ");
        }
        first = false;
        sk_obj_print_helper(print, item, PRINT_REPR);
    }
    sk_print_str(print, "])");
}

static sk_obj_t dict_view_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    sk_obj_dict_view_t *self = (sk_obj_dict_view_t *)SK_OBJ_TO_PTR(self_in);
    // Read from the dict each time, so the length follows later insertions and removals.
    size_t len = as_dict(self->dict)->map.used;
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(len != 0);
        case SK_UNARY_OP_LEN:
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)len);
        case SK_UNARY_OP_HASH:
            // values views hash by identity; keys and items views are unhashable
            if (self->kind == SK_DICT_VIEW_VALUES) {
                // The view's own object word is the hash, so two values views of the same dict are
                // separate keys.
                return SK_OBJ_NEW_SMALL_INT((sk_int_t)(sk_uint_t)self_in);
            }
            return SK_NO_OBJ;
        default:
            return SK_NO_OBJ;
    }
}

static sk_obj_t dict_view_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    sk_obj_dict_view_t *self = (sk_obj_dict_view_t *)SK_OBJ_TO_PTR(lhs_in);
    if (op != SK_BINARY_OP_CONTAINS) {
        return SK_NO_OBJ;
    }
    sk_map_t *map = &as_dict(self->dict)->map;
    if (self->kind == SK_DICT_VIEW_KEYS) {
        // One lookup in the map replaces a walk over all keys.
        return sk_obj_new_bool(sk_map_lookup(map, rhs_in, SK_MAP_LOOKUP) != nullptr);
    }
    if (self->kind == SK_DICT_VIEW_ITEMS && sk_obj_is_type(rhs_in, &sk_type_tuple)) {
        size_t len;
        sk_obj_t *items;
        sk_obj_tuple_get(rhs_in, &len, &items);
        // A tuple of another length cannot be an entry, so it is answered without a lookup.
        if (len != 2) {
            return sk_const_false;
        }
        sk_map_elem_t *e = sk_map_lookup(map, items[0], SK_MAP_LOOKUP);
        // Looks up the key and compares the value: (1, 2) is in {1: 2}.items(), while (1, 3) finds
        // the key but fails on the value.
        return sk_obj_new_bool(e != nullptr && sk_obj_equal(e->value, items[1]));
    }
    return SK_NO_OBJ;  // values: the runtime iterates
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_dict_view, SK_QSTR_dict_view, SK_TYPE_FLAG_NONE,
                         print, dict_view_print,
                         unary_op, dict_view_unary_op,
                         binary_op, dict_view_binary_op,
                         iter, (const void *)dict_view_getiter);

// ---------------------------------------------------------------- dict slots
static void dict_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_dict_t *self = as_dict(self_in);
    const char *item_sep = ", ";
    const char *key_sep = ": ";
    bool named = (kind & PRINT_EXC_SUBCLASS) != 0;  // a subclass printed its own name
    // The flag is removed before kind is compared with PRINT_JSON or passed on to the elements.
    kind = (sk_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    bool is_json = kind == PRINT_JSON;
    if (is_json) {
        // JSON printing needs an extended print record, as the separators are read from it through
        // this cast.
        item_sep = ((const sk_print_ext_t *)print)->item_separator;
        key_sep = ((const sk_print_ext_t *)print)->key_separator;
    } else {
        // Elements are shown in repr form even when the dict is printed with str(), so strings
        // inside keep their quotes.
        kind = PRINT_REPR;
    }
    bool other_type = !is_json && self->base.type != &sk_type_dict;
    if (named) {
        sk_print_str(print, "(");
    } else if (other_type) {
        sk_printf(print, "%q(", (qstr)self->base.type->name);
    }
    sk_print_str(print, "{");
    size_t cur = 0;
    sk_map_elem_t *e;
    bool first = true;
    while (!sk_hal_is_interrupted() && (e = sk_dict_iter_next(self, &cur)) != nullptr) {  // Ctrl-C stops it
        if (!first) {
            sk_print_str(print, item_sep);
        }
        first = false;
        // Copied out before printing, because printing an element can run program code that
        // changes the dict and moves its table.
        sk_obj_t key = e->key, value = e->value;
        // JSON object keys must be strings, so other keys are wrapped in quotes: {1: 2} becomes
        // {"1": 2} with the usual separators.
        bool quote = is_json && !sk_obj_is_str(key);
        if (quote) {
            sk_print_str(print, "\"");
        }
        sk_obj_print_helper(print, key, kind);
        if (quote) {
            sk_print_str(print, "\"");
        }
        sk_print_str(print, key_sep);
        sk_obj_print_helper(print, value, kind);
    }
    sk_print_str(print, "}");
    if (other_type) {
        sk_print_str(print, ")");
    }
}

static sk_obj_t dict_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    sk_obj_dict_t *self = as_dict(self_in);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(self->map.used != 0);
        case SK_UNARY_OP_LEN:
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)self->map.used);
        default:
            return SK_NO_OBJ;
    }
}

// Two OrderedDicts are equal only if their entries match in the same order. An OrderedDict on the
// left of a plain dict is compared by content alone, while a plain dict on the left of an
// OrderedDict is unequal.
static bool dict_equal(sk_obj_dict_t *lhs, sk_obj_t rhs_in) {
    if (!sk_word_is_ptr(rhs_in) || rhs_in == SK_NO_OBJ) {
        return false;
    }
    const sk_obj_type_t *rt = ((sk_obj_base_t *)rhs_in)->type;
    if (lhs->base.type == &sk_type_ordereddict && rt == &sk_type_ordereddict) {
        sk_obj_dict_t *rhs = as_dict(rhs_in);
        if (lhs->map.used != rhs->map.used) {
            return false;
        }
        size_t c1 = 0, c2 = 0;
        for (;;) {
            sk_map_elem_t *a = sk_dict_iter_next(lhs, &c1);
            sk_map_elem_t *b = sk_dict_iter_next(rhs, &c2);
            if (a == nullptr || b == nullptr) {
                // The walks must end together; both pointers are null only if neither side has an
                // entry left.
                return a == b;
            }
            if (!sk_obj_equal(a->key, b->key) || !sk_obj_equal(a->value, b->value)) {
                return false;
            }
        }
    }
    if (rt != &sk_type_dict) {
        return false;
    }
    sk_obj_dict_t *rhs = as_dict(rhs_in);
    // With equal counts, finding every left key on the right proves that the key sets are the
    // same, so the right side needs no walk of its own.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    sk_map_elem_t *e;
    while ((e = sk_dict_iter_next(lhs, &cur)) != nullptr) {
        sk_map_elem_t *o = sk_map_lookup(&rhs->map, e->key, SK_MAP_LOOKUP);
        // Only a missing key or a differing value ends the walk early; the order of entries plays
        // no part here.
        if (o == nullptr || !sk_obj_equal(e->value, o->value)) {
            return false;
        }
    }
    return true;
}

static sk_obj_t dict_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    sk_obj_dict_t *lhs = as_dict(lhs_in);
    switch (op) {
        case SK_BINARY_OP_CONTAINS:
            return sk_obj_new_bool(sk_map_lookup(&lhs->map, rhs_in, SK_MAP_LOOKUP) != nullptr);
        case SK_BINARY_OP_EQUAL:
            // not a dict at all: let the other operand answer
            if (!sk_obj_is_dict_or_ordereddict(rhs_in)) {
                return SK_NO_OBJ;
            }
            return sk_obj_new_bool(dict_equal(lhs, rhs_in));
        case SK_BINARY_OP_OR: {
            if (!sk_obj_is_dict_or_ordereddict(rhs_in)) {
                return SK_NO_OBJ;
            }
            // The result has the left operand's type, and the right operand wins on shared keys:
            // {1: 'a'} | {1: 'b', 2: 'c'} gives {1: 'b', 2: 'c'}. A read-only left operand works,
            // since its copy is writable.
            sk_obj_t res = sk_obj_dict_copy(lhs_in);
            sk_obj_dict_update(res, 1, &rhs_in, nullptr);
            return res;
        }
        case SK_BINARY_OP_INPLACE_OR:
            // Unlike the plain operator, this accepts whatever update does, such as a list of
            // pairs, and changes the left dict itself.
            sk_obj_dict_update(lhs_in, 1, &rhs_in, nullptr);
            return lhs_in;
        default:
            return SK_NO_OBJ;
    }
}

// One slot serves three operations, chosen by value: the sentinel loads, SK_NO_OBJ deletes, and
// anything else is stored. Only the last two can fail on a read-only dict.
static sk_obj_t dict_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    if (value == SK_SENTINEL_OBJ) {
        sk_map_elem_t *elem = sk_map_lookup(&as_dict(self_in)->map, index, SK_MAP_LOOKUP);
        if (elem == nullptr) {
            raise_key_error(index);
        }
        return elem->value;
    }
    if (value == SK_NO_OBJ) {
        sk_obj_dict_delete(self_in, index);
    } else {
        sk_obj_dict_store(self_in, index, value);
    }
    return sk_const_none;
}

// Used by both dict types, which is why move_to_end checks its receiver itself.
static const sk_rom_map_elem_t dict_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_clear), SK_ROM_PTR(&dict_clear_obj)},
    {SK_ROM_QSTR(SK_QSTR_copy), SK_ROM_PTR(&dict_copy_obj)},
    {SK_ROM_QSTR(SK_QSTR_fromkeys), SK_ROM_PTR(&dict_fromkeys_obj)},
    {SK_ROM_QSTR(SK_QSTR_get), SK_ROM_PTR(&dict_get_obj)},
    {SK_ROM_QSTR(SK_QSTR_items), SK_ROM_PTR(&dict_items_obj)},
    {SK_ROM_QSTR(SK_QSTR_keys), SK_ROM_PTR(&dict_keys_obj)},
    {SK_ROM_QSTR(SK_QSTR_move_to_end), SK_ROM_PTR(&dict_move_to_end_obj)},
    {SK_ROM_QSTR(SK_QSTR_pop), SK_ROM_PTR(&dict_pop_obj)},
    {SK_ROM_QSTR(SK_QSTR_popitem), SK_ROM_PTR(&dict_popitem_obj)},
    {SK_ROM_QSTR(SK_QSTR_setdefault), SK_ROM_PTR(&dict_setdefault_obj)},
    {SK_ROM_QSTR(SK_QSTR_update), SK_ROM_PTR(&dict_update_obj)},
    {SK_ROM_QSTR(SK_QSTR_values), SK_ROM_PTR(&dict_values_obj)},
    {SK_ROM_QSTR(SK_QSTR___getitem__), SK_ROM_PTR(&dict_getitem_obj)},
    {SK_ROM_QSTR(SK_QSTR___setitem__), SK_ROM_PTR(&dict_setitem_obj)},
    {SK_ROM_QSTR(SK_QSTR___delitem__), SK_ROM_PTR(&dict_delitem_obj)},
};
static SK_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

// EQ_ANY_TYPE: dict and OrderedDict compare with each other (asymmetrically, see
// dict_equal); any other right operand is left to its own type.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_dict, SK_QSTR_dict, SK_TYPE_FLAG_JSON | SK_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, sk_obj_dict_make_new,
                         print, dict_print,
                         unary_op, dict_unary_op,
                         binary_op, dict_binary_op,
                         subscr, dict_subscr,
                         iter, (const void *)sk_obj_dict_getiter,
                         locals_dict, &dict_locals_dict);

// Shares every slot function with dict. The differences come from the type, which makes the
// constructor choose the ordered map mode and which printing and equality test. The parent entry
// makes it a subclass of dict.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_ordereddict, SK_QSTR_OrderedDict, SK_TYPE_FLAG_JSON | SK_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, sk_obj_dict_make_new,
                         print, dict_print,
                         unary_op, dict_unary_op,
                         binary_op, dict_binary_op,
                         subscr, dict_subscr,
                         iter, (const void *)sk_obj_dict_getiter,
                         parent, &sk_type_dict,
                         locals_dict, &dict_locals_dict);
