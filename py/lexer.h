// The lexer: source bytes from a reader to a pulled stream of tokens. It also
// does the work that would otherwise need a second pass over the text: layout
// tokens (NEWLINE/INDENT/DEDENT), joining of adjacent string literals, escape
// decoding and the rewriting of f-strings into str.format calls.
#pragma once

#include "py/obj.h"
#include "py/reader.h"

// Token kinds. The numbering is part of the parse-tree interface (token leaves
// carry it, the grammar tables refer to it) and must not change. Keywords are
// in byte order of their texts: the keyword lookup relies on that.
#define SK_TOKEN_KINDS(X) \
    X(END) X(INVALID) X(DEDENT_MISMATCH) X(LONELY_STRING_OPEN) X(MALFORMED_FSTRING) \
    X(NEWLINE) X(INDENT) X(DEDENT) \
    X(NAME) X(INTEGER) X(FLOAT_OR_IMAG) X(STRING) X(BYTES) X(ELLIPSIS) \
    X(KW_FALSE) X(KW_NONE) X(KW_TRUE) X(KW___DEBUG__) X(KW_AND) X(KW_AS) X(KW_ASSERT) X(KW_ASYNC) \
    X(KW_AWAIT) X(KW_BREAK) X(KW_CLASS) X(KW_CONTINUE) X(KW_DEF) X(KW_DEL) X(KW_ELIF) X(KW_ELSE) \
    X(KW_EXCEPT) X(KW_FINALLY) X(KW_FOR) X(KW_FROM) X(KW_GLOBAL) X(KW_IF) X(KW_IMPORT) X(KW_IN) \
    X(KW_IS) X(KW_LAMBDA) X(KW_NONLOCAL) X(KW_NOT) X(KW_OR) X(KW_PASS) X(KW_RAISE) X(KW_RETURN) \
    X(KW_TRY) X(KW_WHILE) X(KW_WITH) X(KW_YIELD) \
    X(OP_ASSIGN) X(OP_TILDE) X(OP_LESS) X(OP_MORE) X(OP_DBL_EQUAL) X(OP_LESS_EQUAL) X(OP_MORE_EQUAL) \
    X(OP_NOT_EQUAL) X(OP_PIPE) X(OP_CARET) X(OP_AMPERSAND) X(OP_DBL_LESS) X(OP_DBL_MORE) X(OP_PLUS) \
    X(OP_MINUS) X(OP_STAR) X(OP_AT) X(OP_DBL_SLASH) X(OP_SLASH) X(OP_PERCENT) X(OP_DBL_STAR) \
    X(DEL_PIPE_EQUAL) X(DEL_CARET_EQUAL) X(DEL_AMPERSAND_EQUAL) X(DEL_DBL_LESS_EQUAL) \
    X(DEL_DBL_MORE_EQUAL) X(DEL_PLUS_EQUAL) X(DEL_MINUS_EQUAL) X(DEL_STAR_EQUAL) X(DEL_AT_EQUAL) \
    X(DEL_DBL_SLASH_EQUAL) X(DEL_SLASH_EQUAL) X(DEL_PERCENT_EQUAL) X(DEL_DBL_STAR_EQUAL) \
    X(DEL_PAREN_OPEN) X(DEL_PAREN_CLOSE) X(DEL_BRACKET_OPEN) X(DEL_BRACKET_CLOSE) X(DEL_BRACE_OPEN) \
    X(DEL_BRACE_CLOSE) X(DEL_COMMA) X(DEL_COLON) X(DEL_PERIOD) X(DEL_SEMICOLON) X(DEL_EQUAL) \
    X(DEL_MINUS_MORE)

enum sk_token_kind_t : uint8_t {
#define SK_TOKEN_ENUM_ENTRY(name) SK_TOKEN_##name,
    SK_TOKEN_KINDS(SK_TOKEN_ENUM_ENTRY)
#undef SK_TOKEN_ENUM_ENTRY
    SK_TOKEN_NUMBER_OF,
};
static_assert(SK_TOKEN_ELLIPSIS == 13 && SK_TOKEN_KW_FALSE == 14 && SK_TOKEN_KW_YIELD == 49);
static_assert(SK_TOKEN_OP_ASSIGN == 50 && SK_TOKEN_OP_DBL_STAR == 70 && SK_TOKEN_DEL_PIPE_EQUAL == 71);
static_assert(SK_TOKEN_DEL_MINUS_MORE == 95 && SK_TOKEN_NUMBER_OF == 96);

// chr0..chr2 value at the end of the input.
#define SK_LEXER_EOF ((unichar)-1)

struct sk_lexer_t {
    qstr source_name;  // file name for tracebacks
    sk_reader_t reader;

    unichar chr0, chr1, chr2;  // look-ahead window; chr0 is current; (unichar)-1 is end of input
    unichar chr0_saved, chr1_saved, chr2_saved;  // the window while f-string arguments are injected

    size_t line;    // of chr0, from 1
    size_t column;  // of chr0, from 1

    sk_int_t emit_dent;             // pending INDENT (>0) or DEDENT (<0) tokens
    sk_int_t nested_bracket_level;  // open (, [, {: newlines inside are not tokens

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;  // stack of indentation columns (0-based)

    size_t tok_line;    // where the current token starts
    size_t tok_column;
    sk_token_kind_t tok_kind;  // current token
    vstr_t vstr;               // its text: decoded string contents, name or number text

    vstr_t fstring_args;      // f-string argument text being collected or injected
    size_t fstring_args_idx;  // 0 while collecting, else read position during injection
};

// Every constructor takes ownership of its source and reads the first token.
sk_lexer_t *sk_lexer_new(qstr source_name, sk_reader_t reader);
sk_lexer_t *sk_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len);
sk_lexer_t *sk_lexer_new_from_file(qstr filename);
void sk_lexer_free(sk_lexer_t *lex);
void sk_lexer_to_next(sk_lexer_t *lex);

// The token's name without the SK_TOKEN_ prefix (debug printing).
const char *sk_token_kind_name(sk_token_kind_t kind);
