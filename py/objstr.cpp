// str and bytes: construction, accessors, operators and the shared methods.
// The str-only pieces (code-point indexing, repr, iteration) are in
// py/objstrunicode.cpp; str.format and % are in py/strformat.cpp.
#include "py/objstr.h"
#include "py/gc.h"

#include "py/objrange.h"
#include "py/runtime.h"

// ---------------------------------------------------------------- storage

// Hashes are kept for text that may plausibly be a dict key; long text built
// by concatenation leaves it to the hash operation (0 means not computed).
static constexpr size_t STR_HASH_AT_BIRTH_MAX = 255;

// The shared empty bytes value. Its hash is filled in beforehand and is not 0, so it counts as
// computed and the constant needs no later write.
const sk_obj_str_t sk_const_empty_bytes_obj = {{&sk_type_bytes}, 5, 0, (const uint8_t *)""};

// Empty str and bytes values are shared, as they cannot change. The remaining case makes a new
// bytearray each time, because its owner may later append to it.
static inline sk_obj_t str_empty_of_type(const sk_obj_type_t *type) {
    if (type == &sk_type_str) {
        return SK_OBJ_NEW_QSTR(SK_QSTR_);  // qstr 1 is ""
    }
    if (type == &sk_type_bytes) {
        return sk_const_empty_bytes;
    }
    return sk_obj_new_bytearray(0, "");
}

// Replaces an instance of a Python subclass of str or bytes by the native value inside it.
// Anything else comes back unchanged, including objects that are no strings at all, so the caller
// still has to test the type.
sk_obj_t sk_obj_str_native(sk_obj_t o) {
    // The tag test has to come first: a small integer or a qstr is not a pointer, and reading its
    // type would dereference an arbitrary word.
    if (sk_word_is_ptr(o) && o != SK_NO_OBJ && (((sk_obj_base_t *)o)->type->flags & SK_TYPE_FLAG_INSTANCE)) {
        sk_obj_t n = sk_obj_cast_to_native_base(o, SK_OBJ_FROM_PTR(&sk_type_str));
        if (n == SK_NO_OBJ) {
            n = sk_obj_cast_to_native_base(o, SK_OBJ_FROM_PTR(&sk_type_bytes));
        }
        // An instance of an unrelated class yields nothing usable from either cast and is returned
        // as it came.
        if (n != SK_NO_OBJ && sk_obj_is_str_or_bytes(n)) {
            return n;
        }
    }
    return o;
}

// Text of up to 255 bytes is hashed now; a text of 256 bytes gets 0 and is hashed by
// sk_obj_str_get_hash if that is ever asked for.
static inline void str_set_hash(sk_obj_str_t *o) {
    o->hash = o->len <= STR_HASH_AT_BIRTH_MAX ? qstr_compute_hash(o->data, o->len) : 0;
}

// The 8-bit hash of a text continued over `len` more bytes. Each step of the hash
// (h * 33 ^ c) keeps the low 8 bits of h a function of the low 8 bits alone, so the
// stored hash of a prefix is the state to continue from. A stored 1 is ambiguous (it
// also stands for a true 0) and 0 means not computed: both return 0, and the caller
// hashes the whole text instead.
static inline size_t str_hash_continue(size_t prefix_hash, const uint8_t *data, size_t len) {
    if (prefix_hash <= 1) {
        return 0;
    }
    size_t h = prefix_hash;
    for (const uint8_t *top = data + len; data < top; ++data) {
        // For a prefix hash of 5 and the added byte 97, 5 * 33 = 165 and 165 ^ 97 = 196, which is
        // the new hash. Bits above the low eight are dropped once, after the loop.
        h = (h * 33) ^ *data;
    }
    h &= 0xff;
    // A true 0 is stored as 1, since 0 is reserved for a hash not yet computed.
    return h ? h : 1;
}

// A record of `type` with a data block of len bytes plus the NUL; the caller
// fills the bytes (returned through *data) and the hash. The data is a block
// of its own, never inside the record: a pointer to the data alone then keeps
// it alive, and the data can be shared by other records.
static sk_obj_str_t *str_alloc(const sk_obj_type_t *type, size_t len, uint8_t **data) {
    // For the largest size_t the sum wraps to 0; the block would then be empty and the terminator
    // would be written far outside it.
    if (len + 1 == 0) {
        m_malloc_fail(len);
    }
    uint8_t *d = (uint8_t *)m_malloc_without_collect(len + 1);
    // The terminator is not counted in len, but it lets the data pointer be handed to code that
    // expects a C string.
    d[len] = 0;
    sk_obj_str_t *o = (sk_obj_str_t *)sk_obj_malloc_helper(sizeof(sk_obj_str_t), type);
    // Leaves the hash marked as not computed, so a caller that sets none still returns a valid
    // record.
    o->hash = 0;
    o->len = len;
    o->data = d;
    *data = d;
    return o;
}

// A new record that refers to src's data without copying it.
static sk_obj_t str_share_as(const sk_obj_type_t *type, sk_obj_t src) {
    GET_STR_DATA_LEN(src, data, len);
    // An empty source needs no shared data and gets the common empty value instead.
    if (len == 0) {
        return str_empty_of_type(type);
    }
    // A qstr has no record to read; its hash comes from the intern pool. The bytes are the same in
    // both types, so the hash can be carried over when it is known.
    size_t hash = sk_word_is_qstr(src) ? qstr_hash(SK_OBJ_QSTR_VALUE(src))
                                        : ((const sk_obj_str_t *)SK_OBJ_TO_PTR(src))->hash;
    sk_obj_str_t *o = (sk_obj_str_t *)sk_obj_malloc_helper(sizeof(sk_obj_str_t), type);
    o->len = len;
    // Sharing relies on neither side ever writing to the bytes, so type must be str or bytes here
    // and not bytearray.
    o->data = data;
    o->hash = hash != 0 ? hash : qstr_compute_hash(data, len);
    return SK_OBJ_FROM_PTR(o);
}

// Fills a new value of `type` with len bytes through fill(buffer). A str that
// turns out to be interned already is returned in its interned form.
template <typename F>
static sk_obj_t str_build(const sk_obj_type_t *type, size_t len, F fill) {
    // fill is not called for an empty value, so it can assume at least one byte of room. Otherwise
    // it runs exactly once and must write len bytes.
    if (len == 0) {
        return str_empty_of_type(type);
    }
    if (type == &sk_type_str && len <= QSTR_MAX_LEN) {
        // Short text is built on the machine stack, so a text that is already interned costs no
        // heap allocation.
        uint8_t tmp[QSTR_MAX_LEN + 1];
        fill(tmp);
        return sk_obj_new_str_of_type(type, tmp, len);
    }
    // A bytearray is built in a vstr, whose buffer the constructor then takes over instead of
    // copying it.
    if (type != &sk_type_str && type != &sk_type_bytes) {
        vstr_t vstr;
        vstr_init_len(&vstr, len);
        fill((uint8_t *)vstr.buf);
        return sk_obj_new_str_type_from_vstr(type, &vstr);
    }
    uint8_t *d;
    sk_obj_str_t *o = str_alloc(type, len, &d);
    fill(d);
    str_set_hash(o);
    return SK_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------- construction

sk_obj_t sk_obj_new_str_copy(const sk_obj_type_t *type, const uint8_t *data, size_t len) {
    // A null data pointer asks for a record whose bytes are not filled and whose hash stays at 0.
    // An empty str, unlike empty bytes, gets a record of its own here, as no intern lookup is
    // made.
    if (len == 0 && type == &sk_type_bytes) {
        return sk_const_empty_bytes;
    }
    uint8_t *d;
    sk_obj_str_t *o = str_alloc(type, len, &d);
    if (data != nullptr) {
        memcpy(d, data, len);
        // Hashes at any length, unlike str_set_hash, which leaves long text for later.
        o->hash = qstr_compute_hash(d, len);
    }
    return SK_OBJ_FROM_PTR(o);
}

// A new str record holding a copy of the text whose hash is already known.
static sk_obj_t str_new_copy_hashed(const uint8_t *data, size_t len, size_t hash) {
    uint8_t *d;
    sk_obj_str_t *o = str_alloc(&sk_type_str, len, &d);
    memcpy(d, data, len);
    o->hash = hash;
    return SK_OBJ_FROM_PTR(o);
}

// Makes a str without checking the encoding, so the bytes must already be valid UTF-8. Interned
// text is returned as its qstr; a text that is not interned gets a new record and is not added to
// the pool.
sk_obj_t sk_obj_new_str_trusted(const char *data, size_t len) {
    if (len <= QSTR_MAX_LEN) {
        // The lookup's hash is the new record's hash: the text is hashed once.
        size_t hash;
        qstr q = qstr_find_strn_hash(data, len, &hash);
        // Zero means the text is not in the pool.
        if (q != 0) {
            return SK_OBJ_NEW_QSTR(q);
        }
        return str_new_copy_hashed((const uint8_t *)data, len, hash);
    }
    // Longer than any interned string: nothing to look up.
    return sk_obj_new_str_copy(&sk_type_str, (const uint8_t *)data, len);
}

static void str_check_utf8(const char *data, size_t len) {
    if (!utf8_check((const uint8_t *)data, len)) {
        sk_raise_msg(&sk_type_UnicodeError, SK_ERROR_TEXT("invalid UTF-8 data"));
    }
}

// The check comes before the object is made, so malformed input raises UnicodeError and allocates
// no string.
sk_obj_t sk_obj_new_str(const char *data, size_t len) {
    str_check_utf8(data, len);
    return sk_obj_new_str_trusted(data, len);
}

// The length is taken up to the first NUL, so text holding a NUL has to go through sk_obj_new_str
// with its length.
sk_obj_t sk_obj_new_str_from_cstr(const char *str) { return sk_obj_new_str(str, strlen(str)); }

// Adds the text to the intern pool if it is not there yet, so the result is a qstr in every case.
// The bytes are not checked as UTF-8.
sk_obj_t sk_obj_new_str_via_qstr(const char *data, size_t len) { return SK_OBJ_NEW_QSTR(qstr_from_strn(data, len)); }

sk_obj_t sk_obj_new_bytes(const uint8_t *data, size_t len) { return sk_obj_new_str_copy(&sk_type_bytes, data, len); }

// len comes unchecked from callers such as bytes(n); a size that cannot be had fails inside
// str_alloc.
sk_obj_t sk_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return sk_const_empty_bytes;
    }
    uint8_t *d;
    sk_obj_str_t *o = str_alloc(&sk_type_bytes, len, &d);
    // str_alloc clears just the terminator, so the data has to be zeroed here.
    memset(d, 0, len);
    str_set_hash(o);
    return SK_OBJ_FROM_PTR(o);
}

// Chooses the constructor by type: text takes the path with the intern lookup, and a type that is
// neither str nor bytes gives a bytearray holding a copy.
sk_obj_t sk_obj_new_str_of_type(const sk_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &sk_type_str) {
        return sk_obj_new_str_trusted((const char *)data, len);
    }
    if (type == &sk_type_bytes) {
        return sk_obj_new_bytes(data, len);
    }
    return sk_obj_new_bytearray(len, data);
}

