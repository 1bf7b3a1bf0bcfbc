// The complex type: two single-precision floats on the heap.
#include <cmath>
#include "py/objfloat.h"
#include "py/formatfloat.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Builds, prints and calculates with immutable pairs of floats. Operands are first reduced to
// plain real and imaginary parts, the arithmetic runs on those, and each arithmetic result is a
// new object. The binary operator takes its left operand as two parts instead of an object, so it
// also serves a caller that has no complex object, as its own power case does for a reciprocal.
static inline sk_obj_complex_t *as_complex(sk_obj_t o) { return (sk_obj_complex_t *)SK_OBJ_TO_PTR(o); }

sk_obj_t sk_obj_new_complex(sk_float_t real, sk_float_t imag) {
    sk_obj_complex_t *o = sk_obj_malloc(sk_obj_complex_t, &sk_type_complex);
    o->real = real;
    o->imag = imag;
    return SK_OBJ_FROM_PTR(o);
}

// The cast is unchecked: self_in must already be known to be a complex.
void sk_obj_complex_get(sk_obj_t self_in, sk_float_t *real, sk_float_t *imag) {
    *real = as_complex(self_in)->real;
    *imag = as_complex(self_in)->imag;
}

// Parts are written in the float's shortest form, without a forced point.
static void complex_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    sk_obj_complex_t *o = as_complex(o_in);
    char buf[34];
    // A zero real part, -0.0 included because it compares equal to 0, is left out together with
    // the parentheses: 2j prints as 2j, not as (0+2j).
    if (o->real == 0) {
        int len = sk_format_float(o->imag, buf, sizeof(buf), 'g', 99, 0);
        print->print_strn(print->data, buf, (size_t)len);
        print->print_strn(print->data, "j", 1);
        return;
    }
    print->print_strn(print->data, "(", 1);
    int len = sk_format_float(o->real, buf, sizeof(buf), 'g', 99, 0);
    print->print_strn(print->data, buf, (size_t)len);
    // The explicit sign is what joins the two parts, as in (1+2j).
    len = sk_format_float(o->imag, buf, sizeof(buf), 'g', 99, '+');
    print->print_strn(print->data, buf, (size_t)len);
    print->print_strn(print->data, "j)", 2);
}

// A number or complex as (real, imag); TypeError otherwise.
static void complex_parts(sk_obj_t o, sk_float_t *real, sk_float_t *imag) {
    if (sk_obj_is_type(o, &sk_type_complex)) {
        sk_obj_complex_get(o, real, imag);
    } else {
        sk_obj_get_complex(o, real, imag);
    }
}

sk_obj_t sk_obj_complex_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return sk_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        sk_obj_t x = args[0];
        // Strings are accepted only as the sole argument; in the two-argument form they reach
        // complex_parts, which raises TypeError.
        if (sk_obj_is_str(x)) {
            GET_STR_DATA_LEN(x, data, len);
            return sk_parse_num_decimal((const char *)data, len, true, true, nullptr);
        }
        if (sk_obj_is_type(x, &sk_type_complex)) {
            // Complex objects never change, so the argument itself can be returned.
            return x;
        }
        sk_float_t re, im;
        complex_parts(x, &re, &im);
        return sk_obj_new_complex(re, im);
    }
    // complex(a, b) == a + b*j, each part possibly complex itself.
    sk_float_t ar, ai, br, bi;
    complex_parts(args[0], &ar, &ai);
    complex_parts(args[1], &br, &bi);
    // Multiplying b by j turns its imaginary part into a negative real one. For complex(1j, 1j)
    // the parts are 0, 1, 0, 1, which gives (0 - 1, 1 + 0) = -1+1j.
    return sk_obj_new_complex(ar - bi, ai + br);
}

// Converts a part to an integer for hashing. Casting a NaN or an out-of-range float to an integer
// is undefined in C++, so NaN becomes 0 and large values saturate before the cast is reached.
static sk_int_t truncate_part(sk_float_t f) {
    if (std::isnan(f)) {
        return 0;
    }
    if (f >= 2147483647.0f) {
        return 0x7fffffff;
    }
    if (f <= -2147483648.0f) {
        return (sk_int_t)0x80000000;
    }
    return (sk_int_t)f;
}

static sk_obj_t complex_unary_op(sk_unary_op_t op, sk_obj_t o_in) {
    sk_obj_complex_t *o = as_complex(o_in);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(o->real != 0 || o->imag != 0);
        case SK_UNARY_OP_HASH:
            // Fractions are dropped, so nearby values may share a hash: 1.2+0j and 1.7+0j both
            // give 1. With whole parts, 1+2j gives 2 ^ 1 = 3.
            return SK_OBJ_NEW_SMALL_INT(truncate_part(o->imag) ^ truncate_part(o->real));
        case SK_UNARY_OP_POSITIVE:
        case SK_UNARY_OP_COMPLEX_MAYBE:
            return o_in;
        case SK_UNARY_OP_NEGATIVE:
            return sk_obj_new_complex(-o->real, -o->imag);
        case SK_UNARY_OP_ABS:
            return sk_obj_new_float(std::hypot(o->real, o->imag));
        default:
            return SK_NO_OBJ;
    }
}

