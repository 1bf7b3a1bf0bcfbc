// The int type: construction, printing, operators and byte conversion of
// integers, small and big. Small-small arithmetic is the runtime's fast path;
// everything reaching this file has a big operand, a non-int operand, or came
// here because a small result overflowed.
#include <cmath>
#include "py/objint.h"
#include "py/runtime.h"
#include "py/parsenum.h"

// ---------------------------------------------------------------- objects and operands
static inline sk_obj_int_t *as_int(sk_const_obj_t o) { return (sk_obj_int_t *)SK_OBJ_TO_PTR(o); }

// A big integer's digits live right behind the object, in the same allocation: one
// allocation per number, and since the object then holds no pointer into the heap
// the collector need not scan it. The number is marked fixed_dig (the buffer is not
// its own to grow or free); like every int it never changes once it is made.
static inline mpz_dig_t *int_inline_dig(sk_obj_int_t *o) { return (mpz_dig_t *)(o + 1); }

static size_t int_blocks(size_t ndig) {
    size_t bytes = sizeof(sk_obj_int_t) + ndig * sizeof(mpz_dig_t);
    return (bytes + SK_GC_BYTES_PER_BLOCK - 1) / SK_GC_BYTES_PER_BLOCK;
}

// A zero with room for cap digits.
static sk_obj_int_t *int_new(size_t cap) {
    if (cap < MPZ_NUM_DIG_FOR_INT) {
        cap = MPZ_NUM_DIG_FOR_INT;
    }
    if (cap > MPZ_MAX_DIG) {
        m_malloc_fail(cap * sizeof(mpz_dig_t));
    }
    sk_obj_int_t *o = (sk_obj_int_t *)m_malloc_without_collect(sizeof(sk_obj_int_t) + cap * sizeof(mpz_dig_t));
    o->base.type = &sk_type_int;
    o->mpz.neg = 0;
    o->mpz.fixed_dig = 1;
    o->mpz.alloc = cap;
    o->mpz.len = 0;
    o->mpz.dig = int_inline_dig(o);
    return o;
}

// Where an operation puts its result: a number of up to INT_STACK_DIG digits is made on
// the stack (most such results turn out to be small integers and need no object at
// all); a longer one goes straight into the digits of a new object, sized for the
// bound the caller gives. The number is worked on from the stack either way: if it
// ever needed more than the bound, the heap digits it moved to stay reachable.
#define INT_STACK_DIG (8)
struct int_slot_t {
    sk_obj_int_t *o;
    mpz_t z;
    mpz_dig_t buf[INT_STACK_DIG];
};

static inline void int_slot_init(int_slot_t *s, size_t cap) {
    if (cap <= INT_STACK_DIG) {
        s->o = nullptr;
        s->z.neg = 0;
        s->z.fixed_dig = 1;
        s->z.alloc = INT_STACK_DIG;
        s->z.len = 0;
        s->z.dig = s->buf;
    } else {
        s->o = int_new(cap);
        s->z = s->o->mpz;
    }
}

// The small integer of a number of at most two digits, if it is in the small range.
static inline bool int_small_value(const mpz_t *z, sk_int_t *v) {
    if (z->len > 2) {
        return false;
    }
    sk_uint_t mag = z->len == 0 ? 0 : z->len == 1 ? z->dig[0] : (z->dig[0] | (sk_uint_t)z->dig[1] << MPZ_DIG_SIZE);
    sk_int_t val = z->neg ? -(sk_int_t)(mag & 0x7fffffff) : (sk_int_t)(mag & 0x7fffffff);
    if (mag > 0x7fffffff || !SK_SMALL_INT_FITS(val)) {
        return false;
    }
    *v = val;
    return true;
}

// The result as an int: a small integer when it fits (the unused object goes back to
// the heap), else the object, with the whole blocks the bound reserved beyond the
// result's digits given back.
static sk_obj_t int_slot_done(int_slot_t *s) {
    sk_obj_int_t *o = s->o;
    mpz_t *z = &s->z;
    sk_int_t v;
    if (o == nullptr && z->dig == s->buf) {
        // Made on the stack: a small integer, or an object of exactly its digits.
        if (int_small_value(z, &v)) {
            return SK_OBJ_NEW_SMALL_INT(v);
        }
        sk_obj_int_t *r = int_new(z->len);
        for (size_t i = 0; i < z->len; ++i) {
            r->mpz.dig[i] = z->dig[i];
        }
        r->mpz.len = z->len;
        r->mpz.neg = z->neg;
        return SK_OBJ_FROM_PTR(r);
    }
    if (o == nullptr || z->dig != int_inline_dig(o)) {
        // The number outgrew the room it was given and took heap digits.
        sk_obj_t r = sk_obj_new_int_from_mpz(z);
        mpz_deinit(z);
        if (o != nullptr) {
            m_free(o);
        }
        return r;
    }
    if (int_small_value(z, &v)) {
        m_free(o);
        return SK_OBJ_NEW_SMALL_INT(v);
    }
    o->mpz.len = z->len;
    o->mpz.neg = z->neg;
    size_t keep = int_blocks(z->len < MPZ_NUM_DIG_FOR_INT ? MPZ_NUM_DIG_FOR_INT : z->len);
    if (keep < int_blocks(o->mpz.alloc)) {
        m_realloc_maybe(o, keep * SK_GC_BYTES_PER_BLOCK, false);  // shrinks in place
        o->mpz.alloc = (keep * SK_GC_BYTES_PER_BLOCK - sizeof(sk_obj_int_t)) / sizeof(mpz_dig_t);
    }
    return SK_OBJ_FROM_PTR(o);
}

