// The float type: single-precision values inside the object word, with
// Python's floor-division and modulo rules.
#include <cmath>
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/formatfloat.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---------------------------------------------------------------- text
void sk_obj_float_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    char buf[36];
    // Two bytes are held back so that '.0' can be appended when the text looks like an integer: 3
    // is printed as '3.0'. The appended zero may overwrite the terminator, which is harmless
    // because the text is printed by length.
    int len = sk_format_float(sk_obj_float_get(o_in), buf, sizeof(buf) - 2, 'g', 99, 0);
    // The text always shows that it is a float: a point, an exponent or inf/nan.
    if (strchr(buf, '.') == nullptr && strchr(buf, 'e') == nullptr && strchr(buf, 'n') == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    print->print_strn(print->data, buf, (size_t)len);
}

// The order of the tests matters: a float comes back as it is, text and raw bytes are parsed as
// decimal, and whatever is left is converted as a number.
sk_obj_t sk_obj_float_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return sk_obj_new_float(0.0f);
    }
    sk_obj_t x = args[0];
    if (sk_word_is_float(x)) {
        return x;
    }
    if (sk_obj_is_str(x)) {
        GET_STR_DATA_LEN(x, data, len);
        return sk_parse_num_decimal((const char *)data, len, false, false, nullptr);
    }
    sk_buffer_info_t bufinfo;
    // An object that exposes its bytes, such as bytes or bytearray, is read as decimal text, just
    // like a str.
    if (sk_get_buffer(x, &bufinfo, SK_BUFFER_READ)) {
        return sk_parse_num_decimal((const char *)bufinfo.buf, bufinfo.len, false, false, nullptr);
    }
    return sk_obj_new_float(sk_obj_get_float(x));
}

// ---------------------------------------------------------------- hashing
sk_int_t sk_float_hash(sk_float_t f) {
    // NaN compares false with everything, so it gets a fixed hash before the range tests.
    if (std::isnan(f)) {
        return 0;
    }
    // Both bounds are exclusive. 2.0 hashes to 2, like the int; -2147483648.0 itself takes the bit
    // path below, which yields 0x80000000, the same value again.
    if (f > -2147483648.0f && f < 2147483648.0f) {
        return (sk_int_t)f;  // truncation is defined in this range
    }
    if (std::isinf(f)) {
        return f > 0 ? 0x7fffffff : -0x7fffffff;
    }
    // |f| >= 2^31 is an integer m * 2^e with e >= 8: the low 32 bits of the
    // magnitude, negated for negative values, as for a big int.
    uint32_t bits;
    memcpy(&bits, &f, 4);
    // A normal float stores its mantissa without the leading 1 bit. Putting it back makes m a
    // 24-bit integer.
    uint32_t m = (bits & 0x7fffff) | 0x800000;
    // 150 is the exponent bias 127 plus the 23 fraction bits now counted in m. For 2^31 the stored
    // exponent is 158, so e is 8 and 0x800000 << 8 gives 0x80000000.
    int e = (int)((bits >> 23) & 0xff) - 150;
    // Shifting a 32-bit value by 32 or more is undefined in C++, and the low word would be all
    // zeros by then anyway.
    uint32_t low = e >= 32 ? 0 : m << e;
    return (sk_int_t)((bits >> 31) ? -low : low);
}

// ---------------------------------------------------------------- operators
sk_obj_t sk_obj_float_unary_op(sk_unary_op_t op, sk_obj_t o_in) {
    sk_float_t f = sk_obj_float_get(o_in);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(f != 0);
        case SK_UNARY_OP_HASH:
            return SK_OBJ_NEW_SMALL_INT(sk_float_hash(f));
        case SK_UNARY_OP_POSITIVE:
        case SK_UNARY_OP_FLOAT_MAYBE:
            return o_in;
        case SK_UNARY_OP_NEGATIVE:
            return sk_obj_new_float(-f);
        case SK_UNARY_OP_ABS:
            // The sign bit is tested rather than f < 0, so that -0.0 also turns into 0.0.
            return std::signbit(f) ? sk_obj_new_float(-f) : o_in;
        default:
            return SK_NO_OBJ;
    }
}