// Empties the vstr after its buffer was freed or handed to an object, so that the caller's
// variable no longer refers to memory it does not own.
static inline void vstr_forget(vstr_t *vstr) {
    vstr->buf = nullptr;
    vstr->len = 0;
    vstr->alloc = 0;
}

// Turns a finished buffer into an object and consumes the vstr: on return it is empty whichever
// path was taken. For str the bytes must already be valid UTF-8.
sk_obj_t sk_obj_new_str_type_from_vstr(const sk_obj_type_t *type, vstr_t *vstr) {
    size_t len = vstr->len;
    const char *buf = vstr->buf;
    size_t hash = 0;
    bool looked_up = type == &sk_type_str && len <= QSTR_MAX_LEN;  // then hash is final (0: on first use)
    if (looked_up) {
        // The lookup comes first because a hit lets the buffer be freed at once, with no record
        // made.
        qstr q = qstr_find_strn_hash(buf, len, &hash);
        if (q != 0) {
            vstr_clear(vstr);
            vstr_forget(vstr);
            return SK_OBJ_NEW_QSTR(q);
        }
    }
    // An empty str needs no such case, since its lookup finds the interned empty string.
    if (type == &sk_type_bytes && len == 0) {
        vstr_clear(vstr);
        vstr_forget(vstr);
        return sk_const_empty_bytes;
    }
    if (vstr->fixed_buf) {
        // The caller's buffer cannot be taken over.
        sk_obj_t o = type == &sk_type_bytearray ? sk_obj_new_bytearray(len, buf)
                     : looked_up                ? str_new_copy_hashed((const uint8_t *)buf, len, hash)
                                                : sk_obj_new_str_copy(type, (const uint8_t *)buf, len);
        // The object made above holds its own copy, so the vstr can be released now and not
        // earlier.
        vstr_clear(vstr);
        vstr_forget(vstr);
        return o;
    }
    // Resizes the block to the text plus its terminator. This gives back spare room, and it adds
    // the one byte needed when the buffer was exactly full.
    char *data = (char *)m_realloc(vstr->buf, len + 1);
    data[len] = 0;
    // From here on data is the owner, and the vstr is emptied before the next allocation.
    vstr_forget(vstr);
    if (type == &sk_type_bytearray) {
        // The bytearray takes the block itself, without a copy.
        return sk_obj_new_bytearray_by_ref(len, data);
    }
    sk_obj_str_t *o = (sk_obj_str_t *)sk_obj_malloc_helper(sizeof(sk_obj_str_t), type);
    o->len = len;
    o->data = (const uint8_t *)data;
    if (looked_up) {
        o->hash = hash;  // from the lookup above
    } else {
        // Reached for bytes and for text too long to be interned, neither of which was looked up.
        str_set_hash(o);
    }
    return SK_OBJ_FROM_PTR(o);
}

// Use this one when the content may be malformed. When the check fails the exception leaves the
// vstr with its buffer, as nothing has been taken over yet.
sk_obj_t sk_obj_new_str_from_vstr(vstr_t *vstr) {
    str_check_utf8(vstr->buf, vstr->len);
    return sk_obj_new_str_type_from_vstr(&sk_type_str, vstr);
}

// Skips the UTF-8 check, so the buffer must hold text known to be valid, such as the output of the
// printing code.
sk_obj_t sk_obj_new_str_from_utf8_vstr(vstr_t *vstr) { return sk_obj_new_str_type_from_vstr(&sk_type_str, vstr); }

sk_obj_t sk_obj_new_bytes_from_vstr(vstr_t *vstr) { return sk_obj_new_str_type_from_vstr(&sk_type_bytes, vstr); }

// ---------------------------------------------------------------- accessors

SK_NORETURN void sk_raise_implicit_str_conversion(sk_obj_t self_in) {
    // A str arriving here was found where bytes were needed, so the message names bytes as the
    // target; for other types it names str, as in "can't convert 'int' object to str implicitly".
    if (sk_obj_is_str(self_in)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("can't convert '%q' object to %q implicitly"), (qstr)SK_QSTR_str,
                                (qstr)SK_QSTR_bytes);
    }
    sk_raise_TypeError_varg(SK_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            (qstr)sk_obj_get_type(self_in)->name, (qstr)SK_QSTR_str);
}

// Needs a native str or bytes value: a qstr is read from the pool and everything else is cast to a
// string record without a test. The pointer is borrowed from that storage.
const char *sk_obj_str_get_data_no_check(sk_obj_t self_in, size_t *len) {
    if (sk_word_is_qstr(self_in)) {
        return (const char *)qstr_data_inline(SK_OBJ_QSTR_VALUE(self_in), len);
    }
    const sk_obj_str_t *o = (const sk_obj_str_t *)SK_OBJ_TO_PTR(self_in);
    *len = o->len;
    return (const char *)o->data;
}

// The checked form: unwraps subclass instances and raises TypeError for what is neither str nor
// bytes. Both kinds pass, so a caller that needs text must test for it separately.
const char *sk_obj_str_get_data(sk_obj_t self_in, size_t *len) {
    self_in = sk_obj_str_native(self_in);
    if (!sk_obj_is_str_or_bytes(self_in)) {
        sk_raise_implicit_str_conversion(self_in);
    }
    return sk_obj_str_get_data_no_check(self_in, len);
}

// Drops the length, so a text containing a NUL appears to end there when it is read as a C string.
const char *sk_obj_str_get_str(sk_obj_t self_in) {
    size_t len;
    return sk_obj_str_get_data(self_in, &len);
}

size_t sk_obj_str_get_len(sk_obj_t self_in) {
    self_in = sk_obj_str_native(self_in);
    if (!sk_obj_is_str_or_bytes(self_in)) {
        sk_raise_implicit_str_conversion(self_in);
    }
    // This is the length in bytes. For text with multi-byte characters it is larger than what
    // len() gives in Python.
    GET_STR_LEN(self_in, len);
    return len;
}

// Does not unwrap or check, so the argument must be a native str or bytes value.
size_t sk_obj_str_get_hash(sk_obj_t self_in) {
    if (sk_word_is_qstr(self_in)) {
        return qstr_hash(SK_OBJ_QSTR_VALUE(self_in));
    }
    sk_obj_str_t *o = (sk_obj_str_t *)SK_OBJ_TO_PTR(self_in);
    // Zero is the mark for not computed, which is why the hash functions avoid it as a result.
    if (SK_LIKELY(o->hash != 0)) {
        return o->hash;
    }
    // Computed on first use: most new strings (pieces of a split, results of methods)
    // are never hashed. A record in constant memory is left as it is.
    size_t h = qstr_compute_hash(o->data, o->len);
    if (gc_ptr_on_heap(o)) {
        o->hash = h;
    }
    return h;
}

// Interns the text if needed. Bytes are refused with the same TypeError as other objects, since a
// qstr stands for a str.
qstr sk_obj_str_get_qstr(sk_obj_t self_in) {
    if (sk_word_is_qstr(self_in)) {
        return SK_OBJ_QSTR_VALUE(self_in);
    }
    self_in = sk_obj_str_native(self_in);
    if (sk_obj_is_type(self_in, &sk_type_str)) {
        const sk_obj_str_t *o = (const sk_obj_str_t *)SK_OBJ_TO_PTR(self_in);
        return qstr_from_strn((const char *)o->data, o->len);
    }
    sk_raise_implicit_str_conversion(self_in);
}

sk_obj_t sk_obj_str_intern(sk_obj_t str) { return SK_OBJ_NEW_QSTR(sk_obj_str_get_qstr(str)); }

sk_obj_t sk_obj_str_intern_checked(sk_obj_t obj) { return SK_OBJ_NEW_QSTR(sk_obj_str_get_qstr(obj)); }

// Compares by the cheapest evidence first: identity, then interning, then hashes, then the bytes.
// Both arguments must be native string values.
bool sk_obj_str_equal(sk_obj_t s1, sk_obj_t s2) {
    if (s1 == s2) {
        return true;
    }
    if (sk_word_is_qstr(s1) && sk_word_is_qstr(s2)) {
        // A text is interned once, so two different qstrs are two different texts and no bytes
        // need comparing.
        return false;
    }
    size_t h1 = sk_word_is_qstr(s1) ? qstr_hash(SK_OBJ_QSTR_VALUE(s1)) : ((const sk_obj_str_t *)s1)->hash;
    size_t h2 = sk_word_is_qstr(s2) ? qstr_hash(SK_OBJ_QSTR_VALUE(s2)) : ((const sk_obj_str_t *)s2)->hash;
    // Just two known hashes that differ settle the matter. Equal hashes may be a collision, and a
    // 0 says nothing, so both go on to the byte comparison.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    GET_STR_DATA_LEN(s1, d1, l1);
    GET_STR_DATA_LEN(s2, d2, l2);
    // The lengths are compared first, so memcmp stays inside both blocks.
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---------------------------------------------------------------- searching

// First (direction > 0) or last occurrence of needle in haystack, or null.
static const uint8_t *find_subbytes(const uint8_t *hay, size_t hlen, const uint8_t *needle, size_t nlen,
                                    int direction) {
    // This test also keeps hlen - nlen below from wrapping.
    if (nlen > hlen) {
        return nullptr;
    }
    if (nlen == 0) {
        // An empty needle matches at the near end of the search: at the start going forward,
        // behind the last byte going backward.
        return direction > 0 ? hay : hay + hlen;
    }
    const uint8_t first = needle[0];
    if (nlen == 1 && direction > 0) {
        return (const uint8_t *)memchr(hay, first, hlen);
    }
    // The last position where the needle still fits: for 5 bytes and a needle of 2 it is offset 3.
    const uint8_t *last = hay + (hlen - nlen);
    if (direction > 0) {
        const uint8_t *p = hay;
        while (p <= last) {
            // Lets memchr jump to the next candidate. The span ends at last, so the memcmp that
            // follows cannot read beyond the haystack.
            p = (const uint8_t *)memchr(p, first, (size_t)(last - p) + 1);
            if (p == nullptr) {
                return nullptr;
            }
            // The first byte is already known to match, so the comparison starts at the second.
            if (memcmp(p + 1, needle + 1, nlen - 1) == 0) {
                return p;
            }
            ++p;
        }
        return nullptr;
    }
    for (const uint8_t *p = last;; --p) {
        if (*p == first && memcmp(p + 1, needle + 1, nlen - 1) == 0) {
            return p;
        }
        // The start is tested before the pointer moves, so it does not step in front of the
        // buffer. This is why the loop has no condition of its own.
        if (p == hay) {
            return nullptr;
        }
    }
}

// The range from tab to carriage return takes in newline, vertical tab and form feed as well.
// Other Unicode spaces are not recognised.
static inline bool str_is_ascii_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ---------------------------------------------------------------- operators

static sk_obj_t str_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    GET_STR_DATA_LEN(self_in, data, len);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(len != 0);
        case SK_UNARY_OP_LEN:
            if (sk_obj_is_str(self_in)) {
                // len() of text counts code points: "é" takes two bytes in UTF-8 and has length 1.
                // This walks the text, as the count is not stored.
                return SK_OBJ_NEW_SMALL_INT((sk_int_t)utf8_charlen(data, len));
            }
            // For bytes the stored length is the answer.
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)len);
        case SK_UNARY_OP_HASH:
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)sk_obj_str_get_hash(self_in));
        default:
            return SK_NO_OBJ;
    }
}

