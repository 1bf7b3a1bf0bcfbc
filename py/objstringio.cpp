// In-memory streams: io.StringIO (text) and io.BytesIO (binary) over one growable buffer.
//
// A stream made from a str or bytes object shares that object's bytes (ref_obj keeps it
// alive) until the first write copies them into a buffer of its own; the shared bytes are
// never written. The position may lie beyond the end: a write there fills the gap with
// zero bytes.
#include <cstring>
#include "py/stream.h"
#include "py/runtime.h"
#include "py/objstr.h"

// The native stream of self (also when self is an instance of a Python subclass).
static sk_obj_stringio_t *stringio_native(sk_obj_t self_in) {
    // Exact stream types skip the cast. For an instance of a subclass, the StringIO base is tried
    // first and then BytesIO; if neither is found, TypeError is raised.
    sk_obj_t native = self_in;
    const sk_obj_type_t *type = sk_obj_get_type(self_in);
    if (type != &sk_type_stringio && type != &sk_type_bytesio) {
        native = sk_obj_cast_to_native_base(self_in, &sk_type_stringio);
        if (native == SK_NO_OBJ) {
            native = sk_obj_cast_to_native_base(self_in, &sk_type_bytesio);
        }
        if (native == SK_NO_OBJ) {
            sk_raise_TypeError(SK_ERROR_TEXT("not an in-memory stream"));
        }
    }
    return (sk_obj_stringio_t *)SK_OBJ_TO_PTR(native);
}

// A null vstr is the closed mark. Reads, writes, getvalue and every ioctl except close pass
// through here, so they raise ValueError on a closed stream instead of touching the null pointer.
static sk_obj_stringio_t *stringio_open(sk_obj_t self_in) {
    sk_obj_stringio_t *o = stringio_native(self_in);
    if (o->vstr == nullptr) {
        sk_raise_ValueError(SK_ERROR_TEXT("I/O operation on closed file"));
    }
    return o;
}

// Before the first write: a private copy of the shared bytes.
static void stringio_own(sk_obj_stringio_t *o) {
    // ref_obj doubles as the ownership flag: SK_NO_OBJ means the buffer already belongs to the
    // stream, so later writes cost only this test.
    if (o->ref_obj == SK_NO_OBJ) {
        return;
    }
    vstr_t *v = o->vstr;
    size_t len = v->len;
    // At least 16 bytes are reserved, so 3 shared bytes get a 16-byte buffer while 40 get exactly
    // 40. An empty source still gets a real buffer.
    char *copy = m_new(char, len < 16 ? 16 : len);
    memcpy(copy, v->buf, len);
    v->buf = copy;
    v->alloc = len < 16 ? 16 : len;
    // The vstr was set up over a fixed buffer; clearing the mark lets it grow when a write passes
    // the end.
    v->fixed_buf = false;
    o->ref_obj = SK_NO_OBJ;
}

// The position counts bytes, also in a text stream. Reading at or beyond the end returns 0 without
// an error code, and a short read returns what is left.
static sk_uint_t stringio_read(sk_obj_t self_in, void *buf, sk_uint_t size, int *errcode) {
    (void)errcode;
    sk_obj_stringio_t *o = stringio_open(self_in);
    size_t len = o->vstr->len;
    // This test also protects the subtraction below: with length 5 and position 8, len - pos would
    // wrap to a huge count.
    if (o->pos >= len) {
        return 0;
    }
    size_t n = len - o->pos;
    if (n > size) {
        n = size;
    }
    memcpy(buf, o->vstr->buf + o->pos, n);
    o->pos += n;
    return n;
}

static sk_uint_t stringio_write(sk_obj_t self_in, const void *buf, sk_uint_t size, int *errcode) {
    sk_obj_stringio_t *o = stringio_open(self_in);
    // The sum is unsigned, so an overflow shows as a result smaller than size. It is checked
    // before anything changes, leaving the stream as it was on failure.
    sk_uint_t new_pos = o->pos + size;
    if (new_pos < size) {
        *errcode = SK_STREAM_EFBIG;
        return SK_STREAM_ERROR;
    }
    // Must come before the vstr is extended or written, because until then its buffer may be the
    // bytes of a str or bytes object.
    stringio_own(o);
    vstr_t *v = o->vstr;
    if (new_pos > v->len) {
        size_t old_len = v->len;
        // With length 3, position 5 and 2 bytes to write, new_pos is 7: the buffer grows by 4,
        // bytes 3 and 4 are zeroed, and the data lands in 5 and 6. A write inside the current
        // length overwrites and keeps the tail.
        vstr_add_len(v, new_pos - old_len);
        if (o->pos > old_len) {
            memset(v->buf + old_len, 0, o->pos - old_len);
        }
    }
    memcpy(v->buf + o->pos, buf, size);
    o->pos = new_pos;
    return size;
}

