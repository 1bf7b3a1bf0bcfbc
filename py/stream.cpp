// The stream layer: native helpers over the three protocol operations, and the Python
// methods shared by every stream type (files, the console, serial channels, in-memory
// streams). Errors surface as OSError(errno), except EAGAIN, which becomes None or a
// short result.
#include "py/stream.h"
#include "py/runtime.h"
#include "py/objstr.h"

// ---------------------------------------------------------------- native helpers
const sk_stream_p_t *sk_get_stream(sk_const_obj_t obj) {
    // The result is tested for null wherever the object has not already passed
    // sk_get_stream_raise.
    return (const sk_stream_p_t *)sk_proto_get(0, obj);
}

// Checks that each operation named in flags is present, so callers can use those pointers without
// testing them again. With no flags set it only checks that the object is a stream.
const sk_stream_p_t *sk_get_stream_raise(sk_obj_t obj, int flags) {
    const sk_stream_p_t *proto = sk_get_stream(obj);
    if (proto == nullptr || ((flags & SK_STREAM_OP_READ) && proto->read == nullptr) ||
        ((flags & SK_STREAM_OP_WRITE) && proto->write == nullptr) ||
        ((flags & SK_STREAM_OP_IOCTL) && proto->ioctl == nullptr)) {
        sk_raise_OSError_msg(SK_ERROR_TEXT("stream operation not supported"));
    }
    return proto;
}

// Repeats the stream's own read or write until size bytes are moved, it returns 0, or it fails.
// Progress wins over failure: once bytes have moved, their count is returned, and SK_STREAM_ERROR
// means nothing was moved. EAGAIN after progress is cleared from *errcode, while another error
// code stays there beside the count.
sk_uint_t sk_stream_rw(sk_obj_t stream, void *buf_in, sk_uint_t size, int *errcode, uint8_t flags) {
    const sk_stream_p_t *proto = sk_get_stream(stream);
    uint8_t *buf = (uint8_t *)buf_in;
    sk_uint_t done = 0;
    *errcode = 0;
    // Reported through errcode rather than raised, so this function raises nothing of its own and
    // the caller decides.
    if (proto == nullptr || ((flags & SK_STREAM_RW_WRITE) ? proto->write == nullptr : proto->read == nullptr)) {
        *errcode = SK_STREAM_EINVAL;  // not a stream, or not one that goes this way
        return SK_STREAM_ERROR;
    }
    // A size of 0 returns 0 without calling the stream at all.
    while (size > 0) {
        sk_uint_t n = (flags & SK_STREAM_RW_WRITE) ? proto->write(stream, buf, size, errcode)
                                                   : proto->read(stream, buf, size, errcode);
        if (n == SK_STREAM_ERROR) {
            if (*errcode == SK_STREAM_EAGAIN && done != 0) {
                *errcode = 0;  // what was moved so far is the result
                return done;
            }
            return done != 0 ? done : SK_STREAM_ERROR;
        }
        if (n == 0) {
            break;  // end of file
        }
        done += n;
        buf += n;
        size -= n;
        // One successful transfer is enough in this mode. Asked for 10 bytes from a stream that
        // delivers 4, 4 and 2, the plain mode returns 10 and this one 4.
        if (flags & SK_STREAM_RW_ONCE) {
            break;
        }
    }
    return done;
}

// Returns the count taken, which is below len if the stream stopped early. None means that it
// would block before taking a single byte, which keeps that case apart from a count of 0.
sk_obj_t sk_stream_write(sk_obj_t stream, const void *buf, size_t len, uint8_t flags) {
    int errcode;
    sk_get_stream_raise(stream, SK_STREAM_OP_WRITE);
    sk_uint_t n = sk_stream_rw(stream, const_cast<void *>(buf), len, &errcode, flags | SK_STREAM_RW_WRITE);
    if (n == SK_STREAM_ERROR) {
        if (errcode == SK_STREAM_EAGAIN) {
            return sk_const_none;
        }
        sk_raise_OSError(errcode);
    }
    return SK_OBJ_NEW_SMALL_INT((sk_int_t)n);
}