sk_obj_t sk_obj_str_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    const sk_obj_type_t *lhs_type = sk_obj_get_type(lhs_in);
    GET_STR_DATA_LEN(lhs_in, lhs_data, lhs_len);

    switch (op) {
        case SK_BINARY_OP_MODULO:
        case SK_BINARY_OP_INPLACE_MODULO:
            // Handled before the operand checks below, because the right side of % may be a tuple,
            // a dict or a single value.
            return sk_obj_str_modulo_format(lhs_in, (const char *)lhs_data, lhs_len, rhs_in);
        case SK_BINARY_OP_MULTIPLY:
        case SK_BINARY_OP_INPLACE_MULTIPLY:
        case SK_BINARY_OP_REVERSE_MULTIPLY: {
            // Booleans are accepted as counts, so "ab" * True gives "ab". Other operand types are
            // reported as not supported.
            if (!sk_obj_is_int(rhs_in) && !sk_obj_is_bool(rhs_in)) {
                return SK_NO_OBJ;
            }
            sk_int_t n = sk_obj_get_int(rhs_in);
            // A count of zero or less gives the empty value and is not an error. After this test n
            // is positive, so the cast to size_t keeps its value.
            if (n <= 0 || lhs_len == 0) {
                return str_empty_of_type(lhs_type);
            }
            if (n == 1) {
                // The value cannot change, so the operand itself can be the result.
                return lhs_in;
            }
            // Raises OverflowError when the product does not fit, so the block is not made too
            // small. For "ab" * 3 the total is 6.
            size_t total = sk_seq_multiply_len(lhs_len, (size_t)n);
            uint8_t *d;
            sk_obj_str_t *o = str_alloc(lhs_type, total, &d);
            sk_seq_multiply(lhs_data, 1, lhs_len, (size_t)n, d);
            str_set_hash(o);
            return SK_OBJ_FROM_PTR(o);
        }
        default:
            break;
    }

    // Every other operator needs a right operand of the same kind.
    rhs_in = sk_obj_str_native(rhs_in);
    const uint8_t *rhs_data;
    size_t rhs_len;
    if (lhs_type == &sk_type_str) {
        if (!sk_obj_is_str(rhs_in)) {
            if (op == SK_BINARY_OP_CONTAINS) {
                // A membership test between text and something else is a TypeError, while the
                // other operators return no result, which leaves the caller to try another way.
                sk_raise_implicit_str_conversion(rhs_in);
            }
            return SK_NO_OBJ;
        }
        rhs_data = (const uint8_t *)sk_obj_str_get_data_no_check(rhs_in, &rhs_len);
    } else if (sk_obj_is_type(rhs_in, &sk_type_bytes)) {
        rhs_data = ((const sk_obj_str_t *)rhs_in)->data;
        rhs_len = ((const sk_obj_str_t *)rhs_in)->len;
    } else {
        // bytes also take any buffer except text: b"a" + "b" stays an error.
        sk_buffer_info_t bufinfo;
        if (sk_obj_is_str(rhs_in) || !sk_get_buffer(rhs_in, &bufinfo, SK_BUFFER_READ)) {
            return SK_NO_OBJ;
        }
        rhs_data = (const uint8_t *)bufinfo.buf;
        rhs_len = bufinfo.len;
    }

    switch (op) {
        case SK_BINARY_OP_ADD:
        case SK_BINARY_OP_INPLACE_ADD: {
            // The type must match exactly: b"" plus a bytearray has to give bytes, so the
            // bytearray cannot be returned as it is.
            if (lhs_len == 0 && sk_obj_get_type(rhs_in) == lhs_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                // An empty right side leaves the value unchanged whatever its type was, since the
                // result takes the type of the left.
                return lhs_in;
            }
            uint8_t *d;
            // Makes a new record without looking the joined text up in the intern pool, so an
            // equal qstr may exist and comparison has to handle both forms.
            sk_obj_str_t *o = str_alloc(lhs_type, lhs_len + rhs_len, &d);
            memcpy(d, lhs_data, lhs_len);
            memcpy(d + lhs_len, rhs_data, rhs_len);
            // Building text piece by piece (s += t) hashes each byte once when the left
            // text's hash is known; otherwise the hash waits for its first use.
            size_t lhs_hash = sk_word_is_qstr(lhs_in) ? qstr_hash(SK_OBJ_QSTR_VALUE(lhs_in))
                                                      : ((const sk_obj_str_t *)SK_OBJ_TO_PTR(lhs_in))->hash;
            if (o->len <= STR_HASH_AT_BIRTH_MAX && lhs_hash != 0) {
                // May come back as 0 when the stored hash of the left text is 1; the record is
                // then hashed on first use.
                o->hash = str_hash_continue(lhs_hash, rhs_data, rhs_len);
            }
            return SK_OBJ_FROM_PTR(o);
        }
        case SK_BINARY_OP_CONTAINS:
            return sk_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case SK_BINARY_OP_EQUAL:
        case SK_BINARY_OP_NOT_EQUAL: {
            bool eq;
            if (lhs_type == &sk_type_str) {
                // Text goes through the function that can use interning and hashes; bytes are
                // compared directly.
                eq = sk_obj_str_equal(lhs_in, rhs_in);
            } else {
                eq = lhs_len == rhs_len && memcmp(lhs_data, rhs_data, lhs_len) == 0;
            }
            // One expression serves both operators: for != with unequal operands, eq is false and
            // the operator test is false, and false == false gives True.
            return sk_obj_new_bool(eq == (op == SK_BINARY_OP_EQUAL));
        }
        case SK_BINARY_OP_LESS:
        case SK_BINARY_OP_LESS_EQUAL:
        case SK_BINARY_OP_MORE:
        case SK_BINARY_OP_MORE_EQUAL:
            // Comparing raw bytes is right for text as well, because UTF-8 keeps the order of the
            // code points.
            return sk_obj_new_bool(sk_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        default:
            return SK_NO_OBJ;
    }
}

// ---------------------------------------------------------------- type calls

sk_obj_t sk_obj_str_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    // Up to three positional arguments are taken, for the object, the encoding and the errors
    // mode; the last two are not examined.
    sk_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return SK_OBJ_NEW_QSTR(SK_QSTR_);
    }
    sk_obj_t x = args[0];
    if (n_args == 1) {
        if (sk_obj_is_str(x)) {
            // Text is immutable, so str(s) needs no copy.
            return x;
        }
        if (sk_word_is_small_int(x)) {
            // The common str(i): the digits need neither a print sink nor a buffer.
            char buf[12];
            char *end = buf + sizeof(buf);
            // The digits are laid down so that they finish at end, and the returned pointer marks
            // the first character; the length is the distance between the two.
            char *p = sk_str_int_decimal(SK_OBJ_SMALL_INT_VALUE(x), end);
            return sk_obj_new_str_trusted(p, (size_t)(end - p));
        }
        vstr_t vstr;
        sk_print_t print;
        vstr_init_print(&vstr, 16, &print);
        // The general case prints the object in its str form into a growing buffer, which then
        // becomes the string.
        sk_obj_print_helper(&print, x, PRINT_STR);
        return sk_obj_new_str_from_utf8_vstr(&vstr);
    }
    // str(buffer, encoding[, errors]): the encoding is always UTF-8.
    if (sk_obj_is_type(x, &sk_type_bytes)) {
        const sk_obj_str_t *b = (const sk_obj_str_t *)x;
        // Bytes may hold any values, so they are checked before the same data is presented as
        // text.
        str_check_utf8((const char *)b->data, b->len);
        if (b->len <= QSTR_MAX_LEN) {
            // An interned copy is preferred, as it saves even the small record that sharing would
            // need.
            qstr q = qstr_find_strn((const char *)b->data, b->len);
            if (q != 0) {
                return SK_OBJ_NEW_QSTR(q);
            }
        }
        // Bytes do not change, so the new str can point to their data and decoding copies nothing.
        return str_share_as(&sk_type_str, x);
    }
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(x, &bufinfo, SK_BUFFER_READ);
    // Other buffers may be modified later, so their content is checked and copied.
    return sk_obj_new_str((const char *)bufinfo.buf, bufinfo.len);
}

static sk_obj_t bytes_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return sk_const_empty_bytes;
    }
    sk_obj_t x = args[0];
    if (sk_obj_is_str(x)) {
        // Counts the arguments and does not look at the encoding given: the result holds the UTF-8
        // bytes of the text whatever it was.
        if (n_args < 2) {
            sk_raise_TypeError(SK_ERROR_TEXT("string argument without an encoding"));
        }
        // The stored form of a str is already its UTF-8 encoding, so the data is shared.
        return str_share_as(&sk_type_bytes, x);
    }
    if (n_args > 1) {
        sk_raise_TypeError(SK_ERROR_TEXT("encoding without a string argument"));
    }
    // An integer is a size and not a value: bytes(3) is three zero bytes, and bytes(True) is one.
    if (sk_obj_is_int(x) || sk_obj_is_bool(x)) {
        sk_int_t n = sk_obj_get_int(x);
        if (n < 0) {
            sk_raise_ValueError(SK_ERROR_TEXT("negative count"));
        }
        return sk_obj_new_bytes_of_zeros((size_t)n);
    }
    if (sk_obj_is_type(x, &sk_type_bytes)) {
        return x;
    }
    sk_obj_t dest[2] = {SK_NO_OBJ, SK_NO_OBJ};
    sk_load_method_maybe(x, SK_QSTR___bytes__, dest);
    // The slot stays empty when the object has no __bytes__ method, so the conversion goes on with
    // the next kind.
    if (dest[0] != SK_NO_OBJ) {
        sk_obj_t b = sk_call_method_n_kw(0, 0, dest);
        // The result of user code is checked, because the callers rely on getting a real bytes
        // record.
        if (!sk_obj_is_type(b, &sk_type_bytes)) {
            sk_raise_TypeError(SK_ERROR_TEXT("__bytes__ returned non-bytes"));
        }
        return b;
    }
    sk_buffer_info_t bufinfo;
    // Tried before iteration, so an array gives its raw memory and not one byte per element.
    if (sk_get_buffer(x, &bufinfo, SK_BUFFER_READ)) {
        return sk_obj_new_bytes((const uint8_t *)bufinfo.buf, bufinfo.len);
    }
    vstr_t vstr;
    sk_obj_t len_in = sk_obj_len_maybe(x);
    // The length, where the object can tell it, is just a hint for the first allocation; the
    // buffer grows if more items arrive. The extra byte leaves room for the terminator added
    // later.
    vstr_init(&vstr, len_in == SK_NO_OBJ ? 16 : (size_t)SK_OBJ_SMALL_INT_VALUE(len_in) + 1);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(x, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        sk_int_t v = sk_obj_get_int(item);
        // Items have to fit one byte; 256 or -1 raises ValueError where a plain cast would cut it
        // to eight bits.
        if (v < 0 || v > 255) {
            sk_raise_ValueError(SK_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return sk_obj_new_bytes_from_vstr(&vstr);
}

// ---------------------------------------------------------------- printing

static void str_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    GET_STR_DATA_LEN(self_in, data, len);
    // The flag can be combined with a kind, so it is masked off before the kinds are compared.
    int k = (int)kind & ~PRINT_EXC_SUBCLASS;
    if (k == PRINT_REPR) {
        sk_str_print_repr(print, data, len);
    } else if (k == PRINT_JSON) {
        sk_str_print_json(print, data, len);
    } else {
        print->print_strn(print->data, (const char *)data, len);
    }
}

static void bytes_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    const sk_obj_str_t *o = (const sk_obj_str_t *)self_in;
    // Just the raw kind writes the content itself. In the others, str() included, bytes appear in
    // their quoted form with the b prefix.
    if (((int)kind & ~PRINT_EXC_SUBCLASS) == PRINT_RAW) {
        print->print_strn(print->data, (const char *)o->data, o->len);
        return;
    }
    print->print_strn(print->data, "b", 1);
    sk_str_print_quoted(print, o->data, o->len, true);
}

