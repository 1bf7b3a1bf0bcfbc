// Run-time classes: class records made by class statements and type(name, bases,
// dict), their instances, super objects and the native-base machinery.
#pragma once

#include "py/obj.h"

// A new instance of a run-time class with an empty member map. When the class
// derives from a native type, *native_base receives that type and the instance
// carries one sub-object word for the native part (the placeholder until built).
sk_obj_t sk_obj_new_instance(const sk_obj_type_t *cls, const sk_obj_type_t **native_base);

// The member attr of an instance of a run-time class, or null. Member maps hold
// only names and stay small, and a small table of names is searched by scanning
// it for the very word, as the map itself would (only the slot holding that word
// can match); anything else takes the map's own lookup.
static inline sk_map_elem_t *sk_obj_instance_member(sk_obj_instance_t *inst, qstr attr) {
    sk_map_t *members = &inst->members;
    sk_obj_t key = SK_OBJ_NEW_QSTR(attr);
    if (SK_LIKELY(members->all_keys_are_qstrs && !members->is_ordered && members->alloc <= 16)) {
        sk_map_elem_t *table = members->table;
        for (size_t i = 0, n = members->alloc; i < n; i++) {
            if (table[i].key == key) {
                return &table[i];
            }
        }
        return nullptr;
    }
    return sk_map_lookup(members, key, SK_MAP_LOOKUP);
}

// The generic slot handlers of run-time classes.
void sk_obj_instance_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest);
sk_obj_t sk_obj_instance_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args);
sk_obj_t sk_obj_instance_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf);
bool sk_obj_instance_is_callable(sk_obj_t self_in);

// Raises NotImplementedError when native_obj is still the placeholder of a
// native base that has not been constructed.
void sk_obj_assert_native_inited(sk_obj_t native_obj);

// Called by the type object's attribute handler before it stores value (null:
// deletes) under attr in the dictionary of a run-time class: a special accessor
// earns the class the accessor flag, refused once the class has subclasses.
void sk_obj_type_note_store(const sk_obj_type_t *cls, qstr attr, sk_obj_t value);

// type(name, bases, dict) for a class statement whose body handed its namespace
// to nobody: locals_dict can then only change through the class's attribute
// handler, which lets lookups in the class be cached.
sk_obj_t sk_obj_new_type_private(qstr name, sk_obj_t bases_tuple, sk_obj_t locals_dict);

// Called by the type object's attribute handler before a class dictionary gains
// or loses a name: cached lookups may be answered by another slot now.
void sk_obj_type_dict_changing(void);

// Counts the times the current local namespace was handed to the program as an
// object (locals(), vars() without argument): a class body during which the
// count did not move kept its namespace to itself.
extern uint64_t sk_locals_handed_out;

// The placeholder held in an instance's sub-object word until the native base is
// built; calling it as a method builds the native base from its arguments.
SK_DECLARE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj);

// Calls the native function fun with args[0], an instance of a Python subclass of
// fun's native type, replaced by the instance's native part; a result that is the
// native part comes back as the instance.
sk_obj_t sk_obj_call_native_on_instance(sk_obj_t fun, size_t n_args, size_t n_kw, const sk_obj_t *args);
