// type: the type of every type record. Printing, construction through a type,
// attribute access on types and the subclass tests.
#include <cassert>
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/objtype.h"

static void type_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    const sk_obj_type_t *self = (const sk_obj_type_t *)SK_OBJ_TO_PTR(self_in);
    sk_printf(print, "<class '%q'>", (qstr)self->name);
}

static sk_obj_t type_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return SK_OBJ_FROM_PTR(sk_obj_get_type(args[0]));
    }
    if (n_args == 3) {
        if (!sk_obj_is_str(args[0])) {
            sk_raise_TypeError(SK_ERROR_TEXT("type name must be a string"));
        }
        qstr name;
        if (sk_word_is_qstr(args[0])) {
            name = SK_OBJ_QSTR_VALUE(args[0]);
        } else {
            GET_STR_DATA_LEN(args[0], data, len);
            name = qstr_from_strn((const char *)data, len);
        }
        return sk_obj_new_type(name, args[1], args[2]);
    }
    sk_raise_TypeError(SK_ERROR_TEXT("type takes 1 or 3 arguments"));
}

// Calling a type constructs an instance through its make_new slot.
static sk_obj_t type_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_type_t *self = (const sk_obj_type_t *)SK_OBJ_TO_PTR(self_in);
    if (!SK_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    return SK_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Depth-first search of a type and its bases, in order, for attr in their
// locals dicts; a find is bound as a lookup on the class that holds it.
static bool type_lookup(const sk_obj_type_t *type, qstr attr, sk_obj_t *dest) {
    const sk_obj_type_t *start = type;
    for (;;) {
        if (SK_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            sk_map_t *map = const_cast<sk_map_t *>(&SK_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
            sk_map_elem_t *elem = sk_map_lookup(map, SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP);
            if (elem != nullptr) {
                // a class method binds to the class the lookup started from
                bool cm = sk_obj_is_type(elem->value, &sk_type_classmethod);
                sk_convert_member_lookup(SK_NO_OBJ, cm ? start : type, elem->value, dest);
                return true;
            }
        }
        if (!SK_OBJ_TYPE_HAS_SLOT(type, parent) || SK_OBJ_TYPE_GET_SLOT(type, parent) == nullptr) {
            return false;
        }
        const void *parent = SK_OBJ_TYPE_GET_SLOT(type, parent);
        if (((const sk_obj_base_t *)parent)->type == &sk_type_tuple) {
            const sk_obj_tuple_t *bases = (const sk_obj_tuple_t *)parent;
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (type_lookup((const sk_obj_type_t *)SK_OBJ_TO_PTR(bases->items[i]), attr, dest)) {
                    return true;
                }
            }
            if (bases->len == 0) {
                return false;
            }
            type = (const sk_obj_type_t *)SK_OBJ_TO_PTR(bases->items[bases->len - 1]);
        } else {
            type = (const sk_obj_type_t *)parent;
        }
    }
}

static void type_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    const sk_obj_type_t *self = (const sk_obj_type_t *)SK_OBJ_TO_PTR(self_in);
    if (dest[0] == SK_NO_OBJ) {
        if (attr == SK_QSTR___name__) {
            dest[0] = SK_OBJ_NEW_QSTR(self->name);
            return;
        }
        if (attr == SK_QSTR___bases__) {
            if (self == &sk_type_object) {
                dest[0] = sk_const_empty_tuple;
            } else if (!SK_OBJ_TYPE_HAS_SLOT(self, parent) || SK_OBJ_TYPE_GET_SLOT(self, parent) == nullptr) {
                sk_obj_t base = SK_OBJ_FROM_PTR(&sk_type_object);
                dest[0] = sk_obj_new_tuple(1, &base);
            } else {
                sk_obj_t parent = SK_OBJ_FROM_PTR(const_cast<void *>(SK_OBJ_TYPE_GET_SLOT(self, parent)));
                dest[0] = sk_obj_is_type(parent, &sk_type_tuple) ? parent : sk_obj_new_tuple(1, &parent);
            }
            return;
        }
        if (attr == SK_QSTR___dict__) {
            if (!SK_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
                dest[0] = SK_OBJ_FROM_PTR(const_cast<sk_obj_dict_t *>(&sk_const_empty_dict_obj));
                return;
            }
            sk_obj_t dict = SK_OBJ_FROM_PTR(const_cast<sk_obj_dict_t *>(SK_OBJ_TYPE_GET_SLOT(self, locals_dict)));
            if (!sk_obj_dict_get_map(dict)->is_fixed) {
                dict = sk_obj_dict_copy(dict);  // a read-only snapshot
                sk_obj_dict_get_map(dict)->is_fixed = 1;
            }
            dest[0] = dict;
            return;
        }
        type_lookup(self, attr, dest);
        if (dest[0] == SK_NO_OBJ && attr == SK_QSTR___init__ && !sk_obj_is_instance_type(self) &&
            self != &sk_type_object && SK_OBJ_TYPE_HAS_SLOT(self, make_new)) {
            // list.__init__(self, data) in a subclass's __init__: builds the native
            // part of self, as super().__init__(data) does
            dest[0] = SK_OBJ_FROM_PTR(const_cast<sk_obj_fun_builtin_var_t *>(&native_base_init_wrapper_obj));
        }
        return;
    }
    // Stores and deletes reach only a class dictionary that is not fixed.
    if (!SK_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    sk_obj_dict_t *locals = const_cast<sk_obj_dict_t *>(SK_OBJ_TYPE_GET_SLOT(self, locals_dict));
    if (locals->map.is_fixed) {
        return;
    }
    // Cached lookups in classes stand only while the dictionaries keep their names:
    // they are retired before a name is added or removed.
    sk_map_t *map = &locals->map;
    sk_obj_t key = SK_OBJ_NEW_QSTR(attr);
    if (dest[1] == SK_NO_OBJ) {
        sk_obj_type_dict_changing();
        if (sk_map_lookup(map, key, SK_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            return;
        }
    } else {
        sk_obj_type_note_store(self, attr, dest[1]);
        // Replacing a value keeps the names. A search among names only runs no code,
        // so it can tell; with other keys the store is taken as a new name.
        sk_map_elem_t *elem = map->all_keys_are_qstrs ? sk_map_lookup(map, key, SK_MAP_LOOKUP) : nullptr;
        if (elem == nullptr) {
            sk_obj_type_dict_changing();
            elem = sk_map_lookup(map, key, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        elem->value = dest[1];
    }
    dest[0] = SK_NO_OBJ;
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_type, SK_QSTR_type, SK_TYPE_FLAG_NONE, make_new, type_make_new, print, type_print,
                         call, type_call, attr, type_attr);

// ---------------------------------------------------------------- subclass tests
bool sk_obj_is_subclass_fast(sk_const_obj_t object, sk_const_obj_t classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!sk_obj_is_type(object, &sk_type_type)) {
            return false;
        }
        const sk_obj_type_t *self = (const sk_obj_type_t *)object;
        if (!SK_OBJ_TYPE_HAS_SLOT(self, parent) || SK_OBJ_TYPE_GET_SLOT(self, parent) == nullptr) {
            return false;
        }
        const void *parent = SK_OBJ_TYPE_GET_SLOT(self, parent);
        if (((const sk_obj_base_t *)parent)->type == &sk_type_tuple) {
            const sk_obj_tuple_t *bases = (const sk_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return false;
            }
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (sk_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            object = bases->items[bases->len - 1];
        } else {
            object = parent;
        }
    }
}

bool sk_obj_is_subclass(sk_obj_t object, sk_obj_t classinfo) {
    size_t len;
    sk_obj_t *items;
    if (sk_obj_is_type(classinfo, &sk_type_type)) {
        len = 1;
        items = &classinfo;
    } else if (sk_obj_is_type(classinfo, &sk_type_tuple)) {
        sk_obj_tuple_get(classinfo, &len, &items);
    } else {
        sk_raise_TypeError(SK_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        if (items[i] == SK_OBJ_FROM_PTR(&sk_type_object) || sk_obj_is_subclass_fast(object, items[i])) {
            return true;
        }
    }
    return false;
}