// Chooses the quote: ' unless the text holds ' and no ".
static char str_quote_char(const uint8_t *data, size_t len) {
    // "it's" is printed in double quotes and needs no escape. When both quotes occur, the single
    // quote is used and those inside are escaped.
    if (memchr(data, '\'', len) != nullptr && memchr(data, '"', len) == nullptr) {
        return '"';
    }
    return '\'';
}

void sk_str_print_quoted(const sk_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes) {
    // Text has its own repr function; the code below is for bytes, where values from 0x7f up are
    // escaped.
    if (!is_bytes) {
        sk_str_print_repr(print, str_data, str_len);
        return;
    }
    char quote = str_quote_char(str_data, str_len);
    print->print_strn(print->data, &quote, 1);
    // run marks the start of the plain bytes not yet written. They go out in one call when an
    // escape interrupts them, which keeps the number of calls to the print sink low.
    const uint8_t *run = str_data;
    const uint8_t *top = str_data + str_len;
    for (const uint8_t *p = str_data; p < top; ++p) {
        uint8_t c = *p;
        // Printable ASCII extends the run, except for the quote in use and the backslash, either
        // of which would change how the output is read.
        if (c >= 0x20 && c < 0x7f && c != (uint8_t)quote && c != '\\') {
            continue;
        }
        if (p > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(p - run));
        }
        // The run starts again behind the byte being escaped, so that byte is not also written in
        // plain form.
        run = p + 1;
        char esc[4] = {'\\', 0, 0, 0};
        size_t n = 2;
        if (c == (uint8_t)quote || c == '\\') {
            esc[1] = (char)c;
        } else if (c == '\n') {
            esc[1] = 'n';
        } else if (c == '\r') {
            esc[1] = 'r';
        } else if (c == '\t') {
            esc[1] = 't';
        } else {
            static const char hex[] = "0123456789abcdef";
            // Byte 0x1b becomes \x1b: the high half gives the digit 1 and the low half, 11, gives
            // b. There are always two digits.
            esc[1] = 'x';
            esc[2] = hex[c >> 4];
            esc[3] = hex[c & 15];
            n = 4;
        }
        print->print_strn(print->data, esc, n);
    }
    // Writes what is left after the last escape, or the whole content if there was none.
    if (top > run) {
        print->print_strn(print->data, (const char *)run, (size_t)(top - run));
    }
    print->print_strn(print->data, &quote, 1);
}

void sk_str_print_json(const sk_print_t *print, const uint8_t *str_data, size_t str_len) {
    print->print_strn(print->data, "\"", 1);
    const uint8_t *run = str_data;
    const uint8_t *top = str_data + str_len;
    for (const uint8_t *p = str_data; p < top; ++p) {
        uint8_t c = *p;
        // JSON requires escapes for control characters, the double quote and the backslash. Bytes
        // from 0x80 up pass unchanged, so UTF-8 text stays as it is.
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        if (p > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(p - run));
        }
        run = p + 1;
        char esc[6] = {'\\', 0, '0', '0', 0, 0};
        size_t n = 2;
        if (c == '"' || c == '\\') {
            esc[1] = (char)c;
        } else if (c == '\n') {
            esc[1] = 'n';
        } else if (c == '\r') {
            esc[1] = 'r';
        } else if (c == '\t') {
            esc[1] = 't';
        } else {
            static const char hex[] = "0123456789abcdef";
            esc[1] = 'u';
            esc[4] = hex[c >> 4];
            esc[5] = hex[c & 15];
            n = 6;
        }
        print->print_strn(print->data, esc, n);
    }
    if (top > run) {
        print->print_strn(print->data, (const char *)run, (size_t)(top - run));
    }
    print->print_strn(print->data, "\"", 1);
}

// ---------------------------------------------------------------- bytes subscripts, iteration, buffer

static sk_obj_t bytes_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    // The sentinel stands for a load. A value to store, or a request to delete, is refused because
    // bytes cannot change.
    if (value != SK_SENTINEL_OBJ) {
        return SK_NO_OBJ;  // immutable
    }
    const sk_obj_str_t *o = (const sk_obj_str_t *)self_in;
    if (sk_obj_is_type(index, &sk_type_slice)) {
        sk_bound_slice_t bound;
        if (!sk_seq_get_fast_slice_indexes(o->len, index, &bound)) {
            sk_raise_NotImplementedError(SK_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The helper makes stop at least as large as start for step 1, so the length cannot go
        // below zero: b"abc"[2:1] has both at 2 and gives empty bytes.
        return sk_obj_new_bytes(o->data + bound.start, (size_t)(bound.stop - bound.start));
    }
    size_t i = sk_get_index(&sk_type_bytes, o->len, index, false);
    // Indexing bytes gives an integer, not bytes of length 1; slicing is the way to get the
    // latter.
    return SK_OBJ_NEW_SMALL_INT(o->data[i]);
}

static sk_obj_t bytes_it_iternext(sk_obj_t self_in) {
    sk_obj_polymorph_iter_t *it = (sk_obj_polymorph_iter_t *)self_in;
    const sk_obj_str_t *o = (const sk_obj_str_t *)it->seq;
    // The length is checked before the position moves, so an iterator that has finished keeps
    // reporting the end.
    if (it->cur < o->len) {
        return SK_OBJ_NEW_SMALL_INT(o->data[it->cur++]);
    }
    return SK_NO_OBJ;
}

static sk_obj_t bytes_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf) {
    return sk_obj_new_polymorph_iter(iter_buf, bytes_it_iternext, self_in);
}

