// Number literals from text: the readers behind the parser's number tokens and
// behind int(), float() and complex() of strings.
#pragma once

#include "py/obj.h"

struct sk_lexer_t;

// Integer text in base 2..36, or 0 to take the base from a 0x/0o/0b prefix.
// Leading and trailing white space and one sign are allowed, '_' is skipped.
// Errors raise ValueError, or SyntaxError located at lex's current token when
// lex is given (the text is then a literal of the source).
sk_obj_t sk_parse_num_integer(const char *str, size_t len, int base, sk_lexer_t *lex);

// Decimal float text (also "inf", "infinity", "nan" in any case). With
// allow_imag a trailing j/J makes an imaginary number; with force_complex the
// result is always complex and "real+imagj" forms are read. Errors as above.
sk_obj_t sk_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, sk_lexer_t *lex);
// The same reader under the name the parser uses.
sk_obj_t sk_parse_num_float(const char *str, size_t len, bool allow_imag, bool force_complex, sk_lexer_t *lex);

// The length of a 0x/0o/0b prefix at str that agrees with *base (0 means any),
// and the base it selects in *base; 0 if there is none. A base of 0 without
// prefix becomes 10, or 1 when the text starts with '0' (only zeros then).
size_t sk_parse_num_base(const char *str, size_t len, int *base);
