// Streams: native helpers over the stream protocol record (sk_stream_p_t in py/obj.h),
// the generic Python methods that every stream type shares, the in-memory streams
// io.StringIO / io.BytesIO, and the console's sys.stdin / sys.stdout / sys.stderr.
#pragma once

#include "py/obj.h"

// Error numbers the stream layer itself produces.
enum : int {
    SK_STREAM_EPERM = 1,
    SK_STREAM_EAGAIN = 11,
    SK_STREAM_EINVAL = 22,
    SK_STREAM_EFBIG = 27,
};

// Capability flags of sk_get_stream_raise.
enum : int {
    SK_STREAM_OP_READ = 1,
    SK_STREAM_OP_WRITE = 2,
    SK_STREAM_OP_IOCTL = 4,
};

// Flags of sk_stream_rw: bit 1 selects writing, bit 0 returns after the first transfer.
enum : uint8_t {
    SK_STREAM_RW_READ = 0,
    SK_STREAM_RW_ONCE = 1,
    SK_STREAM_RW_WRITE = 2,
};

// The protocol record of obj, or null when obj is no stream.
const sk_stream_p_t *sk_get_stream(sk_const_obj_t obj);
// As above, but every operation named in flags must exist, else OSError.
const sk_stream_p_t *sk_get_stream_raise(sk_obj_t obj, int flags);

// Repeats the read or write until size bytes moved, end of file or an error. Returns the
// count; SK_STREAM_ERROR with *errcode set if an error came before any byte (EAGAIN after
// some bytes is no error).
sk_uint_t sk_stream_rw(sk_obj_t stream, void *buf, sk_uint_t size, int *errcode, uint8_t flags);
static inline sk_uint_t sk_stream_read_exactly(sk_obj_t stream, void *buf, sk_uint_t size, int *errcode) {
    return sk_stream_rw(stream, buf, size, errcode, SK_STREAM_RW_READ);
}
static inline sk_uint_t sk_stream_write_exactly(sk_obj_t stream, const void *buf, sk_uint_t size, int *errcode) {
    return sk_stream_rw(stream, const_cast<void *>(buf), size, errcode, SK_STREAM_RW_WRITE);
}
// A small int with the count written, None on EAGAIN; other errors raise OSError.
sk_obj_t sk_stream_write(sk_obj_t stream, const void *buf, size_t len, uint8_t flags);
// A print sink function: data is the stream object; writes everything or raises.
void sk_stream_write_adaptor(void *self, const char *buf, size_t len);
// The new position, or -1 with *errcode set.
int32_t sk_stream_seek(sk_obj_t stream, int32_t offset, int whence, int *errcode);
void sk_stream_flush(sk_obj_t stream);  // raise OSError if the control call fails
void sk_stream_close(sk_obj_t stream);
// The iternext of stream types: the next line, SK_NO_OBJ at the end.
sk_obj_t sk_stream_unbuffered_iter(sk_obj_t self);

// Generic methods for the locals tables of stream types.
SK_DECLARE_CONST_FUN_OBJ_VAR(sk_stream_read_obj);
SK_DECLARE_CONST_FUN_OBJ_VAR(sk_stream_readinto_obj);
SK_DECLARE_CONST_FUN_OBJ_VAR(sk_stream_unbuffered_readline_obj);
SK_DECLARE_CONST_FUN_OBJ_1(sk_stream_unbuffered_readlines_obj);
SK_DECLARE_CONST_FUN_OBJ_VAR(sk_stream_write_obj);
SK_DECLARE_CONST_FUN_OBJ_VAR(sk_stream_seek_obj);
SK_DECLARE_CONST_FUN_OBJ_1(sk_stream_tell_obj);
SK_DECLARE_CONST_FUN_OBJ_1(sk_stream_flush_obj);
SK_DECLARE_CONST_FUN_OBJ_1(sk_stream_close_obj);
SK_DECLARE_CONST_FUN_OBJ_VAR(sk_stream___exit___obj);
// __enter__ of streams: the object itself.
SK_DECLARE_CONST_FUN_OBJ_1(sk_stream___enter___obj);

// ---------------------------------------------------------------- in-memory streams
struct sk_obj_stringio_t {
    sk_obj_base_t base;
    vstr_t *vstr;      // null once closed
    sk_uint_t pos;     // in bytes; may lie beyond the end
    sk_obj_t ref_obj;  // the str/bytes whose bytes vstr still shares (read-only), or null
};
extern const sk_obj_type_t sk_type_stringio;
extern const sk_obj_type_t sk_type_bytesio;
// A read-only text stream over the bytes of a str or bytes object, without copying.
sk_obj_t sk_obj_new_stringio_shared(const sk_obj_type_t *type, sk_obj_t str_or_bytes);

// ---------------------------------------------------------------- console streams
struct sk_obj_sys_stdio_t {
    sk_obj_base_t base;
    int fd;  // 0 in, 1 out, 2 error
};
extern const sk_obj_type_t sk_type_sys_stdio;
extern const sk_obj_sys_stdio_t sk_sys_stdin_obj;
extern const sk_obj_sys_stdio_t sk_sys_stdout_obj;
extern const sk_obj_sys_stdio_t sk_sys_stderr_obj;
