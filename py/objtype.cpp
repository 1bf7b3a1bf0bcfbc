// Run-time classes: creation from a class body or type(name, bases, dict), the
// depth-first base-class search, instances with their member maps, special-method
// dispatch through the generic slots, properties and descriptors, super, and the
// native sub-object of classes that derive from a built-in type.
//
// Invariants:
// - An instance of a class whose hierarchy holds a native type (other than object)
//   has exactly one sub-object word. It holds native_base_init_wrapper_obj until
//   the native object is built; no native code ever sees that placeholder: every
//   path that hands the sub-object to native code checks it first.
// - Exception bases are built before __init__ runs (with the call's positional
//   arguments), because the interpreter and the exception printer reach the native
//   record of any exception instance without checking.
// - A cached class lookup is only ever made for classes whose dictionaries are
//   private (reachable through the class alone), and every change of such a
//   dictionary's names goes through type_attr, which retires the cache first (see
//   "search order and lookup cache" below).
#include <cassert>
#include "py/runtime.h"
#include "py/objtype.h"
#include "py/builtin.h"
#include "py/fatal.h"
#include "py/objnamedtuple.h"

static constexpr uint16_t CLASS_FLAGS =
    SK_TYPE_FLAG_INSTANCE | SK_TYPE_FLAG_EQ_HAS_NE | SK_TYPE_FLAG_EQ_ANY_TYPE | SK_TYPE_FLAG_EQ_IRREFLEXIVE;
static_assert(CLASS_FLAGS == 0x021C);

static constexpr size_t OFF_MAKE_NEW = SK_OBJ_TYPE_OFFSETOF_SLOT(make_new);
static constexpr size_t OFF_PRINT = SK_OBJ_TYPE_OFFSETOF_SLOT(print);
static constexpr size_t OFF_CALL = SK_OBJ_TYPE_OFFSETOF_SLOT(call);
static constexpr size_t OFF_UNARY_OP = SK_OBJ_TYPE_OFFSETOF_SLOT(unary_op);
static constexpr size_t OFF_BINARY_OP = SK_OBJ_TYPE_OFFSETOF_SLOT(binary_op);
static constexpr size_t OFF_SUBSCR = SK_OBJ_TYPE_OFFSETOF_SLOT(subscr);
static constexpr size_t OFF_ITER = SK_OBJ_TYPE_OFFSETOF_SLOT(iter);
static constexpr size_t OFF_BUFFER = SK_OBJ_TYPE_OFFSETOF_SLOT(buffer);

bool sk_obj_is_instance_type(const sk_obj_type_t *type) { return (type->flags & SK_TYPE_FLAG_INSTANCE) != 0; }

static inline bool is_instance(sk_obj_t o) {
    return sk_word_is_ptr(o) && o != SK_NO_OBJ && sk_obj_is_instance_type(((const sk_obj_base_t *)o)->type);
}

static inline sk_obj_instance_t *as_instance(sk_obj_t o) { return (sk_obj_instance_t *)SK_OBJ_TO_PTR(o); }

static inline const sk_obj_type_t *as_type(sk_const_obj_t o) { return (const sk_obj_type_t *)o; }

static const void *type_parent(const sk_obj_type_t *t) {
    return SK_OBJ_TYPE_HAS_SLOT(t, parent) ? SK_OBJ_TYPE_GET_SLOT(t, parent) : nullptr;
}

static inline bool is_tuple_ptr(const void *p) { return ((const sk_obj_base_t *)p)->type == &sk_type_tuple; }

// ---------------------------------------------------------------- search order and lookup cache
// A run-time class whose hierarchy holds no native type (object aside) carries,
// after its slots, the list of classes that the base-class search visits, in the
// order it visits them (a class reached on two paths appears twice, as the walk
// meets it twice). Bases are fixed when the class is made, so the list never goes
// stale. n = 0: a native type in the hierarchy, or a very deep one.
//
// Lookups in such a class are cached as (class, name) -> the dictionary slot that
// answered, or "nowhere", when every dictionary of the order is private: made by
// a class statement whose body handed its namespace to nobody (see
// sk_obj_new_type_private), so that it can only change through the class
// (type_attr). Such a dictionary only ever holds names (class bodies and type_attr
// store nothing else), so searching it runs no code. A cached slot is read live,
// so a store that replaces a value needs nothing; a store that adds a name and any
// delete change which slot answers (or move the table), and they advance
// class_epoch first, which retires every entry. A
// dictionary the program can reach (type(name, bases, d), a metaclass, locals()
// in a class body) may change behind the class's back: classes that search it
// are never cached and take the plain search.
namespace {
struct class_order_t {
    uint32_t serial;  // unique over all classes ever made; 0: the lookup cache is not used
    uint8_t private_dict;
    uint8_t unused[3];
    size_t n;
    const sk_obj_type_t *types[];
};

struct lookup_cache_entry_t {
    uint32_t serial;
    uint32_t epoch;
    qstr attr;
    const sk_obj_type_t *owner;  // null: no dictionary of the order holds attr
    sk_map_elem_t *elem;
};
constexpr size_t LOOKUP_CACHE_SIZE = 128;  // a power of two
lookup_cache_entry_t lookup_cache[LOOKUP_CACHE_SIZE];
uint32_t class_serial;
uint32_t class_epoch;
}  // namespace

uint64_t sk_locals_handed_out;

static constexpr size_t ORDER_MAX = 64;

// A class record has at most 12 slots (nine handlers and the dictionary, then the
// parent and the protocol when it has them); the order sits after room for all 12,
// so that it is found without looking at which slots the class has.
static constexpr size_t CLASS_SLOTS_MAX = 12;

// Only for run-time classes: every one of them is made by sk_obj_new_type.
static inline const class_order_t *class_order(const sk_obj_type_t *t) {
    return (const class_order_t *)&t->slots[CLASS_SLOTS_MAX];
}

// The cache is two-way set-associative: the pairs a program uses in its inner loops
// are few, but with one way two of them often share a set and evict each other.
static inline lookup_cache_entry_t *lookup_cache_set(uint32_t serial, qstr attr) {
    uint32_t h = (serial * 0x9E3779B1u) ^ ((uint32_t)attr * 0x85EBCA77u);
    h ^= h >> 15;
    return &lookup_cache[(h & (LOOKUP_CACHE_SIZE / 2 - 1)) * 2];
}

// Retires every cache entry: called before a class dictionary that the cache may
// describe gains or loses a name.
static void lookup_cache_retire(void) {
    if (++class_epoch == 0) {
        // The counter came round: entries from before might match again.
        memset(lookup_cache, 0, sizeof(lookup_cache));
        class_epoch = 1;
    }
}

static uint32_t next_class_serial(void) {
    if (++class_serial == 0) {
        memset(lookup_cache, 0, sizeof(lookup_cache));
        class_serial = 1;
    }
    return class_serial;
}