// op(dest) with a result of at most cap digits, as an int.
template <typename F>
static sk_obj_t int_make(size_t cap, F op) {
    int_slot_t s;
    int_slot_init(&s, cap);
    op(&s.z);
    return int_slot_done(&s);
}

// An int operand as a number: a big int's own, or a small int's value in the
// caller's two-digit stack buffer (mixed operations never allocate for the small
// side).
struct int_operand_t {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
};
static const mpz_t *int_mpz(sk_const_obj_t o, int_operand_t *buf) {
    if (sk_word_is_small_int(o)) {
        mpz_init_fixed_from_int(&buf->tmp, buf->dig, MPZ_NUM_DIG_FOR_INT, SK_OBJ_SMALL_INT_VALUE(o));
        return &buf->tmp;
    }
    return &as_int(o)->mpz;
}

static inline bool is_big_int(sk_const_obj_t o) { return sk_obj_is_type(o, &sk_type_int); }

// ---------------------------------------------------------------- construction
sk_obj_t sk_obj_new_int_from_mpz(const mpz_t *z) {
    sk_int_t v;
    if (mpz_as_int_checked(z, &v) && SK_SMALL_INT_FITS(v)) {
        return SK_OBJ_NEW_SMALL_INT(v);
    }
    sk_obj_int_t *o = int_new(z->len);
    memcpy(o->mpz.dig, z->dig, z->len * sizeof(mpz_dig_t));
    o->mpz.len = z->len;
    o->mpz.neg = z->neg;
    return SK_OBJ_FROM_PTR(o);
}

// A number from a 64-bit magnitude, always as an object.
static sk_obj_t int_new_from_magnitude(unsigned long long mag, bool neg) {
    sk_obj_int_t *o = int_new(MPZ_NUM_DIG_FOR_LL);
    size_t n = 0;
    for (; mag != 0; mag >>= MPZ_DIG_SIZE) {
        o->mpz.dig[n++] = (mpz_dig_t)(mag & MPZ_DIG_MASK);
    }
    o->mpz.len = n;
    o->mpz.neg = neg && n > 0;
    return SK_OBJ_FROM_PTR(o);
}

sk_obj_t sk_obj_new_int_big(sk_int_t v) {
    return int_new_from_magnitude(v < 0 ? -(unsigned long long)v : (unsigned long long)v, v < 0);
}

sk_obj_t sk_obj_new_int(sk_int_t value) {
    if (SK_SMALL_INT_FITS(value)) {
        return SK_OBJ_NEW_SMALL_INT(value);
    }
    return sk_obj_new_int_big(value);
}

sk_obj_t sk_obj_new_int_from_uint(sk_uint_t value) {
    if (value <= (sk_uint_t)SK_SMALL_INT_MAX) {
        return SK_OBJ_NEW_SMALL_INT((sk_int_t)value);
    }
    return int_new_from_magnitude(value, false);
}

// The 64-bit constructors always build a big int, even for small values.
sk_obj_t sk_obj_new_int_from_ll(long long val) {
    return int_new_from_magnitude(val < 0 ? -(unsigned long long)val : (unsigned long long)val, val < 0);
}

sk_obj_t sk_obj_new_int_from_ull(unsigned long long val) { return int_new_from_magnitude(val, false); }