static int str_get_buffer(sk_obj_t self_in, sk_buffer_info_t *bufinfo, unsigned flags) {
    // Writing is refused because the data may be shared with other records or lie in constant
    // memory. A result other than 0 tells the caller that no buffer was given.
    if (flags & SK_BUFFER_WRITE) {
        return 1;
    }
    GET_STR_DATA_LEN(self_in, data, len);
    // The cast drops const because the field is shared with writable buffers; read access is all
    // that was granted.
    bufinfo->buf = (void *)data;
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---------------------------------------------------------------- method helpers

// The receiver of a shared method: str, bytes or bytearray (through its buffer).
struct str_self_t {
    // Decides the kind of the result and whether positions count characters or bytes.
    const sk_obj_type_t *type;
    // Borrowed from the receiver, so it must not be used after a bytearray has been resized.
    const uint8_t *data;
    // Counted in bytes, for text too.
    size_t len;
};

// Gives the shared methods one view of their receiver. Qstrs are read from the pool, records
// directly, and other objects through a readable buffer, with an exception if they offer none. For
// a subclass instance the type is that of the native value, so results are plain strings.
static str_self_t str_get_self(sk_obj_t self_in) {
    self_in = sk_obj_str_native(self_in);
    str_self_t s;
    if (sk_word_is_qstr(self_in)) {
        s.type = &sk_type_str;
        s.data = qstr_data_inline(SK_OBJ_QSTR_VALUE(self_in), &s.len);
    } else if (sk_obj_is_str_or_bytes(self_in)) {
        const sk_obj_str_t *o = (const sk_obj_str_t *)self_in;
        s.type = o->base.type;
        s.data = o->data;
        s.len = o->len;
    } else {
        sk_buffer_info_t bufinfo;
        sk_get_buffer_raise(self_in, &bufinfo, SK_BUFFER_READ);
        s.type = sk_obj_get_type(self_in);
        s.data = (const uint8_t *)bufinfo.buf;
        s.len = bufinfo.len;
    }
    return s;
}

static inline bool str_is_text(const str_self_t &s) { return s.type == &sk_type_str; }

// An argument that must have the receiver's kind: str for str, bytes or
// bytearray for the byte types.
static void str_get_arg(const str_self_t &self, sk_obj_t arg, const uint8_t **data, size_t *len) {
    arg = sk_obj_str_native(arg);
    if (str_is_text(self)) {
        // Text and bytes are not mixed: b"a" as an argument to a str method raises TypeError.
        if (!sk_obj_is_str(arg)) {
            sk_raise_implicit_str_conversion(arg);
        }
        *data = (const uint8_t *)sk_obj_str_get_data_no_check(arg, len);
        return;
    }
    // For the byte types both bytes and bytearray are taken, whichever of them the receiver is.
    // Other buffers, such as an array, are refused here.
    if (sk_obj_is_type(arg, &sk_type_bytes)) {
        *data = ((const sk_obj_str_t *)arg)->data;
        *len = ((const sk_obj_str_t *)arg)->len;
        return;
    }
    if (sk_obj_is_type(arg, &sk_type_bytearray)) {
        sk_buffer_info_t bufinfo;
        sk_get_buffer_raise(arg, &bufinfo, SK_BUFFER_READ);
        *data = (const uint8_t *)bufinfo.buf;
        *len = bufinfo.len;
        return;
    }
    sk_raise_TypeError_varg(SK_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            (qstr)sk_obj_get_type(arg)->name, (qstr)SK_QSTR_bytes);
}

// The receiver unchanged; a bytearray, being mutable, gets a copy instead so
// that the result never aliases it.
static sk_obj_t str_same(sk_obj_t self_in, const str_self_t &s) {
    if (s.type == &sk_type_str || s.type == &sk_type_bytes) {
        // Returns the native value, so an unchanged instance of a subclass comes back as a plain
        // str or bytes.
        return sk_obj_str_native(self_in);
    }
    return sk_obj_new_bytearray(s.len, s.data);
}

// Copies n bytes into a new value of the receiver's kind. For text the cut must lie on code-point
// boundaries, as the bytes are not checked again.
static inline sk_obj_t str_part(const str_self_t &s, const uint8_t *p, size_t n) {
    return sk_obj_new_str_of_type(s.type, p, n);
}

// Turns a match position into the index Python sees. In "éa" the letter a lies at byte 2, but its
// index is 1.
static inline size_t str_index_of(const str_self_t &s, const uint8_t *p) {
    return str_is_text(s) ? sk_str_ptr_to_index(s.data, p) : (size_t)(p - s.data);
}

// The [start, end) byte range of optional start/end arguments (None = open).
// *past_end is set when start lies beyond the end of the text, where even an
// empty needle is not found.
struct str_range_t {
    const uint8_t *start;
    // Exclusive, and possibly in front of start, so users of the range compare the two before
    // subtracting.
    const uint8_t *end;
    bool past_end;
};

static str_range_t str_get_range(const str_self_t &s, size_t n_args, const sk_obj_t *args, size_t first) {
    // Without optional arguments the range is the whole text. first is the position of the start
    // argument in args.
    str_range_t r = {s.data, s.data + s.len, false};
    if (n_args > first && args[first] != sk_const_none) {
        r.start = str_index_to_ptr(s.type, s.data, s.len, args[first], true);
        sk_int_t i;
        // A start beyond the end yields the end pointer, just as a start equal to the length does,
        // so the number itself must be looked at. In "abc", start 3 still finds an empty needle
        // and start 4 does not.
        if (r.start == s.data + s.len && sk_obj_get_int_maybe(args[first], &i) && i > 0) {
            // Counted in the unit of the index: code points for text, bytes otherwise.
            size_t n = str_is_text(s) ? utf8_charlen(s.data, s.len) : s.len;
            r.past_end = (size_t)i > n;
        }
    }
    if (n_args > first + 1 && args[first + 1] != sk_const_none) {
        r.end = str_index_to_ptr(s.type, s.data, s.len, args[first + 1], true);
    }
    return r;
}

// ---------------------------------------------------------------- find, index, count

static sk_obj_t str_finder(size_t n_args, const sk_obj_t *args, int direction, bool is_index) {
    // The one body behind find, rfind, index and rindex: direction picks the first or last match,
    // and is_index turns a miss into ValueError instead of -1.
    str_self_t s = str_get_self(args[0]);
    const uint8_t *needle;
    size_t nlen;
    str_get_arg(s, args[1], &needle, &nlen);
    str_range_t r = str_get_range(s, n_args, args, 2);
    const uint8_t *p = nullptr;
    // An inverted range, such as start 3 with end 1, holds nothing. Testing it first also keeps
    // the length below from wrapping.
    if (!r.past_end && r.start <= r.end) {
        p = find_subbytes(r.start, (size_t)(r.end - r.start), needle, nlen, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            sk_raise_ValueError(SK_ERROR_TEXT("substring not found"));
        }
        return SK_OBJ_NEW_SMALL_INT(-1);
    }
    // The index is measured from the start of the whole text, not from the start of the range.
    return SK_OBJ_NEW_SMALL_INT((sk_int_t)str_index_of(s, p));
}

static sk_obj_t str_find(size_t n_args, const sk_obj_t *args) { return str_finder(n_args, args, 1, false); }
static sk_obj_t str_rfind(size_t n_args, const sk_obj_t *args) { return str_finder(n_args, args, -1, false); }
static sk_obj_t str_index(size_t n_args, const sk_obj_t *args) { return str_finder(n_args, args, 1, true); }
static sk_obj_t str_rindex(size_t n_args, const sk_obj_t *args) { return str_finder(n_args, args, -1, true); }
// The limits count the receiver, so a call takes one to three arguments.
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

static sk_obj_t str_count(size_t n_args, const sk_obj_t *args) {
    str_self_t s = str_get_self(args[0]);
    const uint8_t *needle;
    size_t nlen;
    str_get_arg(s, args[1], &needle, &nlen);
    str_range_t r = str_get_range(s, n_args, args, 2);
    // This comes before the empty-needle case, so an empty needle counts 0 in such a range.
    if (r.past_end || r.start > r.end) {
        return SK_OBJ_NEW_SMALL_INT(0);
    }
    size_t hlen = (size_t)(r.end - r.start);
    if (nlen == 0) {
        size_t n = str_is_text(s) ? utf8_charlen(r.start, hlen) : hlen;
        // An empty needle fits before each character and at the end, so "abc" gives 4.
        return SK_OBJ_NEW_SMALL_INT((sk_int_t)n + 1);
    }
    sk_int_t count = 0;
    const uint8_t *p = r.start;
    for (;;) {
        const uint8_t *q = find_subbytes(p, (size_t)(r.end - p), needle, nlen, 1);
        if (q == nullptr) {
            break;
        }
        ++count;
        // Goes on behind the whole match, so matches do not overlap: "aaa".count("aa") finds one
        // at 0 and then has a single byte left, giving 1.
        p = q + nlen;
    }
    return SK_OBJ_NEW_SMALL_INT(count);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

// ---------------------------------------------------------------- join

static sk_obj_t str_join(sk_obj_t self_in, sk_obj_t arg) {
    str_self_t s = str_get_self(self_in);
    sk_obj_t seq = arg;
    // The items are visited twice, which an iterator does not allow, so other iterables are first
    // collected into a list.
    if (!sk_obj_is_type(arg, &sk_type_list) && !sk_obj_is_type(arg, &sk_type_tuple)) {
        seq = sk_obj_new_list(0, nullptr);
        sk_obj_iter_buf_t iter_buf;
        sk_obj_t iter = sk_getiter(arg, &iter_buf);
        sk_obj_t item;
        while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
            sk_obj_list_append(seq, item);
        }
    }
    size_t n;
    sk_obj_t *items;
    sk_obj_get_array(seq, &n, &items);

    // First pass: check the items and measure, remembering where the first ones are.
    constexpr size_t REMEMBERED = 16;
    const uint8_t *item_data[REMEMBERED];
    size_t item_len[REMEMBERED];
    // There is one separator fewer than items, and the test for n = 0 keeps n - 1 from wrapping.
    // Joining "ab" and "c" with "-" gives 1 + 3 = 4 bytes.
    size_t total = n > 0 ? s.len * (n - 1) : 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *d;
        size_t l;
        // Checks the type too, so a wrong item raises before any output is built.
        str_get_arg(s, items[i], &d, &l);
        if (i < REMEMBERED) {
            item_data[i] = d;
            item_len[i] = l;
        }
        total += l;
    }
    // A single item needs no copy if it already has the exact type of the result. A bytearray is
    // left out, since returning it would hand out a second reference to a mutable object.
    if (n == 1 && sk_obj_get_type(items[0]) == s.type && s.type != &sk_type_bytearray) {
        return items[0];
    }
    return str_build(s.type, total, [&](uint8_t *out) {
        for (size_t i = 0; i < n; ++i) {
            // The separator goes in front of each item but the first, which matches the n - 1
            // counted above.
            if (i > 0) {
                memcpy(out, s.data, s.len);
                out += s.len;
            }
            const uint8_t *d;
            size_t l;
            if (i < REMEMBERED) {
                d = item_data[i];
                l = item_len[i];
            } else {
                // Items from the seventeenth on are looked up again, which keeps the remembered
                // positions at a fixed size on the stack.
                str_get_arg(s, items[i], &d, &l);
            }
            memcpy(out, d, l);
            out += l;
        }
    });
}
static SK_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

// ---------------------------------------------------------------- split family

// Positional (self, sep, maxsplit) or the keywords sep= and maxsplit=.
static void str_split_args(size_t n_args, const sk_obj_t *args, sk_map_t *kw, sk_obj_t *sep, sk_int_t *maxsplit) {
    // Without keywords the arguments are read directly, which spares the general parser.
    if (kw == nullptr || kw->used == 0) {
        if (n_args > 3) {
            // Called just when there are too many arguments, to raise the usual error.
            sk_arg_check_num(n_args, 0, 1, 3, true);
        }
        *sep = n_args > 1 ? args[1] : sk_const_none;
        *maxsplit = n_args > 2 ? sk_obj_get_int(args[2]) : -1;
        return;
    }
    // The defaults, None and -1, mean splitting at whitespace without a limit, the same as in the
    // positional branch.
    static const sk_arg_t allowed[] = {
        {SK_QSTR_sep, SK_ARG_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_maxsplit, SK_ARG_INT, {.u_int = -1}},
    };
    sk_arg_val_t vals[2];
    // Skips args[0], the receiver, which is not one of the named parameters.
    sk_arg_parse_all(n_args - 1, args + 1, kw, 2, allowed, vals);
    *sep = vals[0].u_obj;
    *maxsplit = vals[1].u_int;
}

// The pieces of s: whitespace runs separate when sep is null, else exact matches
// of sep; at most maxsplit splits when it is not negative. Called twice by split:
// once to count the pieces, once to emit them into a list made at its final size
// (growing the list piece by piece would copy it and leave the old blocks behind).
template <typename F>
static size_t str_split_walk(const str_self_t &s, const uint8_t *sep, size_t slen, sk_int_t maxsplit, F emit) {
    const uint8_t *p = s.data;
    const uint8_t *top = s.data + s.len;
    size_t n = 0;
    if (sep == nullptr) {
        // Leading whitespace makes no empty piece, and it is skipped even when maxsplit is 0.
        while (p < top && str_is_ascii_space(*p)) {
            ++p;
        }
        while (p < top) {
            // With the limit used up, the rest is one piece and keeps its inner and trailing
            // whitespace: " a b " with maxsplit 1 gives "a" and "b ".
            if (maxsplit == 0) {
                emit(n++, p, (size_t)(top - p));
                break;
            }
            const uint8_t *q = p;
            while (q < top && !str_is_ascii_space(*q)) {
                ++q;
            }
            emit(n++, p, (size_t)(q - p));
            // Taking the whole run of whitespace means that several spaces separate just once. If
            // it reaches the end the loop stops, so no empty piece follows.
            p = q;
            while (p < top && str_is_ascii_space(*p)) {
                ++p;
            }
            if (maxsplit > 0) {
                --maxsplit;  // a negative count means no limit (and must not wrap)
            }
        }
        // Empty or all-whitespace text gives no pieces here, while an explicit separator gives at
        // least one.
        return n;
    }
    for (;;) {
        // A null result stands both for no further match and for a limit that is used up, so
        // "a,b,c" with maxsplit 1 ends with the piece "b,c".
        const uint8_t *q = maxsplit == 0 ? nullptr : find_subbytes(p, (size_t)(top - p), sep, slen, 1);
        if (q == nullptr) {
            // The last piece is emitted even when it is empty: "a," gives "a" and "".
            emit(n++, p, (size_t)(top - p));
            return n;
        }
        emit(n++, p, (size_t)(q - p));
        p = q + slen;
        if (maxsplit > 0) {
            --maxsplit;  // a negative count means no limit (and must not wrap)
        }
    }
}

