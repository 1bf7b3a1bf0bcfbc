// Named tuples (see py/objnamedtuple.h).
#include "py/objnamedtuple.h"

#include "py/objtuple.h"
#include "py/runtime.h"

// Builds tuple types whose items have names, and constructs, prints and reads their instances.
// namedtuple_new gathers the names into a list, and sk_obj_new_namedtuple_type puts them behind a
// new type record. An instance holds values only: item i belongs to field i of its type, so the
// handlers go from the instance through its type pointer to the names. The cast made for this
// holds only for types laid out as sk_obj_namedtuple_type_t.
static inline const sk_obj_namedtuple_type_t *nt_type(const sk_obj_type_t *t) {
    return (const sk_obj_namedtuple_type_t *)t;
}

// Names are interned, so comparing qstr numbers compares the names. If a name occurs twice, the
// lower index is returned.
sk_int_t sk_obj_namedtuple_find_field(const sk_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; ++i) {
        if (type->fields[i] == name) {
            return (sk_int_t)i;
        }
    }
    return -1;
}

sk_obj_t namedtuple_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_namedtuple_type_t *type = nt_type(type_in);
    size_t n = type->n_fields;
    // With the total equal to n, and unknown and repeated names refused below, each argument lands
    // in a slot of its own and no item can be left empty.
    if (n_args + n_kw != n) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("function takes %d positional arguments but %d were given"), (int)n,
                                (int)(n_args + n_kw));
    }
    // Built directly, even with no fields: the shared empty tuple must keep its type.
    sk_obj_tuple_t *t = sk_obj_malloc_var(sk_obj_tuple_t, items, sk_obj_t, n, type_in);
    t->len = n;
    for (size_t i = 0; i < n; ++i) {
        // SK_NO_OBJ marks the slots that a keyword must still fill; the check for repeated
        // arguments relies on it.
        t->items[i] = i < n_args ? args[i] : SK_NO_OBJ;
    }
    for (size_t k = 0; k < n_kw; ++k) {
        // Keywords follow the positional arguments as name and value pairs: with n_args 1, the
        // first name is args[1] and its value args[2].
        qstr key = sk_obj_str_get_qstr(args[n_args + 2 * k]);
        sk_int_t i = sk_obj_namedtuple_find_field(type, key);
        if (i < 0) {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("unexpected keyword argument '%q'"), key);
        }
        // For fields x and y, P(1, x=2) passes the count check, but x is item 0, which already
        // holds 1, so it is refused here.
        if (t->items[i] != SK_NO_OBJ) {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("function got multiple values for argument '%q'"), key);
        }
        t->items[i] = args[n_args + 2 * k + 1];
    }
    return SK_OBJ_FROM_PTR(t);
}

void namedtuple_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    const sk_obj_tuple_t *t = (const sk_obj_tuple_t *)SK_OBJ_TO_PTR(o_in);
    const sk_obj_namedtuple_type_t *type = nt_type(t->base.type);
    if (kind & PRINT_EXC_SUBCLASS) {
        sk_print_str(print, "(");  // a subclass printed its own name
    } else {
        sk_printf(print, "%q(", (qstr)type->base.name);
    }
    for (size_t i = 0; i < t->len && i < type->n_fields; ++i) {
        if (i > 0) {
            sk_print_str(print, ", ");
        }
        // Values print in repr form whatever kind was asked for: Point(x='a', y=2).
        sk_printf(print, "%q=", type->fields[i]);
        sk_obj_print_helper(print, t->items[i], PRINT_REPR);
    }
    sk_print_str(print, ")");
}

void namedtuple_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] != SK_NO_OBJ) {
        return;  // storing or deleting: refused (can't set attribute)
    }
    const sk_obj_tuple_t *t = (const sk_obj_tuple_t *)SK_OBJ_TO_PTR(self_in);
    // Fields come before the tuple's methods, so a field called count hides the method count.
    sk_int_t i = sk_obj_namedtuple_find_field(nt_type(t->base.type), attr);
    if (i >= 0 && (size_t)i < t->len) {
        dest[0] = t->items[i];
        return;
    }
    // the tuple's own methods (count, index)
    const sk_obj_dict_t *locals = SK_OBJ_TYPE_GET_SLOT(&sk_type_tuple, locals_dict);
    sk_map_elem_t *e = sk_map_lookup(const_cast<sk_map_t *>(&locals->map), SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP);
    if (e != nullptr) {
        sk_convert_member_lookup(self_in, t->base.type, e->value, dest);
    }
}

sk_obj_namedtuple_type_t *sk_obj_new_namedtuple_base(size_t n_fields, const sk_obj_t *fields) {
    // Dividing the limit avoids the multiplication that could wrap; a wrapped size would allocate
    // too small a block for the names written below.
    if (n_fields > ((size_t)-1 - sizeof(sk_obj_namedtuple_type_t)) / sizeof(qstr)) {
        m_malloc_fail((size_t)-1);
    }
    sk_obj_namedtuple_type_t *o =
        (sk_obj_namedtuple_type_t *)m_malloc0(sizeof(sk_obj_namedtuple_type_t) + n_fields * sizeof(qstr));
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; ++i) {
        if (!sk_obj_is_str(fields[i])) {
            sk_raise_TypeError(SK_ERROR_TEXT("field names must be strings"));
        }
        o->fields[i] = sk_obj_str_get_qstr(fields[i]);
    }
    return o;
}

sk_obj_t sk_obj_new_namedtuple_type(qstr name, size_t n_fields, const sk_obj_t *fields) {
    sk_obj_namedtuple_type_t *o = sk_obj_new_namedtuple_base(n_fields, fields);
    static const sk_obj_full_type_t record = SK_NAMEDTUPLE_TYPE_RECORD(0);
    // Copies only the type part; n_fields and the names lie behind it and keep what
    // sk_obj_new_namedtuple_base wrote. The shared record has name 0, so the real name must be set
    // after the copy.
    o->base = record;
    o->base.name = (uint16_t)name;
    return SK_OBJ_FROM_PTR(o);
}

// namedtuple(name, fields): fields is a str of names separated by white space,
// or any iterable of strs.
static sk_obj_t namedtuple_new(sk_obj_t name_in, sk_obj_t fields_in) {
    qstr name = sk_obj_str_get_qstr(name_in);
    // The size of the type record depends on the number of names, which is known only once all of
    // them have been collected.
    sk_obj_t list = sk_obj_new_list(0, nullptr);
    if (sk_obj_is_str(fields_in)) {
        GET_STR_DATA_LEN(fields_in, s, len);
        const uint8_t *top = s + len;
        while (s < top) {
            while (s < top && unichar_isspace(*s)) {
                ++s;
            }
            const uint8_t *start = s;
            while (s < top && !unichar_isspace(*s)) {
                ++s;
            }
            // White space at the end leaves an empty stretch, which is not a name: " x  y " gives
            // x and y only.
            if (s > start) {
                sk_obj_list_append(list, sk_obj_new_str_via_qstr((const char *)start, (size_t)(s - start)));
            }
        }
    } else {
        sk_obj_iter_buf_t iter_buf;
        sk_obj_t iter = sk_getiter(fields_in, &iter_buf);
        sk_obj_t item;
        while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
            // Items are taken unchecked here; sk_obj_new_namedtuple_base raises for one that is
            // not a str.
            sk_obj_list_append(list, item);
        }
    }
    size_t n;
    sk_obj_t *items;
    sk_obj_list_get(list, &n, &items);
    return sk_obj_new_namedtuple_type(name, n, items);
}
SK_DEFINE_CONST_FUN_OBJ_2(sk_namedtuple_obj, namedtuple_new);