// Appends the search order that starts at t to out (of ORDER_MAX entries); false
// when t's hierarchy needs the general walk.
static bool order_append(const sk_obj_type_t *t, const sk_obj_type_t **out, size_t *n) {
    if (!sk_obj_is_instance_type(t)) {
        return false;
    }
    const class_order_t *order = class_order(t);
    if (order->n == 0 || *n + order->n > ORDER_MAX) {
        return false;
    }
    memcpy(out + *n, order->types, order->n * sizeof(*out));
    *n += order->n;
    return true;
}

static inline bool is_exception_base(const sk_obj_type_t *t) {
    return SK_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == sk_obj_exception_make_new;
}

static inline sk_obj_t placeholder() { return SK_OBJ_FROM_PTR(const_cast<sk_obj_fun_builtin_var_t *>(&native_base_init_wrapper_obj)); }

// Number of native bases in the hierarchy of type, depth-first; *last receives the
// last one found. object contributes nothing; a native type's own bases share its
// layout and are not counted again.
static size_t count_native_bases(const sk_obj_type_t *type, const sk_obj_type_t **last) {
    size_t n = 0;
    for (;;) {
        if (type == &sk_type_object) {
            return n;
        }
        if (sk_obj_is_instance_type(type) && class_order(type)->n != 0) {
            return n;  // its search order holds run-time classes only
        }
        if (!sk_obj_is_instance_type(type)) {
            *last = type;
            return n + 1;
        }
        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return n;
        }
        if (is_tuple_ptr(parent)) {
            const sk_obj_tuple_t *bases = (const sk_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return n;
            }
            for (size_t i = 0; i + 1 < bases->len; i++) {
                n += count_native_bases(as_type(bases->items[i]), last);
            }
            type = as_type(bases->items[bases->len - 1]);
        } else {
            type = as_type(parent);
        }
    }
}

// The native base type of a class, or null.
static const sk_obj_type_t *native_base_of(const sk_obj_type_t *cls) {
    const sk_obj_type_t *native = nullptr;
    return count_native_bases(cls, &native) != 0 ? native : nullptr;
}

void sk_obj_assert_native_inited(sk_obj_t native_obj) {
    if (native_obj == placeholder()) {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("call super().__init__() first"));
    }
}

// The built native part of an instance; raises while it is still the placeholder.
static sk_obj_t native_part(sk_obj_t self_in) {
    sk_obj_t sub = as_instance(self_in)->subobj[0];
    sk_obj_assert_native_inited(sub);
    return sub;
}

sk_obj_t sk_obj_new_instance(const sk_obj_type_t *cls, const sk_obj_type_t **native_base) {
    size_t n_native = count_native_bases(cls, native_base);
    SK_FATAL_ASSERT(n_native <= 1, "instance with several native bases");
    sk_obj_instance_t *o = (sk_obj_instance_t *)sk_obj_malloc_helper(
        sizeof(sk_obj_instance_t) + n_native * sizeof(sk_obj_t), cls);
    sk_map_init(&o->members, 0);
    if (n_native != 0) {
        o->subobj[0] = is_exception_base(*native_base)
                           ? sk_obj_exception_make_new(*native_base, 0, 0, nullptr)
                           : placeholder();
    }
    return SK_OBJ_FROM_PTR(o);
}

sk_obj_t sk_obj_cast_to_native_base(sk_obj_t self_in, sk_const_obj_t native_type) {
    const sk_obj_type_t *self_type = sk_obj_get_type(self_in);
    if (self_type == native_type) {
        return self_in;
    }
    if (!sk_obj_is_instance_type(self_type) || native_base_of(self_type) == nullptr ||
        !sk_obj_is_subclass_fast(SK_OBJ_FROM_PTR(self_type), native_type)) {
        return SK_NO_OBJ;
    }
    return native_part(self_in);
}

// The native part of an instance for a binary operand, or the operand itself.
static sk_obj_t unwrap_native(sk_obj_t o) {
    if (!is_instance(o) || native_base_of(as_instance(o)->base.type) == nullptr) {
        return o;
    }
    sk_obj_t sub = as_instance(o)->subobj[0];
    return sub == placeholder() ? o : sub;
}

// ---------------------------------------------------------------- the base-class search
namespace {
struct class_lookup_data {
    sk_obj_t obj;         // the instance; for lookups on a type, the class
    qstr attr;
    size_t slot_offset;   // 0, or the native slot that may answer (then dest[0] = SK_SENTINEL_OBJ)
    sk_obj_t *dest;
    bool is_type;         // a lookup on a class object
    bool raw;             // give the member itself, unbound (stores)
    const sk_obj_type_t *found_in;  // the type that answered
};
}  // namespace

static bool native_slot_answers(const sk_obj_type_t *t, size_t off) {
    if (off == OFF_ITER && (t->flags & SK_TYPE_FLAG_ITER_STREAM_MODE)) {
        return true;
    }
    return SK_OBJ_TYPE_HAS_SLOT_BY_OFFSET(t, off);
}

// The native sub-object word of lookup->obj, if it is an instance that has one.
static sk_obj_t lookup_native_sub(const class_lookup_data *lookup) {
    if (lookup->is_type || !is_instance(lookup->obj) || native_base_of(as_instance(lookup->obj)->base.type) == nullptr) {
        return SK_NO_OBJ;
    }
    return as_instance(lookup->obj)->subobj[0];
}

// A native method bound to an instance of a Python subclass of its type: the call
// runs on the native part, and a result that is that native part (methods that
// return self, such as __enter__) is given back as the instance itself, so the
// caller never holds the bare native part of a subclass instance.
namespace {
struct native_self_method_t {
    sk_obj_base_t base;
    sk_obj_t fun;
};
}  // namespace

sk_obj_t sk_obj_call_native_on_instance(sk_obj_t fun, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_obj_t inst = args[0];
    sk_obj_t sub = native_part(inst);
    size_t n = n_args + 2 * n_kw;
    sk_obj_t local[8];
    sk_obj_t *a = n <= SK_ARRAY_SIZE(local) ? local : m_new(sk_obj_t, n);
    memcpy(a, args, n * sizeof(sk_obj_t));
    a[0] = sub;
    sk_obj_t r = sk_call_function_n_kw(fun, n_args, n_kw, a);
    if (a != local) {
        m_del(sk_obj_t, a, n);
    }
    return r == sub ? inst : r;
}

static sk_obj_t native_self_method_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const native_self_method_t *self = (const native_self_method_t *)SK_OBJ_TO_PTR(self_in);
    if (n_args == 0 || !is_instance(args[0]) || native_base_of(as_instance(args[0])->base.type) == nullptr) {
        return sk_call_function_n_kw(self->fun, n_args, n_kw, args);
    }
    return sk_obj_call_native_on_instance(self->fun, n_args, n_kw, args);
}

static void native_self_method_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_print_helper(print, ((const native_self_method_t *)SK_OBJ_TO_PTR(self_in))->fun, kind);
}

