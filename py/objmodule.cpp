// Module objects, their attribute rules, the built-in module tables, and the
// interpreter's own small modules: sys, skerrow, __future__ and __main__.
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/objattrtuple.h"
#include "py/objexcept.h"
#include "py/emitglue.h"
#include "py/persistentcode.h"
#include "py/stream.h"
#include "supervisor/shared/supervisor.h"
#include "genhdr/moduledefs.generated.h"

// ---------------------------------------------------------------- the module type
static void print_str_word(const sk_print_t *print, sk_obj_t s) {
    // After a program assigns to a module's globals, __name__ or __file__ may hold any object.
    // Anything but a str adds no text, so a module whose __name__ is 5 prints as <module ''>
    // instead of raising while printing.
    if (!sk_obj_is_str(s)) {
        return;
    }
    GET_STR_DATA_LEN(s, data, len);
    print->print_strn(print->data, (const char *)data, len);
}

// Gives the live table slot, or nullptr when the name is absent; a lookup here does not add an
// entry.
static sk_map_elem_t *globals_lookup(sk_obj_dict_t *globals, qstr attr) {
    return sk_map_lookup(&globals->map, SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP);
}

static void module_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_module_t *self = (sk_obj_module_t *)SK_OBJ_TO_PTR(self_in);
    sk_map_elem_t *name = globals_lookup(self->globals, SK_QSTR___name__);
    sk_map_elem_t *file = globals_lookup(self->globals, SK_QSTR___file__);
    sk_print_str(print, "<module '");
    if (name != nullptr) {
        print_str_word(print, name->value);
    }
    // This piece closes the quote opened before the name and opens one for the path. The last "'>"
    // then closes whichever quote is open: <module 'a'> or <module 'a' from 'a.py'>.
    if (file != nullptr) {
        sk_print_str(print, "' from '");
        print_str_word(print, file->value);
    }
    sk_print_str(print, "'>");
}

// sys members that are not in its constant table: path can be replaced.
static const uint16_t sys_mutable_keys[] = {SK_QSTR_path, SK_QSTR_NULL};

// Takes the sys names that its constant table lacks. A store or delete of maxsize skips the first
// test, matches no key in sys_mutable_keys and leaves dest as it was, which the caller sees as a
// refusal.
static void sys_attr(qstr attr, sk_obj_t *dest) {
    if (attr == SK_QSTR_maxsize && dest[0] == SK_NO_OBJ) {
        dest[0] = sk_obj_new_int_from_uint(0x7fffffff);  // does not fit a small int
        return;
    }
    sk_module_generic_attr(attr, dest, sys_mutable_keys, SK_STATE_VM(sys_mutable));
}

// On entry dest[0] == SK_NO_OBJ asks for a load, and the value is left in dest[0]. Otherwise
// dest[1] is the value to store, or SK_NO_OBJ to delete, and success is reported by setting
// dest[0] to SK_NO_OBJ. Returning with dest untouched means that the request failed, so each early
// return below without a write is a refusal.
static void module_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    sk_obj_module_t *self = (sk_obj_module_t *)SK_OBJ_TO_PTR(self_in);
    if (dest[0] == SK_NO_OBJ) {
        sk_map_elem_t *elem = globals_lookup(self->globals, attr);
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        // Checked after the globals, so a global that is itself called __dict__ wins. The word
        // handed out is the module's own dict, and changes made through it change the module.
        if (attr == SK_QSTR___dict__) {
            dest[0] = SK_OBJ_FROM_PTR(self->globals);
            return;
        }
        // If the missing name is __getattr__ itself, the lookup above has already shown that there
        // is no hook, so a second search is pointless.
        if (attr != SK_QSTR___getattr__) {
            sk_map_elem_t *getattr = globals_lookup(self->globals, SK_QSTR___getattr__);
            if (getattr != nullptr) {
                // The hook is a plain function of the module: it gets the attribute name alone,
                // with no module argument, and its result becomes the attribute's value.
                dest[0] = sk_call_function_1(getattr->value, SK_OBJ_NEW_QSTR(attr));
                return;
            }
        }
        // Reached only when the constant table has no such name. A key in sys_mutable_keys must
        // therefore stay out of that table, or loads would keep finding the constant while stores
        // went to the VM state.
        if (self == &sk_module_sys) {
            sys_attr(attr, dest);
        }
        return;
    }
    sk_obj_dict_t *dict = self->globals;
    // A fixed map is a constant table and cannot be written, so the change has to be redirected or
    // refused before the code below touches dict.
    if (dict->map.is_fixed) {
        if (dict == &sk_module_builtins_globals) {
            // Run-time additions to builtins live in the override dict.
            if (SK_STATE_VM(sk_module_builtins_override_dict) == nullptr) {
                // Made on the first store or delete. The constant table stays as it is, so
                // deleting a built-in name that was not added at run time finds nothing and fails.
                SK_STATE_VM(sk_module_builtins_override_dict) = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(1));
            }
            dict = SK_STATE_VM(sk_module_builtins_override_dict);
        } else if (self == &sk_module_sys) {
            sys_attr(attr, dest);
            return;
        } else {
            return;  // other built-in modules refuse
        }
    }
    if (dest[1] == SK_NO_OBJ) {
        // A missing name leaves dest[0] set, and the caller can then report that there was nothing
        // to delete.
        if (sk_map_lookup(&dict->map, SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            return;
        }
    } else {
        sk_obj_dict_store(SK_OBJ_FROM_PTR(dict), SK_OBJ_NEW_QSTR(attr), dest[1]);
    }
    dest[0] = SK_NO_OBJ;
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_module, SK_QSTR_module, SK_TYPE_FLAG_NONE, print, module_print, attr, module_attr);

