// The builtins module: the built-in types, constants, exception classes and
// functions found after the globals in every name lookup.
#include "py/runtime.h"
#include "py/builtin.h"

// ---------------------------------------------------------------- classes and imports
static sk_obj_t sk_builtin___build_class__(size_t n_args, const sk_obj_t *args) {
    sk_raise_NotImplementedError(SK_ERROR_TEXT("class definitions are not supported yet"));
}
SK_DEFINE_CONST_FUN_OBJ_VAR(sk_builtin___build_class___obj, 2, sk_builtin___build_class__);

static qstr str_to_qstr(sk_obj_t s) {
    if (sk_word_is_qstr(s)) {
        return SK_OBJ_QSTR_VALUE(s);
    }
    if (!sk_obj_is_str(s)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("expected str, got %s"), sk_obj_get_type_str(s));
    }
    GET_STR_DATA_LEN(s, data, len);
    return qstr_from_strn((const char *)data, len);
}

// The built-in importer knows only the modules of the firmware's tables; the
// file importer replaces this once the file system can be searched.
sk_obj_t sk_builtin___import___default(size_t n_args, const sk_obj_t *args) {
    sk_obj_t fromlist = n_args > 3 ? args[3] : sk_const_none;
    sk_int_t level = n_args > 4 ? sk_obj_get_int(args[4]) : 0;
    if (level < 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("level must be >= 0"));
    }
    qstr full_name = str_to_qstr(args[0]);
    if (level > 0) {
        sk_raise_msg(&sk_type_ImportError, SK_ERROR_TEXT("can't perform relative import"));
    }
    size_t len;
    const uint8_t *name = qstr_data(full_name, &len);
    if (len == 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("empty module name"));
    }
    sk_obj_t top = SK_NO_OBJ, module = SK_NO_OBJ;
    for (size_t start = 0; start <= len;) {
        size_t end = start;
        while (end < len && name[end] != '.') {
            ++end;
        }
        qstr component = qstr_from_strn((const char *)name + start, end - start);
        sk_obj_t next = SK_NO_OBJ;
        if (module == SK_NO_OBJ) {
            next = sk_module_get_builtin(component, false);
            if (next == SK_NO_OBJ) {
                next = sk_module_get_builtin(component, true);
            }
        } else {
            // A submodule of a built-in module is one of its globals.
            sk_obj_dict_t *globals = sk_obj_module_get_globals(module);
            sk_map_elem_t *elem = sk_map_lookup(&globals->map, SK_OBJ_NEW_QSTR(component), SK_MAP_LOOKUP);
            if (elem != nullptr && sk_obj_is_type(elem->value, &sk_type_module)) {
                next = elem->value;
            }
        }
        if (next == SK_NO_OBJ) {
            sk_raise_msg_varg(&sk_type_ImportError, SK_ERROR_TEXT("no module named '%q'"), full_name);
        }
        module = next;
        if (top == SK_NO_OBJ) {
            top = module;
        }
        start = end + 1;
    }
    return fromlist == sk_const_none ? top : module;
}
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin___import___obj, 1, 5, sk_builtin___import___default);

static sk_obj_t sk_builtin___repl_print__(sk_obj_t o) {
    if (o != sk_const_none) {
        sk_obj_print_helper(&sk_sys_stdout_print, o, PRINT_REPR);
        sk_print_str(&sk_sys_stdout_print, "\n");
        sk_store_attr(SK_OBJ_FROM_PTR(const_cast<sk_obj_module_t *>(&sk_module_builtins)), SK_QSTR__, o);
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin___repl_print___obj, sk_builtin___repl_print__);

// ---------------------------------------------------------------- printing
namespace {
// A print sink that writes to a stream object through its protocol record.
struct stream_print_t {
    sk_obj_t stream;
    const sk_stream_p_t *proto;
};
}  // namespace

static void stream_print_strn(void *data, const char *str, size_t len) {
    stream_print_t *sp = (stream_print_t *)data;
    int errcode = 0;
    if (sp->proto->write(sp->stream, str, len, &errcode) == SK_STREAM_ERROR) {
        sk_raise_OSError(errcode);
    }
}

static void print_str_arg(const sk_print_t *print, sk_obj_t s, const char *dflt) {
    if (s == sk_const_none) {
        sk_print_str(print, dflt);
        return;
    }
    if (!sk_obj_is_str(s)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("expected str, got %s"), sk_obj_get_type_str(s));
    }
    GET_STR_DATA_LEN(s, data, len);
    print->print_strn(print->data, (const char *)data, len);
}

