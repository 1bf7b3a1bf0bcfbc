// The value codec: typecode sizes, packed integers and floats in either byte
// order, and half-precision conversion.
#include "py/binary.h"

#include "py/objint.h"
#include "py/runtime.h"

// ---------------------------------------------------------------- sizes
size_t sk_binary_get_size_maybe(char struct_type, char val_type, size_t *palign) {
    if (struct_type != '@' && struct_type != '<' && struct_type != '>') {
        return 0;
    }
    size_t size;
    switch (val_type) {
        case BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
            size = 1;
            break;
        case 'h':
        case 'H':
        case 'e':
            size = 2;
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            size = 4;
            break;
        case 'q':
        case 'Q':
        case 'd':
            size = 8;
            break;
        default:
            return 0;
    }
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

size_t sk_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = sk_binary_get_size_maybe(struct_type, val_type, palign);
    if (size == 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("bad typecode"));
    }
    return size;
}

static inline bool typecode_is_signed(char t) { return t > 'Z'; }
static inline bool typecode_is_float(char t) { return t == 'f' || t == 'd' || t == 'e'; }

// ---------------------------------------------------------------- half floats
// Round to nearest, ties to even, as every IEEE conversion does: the dropped
// bits are compared with half a unit of the last kept place. Integer addition
// of the rounding increment carries out of the mantissa into the exponent, so
// a value that rounds up past a binade (or past the largest finite half, 65504)
// gets the right encoding, infinity included.
static inline uint32_t round_shift(uint32_t v, uint32_t shift) {
    uint32_t kept = v >> shift;
    uint32_t dropped = v & ((1u << shift) - 1);
    uint32_t half = 1u << (shift - 1);
    if (dropped > half || (dropped == half && (kept & 1) != 0)) {
        kept += 1;
    }
    return kept;
}

uint16_t sk_float_to_half(sk_float_t f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    uint32_t sign = (b >> 16) & 0x8000;
    uint32_t e = (b >> 23) & 0xff;
    uint32_t m = b & 0x7fffff;
    if (e == 255) {
        uint32_t hm = m >> 13;
        if (m != 0 && hm == 0) {
            hm = 0x200;  // a NaN whose payload is all in the dropped bits stays a NaN
        }
        return (uint16_t)(sign | 0x7c00 | hm);
    }
    if (e >= 143) {
        // 2**16 and beyond: every half exponent is used up (a rebased exponent
        // of 31 or more would spill into the sign bit).
        return (uint16_t)(sign | 0x7c00);
    }
    if (e >= 113) {
        // exponent and mantissa as one number, so the rounding carry lands right
        uint32_t h = round_shift(((e - 112) << 23) | m, 13);
        return (uint16_t)(sign | h);
    }
    if (e >= 101) {
        // Subnormal half: the value in units of 2**-24. Exponent 112 (2**-15)
        // is below the smallest normal half (2**-14) and belongs here too; from
        // exponent 101 down the value is under half the smallest subnormal.
        uint32_t full = m | 0x800000;
        return (uint16_t)(sign | round_shift(full, 126 - e));  // shift 14 .. 25
    }
    return (uint16_t)sign;  // below half the smallest subnormal: zero
}

sk_float_t sk_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1f;
    uint32_t m = h & 0x3ff;
    uint32_t b;
    if (e == 31) {
        b = sign | 0x7f800000 | (m << 13);
    } else if (e == 0) {
        if (m == 0) {
            b = sign;
        } else {
            // normalise: the leading one becomes the implicit bit
            e = 113;
            while ((m & 0x400) == 0) {
                m <<= 1;
                e -= 1;
            }
            b = sign | (e << 23) | ((m & 0x3ff) << 13);
        }
    } else {
        b = sign | ((e + 112) << 23) | (m << 13);
    }
    sk_float_t f;
    memcpy(&f, &b, 4);
    return f;
}

// ---------------------------------------------------------------- raw integers
long long sk_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = (v << 8) | src[big_endian ? i : size - 1 - i];
    }
    if (is_signed && size < 8 && (v >> (size * 8 - 1)) & 1) {
        v |= ~(uint64_t)0 << (size * 8);
    }
    return (long long)v;
}

static void put_u64(size_t size, bool big_endian, uint8_t *dest, uint64_t v) {
    for (size_t i = 0; i < size; ++i) {
        dest[big_endian ? size - 1 - i : i] = (uint8_t)v;
        v >>= 8;
    }
}

void sk_binary_set_int(size_t size, bool big_endian, uint8_t *dest, sk_uint_t val) {
    // a field wider than the value gets zeros above it, never stale bytes
    put_u64(size > 8 ? 8 : size, big_endian, dest, val);
}