static SK_DEFINE_CONST_OBJ_TYPE(sk_type_native_self_method, SK_QSTR_function, SK_TYPE_FLAG_SELF_BINDING, call,
                                native_self_method_call, print, native_self_method_print);

static void lookup_bind(class_lookup_data *lookup, const sk_obj_type_t *type, sk_obj_t member) {
    sk_obj_t *dest = lookup->dest;
    lookup->found_in = type;
    if (lookup->raw) {
        dest[0] = member;
        return;
    }
    if (lookup->is_type) {
        if (sk_obj_is_type(member, &sk_type_classmethod) && sk_obj_is_type(lookup->obj, &sk_type_type)) {
            // bound to the class the lookup started from, not the one holding it
            dest[0] = ((const sk_obj_static_class_method_t *)SK_OBJ_TO_PTR(member))->fun;
            dest[1] = lookup->obj;
            return;
        }
        sk_convert_member_lookup(SK_NO_OBJ, type, member, dest);
        return;
    }
    if (!sk_obj_is_instance_type(type) && type != &sk_type_object) {
        // A member of a native base works on the native part, never on the
        // instance record: native methods know nothing of instances.
        sk_obj_t sub = lookup_native_sub(lookup);
        if (sub != SK_NO_OBJ) {
            sk_obj_assert_native_inited(sub);
            sk_convert_member_lookup(sub, type, member, dest);
            if (dest[1] == sub && sk_obj_is_fun(dest[0])) {
                native_self_method_t *m = sk_obj_malloc(native_self_method_t, &sk_type_native_self_method);
                m->fun = dest[0];
                dest[0] = SK_OBJ_FROM_PTR(m);
                dest[1] = lookup->obj;
            }
            return;
        }
    }
    if (sk_obj_is_type(member, &sk_type_property)) {
        dest[0] = member;  // the caller runs the getter
        return;
    }
    sk_convert_member_lookup(lookup->obj, type, member, dest);
}

// A function that a lookup on an instance binds as the pair (function, instance):
// one that is not native (bytecode functions, closures, generator functions).
static inline bool is_python_fun(sk_obj_t member) {
    return sk_obj_is_fun(member) &&
           !(((const sk_obj_base_t *)SK_OBJ_TO_PTR(member))->type->flags & SK_TYPE_FLAG_NATIVE_FUN);
}

// Searches the dictionaries of order for attr and records the answer in c.
static void fill_lookup(lookup_cache_entry_t *c, const class_order_t *order, qstr attr) {
    c->serial = 0;  // stays unusable if a lookup below raises
    c->owner = nullptr;
    c->elem = nullptr;
    for (size_t i = 0; i < order->n; i++) {
        const sk_obj_type_t *t = order->types[i];
        sk_map_t *map = const_cast<sk_map_t *>(&SK_OBJ_TYPE_GET_SLOT(t, locals_dict)->map);
        sk_map_elem_t *elem = sk_map_lookup(map, SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP);
        if (elem != nullptr) {
            c->owner = t;
            c->elem = elem;
            break;
        }
    }
    c->attr = attr;
    c->epoch = class_epoch;
    c->serial = order->serial;
}

// The cache entry answering attr for a class whose order has a serial.
static inline lookup_cache_entry_t *cached_lookup(const class_order_t *order, qstr attr) {
    lookup_cache_entry_t *c = lookup_cache_set(order->serial, attr);
    if (SK_LIKELY(c->serial == order->serial && c->attr == attr && c->epoch == class_epoch)) {
        return c;
    }
    if (c[1].serial == order->serial && c[1].attr == attr && c[1].epoch == class_epoch) {
        return c + 1;
    }
    c[1] = c[0];  // the newer pair takes the first way
    fill_lookup(c, order, attr);
    return c;
}

// Depth-first search of type and its bases; dest[0] stays null when nothing is found.
static void class_lookup(class_lookup_data *lookup, const sk_obj_type_t *type) {
    sk_obj_t *dest = lookup->dest;
    if (sk_obj_is_instance_type(type)) {
        const class_order_t *order = class_order(type);
        if (order->serial != 0) {
            // Run-time classes only: no native slot or native part can answer, so
            // the walk below would only search these dictionaries in this order.
            lookup_cache_entry_t *c = cached_lookup(order, lookup->attr);
            if (c->owner != nullptr) {
                sk_obj_t member = c->elem->value;
                if (!lookup->raw && !lookup->is_type && is_python_fun(member)) {
                    // the binding lookup_bind gives it on an instance
                    lookup->found_in = c->owner;
                    dest[0] = member;
                    dest[1] = lookup->obj;
                    return;
                }
                lookup_bind(lookup, c->owner, member);
            }
            return;
        }
    }
    for (;;) {
        bool native = !sk_obj_is_instance_type(type);
        if (lookup->slot_offset != 0 && native && native_slot_answers(type, lookup->slot_offset)) {
            dest[0] = SK_SENTINEL_OBJ;
            lookup->found_in = type;
            return;
        }
        if (SK_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            sk_map_t *map = const_cast<sk_map_t *>(&SK_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
            sk_map_elem_t *elem = sk_map_lookup(map, SK_OBJ_NEW_QSTR(lookup->attr), SK_MAP_LOOKUP);
            if (elem != nullptr) {
                lookup_bind(lookup, type, elem->value);
                return;
            }
        }
        if (native && type != &sk_type_object && !lookup->raw) {
            // attributes that the native part answers itself (its attr slot)
            sk_obj_t sub = lookup_native_sub(lookup);
            if (sub != SK_NO_OBJ && sub != placeholder()) {
                sk_load_method_maybe(sub, lookup->attr, dest);
                if (dest[0] != SK_NO_OBJ) {
                    lookup->found_in = type;
                    return;
                }
            }
        }
        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return;
        }
        if (is_tuple_ptr(parent)) {
            const sk_obj_tuple_t *bases = (const sk_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return;
            }
            for (size_t i = 0; i + 1 < bases->len; i++) {
                const sk_obj_type_t *base = as_type(bases->items[i]);
                if (base == &sk_type_object) {
                    continue;
                }
                class_lookup(lookup, base);
                if (dest[0] != SK_NO_OBJ) {
                    return;
                }
            }
            type = as_type(bases->items[bases->len - 1]);
        } else {
            type = as_type(parent);
        }
        if (type == &sk_type_object) {
            return;  // object's dictionary only answers searches that start there
        }
    }
}

// Searches the class of an instance for attr with the given native slot.
// Returns the type that answered (for a native answer: the type whose slot serves).
static const sk_obj_type_t *instance_lookup(sk_obj_t self_in, qstr attr, size_t slot_offset, sk_obj_t *dest) {
    dest[0] = SK_NO_OBJ;
    dest[1] = SK_NO_OBJ;
    class_lookup_data lookup = {self_in, attr, slot_offset, dest, false, false, nullptr};
    class_lookup(&lookup, as_instance(self_in)->base.type);
    return lookup.found_in;
}