static sk_obj_t sk_builtin_print(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_sep, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_end, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_flush, ARG_KIND_BOOL | ARG_FLAG_KW_ONLY, {.u_bool = false}},
        {SK_QSTR_file, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
    };
    sk_arg_val_t vals[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(0, nullptr, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);

    stream_print_t sp = {SK_NO_OBJ, nullptr};
    sk_print_t file_print = {&sp, stream_print_strn};
    const sk_print_t *print = &sk_sys_stdout_print;
    sk_obj_t file = vals[ARG_file].u_obj;
    if (file != sk_const_none) {
        sp.stream = file;
        sp.proto = (const sk_stream_p_t *)sk_proto_get(0, file);
        if (sp.proto == nullptr || sp.proto->write == nullptr) {
            sk_raise_OSError_msg(SK_ERROR_TEXT("stream operation not supported"));
        }
        print = &file_print;
    }
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            print_str_arg(print, vals[ARG_sep].u_obj, " ");
        }
        sk_obj_print_helper(print, pos_args[i], PRINT_STR);
    }
    print_str_arg(print, vals[ARG_end].u_obj, "\n");
    if (vals[ARG_flush].u_bool && sp.proto != nullptr && sp.proto->ioctl != nullptr) {
        int errcode = 0;
        if (sp.proto->ioctl(file, SK_STREAM_FLUSH, 0, &errcode) == SK_STREAM_ERROR) {
            sk_raise_OSError(errcode);
        }
    }
    return sk_const_none;
}
SK_DEFINE_CONST_FUN_OBJ_KW(sk_builtin_print_obj, 0, sk_builtin_print);

static sk_obj_t sk_builtin_repr(sk_obj_t o) {
    vstr_t vstr;
    sk_print_t print;
    vstr_init_print(&vstr, 16, &print);
    sk_obj_print_helper(&print, o, PRINT_REPR);
    return sk_obj_new_str_from_utf8_vstr(&vstr);
}
SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_repr_obj, sk_builtin_repr);

// ---------------------------------------------------------------- objects and types
static sk_obj_t sk_builtin_abs(sk_obj_t o) { return sk_unary_op(SK_UNARY_OP_ABS, o); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_abs_obj, sk_builtin_abs);

static sk_obj_t sk_builtin_callable(sk_obj_t o) { return sk_obj_new_bool(sk_obj_is_callable(o)); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_callable_obj, sk_builtin_callable);

static sk_obj_t sk_builtin_hash(sk_obj_t o) { return sk_unary_op(SK_UNARY_OP_HASH, o); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_hash_obj, sk_builtin_hash);

static sk_obj_t sk_builtin_id(sk_obj_t o) { return sk_obj_id(o); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_id_obj, sk_builtin_id);

static sk_obj_t sk_builtin_len(sk_obj_t o) { return sk_obj_len(o); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_len_obj, sk_builtin_len);

static sk_obj_t sk_builtin_isinstance(sk_obj_t o, sk_obj_t classinfo) {
    return sk_obj_new_bool(sk_obj_is_subclass(SK_OBJ_FROM_PTR(sk_obj_get_type(o)), classinfo));
}
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_isinstance_obj, sk_builtin_isinstance);

