// The importer behind the built-in __import__: built-in modules from the
// firmware's tables, Python source files and package directories found on
// sys.path, relative names, and the cache in sys.modules.
#include <cstring>
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/persistentcode.h"

namespace {

// Removes a module from sys.modules when its loading is left by a raise, so
// that a later import tries again instead of finding a half-run module.
struct module_unload_t {
    nlr_jump_callback_node_t callback;
    qstr name;
};

void module_unload(nlr_jump_callback_node_t *node) {
    module_unload_t *ctx = (module_unload_t *)node;
    sk_map_lookup(&SK_STATE_VM(sk_loaded_modules_dict).map, SK_OBJ_NEW_QSTR(ctx->name),
                  SK_MAP_LOOKUP_REMOVE_IF_FOUND);
}

qstr name_to_qstr(sk_obj_t s) {
    if (sk_word_is_qstr(s)) {
        return SK_OBJ_QSTR_VALUE(s);
    }
    if (!sk_obj_is_str(s)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("expected str, got %s"), sk_obj_get_type_str(s));
    }
    GET_STR_DATA_LEN(s, data, len);
    return qstr_from_strn((const char *)data, len);
}

sk_import_stat_t stat_path(vstr_t *path) {
    return sk_import_stat(vstr_null_terminated_str(path));
}

// Appends suffix to path and reports whether that names a file; on a miss the
// path is put back as it was.
bool stat_file_with(vstr_t *path, const char *suffix) {
    size_t base = path->len;
    vstr_add_str(path, suffix);
    if (stat_path(path) == SK_IMPORT_STAT_FILE) {
        return true;
    }
    path->len = base;
    return false;
}

// A module file: source first, then the compiled form.
bool stat_module_file(vstr_t *path, const char *stem) {
    size_t base = path->len;
    vstr_add_str(path, stem);
    if (stat_file_with(path, ".py") || stat_file_with(path, ".sko")) {
        return true;
    }
    path->len = base;
    return false;
}

// Classifies a candidate module path (no extension). A FILE hit leaves the
// file's full name in path; a DIR hit leaves the directory's name.
sk_import_stat_t stat_module(vstr_t *path) {
    size_t base = path->len;
    if (stat_path(path) == SK_IMPORT_STAT_DIR) {
        bool has_init = stat_module_file(path, "/__init__");
        path->len = base;
        if (!has_init && stat_module_file(path, "")) {
            return SK_IMPORT_STAT_FILE;
        }
        return SK_IMPORT_STAT_DIR;  // with or without initialisation code
    }
    if (stat_module_file(path, "")) {
        return SK_IMPORT_STAT_FILE;
    }
    return SK_IMPORT_STAT_NO_EXIST;
}

void restore_globals_locals(nlr_jump_callback_node_t *node) {
    nlr_jump_callback_node_globals_locals_t *ctx = (nlr_jump_callback_node_globals_locals_t *)node;
    sk_globals_set(ctx->globals);
    sk_locals_set(ctx->locals);
}

