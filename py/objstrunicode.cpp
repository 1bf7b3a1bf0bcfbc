// The parts of str that see code points: indexing and slicing, iteration and
// repr. Text is UTF-8 and indexes count code points; nothing is cached, so
// indexing walks the bytes from the nearer useful end.
#include "py/objstr.h"

#include "py/runtime.h"

// Maps code point positions to byte pointers and back, and builds subscripting, iteration and repr
// of str on UTF-8 bytes. A subscript goes through str_index_to_ptr; a slice then becomes one byte
// range, while a single character goes to str_one_char, which also serves the iterator.
// sk_str_ptr_to_index is the reverse mapping: it counts the code points from s up to p, so p must
// not lie before s. The repr writer stands apart from these and streams pieces to a print object
// without building a string.
size_t sk_str_ptr_to_index(const uint8_t *s, const uint8_t *p) { return utf8_charlen(s, (size_t)(p - s)); }

// For types other than str the index counts bytes. For str the result is the first byte of a code
// point, or the end of the data for a slice bound. In "aéb" (bytes 61 c3 a9 62) both index 2 and
// index -1 give offset 3. A bound out of range is clamped to the nearer end when is_slice is set
// and raises IndexError otherwise.
const uint8_t *str_index_to_ptr(const sk_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                sk_obj_t index, bool is_slice) {
    if (type != &sk_type_str) {
        return self_data + sk_get_index(type, self_len, index, is_slice);
    }
    sk_int_t i;
    if (sk_word_is_small_int(index)) {
        i = SK_OBJ_SMALL_INT_VALUE(index);
    } else if (!sk_obj_get_int_maybe(index, &i)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("string indices must be integers, not %s"), sk_obj_get_type_str(index));
    }
    const uint8_t *top = self_data + self_len;
    const uint8_t *p;
    if (i < 0) {
        // Backwards from the end: each lead byte passed is one code point.
        p = top;
        while (p > self_data) {
            --p;
            // The order of the two tests matters: i may only move on a lead byte, so continuation
            // bytes are passed without being counted.
            if (!UTF8_IS_CONT(*p) && ++i == 0) {
                return p;
            }
        }
        if (is_slice) {
            return self_data;
        }
    } else {
        p = self_data;
        while (i > 0 && p < top) {
            // Both limits are needed: with fewer than 8 code points to skip the jump would
            // overshoot, and with fewer than 8 bytes left the copy would read past the end. With i
            // = 10 on ASCII text, one jump leaves 2 for the single steps.
            if (i >= 8 && top - p >= 8) {
                // Eight ASCII bytes are eight code points.
                uint32_t w[2];
                // Copying avoids an aligned word read, since p can be at any address.
                memcpy(w, p, sizeof(w));
                if (((w[0] | w[1]) & 0x80808080u) == 0) {
                    p += 8;
                    i -= 8;
                    continue;
                }
            }
            ++p;
            while (p < top && UTF8_IS_CONT(*p)) {
                ++p;
            }
            --i;
        }
        if (p < top) {
            return p;  // i is 0 here
        }
        // Reached with p at the end, so an index equal to the length lands here too: 3 is a valid
        // slice bound in "abc" but names no character.
        if (is_slice) {
            return top;
        }
    }
    sk_raise_IndexError(SK_ERROR_TEXT("string index out of range"));
}

// One-character strings are interned. The numbers of the ASCII ones are
// remembered; a remembered number is checked against the pools before use
// because the pools start again with every interpreter run.
static qstr str_ascii_qstr_cache[128];

static sk_obj_t str_one_char(const uint8_t *p, size_t n) {
    if (n == 1 && *p < 128) {
        qstr q = str_ascii_qstr_cache[*p];
        const qstr_pool_t *pool = SK_STATE_VM(last_pool);
        // Zero marks an unused entry. The range test must come before qstr_data, as a number from
        // an earlier run may lie beyond the present pools; one that is in range may now name other
        // text, which the comparison below catches.
        if (q != 0 && q < pool->total_prev_len + pool->len) {
            size_t len;
            const uint8_t *d = qstr_data(q, &len);
            if (len == 1 && d[0] == *p) {
                return SK_OBJ_NEW_QSTR(q);
            }
        }
        q = qstr_from_strn((const char *)p, 1);
        str_ascii_qstr_cache[*p] = q;
        return SK_OBJ_NEW_QSTR(q);
    }
    return SK_OBJ_NEW_QSTR(qstr_from_strn((const char *)p, n));
}