void sk_stream_write_adaptor(void *self, const char *buf, size_t len) {
    // A print channel must not drop text: a stream that takes less than everything (it
    // would block, or accepts nothing more) is an error here, not a short count.
    sk_obj_t stream = SK_OBJ_FROM_PTR(self);
    // Checked first so that an object that cannot be written raises the descriptive error rather
    // than a bare EINVAL from sk_stream_rw.
    sk_get_stream_raise(stream, SK_STREAM_OP_WRITE);
    int errcode;
    sk_uint_t n = sk_stream_rw(stream, const_cast<char *>(buf), len, &errcode, SK_STREAM_RW_WRITE);
    if (n == SK_STREAM_ERROR) {
        sk_raise_OSError(errcode);
    }
    // sk_stream_rw returns a plain count once something has moved, so only the comparison with len
    // reveals an incomplete write.
    if (n < len) {
        sk_raise_OSError(SK_STREAM_EAGAIN);
    }
}

int32_t sk_stream_seek(sk_obj_t stream, int32_t offset, int whence, int *errcode) {
    const sk_stream_p_t *proto = sk_get_stream_raise(stream, SK_STREAM_OP_IOCTL);
    // The request travels both ways: the ioctl reads offset and whence from this struct and leaves
    // the resulting position in offset. Failure is returned as -1, with the reason in *errcode.
    sk_stream_seek_t seek = {offset, whence};
    if (proto->ioctl(stream, SK_STREAM_SEEK, (uintptr_t)&seek, errcode) == SK_STREAM_ERROR) {
        return -1;
    }
    return seek.offset;
}

// Shared by requests that take no argument and whose only outcome of interest is failure, which is
// raised as OSError.
static void stream_ioctl_or_raise(sk_obj_t stream, sk_uint_t request) {
    const sk_stream_p_t *proto = sk_get_stream_raise(stream, SK_STREAM_OP_IOCTL);
    int errcode = 0;
    if (proto->ioctl(stream, request, 0, &errcode) == SK_STREAM_ERROR) {
        sk_raise_OSError(errcode);
    }
}

void sk_stream_flush(sk_obj_t stream) { stream_ioctl_or_raise(stream, SK_STREAM_FLUSH); }

void sk_stream_close(sk_obj_t stream) { stream_ioctl_or_raise(stream, SK_STREAM_CLOSE); }

// ---------------------------------------------------------------- reading
// The result object for bytes read: str on a text stream, bytes otherwise.
static sk_obj_t stream_result(const sk_stream_p_t *proto, vstr_t *vstr) {
    // The readers below give up their vstr here and do not touch it again; on the paths that do
    // not end here they clear it themselves.
    return proto->is_text ? sk_obj_new_str_from_vstr(vstr) : sk_obj_new_bytes_from_vstr(vstr);
}

// What EAGAIN before any byte gives.
static sk_obj_t stream_would_block(const sk_stream_p_t *proto) {
    // Streams with this flag answer with an empty str or bytes, so code that expects a string from
    // each read need not handle None.
    if (proto->pyserial_dont_return_none_compatibility) {
        return proto->is_text ? SK_OBJ_NEW_QSTR(SK_QSTR_) : SK_OBJ_FROM_PTR(&sk_const_empty_bytes_obj);
    }
    return sk_const_none;
}

// The number of bytes a UTF-8 sequence with this lead byte occupies.
static size_t utf8_seq_len(uint8_t lead) {
    // Bytes outside the three lead ranges, including ASCII and stray continuation bytes, count as
    // one, so malformed text still moves the character count on. For example, 0xE2 gives 3.
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    return 1;
}