// Loads a compiled module into the module's own context (every module made at
// run time is one) and runs its top level with the module's namespace.
void do_load_compiled(sk_obj_t module, qstr file_q) {
    sk_obj_dict_t *globals = sk_obj_module_get_globals(module);
    sk_compiled_module_t cm;
    cm.context = (sk_module_context_t *)SK_OBJ_TO_PTR(module);
    cm.rc = nullptr;
    sk_raw_code_load_file(file_q, &cm);
    sk_obj_dict_store(SK_OBJ_FROM_PTR(globals), SK_OBJ_NEW_QSTR(SK_QSTR___file__), SK_OBJ_NEW_QSTR(file_q));
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = sk_globals_get();
    ctx.locals = sk_locals_get();
    nlr_push_jump_callback(&ctx.callback, restore_globals_locals);
    sk_globals_set(globals);
    sk_locals_set(globals);
    sk_call_function_0(sk_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
    nlr_pop_jump_callback(true);
}

// Runs a module file in the module's namespace.
void do_load(sk_obj_t module, vstr_t *file) {
    qstr file_q = qstr_from_strn(vstr_str(file), vstr_len(file));
    size_t len = vstr_len(file);
    if (len > 4 && memcmp(vstr_str(file) + len - 4, ".sko", 4) == 0) {
        do_load_compiled(module, file_q);
        return;
    }
    sk_obj_dict_t *globals = sk_obj_module_get_globals(module);
    sk_lexer_t *lex = sk_lexer_new_from_file(file_q);
    sk_obj_dict_store(SK_OBJ_FROM_PTR(globals), SK_OBJ_NEW_QSTR(SK_QSTR___file__), SK_OBJ_NEW_QSTR(file_q));
    sk_parse_compile_execute(lex, SK_PARSE_FILE_INPUT, globals, globals);
}

// Creates the module full_name from the hit in path and runs its code. Until
// the code has finished, a raise takes the module out of sys.modules again.
sk_obj_t load_found(qstr full_name, sk_import_stat_t kind, vstr_t *path) {
    sk_obj_t module = sk_obj_new_module(full_name);
    module_unload_t ctx;
    ctx.name = full_name;
    nlr_push_jump_callback(&ctx.callback, module_unload);
    if (kind == SK_IMPORT_STAT_DIR) {
        sk_obj_t dir = SK_OBJ_NEW_QSTR(qstr_from_strn(vstr_str(path), vstr_len(path)));
        sk_store_attr(module, SK_QSTR___path__, dir);
        if (stat_module_file(path, "/__init__")) {
            do_load(module, path);
        }
    } else {
        do_load(module, path);
    }
    // The compiler's temporary memory is garbage now: give it back at once.
    gc_collect();
    nlr_pop_jump_callback(false);
    return module;
}

// The absolute name of a relative import of name at the given level, from the
// importing module's globals.
qstr resolve_relative(qstr name, sk_int_t level, sk_obj_t globals_in) {
    sk_obj_dict_t *globals;
    if (globals_in != SK_NO_OBJ && globals_in != sk_const_none) {
        if (!sk_obj_is_dict_or_ordereddict(globals_in)) {
            sk_raise_TypeError(SK_ERROR_TEXT("globals must be a dict"));
        }
        globals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(globals_in);
    } else {
        globals = sk_globals_get();
    }
    sk_map_elem_t *elem = sk_map_lookup(&globals->map, SK_OBJ_NEW_QSTR(SK_QSTR___name__), SK_MAP_LOOKUP);
    if (elem == nullptr || !sk_obj_is_str(elem->value)) {
        sk_raise_msg(&sk_type_ImportError, SK_ERROR_TEXT("can't perform relative import"));
    }
    GET_STR_DATA_LEN(elem->value, this_name, this_len);
    // A package is its own parent for the first dot.
    if (sk_map_lookup(&globals->map, SK_OBJ_NEW_QSTR(SK_QSTR___path__), SK_MAP_LOOKUP) != nullptr) {
        --level;
    }
    size_t prefix_len = this_len;
    for (; level > 0; --level) {
        while (prefix_len > 0 && this_name[prefix_len - 1] != '.') {
            --prefix_len;
        }
        if (prefix_len == 0) {
            sk_raise_msg(&sk_type_ImportError, SK_ERROR_TEXT("can't perform relative import"));
        }
        --prefix_len;  // the dot
    }
    if (prefix_len == 0) {
        sk_raise_msg(&sk_type_ImportError, SK_ERROR_TEXT("can't perform relative import"));
    }
    size_t name_len;
    const uint8_t *name_data = qstr_data(name, &name_len);
    size_t full_len = prefix_len + (name_len != 0 ? 1 + name_len : 0);
    char *full = (char *)sk_local_alloc(full_len);
    memcpy(full, this_name, prefix_len);
    if (name_len != 0) {
        full[prefix_len] = '.';
        memcpy(full + prefix_len + 1, name_data, name_len);
    }
    qstr q = qstr_from_strn(full, full_len);
    sk_local_free(full);
    return q;
}

// The first component of a dotted name: built in, else a file or directory on
// sys.path, else an extensible built-in module.
sk_obj_t import_top(qstr full_name, qstr component, vstr_t *path) {
    sk_obj_t module = sk_module_get_builtin(component, false);
    if (module != SK_NO_OBJ) {
        return module;
    }
    size_t n_entries;
    sk_obj_t *entries;
    sk_obj_get_array(SK_STATE_VM(sys_mutable)[0], &n_entries, &entries);
    size_t comp_len;
    const char *comp_data = (const char *)qstr_data(component, &comp_len);
    for (size_t i = 0; i < n_entries; ++i) {
        if (!sk_obj_is_str(entries[i])) {
            continue;
        }
        GET_STR_DATA_LEN(entries[i], entry, entry_len);
        vstr_reset(path);
        vstr_add_strn(path, (const char *)entry, entry_len);
        if (entry_len != 0) {
            vstr_add_byte(path, '/');
        }
        vstr_add_strn(path, comp_data, comp_len);
        sk_import_stat_t kind = stat_module(path);
        if (kind != SK_IMPORT_STAT_NO_EXIST) {
            return load_found(full_name, kind, path);
        }
    }
    module = sk_module_get_builtin(component, true);
    if (module != SK_NO_OBJ) {
        return module;
    }
    sk_raise_msg_varg(&sk_type_ImportError, SK_ERROR_TEXT("no module named '%q'"), full_name);
}

// A later component: a submodule of outer.
sk_obj_t import_sub(sk_obj_t outer, qstr full_name, qstr component, vstr_t *path) {
    if (!sk_obj_is_type(outer, &sk_type_module)) {  // something a program put into sys.modules
        sk_raise_msg_varg(&sk_type_ImportError, SK_ERROR_TEXT("no module named '%q'"), full_name);
    }
    sk_obj_dict_t *outer_globals = sk_obj_module_get_globals(outer);
    if (outer_globals->map.is_fixed) {
        // Built-in packages list their submodules among their globals.
        sk_map_elem_t *elem = sk_map_lookup(&outer_globals->map, SK_OBJ_NEW_QSTR(component), SK_MAP_LOOKUP);
        if (elem != nullptr && sk_obj_is_type(elem->value, &sk_type_module)) {
            return elem->value;
        }
    }
    sk_map_elem_t *dir = sk_map_lookup(&outer_globals->map, SK_OBJ_NEW_QSTR(SK_QSTR___path__), SK_MAP_LOOKUP);
    if (dir == nullptr || !sk_obj_is_str(dir->value)) {
        sk_raise_msg_varg(&sk_type_ImportError, SK_ERROR_TEXT("no module named '%q'"), full_name);
    }
    GET_STR_DATA_LEN(dir->value, dir_data, dir_len);
    size_t comp_len;
    const char *comp_data = (const char *)qstr_data(component, &comp_len);
    vstr_reset(path);
    vstr_add_strn(path, (const char *)dir_data, dir_len);
    vstr_add_byte(path, '/');
    vstr_add_strn(path, comp_data, comp_len);
    sk_import_stat_t kind = stat_module(path);
    if (kind == SK_IMPORT_STAT_NO_EXIST) {
        sk_raise_msg_varg(&sk_type_ImportError, SK_ERROR_TEXT("no module named '%q'"), full_name);
    }
    sk_obj_t module = load_found(full_name, kind, path);
    sk_store_attr(outer, component, module);
    return module;
}

}  // namespace

