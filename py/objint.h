// The int type: small integers live in the object word, larger ones are heap
// objects holding an arbitrary-precision number.
#pragma once

#include "py/obj.h"
#include "py/mpz.h"

// A big integer. Results of arithmetic are always new objects: the number of an
// existing int is never changed, so constant ints (with fixed_dig set) may live in
// read-only memory. An int made at run time carries its digits right behind this
// record in the same heap allocation (fixed_dig set, dig pointing there), and that
// allocation is not scanned by the collector: the record holds no other heap pointer.
struct sk_obj_int_t {
    sk_obj_base_t base;
    mpz_t mpz;
};

// A constant big integer over a constant digit array (least significant first):
//   static const mpz_dig_t maxsize_dig[] = {0xffff, 0x7fff};
//   SK_DEFINE_CONST_BIG_INT(maxsize_obj, false, maxsize_dig);
#define SK_DEFINE_CONST_BIG_INT(obj_name, is_neg, digits) \
    const sk_obj_int_t obj_name = {{&sk_type_int}, {(is_neg) ? 1u : 0u, 1u, SK_ARRAY_SIZE(digits), SK_ARRAY_SIZE(digits), (mpz_dig_t *)(digits)}}

// A new big integer object holding a copy of z, or the small integer of its value
// when it fits.
sk_obj_t sk_obj_new_int_from_mpz(const mpz_t *z);
// A big integer object of value v, even when v would fit a small integer (used to
// redo an overflowing small-integer operation with big integers).
sk_obj_t sk_obj_new_int_big(sk_int_t v);

// Shifts by an arbitrary count (for the runtime's small-integer paths too).
sk_obj_t sk_obj_int_lshift(sk_obj_t lhs, sk_obj_t count);
sk_obj_t sk_obj_int_rshift(sk_obj_t lhs, sk_obj_t count);

// Exact comparison of an int (small or big) with a float: <0, 0, >0, or 2 when f
// is NaN (unordered).
int sk_obj_int_cmp_float(sk_obj_t int_in, sk_float_t f);
// Nearest float of an int; OverflowError if it is beyond the float range.
sk_float_t sk_obj_int_as_float_checked(sk_obj_t int_in);

// 64-bit access (OverflowError if out of range).
long long sk_obj_int_get_ll_checked(sk_const_obj_t self_in);

// Room sk_obj_int_formatted needs for a number of num_bits bits.
size_t sk_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

void sk_obj_int_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind);
sk_obj_t sk_obj_int_bit_length(sk_obj_t self_in);