// Finds a descriptor method (__get__, __set__, __delete__, __set_name__) of a class
// attribute value. Only instances of run-time classes are descriptors.
static bool descriptor_method(sk_obj_t member, qstr name, sk_obj_t *dest) {
    if (!is_instance(member)) {
        return false;
    }
    sk_load_method_maybe(member, name, dest);
    return dest[0] != SK_NO_OBJ;
}

static bool is_special_accessor(qstr key, sk_obj_t value) {
    if (key == SK_QSTR___setattr__ || key == SK_QSTR___delattr__ || sk_obj_is_type(value, &sk_type_property)) {
        return true;
    }
    sk_obj_t dest[2];
    return descriptor_method(value, SK_QSTR___get__, dest) || descriptor_method(value, SK_QSTR___set__, dest) ||
           descriptor_method(value, SK_QSTR___delete__, dest);
}

// ---------------------------------------------------------------- construction
static sk_obj_t native_base_init_wrapper(size_t n_args, const sk_obj_t *args, sk_map_t *kw_args) {
    sk_obj_t self_in = args[0];
    const sk_obj_type_t *native = is_instance(self_in) ? native_base_of(as_instance(self_in)->base.type) : nullptr;
    if (native == nullptr) {
        sk_raise_TypeError(SK_ERROR_TEXT("no native base to initialise"));
    }
    size_t n_pos = n_args - 1;
    size_t n_kw = kw_args != nullptr ? kw_args->used : 0;
    sk_obj_t *args2 = m_new(sk_obj_t, n_pos + 2 * n_kw + 1);
    memcpy(args2, args + 1, n_pos * sizeof(sk_obj_t));
    for (size_t i = 0, j = n_pos; i < n_kw; i++) {
        args2[j++] = kw_args->table[i].key;
        args2[j++] = kw_args->table[i].value;
    }
    sk_obj_t native_obj = SK_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_pos, n_kw, args2);
    m_del(sk_obj_t, args2, n_pos + 2 * n_kw + 1);
    as_instance(self_in)->subobj[0] = native_obj;
    return sk_const_none;
}
SK_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);

// super().__new__(cls, args...) answered by a native base: a new instance of cls
// whose native part is built from args at once, as immutable bases (str, int,
// tuple) need: their value cannot be given later.
static sk_obj_t native_base_new(size_t n_args, const sk_obj_t *args, sk_map_t *kw_args) {
    sk_obj_t cls = args[0];
    if (!sk_obj_is_type(cls, &sk_type_type) || !sk_obj_is_instance_type(as_type(cls))) {
        sk_raise_TypeError(SK_ERROR_TEXT("arg must be user-type"));
    }
    const sk_obj_type_t *native = nullptr;
    sk_obj_t o = sk_obj_new_instance(as_type(cls), &native);
    if (native != nullptr) {
        sk_obj_t *args2 = m_new(sk_obj_t, n_args);
        memcpy(args2, args, n_args * sizeof(sk_obj_t));
        args2[0] = o;
        native_base_init_wrapper(n_args, args2, kw_args);
        m_del(sk_obj_t, args2, n_args);
    }
    return o;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(native_base_new_obj, 1, native_base_new);

sk_obj_t sk_obj_instance_make_new(const sk_obj_type_t *self, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    assert(sk_obj_is_instance_type(self));
    sk_obj_t cls = SK_OBJ_FROM_PTR(const_cast<sk_obj_type_t *>(self));

    // 1. A Python __new__ decides what the call makes.
    sk_obj_t new_fn[2] = {SK_NO_OBJ, SK_NO_OBJ};
    class_lookup_data lookup = {cls, SK_QSTR___new__, OFF_MAKE_NEW, new_fn, true, false, nullptr};
    class_lookup(&lookup, self);

    const sk_obj_type_t *native_base = nullptr;
    sk_obj_t o;
    if (new_fn[0] == SK_NO_OBJ || new_fn[0] == SK_SENTINEL_OBJ) {
        o = sk_obj_new_instance(self, &native_base);
    } else {
        if (new_fn[1] != SK_NO_OBJ) {
            o = sk_call_method_self_n_kw(new_fn[0], new_fn[1], n_args, n_kw, args);
        } else {
            size_t n = n_args + 2 * n_kw;
            sk_obj_t *args2 = m_new(sk_obj_t, 1 + n);
            args2[0] = cls;
            if (n != 0) {
                memcpy(args2 + 1, args, n * sizeof(sk_obj_t));  // args may be null when there are none
            }
            o = sk_call_function_n_kw(new_fn[0], n_args + 1, n_kw, args2);
            m_del(sk_obj_t, args2, 1 + n);
        }
        if (sk_obj_get_type(o) != self) {
            return o;  // something else: no __init__
        }
        native_base = native_base_of(self);
    }

    // Exceptions carry their arguments from the start (see the file comment).
    if (native_base != nullptr && is_exception_base(native_base)) {
        as_instance(o)->subobj[0] = sk_obj_exception_make_new(native_base, n_args, 0, args);
    }

    // 2. __init__, bound to the new instance.
    sk_obj_t init_fn[2];
    instance_lookup(o, SK_QSTR___init__, OFF_MAKE_NEW, init_fn);
    if (init_fn[0] != SK_NO_OBJ && init_fn[0] != SK_SENTINEL_OBJ) {
        sk_obj_t ret = init_fn[1] == SK_NO_OBJ ? sk_call_function_n_kw(init_fn[0], n_args, n_kw, args)
                                              : sk_call_method_self_n_kw(init_fn[0], init_fn[1], n_args, n_kw, args);
        if (ret != sk_const_none) {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    sk_obj_get_type_str(ret));
        }
    }

    // 3. A native part that __init__ did not build is built from the same arguments.
    if (native_base != nullptr && as_instance(o)->subobj[0] == placeholder()) {
        as_instance(o)->subobj[0] = SK_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return o;
}

// ---------------------------------------------------------------- printing
// Native objects whose text starts with their type's name, such as bytearray(b'')
// or Point(x=1, y=2). Their printers leave the name out when given
// PRINT_EXC_SUBCLASS, so that an instance of a Python subclass shows its own name.
static bool prints_type_name(sk_obj_t native) {
    const sk_obj_type_t *t = sk_obj_get_type(native);
    return t == &sk_type_bytearray || t == &sk_type_array || t == &sk_type_ordereddict ||
           SK_OBJ_TYPE_GET_SLOT_OR_NULL(t, print) == namedtuple_print;
}

static void instance_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    unsigned k = kind & ~PRINT_EXC_SUBCLASS;
    sk_obj_t member[2];
    instance_lookup(self_in, k == PRINT_STR ? SK_QSTR___str__ : SK_QSTR___repr__, OFF_PRINT, member);
    if (k == PRINT_STR && member[0] != SK_NO_OBJ && member[0] != SK_SENTINEL_OBJ) {
        // found __str__
    } else if (k == PRINT_STR) {
        // str() falls back to __repr__, which beats a native printer unless the
        // native base is an exception (those print their message for str()).
        bool native_found = member[0] == SK_SENTINEL_OBJ;
        bool exc = native_found && is_exception_base(native_base_of(as_instance(self_in)->base.type));
        if (!exc) {
            sk_obj_t repr[2];
            instance_lookup(self_in, SK_QSTR___repr__, OFF_PRINT, repr);
            if (repr[0] != SK_NO_OBJ) {
                member[0] = repr[0];
                member[1] = repr[1];
            }
        }
    }
    if (member[0] == SK_SENTINEL_OBJ) {
        sk_obj_t sub = native_part(self_in);
        if (sk_obj_is_native_exception_instance(sub)) {
            if (k != PRINT_STR) {
                sk_print_str(print, qstr_str(as_instance(self_in)->base.type->name));
            }
            kind = (sk_print_kind_t)(kind | PRINT_EXC_SUBCLASS);
        } else if ((k == PRINT_STR || k == PRINT_REPR) && prints_type_name(sub)) {
            // the subclass's own name, then the native text without its type name
            sk_print_str(print, qstr_str(as_instance(self_in)->base.type->name));
            kind = (sk_print_kind_t)(kind | PRINT_EXC_SUBCLASS);
        }
        sk_obj_print_helper(print, sub, kind);
        return;
    }
    if (member[0] != SK_NO_OBJ) {
        sk_obj_t r = sk_call_method_n_kw(0, 0, member);
        sk_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    sk_printf(print, "<%q object at %p>", (qstr)as_instance(self_in)->base.type->name, self_in);
}

// ---------------------------------------------------------------- operators
static sk_obj_t instance_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    if ((size_t)op >= SK_UNARY_OP_NUM_RUNTIME) {
        return SK_NO_OBJ;
    }
    qstr q = sk_unary_op_method_name[op];
    if (q == 0) {
        return SK_NO_OBJ;
    }
    sk_obj_t member[2];
    const sk_obj_type_t *found = instance_lookup(self_in, q, OFF_UNARY_OP, member);
    if (member[0] == SK_SENTINEL_OBJ) {
        sk_obj_t sub = native_part(self_in);
        if (op == SK_UNARY_OP_HASH) {
            return sk_unary_op(op, sub);
        }
        return SK_OBJ_TYPE_GET_SLOT(found, unary_op)(op, sub);
    }
    if (member[0] != SK_NO_OBJ) {
        if (op == SK_UNARY_OP_HASH && member[0] == sk_const_none && member[1] == SK_NO_OBJ) {
            goto unhashable;  // __hash__ = None
        }
        sk_obj_t r = sk_call_method_n_kw(0, 0, member);
        if (op == SK_UNARY_OP_HASH) {
            // keep the low bits: a hash is a small integer
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)((sk_uint_t)sk_obj_get_int_truncated(r) & SK_SMALL_INT_POSITIVE_MASK));
        }
        if (op == SK_UNARY_OP_INT_MAYBE && !sk_obj_is_int(r)) {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("__int__ returned non-int (type %s)"), sk_obj_get_type_str(r));
        }
        return r;
    }
    if (op == SK_UNARY_OP_HASH) {
        sk_obj_t eq[2];
        instance_lookup(self_in, SK_QSTR___eq__, 0, eq);
        if (eq[0] == SK_NO_OBJ) {
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)(sk_word(self_in) & SK_SMALL_INT_POSITIVE_MASK));
        }
        goto unhashable;
    }
    return SK_NO_OBJ;