// Reads up to end of file by growing the buffer a step at a time, reading straight into the new
// tail and cutting off what was not filled. Reads of 256, 100 and 0 bytes leave a length of 356.
// If the stream would block, what has been gathered so far is the result.
static sk_obj_t stream_read_all(sk_obj_t self, const sk_stream_p_t *proto) {
    constexpr size_t step = 256;
    vstr_t vstr;
    vstr_init(&vstr, step);
    for (;;) {
        char *p = vstr_add_len(&vstr, step);
        int errcode;
        sk_uint_t n = proto->read(self, p, step, &errcode);
        if (n == SK_STREAM_ERROR) {
            // A failed read filled nothing, so the whole reserved step goes. This must precede the
            // length test, where 0 then means that no byte has arrived since the call began.
            vstr_cut_tail_bytes(&vstr, step);
            if (errcode == SK_STREAM_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return stream_would_block(proto);
                }
                break;
            }
            vstr_clear(&vstr);
            sk_raise_OSError(errcode);
        }
        vstr_cut_tail_bytes(&vstr, step - n);
        if (n == 0) {
            break;
        }
    }
    return stream_result(proto, &vstr);
}

// The size is in bytes on a binary stream and in characters on a text stream. A missing, None or
// negative size reads everything, and flags play no part in that case.
static sk_obj_t stream_read_generic(size_t n_args, const sk_obj_t *args, uint8_t flags) {
    sk_obj_t self = args[0];
    const sk_stream_p_t *proto = sk_get_stream_raise(self, SK_STREAM_OP_READ);
    sk_int_t size = -1;
    if (n_args > 1 && args[1] != sk_const_none) {
        size = sk_obj_get_int(args[1]);
    }
    if (size < 0) {
        return stream_read_all(self, proto);
    }
    vstr_t vstr;
    vstr_init(&vstr, (size_t)size + 1);
    if (!proto->is_text) {
        char *p = vstr_add_len(&vstr, (size_t)size);
        int errcode;
        sk_uint_t n = sk_stream_rw(self, p, (sk_uint_t)size, &errcode, flags);
        if (n == SK_STREAM_ERROR) {
            vstr_clear(&vstr);
            if (errcode == SK_STREAM_EAGAIN) {
                return stream_would_block(proto);
            }
            sk_raise_OSError(errcode);
        }
        // The stream may have ended early; without the cut the result would include bytes that
        // were never read.
        vstr_cut_tail_bytes(&vstr, (size_t)size - n);
        return stream_result(proto, &vstr);
    }
    // Text: size counts characters. Ask for as many bytes as are certainly still missing
    // (one per character still wanted plus the rest of a sequence already begun).
    size_t chars_left = (size_t)size;
    size_t skip = 0;  // continuation bytes of the current character still to come
    while (chars_left > 0 || skip > 0) {
        // Asking for no more than this keeps the read from running past the last wanted character.
        // For two characters stored as C3 A9 E2 82 AC, the first round asks for 2 bytes and
        // completes one character, the second asks for 1 and gets E2, and the third asks for the 2
        // continuation bytes.
        size_t want = chars_left + skip;
        char *p = vstr_add_len(&vstr, want);
        int errcode;
        sk_uint_t n = sk_stream_rw(self, p, want, &errcode, flags);
        if (n == SK_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, want);
            // Seen only when this round moved nothing; bytes from earlier rounds are still in the
            // buffer and are returned.
            if (errcode == SK_STREAM_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return stream_would_block(proto);
                }
                break;
            }
            vstr_clear(&vstr);
            sk_raise_OSError(errcode);
        }
        vstr_cut_tail_bytes(&vstr, want - n);
        // Continuation bytes use up skip and other bytes use up chars_left. As n is at most their
        // sum, chars_left cannot fall below zero here. A sequence cut by the end of the round
        // carries on through skip in the next.
        for (sk_uint_t i = 0; i < n; ++i) {
            if (skip > 0) {
                --skip;
                continue;
            }
            --chars_left;
            skip = utf8_seq_len((uint8_t)p[i]) - 1;
        }
        // A short count also comes from a stream that would block after some bytes, and from a
        // single-transfer read; the loop ends there too.
        if (n < want) {
            break;  // end of file
        }
    }
    return stream_result(proto, &vstr);
}

