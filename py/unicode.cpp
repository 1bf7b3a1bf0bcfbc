// UTF-8 helpers and ASCII character classes.
//
// Text inside str objects is always valid UTF-8 (utf8_check guards every entry from
// outside), so the decoding helpers do not re-validate.
#include "py/misc.h"

// ---------------------------------------------------------------- character classes
enum : uint8_t {
    FL_PRINT = 0x01,
    FL_SPACE = 0x02,
    FL_DIGIT = 0x04,
    FL_ALPHA = 0x08,
    FL_UPPER = 0x10,
    FL_LOWER = 0x20,
    FL_XDIGIT = 0x40,
};

static constexpr uint8_t class_of(unsigned c) {
    uint8_t f = 0;
    bool space = c == ' ' || (c >= 0x09 && c <= 0x0D);
    if ((c >= 0x21 && c <= 0x7E) || space) {
        f |= FL_PRINT;
    }
    if (space) {
        f |= FL_SPACE;
    }
    if (c >= '0' && c <= '9') {
        f |= FL_DIGIT | FL_XDIGIT;
    }
    if (c >= 'A' && c <= 'Z') {
        f |= FL_ALPHA | FL_UPPER;
    }
    if (c >= 'a' && c <= 'z') {
        f |= FL_ALPHA | FL_LOWER;
    }
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        f |= FL_XDIGIT;
    }
    return f;
}

struct char_table {
    uint8_t attr[128];
    constexpr char_table() : attr() {
        for (unsigned c = 0; c < 128; c++) {
            attr[c] = class_of(c);
        }
    }
};
static constexpr char_table ascii_class;

static inline bool has_class(unichar c, uint8_t f) { return c < 128 && (ascii_class.attr[c] & f) != 0; }

bool unichar_isspace(unichar c) { return has_class(c, FL_SPACE); }
bool unichar_isalpha(unichar c) { return has_class(c, FL_ALPHA); }
bool unichar_isprint(unichar c) { return has_class(c, FL_PRINT); }
bool unichar_isdigit(unichar c) { return has_class(c, FL_DIGIT); }
bool unichar_isxdigit(unichar c) { return has_class(c, FL_XDIGIT); }
bool unichar_isident(unichar c) { return has_class(c, FL_ALPHA | FL_DIGIT) || c == '_'; }
bool unichar_isalnum(unichar c) { return has_class(c, FL_ALPHA | FL_DIGIT); }
bool unichar_isupper(unichar c) { return has_class(c, FL_UPPER); }
bool unichar_islower(unichar c) { return has_class(c, FL_LOWER); }

unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + ('a' - 'A') : c; }
unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - ('a' - 'A') : c; }

int unichar_xdigit_value(unichar c) {
    if (c >= '0' && c <= '9') {
        return (int)(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return (int)(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return (int)(c - 'A' + 10);
    }
    return -1;
}

// ---------------------------------------------------------------- UTF-8
unichar utf8_get_char(const uint8_t *s) {
    unichar ord = *s++;
    if (!UTF8_IS_NONASCII((uint8_t)ord)) {
        return ord;
    }
    // Keep the value bits of the lead byte: drop its run of leading ones and the 0.
    ord &= 0x7F;
    for (unichar mask = 0x40; ord & mask; mask >>= 1) {
        ord &= ~mask;
    }
    while (UTF8_IS_CONT(*s)) {
        ord = (ord << 6) | (*s++ & 0x3F);
    }
    return ord;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    ++s;
    while (UTF8_IS_CONT(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_charlen(const uint8_t *str, size_t len) {
    // Every byte that is not a continuation byte (10xxxxxx) starts a character. Whole
    // words first: bit 7 of each byte of `cont` is set exactly for continuation bytes.
    size_t charlen = len;
    const uint8_t *top = str + len;
    while (top - str >= 2 * (ptrdiff_t)sizeof(uint32_t)) {
        uint32_t w[2];
        memcpy(w, str, sizeof(w));
        str += sizeof(w);
        if (((w[0] | w[1]) & 0x80808080u) == 0) {
            continue;  // ASCII only: no continuation bytes
        }
        uint32_t c0 = (w[0] & ~(w[0] << 1) & 0x80808080u) >> 7;
        uint32_t c1 = (w[1] & ~(w[1] << 1) & 0x80808080u) >> 7;
        charlen -= (size_t)(((c0 + c1) * 0x01010101u) >> 24);  // the eight 0/1 bytes summed
    }
    if (top - str >= (ptrdiff_t)sizeof(uint32_t)) {
        uint32_t w;
        memcpy(&w, str, sizeof(w));
        uint32_t cont = w & ~(w << 1) & 0x80808080u;
        charlen -= (size_t)(((cont >> 7) * 0x01010101u) >> 24);  // the four 0/1 bytes summed
        str += sizeof(w);
    }
    for (; str < top; ++str) {
        if (UTF8_IS_CONT(*str)) {
            --charlen;
        }
    }
    return charlen;
}

// Strict validation: besides the byte structure, rejects overlong forms (a code point
// encoded in more bytes than it needs), UTF-16 surrogates and values above 0x10FFFF.
// Each of these would break the one-text-one-encoding property that string comparison,
// hashing and interning rely on.
bool utf8_check(const uint8_t *p, size_t len) {
    const uint8_t *end = p + len;
    while (p < end) {
        // Runs of ASCII, the bulk of most text, pass eight bytes at a time.
        while (end - p >= 8) {
            uint32_t w[2];
            memcpy(w, p, sizeof(w));
            if (((w[0] | w[1]) & 0x80808080u) != 0) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        uint8_t c = *p++;
        if (c < 0x80) {
            continue;
        }
        size_t need;
        unichar min;
        unichar cp;
        if (c >= 0xC2 && c <= 0xDF) {  // 0xC0 and 0xC1 can only start overlong forms
            need = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {  // 0xF5 and above start values over 0x10FFFF
            need = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else {
            return false;  // a stray continuation byte or an invalid lead byte
        }
        if ((size_t)(end - p) < need) {
            return false;
        }
        for (size_t i = 0; i < need; i++) {
            uint8_t cc = *p++;
            if (!UTF8_IS_CONT(cc)) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}
