// The builtins module and the built-in functions other files refer to.
#pragma once

#include "py/obj.h"

SK_DECLARE_CONST_FUN_OBJ_1(sk_builtin_next_obj);
SK_DECLARE_CONST_FUN_OBJ_VAR(sk_builtin___import___obj);
SK_DECLARE_CONST_FUN_OBJ_VAR(sk_builtin___build_class___obj);
SK_DECLARE_CONST_FUN_OBJ_KW(sk_builtin_print_obj);
SK_DECLARE_CONST_FUN_OBJ_1(sk_builtin_repr_obj);

// The default __import__: built-in modules, then files on sys.path (py/builtinimport.cpp).
sk_obj_t sk_builtin___import___default(size_t n_args, const sk_obj_t *args);

extern const sk_obj_dict_t sk_module_builtins_globals;
extern const sk_obj_module_t sk_module___main__;

// isinstance/issubclass core: classinfo is a type or a tuple of types.
bool sk_obj_is_subclass(sk_obj_t object, sk_obj_t classinfo);