static sk_obj_t stream_read(size_t n_args, const sk_obj_t *args) {
    return stream_read_generic(n_args, args, SK_STREAM_RW_READ);
}
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_stream_read_obj, 1, 2, stream_read);

static sk_obj_t stream_readinto(size_t n_args, const sk_obj_t *args) {
    sk_obj_t self = args[0];
    sk_get_stream_raise(self, SK_STREAM_OP_READ);
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(args[1], &bufinfo, SK_BUFFER_WRITE);
    size_t len = bufinfo.len;
    // The optional count can only shorten the read. For a 10-byte buffer, 4 reads up to 4 bytes,
    // while 20 or -1 leaves the limit at 10.
    if (n_args > 2) {
        sk_int_t n = sk_obj_get_int(args[2]);
        if (n >= 0 && (size_t)n < len) {
            len = (size_t)n;
        }
    }
    int errcode;
    sk_uint_t n = sk_stream_rw(self, bufinfo.buf, len, &errcode, SK_STREAM_RW_READ);
    if (n == SK_STREAM_ERROR) {
        if (errcode == SK_STREAM_EAGAIN) {
            // The result is a count here, so the empty string that some streams give for "nothing
            // yet" is turned into 0, while None is passed on.
            return stream_would_block(sk_get_stream(self)) == sk_const_none ? sk_const_none : SK_OBJ_NEW_SMALL_INT(0);
        }
        sk_raise_OSError(errcode);
    }
    return SK_OBJ_NEW_SMALL_INT((sk_int_t)n);
}
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_stream_readinto_obj, 2, 3, stream_readinto);

// Reads one byte at a time so that nothing beyond the newline is taken from the stream. The
// newline stays in the result, the limit counts bytes even on a text stream, and a limit of 0
// returns an empty result without reading.
static sk_obj_t stream_readline(size_t n_args, const sk_obj_t *args) {
    sk_obj_t self = args[0];
    const sk_stream_p_t *proto = sk_get_stream_raise(self, SK_STREAM_OP_READ);
    sk_int_t max = -1;
    if (n_args > 1 && args[1] != sk_const_none) {
        max = sk_obj_get_int(args[1]);
    }
    vstr_t vstr;
    vstr_init(&vstr, 16);
    while (max < 0 || (sk_int_t)vstr.len < max) {
        char *p = vstr_add_len(&vstr, 1);
        int errcode;
        sk_uint_t n = proto->read(self, p, 1, &errcode);
        if (n == SK_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, 1);
            // A line already begun is returned without its newline; the next call continues from
            // there.
            if (errcode == SK_STREAM_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return stream_would_block(proto);
                }
                break;
            }
            vstr_clear(&vstr);
            sk_raise_OSError(errcode);
        }
        if (n == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return stream_result(proto, &vstr);
}
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_stream_unbuffered_readline_obj, 1, 2, stream_readline);

// A blank line still holds its newline and so has length 1. Length 0 means end of file or nothing
// ready, and None means nothing ready; both stop the callers.
static bool line_is_empty(sk_obj_t line) {
    if (line == sk_const_none) {
        return true;
    }
    size_t len;
    sk_obj_str_get_data(line, &len);
    return len == 0;
}

static sk_obj_t stream_readlines(sk_obj_t self) {
    sk_obj_t lines = sk_obj_new_list(0, nullptr);
    for (;;) {
        // The address of self serves as an argument array of one, so no limit is passed.
        sk_obj_t line = stream_readline(1, &self);
        if (line_is_empty(line)) {
            break;
        }
        sk_obj_list_append(lines, line);
    }
    return lines;
}
SK_DEFINE_CONST_FUN_OBJ_1(sk_stream_unbuffered_readlines_obj, stream_readlines);