// Returns the module already registered under the name, if there is one, so asking twice gives the
// same object with its globals intact. A fresh entry holds SK_NO_OBJ, which is how a new name is
// told from a known one.
sk_obj_t sk_obj_new_module(qstr module_name) {
    sk_map_elem_t *elem = sk_map_lookup(&SK_STATE_VM(sk_loaded_modules_dict).map, SK_OBJ_NEW_QSTR(module_name),
                                        SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value != SK_NO_OBJ) {
        return elem->value;
    }
    // Every module made at run time is a module context, so that a compiled
    // module file can be loaded into it.
    sk_module_context_t *context = sk_obj_malloc(sk_module_context_t, &sk_type_module);
    sk_obj_module_t *o = &context->module;
    o->globals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(1));
    // The one global that a new module starts with; module_print reads it back.
    sk_obj_dict_store(SK_OBJ_FROM_PTR(o->globals), SK_OBJ_NEW_QSTR(SK_QSTR___name__), SK_OBJ_NEW_QSTR(module_name));
    elem->value = SK_OBJ_FROM_PTR(o);
    return elem->value;
}

// keys ends with SK_QSTR_NULL; values are stored in place.
void sk_module_generic_attr(qstr attr, sk_obj_t *dest, const uint16_t *keys, sk_obj_t *values) {
    // keys[i] belongs to values[i], so both arrays must keep the same order. A delete arrives with
    // dest[1] == SK_NO_OBJ and simply stores that: after del sys.path, values[0] is SK_NO_OBJ and
    // a later load finds no attribute. If no key matches, dest stays untouched and the request
    // fails.
    for (size_t i = 0; keys[i] != SK_QSTR_NULL; ++i) {
        if (attr == keys[i]) {
            if (dest[0] == SK_NO_OBJ) {
                dest[0] = values[i];
            } else {
                values[i] = dest[1];
                dest[0] = SK_NO_OBJ;
            }
            return;
        }
    }
}

// ---------------------------------------------------------------- sys
static sk_obj_t sys_exit(size_t n_args, const sk_obj_t *args) {
    // Exits by raising SystemExit, so there is no return value. The argument, of any type, travels
    // in the exception for whoever catches it.
    if (n_args == 0) {
        nlr_raise(sk_obj_new_exception(&sk_type_SystemExit));
    }
    nlr_raise(sk_obj_new_exception_arg1(&sk_type_SystemExit, args[0]));
}
// The limits of 0 and 1 are what make args[0] valid whenever n_args is not 0.
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// Joined by the compiler from adjacent literals, so each macro in it must expand to a string
// literal. The 3.4.0 is repeated as numbers in sys_version_info_obj, and the two must change
// together.
#define SYS_VERSION "3.4.0; " TW_MAKER_NAME " " TW_PRODUCT_NAME " " TW_VERSION " on " TW_BUILD_DATE
// sizeof less one drops the closing null. That gives the length only because SYS_VERSION is a
// literal; for a pointer it would be the pointer's size.
static const sk_obj_str_t sys_version_obj = {
    {&sk_type_str}, 0, sizeof(SYS_VERSION) - 1, (const uint8_t *)SYS_VERSION};
