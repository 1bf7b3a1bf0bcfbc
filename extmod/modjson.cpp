// The json module: encoding is the object printer in JSON kind; decoding is a
// one-pass, character-at-a-time parser with an explicit container stack, so
// nesting depth costs heap, never machine stack.
#include "py/runtime.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/stream.h"

#include <cerrno>

// ---------------------------------------------------------------- encoding

static void json_set_separators(sk_print_ext_t *ext, sk_obj_t separators) {
    ext->item_separator = ", ";
    ext->key_separator = ": ";
    if (separators != sk_const_none) {
        sk_obj_t *items;
        sk_obj_get_array_fixed_n(separators, 2, &items);
        ext->item_separator = sk_obj_str_get_str(items[0]);
        ext->key_separator = sk_obj_str_get_str(items[1]);
    }
}

enum { ARG_separators };
static const sk_arg_t json_dump_allowed_args[] = {
    {SK_QSTR_separators, SK_ARG_OBJ | SK_ARG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
};

// The sink of dumps: appends like the ordinary buffer sink, but when the text
// outgrows the buffer it doubles it. A document is printed in many small pieces,
// and growing by a small margin each time would copy the text over and over; the
// unused tail is given back when the buffer becomes the str.
static void json_vstr_strn(void *data, const char *str, size_t len) {
    vstr_t *v = (vstr_t *)data;
    size_t room = v->alloc - v->len;
    if (len > room) {
        size_t grow = len - room;
        if (grow < v->alloc) {
            grow = v->alloc;
        }
        vstr_extend(v, grow);
    }
    // The pieces are texts of objects and separators, never this buffer itself.
    memcpy(v->buf + v->len, str, len);
    v->len += len;
}

// dumps(obj, *, separators=None) -> str
static sk_obj_t json_dumps(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    sk_arg_val_t args[SK_ARRAY_SIZE(json_dump_allowed_args)];
    sk_arg_parse_all(n_args - 1, pos_args + 1, kw_args, SK_ARRAY_SIZE(json_dump_allowed_args), json_dump_allowed_args,
                     args);
    vstr_t vstr;
    sk_print_ext_t ext;
    vstr_init_print(&vstr, 8, &ext.base);
    ext.base.print_strn = json_vstr_strn;
    json_set_separators(&ext, args[ARG_separators].u_obj);
    sk_obj_print_helper(&ext.base, pos_args[0], PRINT_JSON);
    return sk_obj_new_str_from_vstr(&vstr);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

// dump(obj, stream, *, separators=None)
static sk_obj_t json_dump(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    sk_arg_val_t args[SK_ARRAY_SIZE(json_dump_allowed_args)];
    if (n_args < 2) {
        sk_arg_error_terse_mismatch();
    }
    sk_arg_parse_all(n_args - 2, pos_args + 2, kw_args, SK_ARRAY_SIZE(json_dump_allowed_args), json_dump_allowed_args,
                     args);
    sk_obj_t stream = pos_args[1];
    sk_get_stream_raise(stream, SK_STREAM_OP_WRITE);
    sk_print_ext_t ext;
    ext.base.data = stream;
    ext.base.print_strn = sk_stream_write_adaptor;
    json_set_separators(&ext, args[ARG_separators].u_obj);
    sk_obj_print_helper(&ext.base, pos_args[0], PRINT_JSON);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// ---------------------------------------------------------------- decoding

#define JSON_READINTO_BUF_SIZE (64)

// The character source of the parser: a memory buffer (loads), a stream's read
// function, or an object's readinto method refilling a 64-byte buffer.
struct json_stream_t {
    sk_obj_t stream_obj;
    sk_uint_t (*read)(sk_obj_t obj, void *buf, sk_uint_t size, int *errcode);
    int errcode;
    sk_obj_t python_readinto[3];  // method, receiver, buffer argument
    sk_obj_t bytearray_obj;
    uint8_t *buf;  // the readinto buffer (heap: the method may keep the bytearray)
    const uint8_t *mem_cur;
    const uint8_t *mem_end;
    size_t start;
    size_t end;
    uint8_t cur;  // 0 at end of input
    // End of input is a state of its own: a NUL byte in the text is a character
    // (a syntax error outside strings), not a silent end of the document.
    bool eof;
};

SK_NORETURN static void json_syntax_error(void) { sk_raise_ValueError(SK_ERROR_TEXT("syntax error in JSON")); }

static void json_next_from_source(json_stream_t *s);

// Text in memory (loads) is read in line; streams go through their functions.
static inline void json_next(json_stream_t *s) {
    if (SK_LIKELY(s->mem_end != nullptr)) {
        s->eof = s->mem_cur >= s->mem_end;
        s->cur = s->eof ? 0 : *s->mem_cur++;
        return;
    }
    json_next_from_source(s);
}

static void json_next_from_source(json_stream_t *s) {
    if (s->read != nullptr) {
        uint8_t c;
        int errcode = 0;
        sk_uint_t n = s->read(s->stream_obj, &c, 1, &errcode);
        if (n == SK_STREAM_ERROR) {
            sk_raise_OSError(errcode);
        }
        s->eof = n == 0;
        s->cur = s->eof ? 0 : c;
        return;
    }
    if (s->start == s->end) {
        sk_obj_t ret = sk_call_method_n_kw(1, 0, s->python_readinto);
        if (ret == sk_const_none) {
            sk_raise_OSError(EAGAIN);
        }
        sk_int_t n = sk_obj_get_int(ret);
        if (n <= 0) {
            s->eof = true;
            s->cur = 0;
            return;
        }
        // A count beyond the buffer is the method's fault; never read past it.
        s->end = n > JSON_READINTO_BUF_SIZE ? JSON_READINTO_BUF_SIZE : (size_t)n;
        s->start = 0;
    }
    s->eof = false;
    s->cur = s->buf[s->start++];
}

static bool json_at_end(const json_stream_t *s) { return s->eof; }

// Takes the exact spelling of a literal whose first character is current; the
// last character stays current (see json_parse: load must not read past a value).
static void json_expect(json_stream_t *s, const char *word) {
    for (const char *p = word;; ++p) {
        if (s->cur != (uint8_t)*p || json_at_end(s)) {
            json_syntax_error();
        }
        if (p[1] == 0) {
            return;
        }
        json_next(s);
    }
}

static bool json_is_number_char(uint8_t c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

static sk_obj_t json_number_from_text(vstr_t *vstr, bool is_float);

// A number in memory that is an optional minus and at most 9 digits: its value
// directly, leaving the character after it current; SK_NO_OBJ (nothing consumed)
// for anything else, which the general reader then takes.
static sk_obj_t json_parse_small_int_in_memory(json_stream_t *s) {
    const uint8_t *p = s->mem_cur - 1;  // the current character
    const uint8_t *end = s->mem_end;
    bool negative = *p == '-';
    const uint8_t *digits = negative ? p + 1 : p;
    const uint8_t *q = digits;
    sk_int_t v = 0;
    while (q < end && *q >= '0' && *q <= '9' && q - digits < 9) {
        v = v * 10 + (*q - '0');
        ++q;
    }
    if (q == digits || (q < end && json_is_number_char(*q))) {
        return SK_NO_OBJ;
    }
    s->mem_cur = q;
    json_next(s);
    return SK_OBJ_NEW_SMALL_INT(negative ? -v : v);
}

static sk_obj_t json_parse_number(json_stream_t *s, vstr_t *vstr) {
    if (s->mem_end != nullptr) {
        sk_obj_t v = json_parse_small_int_in_memory(s);
        if (v != SK_NO_OBJ) {
            return v;
        }
    }
    vstr_reset(vstr);
    bool is_float = false;
    while (json_is_number_char(s->cur)) {
        if (s->cur == '.' || s->cur == 'e' || s->cur == 'E') {
            is_float = true;
        }
        vstr_add_byte(vstr, s->cur);
        json_next(s);
    }
    return json_number_from_text(vstr, is_float);
}

// A malformed number is a JSON syntax error like any other.
static sk_obj_t json_number_from_text(vstr_t *vstr, bool is_float) {
    nlr_buf_t nlr;
    sk_obj_t value = SK_NO_OBJ;
    if (nlr_push(&nlr) == 0) {
        value = is_float ? sk_parse_num_decimal(vstr->buf, vstr->len, false, false, nullptr)
                         : sk_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
        nlr_pop();
    } else {
        if (!sk_obj_exception_match((sk_obj_t)nlr.ret_val, &sk_type_ValueError)) {
            nlr_raise(nlr.ret_val);
        }
        json_syntax_error();
    }
    return value;
}

static int json_hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;  // not validated: any other character counts as 0
}

// A string text in memory, valid as UTF-8, becomes a str straight from the input
// bytes (in interned form when it is interned, as keys often are).
static sk_obj_t json_new_str(const uint8_t *data, size_t len) {
    if (!utf8_check(data, len)) {
        json_syntax_error();
    }
    return sk_obj_new_str_trusted((const char *)data, len);
}

static sk_obj_t json_parse_string(json_stream_t *s, vstr_t *vstr) {
    if (s->mem_end != nullptr) {
        // Without escapes the text is the input itself up to the closing quote.
        const uint8_t *p = s->mem_cur;
        const uint8_t *q = p;
        while (q < s->mem_end && *q != '"' && *q != '\\') {
            ++q;
        }
        if (q < s->mem_end && *q == '"') {
            sk_obj_t str = json_new_str(p, (size_t)(q - p));
            s->mem_cur = q;
            json_next(s);  // the closing quote stays current
            return str;
        }
    }
    vstr_reset(vstr);
    json_next(s);  // the opening quote
    for (;;) {
        if (json_at_end(s)) {
            json_syntax_error();
        }
        if (s->cur == '"') {
            break;
        }
        uint8_t c = s->cur;
        if (c == '\\') {
            json_next(s);
            if (json_at_end(s)) {
                json_syntax_error();
            }
            c = s->cur;
            switch (c) {
                case 'b':
                    c = 0x08;
                    break;
                case 'f':
                    c = 0x0C;
                    break;
                case 'n':
                    c = 0x0A;
                    break;
                case 'r':
                    c = 0x0D;
                    break;
                case 't':
                    c = 0x09;
                    break;
                case 'u': {
                    unichar cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        json_next(s);
                        if (json_at_end(s)) {
                            json_syntax_error();
                        }
                        cp = (cp << 4) | (unichar)json_hex_digit(s->cur);
                    }
                    vstr_add_char(vstr, cp);
                    json_next(s);
                    continue;
                }
                default:
                    break;  // the escaped character itself
            }
        }
        vstr_add_byte(vstr, c);
        json_next(s);
    }
    // The closing quote stays current.
    // The text came from outside: it must be valid UTF-8 to become a str.
    return json_new_str((const uint8_t *)vstr->buf, vstr->len);
}

static sk_obj_t json_parse(json_stream_t *s, bool return_first_json) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    sk_obj_t stack = SK_NO_OBJ;  // list of enclosing containers, made on first need
    sk_obj_t stack_top = SK_NO_OBJ;
    bool top_is_dict = false;
    sk_obj_t stack_key = SK_NO_OBJ;
    sk_obj_t result = SK_NO_OBJ;

    json_next(s);
    for (;;) {
        if (json_at_end(s)) {
            json_syntax_error();
        }
        uint8_t c = s->cur;
        sk_obj_t value = SK_NO_OBJ;
        bool enter = false;
        // Strings and literals end on their last character: the step past it
        // waits until it is known that the value is not the whole document.
        bool last_char_current = false;
        switch (c) {
            case '\t':
            case '\n':
            case '\r':
            case ' ':
            case ',':
            case ':':
                json_next(s);
                continue;
            case '"':
                value = json_parse_string(s, &vstr);
                last_char_current = true;
                break;
            case 't':
                json_expect(s, "true");
                value = sk_const_true;
                last_char_current = true;
                break;
            case 'f':
                json_expect(s, "false");
                value = sk_const_false;
                last_char_current = true;
                break;
            case 'n':
                json_expect(s, "null");
                value = sk_const_none;
                last_char_current = true;
                break;
            case '[':
                value = sk_obj_new_list(0, nullptr);
                enter = true;
                json_next(s);
                break;
            case '{':
                value = sk_obj_new_dict(0);
                enter = true;
                json_next(s);
                break;
            case ']':
            case '}': {
                if (stack_top == SK_NO_OBJ) {
                    json_syntax_error();
                }
                sk_obj_t closed = stack_top;
                size_t depth = 0;
                if (stack != SK_NO_OBJ) {
                    sk_obj_t *items;
                    sk_obj_list_get(stack, &depth, &items);
                    if (depth > 0) {
                        stack_top = items[depth - 1];
                        top_is_dict = !sk_obj_is_type(stack_top, &sk_type_list);
                        sk_obj_list_set_len(stack, depth - 1);
                        // Keys wait in the parent dict's slot: nothing was pending when
                        // the child was entered (a container cannot be a key).
                        stack_key = SK_NO_OBJ;
                    }
                }
                if (depth == 0) {
                    result = closed;
                    goto done_at_last_char;
                }
                json_next(s);
                continue;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    value = json_parse_number(s, &vstr);
                    break;
                }
                json_syntax_error();
        }

        // Place the value.
        if (stack_top == SK_NO_OBJ) {
            if (!enter) {
                result = value;
                if (last_char_current) {
                    goto done_at_last_char;
                }
                goto done;
            }
        } else if (!top_is_dict) {
            sk_obj_list_append(stack_top, value);
        } else if (stack_key == SK_NO_OBJ) {
            if (enter) {
                json_syntax_error();  // a list or dict cannot be a key
            }
            stack_key = value;
        } else {
            sk_obj_dict_store(stack_top, stack_key, value);
            stack_key = SK_NO_OBJ;
        }
        if (last_char_current) {
            json_next(s);
        }
        if (enter) {
            if (stack_top != SK_NO_OBJ) {
                if (stack == SK_NO_OBJ) {
                    stack = sk_obj_new_list(0, nullptr);
                }
                sk_obj_list_append(stack, stack_top);
            }
            stack_top = value;
            top_is_dict = c == '{';
            stack_key = SK_NO_OBJ;
        }
    }

done_at_last_char:
    if (!return_first_json) {
        json_next(s);
    }
done:
    vstr_clear(&vstr);
    if (!return_first_json) {
        // After the value only white space may follow.
        for (;;) {
            uint8_t t = s->cur;
            if (t == ' ' || t == '\t' || t == '\n' || t == '\r' || t == '\v' || t == '\f') {
                json_next(s);
                continue;
            }
            if (!json_at_end(s)) {
                json_syntax_error();
            }
            break;
        }
    }
    return result;
}

// load(stream) -> value: reads only as far as the first complete value.
static sk_obj_t json_load(sk_obj_t stream_obj) {
    json_stream_t s = {};
    s.stream_obj = stream_obj;
    const sk_stream_p_t *p = (const sk_stream_p_t *)sk_proto_get(0, stream_obj);
    if (p != nullptr && p->read != nullptr) {
        s.read = p->read;
    } else {
        sk_load_method_maybe(stream_obj, SK_QSTR_readinto, s.python_readinto);
        if (s.python_readinto[0] == SK_NO_OBJ) {
            sk_get_stream_raise(stream_obj, SK_STREAM_OP_READ);  // raises: neither a stream nor readinto
        }
        s.buf = (uint8_t *)m_malloc(JSON_READINTO_BUF_SIZE);
        s.bytearray_obj = sk_obj_new_bytearray_by_ref(JSON_READINTO_BUF_SIZE, s.buf);
        s.python_readinto[2] = s.bytearray_obj;
    }
    return json_parse(&s, true);
}
static SK_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

// loads(text) -> value: the whole text must be one value and white space.
static sk_obj_t json_loads(sk_obj_t text) {
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(text, &bufinfo, SK_BUFFER_READ);
    json_stream_t s = {};
    s.mem_cur = (const uint8_t *)bufinfo.buf;
    s.mem_end = s.mem_cur + bufinfo.len;
    return json_parse(&s, false);
}
static SK_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

static const sk_rom_map_elem_t json_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_json)},
    {SK_ROM_QSTR(SK_QSTR_dump), SK_ROM_PTR(&json_dump_obj)},
    {SK_ROM_QSTR(SK_QSTR_dumps), SK_ROM_PTR(&json_dumps_obj)},
    {SK_ROM_QSTR(SK_QSTR_load), SK_ROM_PTR(&json_load_obj)},
    {SK_ROM_QSTR(SK_QSTR_loads), SK_ROM_PTR(&json_loads_obj)},
};
static SK_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

extern const sk_obj_module_t sk_module_json;  // external linkage for the module table
SK_DEFINE_MODULE(sk_module_json, json_module_globals);
SK_REGISTER_EXTENSIBLE_MODULE(SK_QSTR_json, sk_module_json);
