// The struct module: packed binary records described by a format string.
//
// A format is an optional byte-order character ('@' native and the default,
// '<' little-endian, '>' or '!' big-endian, '=' accepted here but refused by
// the codec when sizes are computed), then items: an optional decimal repeat
// count and one code. For 's' the count is the length of one bytes value.
//
// Values are converted to plain ints and floats before any byte is written:
// the conversion may run Python code, which could otherwise resize the target
// buffer of pack_into under the writes.
#include "py/binary.h"
#include "py/runtime.h"

namespace {

// Records are at most this long: every size, count and offset then fits a
// machine word with room to add.
constexpr uint64_t STRUCT_MAX_SIZE = 0x7fffffff;

struct fmt_t {
    const char *p;
    const char *end;
    char type;  // '@', '<', '>' or '='
};

fmt_t fmt_open(sk_obj_t fmt_in) {
    if (!sk_obj_is_str_or_bytes(fmt_in)) {
        sk_raise_TypeError(SK_ERROR_TEXT("format must be str or bytes"));
    }
    size_t len;
    const char *s = sk_obj_str_get_data(fmt_in, &len);
    fmt_t f = {s, s + len, '@'};
    if (f.p < f.end) {
        switch (*f.p) {
            case '!':
                f.type = '>';
                ++f.p;
                break;
            case '@':
            case '<':
            case '>':
            case '=':
                f.type = *f.p++;
                break;
            default:
                break;
        }
    }
    return f;
}

// The next item, or false at the end of the format. A count beyond 32 bits is
// refused rather than wrapped.
bool fmt_next(fmt_t *f, size_t *count, char *code) {
    if (f->p >= f->end) {
        return false;
    }
    uint64_t n = 1;
    if (*f->p >= '0' && *f->p <= '9') {
        n = 0;
        while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
            n = n * 10 + (uint64_t)(*f->p++ - '0');
            if (n > STRUCT_MAX_SIZE) {
                sk_raise_ValueError(SK_ERROR_TEXT("struct repeat count too large"));
            }
        }
        if (f->p >= f->end) {
            sk_raise_ValueError(SK_ERROR_TEXT("bad typecode"));
        }
    }
    *count = (size_t)n;
    *code = *f->p++;
    return true;
}

// Size of the record; *n_values receives the number of values it holds.
size_t fmt_calcsize(sk_obj_t fmt_in, size_t *n_values) {
    fmt_t f = fmt_open(fmt_in);
    if (f.type == '=') {
        sk_raise_ValueError(SK_ERROR_TEXT("bad typecode"));
    }
    uint64_t size = 0;
    size_t values = 0;
    size_t n;
    char code;
    while (fmt_next(&f, &n, &code)) {
        if (code == 's') {
            size += n;
            values += 1;
        } else {
            size_t align;
            size_t sz = sk_binary_get_size(f.type, code, &align);
            for (size_t i = 0; i < n && size <= STRUCT_MAX_SIZE; ++i) {
                size = (size + align - 1) & ~(uint64_t)(align - 1);
                size += sz;
            }
            if (code != 'x') {
                values += n;
            }
        }
        if (size > STRUCT_MAX_SIZE) {
            sk_raise_ValueError(SK_ERROR_TEXT("struct format too large"));
        }
    }
    if (n_values != nullptr) {
        *n_values = values;
    }
    return (size_t)size;
}

// Offsets count from the end when negative; the record must fit after them.
size_t record_offset(sk_int_t offset, size_t buf_len, size_t size) {
    if (offset < 0) {
        offset += (sk_int_t)buf_len;
        if (offset < 0) {
            sk_raise_RuntimeError(SK_ERROR_TEXT("buffer too small"));
        }
    }
    if ((size_t)offset > buf_len || buf_len - (size_t)offset < size) {
        sk_raise_RuntimeError(SK_ERROR_TEXT("buffer too small"));
    }
    return (size_t)offset;
}

// The values as plain numbers (s values as they are), in a new heap array.
sk_obj_t *convert_values(sk_obj_t fmt_in, size_t n_args, const sk_obj_t *args) {
    sk_obj_t *vals = m_new(sk_obj_t, n_args == 0 ? 1 : n_args);
    fmt_t f = fmt_open(fmt_in);
    size_t n;
    char code;
    size_t k = 0;
    while (fmt_next(&f, &n, &code)) {
        if (code == 's') {
            vals[k] = args[k];
            ++k;
            continue;
        }
        if (code == 'x') {
            continue;
        }
        bool is_float = code == 'e' || code == 'f' || code == 'd';
        for (size_t i = 0; i < n; ++i, ++k) {
            sk_obj_t v = args[k];
            if (is_float) {
                vals[k] = sk_word_is_float(v) ? v : sk_obj_new_float(sk_obj_get_float(v));
            } else {
                vals[k] = sk_obj_is_int(v) ? v : sk_obj_new_int(sk_obj_get_int(v));
            }
        }
    }
    return vals;
}