static const sk_rom_obj_tuple_t<3> sys_version_info_obj = {
    {&sk_type_tuple}, 3, {SK_ROM_INT(3), SK_ROM_INT(4), SK_ROM_INT(0)}};

// The firmware version as numbers, read from its text at compile time.
static constexpr sk_int_t version_part(const char *v, int index) {
    // Skips index dots, then reads digits up to the first other character. For "1.12.3-rc" and
    // index 1 it passes "1.", index falls to 0, and the digits give 12; index 2 gives 3, since
    // reading stops at the dash. A part that is not there, such as index 2 of "1.2", runs into the
    // closing null and counts as 0.
    for (; index > 0; ++v) {
        if (*v == 0) {
            return 0;
        }
        index -= *v == '.';
    }
    sk_int_t n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) {
        n = n * 10 + (*v - '0');
    }
    return n;
}

// (major, minor, micro, pre-release label: empty for a release)
static const sk_rom_obj_tuple_t<4> sys_impl_version_obj = {
    {&sk_type_tuple}, 4,
    {SK_ROM_INT(version_part(TW_VERSION, 0)), SK_ROM_INT(version_part(TW_VERSION, 1)),
     SK_ROM_INT(version_part(TW_VERSION, 2)), SK_ROM_QSTR(SK_QSTR_)}};
#define SYS_MACHINE TW_BOARD_NAME " with " TW_MCU_NAME
static const sk_obj_str_t sys_impl_machine_obj = {
    {&sk_type_str}, 0, sizeof(SYS_MACHINE) - 1, (const uint8_t *)SYS_MACHINE};
// Names the items of sys_implementation_obj by position, so the order here must match the order of
// the values there.
static const qstr sys_impl_fields[] = {SK_QSTR_name, SK_QSTR_version, SK_QSTR__machine, SK_QSTR__sko};
static const sk_rom_obj_attrtuple_t<4> sys_implementation_obj = {
    {&sk_type_attrtuple}, 4,
    {SK_ROM_QSTR(SK_QSTR_tarnwick), SK_ROM_PTR(&sys_impl_version_obj), SK_ROM_PTR(&sys_impl_machine_obj),
     SK_ROM_INT(SK_PERSISTENT_CODE_ID)},
    sys_impl_fields};

// The entries for argv and modules point at objects inside the VM state: the addresses are
// constant, while the contents change as the program runs. path and maxsize are left out because
// sys_attr answers for them.
static const sk_rom_map_elem_t sys_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_sys)},
    {SK_ROM_QSTR(SK_QSTR_argv), SK_ROM_PTR(&SK_STATE_VM(sk_sys_argv_obj))},
    {SK_ROM_QSTR(SK_QSTR_version), SK_ROM_PTR(&sys_version_obj)},
    {SK_ROM_QSTR(SK_QSTR_version_info), SK_ROM_PTR(&sys_version_info_obj)},
    {SK_ROM_QSTR(SK_QSTR_implementation), SK_ROM_PTR(&sys_implementation_obj)},
    {SK_ROM_QSTR(SK_QSTR_platform), SK_ROM_QSTR(SK_QSTR_Zephyr)},
    {SK_ROM_QSTR(SK_QSTR_byteorder), SK_ROM_QSTR(SK_QSTR_little)},
    {SK_ROM_QSTR(SK_QSTR_exit), SK_ROM_PTR(&sys_exit_obj)},
    {SK_ROM_QSTR(SK_QSTR_stdin), SK_ROM_PTR(&sk_sys_stdin_obj)},
    {SK_ROM_QSTR(SK_QSTR_stdout), SK_ROM_PTR(&sk_sys_stdout_obj)},
    {SK_ROM_QSTR(SK_QSTR_stderr), SK_ROM_PTR(&sk_sys_stderr_obj)},
    {SK_ROM_QSTR(SK_QSTR_modules), SK_ROM_PTR(&SK_STATE_VM(sk_loaded_modules_dict))},
};
static SK_DEFINE_CONST_DICT(sys_module_globals, sys_module_globals_table);
// The cast drops const only to fit the field's type. The is_fixed test in module_attr is what
// keeps attribute stores away from this dict.
const sk_obj_module_t sk_module_sys = {{&sk_type_module}, (sk_obj_dict_t *)&sys_module_globals};

