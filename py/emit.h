// The bytecode emitter: the operations the compiler drives, in every pass, to
// assemble the function data of one scope (py/bc.h describes the format).
#pragma once

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/lexer.h"

// Passes over each scope. The scope pass classifies names; the stack-size pass
// measures the value stack; the code-size pass fixes an upper bound of every
// size; emit passes repeat until no jump changes size and no label moves.
enum pass_kind_t : uint8_t {
    SK_PASS_SCOPE = 1,
    SK_PASS_STACK_SIZE = 2,
    SK_PASS_CODE_SIZE = 3,
    SK_PASS_EMIT = 4,
};

// Operand kinds of the emit operations.
enum : int {
    SK_EMIT_IDOP_LOCAL_FAST = 0,   // the slot itself
    SK_EMIT_IDOP_LOCAL_DEREF = 1,  // the contents of the cell in the slot
    SK_EMIT_IDOP_GLOBAL_NAME = 0,  // locals dict, globals, builtins
    SK_EMIT_IDOP_GLOBAL_GLOBAL = 1,

    SK_EMIT_ATTR_LOAD = 0,
    SK_EMIT_ATTR_STORE = 1,
    SK_EMIT_ATTR_DELETE = 2,
    SK_EMIT_SUBSCR_LOAD = 0,
    SK_EMIT_SUBSCR_STORE = 1,
    SK_EMIT_SUBSCR_DELETE = 2,

    SK_EMIT_SETUP_BLOCK_WITH = 0,
    SK_EMIT_SETUP_BLOCK_EXCEPT = 1,
    SK_EMIT_SETUP_BLOCK_FINALLY = 2,

    SK_EMIT_BUILD_TUPLE = 0,
    SK_EMIT_BUILD_LIST = 1,
    SK_EMIT_BUILD_MAP = 2,
    SK_EMIT_BUILD_SET = 3,
    SK_EMIT_BUILD_SLICE = 4,

    SK_EMIT_YIELD_VALUE = 0,
    SK_EMIT_YIELD_FROM = 1,

    SK_EMIT_IMPORT_NAME = 0,
    SK_EMIT_IMPORT_FROM = 1,
    SK_EMIT_IMPORT_STAR = 2,
};

// Set on a break label when the break leaves a for loop: its iterator slots must go.
#define SK_EMIT_BREAK_FROM_FOR (0x8000)

// Star flags of calls.
#define SK_EMIT_STAR_FLAG_SINGLE (0x01)
#define SK_EMIT_STAR_FLAG_DOUBLE (0x02)

// Compiler state the emitter shares: the per-compilation qstr and constant tables
// and the children of the scope being compiled.
struct sk_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;
    sk_raw_code_t **children;
    sk_map_t qstr_map;  // qstr word -> small int index; the source file name is index 0
    sk_obj_t const_obj_list;  // list of constant objects
};

// Index of qst in the compilation's qstr table, added at the end if new.
size_t sk_emit_common_use_qstr(sk_emit_common_t *emit, qstr qst);
// Index of a strictly equal constant (same type and value, tuples item by item,
// 0.0 and -0.0 apart), appended if there is none.
size_t sk_emit_common_use_const_obj(sk_emit_common_t *emit, sk_obj_t const_obj);
// Index of a child raw code of the current scope (recorded in the emit pass).
size_t sk_emit_common_alloc_const_child(sk_emit_common_t *emit, sk_raw_code_t *rc);

struct emit_t;
struct scope_t;

// Name access: each table holds the local and the global operation of one kind
// of access (load, store, delete).
struct sk_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, size_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
};
extern const sk_emit_method_table_id_ops_t sk_emit_bc_method_table_load_id_ops;
extern const sk_emit_method_table_id_ops_t sk_emit_bc_method_table_store_id_ops;
extern const sk_emit_method_table_id_ops_t sk_emit_bc_method_table_delete_id_ops;
// Emits the access to qst by its classification in scope.
void sk_emit_common_id_op(emit_t *emit, const sk_emit_method_table_id_ops_t *table, scope_t *scope, qstr qst);

// ---------------------------------------------------------------- lifecycle
emit_t *emit_bc_new(sk_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void sk_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// False when the emit pass must run again.
bool sk_emit_bc_end_pass(emit_t *emit);

// ---------------------------------------------------------------- operations
void sk_emit_bc_set_source_line(emit_t *emit, size_t line);
void sk_emit_bc_label_assign(emit_t *emit, size_t label);
void sk_emit_bc_adjust_stack_size(emit_t *emit, sk_int_t delta);

void sk_emit_bc_load_const_tok(emit_t *emit, sk_token_kind_t tok);
void sk_emit_bc_load_const_small_int(emit_t *emit, sk_int_t arg);
void sk_emit_bc_load_const_str(emit_t *emit, qstr qst);
void sk_emit_bc_load_const_obj(emit_t *emit, sk_obj_t obj);
void sk_emit_bc_load_null(emit_t *emit);
void sk_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void sk_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void sk_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void sk_emit_bc_load_build_class(emit_t *emit);
void sk_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void sk_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void sk_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void sk_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void sk_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void sk_emit_bc_subscr(emit_t *emit, int kind);
void sk_emit_bc_store_map(emit_t *emit);
// kind is SCOPE_LIST_COMP, SCOPE_DICT_COMP or SCOPE_SET_COMP; the collection lies
// collection_stack_index slots below the element (below the value for dicts).
void sk_emit_bc_store_comp(emit_t *emit, int kind, size_t collection_stack_index);

void sk_emit_bc_dup_top(emit_t *emit);
void sk_emit_bc_dup_top_two(emit_t *emit);
void sk_emit_bc_pop_top(emit_t *emit);
void sk_emit_bc_rot_two(emit_t *emit);
void sk_emit_bc_rot_three(emit_t *emit);

void sk_emit_bc_jump(emit_t *emit, size_t label);
void sk_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void sk_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
void sk_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void sk_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void sk_emit_bc_with_cleanup(emit_t *emit, size_t label);
void sk_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block,
                                         size_t label_ret_unwind_jump);
void sk_emit_bc_end_finally(emit_t *emit);
void sk_emit_bc_get_iter(emit_t *emit, bool use_stack);
void sk_emit_bc_for_iter(emit_t *emit, size_t label);
void sk_emit_bc_for_iter_end(emit_t *emit);
void sk_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void sk_emit_bc_start_except_handler(emit_t *emit);
void sk_emit_bc_end_except_handler(emit_t *emit);

void sk_emit_bc_unary_op(emit_t *emit, sk_unary_op_t op);
void sk_emit_bc_binary_op(emit_t *emit, sk_binary_op_t op);
void sk_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void sk_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void sk_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void sk_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void sk_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
void sk_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void sk_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void sk_emit_bc_return_value(emit_t *emit);
void sk_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void sk_emit_bc_yield(emit_t *emit, int kind);
void sk_emit_bc_import(emit_t *emit, qstr qst, int kind);
