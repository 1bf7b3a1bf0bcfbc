// The parser: tokens from the lexer to a compact parse tree, simplified and
// constant-folded on the way. This header is the interface to the compiler.
//
// A parse node is one machine word:
//   0                    no node (an absent optional part)
//   ....xxx1             small integer, same encoding as a small-int object
//   qqqq0010 (low 4)     identifier, qstr in bits 4 and up
//   qqqq0110 (low 4)     string literal, qstr of its text in bits 4 and up
//   tttt1010 (low 4)     token, sk_token_kind_t in bits 4 and up
//   pppppp00             pointer to a struct node
// A struct node holds its source line, its rule id and child count, and the
// children. A RULE_const_object node has one child word that is an object.
#pragma once

#include "py/obj.h"
#include "py/lexer.h"
#include "py/runtime.h"  // sk_parse_input_kind_t

typedef uintptr_t sk_parse_node_t;

// ---------------------------------------------------------------- rule ids
enum sk_parse_rule_id_t : uint8_t {
#define DEF_RULE(name, kind, ...) RULE_##name,
#define DEF_RULE_NC(name, kind, ...) RULE_##name,
#define DEF_RULE_CONST(name) RULE_##name,
#include "py/grammar.def"
#undef DEF_RULE
#undef DEF_RULE_NC
#undef DEF_RULE_CONST
    RULE_NUMBER_OF,
};
static_assert(RULE_yield_expr == 57 && RULE_const_object == 58 && RULE_import_as_names_paren == 100);
static_assert(RULE_NUMBER_OF == 176);
// Rules below this id have a compile function of their own.
#define SK_PARSE_NUM_COMPILED_RULES (RULE_const_object)

// ---------------------------------------------------------------- nodes
struct sk_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;  // rule id in bits 0..7, child count in bits 8 and up
    sk_parse_node_t nodes[];
};

enum : sk_parse_node_t {
    SK_PARSE_NODE_NULL = 0,
    SK_PARSE_NODE_SMALL_INT = 0x1,
    SK_PARSE_NODE_ID = 0x02,
    SK_PARSE_NODE_STRING = 0x06,
    SK_PARSE_NODE_TOKEN = 0x0a,
};

static inline bool SK_PARSE_NODE_IS_NULL(sk_parse_node_t pn) { return pn == SK_PARSE_NODE_NULL; }
static inline bool SK_PARSE_NODE_IS_LEAF(sk_parse_node_t pn) { return (pn & 3) != 0; }
static inline bool SK_PARSE_NODE_IS_STRUCT(sk_parse_node_t pn) { return pn != SK_PARSE_NODE_NULL && (pn & 3) == 0; }
static inline sk_parse_node_struct_t *SK_PARSE_NODE_STRUCT(sk_parse_node_t pn) {
    return (sk_parse_node_struct_t *)pn;
}
static inline unsigned SK_PARSE_NODE_STRUCT_KIND(const sk_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
static inline size_t SK_PARSE_NODE_STRUCT_NUM_NODES(const sk_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
static inline bool SK_PARSE_NODE_IS_STRUCT_KIND(sk_parse_node_t pn, unsigned rule_id) {
    return SK_PARSE_NODE_IS_STRUCT(pn) && SK_PARSE_NODE_STRUCT_KIND(SK_PARSE_NODE_STRUCT(pn)) == rule_id;
}

static inline bool SK_PARSE_NODE_IS_SMALL_INT(sk_parse_node_t pn) { return (pn & 1) != 0; }
static inline sk_int_t SK_PARSE_NODE_LEAF_SMALL_INT(sk_parse_node_t pn) { return ((sk_int_t)pn) >> 1; }
// For ID, STRING and TOKEN leaves: the kind (low four bits) and the argument.
static inline sk_parse_node_t SK_PARSE_NODE_LEAF_KIND(sk_parse_node_t pn) { return pn & 0x0f; }
static inline size_t SK_PARSE_NODE_LEAF_ARG(sk_parse_node_t pn) { return pn >> 4; }
static inline bool SK_PARSE_NODE_IS_ID(sk_parse_node_t pn) { return (pn & 0x0f) == SK_PARSE_NODE_ID; }
static inline bool SK_PARSE_NODE_IS_STRING(sk_parse_node_t pn) { return (pn & 0x0f) == SK_PARSE_NODE_STRING; }
static inline bool SK_PARSE_NODE_IS_TOKEN(sk_parse_node_t pn) { return (pn & 0x0f) == SK_PARSE_NODE_TOKEN; }
static inline bool SK_PARSE_NODE_IS_TOKEN_KIND(sk_parse_node_t pn, sk_token_kind_t k) {
    return pn == ((sk_parse_node_t)k << 4 | SK_PARSE_NODE_TOKEN);
}
static inline sk_parse_node_t sk_parse_node_new_small_int(sk_int_t v) {
    return ((sk_parse_node_t)v << 1) | SK_PARSE_NODE_SMALL_INT;
}
// kind is SK_PARSE_NODE_ID, _STRING or _TOKEN.
static inline sk_parse_node_t sk_parse_node_new_leaf(sk_parse_node_t kind, size_t arg) {
    return kind | ((sk_parse_node_t)arg << 4);
}

// Constant nodes: small-int and string leaves, the tokens ... False None True,
// const_object nodes and the empty tuple "()".
bool sk_parse_node_is_const(sk_parse_node_t pn);
bool sk_parse_node_is_const_false(sk_parse_node_t pn);
bool sk_parse_node_is_const_true(sk_parse_node_t pn);
// The object of a constant node (see sk_parse_node_is_const).
sk_obj_t sk_parse_node_convert_to_obj(sk_parse_node_t pn);
// True (and *o set) for a small-int leaf or a const_object node holding an int.
bool sk_parse_node_get_int_maybe(sk_parse_node_t pn, sk_obj_t *o);
// The children of pn seen as a list of rule_id: the count and the children for a
// struct node of that rule; 1 and pn itself for any other non-empty node; 0 for
// an empty node.
size_t sk_parse_node_extract_list(sk_parse_node_t *pn, unsigned rule_id, sk_parse_node_t **nodes);

// Debug form of a tree on one line: a struct node is rule(child child ...),
// with SK_PARSE_PRINT_LINES as rule@line(...); leaves print as 5, x (an
// identifier), 'abc' (a string), KW_NONE (a token), NULL; a const_object node
// as # followed by the object's repr.
enum : unsigned { SK_PARSE_PRINT_LINES = 1 };
void sk_parse_node_print(const sk_print_t *print, sk_parse_node_t pn, unsigned flags);
// Name of a rule id (debug printing); "?" for ids out of range.
const char *sk_parse_rule_name(unsigned rule_id);

// ---------------------------------------------------------------- trees
struct sk_parse_chunk_t {
    size_t alloc;  // bytes of data
    union {
        size_t used;              // while it is being filled
        sk_parse_chunk_t *next;   // once it is in the tree's list
    } union_;
    uint8_t data[];
};

struct sk_parse_tree_t {
    sk_parse_node_t root;
    sk_parse_chunk_t *chunk;  // every struct node lives in one of these
};

// Parses the whole input. Takes ownership of lex: it is freed on success and
// when an exception (SyntaxError, IndentationError, MemoryError, ...) leaves.
sk_parse_tree_t sk_parse(sk_lexer_t *lex, sk_parse_input_kind_t input_kind);
void sk_parse_tree_clear(sk_parse_tree_t *tree);
