// The value codec shared by typed arrays, struct and native code: sizes and
// alignment of the typecodes, and conversion between objects and packed values.
//
// Layouts ("struct types"): '@' native (little-endian, every value aligned to
// its own size), '<' little-endian unaligned, '>' big-endian unaligned. Any
// other layout character, and any typecode outside the table below, raises
// ValueError.
//
//   size 1: BYTEARRAY_TYPECODE (1), 'b', 'B', 'x' (padding)
//   size 2: 'h', 'H', 'e' (IEEE half float)
//   size 4: 'i', 'I', 'l', 'L', 'f'
//   size 8: 'q', 'Q', 'd'
//
// Integer codes are signed when they are above 'Z' (lower case), unsigned
// otherwise. Floats of the language are single precision: 'f' keeps the bits,
// 'd' widens to double, 'e' narrows to half (and reads back exactly).
#pragma once

#include "py/obj.h"

// The element typecode of a bytearray: an unsigned byte that is not 'B', so
// that a bytearray and an array('B') stay distinguishable.
constexpr char BYTEARRAY_TYPECODE = 1;

// Size of one value; *palign (may be null) receives its alignment.
size_t sk_binary_get_size(char struct_type, char val_type, size_t *palign);
// The same without raising: 0 for an unknown layout or typecode.
size_t sk_binary_get_size_maybe(char struct_type, char val_type, size_t *palign);

// Element access in native layout (no alignment applied: items is an array of
// the typecode's elements). Reading an unknown typecode gives 0.
sk_obj_t sk_binary_get_val_array(char typecode, const void *items, size_t index);
// Stores an int (range-checked: OverflowError) or, for the float codes,
// anything convertible to float.
void sk_binary_set_val_array(char typecode, void *items, size_t index, sk_obj_t val_in);
// Stores a machine integer without a range check (truncated to the element).
void sk_binary_set_val_array_from_int(char typecode, void *items, size_t index, sk_int_t val);

// One value at *ptr: for '@' *ptr is first aligned relative to base; then the
// value is read or written and *ptr advances by the size.
sk_obj_t sk_binary_get_val(char struct_type, char val_type, const uint8_t *base, const uint8_t **ptr);
void sk_binary_set_val(char struct_type, char val_type, sk_obj_t val_in, const uint8_t *base, uint8_t **ptr);

// Raw integers: get sign-extends (when is_signed) a value of 1..8 bytes; set
// writes `size` bytes (1..8) of a 32-bit value, zero-extended beyond 4 (signed
// 8-byte fields go through sk_binary_set_val, which extends the sign).
long long sk_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
void sk_binary_set_int(size_t size, bool big_endian, uint8_t *dest, sk_uint_t val);

// Half floats: conversion of IEEE single-precision bits to half-precision bits
// (round to nearest, ties to even; too large becomes infinity, too small a
// subnormal or a signed zero; NaN stays NaN) and back (exact: every half value
// is a float).
uint16_t sk_float_to_half(sk_float_t f);
sk_float_t sk_half_to_float(uint16_t h);