static sk_obj_t str_split(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    sk_obj_t sep_in;
    sk_int_t maxsplit;
    str_split_args(n_args, args, kw, &sep_in, &maxsplit);
    str_self_t s = str_get_self(args[0]);
    const uint8_t *sep = nullptr;
    size_t slen = 0;
    if (sep_in != sk_const_none) {
        str_get_arg(s, sep_in, &sep, &slen);
        // An empty separator would match without moving forward, so the walk would not end.
        if (slen == 0) {
            sk_raise_ValueError(SK_ERROR_TEXT("empty separator"));
        }
    }
    // The counting walk remembers where the first pieces are: short texts, the usual
    // case, are then searched once.
    constexpr size_t REMEMBERED = 16;
    const uint8_t *piece_at[REMEMBERED];
    size_t piece_len[REMEMBERED];
    size_t n = str_split_walk(s, sep, slen, maxsplit, [&](size_t i, const uint8_t *p, size_t len) {
        // The number of pieces is not known until the walk ends, so those past the sixteenth are
        // counted and not stored.
        if (i < REMEMBERED) {
            piece_at[i] = p;
            piece_len[i] = len;
        }
    });
    // The list's slots are null until filled; no Python code runs in between, so
    // neither the text nor the list can change under the second walk.
    sk_obj_t res = sk_obj_new_list(n, nullptr);
    sk_obj_t *items;
    sk_obj_list_get(res, &n, &items);
    if (n <= REMEMBERED) {
        for (size_t i = 0; i < n; ++i) {
            items[i] = str_part(s, piece_at[i], piece_len[i]);
        }
    } else {
        // Runs the same walk with the same arguments, so the indices it emits match the slots of
        // the list.
        str_split_walk(s, sep, slen, maxsplit,
                       [&](size_t i, const uint8_t *p, size_t len) { items[i] = str_part(s, p, len); });
    }
    return res;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(str_split_obj, 1, str_split);

static sk_obj_t str_rsplit(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    sk_obj_t sep_in;
    sk_int_t maxsplit;
    str_split_args(n_args, args, kw, &sep_in, &maxsplit);
    // Without a limit the split runs from the left. This also covers a separator of None, which is
    // not supported below when a limit is given.
    if (maxsplit < 0) {
        return str_split(n_args, args, kw);
    }
    if (sep_in == sk_const_none) {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("rsplit(None,n)"));
    }
    str_self_t s = str_get_self(args[0]);
    const uint8_t *sep;
    size_t slen;
    str_get_arg(s, sep_in, &sep, &slen);
    if (slen == 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("empty separator"));
    }
    // Collect from the right, then reverse in place.
    sk_obj_t res = sk_obj_new_list(0, nullptr);
    const uint8_t *top = s.data + s.len;
    for (;;) {
        // Searches backward in what lies before top. For "a,b,c" with maxsplit 1, "c" is collected
        // first and then the rest, "a,b".
        const uint8_t *q = maxsplit == 0 ? nullptr : find_subbytes(s.data, (size_t)(top - s.data), sep, slen, -1);
        if (q == nullptr) {
            sk_obj_list_append(res, str_part(s, s.data, (size_t)(top - s.data)));
            break;
        }
        sk_obj_list_append(res, str_part(s, q + slen, (size_t)(top - (q + slen))));
        top = q;
        // The limit was not negative on entry and the loop ends once it is 0, so it does not go
        // below.
        --maxsplit;
    }
    size_t n;
    sk_obj_t *items;
    sk_obj_list_get(res, &n, &items);
    // The loop above appends at least one piece, so n - 1 does not wrap.
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        sk_obj_t t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
    return res;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(str_rsplit_obj, 1, str_rsplit);

static sk_obj_t str_splitlines(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    static const sk_arg_t allowed[] = {
        {SK_QSTR_keepends, SK_ARG_BOOL, {.u_bool = false}},
    };
    sk_arg_val_t vals[1];
    sk_arg_parse_all(n_args - 1, args + 1, kw, 1, allowed, vals);
    bool keepends = vals[0].u_bool;
    str_self_t s = str_get_self(args[0]);
    sk_obj_t res = sk_obj_new_list(0, nullptr);
    const uint8_t *p = s.data;
    const uint8_t *top = s.data + s.len;
    // Stops as soon as the text is used up, so a final line end adds no empty line: "a\n" gives
    // "a" alone, and empty text gives an empty list.
    while (p < top) {
        const uint8_t *q = p;
        while (q < top && *q != '\n' && *q != '\r') {
            ++q;
        }
        size_t eol = 0;
        if (q < top) {
            // A carriage return followed by a newline is one line end of two bytes; either of them
            // alone is one of one byte.
            eol = (*q == '\r' && q + 1 < top && q[1] == '\n') ? 2 : 1;
        }
        // The line end is left out by default, and with keepends it is taken along in its original
        // form.
        sk_obj_list_append(res, str_part(s, p, (size_t)(q - p) + (keepends ? eol : 0)));
        p = q + eol;
    }
    return res;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);

// Splits at the first or last separator and always gives three parts. A forward search that fails
// puts the whole text first, and a backward one puts it last.
static sk_obj_t str_partitioner(sk_obj_t self_in, sk_obj_t arg, int direction) {
    str_self_t s = str_get_self(self_in);
    const uint8_t *sep;
    size_t slen;
    str_get_arg(s, arg, &sep, &slen);
    if (slen == 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("empty separator"));
    }
    sk_obj_t parts[3];
    const uint8_t *q = find_subbytes(s.data, s.len, sep, slen, direction);
    if (q == nullptr) {
        // The receiver itself is used where it is immutable; a bytearray is copied, so the tuple
        // does not alias it.
        sk_obj_t whole = str_same(self_in, s);
        parts[0] = direction > 0 ? whole : str_empty_of_type(s.type);
        parts[1] = str_empty_of_type(s.type);
        parts[2] = direction > 0 ? str_empty_of_type(s.type) : whole;
    } else {
        parts[0] = str_part(s, s.data, (size_t)(q - s.data));
        // The argument can serve as the middle part if it is immutable and has exactly the
        // receiver's type. Otherwise a new value of that type is made, as with a bytearray
        // separator for bytes.
        parts[1] = s.type == &sk_type_bytearray || sk_obj_get_type(arg) != s.type ? str_part(s, sep, slen) : arg;
        // For "a=b" the match is at 1 and the separator has 1 byte, so 3 - 1 - 1 leaves one byte
        // for the last part.
        parts[2] = str_part(s, q + slen, s.len - (size_t)(q - s.data) - slen);
    }
    return sk_obj_new_tuple(3, parts);
}

static sk_obj_t str_partition(sk_obj_t self_in, sk_obj_t arg) { return str_partitioner(self_in, arg, 1); }
static sk_obj_t str_rpartition(sk_obj_t self_in, sk_obj_t arg) { return str_partitioner(self_in, arg, -1); }
static SK_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
static SK_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);

// ---------------------------------------------------------------- startswith, endswith

static bool str_affix_match(const str_self_t &s, const str_range_t &r, sk_obj_t affix, bool at_end) {
    const uint8_t *d;
    size_t l;
    str_get_arg(s, affix, &d, &l);
    // The length test comes last because the subtraction is meaningful just for a range that is
    // not inverted. It also keeps r.end - l inside the range.
    if (r.past_end || r.start > r.end || (size_t)(r.end - r.start) < l) {
        return false;
    }
    // An empty affix matches at either end, since zero bytes are compared.
    const uint8_t *p = at_end ? r.end - l : r.start;
    return memcmp(p, d, l) == 0;
}

static sk_obj_t str_affix(size_t n_args, const sk_obj_t *args, bool at_end) {
    str_self_t s = str_get_self(args[0]);
    // Worked out once and used for all the affixes of a tuple.
    str_range_t r = str_get_range(s, n_args, args, 2);
    // A tuple lists alternatives: the first match gives True, and an empty tuple gives False.
    // Entries behind a match are not looked at, so their types go unchecked.
    if (sk_obj_is_type(args[1], &sk_type_tuple)) {
        size_t n;
        sk_obj_t *items;
        sk_obj_tuple_get(args[1], &n, &items);
        for (size_t i = 0; i < n; ++i) {
            if (str_affix_match(s, r, items[i], at_end)) {
                return sk_const_true;
            }
        }
        return sk_const_false;
    }
    return sk_obj_new_bool(str_affix_match(s, r, args[1], at_end));
}

static sk_obj_t str_startswith(size_t n_args, const sk_obj_t *args) { return str_affix(n_args, args, false); }
static sk_obj_t str_endswith(size_t n_args, const sk_obj_t *args) { return str_affix(n_args, args, true); }
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// ---------------------------------------------------------------- strip

static const uint8_t str_whitespace[] = " \t\n\r\v\f";

// Length of the character at p: a code point for text, a byte otherwise.
static inline size_t str_char_len_at(bool text, const uint8_t *p) {
    return text ? (size_t)(utf8_next_char(p) - p) : 1;
}

static inline bool str_char_in_set(const uint8_t *set, size_t set_len, const uint8_t *p, size_t n) {
    // A single byte is searched for directly; a longer sequence has to occur in the set as a
    // whole.
    if (n == 1) {
        return memchr(set, *p, set_len) != nullptr;
    }
    // Valid UTF-8 is self-synchronising: the byte sequence of a code point
    // can only match the set at a code-point boundary.
    return find_subbytes(set, set_len, p, n, 1) != nullptr;
}

// The set's ASCII bytes as a bitmap: most stripped characters are ASCII, and they
// are then tested without a search of the set.
struct str_ascii_set_t {
    // One bit for each of the 128 ASCII codes, 32 to a word.
    uint32_t bits[4];
    // c must be below 0x80, or the index leaves the array. The space, 32, is bit 0 of word 1.
    bool has(uint8_t c) const { return (bits[c >> 5] >> (c & 31)) & 1; }
};

// Whether the character of n bytes at p is in the set.
static inline bool str_strip_in_set(const str_ascii_set_t &ascii, const uint8_t *set, size_t set_len,
                                    const uint8_t *p, size_t n) {
    // The bitmap says nothing about bytes from 0x80 up, so single bytes of that kind, which occur
    // in the byte types, go to the general search.
    if (n == 1 && *p < 0x80) {
        return ascii.has(*p);
    }
    return str_char_in_set(set, set_len, p, n);
}

