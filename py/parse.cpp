// The parser: a table-driven recursive-descent parser that never recurses on
// the machine stack. Rules being matched live on an explicit rule stack,
// finished nodes on a result stack; both grow on the collected heap, so deeply
// nested source ends in MemoryError, never in a stack overflow.
//
// While nodes are built the tree is simplified (redundant nodes dropped,
// constants folded, const() declarations evaluated, tuples of constants turned
// into objects, constant expression statements removed); see push_result_rule.
#include "py/parse.h"
#include "py/runtime.h"
#include "py/objexcept.h"
#if __has_include("py/parsenum.h")
#include "py/parsenum.h"
#else
sk_obj_t sk_parse_num_integer(const char *str, size_t len, int base, sk_lexer_t *lex);
sk_obj_t sk_parse_num_float(const char *str, size_t len, bool allow_imag, bool force_complex, sk_lexer_t *lex);
#endif

#include <initializer_list>

namespace {

// ---------------------------------------------------------------- grammar tables
enum : uint8_t {
    RULE_ACT_ARG_MASK = 0x0f,
    RULE_ACT_KIND_MASK = 0x30,
    RULE_ACT_ALLOW_IDENT = 0x40,
    RULE_ACT_ADD_BLANK = 0x80,
    RULE_ACT_OR = 0x10,
    RULE_ACT_AND = 0x20,
    RULE_ACT_LIST = 0x30,
};
enum : uint16_t {
    RULE_ARG_KIND_MASK = 0xf000,
    RULE_ARG_ARG_MASK = 0x0fff,
    RULE_ARG_TOK = 0x1000,
    RULE_ARG_RULE = 0x2000,
    RULE_ARG_OPT_RULE = 0x3000,
};

// Kinds as written in the grammar description.
enum grammar_kind_t { K_OR, K_AND, K_AND_IDENT, K_AND_BLANK, K_ONE_OR_MORE, K_LIST, K_LIST_WITH_END };

constexpr uint8_t rule_act(grammar_kind_t kind, std::initializer_list<uint16_t> args) {
    uint8_t n = (uint8_t)args.size();
    switch (kind) {
        case K_OR: return RULE_ACT_OR | n;
        case K_AND: return RULE_ACT_AND | n;
        case K_AND_IDENT: return RULE_ACT_AND | RULE_ACT_ALLOW_IDENT | n;
        case K_AND_BLANK: return RULE_ACT_AND | RULE_ACT_ADD_BLANK | n;
        case K_LIST: return RULE_ACT_LIST | 1;
        case K_ONE_OR_MORE: return RULE_ACT_LIST | 2;
        case K_LIST_WITH_END: return RULE_ACT_LIST | 3;
    }
    return 0;
}

#define TOK(t) (uint16_t)((unsigned)RULE_ARG_TOK | (unsigned)SK_TOKEN_##t)
#define RULE(r) (uint16_t)((unsigned)RULE_ARG_RULE | (unsigned)RULE_##r)
#define OPT(r) (uint16_t)((unsigned)RULE_ARG_OPT_RULE | (unsigned)RULE_##r)

constexpr uint8_t rule_act_table[] = {
#define DEF_RULE(name, kind, ...) rule_act(K_##kind, {__VA_ARGS__}),
#define DEF_RULE_NC(name, kind, ...) rule_act(K_##kind, {__VA_ARGS__}),
#define DEF_RULE_CONST(name) 0,
#include "py/grammar.def"
#undef DEF_RULE
#undef DEF_RULE_NC
#undef DEF_RULE_CONST
};
static_assert(SK_ARRAY_SIZE(rule_act_table) == RULE_NUMBER_OF);

constexpr uint16_t rule_arg_combined_table[] = {
#define DEF_RULE(name, kind, ...) __VA_ARGS__,
#define DEF_RULE_NC(name, kind, ...) __VA_ARGS__,
#define DEF_RULE_CONST(name)
#include "py/grammar.def"
#undef DEF_RULE
#undef DEF_RULE_NC
#undef DEF_RULE_CONST
};
static_assert(SK_ARRAY_SIZE(rule_arg_combined_table) == 452);

constexpr uint16_t rule_arg_count[] = {
#define DEF_RULE(name, kind, ...) (uint16_t)std::initializer_list<uint16_t>{__VA_ARGS__}.size(),
#define DEF_RULE_NC(name, kind, ...) (uint16_t)std::initializer_list<uint16_t>{__VA_ARGS__}.size(),
#define DEF_RULE_CONST(name) 0,
#include "py/grammar.def"
#undef DEF_RULE
#undef DEF_RULE_NC
#undef DEF_RULE_CONST
};

#undef TOK
#undef RULE
#undef OPT

// The index of each rule's first argument, one byte a rule: rules from
// RULE_import_as_names_paren on add 256.
struct rule_offsets_t {
    uint8_t v[RULE_NUMBER_OF];
};
constexpr rule_offsets_t make_rule_offsets() {
    rule_offsets_t t{};
    size_t off = 0;
    for (size_t r = 0; r < RULE_NUMBER_OF; ++r) {
        size_t stored = off - (r >= RULE_import_as_names_paren ? 256 : 0);
        t.v[r] = (uint8_t)stored;
        off += rule_arg_count[r];
    }
    return t;
}
constexpr rule_offsets_t rule_arg_offset_table = make_rule_offsets();
constexpr bool rule_offsets_fit() {
    size_t off = 0;
    for (size_t r = 0; r < RULE_NUMBER_OF; ++r) {
        if (off - (r >= RULE_import_as_names_paren ? 256 : 0) > 255) {
            return false;
        }
        off += rule_arg_count[r];
    }
    return true;
}
static_assert(rule_offsets_fit(), "grammar argument offsets do not fit the offset table");

// Every argument count fits the action byte and lists have their two (or one) arguments.
constexpr bool check_grammar() {
    for (size_t r = 0; r < RULE_NUMBER_OF; ++r) {
        uint8_t act = rule_act_table[r];
        if (r == RULE_const_object) {
            continue;
        }
        if (rule_arg_count[r] > 15 || rule_arg_count[r] == 0) {
            return false;
        }
        if ((act & RULE_ACT_KIND_MASK) == RULE_ACT_LIST) {
            size_t want = (act & RULE_ACT_ARG_MASK) == 2 ? 1 : 2;
            if (rule_arg_count[r] != want) {
                return false;
            }
        } else if ((act & RULE_ACT_ARG_MASK) != rule_arg_count[r]) {
            return false;
        }
    }
    return true;
}
static_assert(check_grammar());

const char *const rule_name_table[] = {
#define DEF_RULE(name, kind, ...) #name,
#define DEF_RULE_NC(name, kind, ...) #name,
#define DEF_RULE_CONST(name) #name,
#include "py/grammar.def"
#undef DEF_RULE
#undef DEF_RULE_NC
#undef DEF_RULE_CONST
};

inline const uint16_t *get_rule_arg(uint8_t r_id) {
    size_t off = rule_arg_offset_table.v[r_id];
    if (r_id >= RULE_import_as_names_paren) {
        off |= 0x100;
    }
    return &rule_arg_combined_table[off];
}

// Start sets: the tokens at which a rule can get anywhere. With any other
// current token the rule fails at once, without consuming a token and without
// an error, exactly as if it had been tried; the parser then skips it instead
// of pushing it. This changes no result, only the work: most alternatives of
// statements and expressions are ruled out by their first token.
struct token_set_t {
    uint32_t w[(SK_TOKEN_NUMBER_OF + 31) / 32];
};
struct rule_start_sets_t {
    token_set_t s[RULE_NUMBER_OF];
};

constexpr rule_start_sets_t make_start_sets() {
    rule_start_sets_t t{};
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t r = 0; r < RULE_NUMBER_OF; ++r) {
            if (r == RULE_const_object) {
                continue;
            }
            token_set_t set = t.s[r];
            size_t off = rule_arg_offset_table.v[r] + (r >= RULE_import_as_names_paren ? 256 : 0);
            const uint16_t *args = &rule_arg_combined_table[off];
            uint8_t act = rule_act_table[r];
            // an or-rule starts with any alternative; and- and list rules with their first argument
            size_t n = (act & RULE_ACT_KIND_MASK) == RULE_ACT_OR ? rule_arg_count[r] : 1;
            for (size_t i = 0; i < n; ++i) {
                uint16_t kind = args[i] & RULE_ARG_KIND_MASK;
                uint16_t v = args[i] & RULE_ARG_ARG_MASK;
                for (size_t w = 0; w < SK_ARRAY_SIZE(set.w); ++w) {
                    if (kind == RULE_ARG_TOK) {
                        set.w[w] |= (v / 32 == w) ? (1u << (v % 32)) : 0;
                    } else if (kind == RULE_ARG_RULE) {
                        set.w[w] |= t.s[v].w[w];
                    } else {
                        set.w[w] = 0xffffffffu;  // may match nothing: anything can follow
                    }
                }
            }
            for (size_t w = 0; w < SK_ARRAY_SIZE(set.w); ++w) {
                if (set.w[w] != t.s[r].w[w]) {
                    t.s[r] = set;
                    changed = true;
                    break;
                }
            }
        }
    }
    return t;
}
constexpr rule_start_sets_t rule_start_sets = make_start_sets();
static_assert(rule_start_sets.s[RULE_if_stmt].w[SK_TOKEN_KW_IF / 32] == 1u << (SK_TOKEN_KW_IF % 32));