sk_obj_t sk_obj_new_int_from_float(sk_float_t val) {
    if (std::isnan(val)) {
        sk_raise_msg_varg(&sk_type_ValueError, SK_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(val)) {
        sk_raise_msg_varg(&sk_type_OverflowError, SK_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    if (val >= -1073741824.0f && val < 1073741824.0f) {
        return SK_OBJ_NEW_SMALL_INT((sk_int_t)val);  // in range: truncation is defined
    }
    // At most 24 + 104 bits.
    return int_make(10, [&](mpz_t *d) { mpz_set_from_float(d, val); });
}

sk_obj_t sk_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    // The reader's own bound: ceil(log2(base)) bits per character.
    size_t bits_per_char = 1;
    while (((size_t)1 << bits_per_char) < base) {
        ++bits_per_char;
    }
    size_t n = 0;
    sk_obj_t r = int_make(len / MPZ_DIG_SIZE * bits_per_char + bits_per_char + 2,
                          [&](mpz_t *d) { n = mpz_set_from_str(d, *str, len, neg, base); });
    *str += n;
    return r;
}

// ---------------------------------------------------------------- access
sk_int_t sk_obj_int_get_truncated(sk_const_obj_t self_in) {
    if (sk_word_is_small_int(self_in)) {
        return SK_OBJ_SMALL_INT_VALUE(self_in);
    }
    return (sk_int_t)mpz_as_uint_truncated(&as_int(self_in)->mpz);
}

SK_NORETURN static void raise_overflow_machine_word(void) {
    sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("overflow converting long int to machine word"));
}

sk_int_t sk_obj_int_get_checked(sk_const_obj_t self_in) {
    if (sk_word_is_small_int(self_in)) {
        return SK_OBJ_SMALL_INT_VALUE(self_in);
    }
    sk_int_t v;
    if (!mpz_as_int_checked(&as_int(self_in)->mpz, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

sk_uint_t sk_obj_int_get_uint_checked(sk_const_obj_t self_in) {
    if (sk_word_is_small_int(self_in)) {
        sk_int_t v = SK_OBJ_SMALL_INT_VALUE(self_in);
        if (v >= 0) {
            return (sk_uint_t)v;
        }
    } else {
        sk_uint_t v;
        if (mpz_as_uint_checked(&as_int(self_in)->mpz, &v)) {
            return v;
        }
    }
    raise_overflow_machine_word();
}

long long sk_obj_int_get_ll_checked(sk_const_obj_t self_in) {
    if (sk_word_is_small_int(self_in)) {
        return SK_OBJ_SMALL_INT_VALUE(self_in);
    }
    long long v;
    if (!mpz_as_ll_checked(&as_int(self_in)->mpz, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

int sk_obj_int_sign(sk_obj_t self_in) {
    if (sk_word_is_small_int(self_in)) {
        sk_int_t v = SK_OBJ_SMALL_INT_VALUE(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &as_int(self_in)->mpz;
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

int sk_obj_int_cmp_small(sk_obj_t self_in, sk_int_t rhs) {
    int_operand_t a, b;
    const mpz_t *za = int_mpz(self_in, &a);
    mpz_init_fixed_from_int(&b.tmp, b.dig, MPZ_NUM_DIG_FOR_INT, rhs);
    return mpz_cmp(za, &b.tmp);
}

sk_float_t sk_obj_int_as_float_checked(sk_obj_t int_in) {
    if (sk_word_is_small_int(int_in)) {
        return (sk_float_t)SK_OBJ_SMALL_INT_VALUE(int_in);
    }
    sk_float_t f = mpz_as_float(&as_int(int_in)->mpz);
    if (std::isinf(f)) {
        sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("int too big to convert to float"));
    }
    return f;
}

sk_float_t sk_obj_int_as_float_impl(sk_obj_t self_in) { return sk_obj_int_as_float_checked(self_in); }

int sk_obj_int_cmp_float(sk_obj_t int_in, sk_float_t f) {
    if (std::isnan(f)) {
        return 2;
    }
    if (std::isinf(f)) {
        return f > 0 ? -1 : 1;
    }
    if (sk_word_is_small_int(int_in)) {
        sk_int_t v = SK_OBJ_SMALL_INT_VALUE(int_in);
        if (v >= -(1 << 24) && v <= (1 << 24)) {  // exactly representable
            sk_float_t fv = (sk_float_t)v;
            return fv < f ? -1 : fv > f ? 1 : 0;
        }
    }
    // Compare with the integer part of f exactly, then let the fraction decide.
    int_operand_t a;
    const mpz_t *zi = int_mpz(int_in, &a);
    mpz_dig_t tdig[10];
    mpz_t t;
    mpz_init_fixed_from_int(&t, tdig, SK_ARRAY_SIZE(tdig), 0);
    mpz_set_from_float(&t, f);
    int c = mpz_cmp(zi, &t);
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    sk_float_t frac = f - std::trunc(f);
    return frac > 0 ? -1 : frac < 0 ? 1 : 0;
}

// ---------------------------------------------------------------- text
size_t sk_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    if (base < 2 || base > 36) {
        return 0;
    }
    // floor(log2(base)) for bases 2..36
    static const uint8_t log_base2_floor[] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4,
                                              4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5};
    size_t num_digits = num_bits / log_base2_floor[base - 2] + 1;
    size_t num_commas = comma ? num_digits / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 2;  // sign and NUL
}

char *sk_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, sk_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    int_operand_t a;
    const mpz_t *z = int_mpz(self_in, &a);
    size_t num_bits = sk_word_is_small_int(self_in) ? 32 : z->len * MPZ_DIG_SIZE;
    size_t needed = sk_int_format_size(num_bits, base, prefix, comma);
    if (needed == 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("base must be 2..36"));
    }
    if (needed > *buf_size) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    return *buf;
}

void sk_obj_int_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    if (sk_word_is_small_int(self_in)) {
        // Small integers (31 bits) are written straight from the word.
        char digits[12];
        char *p = digits + sizeof(digits);
        sk_int_t v = SK_OBJ_SMALL_INT_VALUE(self_in);
        sk_uint_t u = v < 0 ? (sk_uint_t)0 - (sk_uint_t)v : (sk_uint_t)v;
        do {
            *--p = (char)('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0) {
            *--p = '-';
        }
        print->print_strn(print->data, p, (size_t)(digits + sizeof(digits) - p));
        return;
    }
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *str = sk_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', 0);
    print->print_strn(print->data, str, fmt_size);
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---------------------------------------------------------------- unary operators
sk_obj_t sk_obj_int_unary_op(sk_unary_op_t op, sk_obj_t o_in) {
    int_operand_t a;
    const mpz_t *z = int_mpz(o_in, &a);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(z->len != 0);
        case SK_UNARY_OP_HASH:
            return SK_OBJ_NEW_SMALL_INT(mpz_hash(z));  // the top bit is dropped
        case SK_UNARY_OP_POSITIVE:
        case SK_UNARY_OP_INT_MAYBE:
            return o_in;
        case SK_UNARY_OP_NEGATIVE:
        case SK_UNARY_OP_INVERT:
        case SK_UNARY_OP_ABS:
            return int_make(z->len + 1, [&](mpz_t *d) {
                if (op == SK_UNARY_OP_NEGATIVE) {
                    mpz_neg_inpl(d, z);
                } else if (op == SK_UNARY_OP_INVERT) {
                    mpz_not_inpl(d, z);
                } else {
                    mpz_abs_inpl(d, z);
                }
            });
        default:
            return SK_NO_OBJ;
    }
}

// ---------------------------------------------------------------- binary operators
SK_NORETURN static void raise_negative_shift(void) { sk_raise_ValueError(SK_ERROR_TEXT("negative shift count")); }

// Shifts with the count as an object: a count that is not a machine int is
// refused for left shifts (nothing could hold the result) and gives 0 or -1 for
// right shifts.
static sk_obj_t int_shift(sk_obj_t lhs, sk_obj_t count, bool left) {
    if (sk_obj_int_sign(count) < 0) {
        raise_negative_shift();
    }
    int_operand_t a;
    const mpz_t *zl = int_mpz(lhs, &a);
    sk_uint_t n;
    bool count_fits = true;
    if (sk_word_is_small_int(count)) {
        n = (sk_uint_t)SK_OBJ_SMALL_INT_VALUE(count);
    } else {
        count_fits = mpz_as_uint_checked(&as_int(count)->mpz, &n) && n <= 0x7fffffff;
    }
    if (zl->len == 0) {
        return SK_OBJ_NEW_SMALL_INT(0);
    }
    if (!count_fits) {
        if (left) {
            sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("shift count too large"));
        }
        return SK_OBJ_NEW_SMALL_INT(zl->neg ? -1 : 0);
    }
    if (left) {
        return int_make(zl->len + n / MPZ_DIG_SIZE + 1, [&](mpz_t *d) { mpz_shl_inpl(d, zl, n); });
    }
    return int_make(zl->len + 1, [&](mpz_t *d) { mpz_shr_inpl(d, zl, n); });
}

sk_obj_t sk_obj_int_lshift(sk_obj_t lhs, sk_obj_t count) { return int_shift(lhs, count, true); }
sk_obj_t sk_obj_int_rshift(sk_obj_t lhs, sk_obj_t count) { return int_shift(lhs, count, false); }

// a / b rounded once to the nearest float: the quotient is computed with about
// 42 bits plus a sticky bit for the remainder, which a double holds exactly.
static sk_obj_t int_true_divide(const mpz_t *a, const mpz_t *b) {
    if (b->len == 0) {
        sk_raise_ZeroDivisionError();
    }
    bool neg = a->neg != b->neg;
    if (a->len == 0) {
        return sk_obj_new_float(neg ? -0.0f : 0.0f);
    }
    long la = (long)mpz_bit_length(a), lb = (long)mpz_bit_length(b);
    if (la - lb > 130) {
        sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("integer division result too large for a float"));
    }
    if (lb - la > 160) {
        return sk_obj_new_float(neg ? -0.0f : 0.0f);
    }
    long shift = lb - la + 42;  // quotient = (|a| * 2^shift) / |b| has 42 or 43 bits
    mpz_t num, den, q, r;
    mpz_init_zero(&num);
    mpz_init_zero(&den);
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    mpz_abs_inpl(&num, a);
    mpz_abs_inpl(&den, b);
    if (shift >= 0) {
        mpz_shl_inpl(&num, &num, (sk_uint_t)shift);
    } else {
        mpz_shl_inpl(&den, &den, (sk_uint_t)-shift);
    }
    mpz_divmod_inpl(&q, &r, &num, &den);
    long long m = 0;
    mpz_as_ll_checked(&q, &m);
    if (r.len != 0) {
        m |= 1;
    }
    mpz_deinit(&num);
    mpz_deinit(&den);
    mpz_deinit(&q);
    mpz_deinit(&r);
    sk_float_t f = (sk_float_t)std::ldexp((double)m, (int)-shift);
    if (std::isinf(f)) {
        sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("integer division result too large for a float"));
    }
    return sk_obj_new_float(neg ? -f : f);
}

static sk_obj_t int_compare_result(sk_binary_op_t op, int c) {
    switch (op) {
        case SK_BINARY_OP_LESS:
            return sk_obj_new_bool(c < 0);
        case SK_BINARY_OP_MORE:
            return sk_obj_new_bool(c > 0);
        case SK_BINARY_OP_EQUAL:
            return sk_obj_new_bool(c == 0);
        case SK_BINARY_OP_LESS_EQUAL:
            return sk_obj_new_bool(c <= 0);
        case SK_BINARY_OP_MORE_EQUAL:
            return sk_obj_new_bool(c >= 0);
        default:  // SK_BINARY_OP_NOT_EQUAL
            return sk_obj_new_bool(c != 0);
    }
}

// Room for a floor quotient: one digit more than the truncated one needs.
static size_t quo_cap(const mpz_t *num, const mpz_t *den) {
    return num->len >= den->len ? num->len - den->len + 2 : 1;
}

// Both operands are ints (at least one possibly big).
static sk_obj_t int_int_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    int_operand_t a, b;
    const mpz_t *zl = int_mpz(lhs_in, &a);
    const mpz_t *zr = int_mpz(rhs_in, &b);
    if (op <= SK_BINARY_OP_NOT_EQUAL) {
        return int_compare_result(op, mpz_cmp(zl, zr));
    }
    switch (op) {
        case SK_BINARY_OP_LSHIFT:
            return int_shift(lhs_in, rhs_in, true);
        case SK_BINARY_OP_RSHIFT:
            return int_shift(lhs_in, rhs_in, false);
        case SK_BINARY_OP_TRUE_DIVIDE:
            return int_true_divide(zl, zr);
        case SK_BINARY_OP_POWER:
            if (zr->neg) {
                // A negative exponent: the float power (0 ** -1 raises there).
                sk_float_t fl = sk_obj_int_as_float_checked(lhs_in);
                sk_float_t fr = mpz_as_float(zr);
                return sk_obj_float_binary_op(SK_BINARY_OP_POWER, fl, sk_obj_new_float(fr));
            }
            break;
        case SK_BINARY_OP_DIVMOD: {
            if (zr->len == 0) {
                sk_raise_ZeroDivisionError();
            }
            int_slot_t q, r;
            int_slot_init(&q, quo_cap(zl, zr));
            int_slot_init(&r, zr->len + 1);
            mpz_divmod_inpl(&q.z, &r.z, zl, zr);
            sk_obj_t items[2] = {int_slot_done(&q), int_slot_done(&r)};
            return sk_obj_new_tuple(2, items);
        }
        case SK_BINARY_OP_OR:
        case SK_BINARY_OP_XOR:
        case SK_BINARY_OP_AND:
        case SK_BINARY_OP_ADD:
        case SK_BINARY_OP_SUBTRACT:
        case SK_BINARY_OP_MULTIPLY:
        case SK_BINARY_OP_FLOOR_DIVIDE:
        case SK_BINARY_OP_MODULO:
            break;
        default:
            return SK_NO_OBJ;
    }
    size_t ll = zl->len, rl = zr->len;
    size_t wider = (ll > rl ? ll : rl) + 1;
    switch (op) {
        case SK_BINARY_OP_OR:
            return int_make(wider, [&](mpz_t *d) { mpz_or_inpl(d, zl, zr); });
        case SK_BINARY_OP_XOR:
            return int_make(wider, [&](mpz_t *d) { mpz_xor_inpl(d, zl, zr); });
        case SK_BINARY_OP_AND:
            return int_make(wider, [&](mpz_t *d) { mpz_and_inpl(d, zl, zr); });
        case SK_BINARY_OP_ADD:
            return int_make(wider, [&](mpz_t *d) { mpz_add_inpl(d, zl, zr); });
        case SK_BINARY_OP_SUBTRACT:
            return int_make(wider, [&](mpz_t *d) { mpz_sub_inpl(d, zl, zr); });
        case SK_BINARY_OP_MULTIPLY:
            return int_make(ll + rl, [&](mpz_t *d) { mpz_mul_inpl(d, zl, zr); });
        case SK_BINARY_OP_FLOOR_DIVIDE:
            return int_make(quo_cap(zl, zr), [&](mpz_t *d) { mpz_divmod_inpl(d, nullptr, zl, zr); });
        case SK_BINARY_OP_MODULO:
            return int_make(rl + 1, [&](mpz_t *d) { mpz_divmod_inpl(nullptr, d, zl, zr); });
        default: {  // SK_BINARY_OP_POWER: the size is not known ahead
            mpz_t p;
            mpz_init_zero(&p);
            mpz_pow_inpl(&p, zl, zr);
            sk_obj_t r = sk_obj_new_int_from_mpz(&p);
            mpz_deinit(&p);
            return r;
        }
    }
}

sk_obj_t sk_obj_int_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    if (op >= SK_BINARY_OP_INPLACE_OR && op <= SK_BINARY_OP_INPLACE_POWER) {
        op = (sk_binary_op_t)(op + (SK_BINARY_OP_OR - SK_BINARY_OP_INPLACE_OR));
    }
    if (!sk_obj_is_int(lhs_in)) {
        return SK_NO_OBJ;
    }
    if (sk_obj_is_int(rhs_in)) {
        return int_int_binary_op(op, lhs_in, rhs_in);
    }
    if (sk_word_is_float(rhs_in)) {
        sk_float_t f = sk_obj_float_get(rhs_in);
        if (op <= SK_BINARY_OP_NOT_EQUAL) {
            int c = sk_obj_int_cmp_float(lhs_in, f);
            if (c == 2) {  // NaN: only "not equal" holds
                return sk_obj_new_bool(op == SK_BINARY_OP_NOT_EQUAL);
            }
            return int_compare_result(op, c);
        }
        return sk_obj_float_binary_op(op, sk_obj_int_as_float_checked(lhs_in), rhs_in);
    }
    if (sk_obj_is_type(rhs_in, &sk_type_complex)) {
        return sk_obj_complex_binary_op(op, sk_obj_int_as_float_checked(lhs_in), 0, rhs_in);
    }
    return sk_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
}