static sk_obj_t sk_builtin_issubclass(sk_obj_t cls, sk_obj_t classinfo) {
    if (!sk_obj_is_type(cls, &sk_type_type)) {
        sk_raise_TypeError(SK_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return sk_obj_new_bool(sk_obj_is_subclass(cls, classinfo));
}
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_issubclass_obj, sk_builtin_issubclass);

static sk_obj_t sk_builtin_getattr(size_t n_args, const sk_obj_t *args) {
    qstr attr = str_to_qstr(args[1]);
    sk_obj_t dest[2];
    if (n_args == 3) {
        sk_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == SK_NO_OBJ) {
            return args[2];
        }
    } else {
        sk_load_method(args[0], attr, dest);
    }
    return dest[1] == SK_NO_OBJ ? dest[0] : sk_obj_new_bound_meth(dest[0], dest[1]);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_getattr_obj, 2, 3, sk_builtin_getattr);

static sk_obj_t sk_builtin_setattr(sk_obj_t o, sk_obj_t name, sk_obj_t value) {
    sk_store_attr(o, str_to_qstr(name), value);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_3(sk_builtin_setattr_obj, sk_builtin_setattr);

static sk_obj_t sk_builtin_delattr(sk_obj_t o, sk_obj_t name) {
    sk_store_attr(o, str_to_qstr(name), SK_NO_OBJ);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_delattr_obj, sk_builtin_delattr);

static sk_obj_t sk_builtin_hasattr(sk_obj_t o, sk_obj_t name) {
    sk_obj_t dest[2];
    sk_load_method_protected(o, str_to_qstr(name), dest, false);
    return sk_obj_new_bool(dest[0] != SK_NO_OBJ);
}
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_hasattr_obj, sk_builtin_hasattr);

static sk_obj_t sk_builtin_globals(void) { return SK_OBJ_FROM_PTR(sk_globals_get()); }
static SK_DEFINE_CONST_FUN_OBJ_0(sk_builtin_globals_obj, sk_builtin_globals);

static sk_obj_t sk_builtin_locals(void) { return SK_OBJ_FROM_PTR(sk_locals_get()); }
static SK_DEFINE_CONST_FUN_OBJ_0(sk_builtin_locals_obj, sk_builtin_locals);

// ---------------------------------------------------------------- iteration
static sk_obj_t sk_builtin_iter(sk_obj_t o) { return sk_getiter(o, nullptr); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_iter_obj, sk_builtin_iter);

static sk_obj_t sk_builtin_next(sk_obj_t o) {
    sk_obj_t ret = sk_iternext_allow_raise(o);
    if (ret == SK_NO_OBJ) {
        sk_raise_StopIteration(SK_STATE_THREAD(stop_iteration_arg));
    }
    return ret;
}
SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_next_obj, sk_builtin_next);

static sk_obj_t sk_builtin_all(sk_obj_t o) {
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(o, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        if (!sk_obj_is_true(item)) {
            return sk_const_false;
        }
    }
    return sk_const_true;
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_all_obj, sk_builtin_all);

static sk_obj_t sk_builtin_any(sk_obj_t o) {
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(o, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        if (sk_obj_is_true(item)) {
            return sk_const_true;
        }
    }
    return sk_const_false;
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_any_obj, sk_builtin_any);

static sk_obj_t sk_builtin_sum(size_t n_args, const sk_obj_t *args) {
    sk_obj_t value = n_args > 1 ? args[1] : SK_OBJ_NEW_SMALL_INT(0);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(args[0], &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        value = sk_binary_op(SK_BINARY_OP_ADD, value, item);
    }
    return value;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_sum_obj, 1, 2, sk_builtin_sum);

