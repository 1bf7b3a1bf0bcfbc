// Arbitrary-precision integers: sign and magnitude, 16-bit digits, least
// significant digit first.
//
// Invariants of every mpz_t handed out by this file:
//   - no leading zero digits: len == 0 or dig[len - 1] != 0;
//   - zero has len 0 and neg 0;
//   - a number with fixed_dig set does not own its digit buffer (it lives on
//     the stack or in constant memory) and is never reallocated or freed.
// Owned digit buffers are sized exactly (never below 2 digits): there is no
// growth slack, every result gets what it needs and nothing more.
//
// The destination of every operation may be the same number as an operand.
// Errors (division by zero, numbers too big for memory) raise.
#pragma once

#include "py/skconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK ((mpz_dig_t)0xffff)
// Digits needed for any machine int, and for any 64-bit value.
#define MPZ_NUM_DIG_FOR_INT (2)
#define MPZ_NUM_DIG_FOR_LL (4)
// The largest number this system will try to build: 2^25 digits (64 MiB), the
// size of the board's whole external RAM. Anything bigger fails at once with
// MemoryError instead of grinding through a computation that cannot finish.
#define MPZ_MAX_DIG ((size_t)1 << 25)

struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
};

// ---------------------------------------------------------------- life cycle
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, sk_int_t val);
// A number over a caller-supplied buffer of alloc digits (at least 2).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, sk_int_t val);
void mpz_deinit(mpz_t *z);

// ---------------------------------------------------------------- setting
void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, sk_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The integer part of f (truncated towards zero); f must be finite.
void mpz_set_from_float(mpz_t *z, sk_float_t f);
// Reads digits of base (2..36; '_' is skipped) from str; stops at the first
// character that is not a digit. Returns the number of characters read.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// Unsigned bytes, little- or big-endian.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// ---------------------------------------------------------------- queries
static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
static inline bool mpz_is_odd(const mpz_t *z) { return z->len > 0 && (z->dig[0] & 1) != 0; }
static inline bool mpz_is_even(const mpz_t *z) { return !mpz_is_odd(z); }
// <0, 0, >0
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);
// Compares magnitudes of digit arrays (no leading zeros).
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen);
// Bits of the magnitude; 0 for zero.
size_t mpz_bit_length(const mpz_t *z);
// Hash: the low 32 bits of the magnitude, negated for negative numbers.
sk_int_t mpz_hash(const mpz_t *z);
// True and the value if the number fits the signed machine word whose
// magnitude is below 2^31.
bool mpz_as_int_checked(const mpz_t *z, sk_int_t *value);
bool mpz_as_uint_checked(const mpz_t *z, sk_uint_t *value);
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
// The low 32 bits of the two's-complement value.
sk_uint_t mpz_as_uint_truncated(const mpz_t *z);
// The nearest float (ties to even); infinity when out of range.
sk_float_t mpz_as_float(const mpz_t *z);
// Two's complement in len bytes. Returns false if the value did not fit
// (for as_signed also when the sign bit would disagree with the sign).
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);

// ---------------------------------------------------------------- text
// Room needed by mpz_as_str_inpl, NUL included.
size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma);
// Writes sign, prefix and digits (base 2..36, letters from base_char) and a
// NUL into str; returns the length. Stays interruptible for huge numbers.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str);

// ---------------------------------------------------------------- arithmetic
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);  // ~z == -z - 1
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, sk_uint_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, sk_uint_t rhs);  // floor: rounds towards -inf
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// rhs must be non-negative.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// (lhs ** rhs) % mod with floor semantics; rhs >= 0, mod != 0.
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod);
// Floor division: the quotient rounds towards -inf and the remainder has the
// sign of rhs. Either destination may be null. rhs == 0 raises ZeroDivisionError.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);