// Returning SK_NO_OBJ ends the iteration. That happens at end of file, but also when the stream
// has nothing ready yet.
sk_obj_t sk_stream_unbuffered_iter(sk_obj_t self) {
    sk_obj_t line = stream_readline(1, &self);
    return line_is_empty(line) ? SK_NO_OBJ : line;
}

// ---------------------------------------------------------------- writing, control
static sk_obj_t stream_write_method(size_t n_args, const sk_obj_t *args) {
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(args[1], &bufinfo, SK_BUFFER_READ);
    size_t off = 0;
    size_t max = bufinfo.len;
    if (n_args == 3) {
        sk_int_t n = sk_obj_get_int(args[2]);
        max = n < 0 ? 0 : (size_t)n;
    } else if (n_args == 4) {
        sk_int_t o = sk_obj_get_int(args[2]);
        sk_int_t n = sk_obj_get_int(args[3]);
        off = o < 0 ? 0 : (size_t)o;
        // Keeps the unsigned subtraction below from wrapping. With a 10-byte buffer, offset 15
        // becomes 10 and writes nothing, while offset 4 with max 20 writes the remaining 6 bytes.
        if (off > bufinfo.len) {
            off = bufinfo.len;
        }
        max = n < 0 ? 0 : (size_t)n;
    }
    size_t len = bufinfo.len - off;
    if (len > max) {
        len = max;
    }
    return sk_stream_write(args[0], (const uint8_t *)bufinfo.buf + off, len, SK_STREAM_RW_WRITE);
}
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_stream_write_obj, 2, 4, stream_write_method);

static sk_obj_t stream_seek_method(size_t n_args, const sk_obj_t *args) {
    sk_int_t offset = sk_obj_get_int(args[1]);
    sk_int_t whence = n_args > 2 ? sk_obj_get_int(args[2]) : 0;
    // A position before the start is refused before the stream is asked; for other values of
    // whence a negative offset is passed on.
    if (whence == 0 && offset < 0) {
        sk_raise_OSError(SK_STREAM_EINVAL);
    }
    int errcode = 0;
    int32_t pos = sk_stream_seek(args[0], (int32_t)offset, (int)whence, &errcode);
    if (pos == -1) {
        sk_raise_OSError(errcode);
    }
    // Going through an unsigned type keeps large positions positive: 0x80000000 is returned as
    // 2147483648.
    return sk_obj_new_int_from_uint((uint32_t)pos);
}
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_stream_seek_obj, 2, 3, stream_seek_method);

static sk_obj_t stream_tell(sk_obj_t self) {
    // A seek by 0 from the current position (whence 1) moves nothing and returns where the stream
    // stands, so the stream must support seeking.
    sk_obj_t args[3] = {self, SK_OBJ_NEW_SMALL_INT(0), SK_OBJ_NEW_SMALL_INT(1)};
    return stream_seek_method(3, args);
}
SK_DEFINE_CONST_FUN_OBJ_1(sk_stream_tell_obj, stream_tell);

static sk_obj_t stream_flush(sk_obj_t self) {
    sk_stream_flush(self);
    return sk_const_none;
}
SK_DEFINE_CONST_FUN_OBJ_1(sk_stream_flush_obj, stream_flush);

static sk_obj_t stream_close(sk_obj_t self) {
    sk_stream_close(self);
    return sk_const_none;
}
SK_DEFINE_CONST_FUN_OBJ_1(sk_stream_close_obj, stream_close);

// Accepts the exception details that a with statement passes and ignores them. The None from
// stream_close is false, so an exception raised in the block continues after the stream is closed.
static sk_obj_t stream___exit__(size_t n_args, const sk_obj_t *args) {
    return stream_close(args[0]);
}
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_stream___exit___obj, 1, 4, stream___exit__);

// Returns the stream itself, so the name after "as" in a with statement is bound to it.
static sk_obj_t stream___enter__(sk_obj_t self) { return self; }
SK_DEFINE_CONST_FUN_OBJ_1(sk_stream___enter___obj, stream___enter__);