// The first of equal items wins: an item replaces the best only if strictly better.
static sk_obj_t min_max(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs, sk_binary_op_t op) {
    enum { ARG_key, ARG_default };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_key, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_default, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_NO_OBJ}},
    };
    sk_arg_val_t vals[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(0, nullptr, kwargs, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);
    sk_obj_t key_fn = vals[ARG_key].u_obj;
    sk_obj_t best_key = SK_NO_OBJ, best_obj = SK_NO_OBJ;
    auto consider = [&](sk_obj_t item) {
        sk_obj_t k = key_fn == sk_const_none ? item : sk_call_function_1(key_fn, item);
        if (best_obj == SK_NO_OBJ || sk_binary_op(op, k, best_key) == sk_const_true) {
            best_key = k;
            best_obj = item;
        }
    };
    if (n_args == 1) {
        sk_obj_iter_buf_t iter_buf;
        sk_obj_t iter = sk_getiter(args[0], &iter_buf);
        sk_obj_t item;
        while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
            consider(item);
        }
        if (best_obj == SK_NO_OBJ) {
            if (vals[ARG_default].u_obj == SK_NO_OBJ) {
                sk_raise_ValueError(SK_ERROR_TEXT("arg is an empty sequence"));
            }
            return vals[ARG_default].u_obj;
        }
    } else {
        for (size_t i = 0; i < n_args; i++) {
            consider(args[i]);
        }
    }
    return best_obj;
}