static sk_uint_t stringio_ioctl(sk_obj_t self_in, sk_uint_t request, uintptr_t arg, int *errcode) {
    // Uses the lookup that accepts a closed stream, since close must work on one; the open check
    // follows once close has been handled.
    sk_obj_stringio_t *o = stringio_native(self_in);
    if (request == SK_STREAM_CLOSE) {
        // Closing twice is harmless (a with block may close a stream closed inside it).
        if (o->vstr != nullptr && o->ref_obj == SK_NO_OBJ) {
            // Only an owned buffer is freed. A shared one belongs to the source object, so closing
            // just drops the references to it.
            vstr_free(o->vstr);
        }
        o->vstr = nullptr;
        o->ref_obj = SK_NO_OBJ;
        return 0;
    }
    o = stringio_open(self_in);
    switch (request) {
        // The reference point is the start, the current position or the end, for whence 0, 1 and
        // 2. There is no upper limit at the length, so a seek may land past the end.
        case SK_STREAM_SEEK: {
            sk_stream_seek_t *s = (sk_stream_seek_t *)arg;
            sk_uint_t ref;
            switch (s->whence) {
                case 0:
                    ref = 0;
                    break;
                case 1:
                    ref = o->pos;
                    break;
                case 2:
                    ref = o->vstr->len;
                    break;
                default:
                    *errcode = SK_STREAM_EINVAL;
                    return SK_STREAM_ERROR;
            }
            sk_uint_t new_pos;
            if (s->offset < 0 && s->whence != 0) {
                // The magnitude is taken in unsigned arithmetic, so the most negative offset does
                // not overflow. From the end of 10 bytes, offset -3 gives 7 and offset -12 gives
                // 0.
                sk_uint_t back = (sk_uint_t)0 - (sk_uint_t)s->offset;
                new_pos = back > ref ? 0 : ref - back;  // clamped to the start
            } else {
                new_pos = ref + (sk_uint_t)s->offset;
                // A negative offset arrives here only with whence 0: -1 wraps to the largest
                // value, which exceeds ref 0, and is refused. A positive offset is refused when
                // the sum wraps below ref.
                if (s->offset < 0 ? new_pos > ref : new_pos < ref) {
                    *errcode = SK_STREAM_EINVAL;  // wrapped around
                    return SK_STREAM_ERROR;
                }
            }
            o->pos = new_pos;
            // The resulting position goes back to the caller through the request struct.
            s->offset = (int32_t)new_pos;
            return 0;
        }
        case SK_STREAM_FLUSH:
            return 0;
        default:
            *errcode = SK_STREAM_EINVAL;
            return SK_STREAM_ERROR;
    }
}

static void stringio_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    (void)kind;
    // The name comes from the native stream, so a subclass instance prints as its built-in base,
    // while the address is that of the instance itself. A closed stream can still be printed.
    const sk_obj_type_t *type = sk_obj_get_type(SK_OBJ_FROM_PTR(stringio_native(self_in)));
    sk_printf(print, "<io.%q 0x%x>", (qstr)type->name, (unsigned)(uintptr_t)SK_OBJ_TO_PTR(self_in));
}

// An empty stream with room for alloc bytes.
static sk_obj_stringio_t *stringio_new(const sk_obj_type_t *type, size_t alloc) {
    sk_obj_stringio_t *o = sk_obj_malloc(sk_obj_stringio_t, type);
    o->vstr = vstr_new(alloc);
    o->pos = 0;
    o->ref_obj = SK_NO_OBJ;
    return o;
}