unhashable:
    sk_raise_TypeError_varg(SK_ERROR_TEXT("unhashable type: '%s'"), sk_obj_get_type_str(self_in));
}

static sk_obj_t instance_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    if ((size_t)op >= SK_BINARY_OP_NOT_IN) {
        return SK_NO_OBJ;
    }
    qstr q = sk_binary_op_method_name[op];
    if (q == 0) {
        return SK_NO_OBJ;
    }
    sk_obj_t member[3];
    const sk_obj_type_t *found = instance_lookup(lhs_in, q, OFF_BINARY_OP, member);
    if (member[0] == SK_SENTINEL_OBJ) {
        sk_obj_t sub = native_part(lhs_in);
        sk_obj_t rhs = unwrap_native(rhs_in);
        sk_obj_t r = SK_OBJ_TYPE_GET_SLOT(found, binary_op)(op, sub, rhs);
        if (r == SK_NO_OBJ && op >= SK_BINARY_OP_REVERSE_OR && op <= SK_BINARY_OP_REVERSE_POWER) {
            // rhs op self, with self's native value on the right
            return sk_binary_op((sk_binary_op_t)(op - (SK_BINARY_OP_REVERSE_OR - SK_BINARY_OP_OR)), rhs, sub);
        }
        if (r == sub && op >= SK_BINARY_OP_INPLACE_OR && op <= SK_BINARY_OP_INPLACE_POWER) {
            return lhs_in;  // an in-place operation keeps the instance
        }
        return r;
    }
    if (member[0] == SK_NO_OBJ) {
        return SK_NO_OBJ;
    }
    member[2] = rhs_in;
    sk_obj_t r = sk_call_method_n_kw(1, 0, member);
    if (r == SK_CONST_NOTIMPLEMENTED) {
        return SK_NO_OBJ;
    }
    if (op == SK_BINARY_OP_CONTAINS) {
        return sk_obj_new_bool(sk_obj_is_true(r));
    }
    return r;
}

// ---------------------------------------------------------------- attributes
static bool never_from_getattr(qstr attr) {
    switch (attr) {
        case SK_QSTR___getattr__:
        case SK_QSTR___get__:
        case SK_QSTR___set__:
        case SK_QSTR___delete__:
        case SK_QSTR___delattr__:
        case SK_QSTR___set_name__:
        case SK_QSTR___setattr__:
            return true;
        default:
            return false;
    }
}