inline bool rule_can_start(uint8_t rule_id, sk_token_kind_t tok) {
    return (rule_start_sets.s[rule_id].w[tok / 32] >> (tok % 32)) & 1;
}

// ---------------------------------------------------------------- parser state
constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RULE_STACK_INC = 16;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t RESULT_STACK_INC = 16;

struct rule_stack_t {
    size_t src_line : 24;  // longer sources keep the low bits of their line numbers
    size_t rule_id : 8;
    size_t arg_i;  // the next argument of the rule to process
};
static_assert(sizeof(rule_stack_t) == 8);

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    sk_parse_node_t *result_stack;

    sk_lexer_t *lexer;
    sk_parse_tree_t tree;
    sk_parse_chunk_t *cur_chunk;

    sk_map_t consts;  // name (qstr object) -> value of a const() declaration
    sk_parse_input_kind_t input_kind;
};

// Names whose attributes are folded at compile time.
const sk_rom_map_elem_t sk_constants_table[] = {
    {SK_ROM_QSTR(SK_QSTR_errno), SK_ROM_PTR(&sk_module_errno)},
};
SK_DEFINE_CONST_MAP(sk_constants_map, sk_constants_table);

void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args);

// ---------------------------------------------------------------- node memory
// A chunk grows in place only up to this size: each in-place growth measures the block
// from its head, so an unbounded chunk would make a long or deeply nested source cost
// quadratic time. A full chunk of that size is linked like one that could not grow.
constexpr size_t PARSE_CHUNK_GROW_MAX = 1024;