sk_obj_t sk_obj_int_binary_op_extra_cases(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    if (rhs_in == sk_const_false || rhs_in == sk_const_true) {
        return sk_obj_int_binary_op(op, lhs_in, SK_OBJ_NEW_SMALL_INT(rhs_in == sk_const_true));
    }
    if (op == SK_BINARY_OP_MULTIPLY || op == SK_BINARY_OP_INPLACE_MULTIPLY) {
        // int * sequence: the sequence repeats itself.
        if (sk_obj_is_str_or_bytes(rhs_in) || sk_obj_is_type(rhs_in, &sk_type_tuple) ||
            sk_obj_is_type(rhs_in, &sk_type_list) || sk_obj_is_type(rhs_in, &sk_type_bytearray)) {
            return sk_binary_op(SK_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
        }
    }
    return SK_NO_OBJ;
}

// ---------------------------------------------------------------- three-argument pow
// The inverse of a modulo m (m > 0) by the extended Euclidean algorithm;
// ValueError when gcd(a, m) != 1.
static void mpz_inverse_mod(mpz_t *dest, const mpz_t *a, const mpz_t *m) {
    mpz_t r0, r1, s0, s1, q, t;
    mpz_init_zero(&r0);
    mpz_init_zero(&r1);
    mpz_init_zero(&s0);
    mpz_init_zero(&s1);
    mpz_init_zero(&q);
    mpz_init_zero(&t);
    mpz_divmod_inpl(nullptr, &r0, a, m);  // r0 = a mod m
    mpz_set(&r1, m);
    mpz_set_from_int(&s0, 1);
    mpz_set_from_int(&s1, 0);
    // invariant: r0 = s0 * a (mod m), r1 = s1 * a (mod m)
    while (r0.len != 0) {
        mpz_divmod_inpl(&q, &t, &r1, &r0);  // r1 = q * r0 + t
        mpz_set(&r1, &r0);
        mpz_set(&r0, &t);
        mpz_mul_inpl(&t, &q, &s0);
        mpz_sub_inpl(&t, &s1, &t);
        mpz_set(&s1, &s0);
        mpz_set(&s0, &t);
    }
    // r1 is the gcd now, s1 the coefficient
    bool invertible = r1.len == 1 && r1.dig[0] == 1;
    if (invertible) {
        mpz_divmod_inpl(nullptr, dest, &s1, m);
    }
    mpz_deinit(&r0);
    mpz_deinit(&r1);
    mpz_deinit(&s0);
    mpz_deinit(&s1);
    mpz_deinit(&q);
    mpz_deinit(&t);
    if (!invertible) {
        sk_raise_ValueError(SK_ERROR_TEXT("base is not invertible for the given modulus"));
    }
}

sk_obj_t sk_obj_int_pow3(sk_obj_t base, sk_obj_t exponent, sk_obj_t modulus) {
    if (!sk_obj_is_int(base) || !sk_obj_is_int(exponent) || !sk_obj_is_int(modulus)) {
        sk_raise_TypeError(SK_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    int_operand_t a, b, c;
    const mpz_t *zb = int_mpz(base, &a);
    const mpz_t *ze = int_mpz(exponent, &b);
    const mpz_t *zm = int_mpz(modulus, &c);
    if (zm->len == 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    // The result lies below |modulus|.
    return int_make(zm->len, [&](mpz_t *d) {
        if (ze->neg) {
            // base ** -e == (base^-1) ** e modulo the modulus
            mpz_t inv, m, e;
            mpz_init_zero(&inv);
            mpz_init_zero(&m);
            mpz_init_zero(&e);
            mpz_abs_inpl(&m, zm);
            mpz_inverse_mod(&inv, zb, &m);
            mpz_neg_inpl(&e, ze);
            mpz_pow3_inpl(d, &inv, &e, zm);
            mpz_deinit(&inv);
            mpz_deinit(&m);
            mpz_deinit(&e);
        } else {
            mpz_pow3_inpl(d, zb, ze, zm);
        }
    });
}

// ---------------------------------------------------------------- bytes
void sk_obj_int_to_bytes_impl(sk_obj_t self_in, bool big_endian, size_t len, uint8_t *buf) {
    int_operand_t a;
    mpz_as_bytes(int_mpz(self_in, &a), big_endian, true, len, buf);
}

sk_obj_t sk_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    // A machine word while the value stays small, the big-number reader beyond.
    sk_uint_t value = 0;
    size_t i = 0;
    for (; i < len && value <= 0x3fffff; ++i) {
        value = (value << 8) | buf[big_endian ? i : len - 1 - i];
    }
    if (i == len) {
        return sk_obj_new_int_from_uint(value);
    }
    return int_make((len + 1) / 2, [&](mpz_t *d) { mpz_set_from_bytes(d, big_endian, len, buf); });
}

// "little" or "big"; ValueError otherwise.
static bool arg_big_endian(sk_obj_t order) {
    if (sk_obj_is_str(order)) {
        GET_STR_DATA_LEN(order, data, len);
        if (len == 3 && memcmp(data, "big", 3) == 0) {
            return true;
        }
        if (len == 6 && memcmp(data, "little", 6) == 0) {
            return false;
        }
    }
    sk_raise_ValueError(SK_ERROR_TEXT("byteorder must be either 'little' or 'big'"));
}

// int.from_bytes(bytes, byteorder="big", *, signed=False)
static sk_obj_t int_from_bytes(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_bytes, SK_ARG_REQUIRED | SK_ARG_OBJ, {.u_rom_obj = SK_NO_OBJ}},
        {SK_QSTR_byteorder, SK_ARG_OBJ, {.u_rom_obj = SK_ROM_QSTR(SK_QSTR_big)}},
        {SK_QSTR_signed, SK_ARG_KW_ONLY | SK_ARG_BOOL, {.u_bool = false}},
    };
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args - 1, pos_args + 1, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);
    bool big_endian = arg_big_endian(args[ARG_byteorder].u_obj);
    if (args[ARG_signed].u_bool) {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("signed=True is not implemented"));
    }
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(args[ARG_bytes].u_obj, &bufinfo, SK_BUFFER_READ);
    return sk_obj_int_from_bytes_impl(big_endian, bufinfo.len, (const uint8_t *)bufinfo.buf);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 1, int_from_bytes);
