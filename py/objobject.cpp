// object: the root of every class hierarchy.
#include "py/runtime.h"

// Supplied by the class machinery: a new instance of a run-time class.
sk_obj_t sk_obj_new_instance(const sk_obj_type_t *cls, const sk_obj_type_t **native_base);

// The result is a bare header without a member map, which is why instance_members has to refuse
// it.
static sk_obj_t object_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 0, false);
    return SK_OBJ_FROM_PTR(sk_obj_malloc_helper(sizeof(sk_obj_base_t), type));
}

// Does nothing, and gives a chain of __init__ calls up the class hierarchy a place to end.
static sk_obj_t object___init__(sk_obj_t self) { return sk_const_none; }
static SK_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static const sk_obj_type_t *check_instance_type(sk_obj_t cls) {
    // The first test must come first: flags can be read only once cls is known to be a type
    // record. Types without the instance flag, such as object itself, are refused.
    if (!sk_obj_is_type(cls, &sk_type_type) || !(((const sk_obj_type_t *)cls)->flags & SK_TYPE_FLAG_INSTANCE)) {
        sk_raise_TypeError(SK_ERROR_TEXT("arg must be user-type"));
    }
    return (const sk_obj_type_t *)cls;
}

static sk_obj_t object___new__(sk_obj_t cls) {
    const sk_obj_type_t *native_base = nullptr;
    // The call needs somewhere to put the native base, but the answer is not used. __init__ is not
    // run here.
    return sk_obj_new_instance(check_instance_type(cls), &native_base);
}
static SK_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// As a static method it gets no bound self: object.__new__(C) passes C as cls.
static SK_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, SK_ROM_PTR(&object___new___fun_obj));

// The instance's member map, bypassing any user __setattr__/__delattr__.
static sk_map_t *instance_members(sk_obj_t self_in) {
    // Must precede the cast, since other objects have no members field at that place.
    check_instance_type(SK_OBJ_FROM_PTR(sk_obj_get_type(self_in)));
    return &((sk_obj_instance_t *)SK_OBJ_TO_PTR(self_in))->members;
}

static sk_obj_t attr_name_key(sk_obj_t name) {
    if (!sk_obj_is_str(name)) {
        sk_raise_TypeError(nullptr);
    }
    // Member keys have to be qstr words, so a str built at run time is interned first; it then
    // finds the entry made under the same name in source code.
    if (sk_word_is_qstr(name)) {
        return name;
    }
    GET_STR_DATA_LEN(name, data, len);
    return SK_OBJ_NEW_QSTR(qstr_from_strn((const char *)data, len));
}

static sk_obj_t object___setattr__(sk_obj_t self_in, sk_obj_t attr, sk_obj_t value) {
    sk_map_t *members = instance_members(self_in);
    // The lookup returns the slot whether the name is old or new, so one line both adds and
    // overwrites. A bad name raises before the map is touched.
    sk_map_lookup(members, attr_name_key(attr), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static sk_obj_t object___delattr__(sk_obj_t self_in, sk_obj_t attr) {
    sk_map_t *members = instance_members(self_in);
    // Only the instance's own map is searched, so a name found on the class alone raises
    // AttributeError.
    if (sk_map_lookup(members, attr_name_key(attr), SK_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        sk_raise_AttributeError(SK_ERROR_TEXT("no such attribute"));
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const sk_rom_map_elem_t object_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR___init__), SK_ROM_PTR(&object___init___obj)},
    {SK_ROM_QSTR(SK_QSTR___new__), SK_ROM_PTR(&object___new___obj)},
    {SK_ROM_QSTR(SK_QSTR___setattr__), SK_ROM_PTR(&object___setattr___obj)},
    {SK_ROM_QSTR(SK_QSTR___delattr__), SK_ROM_PTR(&object___delattr___obj)},
};
static SK_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

SK_DEFINE_CONST_OBJ_TYPE(sk_type_object, SK_QSTR_object, SK_TYPE_FLAG_NONE, make_new, object_make_new, locals_dict,
                         &object_locals_dict);
