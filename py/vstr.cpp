// Growable byte buffers. The text is not NUL-terminated unless asked for; a fixed buffer
// belongs to the caller and never grows (overflowing it raises RuntimeError and leaves
// the text as it was).
#include "py/runtime.h"

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->buf = m_new(char, alloc);
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);  // len + 1 would wrap
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

void vstr_init_print(vstr_t *vstr, size_t alloc, sk_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = sk_print_vstr_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_del(char, vstr->buf, vstr->alloc);
        }
        m_del_obj(vstr_t, vstr);
    }
}

SK_NORETURN SK_COLD static void vstr_fixed_overflow(void) {
    sk_raise_RuntimeError(SK_ERROR_TEXT("fixed buffer is full"));
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();  // the caller expects the space to exist
    }
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(size);
    }
    char *new_buf = m_renew(char, vstr->buf, vstr->alloc, vstr->alloc + size);
    char *p = new_buf + vstr->alloc;
    vstr->alloc += size;
    vstr->buf = new_buf;
    return p;
}

// Room for `size` more bytes after the text. Growth leaves at least 17 bytes spare so
// that a run of small appends reallocates rarely.
static void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    if (SK_LIKELY(size <= vstr->alloc - vstr->len)) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    if (size > SIZE_MAX - 32 - vstr->len) {
        m_malloc_fail(size);
    }
    size_t new_alloc = ((vstr->len + size) & ~(size_t)7) + 24;
    // Past a kilobyte the buffer also grows by half of what it holds, so that building a
    // long text by small appends costs linear time rather than a copy per append. When
    // that much is not available smaller margins are tried before the plain size: near the
    // end of the memory a margin-less buffer would be copied (and the heap collected) for
    // every further append.
    if (new_alloc > 1024) {
        for (size_t margin = vstr->len / 2; margin > new_alloc - vstr->len - size && margin >= 1024; margin /= 4) {
            size_t generous = vstr->len + size + margin;
            if (generous <= new_alloc || generous >= SIZE_MAX / 2) {
                continue;
            }
            char *p = m_renew_maybe(char, vstr->buf, vstr->alloc, generous, true);
            if (p != nullptr) {
                vstr->buf = p;
                vstr->alloc = generous;
                return;
            }
        }
    }
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, new_alloc);
    vstr->alloc = new_alloc;
}

void vstr_hint_size(vstr_t *vstr, size_t size) { vstr_ensure_extra(vstr, size); }

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) {
    char *p = vstr_add_len(vstr, 1);
    *p = (char)b;
}

// Writes the UTF-8 form of c (1 to 4 bytes) to out and returns its length.
static size_t utf8_encode(unichar c, uint8_t *out) {
    if (c < 0x80) {
        out[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (uint8_t)(0xC0 | (c >> 6));
        out[1] = (uint8_t)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (uint8_t)(0xE0 | (c >> 12));
        out[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | (c >> 18));
    out[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (uint8_t)(0x80 | (c & 0x3F));
    return 4;
}

void vstr_add_char(vstr_t *vstr, unichar c) {
    if (c > 0x10FFFF) {
        // No UTF-8 form exists; writing one would break the valid-text invariant of str.
        sk_raise_ValueError(SK_ERROR_TEXT("code point out of range"));
    }
    uint8_t enc[4];
    size_t n = utf8_encode(c, enc);
    memcpy(vstr_add_len(vstr, n), enc, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) { vstr_add_strn(vstr, str, strlen(str)); }

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    // The source may be this buffer's own text, which growing can move.
    bool inside = vstr->buf != nullptr && str >= vstr->buf && str < vstr->buf + vstr->alloc;
    size_t offset = inside ? (size_t)(str - vstr->buf) : 0;
    vstr_ensure_extra(vstr, len);
    if (inside) {
        str = vstr->buf + offset;
    }
    memmove(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

// Opens a gap of n bytes at pos (clamped to the end) and returns a pointer to it.
static char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t byte_len) {
    size_t l = vstr->len;
    if (byte_pos > l) {
        byte_pos = l;
    }
    if (byte_len > 0) {
        vstr_ensure_extra(vstr, byte_len);
        memmove(vstr->buf + byte_pos + byte_len, vstr->buf + byte_pos, l - byte_pos);
        vstr->len += byte_len;
    }
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    char *s = vstr_ins_blank_bytes(vstr, byte_pos, 1);
    *s = (char)b;
}

// Inserts one byte, as the line editor expects: it feeds multi-byte characters one byte
// at a time.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) {
    char *s = vstr_ins_blank_bytes(vstr, char_pos, 1);
    *s = (char)chr;
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
        return;
    }
    memmove(vstr->buf, vstr->buf + bytes_to_cut, vstr->len - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) {
    vstr->len = len > vstr->len ? 0 : vstr->len - len;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    sk_print_t print = {vstr, sk_print_vstr_strn};
    va_list ap;
    va_start(ap, fmt);
    sk_vprintf(&print, fmt, ap);
    va_end(ap);
}