static SK_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, SK_ROM_PTR(&int_from_bytes_fun_obj));

// int.to_bytes(length=1, byteorder="big", *, signed=False)
static sk_obj_t int_to_bytes(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_length, SK_ARG_INT, {.u_int = 1}},
        {SK_QSTR_byteorder, SK_ARG_OBJ, {.u_rom_obj = SK_ROM_QSTR(SK_QSTR_big)}},
        {SK_QSTR_signed, SK_ARG_KW_ONLY | SK_ARG_BOOL, {.u_bool = false}},
    };
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args - 1, pos_args + 1, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);
    sk_obj_t self_in = pos_args[0];
    sk_int_t len = args[ARG_length].u_int;
    if (len < 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("length argument must be non-negative"));
    }
    bool big_endian = arg_big_endian(args[ARG_byteorder].u_obj);
    bool is_signed = args[ARG_signed].u_bool;
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)len);
    uint8_t *data = (uint8_t *)vstr.buf;
    bool fits;
    if (sk_word_is_small_int(self_in)) {
        sk_int_t v = SK_OBJ_SMALL_INT_VALUE(self_in);
        if (v < 0 && !is_signed) {
            fits = false;
        } else if (len >= 4) {
            fits = true;  // every small integer fits 4 bytes
        } else if (is_signed) {
            sk_int_t lim = (sk_int_t)1 << (8 * len - 1);
            fits = len > 0 ? (v >= -lim && v < lim) : v == 0;
        } else {
            fits = v < ((sk_int_t)1 << (8 * len));
        }
        memset(data, v < 0 ? 0xff : 0x00, (size_t)len);
        for (sk_int_t i = 0; i < len && i < 4; ++i) {
            uint8_t byte = (uint8_t)((sk_uint_t)v >> (8 * i));
            data[big_endian ? len - 1 - i : i] = byte;
        }
    } else {
        fits = mpz_as_bytes(&as_int(self_in)->mpz, big_endian, is_signed, (size_t)len, data);
    }
    if (!fits) {
        sk_raise_msg_varg(&sk_type_OverflowError, SK_ERROR_TEXT("int doesn't fit in %d bytes"), (int)len);
    }
    return sk_obj_new_bytes_from_vstr(&vstr);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

