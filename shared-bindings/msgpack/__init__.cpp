// The msgpack module: pack and unpack on streams, and the ExtType value.
#include "py/runtime.h"
#include "shared-module/msgpack/__init__.h"

// ---------------------------------------------------------------- ExtType

static sk_obj_t msgpack_exttype_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const sk_obj_t *all_args) {
    // These indexes must follow the order of allowed_args, because the parser fills args by
    // position in that table.
    enum { ARG_code, ARG_data };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_code, SK_ARG_INT | SK_ARG_REQUIRED, {.u_int = 0}},
        {SK_QSTR_data, SK_ARG_OBJ | SK_ARG_REQUIRED, {.u_obj = SK_NO_OBJ}},
    };
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all_kw_array(n_args, n_kw, all_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);
    // MessagePack reserves negative type codes for itself, which leaves 0 to 127 for applications;
    // -1 or 128 is refused before an object is made.
    sk_int_t code = sk_arg_validate_int_range(args[ARG_code].u_int, 0, 127, SK_QSTR_code);
    return mod_msgpack_new_exttype(code, args[ARG_data].u_obj);
}

// One handler serves load, store and delete, told apart by dest. An empty dest[0] asks for a load,
// and the result goes back in the same slot. The sentinel in dest[0] means a store of dest[1], or
// a delete when dest[1] is empty.
static void msgpack_exttype_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    mod_msgpack_extype_obj_t *self = (mod_msgpack_extype_obj_t *)SK_OBJ_TO_PTR(self_in);
    // Other names leave dest untouched, which tells the caller that nothing was handled here.
    if (attr != SK_QSTR_code && attr != SK_QSTR_data) {
        return;
    }
    if (dest[0] == SK_NO_OBJ) {
        dest[0] = attr == SK_QSTR_code ? SK_OBJ_NEW_SMALL_INT(self->code) : self->data;
        return;
    }
    if (dest[0] != SK_SENTINEL_OBJ || dest[1] == SK_NO_OBJ) {
        return;  // neither attribute can be deleted
    }
    if (attr == SK_QSTR_code) {
        // The same range as in the constructor applies. The field is assigned after the check, so
        // a refused store keeps the old code.
        sk_int_t code = sk_obj_get_int(dest[1]);
        if (code < 0 || code > 127) {
            sk_raise_AttributeError(SK_ERROR_TEXT("code outside 0-127"));
        }
        self->code = code;
    } else {
        // Any object is accepted as data here; its type is not checked.
        self->data = dest[1];
    }
    // Clearing dest[0] reports the store as done.
    dest[0] = SK_NO_OBJ;
}

SK_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, SK_QSTR_ExtType, SK_TYPE_FLAG_NONE, make_new,
                         msgpack_exttype_make_new, attr, msgpack_exttype_attr);

// ---------------------------------------------------------------- pack / unpack

// Hooks must be Python functions or bound methods.
static sk_obj_t msgpack_check_hook(sk_obj_t hook, qstr arg_name) {
    // None from Python becomes SK_NO_OBJ, the form in which both pack and unpack pass on the
    // absence of a hook.
    if (hook == sk_const_none) {
        return SK_NO_OBJ;
    }
    // The test goes by the name of the hook's type, not by whether it can be called, so a class or
    // an instance with a __call__ method is refused.
    qstr type_name = sk_obj_get_type(hook)->name;
    if (type_name != SK_QSTR_function && type_name != SK_QSTR_bound_method) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q must be a function or a bound method"), arg_name);
    }
    return hook;
}

// pack(obj, stream, *, default=None)
static sk_obj_t msgpack_pack(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_default };
    // The order must match the enum above. The default handler can be given by keyword only.
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_obj, SK_ARG_OBJ | SK_ARG_REQUIRED, {.u_obj = SK_NO_OBJ}},
        {SK_QSTR_stream, SK_ARG_OBJ | SK_ARG_REQUIRED, {.u_obj = SK_NO_OBJ}},
        {SK_QSTR_default, SK_ARG_OBJ | SK_ARG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
    };
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args, pos_args, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The hook is checked before packing starts, so a bad one raises with nothing written to the
    // stream.
    sk_obj_t handler = msgpack_check_hook(args[ARG_default].u_obj, SK_QSTR_default);
    shared_module_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, handler);
    // The packed bytes go to the stream, so there is no value to hand back.
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 2, msgpack_pack);

// unpack(stream, *, ext_hook=None, use_list=True)
static sk_obj_t msgpack_unpack(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_stream, SK_ARG_OBJ | SK_ARG_REQUIRED, {.u_obj = SK_NO_OBJ}},
        {SK_QSTR_ext_hook, SK_ARG_OBJ | SK_ARG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_use_list, SK_ARG_BOOL | SK_ARG_KW_ONLY, {.u_bool = true}},
    };
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args, pos_args, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);
    // As in pack, a bad hook raises before the stream is read, so no input is consumed.
    sk_obj_t hook = msgpack_check_hook(args[ARG_ext_hook].u_obj, SK_QSTR_ext_hook);
    return shared_module_msgpack_unpack(args[ARG_stream].u_obj, hook, args[ARG_use_list].u_bool);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 1, msgpack_unpack);

// ExtType maps to the type object itself, so calling msgpack.ExtType(code, data) runs
// msgpack_exttype_make_new.
static const sk_rom_map_elem_t msgpack_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_msgpack)},
    {SK_ROM_QSTR(SK_QSTR_ExtType), SK_ROM_PTR(&mod_msgpack_exttype_type)},
    {SK_ROM_QSTR(SK_QSTR_pack), SK_ROM_PTR(&msgpack_pack_obj)},
    {SK_ROM_QSTR(SK_QSTR_unpack), SK_ROM_PTR(&msgpack_unpack_obj)},
};
static SK_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

// Without a prior extern declaration, a const object at namespace scope would be local to this
// translation unit in C++.
extern const sk_obj_module_t msgpack_module;  // external linkage for the module table
SK_DEFINE_MODULE(msgpack_module, msgpack_module_globals);
SK_REGISTER_MODULE(SK_QSTR_msgpack, msgpack_module);