// ---------------------------------------------------------------- skerrow, __future__, __main__
static const sk_rom_map_elem_t skerrow_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_skerrow)},
    {SK_ROM_QSTR(SK_QSTR_const), SK_ROM_PTR(&sk_identity_obj)},
};
static SK_DEFINE_CONST_DICT(skerrow_module_globals, skerrow_module_globals_table);
static const sk_obj_module_t sk_module_skerrow = {{&sk_type_module}, (sk_obj_dict_t *)&skerrow_module_globals};

static const sk_rom_map_elem_t future_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR___future__)},
    {SK_ROM_QSTR(SK_QSTR_annotations), SK_ROM_TRUE},
};
static SK_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);
static const sk_obj_module_t sk_module___future__ = {{&sk_type_module}, (sk_obj_dict_t *)&future_module_globals};

// Its globals are the run's main namespace.
const sk_obj_module_t sk_module___main__ = {{&sk_type_module}, &SK_STATE_VM(dict_main)};

// ---------------------------------------------------------------- the module tables
// One line per module. Modules that a file on the search path may not replace.
static const sk_rom_map_elem_t builtin_module_table[] = {
    {SK_ROM_QSTR(SK_QSTR_builtins), SK_ROM_PTR(&sk_module_builtins)},
    {SK_ROM_QSTR(SK_QSTR_gc), SK_ROM_PTR(&sk_module_gc)},
    {SK_ROM_QSTR(SK_QSTR_skerrow), SK_ROM_PTR(&sk_module_skerrow)},
    {SK_ROM_QSTR(SK_QSTR_sys), SK_ROM_PTR(&sk_module_sys)},
    {SK_ROM_QSTR(SK_QSTR___future__), SK_ROM_PTR(&sk_module___future__)},
    {SK_ROM_QSTR(SK_QSTR___main__), SK_ROM_PTR(&sk_module___main__)},
    SK_REGISTERED_MODULES
};
SK_DEFINE_CONST_MAP(sk_builtin_module_map, builtin_module_table);

// Modules that a file of the same name on the search path may extend.
static const sk_rom_map_elem_t builtin_extensible_module_table[] = {
    {SK_ROM_QSTR(SK_QSTR_errno), SK_ROM_PTR(&sk_module_errno)},
    SK_REGISTERED_EXTENSIBLE_MODULES
};
SK_DEFINE_CONST_MAP(sk_builtin_extensible_module_map, builtin_extensible_module_table);

// Searches only the table chosen by extensible and returns SK_NO_OBJ when the name is not in it.
// The const_cast is sound because a plain SK_MAP_LOOKUP does not write to the map.
sk_obj_t sk_module_get_builtin(qstr module_name, bool extensible) {
    const sk_map_t *map = extensible ? &sk_builtin_extensible_module_map : &sk_builtin_module_map;
    sk_map_elem_t *elem = sk_map_lookup(const_cast<sk_map_t *>(map), SK_OBJ_NEW_QSTR(module_name), SK_MAP_LOOKUP);
    if (elem == nullptr) {
        // usys is a second name for sys, known only to the search of modules that files may not
        // replace.
        if (!extensible && module_name == SK_QSTR_usys) {
            return SK_OBJ_FROM_PTR(const_cast<sk_obj_module_t *>(&sk_module_sys));
        }
        return SK_NO_OBJ;
    }
    // A module may reset itself on every import through __init__.
    sk_obj_t dest[2];
    // dest[0] stays SK_NO_OBJ for a module without __init__. One that has it runs it on each
    // successful lookup here, so such a function must stand being called repeatedly.
    sk_load_method_maybe(elem->value, SK_QSTR___init__, dest);
    if (dest[0] != SK_NO_OBJ) {
        sk_call_method_n_kw(0, 0, dest);
    }
    return elem->value;
}
