// Glue between the compiler and the interpreter: the raw-code record of one
// compiled scope, and the per-module context with its constant tables.
#pragma once

#include "py/obj.h"

// Kinds of raw code.
enum : uint8_t {
    SK_CODE_UNUSED = 0,
    SK_CODE_RESERVED = 1,  // created, bytecode not assigned yet
    SK_CODE_BYTECODE = 2,
};

// One compiled scope. The record begins with two zero bytes so that code that
// receives a "proto function" can tell a raw code from bare function data
// (which never starts with two zero bytes).
struct sk_raw_code_t {
    uint8_t proto_fun_indicator[2];
    uint8_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;
    // Raw codes of the functions defined inside this one, indexed by the child
    // operand of BC_MAKE_FUNCTION* and BC_MAKE_CLOSURE*.
    struct sk_raw_code_t **children;
    // Bytes of fun_data (0 if unknown): for the disassembler and verifiers; the
    // interpreter never needs it.
    size_t fun_data_len;
};

// The constant tables of one compilation (or one compiled-module file). Every
// qstr operand of the module's bytecode indexes qstr_table (entry 0 is the
// source file name); BC_PUSH_CONST operands index obj_table. Both tables are
// one heap block: qstr_table rounded up to whole words, then obj_table.
struct sk_module_constants_t {
    qstr_short_t *qstr_table;
    sk_obj_t *obj_table;
};

// What every function of a module shares: the module (header and globals) and
// the constants.
struct sk_module_context_t {
    sk_obj_module_t module;
    sk_module_constants_t constants;
};

// Result of loading a compiled-module file.
struct sk_compiled_module_t {
    sk_module_context_t *context;
    const sk_raw_code_t *rc;
};

// A new raw code, kind SK_CODE_RESERVED, everything else zero.
sk_raw_code_t *sk_emit_glue_new_raw_code(void);
// Attaches function data and children; sets kind 2 and the generator/async bits
// from scope flags 0x01 and 0x10.
void sk_emit_glue_assign_bytecode(sk_raw_code_t *rc, const uint8_t *code, sk_raw_code_t **children,
                                  uint16_t scope_flags);

// Function objects from raw code (defined with the function objects).
// def_args is null or points at two words: the positional-default tuple (or
// null) and the keyword-default dict (or null). Gives the coroutine-function
// type if is_async, else the generator-function type if is_generator.
sk_obj_t sk_make_function_from_proto_fun(const sk_raw_code_t *rc, const sk_module_context_t *context,
                                         const sk_obj_t *def_args);
// n_closed_over: bits 0..7 the number of cells; bit 8 set when args begins with
// the two default-argument slots, which are then followed by the cells.
sk_obj_t sk_make_closure_from_proto_fun(const sk_raw_code_t *rc, const sk_module_context_t *context,
                                        sk_uint_t n_closed_over, const sk_obj_t *args);