// which: 1 left, 2 right, 3 both.
static sk_obj_t str_uni_strip(int which, size_t n_args, const sk_obj_t *args) {
    str_self_t s = str_get_self(args[0]);
    const uint8_t *set = str_whitespace;
    // Leaves out the terminating NUL, which would otherwise be stripped as if it were whitespace.
    size_t set_len = sizeof(str_whitespace) - 1;
    // None means the same as no argument: strip whitespace.
    if (n_args > 1 && args[1] != sk_const_none) {
        str_get_arg(s, args[1], &set, &set_len);
    }
    str_ascii_set_t ascii = {};
    for (size_t i = 0; i < set_len; ++i) {
        // Bytes of multi-byte characters do not go into the bitmap; they are found through the set
        // itself.
        if (set[i] < 0x80) {
            ascii.bits[set[i] >> 5] |= 1u << (set[i] & 31);
        }
    }
    bool text = str_is_text(s);
    const uint8_t *p = s.data;
    const uint8_t *top = s.data + s.len;
    if (which & 1) {
        while (p < top) {
            // Steps over a whole character, so text is not cut in the middle of a code point.
            size_t n = *p < 0x80 ? 1 : str_char_len_at(text, p);
            if (!str_strip_in_set(ascii, set, set_len, p, n)) {
                break;
            }
            p += n;
        }
    }
    if (which & 2) {
        while (top > p) {
            const uint8_t *q = top - 1;
            // Text is walked backward by code points: from the last byte the pointer moves over
            // continuation bytes to the byte that starts the character.
            if (text) {
                while (q > p && UTF8_IS_CONT(*q)) {
                    --q;
                }
            }
            if (!str_strip_in_set(ascii, set, set_len, q, (size_t)(top - q))) {
                break;
            }
            top = q;
        }
    }
    // Nothing was removed, so an immutable receiver can be returned without a copy.
    if (p == s.data && top == s.data + s.len) {
        return str_same(args[0], s);
    }
    // When everything was stripped, p equals top and the result is the empty value.
    return str_part(s, p, (size_t)(top - p));
}

static sk_obj_t str_strip(size_t n_args, const sk_obj_t *args) { return str_uni_strip(3, n_args, args); }
static sk_obj_t str_lstrip(size_t n_args, const sk_obj_t *args) { return str_uni_strip(1, n_args, args); }
static sk_obj_t str_rstrip(size_t n_args, const sk_obj_t *args) { return str_uni_strip(2, n_args, args); }
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

// ---------------------------------------------------------------- replace

static sk_obj_t str_replace(size_t n_args, const sk_obj_t *args) {
    str_self_t s = str_get_self(args[0]);
    const uint8_t *old_d, *new_d;
    size_t old_l, new_l;
    str_get_arg(s, args[1], &old_d, &old_l);
    str_get_arg(s, args[2], &new_d, &new_l);
    // A negative limit replaces all occurrences.
    sk_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = sk_obj_get_int(args[3]);
        if (max_rep == 0) {
            return str_same(args[0], s);
        }
    }
    // The text is too short to hold the old part, so there is nothing to replace. An empty old
    // part does not stop here, even for empty text.
    if (s.len < old_l) {
        return str_same(args[0], s);
    }
    const bool text = str_is_text(s);
    const uint8_t *top = s.data + s.len;

    // Pass 1: count the replacements.
    size_t n = 0;
    if (old_l == 0) {
        // new goes before every character and at the end: one more than the
        // number of characters (code points for text, so the result stays
        // valid UTF-8).
        size_t chars = text ? utf8_charlen(s.data, s.len) : s.len;
        n = chars + 1;
        if (max_rep > 0 && (size_t)max_rep < n) {
            n = (size_t)max_rep;
        }
    } else {
        const uint8_t *p = s.data;
        // The negative test comes first because the cast would turn a negative limit into a huge
        // count.
        while (max_rep < 0 || n < (size_t)max_rep) {
            const uint8_t *q = find_subbytes(p, (size_t)(top - p), old_d, old_l, 1);
            if (q == nullptr) {
                break;
            }
            ++n;
            // Goes on behind the match, so matches do not overlap, and pass 2 has to advance in
            // the same way.
            p = q + old_l;
        }
    }
    if (n == 0) {
        return str_same(args[0], s);
    }
    // The n matches do not overlap, so n * old_l is at most s.len and the subtraction cannot wrap.
    // Replacing both X in "aXbX" by "yz" gives 4 - 2 + 4 = 6 bytes.
    size_t total = s.len - n * old_l + n * new_l;

    // Pass 2: build.
    return str_build(s.type, total, [&](uint8_t *out) {
        const uint8_t *p = s.data;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t *q;
            if (old_l == 0) {
                q = p;
            } else {
                // Repeats the searches of pass 1 from the same positions, so for each of the n
                // rounds the match is known to exist.
                q = find_subbytes(p, (size_t)(top - p), old_d, old_l, 1);
            }
            memcpy(out, p, (size_t)(q - p));
            out += q - p;
            memcpy(out, new_d, new_l);
            out += new_l;
            p = q + old_l;
            // With an empty old part the position would stand still, so one character is copied
            // before the next insertion: "ab" with "-" becomes "-a-b-". At the end of the text
            // there is none left to copy.
            if (old_l == 0 && p < top) {
                size_t c = str_char_len_at(text, p);
                memcpy(out, p, c);
                out += c;
                p += c;
            }
        }
        // Copies what follows the last replacement, including matches beyond the limit.
        memcpy(out, p, (size_t)(top - p));
    });
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

// ---------------------------------------------------------------- center, case, classes

static sk_obj_t str_center(sk_obj_t self_in, sk_obj_t width_in) {
    str_self_t s = str_get_self(self_in);
    sk_int_t width = sk_obj_get_int(width_in);
    // Width counts characters: code points for text.
    size_t chars = str_is_text(s) ? utf8_charlen(s.data, s.len) : s.len;
    // The test for width <= 0 comes first, so the cast sees just positive values. Text that is
    // already wide enough is not cut.
    if (width <= 0 || chars >= (size_t)width) {
        return str_same(self_in, s);
    }
    size_t pad = (size_t)width - chars;
    // An odd space goes to the right: "ab" in width 5 has 3 to fill, 1 on the left and 2 on the
    // right.
    size_t left = pad / 2;
    // pad was counted in characters but adds as many bytes, since a space is one byte.
    return str_build(s.type, s.len + pad, [&](uint8_t *out) {
        memset(out, ' ', left);
        memcpy(out + left, s.data, s.len);
        memset(out + left + s.len, ' ', pad - left);
    });
}
static SK_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);

static sk_obj_t str_caseconv(sk_obj_t self_in, bool upper) {
    str_self_t s = str_get_self(self_in);
    return str_build(s.type, s.len, [&](uint8_t *out) {
        for (size_t i = 0; i < s.len; ++i) {
            uint8_t c = s.data[i];
            // Just ASCII letters change. The bytes of multi-byte characters are 0x80 and above and
            // pass through, so text keeps its length and stays valid UTF-8.
            if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) {
                // Upper and lower case differ in this one bit: 0x61, a, becomes 0x41, A.
                c ^= 0x20;
            }
            out[i] = c;
        }
    });
}
static sk_obj_t str_lower(sk_obj_t self_in) { return str_caseconv(self_in, false); }
static sk_obj_t str_upper(sk_obj_t self_in) { return str_caseconv(self_in, true); }
static SK_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
static SK_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);

// Tests byte by byte with pred and stops at the first failure. The predicates used here accept
// ASCII alone, so text with other characters gives False: "é".isalpha() is False.
template <typename P>
static sk_obj_t str_all_bytes(sk_obj_t self_in, P pred) {
    str_self_t s = str_get_self(self_in);
    // Without this, empty text would pass every test, while Python gives False for it.
    if (s.len == 0) {
        return sk_const_false;
    }
    for (size_t i = 0; i < s.len; ++i) {
        if (!pred(s.data[i])) {
            return sk_const_false;
        }
    }
    return sk_const_true;
}

static inline bool ascii_is_upper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
static inline bool ascii_is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }

static sk_obj_t str_isspace(sk_obj_t self_in) { return str_all_bytes(self_in, str_is_ascii_space); }
static sk_obj_t str_isalpha(sk_obj_t self_in) {
    return str_all_bytes(self_in, [](uint8_t c) { return ascii_is_upper(c) || ascii_is_lower(c); });
}
static sk_obj_t str_isdigit(sk_obj_t self_in) {
    return str_all_bytes(self_in, [](uint8_t c) { return c >= '0' && c <= '9'; });
}

static sk_obj_t str_case_test(sk_obj_t self_in, bool upper) {
    str_self_t s = str_get_self(self_in);
    bool any_letter = false;
    for (size_t i = 0; i < s.len; ++i) {
        uint8_t c = s.data[i];
        // Digits, punctuation and bytes outside ASCII have no case and are skipped, so "A1" still
        // counts as upper case.
        if (ascii_is_upper(c) || ascii_is_lower(c)) {
            if (ascii_is_upper(c) != upper) {
                return sk_const_false;
            }
            any_letter = true;
        }
    }
    // At least one letter is required: "12" is neither upper nor lower case.
    return sk_obj_new_bool(any_letter);
}
static sk_obj_t str_isupper(sk_obj_t self_in) { return str_case_test(self_in, true); }
static sk_obj_t str_islower(sk_obj_t self_in) { return str_case_test(self_in, false); }
static SK_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
static SK_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
static SK_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
static SK_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
static SK_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// ---------------------------------------------------------------- encode, decode, hex

// encoding= and errors= are accepted and not examined: text is always UTF-8.
static void str_codec_args(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    static const sk_arg_t allowed[] = {
        {SK_QSTR_encoding, SK_ARG_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_errors, SK_ARG_OBJ, {.u_rom_obj = SK_ROM_NONE}},
    };
    sk_arg_val_t vals[2];
    sk_arg_parse_all(n_args - 1, args + 1, kw, 2, allowed, vals);
}