static void instance_load_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    sk_obj_instance_t *self = as_instance(self_in);
    sk_map_elem_t *elem = sk_obj_instance_member(self, attr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == SK_QSTR___dict__) {
        // a read-only snapshot of the members
        sk_obj_t d = sk_obj_new_dict(self->members.used);
        for (size_t i = 0; i < self->members.alloc; i++) {
            if (sk_map_slot_is_filled(&self->members, i)) {
                sk_obj_dict_store(d, self->members.table[i].key, self->members.table[i].value);
            }
        }
        sk_obj_dict_get_map(d)->is_fixed = 1;
        dest[0] = d;
        return;
    }
    const sk_obj_type_t *type = self->base.type;
    const class_order_t *order = class_order(type);
    if (order->serial != 0 && !(type->flags & SK_TYPE_FLAG_ACCESSORS)) {
        // the class search through the cache, with the common binding (a Python
        // function becomes the pair (function, instance)) done here
        lookup_cache_entry_t *c = cached_lookup(order, attr);
        if (c->owner != nullptr) {
            sk_obj_t member = c->elem->value;
            if (is_python_fun(member)) {
                dest[0] = member;
                dest[1] = self_in;
                return;
            }
            class_lookup_data lookup = {self_in, attr, 0, dest, false, false, nullptr};
            lookup_bind(&lookup, c->owner, member);
            return;
        }
    } else {
        class_lookup_data lookup = {self_in, attr, 0, dest, false, false, nullptr};
        class_lookup(&lookup, type);
        sk_obj_t member = dest[0];
        if (member != SK_NO_OBJ) {
            if (type->flags & SK_TYPE_FLAG_ACCESSORS) {
                if (sk_obj_is_type(member, &sk_type_property)) {
                    sk_obj_t getter = ((const sk_obj_property_t *)SK_OBJ_TO_PTR(member))->proxy[0];
                    if (getter == sk_const_none) {
                        sk_raise_AttributeError(SK_ERROR_TEXT("unreadable attribute"));
                    }
                    dest[0] = sk_call_function_1(getter, self_in);
                } else if (dest[1] == SK_NO_OBJ) {
                    sk_obj_t get[4];
                    if (descriptor_method(member, SK_QSTR___get__, get)) {
                        get[2] = self_in;
                        get[3] = SK_OBJ_FROM_PTR(const_cast<sk_obj_type_t *>(type));
                        dest[0] = sk_call_method_n_kw(2, 0, get);
                    }
                }
            }
            return;
        }
    }
    if (never_from_getattr(attr)) {
        return;
    }
    sk_obj_t getattr[3];
    instance_lookup(self_in, SK_QSTR___getattr__, 0, getattr);
    if (getattr[0] != SK_NO_OBJ) {
        getattr[2] = SK_OBJ_NEW_QSTR(attr);
        dest[0] = sk_call_method_n_kw(1, 0, getattr);
    }
}

// dest[1] is the value to store, or null to delete; success sets dest[0] to null.
static void instance_store_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    sk_obj_instance_t *self = as_instance(self_in);
    sk_obj_t value = dest[1];
    const sk_obj_type_t *type = self->base.type;
    const class_order_t *order = class_order(type);
    if ((type->flags & SK_TYPE_FLAG_ACCESSORS) && order->serial != 0 && value != SK_NO_OBJ &&
        cached_lookup(order, attr)->owner == nullptr && cached_lookup(order, SK_QSTR___setattr__)->owner == nullptr) {
        // no class defines the name or __setattr__: what the search below would
        // conclude, from the cache
    } else if (type->flags & SK_TYPE_FLAG_ACCESSORS) {
        sk_obj_t member[4] = {SK_NO_OBJ, SK_NO_OBJ, SK_NO_OBJ, SK_NO_OBJ};
        class_lookup_data lookup = {self_in, attr, 0, member, false, true, nullptr};
        class_lookup(&lookup, type);
        if (member[0] != SK_NO_OBJ) {
            if (sk_obj_is_type(member[0], &sk_type_property)) {
                // a native base's property works on the native part
                sk_obj_t receiver = self_in;
                if (lookup.found_in != nullptr && !sk_obj_is_instance_type(lookup.found_in)) {
                    receiver = native_part(self_in);
                }
                const sk_obj_t *proxy = ((const sk_obj_property_t *)SK_OBJ_TO_PTR(member[0]))->proxy;
                if (value == SK_NO_OBJ) {
                    if (proxy[2] == sk_const_none) {
                        return;
                    }
                    sk_call_function_1(proxy[2], receiver);
                } else {
                    if (proxy[1] == sk_const_none) {
                        return;
                    }
                    sk_call_function_2(proxy[1], receiver, value);
                }
                dest[0] = SK_NO_OBJ;
                return;
            }
            sk_obj_t desc = member[0];
            if (descriptor_method(desc, value == SK_NO_OBJ ? SK_QSTR___delete__ : SK_QSTR___set__, member)) {
                member[2] = self_in;
                member[3] = value;
                sk_call_method_n_kw(value == SK_NO_OBJ ? 1 : 2, 0, member);
                dest[0] = SK_NO_OBJ;
                return;
            }
        }
        sk_obj_t hook[4];
        instance_lookup(self_in, value == SK_NO_OBJ ? SK_QSTR___delattr__ : SK_QSTR___setattr__, 0, hook);
        if (hook[0] != SK_NO_OBJ) {
            hook[2] = SK_OBJ_NEW_QSTR(attr);
            hook[3] = value;
            sk_call_method_n_kw(value == SK_NO_OBJ ? 1 : 2, 0, hook);
            dest[0] = SK_NO_OBJ;
            return;
        }
    }
    if (value == SK_NO_OBJ) {
        if (sk_map_lookup(&self->members, SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = SK_NO_OBJ;
        }
        return;
    }
    sk_map_lookup(&self->members, SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = SK_NO_OBJ;
}

void sk_obj_instance_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] == SK_NO_OBJ) {
        instance_load_attr(self_in, attr, dest);
    } else {
        instance_store_attr(self_in, attr, dest);
    }
}

// ---------------------------------------------------------------- subscripts, calls, iteration, buffers
static sk_obj_t instance_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    qstr q;
    size_t n_args;
    if (value == SK_SENTINEL_OBJ) {
        q = SK_QSTR___getitem__;
        n_args = 1;
    } else if (value == SK_NO_OBJ) {
        q = SK_QSTR___delitem__;
        n_args = 1;
    } else {
        q = SK_QSTR___setitem__;
        n_args = 2;
    }
    sk_obj_t member[4];
    const sk_obj_type_t *found = instance_lookup(self_in, q, OFF_SUBSCR, member);
    if (member[0] == SK_SENTINEL_OBJ) {
        sk_obj_t sub = native_part(self_in);
        return SK_OBJ_TYPE_GET_SLOT(found, subscr)(sub, index, value);
    }
    if (member[0] == SK_NO_OBJ) {
        return SK_NO_OBJ;
    }
    member[2] = index;
    member[3] = value;
    sk_obj_t r = sk_call_method_n_kw(n_args, 0, member);
    return value == SK_SENTINEL_OBJ ? r : sk_const_none;
}

sk_obj_t sk_obj_instance_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_obj_t member[2];
    instance_lookup(self_in, SK_QSTR___call__, OFF_CALL, member);
    if (member[0] == SK_NO_OBJ) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("'%s' object isn't callable"), sk_obj_get_type_str(self_in));
    }
    if (member[0] == SK_SENTINEL_OBJ) {
        return sk_call_function_n_kw(native_part(self_in), n_args, n_kw, args);
    }
    if (member[1] == SK_NO_OBJ) {
        return sk_call_function_n_kw(member[0], n_args, n_kw, args);
    }
    return sk_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
}

bool sk_obj_instance_is_callable(sk_obj_t self_in) {
    sk_obj_t member[2];
    instance_lookup(self_in, SK_QSTR___call__, OFF_CALL, member);
    return member[0] != SK_NO_OBJ;
}