// ---------------------------------------------------------------- values
SK_NORETURN static void raise_doesnt_fit(size_t size) {
    sk_raise_msg_varg(&sk_type_OverflowError, SK_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
}

static sk_obj_t read_value(char t, size_t size, bool big_endian, const uint8_t *p) {
    if (typecode_is_float(t)) {
        if (size == 2) {
            return sk_obj_new_float(sk_half_to_float((uint16_t)sk_binary_get_int(2, false, big_endian, p)));
        }
        uint64_t bits = (uint64_t)sk_binary_get_int(size, false, big_endian, p);
        if (size == 4) {
            uint32_t b32 = (uint32_t)bits;
            sk_float_t f;
            memcpy(&f, &b32, 4);
            return sk_obj_new_float(f);
        }
        double d;
        memcpy(&d, &bits, 8);
        return sk_obj_new_float((sk_float_t)d);
    }
    bool is_signed = typecode_is_signed(t);
    long long v = sk_binary_get_int(size, is_signed, big_endian, p);
    if (size == 8) {
        // values that fit a machine word come back as ordinary ints
        if (is_signed ? (v >= INT32_MIN && v <= INT32_MAX) : (unsigned long long)v <= UINT32_MAX) {
            return is_signed ? sk_obj_new_int((sk_int_t)v) : sk_obj_new_int_from_uint((sk_uint_t)v);
        }
        return is_signed ? sk_obj_new_int_from_ll(v) : sk_obj_new_int_from_ull((unsigned long long)v);
    }
    return is_signed ? sk_obj_new_int((sk_int_t)v) : sk_obj_new_int_from_uint((sk_uint_t)v);
}

// Writes an integer object into a field of `size` bytes, refusing values
// outside the field's range for the code's signedness.
static void write_int(char t, size_t size, bool big_endian, uint8_t *p, sk_obj_t val) {
    bool is_signed = typecode_is_signed(t);
    if (sk_obj_is_type(val, &sk_type_int)) {
        // an arbitrary-size integer: range-check, then its own byte conversion
        if (is_signed) {
            long long x = sk_obj_int_get_ll_checked(val);  // OverflowError beyond 64 bits
            if (size < 8 && (x < -(1LL << (size * 8 - 1)) || x >= (1LL << (size * 8 - 1)))) {
                raise_doesnt_fit(size);
            }
        } else if (sk_obj_int_sign(val) < 0 ||
                   (size_t)sk_obj_get_int(sk_obj_int_bit_length(val)) > size * 8) {
            raise_doesnt_fit(size);
        }
        sk_obj_int_to_bytes_impl(val, big_endian, size, p);
        return;
    }
    sk_int_t v = sk_obj_get_int(val);
    if (is_signed) {
        if (size < 4 && (v < -((sk_int_t)1 << (size * 8 - 1)) || v >= ((sk_int_t)1 << (size * 8 - 1)))) {
            raise_doesnt_fit(size);
        }
    } else if (v < 0 || (size < 4 && (sk_uint_t)v >> (size * 8) != 0)) {
        raise_doesnt_fit(size);
    }
    // 8-byte fields: the high half carries the sign of a signed value
    put_u64(size, big_endian, p, (uint64_t)(int64_t)v);
}

static void write_value(char t, size_t size, bool big_endian, uint8_t *p, sk_obj_t val) {
    if (!typecode_is_float(t)) {
        write_int(t, size, big_endian, p, val);
        return;
    }
    sk_float_t f = sk_obj_get_float(val);
    if (size == 2) {
        put_u64(2, big_endian, p, sk_float_to_half(f));
    } else if (size == 4) {
        uint32_t b;
        memcpy(&b, &f, 4);
        put_u64(4, big_endian, p, b);
    } else {
        double d = f;
        uint64_t b;
        memcpy(&b, &d, 8);
        put_u64(8, big_endian, p, b);
    }
}

sk_obj_t sk_binary_get_val_array(char typecode, const void *items, size_t index) {
    size_t size = sk_binary_get_size_maybe('@', typecode, nullptr);
    if (size == 0 || typecode == 'x') {
        return SK_OBJ_NEW_SMALL_INT(0);
    }
    return read_value(typecode, size, false, (const uint8_t *)items + index * size);
}

void sk_binary_set_val_array(char typecode, void *items, size_t index, sk_obj_t val_in) {
    size_t size = sk_binary_get_size('@', typecode, nullptr);
    write_value(typecode, size, false, (uint8_t *)items + index * size, val_in);
}

void sk_binary_set_val_array_from_int(char typecode, void *items, size_t index, sk_int_t val) {
    size_t size = sk_binary_get_size('@', typecode, nullptr);
    uint8_t *p = (uint8_t *)items + index * size;
    if (typecode_is_float(typecode)) {
        write_value(typecode, size, false, p, sk_obj_new_float((sk_float_t)val));
        return;
    }
    put_u64(size, false, p, (uint64_t)(int64_t)val);
}

static inline size_t align_offset(char struct_type, size_t align, const uint8_t *base, const uint8_t *p) {
    size_t off = (size_t)(p - base);
    if (struct_type == '@' && align > 1) {
        off = (off + align - 1) & ~(align - 1);
    }
    return off;
}

sk_obj_t sk_binary_get_val(char struct_type, char val_type, const uint8_t *base, const uint8_t **ptr) {
    size_t align;
    size_t size = sk_binary_get_size(struct_type, val_type, &align);
    const uint8_t *p = base + align_offset(struct_type, align, base, *ptr);
    *ptr = p + size;
    if (val_type == 'x') {
        return sk_const_none;
    }
    return read_value(val_type, size, struct_type == '>', p);
}

void sk_binary_set_val(char struct_type, char val_type, sk_obj_t val_in, const uint8_t *base, uint8_t **ptr) {
    size_t align;
    size_t size = sk_binary_get_size(struct_type, val_type, &align);
    uint8_t *p = const_cast<uint8_t *>(base) + align_offset(struct_type, align, base, *ptr);
    if (val_type == 'x') {
        *p = 0;
    } else {
        write_value(val_type, size, struct_type == '>', p, val_in);
    }
    *ptr = p + size;
}
