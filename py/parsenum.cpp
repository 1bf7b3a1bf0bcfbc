// Number literals from text, shared by the parser and the int(), float() and
// complex() constructors.
#include <cmath>
#include "py/parsenum.h"
#include "py/formatfloat.h"
#include "py/lexer.h"
#include "py/runtime.h"

// Turns number text into integer, float and complex objects, through one reader for integers and
// one for decimals. Each moves a pointer over the text and accepts it only if the pointer ends
// exactly at the end, so leftover characters are an error. Malformed text leads to a single exit
// in each reader, which builds a ValueError and lets the optional lexer decide whether it leaves
// as a SyntaxError. Nothing is kept between calls.
static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A number error: ValueError, or for a literal of the source a SyntaxError at
// the lexer's current token.
SK_NORETURN static void raise_number_error(sk_lexer_t *lex, sk_obj_t exc) {
    if (lex != nullptr) {
        sk_obj_t args = sk_obj_exception_get_value(exc);
        exc = sk_obj_new_exception_arg1(&sk_type_SyntaxError, args);
        sk_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, SK_QSTR_NULL);
    }
    nlr_raise(exc);
}

size_t sk_parse_num_base(const char *str, size_t len, int *base) {
    int b = *base;
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        int sel = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        // A prefix that disagrees with the given base is left as digits: "0b1" in base 16 has no
        // prefix here and reads as 0xb1, 177.
        if (sel != 0 && (b == 0 || b == sel)) {
            *base = sel;
            return 2;
        }
    }
    if (b == 0) {
        *base = len >= 1 && str[0] == '0' ? 1 : 10;  // 1: only zeros may follow
    }
    return 0;
}

static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = (char)(c | 0x20);
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    // 99 exceeds every base the integer reader accepts, so its d >= base test ends the digit run
    // here.
    return 99;
}

sk_obj_t sk_parse_num_integer(const char *str, size_t len, int base, sk_lexer_t *lex) {
    if (base != 0 && (base < 2 || base > 36)) {
        sk_raise_ValueError(SK_ERROR_TEXT("int() arg 2 must be >= 2 and <= 36"));
    }
    const char *p = str;
    const char *top = str + len;
    while (p < top && is_space(*p)) {
        ++p;
    }
    bool neg = false;
    if (p < top && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    p += sk_parse_num_base(p, (size_t)(top - p), &base);
    const char *digits_start = p;
    bool any_digit = false;
    sk_int_t value = 0;
    sk_obj_t result = SK_NO_OBJ;
    for (; p < top; ++p) {
        if (*p == '_') {
            continue;
        }
        int d = digit_value(*p);
        if (d >= base) {
            break;
        }
        any_digit = true;
        // Tested before multiplying, so value * base + d cannot overflow. Were the limit 100,
        // value 10 and digit 1 in base 10 would give (100 - 1) / 10 = 9, and 10 > 9 picks the big
        // reader, as 101 would not fit.
        if (value > (SK_SMALL_INT_MAX - d) / base) {
            // Leaves the small range: read the whole digit run again as a big number.
            p = digits_start;
            // p goes by address because the trailing checks below continue from it. The sign goes
            // along too, so this result is returned without negation.
            result = sk_obj_new_int_from_str_len(&p, (size_t)(top - p), neg, (unsigned)base);
            break;
        }
        value = value * base + d;
    }
    // Catches empty text, a lone sign and a bare prefix such as "0x"; a '_' does not count as a
    // digit.
    if (!any_digit) {
        goto invalid;
    }
    while (p < top && is_space(*p)) {
        ++p;
    }
    if (p != top) {
        goto invalid;
    }
    if (result != SK_NO_OBJ) {
        return result;
    }
    return SK_OBJ_NEW_SMALL_INT(neg ? -value : value);

invalid:
    raise_number_error(lex, sk_obj_new_exception_msg_varg(&sk_type_ValueError,
                                                          SK_ERROR_TEXT("invalid syntax for integer with base %d"),
                                                          base == 1 ? 0 : base));
}

// Matches a prefix of the text only, and word must be lower case. What follows the word is left to
// the caller.
static bool match_word(const char *p, const char *top, const char *word) {
    size_t n = strlen(word);
    if ((size_t)(top - p) < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if ((char)(p[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

sk_obj_t sk_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, sk_lexer_t *lex) {
    const char *p = str;
    const char *top = str + len;
    sk_float_t real = 0.0f;
    bool have_real = false;
    // Runs at most twice. With both flags set, "1+2j" stores 1 as real in the first pass, then
    // reads +2j and returns complex(1, 2); "2j" returns in the first pass with real still 0.
    for (;;) {
        if (!have_real) {
            while (p < top && is_space(*p)) {
                ++p;
            }
        }
        bool neg = false;
        if (p < top && (*p == '+' || *p == '-')) {
            neg = *p == '-';
            ++p;
        } else if (have_real) {
            goto invalid;  // the imaginary part of "a+bj" needs its sign
        }
        sk_float_t val;
        if (match_word(p, top, "inf")) {
            val = INFINITY;
            p += 3;
            if (match_word(p, top, "inity")) {
                p += 5;
            }
        } else if (match_word(p, top, "nan")) {
            val = NAN;
            p += 3;
        } else {
            const char *q = sk_parse_float(p, top, &val);
            if (q == nullptr) {
                if (allow_imag && p < top && (*p | 0x20) == 'j') {
                    // p stays on the j, so the test below consumes it and sets imag.
                    val = 1.0f;  // a lone j is 1j
                } else {
                    goto invalid;
                }
            } else {
                p = q;
            }
        }
        bool imag = false;
        if (allow_imag && p < top && (*p | 0x20) == 'j') {
            imag = true;
            ++p;
        }
        if (neg) {
            val = -val;
        }
        if (!have_real || imag) {
            while (p < top && is_space(*p)) {
                ++p;
            }
        }
        if (p == top) {
            if (imag) {
                return sk_obj_new_complex(real, val);
            }
            // A second number without j, as in "1+2", is refused.
            if (have_real) {
                goto invalid;
            }
            if (force_complex) {
                return sk_obj_new_complex(val, 0.0f);
            }
            return sk_obj_new_float(val);
        }
        // Text remains here. Only a first, real number may be followed by more, so "1j+2" is
        // refused.
        if (force_complex && !imag && !have_real) {
            real = val;  // "a+bj": go on with the imaginary part
            have_real = true;
            continue;
        }
        goto invalid;
    }

invalid:
    raise_number_error(lex, sk_obj_new_exception_msg(&sk_type_ValueError, SK_ERROR_TEXT("invalid syntax for number")));
}

sk_obj_t sk_parse_num_float(const char *str, size_t len, bool allow_imag, bool force_complex, sk_lexer_t *lex) {
    return sk_parse_num_decimal(str, len, allow_imag, force_complex, lex);
}