sk_obj_t sk_obj_complex_binary_op(sk_binary_op_t op, sk_float_t lhs_real, sk_float_t lhs_imag, sk_obj_t rhs_in) {
    if (op >= SK_BINARY_OP_INPLACE_OR && op <= SK_BINARY_OP_INPLACE_POWER) {
        // Maps an in-place operator to its plain form by a constant offset, which needs both enum
        // ranges to list the operators in the same order. Nothing is updated in place.
        op = (sk_binary_op_t)(op + (SK_BINARY_OP_OR - SK_BINARY_OP_INPLACE_OR));
    }
    sk_float_t a = lhs_real, b = lhs_imag, c, d;
    if (sk_obj_is_type(rhs_in, &sk_type_complex)) {
        sk_obj_complex_get(rhs_in, &c, &d);
    } else if (!sk_obj_get_complex_maybe(rhs_in, &c, &d)) {
        return SK_NO_OBJ;
    }
    switch (op) {
        case SK_BINARY_OP_EQUAL:
            return sk_obj_new_bool(a == c && b == d);
        case SK_BINARY_OP_NOT_EQUAL:
            return sk_obj_new_bool(a != c || b != d);
        case SK_BINARY_OP_ADD:
            return sk_obj_new_complex(a + c, b + d);
        case SK_BINARY_OP_SUBTRACT:
            return sk_obj_new_complex(a - c, b - d);
        case SK_BINARY_OP_MULTIPLY:
            return sk_obj_new_complex(a * c - b * d, a * d + b * c);
        case SK_BINARY_OP_TRUE_DIVIDE:
            if (c == 0 && d == 0) {
                sk_raise_ZeroDivisionError();
            }
            // A purely real or purely imaginary divisor is handled without squaring it, which
            // avoids needless rounding and overflow. For c == 0, (1+2j) / 2j gives 2/2 and -1/2,
            // that is 1-0.5j.
            if (d == 0) {
                return sk_obj_new_complex(a / c, b / c);
            }
            if (c == 0) {
                return sk_obj_new_complex(b / d, -a / d);
            } else {
                // Multiplies by the conjugate of the divisor. For (1+2j) / (3+4j), inv is 1/25,
                // and the parts are 11/25 = 0.44 and 2/25 = 0.08.
                sk_float_t inv = 1.0f / (c * c + d * d);
                return sk_obj_new_complex((a * c + b * d) * inv, (b * c - a * d) * inv);
            }
        case SK_BINARY_OP_FLOOR_DIVIDE:
            sk_raise_TypeError(SK_ERROR_TEXT("can't take floor of complex number"));
        case SK_BINARY_OP_POWER: {
            // Zero has no logarithm, so it is settled before the general formula: 0 ** 0 is 1, 0
            // to a positive real power is 0, and any other exponent raises.
            if (a == 0 && b == 0) {
                if (d == 0 && c >= 0) {
                    return sk_obj_new_complex(c == 0 ? 1.0f : 0.0f, 0);
                }
                sk_raise_msg(&sk_type_ZeroDivisionError,
                             SK_ERROR_TEXT("0.0 to a negative or complex power"));
            }
            // The limit of 100 also keeps infinities and values too large for int away from the
            // cast below; such exponents take the polar route.
            if (d == 0 && c == std::floor(c) && std::fabs(c) <= 100) {
                // Integral exponents by repeated squaring: exact where the
                // parts are, so (1j) ** 2 is (-1+0j) and not a rounding of it.
                int n = (int)std::fabs(c);
                sk_float_t rr = 1, ri = 0, xr = a, xi = b;
                // (rr, ri) collects the result and (xr, xi) holds the base squared once per bit.
                // For (1+1j) ** 3, the first bit makes the result 1+1j and the base 2j, and the
                // second bit makes the result -2+2j. The temporary t is needed because the
                // imaginary part still uses the old real part.
                for (; n != 0; n >>= 1) {
                    if (n & 1) {
                        sk_float_t t = rr * xr - ri * xi;
                        ri = rr * xi + ri * xr;
                        rr = t;
                    }
                    sk_float_t t = xr * xr - xi * xi;
                    xi = 2 * xr * xi;
                    xr = t;
                }
                if (c < 0) {
                    // A negative exponent is the reciprocal of the positive power.
                    return sk_obj_complex_binary_op(SK_BINARY_OP_TRUE_DIVIDE, 1, 0, sk_obj_new_complex(rr, ri));
                }
                return sk_obj_new_complex(rr, ri);
            }
            // General case, exp(w * ln z), with ln z = ln_r + j*theta. For 1j ** 1j, ln_r is 0 and
            // theta is pi/2, so mag is exp(-pi/2), about 0.208, and angle is 0.
            sk_float_t ln_r = std::log(std::hypot(a, b));
            sk_float_t theta = std::atan2(b, a);
            sk_float_t mag = std::exp(c * ln_r - d * theta);
            sk_float_t angle = c * theta + d * ln_r;
            return sk_obj_new_complex(mag * std::cos(angle), mag * std::sin(angle));
        }
        default:
            return SK_NO_OBJ;
    }
}

static sk_obj_t complex_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    sk_obj_complex_t *o = as_complex(lhs_in);
    return sk_obj_complex_binary_op(op, o->real, o->imag, rhs_in);
}

static void complex_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] != SK_NO_OBJ) {
        return;  // parts are read-only
    }
    sk_obj_complex_t *o = as_complex(self_in);
    if (attr == SK_QSTR_real) {
        dest[0] = sk_obj_new_float(o->real);
    } else if (attr == SK_QSTR_imag) {
        dest[0] = sk_obj_new_float(o->imag);
    }
}

// A complex with a NaN part is not equal to itself, hence the irreflexive equality flag.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_complex, SK_QSTR_complex, SK_TYPE_FLAG_EQ_IRREFLEXIVE | SK_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, sk_obj_complex_make_new, print, complex_print, unary_op, complex_unary_op,
                         binary_op, complex_binary_op, attr, complex_attr);