sk_obj_t sk_obj_instance_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf) {
    sk_obj_t member[2];
    instance_lookup(self_in, SK_QSTR___iter__, OFF_ITER, member);
    if (member[0] == SK_NO_OBJ) {
        return SK_NO_OBJ;  // the runtime tries __getitem__
    }
    if (member[0] == SK_SENTINEL_OBJ) {
        return sk_getiter(native_part(self_in), iter_buf);
    }
    return sk_call_method_n_kw(0, 0, member);
}

static int instance_get_buffer(sk_obj_t self_in, sk_buffer_info_t *bufinfo, unsigned flags) {
    sk_obj_t member[2];
    const sk_obj_type_t *found = instance_lookup(self_in, SK_QSTR_, OFF_BUFFER, member);
    if (member[0] != SK_SENTINEL_OBJ) {
        return 1;
    }
    sk_obj_t sub = as_instance(self_in)->subobj[0];
    if (sub == placeholder()) {
        return 1;
    }
    return SK_OBJ_TYPE_GET_SLOT(found, buffer)(sub, bufinfo, flags);
}

// ---------------------------------------------------------------- class creation
static sk_obj_t new_type(qstr name, sk_obj_t bases_tuple, sk_obj_t locals_dict, bool private_dict) {
    if (!sk_obj_is_type(bases_tuple, &sk_type_tuple)) {
        sk_raise_TypeError(SK_ERROR_TEXT("type() bases must be a tuple"));
    }
    if (!sk_obj_is_dict_or_ordereddict(locals_dict)) {
        sk_raise_TypeError(SK_ERROR_TEXT("type() dict must be a dict"));
    }
    size_t n_bases;
    sk_obj_t *bases;
    sk_obj_tuple_get(bases_tuple, &n_bases, &bases);

    uint16_t flags = CLASS_FLAGS;
    for (size_t i = 0; i < n_bases; i++) {
        if (!sk_obj_is_type(bases[i], &sk_type_type)) {
            sk_raise_TypeError(SK_ERROR_TEXT("type() bases must be types"));
        }
        sk_obj_type_t *t = (sk_obj_type_t *)SK_OBJ_TO_PTR(bases[i]);
        if (!SK_OBJ_TYPE_HAS_SLOT(t, make_new)) {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)t->name);
        }
        flags |= t->flags & SK_TYPE_FLAG_ACCESSORS;
        if (sk_obj_is_instance_type(t)) {
            t->flags |= SK_TYPE_FLAG_SUBCLASSED;  // run-time classes live on the heap
        }
    }

    const void *protocol = nullptr;
    if (n_bases > 0) {
        const sk_obj_type_t *first = as_type(bases[0]);
        protocol = SK_OBJ_TYPE_GET_SLOT_OR_NULL(first, protocol);
    }

    // The search order: this class, then each base but the last (object skipped)
    // with its own order, then the last base's, unless it is object.
    const sk_obj_type_t *order[ORDER_MAX];
    size_t n_order = 1;
    bool plain = true;
    for (size_t i = 0; i < n_bases && plain; i++) {
        if (bases[i] != SK_OBJ_FROM_PTR(&sk_type_object)) {
            plain = order_append(as_type(bases[i]), order, &n_order);
        }
    }
    if (!plain) {
        n_order = 0;
    }
    sk_obj_type_t *o = (sk_obj_type_t *)m_malloc0(offsetof(sk_obj_type_t, slots) + CLASS_SLOTS_MAX * sizeof(sk_slot_t) +
                                                  sizeof(class_order_t) + n_order * sizeof(order[0]));
    o->base.type = &sk_type_type;
    o->name = (uint16_t)name;
    o->slot_index_make_new = 1;
    o->slots[0].make_new = sk_obj_instance_make_new;
    o->slot_index_print = 2;
    o->slots[1].print = instance_print;
    o->slot_index_call = 3;
    o->slots[2].call = sk_obj_instance_call;
    o->slot_index_unary_op = 4;
    o->slots[3].unary_op = instance_unary_op;
    o->slot_index_binary_op = 5;
    o->slots[4].binary_op = instance_binary_op;
    o->slot_index_attr = 6;
    o->slots[5].attr = sk_obj_instance_attr;
    o->slot_index_subscr = 7;
    o->slots[6].subscr = instance_subscr;
    o->slot_index_iter = 8;
    o->slots[7].iter = (const void *)sk_obj_instance_getiter;
    o->slot_index_buffer = 9;
    o->slots[8].buffer = instance_get_buffer;
    o->slot_index_locals_dict = 10;
    o->slots[9].locals_dict = (const sk_obj_dict_t *)SK_OBJ_TO_PTR(locals_dict);
    size_t next = 10;
    if (n_bases > 0) {
        o->slot_index_parent = (uint8_t)(next + 1);
        o->slots[next++].parent = n_bases == 1 ? SK_OBJ_TO_PTR(bases[0]) : SK_OBJ_TO_PTR(bases_tuple);
    }
    if (protocol != nullptr) {
        o->slot_index_protocol = (uint8_t)(next + 1);
        o->slots[next++].protocol = protocol;
    }
    class_order_t *own_order = const_cast<class_order_t *>(class_order(o));
    own_order->n = n_order;
    own_order->private_dict = private_dict;

    if (n_order != 0) {
        order[0] = o;
        memcpy(own_order->types, order, n_order * sizeof(order[0]));
        bool all_private = true;
        for (size_t i = 0; i < n_order; i++) {
            all_private = all_private && class_order(order[i])->private_dict;
        }
        if (all_private) {
            own_order->serial = next_class_serial();
        }
    }

    // Special accessors earn the flag; __set_name__ holders are called at the end.
    sk_map_t *locals = sk_obj_dict_get_map(locals_dict);
    size_t n_set_name = 0;
    sk_obj_t *set_name = nullptr;  // (value, name) pairs
    for (size_t i = 0; i < locals->alloc; i++) {
        if (!sk_map_slot_is_filled(locals, i)) {
            continue;
        }
        sk_obj_t key = locals->table[i].key;
        sk_obj_t value = locals->table[i].value;
        if (!sk_word_is_qstr(key)) {
            continue;
        }
        if (!(flags & SK_TYPE_FLAG_ACCESSORS) && is_special_accessor(SK_OBJ_QSTR_VALUE(key), value)) {
            flags |= SK_TYPE_FLAG_ACCESSORS;
        }
        sk_obj_t dest[2];
        if (descriptor_method(value, SK_QSTR___set_name__, dest)) {
            set_name = set_name == nullptr ? m_new(sk_obj_t, 2) : m_renew(sk_obj_t, set_name, 2 * n_set_name, 2 * (n_set_name + 1));
            set_name[2 * n_set_name] = value;
            set_name[2 * n_set_name + 1] = key;
            ++n_set_name;
        }
    }
    o->flags = flags;

    const sk_obj_type_t *native = nullptr;
    if (count_native_bases(o, &native) > 1) {
        sk_raise_TypeError(SK_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    // A plain __new__ function is a static method.
    sk_map_elem_t *elem = sk_map_lookup(locals, SK_OBJ_NEW_QSTR(SK_QSTR___new__), SK_MAP_LOOKUP);
    if (elem != nullptr && sk_obj_is_fun(elem->value) &&
        !(((const sk_obj_base_t *)SK_OBJ_TO_PTR(elem->value))->type->flags & SK_TYPE_FLAG_NATIVE_FUN)) {
        sk_obj_t args[1] = {elem->value};
        elem->value = sk_call_function_n_kw(SK_OBJ_FROM_PTR(const_cast<sk_obj_type_t *>(&sk_type_staticmethod)), 1,
                                            0, args);
    }

    sk_obj_t cls = SK_OBJ_FROM_PTR(o);
    for (size_t i = 0; i < n_set_name; i++) {
        sk_obj_t dest[4];
        sk_load_method(set_name[2 * i], SK_QSTR___set_name__, dest);
        dest[2] = cls;
        dest[3] = set_name[2 * i + 1];
        sk_call_method_n_kw(2, 0, dest);
    }
    if (set_name != nullptr) {
        m_del(sk_obj_t, set_name, 2 * n_set_name);
    }
    return cls;
}

sk_obj_t sk_obj_new_type(qstr name, sk_obj_t bases_tuple, sk_obj_t locals_dict) {
    return new_type(name, bases_tuple, locals_dict, false);
}

sk_obj_t sk_obj_new_type_private(qstr name, sk_obj_t bases_tuple, sk_obj_t locals_dict) {
    return new_type(name, bases_tuple, locals_dict, true);
}

void sk_obj_type_dict_changing(void) { lookup_cache_retire(); }

void sk_obj_type_note_store(const sk_obj_type_t *cls, qstr attr, sk_obj_t value) {
    if (!sk_obj_is_instance_type(cls) || value == SK_NO_OBJ || (cls->flags & SK_TYPE_FLAG_ACCESSORS)) {
        return;
    }
    if (is_special_accessor(attr, value)) {
        if (cls->flags & SK_TYPE_FLAG_SUBCLASSED) {
            // subclasses copied the flag when they were made
            sk_raise_AttributeError(SK_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        const_cast<sk_obj_type_t *>(cls)->flags |= SK_TYPE_FLAG_ACCESSORS;
    }
}

// ---------------------------------------------------------------- super
sk_obj_t sk_obj_new_super(sk_obj_t type, sk_obj_t obj) {
    sk_obj_super_t *o = sk_obj_malloc(sk_obj_super_t, &sk_type_super);
    o->type = type;
    o->obj = obj;
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t super_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!sk_obj_is_type(args[0], &sk_type_type)) {
        sk_raise_TypeError(SK_ERROR_TEXT("first argument to super() must be type"));
    }
    sk_obj_t cls = sk_obj_is_type(args[1], &sk_type_type) ? args[1] : SK_OBJ_FROM_PTR(sk_obj_get_type(args[1]));
    if (!sk_obj_is_subclass_fast(cls, args[0])) {
        sk_raise_TypeError(SK_ERROR_TEXT("super(type, obj): obj must be an instance or subtype of type"));
    }
    return sk_obj_new_super(args[0], args[1]);
}

static void super_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_super_t *self = (sk_obj_super_t *)SK_OBJ_TO_PTR(self_in);
    sk_print_str(print, "<super: ");
    sk_obj_print_helper(print, self->type, PRINT_STR);
    sk_print_str(print, ", ");
    sk_obj_print_helper(print, self->obj, PRINT_STR);
    sk_print_str(print, ">");
}

static void super_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] != SK_NO_OBJ) {
        return;  // loads only
    }
    sk_obj_super_t *self = (sk_obj_super_t *)SK_OBJ_TO_PTR(self_in);
    if (!sk_obj_is_type(self->type, &sk_type_type)) {
        sk_raise_TypeError(SK_ERROR_TEXT("first argument to super() must be type"));
    }
    const sk_obj_type_t *type = as_type(self->type);
    bool is_type = sk_obj_is_type(self->obj, &sk_type_type);
    bool ctor = attr == SK_QSTR___init__ || attr == SK_QSTR___new__;
    class_lookup_data lookup = {self->obj, attr, ctor ? OFF_MAKE_NEW : 0, dest, is_type, false, nullptr};
    const void *parent = type_parent(type);
    if (parent != nullptr) {
        if (is_tuple_ptr(parent)) {
            const sk_obj_tuple_t *bases = (const sk_obj_tuple_t *)parent;
            for (size_t i = 0; i < bases->len && dest[0] == SK_NO_OBJ; i++) {
                if (bases->items[i] != SK_OBJ_FROM_PTR(const_cast<sk_obj_type_t *>(&sk_type_object))) {
                    class_lookup(&lookup, as_type(bases->items[i]));
                }
            }
        } else if (parent != &sk_type_object) {
            class_lookup(&lookup, as_type(parent));
        }
    }
    if (dest[0] == SK_NO_OBJ) {
        lookup.slot_offset = 0;
        class_lookup(&lookup, &sk_type_object);
    }
    if (dest[0] == SK_SENTINEL_OBJ) {
        if (attr == SK_QSTR___new__) {
            // a static method, as __new__ always is: the class comes as an argument
            dest[0] = SK_OBJ_FROM_PTR(const_cast<sk_obj_fun_builtin_var_t *>(&native_base_new_obj));
            dest[1] = SK_NO_OBJ;
            return;
        }
        // the native base's constructor, run by the placeholder function
        dest[0] = placeholder();
        dest[1] = self->obj;
        return;
    }
    if (dest[0] == SK_NO_OBJ || is_type) {
        return;
    }
    if (sk_obj_is_type(dest[0], &sk_type_property)) {
        sk_obj_t getter = ((const sk_obj_property_t *)SK_OBJ_TO_PTR(dest[0]))->proxy[0];
        if (getter == sk_const_none) {
            sk_raise_AttributeError(SK_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = sk_call_function_1(getter, self->obj);
    } else if (dest[1] == SK_NO_OBJ) {
        sk_obj_t get[4];
        if (descriptor_method(dest[0], SK_QSTR___get__, get)) {
            get[2] = self->obj;
            get[3] = SK_OBJ_FROM_PTR(sk_obj_get_type(self->obj));
            dest[0] = sk_call_method_n_kw(2, 0, get);
        }
    }
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_super, SK_QSTR_super, SK_TYPE_FLAG_NONE, make_new, super_make_new, print,
                         super_print, attr, super_attr);

void sk_load_super_method(qstr attr, sk_obj_t *dest) {
    sk_obj_super_t sup = {{&sk_type_super}, dest[1], dest[2]};
    sk_load_method(SK_OBJ_FROM_PTR(&sup), attr, dest);
}