// No bytes are copied here. The argument must be a str or bytes value, and the new stream starts
// at position 0.
sk_obj_t sk_obj_new_stringio_shared(const sk_obj_type_t *type, sk_obj_t str_or_bytes) {
    size_t len;
    const char *data = sk_obj_str_get_data(str_or_bytes, &len);
    sk_obj_stringio_t *o = sk_obj_malloc(sk_obj_stringio_t, type);
    o->vstr = m_new_obj(vstr_t);
    // The const_cast is sound only because stringio_write takes a private copy first; any new code
    // that modifies the buffer must call stringio_own too.
    vstr_init_fixed_buf(o->vstr, len, const_cast<char *>(data));
    o->vstr->len = len;
    o->pos = 0;
    o->ref_obj = str_or_bytes;
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t stringio_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return SK_OBJ_FROM_PTR(stringio_new(type, 16));
    }
    sk_obj_t init = args[0];
    // An integer argument is a capacity, not content: 100 gives an empty stream with room for 100
    // bytes, and zero or negative values are raised to 1.
    if (sk_obj_is_int(init)) {
        sk_int_t alloc = sk_obj_get_int(init);
        return SK_OBJ_FROM_PTR(stringio_new(type, alloc < 1 ? 1 : (size_t)alloc));
    }
    if (sk_obj_is_str_or_bytes(init)) {
        return sk_obj_new_stringio_shared(type, init);
    }
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(init, &bufinfo, SK_BUFFER_READ);
    // Other buffer objects, such as a bytearray, can change later, so their bytes are copied
    // instead of shared. The position stays 0, so reading starts with the copied data.
    sk_obj_stringio_t *o = stringio_new(type, bufinfo.len < 16 ? 16 : bufinfo.len);
    vstr_add_strn(o->vstr, (const char *)bufinfo.buf, bufinfo.len);
    return SK_OBJ_FROM_PTR(o);
}

// Returns the whole content whatever the position is, and leaves the position alone.
static sk_obj_t stringio_getvalue(sk_obj_t self_in) {
    sk_obj_stringio_t *o = stringio_open(self_in);
    const vstr_t *v = o->vstr;
    if (sk_obj_get_type(SK_OBJ_FROM_PTR(o)) == &sk_type_bytesio) {
        return sk_obj_new_bytes((const uint8_t *)v->buf, v->len);
    }
    vstr_t copy;
    // The text is built in a separate vstr, so the stream keeps its own buffer and can still be
    // written afterwards.
    vstr_init(&copy, v->len + 1);
    vstr_add_strn(&copy, v->buf, v->len);
    return sk_obj_new_str_from_vstr(&copy);  // checks the bytes are UTF-8
}
static SK_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// One method table serves both types. Only getvalue is defined here; the other entries are the
// shared stream methods.
static const sk_rom_map_elem_t stringio_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_read), SK_ROM_PTR(&sk_stream_read_obj)},
    {SK_ROM_QSTR(SK_QSTR_readinto), SK_ROM_PTR(&sk_stream_readinto_obj)},
    {SK_ROM_QSTR(SK_QSTR_readline), SK_ROM_PTR(&sk_stream_unbuffered_readline_obj)},
    {SK_ROM_QSTR(SK_QSTR_readlines), SK_ROM_PTR(&sk_stream_unbuffered_readlines_obj)},
    {SK_ROM_QSTR(SK_QSTR_write), SK_ROM_PTR(&sk_stream_write_obj)},
    {SK_ROM_QSTR(SK_QSTR_seek), SK_ROM_PTR(&sk_stream_seek_obj)},
    {SK_ROM_QSTR(SK_QSTR_tell), SK_ROM_PTR(&sk_stream_tell_obj)},
    {SK_ROM_QSTR(SK_QSTR_flush), SK_ROM_PTR(&sk_stream_flush_obj)},
    {SK_ROM_QSTR(SK_QSTR_close), SK_ROM_PTR(&sk_stream_close_obj)},
    {SK_ROM_QSTR(SK_QSTR_getvalue), SK_ROM_PTR(&stringio_getvalue_obj)},
    {SK_ROM_QSTR(SK_QSTR___enter__), SK_ROM_PTR(&sk_stream___enter___obj)},
    {SK_ROM_QSTR(SK_QSTR___exit__), SK_ROM_PTR(&sk_stream___exit___obj)},
};
static SK_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

// The two protocol tables use the same handlers and differ only in the fifth field, so a change to
// a handler affects text and binary streams alike.
static const sk_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
static const sk_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

SK_DEFINE_CONST_OBJ_TYPE(sk_type_stringio, SK_QSTR_StringIO, SK_TYPE_FLAG_ITER_STREAM_MODE, make_new,
                         stringio_make_new, print, stringio_print, protocol, &stringio_stream_p, locals_dict,
                         &stringio_locals_dict);
// Construction is shared too: stringio_make_new receives the type as an argument and passes it on
// to the new object.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_bytesio, SK_QSTR_BytesIO, SK_TYPE_FLAG_ITER_STREAM_MODE, make_new,
                         stringio_make_new, print, stringio_print, protocol, &bytesio_stream_p, locals_dict,
                         &stringio_locals_dict);