// Works in place: x goes in as the dividend and comes out as the floored quotient, y goes in as
// the divisor and comes out as the remainder. The divisor must not be zero. For -7 and 2, fmod
// gives -1 and div is -3; the signs differ, so the results become 1 and -4, and -4 * 2 + 1 is -7
// again.
void sk_obj_float_divmod(sk_float_t *x, sk_float_t *y) {
    sk_float_t a = *x, b = *y;
    sk_float_t mod = std::fmod(a, b);
    sk_float_t div = (a - mod) / b;
    if (mod == 0) {
        // A zero remainder takes the sign of the divisor, so 6.0 and -3.0 leave -0.0.
        mod = std::copysign(0.0f, b);
    } else if ((mod < 0) != (b < 0)) {
        mod += b;
        div -= 1.0f;
    }
    sk_float_t floordiv;
    if (div != 0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;  // the division came out just below an integer
        }
    } else {
        // A zero quotient keeps the sign of the true division: -0.0 // 5.0 is -0.0.
        floordiv = std::copysign(0.0f, a / b);
    }
    *x = floordiv;
    *y = mod;
}

// The right operand of a float operation as a float, if it is a number.
static bool float_operand(sk_obj_t o, sk_float_t *out) {
    if (sk_word_is_float(o)) {
        *out = sk_obj_float_get(o);
        return true;
    }
    if (sk_word_is_small_int(o)) {
        *out = (sk_float_t)SK_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    if (sk_obj_is_type(o, &sk_type_int)) {
        *out = sk_obj_int_as_float_checked(o);
        return true;
    }
    // False from here tells the caller that the operand is not a number.
    return sk_obj_get_float_maybe(o, out);
}

// With a NaN on either side each test is false except the last, which is what Python expects. The
// default case relies on callers passing comparison operators alone.
static sk_obj_t float_compare(sk_binary_op_t op, sk_float_t l, sk_float_t r) {
    switch (op) {
        case SK_BINARY_OP_LESS:
            return sk_obj_new_bool(l < r);
        case SK_BINARY_OP_MORE:
            return sk_obj_new_bool(l > r);
        case SK_BINARY_OP_EQUAL:
            return sk_obj_new_bool(l == r);
        case SK_BINARY_OP_LESS_EQUAL:
            return sk_obj_new_bool(l <= r);
        case SK_BINARY_OP_MORE_EQUAL:
            return sk_obj_new_bool(l >= r);
        default:  // SK_BINARY_OP_NOT_EQUAL
            return sk_obj_new_bool(l != r);
    }
}

sk_obj_t sk_obj_float_binary_op(sk_binary_op_t op, sk_float_t lhs_val, sk_obj_t rhs_in) {
    if (op >= SK_BINARY_OP_INPLACE_OR && op <= SK_BINARY_OP_INPLACE_POWER) {
        // Floats are immutable, so x += y is computed as x + y. One offset serves all of them,
        // which requires both operator ranges to be listed in the same order.
        op = (sk_binary_op_t)(op + (SK_BINARY_OP_OR - SK_BINARY_OP_INPLACE_OR));
    }
    if (sk_obj_is_type(rhs_in, &sk_type_complex)) {
        return sk_obj_complex_binary_op(op, lhs_val, 0, rhs_in);
    }
    if (op <= SK_BINARY_OP_NOT_EQUAL && (sk_obj_is_int(rhs_in) || sk_obj_is_bool(rhs_in))) {
        // Exact: the int is not rounded to a float first.
        sk_obj_t i = sk_obj_is_bool(rhs_in) ? SK_OBJ_NEW_SMALL_INT(rhs_in == sk_const_true) : rhs_in;
        // c orders the int against the float, so its negation orders the float against the int.
        // For 16777216.0 < 16777217, c is 1 and -1 < 0 holds, whereas rounding the int to single
        // precision would make the two equal.
        int c = sk_obj_int_cmp_float(i, lhs_val);
        // The unordered result, for NaN: != is true and the other comparisons are false.
        if (c == 2) {
            return sk_obj_new_bool(op == SK_BINARY_OP_NOT_EQUAL);
        }
        return float_compare(op, (sk_float_t)-c, 0.0f);
    }
    sk_float_t rhs_val;
    if (!float_operand(rhs_in, &rhs_val)) {
        return SK_NO_OBJ;
    }
    sk_float_t l = lhs_val, r = rhs_val;
    switch (op) {
        case SK_BINARY_OP_LESS:
        case SK_BINARY_OP_MORE:
        case SK_BINARY_OP_EQUAL:
        case SK_BINARY_OP_LESS_EQUAL:
        case SK_BINARY_OP_MORE_EQUAL:
        case SK_BINARY_OP_NOT_EQUAL:
            return float_compare(op, l, r);
        case SK_BINARY_OP_ADD:
            return sk_obj_new_float(l + r);
        case SK_BINARY_OP_SUBTRACT:
            return sk_obj_new_float(l - r);
        case SK_BINARY_OP_MULTIPLY:
            return sk_obj_new_float(l * r);
        case SK_BINARY_OP_TRUE_DIVIDE:
            if (r == 0) {
                sk_raise_ZeroDivisionError();
            }
            return sk_obj_new_float(l / r);
        case SK_BINARY_OP_MODULO: {
            if (r == 0) {
                sk_raise_ZeroDivisionError();
            }
            // The same remainder rule as in sk_obj_float_divmod, without the quotient: 7.0 % -2.0
            // starts as 1 and becomes -1.
            sk_float_t mod = std::fmod(l, r);
            if (mod == 0) {
                mod = std::copysign(0.0f, r);
            } else if ((mod < 0) != (r < 0)) {
                mod += r;
            }
            return sk_obj_new_float(mod);
        }
        case SK_BINARY_OP_FLOOR_DIVIDE:
        case SK_BINARY_OP_DIVMOD: {
            if (r == 0) {
                sk_raise_ZeroDivisionError();
            }
            // From here on l holds the quotient and r the remainder.
            sk_obj_float_divmod(&l, &r);
            if (op == SK_BINARY_OP_FLOOR_DIVIDE) {
                return sk_obj_new_float(l);
            }
            sk_obj_t items[2] = {sk_obj_new_float(l), sk_obj_new_float(r)};
            return sk_obj_new_tuple(2, items);
        }
        case SK_BINARY_OP_POWER:
            // An exponent of minus infinity is let through to pow, which returns infinity for it.
            if (l == 0 && r < 0 && std::isfinite(r)) {
                sk_raise_msg(&sk_type_ZeroDivisionError, SK_ERROR_TEXT("0.0 cannot be raised to a negative power"));
            }
            // -2.0 ** 3.0 as a base of -2.0 passes to pow and gives -8.0. An infinite exponent
            // equals its own floor, so it goes to pow too.
            if (l < 0 && std::isfinite(l) && !std::isnan(r) && r != std::floor(r)) {
                // A negative base with a fractional exponent has a complex result.
                return sk_obj_complex_binary_op(SK_BINARY_OP_POWER, l, 0, sk_obj_new_complex(r, 0));
            }
            return sk_obj_new_float(std::pow(l, r));
        default:
            return SK_NO_OBJ;
    }
}

static sk_obj_t float_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    return sk_obj_float_binary_op(op, sk_obj_float_get(lhs_in), rhs_in);
}

// NaN is not equal to itself, so the type is marked irreflexive: identity does not prove equality
// for floats.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_float, SK_QSTR_float,
                         SK_TYPE_FLAG_EQ_IRREFLEXIVE | SK_TYPE_FLAG_EQ_ANY_TYPE | SK_TYPE_FLAG_JSON, make_new,
                         sk_obj_float_make_new, print, sk_obj_float_print, unary_op, sk_obj_float_unary_op, binary_op,
                         float_binary_op);
