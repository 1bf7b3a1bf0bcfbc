// MessagePack encoder and decoder over the stream protocol. Nothing read from
// the input sizes an allocation before the bytes behind it have arrived:
// payloads grow as their chunks are read, arrays and maps as their items are.
#include "shared-module/msgpack/__init__.h"

#include <cerrno>

#include "py/runtime.h"
#include "py/stream.h"

namespace {

// State for one direction of transfer: read_write holds either the read or the write function of
// the stream, so stream_transfer can serve packing and unpacking alike.
struct msgpack_stream_t {
    sk_obj_t stream_obj;
    sk_uint_t (*read_write)(sk_obj_t obj, void *buf, sk_uint_t size, int *errcode);
    int errcode;
};

void stream_init(msgpack_stream_t *s, sk_obj_t stream, bool write) {
    const sk_stream_p_t *p = sk_get_stream_raise(stream, write ? SK_STREAM_OP_WRITE : SK_STREAM_OP_READ);
    s->stream_obj = stream;
    // The cast gives write the same pointer type as read, whose buffer parameter is not const.
    s->read_write = write ? (decltype(s->read_write))p->write : p->read;
    s->errcode = 0;
}

// Transfers exactly size bytes: nothing at all is EOFError, part of it ValueError.
void stream_transfer(msgpack_stream_t *s, void *buf, size_t size) {
    size_t done = 0;
    // A stream may move fewer bytes than asked, so the loop asks for the rest: 4 of 10 bytes
    // leaves a second request for 6. A size of 0 never touches the stream.
    while (done < size) {
        sk_uint_t n = s->read_write(s->stream_obj, (uint8_t *)buf + done, size - done, &s->errcode);
        // The error value must be tested before n is added to done, as it is not a byte count.
        if (n == SK_STREAM_ERROR) {
            sk_raise_OSError(s->errcode);
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    if (done == size) {
        return;
    }
    // done counts this transfer alone, so input that stops right after a header byte also ends in
    // EOFError.
    if (done == 0) {
        sk_raise_obj(sk_obj_new_exception(&sk_type_EOFError));
    }
    sk_raise_ValueError(SK_ERROR_TEXT("short read"));
}

// ---------------------------------------------------------------- packing

void write_bytes(msgpack_stream_t *s, const void *buf, size_t n) {
    if (n > 0) {
        stream_transfer(s, const_cast<void *>(buf), n);
    }
}

void write1(msgpack_stream_t *s, uint8_t b) { write_bytes(s, &b, 1); }

// Writes the code byte and then the low n bytes of value, highest first; n is at most 4 because
// buf holds 5 bytes. Code 0xD1 with 0x1234 and n = 2 gives D1 12 34.
void write_be(msgpack_stream_t *s, uint8_t code, uint32_t value, size_t n) {
    uint8_t buf[5];
    buf[0] = code;
    for (size_t i = 0; i < n; ++i) {
        buf[n - i] = (uint8_t)(value >> (8 * i));
    }
    write_bytes(s, buf, n + 1);
}

// Sized header with base code c: c + 1-byte length, c+1 + 2 bytes, c+2 + 4 bytes.
void write_size(msgpack_stream_t *s, uint8_t c, size_t n) {
    // With base 0xD9, a length of 40 gives D9 28 and a length of 300 gives DA 01 2C.
    if (n < 256) {
        write_be(s, c, (uint32_t)n, 1);
    } else if (n <= 0xFFFF) {
        write_be(s, (uint8_t)(c + 1), (uint32_t)n, 2);
    } else {
        write_be(s, (uint8_t)(c + 2), (uint32_t)n, 4);
    }
}

// Collection headers: fix form up to 15, then 16-bit and 32-bit counts.
void write_count(msgpack_stream_t *s, uint8_t fix, uint8_t c16, size_t n) {
    // The short form keeps the count in the low four bits: three items with fix 0x90 give 0x93,
    // while 16 items give DC 00 10.
    if (n <= 15) {
        write1(s, (uint8_t)(fix | n));
    } else if (n <= 0xFFFF) {
        write_be(s, c16, (uint32_t)n, 2);
    } else {
        write_be(s, (uint8_t)(c16 + 1), (uint32_t)n, 4);
    }
}

// Writes one value, calling itself for the contents of containers. The tests run in order, and the
// buffer test comes near the end, so a str gets a text header and not the binary one even if it
// can also be read as a buffer.
void pack_obj(msgpack_stream_t *s, sk_obj_t obj, sk_obj_t default_handler) {
    // Recursion follows the nesting of the data, so the stack is checked on every level.
    sk_cstack_check();
    if (sk_word_is_small_int(obj)) {
        sk_int_t x = SK_OBJ_SMALL_INT_VALUE(obj);
        if (x >= -31 && x <= 127) {
            // The low byte is the whole encoding here: 5 becomes 05 and -1 becomes FF. unpack_obj
            // reverses it with a cast to int8_t.
            write1(s, (uint8_t)x);
        } else if (x >= -128 && x <= 127) {
            write_be(s, 0xD0, (uint32_t)x, 1);
        } else if (x >= -32768 && x <= 32767) {
            // Converting to uint32_t keeps the two's complement bits, and write_be sends the low
            // ones: -200 becomes D1 FF 38.
            write_be(s, 0xD1, (uint32_t)x, 2);
        } else {
            write_be(s, 0xD2, (uint32_t)x, 4);
        }
    } else if (sk_obj_is_str(obj)) {
        size_t len;
        const char *data = sk_obj_str_get_data(obj, &len);
        if (len <= 31) {
            // Up to 31 bytes, the length fits in the low five bits of the header, so 5 bytes give
            // 0xA5.
            write1(s, (uint8_t)(0xA0 | len));
        } else {
            write_size(s, 0xD9, len);
        }
        write_bytes(s, data, len);
    } else if (sk_obj_is_type(obj, &mod_msgpack_exttype_type)) {
        const mod_msgpack_extype_obj_t *ext = (const mod_msgpack_extype_obj_t *)SK_OBJ_TO_PTR(obj);
        sk_buffer_info_t bufinfo;
        sk_get_buffer_raise(ext->data, &bufinfo, SK_BUFFER_READ);
        size_t n = bufinfo.len;
        // These five sizes have a header byte that implies the length. Any other size, 0 included,
        // is written out: 3 bytes of data start with C7 03.
        switch (n) {
            case 1:
                write1(s, 0xD4);
                break;
            case 2:
                write1(s, 0xD5);
                break;
            case 4:
                write1(s, 0xD6);
                break;
            case 8:
                write1(s, 0xD7);
                break;
            case 16:
                write1(s, 0xD8);
                break;
            default:
                write_size(s, 0xC7, n);
                break;
        }
        // The type code goes between the header and the data, the order in which read_ext takes
        // them. A code of -1 is sent as FF.
        write1(s, (uint8_t)ext->code);
        write_bytes(s, bufinfo.buf, n);
    } else if (sk_obj_is_type(obj, &sk_type_tuple) || sk_obj_is_type(obj, &sk_type_list)) {
        size_t len;
        sk_obj_t *items;
        sk_obj_get_array(obj, &len, &items);
        // The count goes out before the items, so items appended while packing are not written.
        write_count(s, 0x90, 0xDC, len);
        // Re-read each step: a default handler may change the list under us.
        for (size_t i = 0; i < len; ++i) {
            size_t cur_len;
            sk_obj_get_array(obj, &cur_len, &items);
            if (i >= cur_len) {
                break;
            }
            pack_obj(s, items[i], default_handler);
        }
    } else if (sk_obj_is_float(obj)) {
        sk_float_t f = sk_obj_float_get(obj);
        uint32_t bits;
        // Copies the bit pattern, which requires sk_float_t to be a 32-bit float; 1.0 is sent as
        // CA 3F 80 00 00.
        memcpy(&bits, &f, 4);
        write_be(s, 0xCA, bits, 4);
    } else if (sk_obj_is_dict_or_ordereddict(obj)) {
        sk_map_t *map = sk_obj_dict_get_map(obj);
        write_count(s, 0x80, 0xDE, map->used);
        // Indexing the live table: packing a value may run a default handler.
        for (size_t i = 0; i < map->alloc; ++i) {
            if (sk_map_slot_is_filled(map, i)) {
                sk_obj_t key = map->table[i].key;
                sk_obj_t value = map->table[i].value;
                pack_obj(s, key, default_handler);
                pack_obj(s, value, default_handler);
            }
        }
    } else if (obj == sk_const_none) {
        write1(s, 0xC0);
    } else if (obj == sk_const_false) {
        write1(s, 0xC2);
    } else if (obj == sk_const_true) {
        write1(s, 0xC3);
    } else {
        sk_buffer_info_t bufinfo;
        // Other objects that offer a readable buffer are written as binary data; only those
        // without one reach the default handler.
        if (sk_get_buffer(obj, &bufinfo, SK_BUFFER_READ)) {
            write_size(s, 0xC4, bufinfo.len);
            write_bytes(s, bufinfo.buf, bufinfo.len);
        } else if (default_handler == SK_NO_OBJ) {
            sk_raise_ValueError_varg(SK_ERROR_TEXT("no packer for %q"), (qstr)sk_obj_get_type(obj)->name);
        } else {
            // The result is packed without a handler, so a result that has no encoding either, or
            // contains such a value, raises ValueError instead of calling the handler again and
            // again.
            pack_obj(s, sk_call_function_1(default_handler, obj), SK_NO_OBJ);
        }
    }
}

// ---------------------------------------------------------------- unpacking

struct unpacker_t {
    msgpack_stream_t s;
    sk_obj_t ext_hook;
    bool use_list;
};

// Reads a big-endian number of at most 4 bytes, the size of buf; the bytes 01 2C give 300.
uint32_t read_be(unpacker_t *u, size_t n) {
    uint8_t buf[4];
    stream_transfer(&u->s, buf, n);
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = (v << 8) | buf[i];
    }
    return v;
}

uint64_t read_be64(unpacker_t *u) {
    // The high half is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated.
    uint64_t hi = read_be(u, 4);
    return (hi << 32) | read_be(u, 4);
}

// Reads n payload bytes in chunks of at most 256, growing the buffer as they
// arrive: a claimed length never allocates more than was actually sent.
void read_payload(unpacker_t *u, vstr_t *vstr, size_t n) {
    vstr_init(vstr, n < 256 ? n + 1 : 256);
    while (n > 0) {
        size_t chunk = n < 256 ? n : 256;
        // Growing the buffer can move it, so dest is taken afresh for each chunk. A payload of 600
        // bytes arrives as 256, 256 and 88.
        char *dest = vstr_add_len(vstr, chunk);
        stream_transfer(&u->s, dest, chunk);
        n -= chunk;
    }
}

sk_obj_t read_bytes(unpacker_t *u, size_t n) {
    if (n == 0) {
        return sk_const_empty_bytes;
    }
    vstr_t vstr;
    read_payload(u, &vstr, n);
    return sk_obj_new_bytes_from_vstr(&vstr);
}

sk_obj_t read_str(unpacker_t *u, size_t n) {
    vstr_t vstr;
    read_payload(u, &vstr, n);
    return sk_obj_new_str_from_vstr(&vstr);  // raises on invalid UTF-8
}

sk_obj_t unpack_obj(unpacker_t *u);

sk_obj_t read_array(unpacker_t *u, size_t n) {
    // The list starts empty, since n is only a claim until the items have been read.
    sk_obj_t list = sk_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; ++i) {
        sk_obj_list_append(list, unpack_obj(u));
    }
    // A tuple needs its final length at creation, so it is made from the finished list.
    if (u->use_list) {
        return list;
    }
    size_t len;
    sk_obj_t *items;
    sk_obj_list_get(list, &len, &items);
    return sk_obj_new_tuple(len, items);
}

sk_obj_t read_map(unpacker_t *u, size_t n) {
    sk_obj_t dict = sk_obj_new_dict(0);
    for (size_t i = 0; i < n; ++i) {
        // Key and value are read in separate statements to keep their order in the stream. If a
        // key repeats, the later value replaces the earlier one.
        sk_obj_t key = unpack_obj(u);
        sk_obj_t value = unpack_obj(u);
        sk_obj_dict_store(dict, key, value);
    }
    return dict;
}

sk_obj_t read_ext(unpacker_t *u, size_t n) {
    uint8_t code_byte;
    stream_transfer(&u->s, &code_byte, 1);
    // The code is signed, so the byte FF becomes -1.
    sk_int_t code = (int8_t)code_byte;
    sk_obj_t data = read_bytes(u, n);
    // The hook's return value takes the place of the extension object, also inside arrays and
    // maps.
    if (u->ext_hook != SK_NO_OBJ) {
        return sk_call_function_2(u->ext_hook, SK_OBJ_NEW_SMALL_INT(code), data);
    }
    return mod_msgpack_new_exttype(code, data);
}

// Reads one header byte and dispatches on it. Nested values come back here through read_array and
// read_map.
sk_obj_t unpack_obj(unpacker_t *u) {
    sk_cstack_check();
    uint8_t b;
    stream_transfer(&u->s, &b, 1);
    // Small integers are their own header: as int8_t, 05 is 5, FF is -1 and E0 is -32.
    if (b <= 0x7F || b >= 0xE0) {
        return SK_OBJ_NEW_SMALL_INT((int8_t)b);
    }
    // The three mask tests take everything from 0x80 to 0xBF, with the length in the low bits: A3
    // is a string of 3 bytes, 93 an array of 3 items and 82 a map of 2 pairs. The switch then sees
    // only 0xC0 to 0xDF.
    if ((b & 0xE0) == 0xA0) {
        return read_str(u, b & 0x1F);
    }
    if ((b & 0xF0) == 0x90) {
        return read_array(u, b & 0x0F);
    }
    if ((b & 0xF0) == 0x80) {
        return read_map(u, b & 0x0F);
    }
    switch (b) {
        case 0xC0:
            return sk_const_none;
        case 0xC2:
            return sk_const_false;
        case 0xC3:
            return sk_const_true;
        case 0xC4:
        case 0xC5:
        case 0xC6:
            // The shift turns the header into the width of the length field: C4, C5 and C6 give 1,
            // 2 and 4 bytes.
            return read_bytes(u, read_be(u, (size_t)1 << (b - 0xC4)));
        case 0xC7:
        case 0xC8:
        case 0xC9:
            return read_ext(u, read_be(u, (size_t)1 << (b - 0xC7)));
        case 0xCA: {
            uint32_t bits = read_be(u, 4);
            sk_float_t f;
            memcpy(&f, &bits, 4);
            return sk_obj_new_float(f);
        }
        case 0xCB: {
            uint64_t bits = read_be64(u);
            double d;
            memcpy(&d, &bits, 8);
            // The 8-byte value is converted to sk_float_t, so it can lose precision if that type
            // is narrower.
            return sk_obj_new_float((sk_float_t)d);
        }
        case 0xCC:
        case 0xCD:
            // At most 65535, so a small int is enough; the wider unsigned forms below use the
            // general integer constructors.
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)read_be(u, (size_t)1 << (b - 0xCC)));
        case 0xCE:
            return sk_obj_new_int_from_uint(read_be(u, 4));
        case 0xCF:
            return sk_obj_new_int_from_ull(read_be64(u));
        case 0xD0:
            // The narrowing cast restores the sign: the byte 80 is read as 128 and becomes -128.
            return SK_OBJ_NEW_SMALL_INT((int8_t)read_be(u, 1));
        case 0xD1:
            return SK_OBJ_NEW_SMALL_INT((int16_t)read_be(u, 2));
        case 0xD2:
            return sk_obj_new_int((int32_t)read_be(u, 4));
        case 0xD3:
            return sk_obj_new_int_from_ll((long long)read_be64(u));
        case 0xD4:
        case 0xD5:
        case 0xD6:
        case 0xD7:
        case 0xD8:
            // The length comes from the header itself: D4 means 1 byte and D8 means 16.
            return read_ext(u, (size_t)1 << (b - 0xD4));
        case 0xD9:
        case 0xDA:
        case 0xDB:
            return read_str(u, read_be(u, (size_t)1 << (b - 0xD9)));
        case 0xDC:
        case 0xDD:
            // Counts have no one-byte form, so the shift starts from 2: DC reads 2 bytes and DD
            // reads 4.
            return read_array(u, read_be(u, (size_t)2 << (b - 0xDC)));
        case 0xDE:
        case 0xDF:
            return read_map(u, read_be(u, (size_t)2 << (b - 0xDE)));
        // Only 0xC1 gets here, as every other value has been handled above.
        default:
            break;
    }
    sk_raise_ValueError(SK_ERROR_TEXT("invalid MessagePack data"));
}

}  // namespace

sk_obj_t mod_msgpack_new_exttype(sk_int_t code, sk_obj_t data) {
    mod_msgpack_extype_obj_t *o = sk_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    o->code = code;
    o->data = data;
    return SK_OBJ_FROM_PTR(o);
}

void shared_module_msgpack_pack(sk_obj_t obj, sk_obj_t stream, sk_obj_t default_handler) {
    msgpack_stream_t s;
    // The stream is looked up before packing starts, so an unsuitable one raises before any byte
    // is written.
    stream_init(&s, stream, true);
    pack_obj(&s, obj, default_handler);
}

// Takes only the bytes of one value from the stream, so a further call continues with the value
// that follows.
sk_obj_t shared_module_msgpack_unpack(sk_obj_t stream, sk_obj_t ext_hook, bool use_list) {
    unpacker_t u;
    stream_init(&u.s, stream, false);
    u.ext_hook = ext_hook;
    u.use_list = use_list;
    return unpack_obj(&u);
}