static sk_obj_t str_encode(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    str_codec_args(n_args, args, kw);
    sk_obj_t self_in = sk_obj_str_native(args[0]);
    // The method table keeps encode for str, but the function can still be given another object.
    if (!sk_obj_is_str(self_in)) {
        sk_raise_implicit_str_conversion(self_in);
    }
    // The data of a str is its UTF-8 form, so the result refers to the same bytes and nothing is
    // converted.
    return str_share_as(&sk_type_bytes, self_in);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(str_encode_obj, 1, str_encode);

static sk_obj_t bytes_decode(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    str_codec_args(n_args, args, kw);
    sk_obj_t self_in = sk_obj_str_native(args[0]);
    if (sk_obj_is_type(self_in, &sk_type_bytes)) {
        sk_obj_t a[2] = {self_in, SK_OBJ_NEW_QSTR(SK_QSTR_utf_hyphen_8)};
        // Uses the str constructor with an encoding argument, as the one-argument form would print
        // the bytes with their b prefix. It checks the UTF-8 and shares the data.
        return sk_obj_str_make_new(&sk_type_str, 2, 0, a);
    }
    // A bytearray can change later: its text is copied.
    str_self_t s = str_get_self(self_in);
    return sk_obj_new_str((const char *)s.data, s.len);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(bytes_decode_obj, 1, bytes_decode);

static sk_obj_t bytes_hex(size_t n_args, const sk_obj_t *args) {
    str_self_t s = str_get_self(args[0]);
    const uint8_t *sep = nullptr;
    size_t sep_len = 0;
    if (n_args > 1) {
        if (!sk_obj_is_str_or_bytes(args[1])) {
            sk_raise_implicit_str_conversion(args[1]);
        }
        size_t l;
        sep = (const uint8_t *)sk_obj_str_get_data_no_check(args[1], &l);
        // An empty separator leaves sep_len at 0 and is treated as if none were given.
        if (l > 0) {
            // Its first character: a whole code point for text.
            sep_len = sk_obj_is_str(args[1]) ? (size_t)(utf8_next_char(sep) - sep) : 1;
        }
    }
    if (s.len == 0) {
        return SK_OBJ_NEW_QSTR(SK_QSTR_);
    }
    // The length is at least 1 here, so s.len - 1 does not wrap. Three bytes with ":" take 6 + 2 =
    // 8 characters, as in 01:02:03.
    size_t total = s.len * 2 + (s.len - 1) * sep_len;
    // A bytes separator above the ASCII range would put a lone byte into the text and make it
    // invalid UTF-8. A str separator is a whole code point and needs no such test.
    if (sep_len > 0 && !sk_obj_is_str(args[1]) && sep[0] >= 0x80) {
        sk_raise_ValueError(SK_ERROR_TEXT("sep must be ASCII."));
    }
    return str_build(&sk_type_str, total, [&](uint8_t *out) {
        static const char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < s.len; ++i) {
            if (i > 0 && sep_len > 0) {
                memcpy(out, sep, sep_len);
                out += sep_len;
            }
            *out++ = (uint8_t)hex[s.data[i] >> 4];
            *out++ = (uint8_t)hex[s.data[i] & 15];
        }
    });
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_obj, 1, 2, bytes_hex);

static inline int hex_digit_value(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Folds upper case to lower, 0x41 to 0x61, so one range covers both. Digits were already
    // handled above.
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // Negative marks a byte that is no hex digit, as 0 is a valid digit value.
    return -1;
}

static sk_obj_t bytes_fromhex(sk_obj_t type_in, sk_obj_t arg) {
    if (!sk_obj_is_str(arg)) {
        sk_raise_implicit_str_conversion(arg);
    }
    GET_STR_DATA_LEN(arg, data, len);
    vstr_t vstr;
    // Two digits make a byte, so half the input is enough; whitespace just leaves some of it
    // unused.
    vstr_init(&vstr, len / 2 + 1);
    const uint8_t *p = data;
    const uint8_t *top = data + len;
    for (;;) {
        // Whitespace may stand between pairs but not inside one: "a b" fails, because the space is
        // taken as the second digit.
        while (p < top && str_is_ascii_space(*p)) {
            ++p;
        }
        if (p == top) {
            break;
        }
        int hi = hex_digit_value(*p);
        // A single digit at the end has no partner and is treated as a bad one, without reading
        // past the text.
        int lo = p + 1 < top ? hex_digit_value(p[1]) : -1;
        if (hi < 0 || lo < 0) {
            // Raising does not return here, so the buffer is released first.
            vstr_clear(&vstr);
            sk_raise_ValueError(SK_ERROR_TEXT("non-hex digit found"));
        }
        // For "4f" the halves are 4 and 15, and 4 << 4 | 15 is 79.
        vstr_add_byte(&vstr, (uint8_t)(hi << 4 | lo));
        p += 2;
    }
    // Called on the class, so type_in tells whether bytes or a bytearray is made.
    return sk_obj_new_str_type_from_vstr((const sk_obj_type_t *)type_in, &vstr);
}
static SK_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
static SK_DEFINE_CONST_CLASSMETHOD_OBJ(bytes_fromhex_obj, SK_ROM_PTR(&bytes_fromhex_fun_obj));

// ---------------------------------------------------------------- format

static sk_obj_t str_format_method(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    return sk_obj_str_format(n_args, args, kw);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, str_format_method);

// ---------------------------------------------------------------- the method table and the types

const sk_rom_map_elem_t sk_str_locals_dict_table[32] = {
    // array and bytearray
    {SK_ROM_QSTR(SK_QSTR_append), SK_ROM_PTR(&array_append_obj)},
    {SK_ROM_QSTR(SK_QSTR_extend), SK_ROM_PTR(&array_extend_obj)},
    // bytes and bytearray
    {SK_ROM_QSTR(SK_QSTR_hex), SK_ROM_PTR(&bytes_hex_obj)},
    {SK_ROM_QSTR(SK_QSTR_fromhex), SK_ROM_PTR(&bytes_fromhex_obj)},
    {SK_ROM_QSTR(SK_QSTR_decode), SK_ROM_PTR(&bytes_decode_obj)},
    // every string-like type
    {SK_ROM_QSTR(SK_QSTR_find), SK_ROM_PTR(&str_find_obj)},
    {SK_ROM_QSTR(SK_QSTR_rfind), SK_ROM_PTR(&str_rfind_obj)},
    {SK_ROM_QSTR(SK_QSTR_index), SK_ROM_PTR(&str_index_obj)},
    {SK_ROM_QSTR(SK_QSTR_rindex), SK_ROM_PTR(&str_rindex_obj)},
    {SK_ROM_QSTR(SK_QSTR_join), SK_ROM_PTR(&str_join_obj)},
    {SK_ROM_QSTR(SK_QSTR_split), SK_ROM_PTR(&str_split_obj)},
    {SK_ROM_QSTR(SK_QSTR_splitlines), SK_ROM_PTR(&str_splitlines_obj)},
    {SK_ROM_QSTR(SK_QSTR_rsplit), SK_ROM_PTR(&str_rsplit_obj)},
    {SK_ROM_QSTR(SK_QSTR_startswith), SK_ROM_PTR(&str_startswith_obj)},
    {SK_ROM_QSTR(SK_QSTR_endswith), SK_ROM_PTR(&str_endswith_obj)},
    {SK_ROM_QSTR(SK_QSTR_strip), SK_ROM_PTR(&str_strip_obj)},
    {SK_ROM_QSTR(SK_QSTR_lstrip), SK_ROM_PTR(&str_lstrip_obj)},
    {SK_ROM_QSTR(SK_QSTR_rstrip), SK_ROM_PTR(&str_rstrip_obj)},
    {SK_ROM_QSTR(SK_QSTR_format), SK_ROM_PTR(&str_format_obj)},
    {SK_ROM_QSTR(SK_QSTR_replace), SK_ROM_PTR(&str_replace_obj)},
    {SK_ROM_QSTR(SK_QSTR_count), SK_ROM_PTR(&str_count_obj)},
    {SK_ROM_QSTR(SK_QSTR_partition), SK_ROM_PTR(&str_partition_obj)},
    {SK_ROM_QSTR(SK_QSTR_rpartition), SK_ROM_PTR(&str_rpartition_obj)},
    {SK_ROM_QSTR(SK_QSTR_center), SK_ROM_PTR(&str_center_obj)},
    {SK_ROM_QSTR(SK_QSTR_lower), SK_ROM_PTR(&str_lower_obj)},
    {SK_ROM_QSTR(SK_QSTR_upper), SK_ROM_PTR(&str_upper_obj)},
    {SK_ROM_QSTR(SK_QSTR_isspace), SK_ROM_PTR(&str_isspace_obj)},
    {SK_ROM_QSTR(SK_QSTR_isalpha), SK_ROM_PTR(&str_isalpha_obj)},
    {SK_ROM_QSTR(SK_QSTR_isdigit), SK_ROM_PTR(&str_isdigit_obj)},
    {SK_ROM_QSTR(SK_QSTR_isupper), SK_ROM_PTR(&str_isupper_obj)},
    {SK_ROM_QSTR(SK_QSTR_islower), SK_ROM_PTR(&str_islower_obj)},
    // str only
    {SK_ROM_QSTR(SK_QSTR_encode), SK_ROM_PTR(&str_encode_obj)},
};

// Makes a dict whose table is a run of rows inside the common method table, so four types share
// the rows without copying them. The order of the rows therefore matters: those one type may use
// must lie next to each other, and a new row needs the start and length constants adjusted.
#define STR_LOCALS_WINDOW(name, start, len) \
    const sk_obj_dict_t name = {{&sk_type_dict}, {1, 1, 1, 1, 0, (len), (len), (sk_map_elem_t *)(sk_str_locals_dict_table + (start))}}
STR_LOCALS_WINDOW(sk_obj_array_locals_dict, SK_STR_LOCALS_ARRAY_START, SK_STR_LOCALS_ARRAY_LEN);
STR_LOCALS_WINDOW(sk_obj_bytearray_locals_dict, SK_STR_LOCALS_BYTEARRAY_START, SK_STR_LOCALS_BYTEARRAY_LEN);
STR_LOCALS_WINDOW(sk_obj_bytes_locals_dict, SK_STR_LOCALS_BYTES_START, SK_STR_LOCALS_BYTES_LEN);
STR_LOCALS_WINDOW(sk_obj_str_locals_dict, SK_STR_LOCALS_STR_START, SK_STR_LOCALS_STR_LEN);
// The window of str reaches the last row, so encode is included.
static_assert(SK_STR_LOCALS_STR_START + SK_STR_LOCALS_STR_LEN == SK_STR_LOCALS_TABLE_LEN);
// The window of bytes ends one row earlier and leaves out encode, which has to remain the last
// row.
static_assert(SK_STR_LOCALS_BYTES_START + SK_STR_LOCALS_BYTES_LEN == SK_STR_LOCALS_TABLE_LEN - 1);

// Subscripts and iteration have functions of their own for str, since they work in code points and
// not in bytes.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_str, SK_QSTR_str, SK_TYPE_FLAG_ITER_IS_GETITER | SK_TYPE_FLAG_JSON,
                         make_new, sk_obj_str_make_new,
                         print, str_print,
                         unary_op, str_unary_op,
                         binary_op, sk_obj_str_binary_op,
                         subscr, sk_obj_str_uni_subscr,
                         iter, (const void *)sk_obj_str_uni_getiter,
                         buffer, str_get_buffer,
                         locals_dict, &sk_obj_str_locals_dict);

// Shares the operator and buffer handlers with str. Where the two types differ, as in len() or in
// the operands allowed, those handlers test the type themselves.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_bytes, SK_QSTR_bytes, SK_TYPE_FLAG_ITER_IS_GETITER,
                         make_new, bytes_make_new,
                         print, bytes_print,
                         unary_op, str_unary_op,
                         binary_op, sk_obj_str_binary_op,
                         subscr, bytes_subscr,
                         iter, (const void *)bytes_getiter,
                         buffer, str_get_buffer,
                         locals_dict, &sk_obj_bytes_locals_dict);
