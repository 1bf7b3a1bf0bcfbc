// The lexer. It pulls bytes from a reader through a three-character window and
// hands the parser one token at a time. It never raises for bad source text:
// errors are token kinds (INVALID, LONELY_STRING_OPEN, DEDENT_MISMATCH,
// MALFORMED_FSTRING) that the parser turns into exceptions, so the position of
// the error is always the position of the offending token.
#include "py/lexer.h"
#include "py/runtime.h"

namespace {

constexpr size_t INDENT_LEVEL_INIT = 10;
constexpr size_t INDENT_LEVEL_INC = 8;

inline bool is_end(const sk_lexer_t *lex) { return lex->chr0 == SK_LEXER_EOF; }
inline bool is_physical_newline(const sk_lexer_t *lex) { return lex->chr0 == '\n'; }
inline bool is_char(const sk_lexer_t *lex, unichar c) { return lex->chr0 == c; }
inline bool is_char_or(const sk_lexer_t *lex, unichar c1, unichar c2) { return lex->chr0 == c1 || lex->chr0 == c2; }
inline bool is_char_or3(const sk_lexer_t *lex, unichar c1, unichar c2, unichar c3) {
    return lex->chr0 == c1 || lex->chr0 == c2 || lex->chr0 == c3;
}
inline bool is_following_or(const sk_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr1 == c1 || lex->chr1 == c2;
}
inline bool is_following_following_or(const sk_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr2 == c1 || lex->chr2 == c2;
}
inline bool is_quote(unichar c) { return c == '\'' || c == '"'; }
// unichar_* answer false for values >= 128, so end of input (all ones) is never a class member.
inline bool is_head_of_identifier(unichar c) { return (c >= 0x80 && c <= 0xff) || unichar_isalpha(c) || c == '_'; }
inline bool is_tail_of_identifier(unichar c) { return is_head_of_identifier(c) || unichar_isdigit(c); }
inline bool is_octal(unichar c) { return c >= '0' && c <= '7'; }

void next_char(sk_lexer_t *lex) {
    // Injected f-string text has no place in the source, so it does not move the
    // position: tokens after the injection keep their true line and column.
    if (lex->fstring_args_idx == 0) {
        if (lex->chr0 == '\n') {
            ++lex->line;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
        } else {
            ++lex->column;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            // The injected text is used up: back to the source.
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
    } else {
        lex->chr2 = (unichar)lex->reader.readbyte(lex->reader.data);
    }

    if (lex->chr1 == '\r') {
        // CR LF and a lone CR are both one newline.
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = (unichar)lex->reader.readbyte(lex->reader.data);
        }
    }

    // Every non-empty input ends with a newline.
    if (lex->chr2 == SK_LEXER_EOF && lex->chr1 != SK_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

void indent_push(sk_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
                                    lex->alloc_indent_level + INDENT_LEVEL_INC);
        lex->alloc_indent_level += INDENT_LEVEL_INC;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}
inline size_t indent_top(const sk_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }
inline void indent_pop(sk_lexer_t *lex) { lex->num_indent_level -= 1; }

// Returns true when it stopped at a newline that ends a logical line.
bool skip_whitespace(sk_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (unichar_isspace(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
            // the newline is handled by the next pass of the loop
        } else if (is_char(lex, '\\') && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// Reads exactly num_digits hex digits that follow the current character. On
// failure the first non-digit is left unconsumed, so a closing quote still
// closes the literal.
bool get_hex(sk_lexer_t *lex, size_t num_digits, unichar *result) {
    unichar num = 0;
    while (num_digits-- != 0) {
        if (!unichar_isxdigit(lex->chr1)) {
            return false;
        }
        next_char(lex);
        num = (num << 4) + unichar_xdigit_value(lex->chr0);
    }
    *result = num;
    return true;
}

// Decodes the escape whose letter is the current character and stores its
// value. In an f-string a brace made by an escape is literal text, so it is
// stored doubled for str.format.
void decode_escape(sk_lexer_t *lex, unichar c, bool in_fstring) {
    bool is_bytes = lex->tok_kind == SK_TOKEN_BYTES;
    unichar v;
    switch (c) {
        case '\n':
            return;  // line continuation: nothing is stored
        case '\\':
        case '\'':
        case '"':
            v = c;
            break;
        case 'a': v = 0x07; break;
        case 'b': v = 0x08; break;
        case 't': v = 0x09; break;
        case 'n': v = 0x0a; break;
        case 'v': v = 0x0b; break;
        case 'f': v = 0x0c; break;
        case 'r': v = 0x0d; break;
        case 'x':
            if (!get_hex(lex, 2, &v)) {
                lex->tok_kind = SK_TOKEN_INVALID;
                return;
            }
            break;
        case 'u':
        case 'U':
            if (is_bytes) {
                goto keep;  // bytes have no such escapes
            }
            if (!get_hex(lex, c == 'u' ? 4 : 8, &v)) {
                lex->tok_kind = SK_TOKEN_INVALID;
                return;
            }
            break;
        case 'N':
            sk_raise_NotImplementedError(SK_ERROR_TEXT("unicode name escapes"));
        default:
            if (!is_octal(c)) {
                goto keep;
            }
            v = c - '0';
            for (int i = 0; i < 2 && is_octal(lex->chr1); ++i) {
                next_char(lex);
                v = v * 8 + (lex->chr0 - '0');
            }
            break;
    }
    if (is_bytes) {
        if (v > 0xff) {
            lex->tok_kind = SK_TOKEN_INVALID;
        } else {
            vstr_add_byte(&lex->vstr, (uint8_t)v);
        }
    } else if (v >= 0x110000) {
        lex->tok_kind = SK_TOKEN_INVALID;
    } else {
        if (in_fstring && (v == '{' || v == '}')) {
            vstr_add_byte(&lex->vstr, (uint8_t)v);
        }
        vstr_add_char(&lex->vstr, v);
    }
    return;
keep:
    // an unknown escape keeps the backslash and the character
    vstr_add_byte(&lex->vstr, '\\');
    vstr_add_byte(&lex->vstr, (uint8_t)c);
}

bool is_string_or_bytes(const sk_lexer_t *lex) {
    if (is_quote(lex->chr0)) {
        return true;
    }
    if (is_char_or(lex, 'r', 'u') || is_char_or(lex, 'b', 'f')) {
        if (is_quote(lex->chr1)) {
            return true;
        }
        bool two = (is_char(lex, 'r') && is_following_or(lex, 'b', 'f')) ||
                   (is_char_or(lex, 'b', 'f') && lex->chr1 == 'r');
        return two && is_following_following_or(lex, '\'', '"');
    }
    return false;
}

// Doubles the braces of text appended at or after from: literal text that is
// joined to an f-string must come out of str.format unchanged.
void double_braces(vstr_t *vstr, size_t from) {
    for (size_t i = from; i < vstr->len; ++i) {
        char c = vstr->buf[i];
        if (c == '{' || c == '}') {
            vstr_ins_byte(vstr, i, (uint8_t)c);
            ++i;
        }
    }
}

// A replacement field of an f-string: the current character is the '{'.
// Copies the expression into fstring_args and stores "{" (and, for a trailing
// '=', the expression text) into the literal. Returns false if malformed.
bool parse_fstring_field(sk_lexer_t *lex, bool single_quoted) {
    vstr_add_byte(&lex->fstring_args, '(');
    size_t expr_start = lex->fstring_args.len;
    next_char(lex);  // the '{'
    sk_int_t depth = 0;
    for (;;) {
        unichar c = lex->chr0;
        if (c == SK_LEXER_EOF || (single_quoted && c == '\n')) {
            return false;
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && is_following_or(lex, 'r', 's') && is_following_following_or(lex, ':', '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        vstr_add_byte(&lex->fstring_args, (uint8_t)c);
        next_char(lex);
    }
    size_t expr_len = lex->fstring_args.len - expr_start;
    if (expr_len > 0 && lex->fstring_args.buf[lex->fstring_args.len - 1] == '=') {
        // f"{a=}": the text "a=" goes into the literal, the argument is (a).
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + expr_start, expr_len);
        vstr_cut_tail_bytes(&lex->fstring_args, 1);
    }
    vstr_add_byte(&lex->fstring_args, ')');
    vstr_add_byte(&lex->fstring_args, ',');
    vstr_add_byte(&lex->vstr, '{');
    // the character that ended the expression is ordinary literal text
    return true;
}

void parse_string_literals(sk_lexer_t *lex) {
    bool first = true;
    bool has_fstring = false;
    do {
        // prefix
        bool is_raw = false;
        bool is_fstring = false;
        sk_token_kind_t kind = SK_TOKEN_STRING;
        size_t n_prefix = 0;
        if (is_char(lex, 'u')) {
            n_prefix = 1;
        } else if (is_char(lex, 'b')) {
            kind = SK_TOKEN_BYTES;
            n_prefix = 1;
            if (lex->chr1 == 'r') {
                is_raw = true;
                n_prefix = 2;
            }
        } else if (is_char(lex, 'r')) {
            is_raw = true;
            n_prefix = 1;
            if (lex->chr1 == 'b') {
                kind = SK_TOKEN_BYTES;
                n_prefix = 2;
            } else if (lex->chr1 == 'f') {
                is_fstring = true;
                n_prefix = 2;
            }
        } else if (is_char(lex, 'f')) {
            is_fstring = true;
            n_prefix = 1;
            if (lex->chr1 == 'r') {
                is_raw = true;
                n_prefix = 2;
            }
        }

        if (first) {
            lex->tok_kind = kind;
            first = false;
        } else if (kind != lex->tok_kind) {
            // str next to bytes: the next token begins here and the parser rejects it
            return;
        }

        if (is_fstring) {
            if (lex->fstring_args_idx != 0) {
                // an f-string inside an f-string's expression is not supported
                lex->tok_kind = SK_TOKEN_MALFORMED_FSTRING;
                return;
            }
            if (!has_fstring) {
                has_fstring = true;
                double_braces(&lex->vstr, 0);
                if (lex->fstring_args.len == 0) {
                    vstr_add_str(&lex->fstring_args, ".format(");
                }
            }
        }
        while (n_prefix-- != 0) {
            next_char(lex);
        }

        unichar quote_char = lex->chr0;
        next_char(lex);
        size_t num_quotes = 1;
        if (lex->chr0 == quote_char && lex->chr1 == quote_char) {
            next_char(lex);
            next_char(lex);
            num_quotes = 3;
        }

        size_t literal_start = lex->vstr.len;
        size_t n_closing = 0;
        while (!is_end(lex) && (num_quotes > 1 || !is_physical_newline(lex)) && n_closing < num_quotes) {
            unichar c = lex->chr0;
            if (c == quote_char) {
                n_closing += 1;
                vstr_add_byte(&lex->vstr, (uint8_t)c);
            } else {
                n_closing = 0;
                if (is_fstring && c == '{') {
                    if (lex->chr1 == '{') {
                        // "{{" stays as it is; str.format turns it into "{"
                        vstr_add_strn(&lex->vstr, "{{", 2);
                        next_char(lex);
                    } else {
                        if (!parse_fstring_field(lex, num_quotes == 1)) {
                            lex->tok_kind = SK_TOKEN_MALFORMED_FSTRING;
                            return;
                        }
                        continue;  // the character that ended the field is not consumed
                    }
                } else if (c == '\\') {
                    next_char(lex);
                    c = lex->chr0;
                    if (c == SK_LEXER_EOF) {
                        break;
                    }
                    if (is_fstring && c == '{') {
                        // a backslash does not escape a brace: the field still starts here
                        vstr_add_byte(&lex->vstr, '\\');
                        continue;
                    }
                    if (is_raw) {
                        // a raw literal keeps the backslash and the byte after it,
                        // and that byte does not end the literal
                        vstr_add_byte(&lex->vstr, '\\');
                        vstr_add_byte(&lex->vstr, (uint8_t)c);
                    } else {
                        decode_escape(lex, c, is_fstring);
                    }
                } else {
                    // every other byte, UTF-8 included, passes through unchanged
                    vstr_add_byte(&lex->vstr, (uint8_t)c);
                }
            }
            next_char(lex);
        }

        if (n_closing < num_quotes) {
            lex->tok_kind = SK_TOKEN_LONELY_STRING_OPEN;
            return;
        }
        vstr_cut_tail_bytes(&lex->vstr, n_closing);
        if (has_fstring && !is_fstring) {
            double_braces(&lex->vstr, literal_start);
        }

        // a token that failed stays failed: do not join further literals to it
        if (lex->tok_kind != SK_TOKEN_STRING && lex->tok_kind != SK_TOKEN_BYTES) {
            return;
        }
        skip_whitespace(lex, true);
    } while (is_string_or_bytes(lex));
}

// The keywords in byte order of their texts, matching the token kinds from KW_FALSE.
constexpr const char *tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class", "continue",
    "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is",
    "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(SK_ARRAY_SIZE(tok_kw) == SK_TOKEN_KW_YIELD - SK_TOKEN_KW_FALSE + 1);

constexpr bool kw_table_sorted() {
    for (size_t i = 1; i < SK_ARRAY_SIZE(tok_kw); ++i) {
        const char *a = tok_kw[i - 1], *b = tok_kw[i];
        while (*a && *a == *b) {
            ++a, ++b;
        }
        if ((uint8_t)*a >= (uint8_t)*b) {
            return false;
        }
    }
    return true;
}
static_assert(kw_table_sorted(), "the keyword lookup stops at the first greater entry");

// Operators and delimiters. A plain character starts a token; "e" + char takes
// that char and stops; "c" + char takes it and carries on with the following
// entries. The kinds table has one entry per token form.
constexpr char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";
constexpr uint8_t tok_enc_kind[] = {
    SK_TOKEN_DEL_PAREN_OPEN, SK_TOKEN_DEL_PAREN_CLOSE,
    SK_TOKEN_DEL_BRACKET_OPEN, SK_TOKEN_DEL_BRACKET_CLOSE,
    SK_TOKEN_DEL_BRACE_OPEN, SK_TOKEN_DEL_BRACE_CLOSE,
    SK_TOKEN_DEL_COMMA, SK_TOKEN_DEL_SEMICOLON, SK_TOKEN_OP_TILDE,
    SK_TOKEN_DEL_COLON, SK_TOKEN_OP_ASSIGN,
    SK_TOKEN_OP_LESS, SK_TOKEN_OP_LESS_EQUAL, SK_TOKEN_OP_DBL_LESS, SK_TOKEN_DEL_DBL_LESS_EQUAL,
    SK_TOKEN_OP_MORE, SK_TOKEN_OP_MORE_EQUAL, SK_TOKEN_OP_DBL_MORE, SK_TOKEN_DEL_DBL_MORE_EQUAL,
    SK_TOKEN_OP_STAR, SK_TOKEN_DEL_STAR_EQUAL, SK_TOKEN_OP_DBL_STAR, SK_TOKEN_DEL_DBL_STAR_EQUAL,
    SK_TOKEN_OP_PLUS, SK_TOKEN_DEL_PLUS_EQUAL,
    SK_TOKEN_OP_MINUS, SK_TOKEN_DEL_MINUS_EQUAL, SK_TOKEN_DEL_MINUS_MORE,
    SK_TOKEN_OP_AMPERSAND, SK_TOKEN_DEL_AMPERSAND_EQUAL,
    SK_TOKEN_OP_PIPE, SK_TOKEN_DEL_PIPE_EQUAL,
    SK_TOKEN_OP_SLASH, SK_TOKEN_DEL_SLASH_EQUAL, SK_TOKEN_OP_DBL_SLASH, SK_TOKEN_DEL_DBL_SLASH_EQUAL,
    SK_TOKEN_OP_PERCENT, SK_TOKEN_DEL_PERCENT_EQUAL,
    SK_TOKEN_OP_CARET, SK_TOKEN_DEL_CARET_EQUAL,
    SK_TOKEN_OP_AT, SK_TOKEN_DEL_AT_EQUAL,
    SK_TOKEN_DEL_EQUAL, SK_TOKEN_OP_DBL_EQUAL,
};

constexpr size_t tok_enc_forms() {
    size_t n = 0;
    for (const char *t = tok_enc; *t; ++t) {
        if (*t == 'e' || *t == 'c') {
            ++t;
        }
        ++n;
    }
    return n;
}
// every form but the two special cases '!' and '.' has a kind
static_assert(tok_enc_forms() == SK_ARRAY_SIZE(tok_enc_kind) + 2);

void lex_operator(sk_lexer_t *lex) {
    const char *t = tok_enc;
    size_t tok_enc_index = 0;
    for (; *t != 0 && !is_char(lex, (uint8_t)*t); ++t) {
        if (*t == 'e' || *t == 'c') {
            ++t;
        }
        ++tok_enc_index;
    }
    next_char(lex);

    if (*t == 0) {
        lex->tok_kind = SK_TOKEN_INVALID;  // the character is consumed
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = SK_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = SK_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        if (is_char(lex, '.') && lex->chr1 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = SK_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = SK_TOKEN_DEL_PERIOD;
        }
    } else {
        ++t;
        size_t t_index = tok_enc_index;
        while (*t == 'c' || *t == 'e') {
            ++t_index;
            if (is_char(lex, (uint8_t)t[1])) {
                next_char(lex);
                tok_enc_index = t_index;
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                break;
            }
            t += 2;
        }
        lex->tok_kind = (sk_token_kind_t)tok_enc_kind[tok_enc_index];
        if (lex->tok_kind == SK_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == SK_TOKEN_DEL_BRACKET_OPEN ||
            lex->tok_kind == SK_TOKEN_DEL_BRACE_OPEN) {
            lex->nested_bracket_level += 1;
        } else if (lex->tok_kind == SK_TOKEN_DEL_PAREN_CLOSE || lex->tok_kind == SK_TOKEN_DEL_BRACKET_CLOSE ||
                   lex->tok_kind == SK_TOKEN_DEL_BRACE_CLOSE) {
            lex->nested_bracket_level -= 1;
        }
    }
}

void lex_name(sk_lexer_t *lex) {
    lex->tok_kind = SK_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    } while (is_tail_of_identifier(lex->chr0));

    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < SK_ARRAY_SIZE(tok_kw); ++i) {
        int cmp = strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (sk_token_kind_t)(SK_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == SK_TOKEN_KW___DEBUG__) {
                lex->tok_kind = SK_STATE_VM(sk_optimise_value) == 0 ? SK_TOKEN_KW_TRUE : SK_TOKEN_KW_FALSE;
            }
            break;
        } else if (cmp < 0) {
            break;  // the table entry is greater than the name
        }
    }
}

void lex_number(sk_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = SK_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = SK_TOKEN_INTEGER;
        if (is_char(lex, '0') && (is_following_or(lex, 'x', 'X') || is_following_or(lex, 'o', 'O') ||
                                  is_following_or(lex, 'b', 'B'))) {
            forced_integer = true;
        }
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    while (!is_end(lex)) {
        if (!forced_integer && is_char_or(lex, 'e', 'E')) {
            lex->tok_kind = SK_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (unichar_isalpha(lex->chr0) || unichar_isdigit(lex->chr0) || is_char(lex, '.')) {
            if (is_char_or3(lex, '.', 'j', 'J')) {
                lex->tok_kind = SK_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
            next_char(lex);
        } else if (is_char(lex, '_')) {
            next_char(lex);
        } else {
            break;
        }
    }
}

}  // namespace

void sk_lexer_to_next(sk_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        // Inject the collected f-string arguments: they are read as source next.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        // the text is at least ".format()" long
        lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
        lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
        lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_physical_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = SK_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = SK_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        // blank and comment-only lines vanish here
        skip_whitespace(lex, false);
        lex->tok_kind = SK_TOKEN_NEWLINE;
        size_t num_spaces = lex->column - 1;
        if (num_spaces > 0xffff) {
            lex->tok_kind = SK_TOKEN_INVALID;  // deeper than the indentation stack can record
        } else if (num_spaces == indent_top(lex)) {
        } else if (num_spaces > indent_top(lex)) {
            indent_push(lex, num_spaces);
            lex->emit_dent += 1;
        } else {
            while (num_spaces < indent_top(lex)) {
                indent_pop(lex);
                lex->emit_dent -= 1;
            }
            if (num_spaces != indent_top(lex)) {
                // reported at the line whose indentation is wrong
                lex->tok_kind = SK_TOKEN_DEDENT_MISMATCH;
                lex->tok_line = lex->line;
                lex->tok_column = lex->column;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = SK_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_string_literals(lex);
        if (lex->tok_kind != SK_TOKEN_STRING && lex->fstring_args_idx == 0) {
            // the arguments of a failed literal are never injected
            vstr_reset(&lex->fstring_args);
        }
    } else if (is_head_of_identifier(lex->chr0)) {
        lex_name(lex);
    } else if (unichar_isdigit(lex->chr0) || (is_char(lex, '.') && unichar_isdigit(lex->chr1))) {
        lex_number(lex);
    } else {
        lex_operator(lex);
    }
}

sk_lexer_t *sk_lexer_new(qstr source_name, sk_reader_t reader) {
    sk_lexer_t *lex = (sk_lexer_t *)m_malloc_maybe(sizeof(sk_lexer_t));
    if (lex == nullptr) {
        reader.close(reader.data);
        m_malloc_fail(sizeof(sk_lexer_t));
    }
    memset(lex, 0, sizeof(*lex));
    lex->source_name = source_name;
    lex->reader = reader;

    // From here on the lexer owns the reader: any failure frees both.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex->alloc_indent_level = INDENT_LEVEL_INIT;
        lex->indent_level = m_new(uint16_t, INDENT_LEVEL_INIT);
        vstr_init(&lex->vstr, 32);
        vstr_init(&lex->fstring_args, 0);
        lex->line = 1;
        lex->column = (size_t)-2;  // the three priming reads leave it at 1
        lex->num_indent_level = 1;
        lex->indent_level[0] = 0;
        // an empty window: the priming reads then supply no newline to an empty input
        lex->chr0 = lex->chr1 = lex->chr2 = SK_LEXER_EOF;

        next_char(lex);
        next_char(lex);
        next_char(lex);

        sk_lexer_to_next(lex);

        // A first token that is not in column 1 is an unexpected indentation.
        if (lex->tok_column != 1 && lex->tok_kind != SK_TOKEN_NEWLINE) {
            lex->tok_kind = SK_TOKEN_INDENT;
        }
        nlr_pop();
    } else {
        sk_lexer_free(lex);
        nlr_jump(nlr.ret_val);
    }
    return lex;
}

sk_lexer_t *sk_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len) {
    sk_reader_t reader;
    sk_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return sk_lexer_new(source_name, reader);
}

sk_lexer_t *sk_lexer_new_from_file(qstr filename) {
    sk_reader_t reader;
    sk_reader_new_file(&reader, filename);
    return sk_lexer_new(filename, reader);
}

void sk_lexer_free(sk_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    if (lex->reader.close != nullptr) {
        lex->reader.close(lex->reader.data);
    }
    if (lex->vstr.buf != nullptr) {
        vstr_clear(&lex->vstr);
    }
    if (lex->fstring_args.buf != nullptr) {
        vstr_clear(&lex->fstring_args);
    }
    if (lex->indent_level != nullptr) {
        m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    }
    m_del_obj(sk_lexer_t, lex);
}

const char *sk_token_kind_name(sk_token_kind_t kind) {
    static const char *const names[] = {
#define SK_TOKEN_NAME_ENTRY(name) #name,
        SK_TOKEN_KINDS(SK_TOKEN_NAME_ENTRY)
#undef SK_TOKEN_NAME_ENTRY
    };
    return kind < SK_ARRAY_SIZE(names) ? names[kind] : "?";
}