// __import__(name, globals=None, locals=None, fromlist=None, level=0)
sk_obj_t sk_builtin___import___default(size_t n_args, const sk_obj_t *args) {
    sk_obj_t fromlist = n_args > 3 ? args[3] : sk_const_none;
    sk_int_t level = n_args > 4 ? sk_obj_get_int(args[4]) : 0;
    if (level < 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("level must be >= 0"));
    }
    qstr full_name = name_to_qstr(args[0]);
    if (level > 0) {
        full_name = resolve_relative(full_name, level, n_args > 1 ? args[1] : SK_NO_OBJ);
    }
    size_t len;
    const char *name = (const char *)qstr_data(full_name, &len);
    if (len == 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("empty module name"));
    }

    size_t n_path;
    sk_obj_t *path_items;
    sk_obj_get_array(SK_STATE_VM(sys_mutable)[0], &n_path, &path_items);
    bool use_cache = n_path != 0;  // an empty sys.path finds built-in modules only

    vstr_t path;
    vstr_init(&path, 32);
    sk_obj_t top = SK_NO_OBJ, module = SK_NO_OBJ;
    for (size_t end = 0; end <= len; ++end) {
        if (end < len && name[end] != '.') {
            continue;
        }
        size_t start = end;
        while (start > 0 && name[start - 1] != '.') {
            --start;
        }
        // Components become parts of paths: "a..b", "a/b" or a NUL byte name no module.
        if (start == end || memchr(name + start, '/', end - start) != nullptr ||
            memchr(name + start, 0, end - start) != nullptr) {
            sk_raise_msg_varg(&sk_type_ImportError, SK_ERROR_TEXT("no module named '%q'"), full_name);
        }
        qstr prefix = end == len ? full_name : qstr_from_strn(name, end);
        qstr component = qstr_from_strn(name + start, end - start);
        sk_obj_t next = SK_NO_OBJ;
        if (use_cache) {
            sk_map_elem_t *elem =
                sk_map_lookup(&SK_STATE_VM(sk_loaded_modules_dict).map, SK_OBJ_NEW_QSTR(prefix), SK_MAP_LOOKUP);
            if (elem != nullptr) {
                next = elem->value;
            }
        }
        if (next == SK_NO_OBJ) {
            next = module == SK_NO_OBJ ? import_top(prefix, component, &path)
                                       : import_sub(module, prefix, component, &path);
        }
        module = next;
        if (top == SK_NO_OBJ) {
            top = module;
        }
    }
    vstr_clear(&path);
    return fromlist == sk_const_none ? top : module;
}
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin___import___obj, 1, 5, sk_builtin___import___default);