// Writes the record at p (size bytes, already zero or to be overwritten).
void pack_values(sk_obj_t fmt_in, uint8_t *p, const sk_obj_t *vals) {
    fmt_t f = fmt_open(fmt_in);
    const uint8_t *base = p;
    size_t n;
    char code;
    size_t k = 0;
    while (fmt_next(&f, &n, &code)) {
        if (code == 's') {
            sk_buffer_info_t bi;
            sk_get_buffer_raise(vals[k++], &bi, SK_BUFFER_READ);
            size_t c = bi.len < n ? bi.len : n;
            memcpy(p, bi.buf, c);
            memset(p + c, 0, n - c);
            p += n;
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            sk_binary_set_val(f.type, code, code == 'x' ? sk_const_none : vals[k], base, &p);
            if (code != 'x') {
                ++k;
            }
        }
    }
}

sk_obj_t unpack_values(sk_obj_t fmt_in, size_t n_values, const uint8_t *p) {
    sk_obj_tuple_t *t = (sk_obj_tuple_t *)SK_OBJ_TO_PTR(sk_obj_new_tuple(n_values, nullptr));
    for (size_t i = 0; i < n_values; ++i) {
        t->items[i] = sk_const_none;  // the tuple is scanned while it fills
    }
    fmt_t f = fmt_open(fmt_in);
    const uint8_t *base = p;
    size_t n;
    char code;
    size_t k = 0;
    while (fmt_next(&f, &n, &code)) {
        if (code == 's') {
            t->items[k++] = sk_obj_new_bytes(p, n);
            p += n;
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            sk_obj_t v = sk_binary_get_val(f.type, code, base, &p);
            if (code != 'x') {
                t->items[k++] = v;
            }
        }
    }
    return SK_OBJ_FROM_PTR(t);
}

}  // namespace

static sk_obj_t struct_calcsize(sk_obj_t fmt_in) { return sk_obj_new_int_from_uint(fmt_calcsize(fmt_in, nullptr)); }
static SK_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

static sk_obj_t struct_pack(size_t n_args, const sk_obj_t *args) {
    size_t n_values;
    size_t size = fmt_calcsize(args[0], &n_values);
    sk_arg_validate_length(n_args - 1, n_values, SK_QSTR_values);
    sk_obj_t *vals = convert_values(args[0], n_args - 1, args + 1);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    memset(vstr.buf, 0, size);
    pack_values(args[0], (uint8_t *)vstr.buf, vals);
    m_del(sk_obj_t, vals, n_values);
    return sk_obj_new_bytes_from_vstr(&vstr);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

static sk_obj_t struct_pack_into(size_t n_args, const sk_obj_t *args) {
    size_t n_values;
    size_t size = fmt_calcsize(args[0], &n_values);
    sk_arg_validate_length(n_args - 3, n_values, SK_QSTR_values);
    sk_int_t offset = sk_obj_get_int(args[2]);
    sk_obj_t *vals = convert_values(args[0], n_args - 3, args + 3);
    // the buffer is fetched only now, after every conversion
    sk_buffer_info_t bi;
    sk_get_buffer_raise(args[1], &bi, SK_BUFFER_WRITE);
    size_t at = record_offset(offset, bi.len, size);
    pack_values(args[0], (uint8_t *)bi.buf + at, vals);
    m_del(sk_obj_t, vals, n_values);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static sk_obj_t struct_unpack(sk_obj_t fmt_in, sk_obj_t data) {
    size_t n_values;
    size_t size = fmt_calcsize(fmt_in, &n_values);
    sk_buffer_info_t bi;
    sk_get_buffer_raise(data, &bi, SK_BUFFER_READ);
    if (bi.len != size) {
        sk_raise_RuntimeError(SK_ERROR_TEXT("buffer size must match format"));
    }
    return unpack_values(fmt_in, n_values, (const uint8_t *)bi.buf);
}
static SK_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

static sk_obj_t struct_unpack_from(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    static const sk_arg_t allowed[] = {
        {SK_QSTR_format, SK_ARG_OBJ | SK_ARG_REQUIRED, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_buffer, SK_ARG_OBJ | SK_ARG_REQUIRED, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_offset, SK_ARG_INT, {.u_int = 0}},
    };
    sk_arg_val_t a[3];
    sk_arg_parse_all(n_args, args, kw, 3, allowed, a);
    size_t n_values;
    size_t size = fmt_calcsize(a[0].u_obj, &n_values);
    sk_buffer_info_t bi;
    sk_get_buffer_raise(a[1].u_obj, &bi, SK_BUFFER_READ);
    size_t at = record_offset(a[2].u_int, bi.len, size);
    return unpack_values(a[0].u_obj, n_values, (const uint8_t *)bi.buf + at);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

static const sk_rom_map_elem_t struct_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_struct)},
    {SK_ROM_QSTR(SK_QSTR_calcsize), SK_ROM_PTR(&struct_calcsize_obj)},
    {SK_ROM_QSTR(SK_QSTR_pack), SK_ROM_PTR(&struct_pack_obj)},
    {SK_ROM_QSTR(SK_QSTR_pack_into), SK_ROM_PTR(&struct_pack_into_obj)},
    {SK_ROM_QSTR(SK_QSTR_unpack), SK_ROM_PTR(&struct_unpack_obj)},
    {SK_ROM_QSTR(SK_QSTR_unpack_from), SK_ROM_PTR(&struct_unpack_from_obj)},
};
static SK_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

extern const sk_obj_module_t sk_module_struct;
SK_DEFINE_MODULE(sk_module_struct, struct_module_globals);
SK_REGISTER_MODULE(SK_QSTR_struct, sk_module_struct);