sk_obj_t sk_obj_str_uni_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    if (value != SK_SENTINEL_OBJ) {
        return SK_NO_OBJ;  // immutable
    }
    GET_STR_DATA_LEN(self_in, data, len);
    if (sk_obj_is_type(index, &sk_type_slice)) {
        const sk_obj_slice_t *slice = (const sk_obj_slice_t *)index;
        if (slice->step != sk_const_none && slice->step != SK_OBJ_NEW_SMALL_INT(1)) {
            sk_int_t step;
            if (!sk_obj_get_int_maybe(slice->step, &step) || step != 1) {
                sk_raise_NotImplementedError(SK_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
            }
        }
        const uint8_t *start = data;
        const uint8_t *stop = data + len;
        if (slice->start != sk_const_none) {
            start = str_index_to_ptr(&sk_type_str, data, len, slice->start, true);
        }
        if (slice->stop != sk_const_none) {
            stop = str_index_to_ptr(&sk_type_str, data, len, slice->stop, true);
        }
        // The bounds are resolved separately and can cross: "abc"[2:1] gives offsets 2 and 1.
        // Leaving here also keeps the unsigned length below from wrapping.
        if (stop <= start) {
            return SK_OBJ_NEW_QSTR(SK_QSTR_);
        }
        // A slice over the whole text can share the object because strings are immutable.
        if (start == data && stop == data + len) {
            return self_in;
        }
        return sk_obj_new_str_of_type(&sk_type_str, start, (size_t)(stop - start));
    }
    const uint8_t *p = str_index_to_ptr(&sk_type_str, data, len, index, false);
    return str_one_char(p, (size_t)(utf8_next_char(p) - p));
}

static sk_obj_t str_it_iternext(sk_obj_t self_in) {
    sk_obj_polymorph_iter_t *it = (sk_obj_polymorph_iter_t *)self_in;
    GET_STR_DATA_LEN(it->seq, data, len);
    // Here cur is a byte offset, not a code point index, so each step continues where the last one
    // ended instead of walking from the start.
    if (it->cur >= len) {
        return SK_NO_OBJ;
    }
    const uint8_t *p = data + it->cur;
    size_t n = (size_t)(utf8_next_char(p) - p);
    it->cur += n;
    return str_one_char(p, n);
}

sk_obj_t sk_obj_str_uni_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf) {
    return sk_obj_new_polymorph_iter(iter_buf, str_it_iternext, self_in);
}

// ---------------------------------------------------------------- repr

// How one code point is written by repr: 0 as itself, else the escape form.
static inline char str_repr_escape_kind(unichar c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
        return 'x';
    }
    if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
        return 'u';
    }
    if (c == 0x1ffff) {
        return 'U';
    }
    return 0;
}

void sk_str_print_repr(const sk_print_t *print, const uint8_t *str_data, size_t str_len) {
    char quote = '\'';
    // Double quotes are chosen only if they save escaping: it's is written as "it's", but text
    // holding both kinds keeps single quotes and escapes the inner single ones.
    if (memchr(str_data, '\'', str_len) != nullptr && memchr(str_data, '"', str_len) == nullptr) {
        quote = '"';
    }
    print->print_strn(print->data, &quote, 1);
    const uint8_t *run = str_data;  // text written as is, not yet flushed
    const uint8_t *top = str_data + str_len;
    const uint8_t *p = str_data;
    while (p < top) {
        const uint8_t *next;
        unichar c = *p;
        char esc_kind;
        if (c < 0x80) {
            next = p + 1;
            if (c >= 0x20 && c < 0x7f && c != (unichar)quote && c != '\\') {
                p = next;
                continue;
            }
            // Newline, return and tab also get 'x' here; their short forms are picked further
            // down, before the hex branch.
            esc_kind = c == 0x7f || c < 0x20 ? 'x' : '\\';
        } else {
            next = utf8_next_char(p);
            c = utf8_get_char(p);
            esc_kind = str_repr_escape_kind(c);
            if (esc_kind == 0) {
                p = next;
                continue;
            }
        }
        if (p > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(p - run));
        }
        // Moving run past the character keeps its raw bytes out of the next flush; c still holds
        // its value for the escape.
        run = p = next;
        static const char hex[] = "0123456789abcdef";
        // Ten bytes fit the longest form exactly: backslash, U and 8 digits. No terminator is
        // needed, as the length is passed.
        char buf[10] = {'\\'};
        size_t n = 2;
        if (esc_kind == '\\') {
            buf[1] = (char)c;  // the quote or the backslash
        } else if (c == '\n') {
            buf[1] = 'n';
        } else if (c == '\r') {
            buf[1] = 'r';
        } else if (c == '\t') {
            buf[1] = 't';
        } else {
            size_t digits = esc_kind == 'x' ? 2 : esc_kind == 'u' ? 4 : 8;
            buf[1] = esc_kind;
            for (size_t k = 0; k < digits; ++k) {
                // Digits are filled in from the right, lowest four bits first. For c = 0xa0, k = 0
                // puts '0' in buf[3] and k = 1 puts 'a' in buf[2], giving \xa0 with n = 4.
                buf[1 + digits - k] = hex[(c >> (4 * k)) & 15];
            }
            n = 2 + digits;
        }
        print->print_strn(print->data, buf, n);
    }
    if (top > run) {
        print->print_strn(print->data, (const char *)run, (size_t)(top - run));
    }
    print->print_strn(print->data, &quote, 1);
}
