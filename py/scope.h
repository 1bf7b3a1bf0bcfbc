// Scopes of a compilation: one per module, class, function, lambda and
// comprehension, with the classification of every name used in it.
#pragma once

#include "py/obj.h"
#include "py/parse.h"
#include "py/emitglue.h"

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};
// Lambda, the comprehensions and function take arguments and have fast locals.
static inline bool SCOPE_IS_FUNC_LIKE(scope_kind_t k) { return k >= SCOPE_LAMBDA; }
static inline bool SCOPE_IS_COMP_LIKE(scope_kind_t k) { return k >= SCOPE_LIST_COMP && k <= SCOPE_GEN_EXPR; }

enum id_info_kind_t : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,           // read but never bound here
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,  // bound at module or class level
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,  // local captured by an inner scope
    ID_INFO_KIND_FREE = 6,  // captured from an outer scope
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;  // slot index
    qstr qst;
};

// Emit options.
enum : uint16_t {
    SK_EMIT_OPT_NONE = 0,
    SK_EMIT_OPT_BYTECODE = 1,
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;  // list of all scopes in creation order
    sk_parse_node_t pn;
    sk_raw_code_t *raw_code;
    uint16_t simple_name;  // qstr
    uint16_t scope_flags;  // SK_SCOPE_FLAG_* (py/bc.h)
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

scope_t *scope_new(scope_kind_t kind, sk_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
// Finds qst in the scope; if absent, adds it with the given kind and *added set.
// Returns null (with nothing added) when the table cannot grow any further.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added);
id_info_t *scope_find(scope_t *scope, qstr qst);
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Makes the implicit-global id of a function-like scope free if an enclosing
// function binds the name, turning that binding into a cell.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