void *parser_alloc(parser_t *parser, size_t num_bytes) {
    sk_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow the chunk where it stands; the nodes in it must not move.
        void *grown = chunk->alloc >= PARSE_CHUNK_GROW_MAX
                          ? nullptr
                          : m_realloc_maybe(chunk, sizeof(sk_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (grown == nullptr) {
            (void)m_realloc_maybe(chunk, sizeof(sk_parse_chunk_t) + chunk->union_.used, false);
            chunk->alloc = chunk->union_.used;
            chunk->union_.next = parser->tree.chunk;
            parser->tree.chunk = chunk;
            chunk = nullptr;
        } else {
            chunk->alloc += num_bytes;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > SK_ALLOC_PARSE_CHUNK_INIT ? num_bytes : SK_ALLOC_PARSE_CHUNK_INIT;
        chunk = (sk_parse_chunk_t *)m_malloc(sizeof(sk_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

inline size_t struct_node_size(size_t num_nodes) {
    return sizeof(sk_parse_node_struct_t) + num_nodes * sizeof(sk_parse_node_t);
}

// ---------------------------------------------------------------- stacks
// A full stack grows by its step; past 1024 entries it first tries to grow by half of what
// it holds, so that a deeply nested source costs linear time: with the fixed step alone,
// each growth copies the stack or walks its blocks, once per 16 entries of a stack that
// a large heap lets reach millions of entries.
template <class T>
T *grow_stack(T *stack, size_t *alloc, size_t step) {
    if (*alloc >= 1024) {
        T *p = m_renew_maybe(T, stack, *alloc, *alloc + *alloc / 2, true);
        if (p != nullptr) {
            *alloc += *alloc / 2;
            return p;
        }
    }
    stack = m_renew(T, stack, *alloc, *alloc + step);
    *alloc += step;
    return stack;
}

void push_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = grow_stack(parser->rule_stack, &parser->rule_stack_alloc, RULE_STACK_INC);
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

void push_rule_from_arg(parser_t *parser, size_t arg) {
    push_rule(parser, parser->lexer->tok_line, (uint8_t)(arg & RULE_ARG_ARG_MASK), 0);
}

uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    parser->rule_stack_top -= 1;
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return (uint8_t)rs->rule_id;
}

inline uint8_t peek_rule(const parser_t *parser, size_t n) {
    return (uint8_t)parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id;
}

void push_result_node(parser_t *parser, sk_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = grow_stack(parser->result_stack, &parser->result_stack_alloc, RESULT_STACK_INC);
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

inline sk_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

inline sk_parse_node_t peek_result(const parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// Pops a node that is no longer referenced; a struct node at the end of the
// current chunk gives its memory back.
void pop_result_discard(parser_t *parser) {
    sk_parse_node_t pn = pop_result(parser);
    sk_parse_chunk_t *chunk = parser->cur_chunk;
    if (SK_PARSE_NODE_IS_STRUCT(pn) && chunk != nullptr) {
        sk_parse_node_struct_t *pns = SK_PARSE_NODE_STRUCT(pn);
        size_t size = struct_node_size(SK_PARSE_NODE_STRUCT_NUM_NODES(pns));
        if ((uint8_t *)pns + size == chunk->data + chunk->union_.used) {
            chunk->union_.used -= size;
        }
    }
}

// ---------------------------------------------------------------- nodes
sk_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, sk_obj_t obj) {
    sk_parse_node_struct_t *pn = (sk_parse_node_struct_t *)parser_alloc(parser, struct_node_size(1));
    pn->source_line = (uint32_t)src_line;
    pn->kind_num_nodes = RULE_const_object | (1 << 8);
    pn->nodes[0] = (sk_parse_node_t)obj;
    return (sk_parse_node_t)pn;
}

// Small integers become leaves; anything else a const_object node.
sk_parse_node_t make_node_const_object_optimising(parser_t *parser, size_t src_line, sk_obj_t obj) {
    if (sk_word_is_small_int(obj)) {
        return sk_parse_node_new_small_int(SK_OBJ_SMALL_INT_VALUE(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

SK_NORETURN void raise_syntax_error(sk_lexer_t *lex, const sk_obj_type_t *type, sk_rom_error_text_t msg,
                                    size_t line) {
    sk_obj_t exc = sk_obj_new_exception_msg(type, msg);
    sk_obj_exception_add_traceback(exc, lex->source_name, line, SK_QSTR_NULL);
    nlr_raise(exc);
}

void push_result_token(parser_t *parser, uint8_t rule_id) {
    sk_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    sk_parse_node_t pn;
    switch (lex->tok_kind) {
        case SK_TOKEN_NAME: {
            qstr id = qstr_from_strn(text, len);
            sk_map_elem_t *elem = nullptr;
            if (rule_id == RULE_atom) {
                elem = sk_map_lookup(&parser->consts, SK_OBJ_NEW_QSTR(id), SK_MAP_LOOKUP);
            }
            if (elem != nullptr) {
                pn = make_node_const_object_optimising(parser, lex->tok_line, elem->value);
            } else {
                pn = sk_parse_node_new_leaf(SK_PARSE_NODE_ID, id);
            }
            break;
        }
        case SK_TOKEN_INTEGER: {
            sk_obj_t o = sk_parse_num_integer(text, len, 0, lex);
            pn = make_node_const_object_optimising(parser, lex->tok_line, o);
            break;
        }
        case SK_TOKEN_FLOAT_OR_IMAG: {
            sk_obj_t o = sk_parse_num_float(text, len, true, false, lex);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        case SK_TOKEN_STRING: {
            // Short texts are interned; long ones only if already interned, so that
            // big literals do not fill the interned-string pool. Text that is not
            // valid UTF-8 never becomes a qstr: sk_obj_new_str rejects it.
            qstr qst = 0;
            if (utf8_check((const uint8_t *)text, len)) {
                qst = len <= 10 ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            }
            if (qst != 0) {
                pn = sk_parse_node_new_leaf(SK_PARSE_NODE_STRING, qst);
            } else {
                pn = make_node_const_object(parser, lex->tok_line, sk_obj_new_str(text, len));
            }
            break;
        }
        case SK_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line, sk_obj_new_bytes((const uint8_t *)text, len));
            break;
        default:
            pn = sk_parse_node_new_leaf(SK_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// ---------------------------------------------------------------- folding
// A number operand of arithmetic folding: a small int or an int/float object.
bool get_number(sk_parse_node_t pn, sk_obj_t *o) {
    if (SK_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = SK_OBJ_NEW_SMALL_INT(SK_PARSE_NODE_LEAF_SMALL_INT(pn));
        return true;
    }
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        sk_obj_t obj = (sk_obj_t)SK_PARSE_NODE_STRUCT(pn)->nodes[0];
        if (sk_obj_is_int(obj) || sk_obj_is_float(obj)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

// Results wider than this many bits are left to run time: folding them could
// take the board minutes (10 ** 10 ** 9) or all of its memory.
constexpr sk_int_t FOLD_MAX_BITS = 4096;

// Whether op(lhs, rhs) on integers is cheap enough to do while parsing.
bool fold_size_ok(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs) {
    if (op != SK_BINARY_OP_POWER && op != SK_BINARY_OP_LSHIFT) {
        return true;
    }
    if (!sk_obj_is_int(lhs) || !sk_obj_is_int(rhs)) {
        return true;  // floats saturate quickly
    }
    if (!sk_word_is_small_int(lhs) || !sk_word_is_small_int(rhs)) {
        return false;
    }
    sk_int_t l = SK_OBJ_SMALL_INT_VALUE(lhs);
    sk_int_t r = SK_OBJ_SMALL_INT_VALUE(rhs);
    if (r <= 0 || l == 0 || (op == SK_BINARY_OP_POWER && (l == 1 || l == -1))) {
        return true;
    }
    sk_int_t bits = 32 - sk_clz((uint32_t)(l < 0 ? -l : l));
    if (op == SK_BINARY_OP_POWER) {
        return r <= FOLD_MAX_BITS / bits;
    }
    return r <= FOLD_MAX_BITS - bits;
}

// The runtime performs the operation; any exception makes the fold fail.
bool binary_op_maybe(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs, sk_obj_t *res) {
    if (!fold_size_ok(op, lhs, rhs)) {
        return false;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_obj_t tmp = sk_binary_op(op, lhs, rhs);
        nlr_pop();
        if (sk_obj_is_type(tmp, &sk_type_complex)) {
            return false;
        }
        *res = tmp;
        return true;
    }
    return false;
}

bool unary_op_maybe(sk_unary_op_t op, sk_obj_t arg, sk_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_obj_t tmp = sk_unary_op(op, arg);
        nlr_pop();
        *res = tmp;
        return true;
    }
    return false;
}

// or/and with constant operands; true if the node was replaced by one operand.
bool fold_logical_constants(parser_t *parser, uint8_t rule_id, size_t *num_args) {
    if (rule_id != RULE_or_test && rule_id != RULE_and_test) {
        return false;
    }
    bool is_or = rule_id == RULE_or_test;
    size_t n = *num_args;
    sk_parse_node_t *ops = &parser->result_stack[parser->result_stack_top - n];
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        sk_parse_node_t pn = ops[i];
        ops[kept] = pn;
        if (i == n - 1) {
            kept += 1;  // the last operand is the value when nothing decides earlier
            break;
        }
        if (is_or ? sk_parse_node_is_const_true(pn) : sk_parse_node_is_const_false(pn)) {
            kept += 1;  // decides the result: the rest is never evaluated
            break;
        }
        if (!(is_or ? sk_parse_node_is_const_false(pn) : sk_parse_node_is_const_true(pn))) {
            kept += 1;  // not constant: stays
        }
        // a constant that does not decide is dropped (overwritten next)
    }
    parser->result_stack_top -= n - kept;
    *num_args = kept;
    return kept == 1;
}

bool fold_constants(parser_t *parser, uint8_t rule_id, size_t num_args) {
    sk_obj_t arg0;
    if (rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr || rule_id == RULE_power) {
        // operand op operand op ...: one operator for the whole list
        sk_binary_op_t op = rule_id == RULE_expr       ? SK_BINARY_OP_OR
                            : rule_id == RULE_xor_expr ? SK_BINARY_OP_XOR
                            : rule_id == RULE_and_expr ? SK_BINARY_OP_AND
                                                       : SK_BINARY_OP_POWER;
        for (size_t i = 0; i < num_args; ++i) {
            if (!get_number(peek_result(parser, i), &arg0)) {
                return false;
            }
        }
        get_number(peek_result(parser, num_args - 1), &arg0);
        for (sk_int_t i = (sk_int_t)num_args - 2; i >= 0; --i) {
            sk_obj_t arg1;
            get_number(peek_result(parser, (size_t)i), &arg1);
            if (!binary_op_maybe(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term) {
        // operand, operator token, operand, ...
        for (size_t i = 0; i < num_args; i += 2) {
            if (!get_number(peek_result(parser, i), &arg0)) {
                return false;
            }
        }
        get_number(peek_result(parser, num_args - 1), &arg0);
        for (sk_int_t i = (sk_int_t)num_args - 2; i >= 1; i -= 2) {
            sk_parse_node_t pn_op = peek_result(parser, (size_t)i);
            sk_obj_t arg1;
            get_number(peek_result(parser, (size_t)i - 1), &arg1);
            size_t tok = SK_PARSE_NODE_LEAF_ARG(pn_op);
            sk_binary_op_t op = (sk_binary_op_t)(SK_BINARY_OP_LSHIFT + (tok - SK_TOKEN_OP_DBL_LESS));
            if (!binary_op_maybe(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == RULE_factor_2) {
        // operator token, operand
        if (!get_number(peek_result(parser, 0), &arg0)) {
            return false;
        }
        sk_parse_node_t pn_op = peek_result(parser, 1);
        sk_unary_op_t op;
        if (SK_PARSE_NODE_IS_TOKEN_KIND(pn_op, SK_TOKEN_OP_PLUS)) {
            op = SK_UNARY_OP_POSITIVE;
        } else if (SK_PARSE_NODE_IS_TOKEN_KIND(pn_op, SK_TOKEN_OP_MINUS)) {
            op = SK_UNARY_OP_NEGATIVE;
        } else {
            if (!sk_obj_is_int(arg0)) {
                return false;  // ~ only for integers
            }
            op = SK_UNARY_OP_INVERT;
        }
        if (!unary_op_maybe(op, arg0, &arg0)) {
            return false;
        }
    } else {
        return false;
    }

    for (size_t i = 0; i < num_args; ++i) {
        pop_result_discard(parser);
    }
    push_result_node(parser, make_node_const_object_optimising(parser, 0, arg0));
    return true;
}

// NAME = const(value): records the value; true if the statement was replaced.
bool fold_const_declaration(parser_t *parser, uint8_t rule_id) {
    if (rule_id != RULE_expr_stmt) {
        return false;
    }
    sk_parse_node_t pn1 = peek_result(parser, 0);
    if (SK_PARSE_NODE_IS_NULL(pn1) || SK_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_expr_stmt_augassign) ||
        SK_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_expr_stmt_assign_list)) {
        return false;
    }
    sk_parse_node_t pn0 = peek_result(parser, 1);
    if (!SK_PARSE_NODE_IS_ID(pn0) || !SK_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_atom_expr_normal)) {
        return false;
    }
    sk_parse_node_struct_t *pns1 = SK_PARSE_NODE_STRUCT(pn1);
    if (SK_PARSE_NODE_STRUCT_NUM_NODES(pns1) != 2 || !SK_PARSE_NODE_IS_ID(pns1->nodes[0]) ||
        SK_PARSE_NODE_LEAF_ARG(pns1->nodes[0]) != SK_QSTR_const ||
        !SK_PARSE_NODE_IS_STRUCT_KIND(pns1->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    sk_parse_node_t pn_value = SK_PARSE_NODE_STRUCT(pns1->nodes[1])->nodes[0];
    if (!sk_parse_node_is_const(pn_value)) {
        raise_syntax_error(parser->lexer, &sk_type_SyntaxError, SK_ERROR_TEXT("not a constant"),
                           pns1->source_line);
    }
    qstr id = SK_PARSE_NODE_LEAF_ARG(pn0);
    sk_map_lookup(&parser->consts, SK_OBJ_NEW_QSTR(id), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        sk_parse_node_convert_to_obj(pn_value);

    if (qstr_str(id)[0] == '_') {
        // a private constant does not exist at run time
        pop_result(parser);
        pop_result(parser);
        push_result_rule(parser, 0, RULE_pass_stmt, 0);
        return true;
    }
    pop_result(parser);
    push_result_node(parser, pn_value);
    return false;
}


// errno.ENOENT and the like: the number itself.
bool fold_module_constant(parser_t *parser, uint8_t rule_id, size_t num_args) {
    if (rule_id != RULE_atom_expr_normal || num_args != 2) {
        return false;
    }
    sk_parse_node_t pn0 = peek_result(parser, 1);
    sk_parse_node_t pn1 = peek_result(parser, 0);
    if (!SK_PARSE_NODE_IS_ID(pn0) || !SK_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_trailer_period)) {
        return false;
    }
    sk_parse_node_t pn_attr = SK_PARSE_NODE_STRUCT(pn1)->nodes[0];
    sk_map_elem_t *elem = sk_map_lookup((sk_map_t *)&sk_constants_map,
                                        SK_OBJ_NEW_QSTR(SK_PARSE_NODE_LEAF_ARG(pn0)), SK_MAP_LOOKUP);
    if (elem == nullptr || !SK_PARSE_NODE_IS_ID(pn_attr)) {
        return false;
    }
    sk_obj_dict_t *globals = sk_obj_module_get_globals(elem->value);
    sk_map_elem_t *attr = sk_map_lookup(&globals->map, SK_OBJ_NEW_QSTR(SK_PARSE_NODE_LEAF_ARG(pn_attr)),
                                        SK_MAP_LOOKUP);
    if (attr == nullptr || !(sk_obj_is_int(attr->value) || sk_obj_is_float(attr->value))) {
        return false;
    }
    sk_obj_t value = attr->value;
    pop_result_discard(parser);
    pop_result(parser);
    push_result_node(parser, make_node_const_object_optimising(parser, 0, value));
    return true;
}

// Replaces num_args constant children by one tuple object; false if any child
// is not constant.
bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    for (size_t i = 0; i < num_args; ++i) {
        if (!sk_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    sk_obj_tuple_t *tuple = (sk_obj_tuple_t *)SK_OBJ_TO_PTR(sk_obj_new_tuple(num_args, nullptr));
    for (size_t i = num_args; i > 0; --i) {
        tuple->items[num_args - i] = sk_parse_node_convert_to_obj(peek_result(parser, i - 1));
    }
    for (size_t i = 0; i < num_args; ++i) {
        pop_result_discard(parser);
    }
    push_result_node(parser, make_node_const_object(parser, src_line, SK_OBJ_FROM_PTR(tuple)));
    return true;
}

void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    // 1. Redundant parentheses: "(x)" is x; "()" and "(a, b)" keep their node.
    if (rule_id == RULE_atom_paren) {
        sk_parse_node_t pn = peek_result(parser, 0);
        if (!SK_PARSE_NODE_IS_NULL(pn) && !SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
            return;
        }
    } else if (rule_id == RULE_testlist_comp) {
        // 2. The tail of a comma list.
        sk_parse_node_t pn = peek_result(parser, 0);
        if (SK_PARSE_NODE_IS_STRUCT(pn)) {
            sk_parse_node_struct_t *pns = SK_PARSE_NODE_STRUCT(pn);
            if (SK_PARSE_NODE_STRUCT_KIND(pns) == RULE_testlist_comp_3b) {
                // "(a,)": one element
                pop_result(parser);
                num_args -= 1;
            } else if (SK_PARSE_NODE_STRUCT_KIND(pns) == RULE_testlist_comp_3c) {
                // "(a, b, ...)": the list node already holds every element and
                // stands in for the first one as well; it becomes this node
                pop_result(parser);
                pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | RULE_testlist_comp;
                return;
            }
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        // 3. Take over the first element, which the enclosing testlist_comp pushed.
        if (parser->rule_stack_top >= 2 && peek_rule(parser, 0) == RULE_testlist_comp_3b &&
            peek_rule(parser, 1) == RULE_testlist_comp) {
            num_args += 1;
            if (parser->rule_stack_top >= 3 && peek_rule(parser, 2) == RULE_atom_paren &&
                build_tuple_from_stack(parser, src_line, num_args)) {
                parser->rule_stack_top -= 2;
                return;
            }
        }
    }

    // 4.-7. Folding.
    if (fold_logical_constants(parser, rule_id, &num_args)) {
        return;
    }
    if (rule_id == RULE_not_test_2) {
        sk_parse_node_t pn = peek_result(parser, 0);
        if (sk_parse_node_is_const_true(pn) || sk_parse_node_is_const_false(pn)) {
            bool value = sk_parse_node_is_const_false(pn);
            pop_result_discard(parser);
            push_result_node(parser,
                             sk_parse_node_new_leaf(SK_PARSE_NODE_TOKEN, value ? SK_TOKEN_KW_TRUE : SK_TOKEN_KW_FALSE));
            return;
        }
    }
    if (fold_constants(parser, rule_id, num_args)) {
        return;
    }
    if (fold_const_declaration(parser, rule_id)) {
        return;
    }
    if (fold_module_constant(parser, rule_id, num_args)) {
        return;
    }

    // 8. Tuples of constants become tuple objects.
    if ((rule_id == RULE_testlist_comp && parser->rule_stack_top > 0 && peek_rule(parser, 0) == RULE_atom_paren) ||
        rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist || rule_id == RULE_subscriptlist) {
        if (build_tuple_from_stack(parser, src_line, num_args)) {
            return;
        }
    }

    // 9. A node.
    sk_parse_node_struct_t *pn = (sk_parse_node_struct_t *)parser_alloc(parser, struct_node_size(num_args));
    pn->source_line = (uint32_t)src_line;
    pn->kind_num_nodes = rule_id | (num_args << 8);
    for (size_t i = num_args; i > 0; --i) {
        pn->nodes[i - 1] = pop_result(parser);
    }
    if (rule_id == RULE_testlist_comp_3c) {
        // it also replaces the first element it took over
        push_result_node(parser, (sk_parse_node_t)pn);
    }
    push_result_node(parser, (sk_parse_node_t)pn);
}

SK_NORETURN void parse_syntax_error(parser_t *parser) {
    sk_lexer_t *lex = parser->lexer;
    if (lex->tok_kind == SK_TOKEN_INDENT) {
        raise_syntax_error(lex, &sk_type_IndentationError, SK_ERROR_TEXT("unexpected indent"), lex->tok_line);
    } else if (lex->tok_kind == SK_TOKEN_DEDENT_MISMATCH) {
        raise_syntax_error(lex, &sk_type_IndentationError,
                           SK_ERROR_TEXT("unindent doesn't match any outer indent level"), lex->tok_line);
    } else if (lex->tok_kind == SK_TOKEN_MALFORMED_FSTRING) {
        raise_syntax_error(lex, &sk_type_SyntaxError, SK_ERROR_TEXT("malformed f-string"), lex->tok_line);
    } else {
        raise_syntax_error(lex, &sk_type_SyntaxError, SK_ERROR_TEXT("invalid syntax"), lex->tok_line);
    }
}

// Allocates an initial stack without raising, halving the size on failure.
void *alloc_stack(size_t *alloc, size_t elem_size) {
    for (size_t n = *alloc; n >= 2; n /= 2) {
        void *p = m_malloc_maybe(n * elem_size);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    return nullptr;
}

void print_node(const sk_print_t *print, sk_parse_node_t pn, bool with_lines, size_t depth) {
    if (SK_PARSE_NODE_IS_NULL(pn)) {
        sk_print_str(print, "NULL");
    } else if (SK_PARSE_NODE_IS_SMALL_INT(pn)) {
        sk_printf(print, "%d", (int)SK_PARSE_NODE_LEAF_SMALL_INT(pn));
    } else if (SK_PARSE_NODE_IS_LEAF(pn)) {
        size_t arg = SK_PARSE_NODE_LEAF_ARG(pn);
        switch (SK_PARSE_NODE_LEAF_KIND(pn)) {
            case SK_PARSE_NODE_ID:
                sk_printf(print, "%q", (qstr)arg);
                break;
            case SK_PARSE_NODE_STRING:
                sk_obj_print_helper(print, SK_OBJ_NEW_QSTR(arg), PRINT_REPR);
                break;
            default:
                sk_print_str(print, sk_token_kind_name((sk_token_kind_t)arg));
                break;
        }
    } else {
        sk_parse_node_struct_t *pns = SK_PARSE_NODE_STRUCT(pn);
        unsigned kind = SK_PARSE_NODE_STRUCT_KIND(pns);
        size_t n = SK_PARSE_NODE_STRUCT_NUM_NODES(pns);
        if (kind == RULE_const_object) {
            sk_print_str(print, "#");
            sk_obj_print_helper(print, (sk_obj_t)pns->nodes[0], PRINT_REPR);
        } else {
            sk_print_str(print, sk_parse_rule_name(kind));
            if (with_lines) {
                sk_printf(print, "@%u", (unsigned)pns->source_line);
            }
            sk_print_str(print, "(");
            if (depth >= 100) {
                sk_print_str(print, "...");  // debug output only: keep the printer's own stack small
            } else {
                for (size_t i = 0; i < n; ++i) {
                    if (i > 0) {
                        sk_print_str(print, " ");
                    }
                    print_node(print, pns->nodes[i], with_lines, depth + 1);
                }
            }
            sk_print_str(print, ")");
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- node helpers
bool sk_parse_node_is_const(sk_parse_node_t pn) {
    return SK_PARSE_NODE_IS_SMALL_INT(pn) || SK_PARSE_NODE_IS_STRING(pn) ||
           SK_PARSE_NODE_IS_TOKEN_KIND(pn, SK_TOKEN_ELLIPSIS) || SK_PARSE_NODE_IS_TOKEN_KIND(pn, SK_TOKEN_KW_FALSE) ||
           SK_PARSE_NODE_IS_TOKEN_KIND(pn, SK_TOKEN_KW_NONE) || SK_PARSE_NODE_IS_TOKEN_KIND(pn, SK_TOKEN_KW_TRUE) ||
           SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object) ||
           (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren) &&
            SK_PARSE_NODE_IS_NULL(SK_PARSE_NODE_STRUCT(pn)->nodes[0]));
}

// Truth value of a constant node: 1 true, 0 false, -1 not a constant.
static int const_truth(sk_parse_node_t pn) {
    if (!sk_parse_node_is_const(pn)) {
        return -1;
    }
    return sk_obj_is_true(sk_parse_node_convert_to_obj(pn)) ? 1 : 0;
}

bool sk_parse_node_is_const_false(sk_parse_node_t pn) {
    return const_truth(pn) == 0;
}

bool sk_parse_node_is_const_true(sk_parse_node_t pn) {
    return const_truth(pn) == 1;
}

sk_obj_t sk_parse_node_convert_to_obj(sk_parse_node_t pn) {
    if (SK_PARSE_NODE_IS_SMALL_INT(pn)) {
        return SK_OBJ_NEW_SMALL_INT(SK_PARSE_NODE_LEAF_SMALL_INT(pn));
    }
    if (SK_PARSE_NODE_IS_STRING(pn)) {
        return SK_OBJ_NEW_QSTR(SK_PARSE_NODE_LEAF_ARG(pn));
    }
    if (SK_PARSE_NODE_IS_TOKEN(pn)) {
        switch (SK_PARSE_NODE_LEAF_ARG(pn)) {
            case SK_TOKEN_KW_NONE: return sk_const_none;
            case SK_TOKEN_KW_FALSE: return sk_const_false;
            case SK_TOKEN_KW_TRUE: return sk_const_true;
            case SK_TOKEN_ELLIPSIS: return SK_CONST_ELLIPSIS;
            default: return SK_NO_OBJ;
        }
    }
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return (sk_obj_t)SK_PARSE_NODE_STRUCT(pn)->nodes[0];
    }
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren)) {
        return sk_const_empty_tuple;
    }
    return SK_NO_OBJ;
}

bool sk_parse_node_get_int_maybe(sk_parse_node_t pn, sk_obj_t *o) {
    if (SK_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = SK_OBJ_NEW_SMALL_INT(SK_PARSE_NODE_LEAF_SMALL_INT(pn));
        return true;
    }
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        sk_obj_t obj = (sk_obj_t)SK_PARSE_NODE_STRUCT(pn)->nodes[0];
        if (sk_obj_is_int(obj)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

size_t sk_parse_node_extract_list(sk_parse_node_t *pn, unsigned rule_id, sk_parse_node_t **nodes) {
    if (SK_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (SK_PARSE_NODE_IS_STRUCT_KIND(*pn, rule_id)) {
        sk_parse_node_struct_t *pns = SK_PARSE_NODE_STRUCT(*pn);
        *nodes = pns->nodes;
        return SK_PARSE_NODE_STRUCT_NUM_NODES(pns);
    }
    *nodes = pn;
    return 1;
}

const char *sk_parse_rule_name(unsigned rule_id) {
    return rule_id < RULE_NUMBER_OF ? rule_name_table[rule_id] : "?";
}

void sk_parse_node_print(const sk_print_t *print, sk_parse_node_t pn, unsigned flags) {
    print_node(print, pn, (flags & SK_PARSE_PRINT_LINES) != 0, 0);
}

// ---------------------------------------------------------------- the parser
sk_parse_tree_t sk_parse(sk_lexer_t *lex, sk_parse_input_kind_t input_kind) {
    // The lexer is freed when this function ends, whichever way it ends.
    nlr_jump_callback_node_call_function_1_t ctx;
    ctx.func = (void (*)(void *))sk_lexer_free;
    ctx.arg = lex;
    nlr_push_jump_callback(&ctx.callback, sk_call_function_1_from_nlr_jump_callback);

    parser_t parser;
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack_top = 0;
    parser.rule_stack = (rule_stack_t *)alloc_stack(&parser.rule_stack_alloc, sizeof(rule_stack_t));
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack_top = 0;
    parser.result_stack = (sk_parse_node_t *)alloc_stack(&parser.result_stack_alloc, sizeof(sk_parse_node_t));
    parser.lexer = lex;
    parser.tree.root = SK_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    parser.input_kind = input_kind;
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        sk_raise_msg(&sk_type_MemoryError, SK_ERROR_TEXT("parser could not allocate enough memory"));
    }
    sk_map_init(&parser.consts, 0);

    uint8_t top_level_rule = input_kind == SK_PARSE_SINGLE_INPUT ? RULE_single_input
                             : input_kind == SK_PARSE_FILE_INPUT ? RULE_file_input
                                                                 : RULE_eval_input;
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        size_t i;
        size_t rule_src_line;
        uint8_t rule_id = pop_rule(&parser, &i, &rule_src_line);
        uint8_t act = rule_act_table[rule_id];
        const uint16_t *rule_arg = get_rule_arg(rule_id);
        size_t n = act & RULE_ACT_ARG_MASK;

        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                if (i > 0 && !backtrack) {
                    break;  // an alternative already succeeded
                }
                backtrack = false;
                bool done = false;
                for (; i < n && !done; ++i) {
                    uint16_t kind = rule_arg[i] & RULE_ARG_KIND_MASK;
                    if (kind == RULE_ARG_TOK) {
                        if (lex->tok_kind == (rule_arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            sk_lexer_to_next(lex);
                            done = true;
                        }
                    } else {
                        if (!rule_can_start((uint8_t)(rule_arg[i] & RULE_ARG_ARG_MASK), lex->tok_kind)) {
                            continue;  // this alternative fails at once
                        }
                        if (i + 1 < n) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, rule_arg[i]);
                        done = true;
                    }
                }
                if (!done) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // the child at i - 1 failed
                    if ((rule_arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        push_result_node(&parser, SK_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        parse_syntax_error(&parser);  // a part is missing after others matched
                    } else {
                        break;  // the failure propagates
                    }
                }

                bool pushed_child = false;
                for (; i < n; ++i) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        sk_token_kind_t tok_kind = (sk_token_kind_t)(arg & RULE_ARG_ARG_MASK);
                        if (lex->tok_kind != tok_kind) {
                            if (i > 0) {
                                parse_syntax_error(&parser);
                            }
                            backtrack = true;
                            break;
                        }
                        if (tok_kind == SK_TOKEN_NAME) {
                            push_result_token(&parser, rule_id);
                        }
                        sk_lexer_to_next(lex);
                    } else {
                        if (!rule_can_start((uint8_t)(arg & RULE_ARG_ARG_MASK), lex->tok_kind)) {
                            // the child fails at once: as if it had been tried
                            if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                                push_result_node(&parser, SK_PARSE_NODE_NULL);
                                continue;
                            }
                            if (i > 0) {
                                parse_syntax_error(&parser);
                            }
                            backtrack = true;
                            break;
                        }
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        pushed_child = true;
                        break;
                    }
                }
                if (backtrack || pushed_child) {
                    break;
                }

                // All arguments matched: build the node.

                // Constant expression statements (doc strings included) vanish,
                // except at the REPL, where their value is printed.
                if (input_kind != SK_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt &&
                    SK_PARSE_NODE_IS_NULL(peek_result(&parser, 0))) {
                    sk_parse_node_t p = peek_result(&parser, 1);
                    if ((SK_PARSE_NODE_IS_LEAF(p) && !SK_PARSE_NODE_IS_ID(p)) ||
                        SK_PARSE_NODE_IS_STRUCT_KIND(p, RULE_const_object)) {
                        pop_result(&parser);
                        pop_result_discard(&parser);
                        push_result_rule(&parser, rule_src_line, RULE_pass_stmt, 0);
                        break;
                    }
                }

                size_t num_results = 0;
                size_t num_not_nil = 0;
                for (size_t x = n; x > 0;) {
                    --x;
                    uint16_t arg = rule_arg[x];
                    if ((arg & RULE_ARG_KIND_MASK) != RULE_ARG_TOK ||
                        (arg & RULE_ARG_ARG_MASK) == SK_TOKEN_NAME) {
                        if (!SK_PARSE_NODE_IS_NULL(peek_result(&parser, num_results))) {
                            num_not_nil += 1;
                        }
                        num_results += 1;
                    }
                }
                if (num_not_nil == 1 && (act & RULE_ACT_ALLOW_IDENT)) {
                    sk_parse_node_t pn = SK_PARSE_NODE_NULL;
                    for (size_t x = 0; x < num_results; ++x) {
                        sk_parse_node_t pn2 = pop_result(&parser);
                        if (!SK_PARSE_NODE_IS_NULL(pn2)) {
                            pn = pn2;
                        }
                    }
                    push_result_node(&parser, pn);
                } else {
                    if (act & RULE_ACT_ADD_BLANK) {
                        // room for the compiler to store the scope of this node
                        push_result_node(&parser, SK_PARSE_NODE_NULL);
                        num_results += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, num_results);
                }
                break;
            }

            default: {
                // List rules. n: 1 = item (sep item)*, 2 = item item*, 3 = item (sep item)* [sep]
                bool had_trailing_sep = false;
                bool ended = false;
                if (backtrack) {
                    // the argument at i - 1 failed
                    if (i == 1) {
                        break;  // not even one item: the failure propagates
                    }
                    backtrack = false;
                    if (n != 2 && (i & 1) == 1) {
                        // an item after a separator failed
                        if (n == 1) {
                            parse_syntax_error(&parser);
                        }
                        had_trailing_sep = true;
                    }
                    ended = true;
                }
                while (!ended) {
                    uint16_t arg = rule_arg[i & 1 & n];
                    bool is_tok = (arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK;
                    if (is_tok && lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                        if (!(i & 1 & n)) {
                            push_result_token(&parser, rule_id);  // separators are not kept
                        }
                        sk_lexer_to_next(lex);
                        i += 1;
                    } else if (!is_tok && rule_can_start((uint8_t)(arg & RULE_ARG_ARG_MASK), lex->tok_kind)) {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        break;
                    } else {
                        // a token that does not match, or a rule that fails at once:
                        // as if the argument at i had failed
                        i += 1;
                        if (i == 1) {
                            backtrack = true;
                            break;
                        }
                        if (n != 2 && (i & 1) == 1) {
                            if (n == 1) {
                                parse_syntax_error(&parser);
                            }
                            had_trailing_sep = true;
                        }
                        ended = true;
                    }
                }
                if (!ended) {
                    break;
                }

                // The list is complete: i - 1 arguments matched.
                size_t num_elems = i - 1;
                if ((n & 1) && (rule_arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    num_elems = (num_elems + 1) / 2;  // token separators were not pushed
                }
                if (num_elems == 1 && !had_trailing_sep) {
                    // a one-element list is its element
                } else {
                    push_result_rule(&parser, rule_src_line, rule_id, num_elems);
                }
                break;
            }
        }
    }

    if (lex->tok_kind != SK_TOKEN_END || parser.result_stack_top != 1) {
        parse_syntax_error(&parser);
    }

    parser.tree.root = parser.result_stack[0];

    // The last chunk gives back what it did not use and joins the list.
    if (parser.cur_chunk != nullptr) {
        sk_parse_chunk_t *chunk = parser.cur_chunk;
        (void)m_realloc_maybe(chunk, sizeof(sk_parse_chunk_t) + chunk->union_.used, false);
        chunk->alloc = chunk->union_.used;
        chunk->union_.next = parser.tree.chunk;
        parser.tree.chunk = chunk;
    }

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(sk_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    sk_map_deinit(&parser.consts);

    nlr_pop_jump_callback(true);  // frees the lexer
    return parser.tree;
}

void sk_parse_tree_clear(sk_parse_tree_t *tree) {
    sk_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        sk_parse_chunk_t *next = chunk->union_.next;
        m_del(uint8_t, chunk, sizeof(sk_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    tree->chunk = nullptr;
    tree->root = SK_PARSE_NODE_NULL;
}
