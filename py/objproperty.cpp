// property: a getter, setter and deleter bound to an attribute name of a class.
#include "py/runtime.h"

// Keeps the three functions of a property in one array: proxy[0] reads, proxy[1] writes and
// proxy[2] deletes, with None for one not given. The methods getter, setter and deleter return a
// changed copy, so each step of a decorator chain yields a new property. Nothing here calls the
// functions; sk_obj_property_get hands the array to the code that does.
static sk_obj_t property_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    // These indexes pick results out of vals, so they must follow the order of allowed_args.
    enum { ARG_fget, ARG_fset, ARG_fdel, ARG_doc };
    // The three functions are positional-only: the empty name matches no keyword.
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_doc, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
    };
    sk_arg_val_t vals[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all_kw_array(n_args, n_kw, args, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);
    sk_obj_property_t *o = sk_obj_malloc(sk_obj_property_t, type);
    o->proxy[0] = vals[ARG_fget].u_obj;
    o->proxy[1] = vals[ARG_fset].u_obj;
    o->proxy[2] = vals[ARG_fdel].u_obj;
    // doc is accepted and dropped
    return SK_OBJ_FROM_PTR(o);
}

// Works on a copy so that a class still holding the old property keeps its behaviour. which is not
// checked and must be 0, 1 or 2.
static sk_obj_t property_replace(sk_obj_t self_in, size_t which, sk_obj_t fun) {
    sk_obj_property_t *p2 = sk_obj_malloc(sk_obj_property_t, &sk_type_property);
    *p2 = *(sk_obj_property_t *)SK_OBJ_TO_PTR(self_in);
    // Has to follow the whole-record copy above, which would otherwise overwrite the new function
    // with the old one.
    p2->proxy[which] = fun;
    return SK_OBJ_FROM_PTR(p2);
}

static sk_obj_t property_getter(sk_obj_t self_in, sk_obj_t getter) { return property_replace(self_in, 0, getter); }
static SK_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static sk_obj_t property_setter(sk_obj_t self_in, sk_obj_t setter) { return property_replace(self_in, 1, setter); }
static SK_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static sk_obj_t property_deleter(sk_obj_t self_in, sk_obj_t deleter) { return property_replace(self_in, 2, deleter); }
static SK_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const sk_rom_map_elem_t property_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_getter), SK_ROM_PTR(&property_getter_obj)},
    {SK_ROM_QSTR(SK_QSTR_setter), SK_ROM_PTR(&property_setter_obj)},
    {SK_ROM_QSTR(SK_QSTR_deleter), SK_ROM_PTR(&property_deleter_obj)},
};
static SK_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

SK_DEFINE_CONST_OBJ_TYPE(sk_type_property, SK_QSTR_property, SK_TYPE_FLAG_NONE, make_new, property_make_new,
                         locals_dict, &property_locals_dict);

const sk_obj_t *sk_obj_property_get(sk_obj_t self_in, size_t *n_proxy) {
    *n_proxy = 3;
    // Points into the property itself, not at a copy. The type is not checked, so self_in must
    // already be known to be a property.
    return ((const sk_obj_property_t *)SK_OBJ_TO_PTR(self_in))->proxy;
}