sk_obj_t sk_obj_int_bit_length(sk_obj_t self_in) {
    if (sk_word_is_small_int(self_in)) {
        sk_int_t v = SK_OBJ_SMALL_INT_VALUE(self_in);
        sk_uint_t mag = v < 0 ? -(sk_uint_t)v : (sk_uint_t)v;
        return SK_OBJ_NEW_SMALL_INT(mag == 0 ? 0 : 32 - sk_clz(mag));
    }
    return sk_obj_new_int_from_uint(mpz_bit_length(&as_int(self_in)->mpz));
}
static SK_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, sk_obj_int_bit_length);

// ---------------------------------------------------------------- the type
sk_obj_t sk_obj_int_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return SK_OBJ_NEW_SMALL_INT(0);
    }
    sk_obj_t x = args[0];
    if (n_args == 1) {
        if (sk_word_is_small_int(x) || is_big_int(x)) {
            return x;
        }
        sk_obj_t o = sk_unary_op(SK_UNARY_OP_INT_MAYBE, x);
        if (o != SK_NO_OBJ) {
            if (!sk_obj_is_int(o)) {
                sk_raise_TypeError_varg(SK_ERROR_TEXT("__int__ returned non-int (type %s)"), sk_obj_get_type_str(o));
            }
            return o;
        }
        if (sk_word_is_float(x)) {
            return sk_obj_new_int_from_float(sk_obj_float_get(x));
        }
    }
    sk_int_t base = 10;
    if (n_args == 2) {
        base = sk_obj_get_int(args[1]);
        if (base != 0 && (base < 2 || base > 36)) {
            sk_raise_ValueError(SK_ERROR_TEXT("int() arg 2 must be >= 2 and <= 36"));
        }
    }
    if (sk_obj_is_str(x)) {
        GET_STR_DATA_LEN(x, data, len);
        return sk_parse_num_integer((const char *)data, len, (int)base, nullptr);
    }
    sk_buffer_info_t bufinfo;
    if (sk_get_buffer(x, &bufinfo, SK_BUFFER_READ)) {
        return sk_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, (int)base, nullptr);
    }
    if (n_args == 2) {
        sk_raise_TypeError(SK_ERROR_TEXT("int() can't convert non-string with explicit base"));
    }
    sk_raise_TypeError_varg(SK_ERROR_TEXT("can't convert %s to int"), sk_obj_get_type_str(x));
}

static const sk_rom_map_elem_t int_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_bit_length), SK_ROM_PTR(&int_bit_length_obj)},
    {SK_ROM_QSTR(SK_QSTR_from_bytes), SK_ROM_PTR(&int_from_bytes_obj)},
    {SK_ROM_QSTR(SK_QSTR_to_bytes), SK_ROM_PTR(&int_to_bytes_obj)},
};
static SK_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

SK_DEFINE_CONST_OBJ_TYPE(sk_type_int, SK_QSTR_int, SK_TYPE_FLAG_JSON, make_new, sk_obj_int_make_new, print,
                         sk_obj_int_print, unary_op, sk_obj_int_unary_op, binary_op, sk_obj_int_binary_op,
                         locals_dict, &int_locals_dict);
