// str and bytes: construction, the shared method table, formatting helpers.
//
// A str value is either an interned string (a qstr word) or a sk_obj_str_t of
// type str; a bytes value is always a sk_obj_str_t. The record's data is a
// heap block of its own (owned, or shared with other string records), the
// text of an interned string, or constant memory; a pointer to the data of a
// heap string is always the start of a block, so it keeps the text alive by
// itself. Every data buffer is followed by a NUL that len does not count.
#pragma once

#include "py/obj.h"

// ---------------------------------------------------------------- the shared method table
// One ordered constant table of 32 entries serves four types through windows:
//   array      entries 0..1   (append, extend)
//   bytearray  entries 0..30
//   bytes      entries 2..30
//   str        entries 5..31
extern const sk_rom_map_elem_t sk_str_locals_dict_table[32];
enum : size_t {
    SK_STR_LOCALS_TABLE_LEN = 32,
    SK_STR_LOCALS_ARRAY_START = 0,
    SK_STR_LOCALS_ARRAY_LEN = 2,
    SK_STR_LOCALS_BYTEARRAY_START = 0,
    SK_STR_LOCALS_BYTEARRAY_LEN = 31,
    SK_STR_LOCALS_BYTES_START = 2,
    SK_STR_LOCALS_BYTES_LEN = 29,
    SK_STR_LOCALS_STR_START = 5,
    SK_STR_LOCALS_STR_LEN = 27,
};
// The four windows as constant dicts, ready for the types' locals_dict slots.
extern const sk_obj_dict_t sk_obj_array_locals_dict;
extern const sk_obj_dict_t sk_obj_bytearray_locals_dict;
extern const sk_obj_dict_t sk_obj_bytes_locals_dict;
extern const sk_obj_dict_t sk_obj_str_locals_dict;

// Entries 0 and 1 belong to the array implementation (py/objarray.cpp), which
// defines them as two-argument native functions (self, x).
SK_DECLARE_CONST_FUN_OBJ_2(array_append_obj);
SK_DECLARE_CONST_FUN_OBJ_2(array_extend_obj);

// ---------------------------------------------------------------- construction
// Interned form when the text exists in the pool, else a new object; these
// three check UTF-8 (UnicodeError) where the text comes from outside.
sk_obj_t sk_obj_new_str_from_cstr(const char *str);
sk_obj_t sk_obj_new_str_type_from_vstr(const sk_obj_type_t *type, vstr_t *vstr);
sk_obj_t sk_obj_new_bytes_of_zeros(size_t len);
// A str from text the system produced itself (no UTF-8 check), interned form
// when it exists.
sk_obj_t sk_obj_new_str_trusted(const char *data, size_t len);

// The decimal text of a machine int, written backwards so that it ends just before
// `end`; returns its first byte. Room for 12 bytes before end is enough for any value.
static inline char *sk_str_int_decimal(sk_int_t v, char *end) {
    // Two digits per division, from a table of the pairs 00..99.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // The magnitude as unsigned: negating the most negative int would overflow.
    sk_uint_t u = v < 0 ? (sk_uint_t)0 - (sk_uint_t)v : (sk_uint_t)v;
    char *p = end;
    while (u >= 100) {
        sk_uint_t r = u % 100;
        u /= 100;
        p -= 2;
        p[0] = pairs[2 * r];
        p[1] = pairs[2 * r + 1];
    }
    if (u >= 10) {
        p -= 2;
        p[0] = pairs[2 * u];
        p[1] = pairs[2 * u + 1];
    } else {
        *--p = (char)('0' + u);
    }
    if (v < 0) {
        *--p = '-';
    }
    return p;
}

// ---------------------------------------------------------------- accessors
// The str or bytes object inside an instance of a class derived from str or
// bytes; any other word is returned as it is.
sk_obj_t sk_obj_str_native(sk_obj_t o);
// Data of a str or bytes value without checking the type (the caller knows).
const char *sk_obj_str_get_data_no_check(sk_obj_t self_in, size_t *len);

// The byte position of code-point (str) or byte (bytes) index `index`. Raises
// TypeError for a non-integer index and IndexError out of range; with is_slice
// the position is clamped to the start or the end instead.
const uint8_t *str_index_to_ptr(const sk_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                sk_obj_t index, bool is_slice);

// ---------------------------------------------------------------- formatting (py/strformat.cpp)
// Formats [str, top) as a str.format template into out. *arg_i is the next
// automatic argument number (-1 once manual numbering has been used); args
// are the positional arguments (without the template), kwargs may be null.
void sk_obj_str_format_helper(vstr_t *out, const char *str, const char *top, int *arg_i, size_t n_args,
                              const sk_obj_t *args, sk_map_t *kwargs, bool is_bytes);
// The % operator: template [str, str + len), the right operand as given.
sk_obj_t sk_obj_str_modulo_format(sk_obj_t pattern, const char *str, size_t len, sk_obj_t rhs);

// ---------------------------------------------------------------- UTF-8 helpers private to text
// Number of code points in [s, p).
size_t sk_str_ptr_to_index(const uint8_t *s, const uint8_t *p);
// The str-only slots (py/objstrunicode.cpp).
sk_obj_t sk_obj_str_uni_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value);
sk_obj_t sk_obj_str_uni_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf);
// repr of str text (code-point escapes, quote choice).
void sk_str_print_repr(const sk_print_t *print, const uint8_t *str_data, size_t str_len);