static sk_obj_t sk_builtin_max(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    return min_max(n_args, args, kwargs, SK_BINARY_OP_MORE);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(sk_builtin_max_obj, 1, sk_builtin_max);

static sk_obj_t sk_builtin_min(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    return min_max(n_args, args, kwargs, SK_BINARY_OP_LESS);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(sk_builtin_min_obj, 1, sk_builtin_min);

static sk_obj_t sk_builtin_sorted(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    if (n_args > 1) {
        sk_raise_TypeError(SK_ERROR_TEXT("must use keyword argument for key function"));
    }
    sk_obj_t list = sk_obj_new_list(0, nullptr);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(args[0], &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        sk_obj_list_append(list, item);
    }
    sk_obj_list_sort(1, &list, kwargs);
    return list;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(sk_builtin_sorted_obj, 1, sk_builtin_sorted);

// ---------------------------------------------------------------- numbers and characters
static sk_obj_t sk_builtin_divmod(sk_obj_t a, sk_obj_t b) { return sk_binary_op(SK_BINARY_OP_DIVMOD, a, b); }
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_divmod_obj, sk_builtin_divmod);

static sk_obj_t sk_builtin_pow(size_t n_args, const sk_obj_t *args) {
    if (n_args == 3) {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("3-arg pow() not supported"));
    }
    return sk_binary_op(SK_BINARY_OP_POWER, args[0], args[1]);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_pow_obj, 2, 3, sk_builtin_pow);

static sk_obj_t sk_builtin_chr(sk_obj_t o) {
    sk_int_t c = sk_obj_get_int(o);
    if (c < 0 || c > 0x10FFFF) {
        sk_raise_ValueError(SK_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    char buf[4];
    size_t len;
    if (c < 0x80) {
        buf[0] = (char)c;
        len = 1;
    } else if (c < 0x800) {
        buf[0] = (char)(0xC0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3F));
        len = 2;
    } else if (c < 0x10000) {
        buf[0] = (char)(0xE0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (c & 0x3F));
        len = 3;
    } else {
        buf[0] = (char)(0xF0 | (c >> 18));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[3] = (char)(0x80 | (c & 0x3F));
        len = 4;
    }
    return SK_OBJ_NEW_QSTR(qstr_from_strn(buf, len));
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_chr_obj, sk_builtin_chr);

static sk_obj_t sk_builtin_ord(sk_obj_t o) {
    size_t len;
    if (sk_obj_is_str(o)) {
        GET_STR_DATA_LEN(o, data, n_bytes);
        len = utf8_charlen(data, n_bytes);
        if (len == 1) {
            return SK_OBJ_NEW_SMALL_INT(utf8_get_char(data));
        }
    } else {
        sk_buffer_info_t info;
        sk_get_buffer_raise(o, &info, SK_BUFFER_READ);
        len = info.len;
        if (len == 1) {
            return SK_OBJ_NEW_SMALL_INT(((const uint8_t *)info.buf)[0]);
        }
    }
    sk_raise_TypeError_varg(SK_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_ord_obj, sk_builtin_ord);

// ---------------------------------------------------------------- the table
// The order is the builtins module's fixed order; a name whose object does not
// exist yet is left out and goes in at its place when it lands.
static const sk_rom_map_elem_t sk_module_builtins_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_builtins)},
    {SK_ROM_QSTR(SK_QSTR___build_class__), SK_ROM_PTR(&sk_builtin___build_class___obj)},
    {SK_ROM_QSTR(SK_QSTR___import__), SK_ROM_PTR(&sk_builtin___import___obj)},
    {SK_ROM_QSTR(SK_QSTR___repl_print__), SK_ROM_PTR(&sk_builtin___repl_print___obj)},

    {SK_ROM_QSTR(SK_QSTR_bool), SK_ROM_PTR(&sk_type_bool)},
    {SK_ROM_QSTR(SK_QSTR_bytes), SK_ROM_PTR(&sk_type_bytes)},
    // bytearray
    {SK_ROM_QSTR(SK_QSTR_complex), SK_ROM_PTR(&sk_type_complex)},
    {SK_ROM_QSTR(SK_QSTR_dict), SK_ROM_PTR(&sk_type_dict)},
    // enumerate, filter
    {SK_ROM_QSTR(SK_QSTR_float), SK_ROM_PTR(&sk_type_float)},
    {SK_ROM_QSTR(SK_QSTR_frozenset), SK_ROM_PTR(&sk_type_frozenset)},
    {SK_ROM_QSTR(SK_QSTR_int), SK_ROM_PTR(&sk_type_int)},
    {SK_ROM_QSTR(SK_QSTR_list), SK_ROM_PTR(&sk_type_list)},
    // map, memoryview
    {SK_ROM_QSTR(SK_QSTR_object), SK_ROM_PTR(&sk_type_object)},
    {SK_ROM_QSTR(SK_QSTR_property), SK_ROM_PTR(&sk_type_property)},
    {SK_ROM_QSTR(SK_QSTR_range), SK_ROM_PTR(&sk_type_range)},
    // reversed
    {SK_ROM_QSTR(SK_QSTR_set), SK_ROM_PTR(&sk_type_set)},
    {SK_ROM_QSTR(SK_QSTR_slice), SK_ROM_PTR(&sk_type_slice)},
    {SK_ROM_QSTR(SK_QSTR_str), SK_ROM_PTR(&sk_type_str)},
    // super
    {SK_ROM_QSTR(SK_QSTR_tuple), SK_ROM_PTR(&sk_type_tuple)},
    {SK_ROM_QSTR(SK_QSTR_type), SK_ROM_PTR(&sk_type_type)},
    // zip
    {SK_ROM_QSTR(SK_QSTR_classmethod), SK_ROM_PTR(&sk_type_classmethod)},
    {SK_ROM_QSTR(SK_QSTR_staticmethod), SK_ROM_PTR(&sk_type_staticmethod)},

    {SK_ROM_QSTR(SK_QSTR_Ellipsis), SK_ROM_PTR(&sk_const_ellipsis_obj)},
    {SK_ROM_QSTR(SK_QSTR_NotImplemented), SK_ROM_PTR(&sk_const_notimplemented_obj)},

    {SK_ROM_QSTR(SK_QSTR_abs), SK_ROM_PTR(&sk_builtin_abs_obj)},
    {SK_ROM_QSTR(SK_QSTR_all), SK_ROM_PTR(&sk_builtin_all_obj)},
    {SK_ROM_QSTR(SK_QSTR_any), SK_ROM_PTR(&sk_builtin_any_obj)},
    // bin
    {SK_ROM_QSTR(SK_QSTR_callable), SK_ROM_PTR(&sk_builtin_callable_obj)},
    // compile
    {SK_ROM_QSTR(SK_QSTR_chr), SK_ROM_PTR(&sk_builtin_chr_obj)},
    {SK_ROM_QSTR(SK_QSTR_delattr), SK_ROM_PTR(&sk_builtin_delattr_obj)},
    // dir
    {SK_ROM_QSTR(SK_QSTR_divmod), SK_ROM_PTR(&sk_builtin_divmod_obj)},
    // eval, exec
    {SK_ROM_QSTR(SK_QSTR_getattr), SK_ROM_PTR(&sk_builtin_getattr_obj)},
    {SK_ROM_QSTR(SK_QSTR_setattr), SK_ROM_PTR(&sk_builtin_setattr_obj)},
    {SK_ROM_QSTR(SK_QSTR_globals), SK_ROM_PTR(&sk_builtin_globals_obj)},
    {SK_ROM_QSTR(SK_QSTR_hasattr), SK_ROM_PTR(&sk_builtin_hasattr_obj)},
    {SK_ROM_QSTR(SK_QSTR_hash), SK_ROM_PTR(&sk_builtin_hash_obj)},
    // help, hex
    {SK_ROM_QSTR(SK_QSTR_id), SK_ROM_PTR(&sk_builtin_id_obj)},
    // input
    {SK_ROM_QSTR(SK_QSTR_isinstance), SK_ROM_PTR(&sk_builtin_isinstance_obj)},
    {SK_ROM_QSTR(SK_QSTR_issubclass), SK_ROM_PTR(&sk_builtin_issubclass_obj)},
    {SK_ROM_QSTR(SK_QSTR_iter), SK_ROM_PTR(&sk_builtin_iter_obj)},
    {SK_ROM_QSTR(SK_QSTR_len), SK_ROM_PTR(&sk_builtin_len_obj)},
    {SK_ROM_QSTR(SK_QSTR_locals), SK_ROM_PTR(&sk_builtin_locals_obj)},
    {SK_ROM_QSTR(SK_QSTR_max), SK_ROM_PTR(&sk_builtin_max_obj)},
    {SK_ROM_QSTR(SK_QSTR_min), SK_ROM_PTR(&sk_builtin_min_obj)},
    {SK_ROM_QSTR(SK_QSTR_next), SK_ROM_PTR(&sk_builtin_next_obj)},
    // oct, open
    {SK_ROM_QSTR(SK_QSTR_ord), SK_ROM_PTR(&sk_builtin_ord_obj)},
    {SK_ROM_QSTR(SK_QSTR_pow), SK_ROM_PTR(&sk_builtin_pow_obj)},
    {SK_ROM_QSTR(SK_QSTR_print), SK_ROM_PTR(&sk_builtin_print_obj)},
    {SK_ROM_QSTR(SK_QSTR_repr), SK_ROM_PTR(&sk_builtin_repr_obj)},
    // round
    {SK_ROM_QSTR(SK_QSTR_sorted), SK_ROM_PTR(&sk_builtin_sorted_obj)},
    {SK_ROM_QSTR(SK_QSTR_sum), SK_ROM_PTR(&sk_builtin_sum_obj)},

    {SK_ROM_QSTR(SK_QSTR_BaseException), SK_ROM_PTR(&sk_type_BaseException)},
    {SK_ROM_QSTR(SK_QSTR_ArithmeticError), SK_ROM_PTR(&sk_type_ArithmeticError)},
    {SK_ROM_QSTR(SK_QSTR_AssertionError), SK_ROM_PTR(&sk_type_AssertionError)},
    {SK_ROM_QSTR(SK_QSTR_AttributeError), SK_ROM_PTR(&sk_type_AttributeError)},
    {SK_ROM_QSTR(SK_QSTR_BrokenPipeError), SK_ROM_PTR(&sk_type_BrokenPipeError)},
    {SK_ROM_QSTR(SK_QSTR_ConnectionError), SK_ROM_PTR(&sk_type_ConnectionError)},
    {SK_ROM_QSTR(SK_QSTR_EOFError), SK_ROM_PTR(&sk_type_EOFError)},
    {SK_ROM_QSTR(SK_QSTR_Exception), SK_ROM_PTR(&sk_type_Exception)},
    {SK_ROM_QSTR(SK_QSTR_FutureWarning), SK_ROM_PTR(&sk_type_FutureWarning)},
    {SK_ROM_QSTR(SK_QSTR_GeneratorExit), SK_ROM_PTR(&sk_type_GeneratorExit)},
    {SK_ROM_QSTR(SK_QSTR_ImportError), SK_ROM_PTR(&sk_type_ImportError)},
    {SK_ROM_QSTR(SK_QSTR_IndentationError), SK_ROM_PTR(&sk_type_IndentationError)},
    {SK_ROM_QSTR(SK_QSTR_IndexError), SK_ROM_PTR(&sk_type_IndexError)},
    {SK_ROM_QSTR(SK_QSTR_KeyboardInterrupt), SK_ROM_PTR(&sk_type_KeyboardInterrupt)},
    {SK_ROM_QSTR(SK_QSTR_ReloadException), SK_ROM_PTR(&sk_type_ReloadException)},
    {SK_ROM_QSTR(SK_QSTR_KeyError), SK_ROM_PTR(&sk_type_KeyError)},
    {SK_ROM_QSTR(SK_QSTR_LookupError), SK_ROM_PTR(&sk_type_LookupError)},
    {SK_ROM_QSTR(SK_QSTR_MemoryError), SK_ROM_PTR(&sk_type_MemoryError)},
    {SK_ROM_QSTR(SK_QSTR_NameError), SK_ROM_PTR(&sk_type_NameError)},
    {SK_ROM_QSTR(SK_QSTR_NotImplementedError), SK_ROM_PTR(&sk_type_NotImplementedError)},
    {SK_ROM_QSTR(SK_QSTR_OSError), SK_ROM_PTR(&sk_type_OSError)},
    {SK_ROM_QSTR(SK_QSTR_OverflowError), SK_ROM_PTR(&sk_type_OverflowError)},
    {SK_ROM_QSTR(SK_QSTR_RuntimeError), SK_ROM_PTR(&sk_type_RuntimeError)},
    {SK_ROM_QSTR(SK_QSTR_StopAsyncIteration), SK_ROM_PTR(&sk_type_StopAsyncIteration)},
    {SK_ROM_QSTR(SK_QSTR_StopIteration), SK_ROM_PTR(&sk_type_StopIteration)},
    {SK_ROM_QSTR(SK_QSTR_SyntaxError), SK_ROM_PTR(&sk_type_SyntaxError)},
    {SK_ROM_QSTR(SK_QSTR_SystemExit), SK_ROM_PTR(&sk_type_SystemExit)},
    {SK_ROM_QSTR(SK_QSTR_TimeoutError), SK_ROM_PTR(&sk_type_TimeoutError)},
    {SK_ROM_QSTR(SK_QSTR_TypeError), SK_ROM_PTR(&sk_type_TypeError)},
    {SK_ROM_QSTR(SK_QSTR_UnicodeError), SK_ROM_PTR(&sk_type_UnicodeError)},
    {SK_ROM_QSTR(SK_QSTR_ValueError), SK_ROM_PTR(&sk_type_ValueError)},
    {SK_ROM_QSTR(SK_QSTR_Warning), SK_ROM_PTR(&sk_type_Warning)},
    {SK_ROM_QSTR(SK_QSTR_ZeroDivisionError), SK_ROM_PTR(&sk_type_ZeroDivisionError)},
};
SK_DEFINE_CONST_DICT(sk_module_builtins_globals, sk_module_builtins_globals_table);

const sk_obj_module_t sk_module_builtins = {{&sk_type_module}, (sk_obj_dict_t *)&sk_module_builtins_globals};
