// str.format and the % operator for str and bytes.
//
// Both write into a growable buffer through a print sink. Text stays valid
// UTF-8: widths and precisions count code points for str templates, and a
// character made from a number (%c, {:c}) is encoded as UTF-8.
#include <climits>

#include "py/objstr.h"

#include "py/runtime.h"

namespace {

// Expands templates into a vstr_t, with formatted values written through an sk_print_t sink bound
// to that buffer. For str.format, the helper isolates a field, resolves its argument, parses the
// spec into a field_format_t and dispatches on the kind of value; a spec with nested fields
// re-enters the helper with the same argument counter. The % operator reads its flags, width and
// precision directly from the template, and its result starts in a stack buffer, so it needs the
// spilling sink instead of this one. Both share print_text, encode_char and obj_as_str, which
// settle whether characters or bytes are counted.
inline sk_print_t vstr_sink(vstr_t *v) { return sk_print_t{v, sk_print_vstr_strn}; }

// A result buffer that starts in the caller's stack buffer (marked fixed) and moves to
// the heap once the text outgrows it: most results are short, and they then cost one
// exact allocation when they become a str instead of a buffer, its growth and its trim.
// Moves a stack-buffer result to the heap with room for at least extra more bytes.
void spill_to_heap(vstr_t *v, size_t extra) {
    size_t want = v->len + extra;
    // The first test catches wraparound of the sum, and the cap at half of SIZE_MAX keeps the
    // growth by half below from wrapping.
    if (want < extra || want > SIZE_MAX / 2) {
        m_malloc_fail(extra);
    }
    // Growing by half leaves room for later pieces: 120 bytes held plus 20 wanted gives 140 + 70 +
    // 16 = 226.
    want += want / 2 + 16;
    char *heap = m_new(char, want);
    memcpy(heap, v->buf, v->len);
    v->buf = heap;
    v->alloc = want;
    v->fixed_buf = false;
}

// Appends to a buffer that may still be the caller's stack array. A piece that fits, even exactly,
// is copied in place; the first one that does not fit moves the text to the heap, and after that
// vstr_add_strn deals with growth.
void spill_add(vstr_t *v, const char *str, size_t len) {
    if (len <= v->alloc - v->len) {
        memcpy(v->buf + v->len, str, len);
        v->len += len;
        return;
    }
    // The move has to come before vstr_add_strn, so that the stack array is never handed over as a
    // buffer to grow.
    if (v->fixed_buf) {
        spill_to_heap(v, len);
    }
    vstr_add_strn(v, str, len);
}


inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at *p (at most up to top) as a field width or precision.
int read_count(const char **p, const char *top) {
    // With no digit at *p the result is 0 and *p stays put, so a caller that must tell "absent"
    // from 0 checks for a digit first.
    int n = 0;
    while (*p < top && is_digit(**p)) {
        // Tested before the multiplication: n is at most 100000000 here, so the next value is at
        // most 1000000009 and still fits an int.
        if (n > 100000000) {
            sk_raise_ValueError(SK_ERROR_TEXT("too many decimal digits in format string"));
        }
        n = n * 10 + (**p - '0');
        ++*p;
    }
    return n;
}

// Writes len bytes of text (code points counted for str) truncated to prec
// characters when prec >= 0, padded to width.
void print_text(const sk_print_t *print, const uint8_t *data, size_t len, bool text, int prec, int flags, char fill,
                int width) {
    if (width <= 0 && prec < 0) {
        // Neither padded nor truncated: the characters need no counting.
        print->print_strn(print->data, (const char *)data, len);
        return;
    }
    // From here on len counts bytes and chars counts what the reader sees; for bytes data the two
    // stay equal.
    size_t chars = len;
    if (text) {
        chars = utf8_charlen(data, len);
        if (prec >= 0 && (size_t)prec < chars) {
            // Walks whole code points so the cut never splits one: "héllo" with prec 2 keeps "hé",
            // which is len 3 and chars 2.
            const uint8_t *p = data;
            for (int i = 0; i < prec; ++i) {
                p = utf8_next_char(p);
            }
            len = (size_t)(p - data);
            chars = (size_t)prec;
        }
    } else if (prec >= 0 && (size_t)prec < len) {
        len = (size_t)prec;
        chars = len;
    }
    // The pad is width minus characters; the sink counts bytes.
    if (width > 0) {
        // Adds the surplus bytes so the sink's byte count gives the right pad: "hé" in width 5
        // becomes width 6, and 6 - 3 bytes leaves 3 fill characters.
        width += (int)(len - chars);
    }
    sk_print_strn(print, (const char *)data, len, flags, fill, width);
}

// The UTF-8 form of code point c (str) or the byte c (bytes) into buf; returns
// its length.
size_t encode_char(sk_int_t c, bool is_bytes, char *buf) {
    // A bytes result takes the number as one raw byte, so 233 gives the single byte 0xE9, while a
    // str result gets the two-byte UTF-8 form.
    if (is_bytes) {
        if (c < 0 || c > 255) {
            sk_raise_OverflowError_varg(SK_ERROR_TEXT("%%c arg not in range(256)"));
        }
        buf[0] = (char)c;
        return 1;
    }
    if (c < 0 || c > 0x10ffff) {
        sk_raise_OverflowError_varg(SK_ERROR_TEXT("%%c arg not in range(0x110000)"));
    }
    // The vstr is laid over buf itself, so the encoded character lands in the caller's array. That
    // array must hold 4 bytes, the longest UTF-8 sequence.
    vstr_t v;
    vstr_init_fixed_buf(&v, 4, buf);
    vstr_add_char(&v, (unichar)c);
    return v.len;
}

// Prints o in the given kind into a fresh buffer and returns its text.
sk_obj_t obj_as_str(sk_obj_t o, sk_print_kind_t kind) {
    // A str is its own str() form and is returned without a copy. PRINT_REPR cannot take this path
    // because it adds quotes and escapes.
    if (kind == PRINT_STR && sk_obj_is_str(o)) {
        return o;
    }
    vstr_t v;
    sk_print_t print;
    vstr_init_print(&v, 16, &print);
    sk_obj_print_helper(&print, o, kind);
    return sk_obj_new_str_from_utf8_vstr(&v);
}

// Bools count as integers here, so they take numeric alignment and accept integer format codes.
inline bool is_int_like(sk_obj_t o) { return sk_obj_is_int(o) || sk_obj_is_bool(o); }

// Inserts the group separator into the integer digits of a float's text.
void group_float_digits(vstr_t *v, char sep) {
    size_t i = 0;
    // Skips a sign, and for text without digits such as "inf" runs to the end, which leaves digits
    // at 0 and the text unchanged.
    while (i < v->len && !is_digit(v->buf[i])) {
        ++i;
    }
    size_t end = i;
    while (end < v->len && is_digit(v->buf[end])) {
        ++end;
    }
    size_t digits = end - i;
    // Works from the right, so each insertion leaves the positions still to come unmoved:
    // "1234567" becomes "1234,567" at k = 3 and "1,234,567" at k = 6. Digits after the point or in
    // an exponent lie outside the run.
    for (size_t k = 3; k < digits; k += 3) {
        vstr_ins_byte(v, end - k, (uint8_t)sep);
    }
}

// ---------------------------------------------------------------- str.format

bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

// The test for 0 is needed because strchr also finds the terminating null of its search string.
bool is_format_type(char c) { return c != 0 && strchr("bcdeEfFgGnosxX%", c) != nullptr; }

// The parsed form of a format spec. Parts that were not given keep their own markers instead of
// defaults, because the defaults, such as the side to align to, depend on the kind of value and
// are picked later.
struct field_format_t {
    char fill;      // 0: not given; see fill_mb for a fill beyond ASCII
    char align;     // 0: not given
    char sign;      // 0, '+', '-', ' '
    bool alt;
    int width;      // -1: not given
    char sep;       // 0, ',' or '_'
    int precision;  // -1: not given
    char type;      // 0: not given
    const char *fill_mb;  // a fill character of several bytes (str templates), else null
    size_t fill_mb_len;
};

// Reads the parts in one pass in a fixed order, each of them optional. For ">08,.2f" it yields
// align '>', fill '0', width 8, sep ',', precision 2 and type 'f'. The text is bounded by top and
// needs no terminator.
field_format_t parse_field_format(const char *s, const char *top, bool is_bytes) {
    field_format_t f = {0, 0, 0, false, -1, 0, -1, 0, nullptr, 0};
    // The fill is one character: a whole code point in a str template.
    size_t fill_len = 1;
    if (!is_bytes && s < top && (uint8_t)*s >= 0x80) {
        fill_len = (size_t)(utf8_next_char((const uint8_t *)s) - (const uint8_t *)s);
    }
    // The character after a possible fill is tested first, because the fill may itself be an
    // alignment character: "<>5" means fill '<' and align '>', not align '<' followed by junk.
    if (s + fill_len < top && is_align(s[fill_len])) {
        if (fill_len == 1) {
            f.fill = s[0];
        } else {
            f.fill_mb = s;
            f.fill_mb_len = fill_len;
            // Gives the one-byte field a harmless value, which also keeps a later '0' from being
            // taken as the fill.
            f.fill = ' ';
        }
        f.align = s[fill_len];
        s += fill_len + 1;
    } else if (s < top && is_align(*s)) {
        f.align = *s++;
    }
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        f.sign = *s++;
    }
    if (s < top && *s == '#') {
        f.alt = true;
        ++s;
    }
    // The '0' is consumed in any case, but an explicit fill wins over it: "*<05" still pads with
    // '*'. An explicit alignment is kept too, so "<05" pads with zeros on the right.
    if (s < top && *s == '0') {
        // Zero padding; '=' alignment is chosen later, for numbers only.
        if (f.fill == 0) {
            f.fill = '0';
            if (f.align == 0) {
                f.align = '0';  // marker: numbers use '=', others the default
            }
        }
        ++s;
    }
    if (s < top && is_digit(*s)) {
        f.width = read_count(&s, top);
    }
    if (s < top && (*s == ',' || *s == '_')) {
        f.sep = *s++;
    }
    if (s < top && *s == '.') {
        ++s;
        // A point must be followed by a digit, since read_count would otherwise quietly return 0.
        if (s == top || !is_digit(*s)) {
            sk_raise_ValueError(SK_ERROR_TEXT("format specifier missing precision"));
        }
        f.precision = read_count(&s, top);
    }
    if (s < top && is_format_type(*s)) {
        f.type = *s++;
    }
    // Whatever the steps above did not consume is an error, which covers unknown letters as well
    // as parts in the wrong order.
    if (s != top) {
        sk_raise_ValueError(SK_ERROR_TEXT("invalid format specifier"));
    }
    return f;
}

// Takes the value only to name its type in the message.
SK_NORETURN void raise_unknown_code(char type, sk_obj_t arg) {
    sk_raise_ValueError_varg(SK_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             (qstr)sk_obj_get_type(arg)->name);
}

// Maps an alignment to print flags, where 0 means right-aligned. Without an alignment numbers go
// right and text goes left. The '0' marker from parse_field_format pads numbers after the sign but
// leaves text on the left, so "05" turns -7 into "-0007" and "ab" into "ab000".
int align_flags(char align, bool numeric) {
    switch (align) {
        case '<':
            return PRINT_FLAG_LEFT;
        case '^':
            return PRINT_FLAG_CENTER;
        case '=':
            return PRINT_FLAG_PAD_AFTER_SIGN;
        case '>':
            return 0;
        case '0':
            return numeric ? PRINT_FLAG_PAD_AFTER_SIGN : PRINT_FLAG_LEFT;
        default:
            return numeric ? 0 : PRINT_FLAG_LEFT;
    }
}

// A '-' asks for the default behaviour, a sign on negative numbers only, and so needs no flag.
int sign_flags(char sign) { return sign == '+' ? PRINT_FLAG_SIGN : sign == ' ' ? PRINT_FLAG_SPACE_SIGN : 0; }

// Prints a float, or an integer already converted to one by format_int. Without a separator
// sk_print_float does the padding itself; with one, padding has to wait until the separators are
// in. The arg parameter serves only the error message.
void format_float(const sk_print_t *print, sk_float_t f, const field_format_t &fmt, sk_obj_t arg) {
    char type = fmt.type;
    int flags = align_flags(fmt.align, true) | sign_flags(fmt.sign);
    switch (type) {
        case 0:
        case 'n':
            type = 'g';
            break;
        case '%':
            type = 'f';
            // Scales the value and leaves the '%' sign to the flag, so 0.25 prints as 25 followed
            // by '%'.
            f *= 100.0f;
            flags |= PRINT_FLAG_PERCENT;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            break;
        default:
            raise_unknown_code(type, arg);
    }
    char fill = fmt.fill ? fmt.fill : ' ';
    if (fmt.sep == 0) {
        sk_print_float(print, f, type, flags, fill, fmt.width, fmt.precision);
        return;
    }
    // Grouped digits: format without padding, group, then pad the whole text.
    vstr_t v;
    vstr_init(&v, 32);
    sk_print_t sink = vstr_sink(&v);
    // Width 0 and the reduced flags keep padding out of this text, since fill zeros would
    // otherwise be counted as digits and grouped.
    sk_print_float(&sink, f, type, flags & (PRINT_FLAG_SIGN | PRINT_FLAG_SPACE_SIGN | PRINT_FLAG_PERCENT), ' ', 0,
                   fmt.precision);
    group_float_digits(&v, fmt.sep);
    int width = fmt.width;
    const char *s = v.buf;
    size_t len = v.len;
    // Padding after the sign is done by hand: the sign goes out first and takes one column of the
    // width. With "*=10,.1f", -1234.5 prints '-', then "1,234.5" in width 9, giving "-**1,234.5".
    if ((flags & PRINT_FLAG_PAD_AFTER_SIGN) && len > 0 && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) {
        print->print_strn(print->data, s, 1);
        ++s;
        --len;
        --width;
    }
    sk_print_strn(print, s, len, flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER), fill, width);
    vstr_clear(&v);
}

// Picks the base and flags from the type code. The code 'c' prints a character, and the float
// codes hand the converted value to format_float, so both return before the checks on precision
// and separator that apply to integer digits.
void format_int(const sk_print_t *print, sk_obj_t arg, const field_format_t &fmt, bool is_bytes) {
    int base = 10;
    int base_char = 'a';
    int flags = align_flags(fmt.align, true) | sign_flags(fmt.sign);
    switch (fmt.type) {
        case 0:
        case 'd':
        case 'n':
            break;
        case 'x':
            base = 16;
            break;
        case 'X':
            base = 16;
            base_char = 'A';
            break;
        case 'b':
            base = 2;
            break;
        case 'o':
            base = 8;
            flags |= PRINT_FLAG_OCTAL_LETTER;
            break;
        case 'c': {
            char buf[4];
            size_t n = encode_char(sk_obj_get_int(arg), is_bytes, buf);
            // Keeps only the left and center flags, as a character has no sign to pad after.
            // Without an alignment it goes to the right, like the number it came from.
            print_text(print, (const uint8_t *)buf, n, !is_bytes, -1, flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER),
                       fmt.fill ? fmt.fill : ' ', fmt.width);
            return;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case '%':
            format_float(print, sk_obj_get_float(arg), fmt, arg);
            return;
        default:
            raise_unknown_code(fmt.type, arg);
    }
    if (fmt.precision >= 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("precision not allowed in integer format specifier"));
    }
    if (fmt.sep == ',' && base != 10) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("cannot specify ',' with '%c'"), fmt.type);
    }
    if (fmt.alt) {
        flags |= PRINT_FLAG_PREFIX;
    }
    // The separator character itself travels in the upper bits of the flags; when none was given
    // this adds nothing.
    flags |= (int)(uint8_t)fmt.sep << PRINT_FLAG_SEP_SHIFT;
    sk_print_sk_int(print, arg, base, base_char, flags, fmt.fill ? fmt.fill : ' ', fmt.width, 0);
}

// Formats one value by its fmt: integers, floats, then everything else as text.
void format_value(const sk_print_t *print, sk_obj_t arg, const field_format_t &f, bool is_bytes) {
    // Tested before the split by kind, so that "+s" and "+c" give this message for numbers too.
    // The later sign test handles text without a type code.
    if (f.sign != 0 && (f.type == 's' || f.type == 'c')) {
        sk_raise_ValueError(SK_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (is_int_like(arg)) {
        format_int(print, arg, f, is_bytes);
        return;
    }
    if (sk_obj_is_float(arg)) {
        format_float(print, sk_obj_get_float(arg), f, arg);
        return;
    }
    if (f.type != 0 && f.type != 's') {
        raise_unknown_code(f.type, arg);
    }
    if (f.align == '=') {
        sk_raise_ValueError(SK_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (f.sign != 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    bool text = !is_bytes;
    const uint8_t *data;
    size_t len;
    // A bytes value in a bytes template is copied raw and measured in bytes. Any other value goes
    // through its str() form, which is UTF-8, so its width and precision count code points even in
    // a bytes template.
    if (is_bytes && sk_obj_is_type(arg, &sk_type_bytes)) {
        data = (const uint8_t *)sk_obj_str_get_data_no_check(arg, &len);
    } else {
        arg = obj_as_str(arg, PRINT_STR);
        data = (const uint8_t *)sk_obj_str_get_data_no_check(arg, &len);
        text = true;
    }
    print_text(print, data, len, text, f.precision, align_flags(f.align, false), f.fill ? f.fill : ' ', f.width);
}

// Pads UTF-8 text to width characters with a fill of fill_len bytes.
void pad_with(const sk_print_t *print, const uint8_t *data, size_t len, int flags, const char *fill, size_t fill_len,
              int width) {
    size_t chars = utf8_charlen(data, len);
    size_t pad = width > 0 && (size_t)width > chars ? (size_t)width - chars : 0;
    size_t before = 0;
    if (flags & PRINT_FLAG_LEFT) {
        before = 0;
    } else if (flags & PRINT_FLAG_CENTER) {
        // An odd pad puts the extra fill on the right: 2 characters in width 5 get 1 before and 2
        // after.
        before = pad / 2;
    } else {
        before = pad;
        // The sign is already part of chars, so pad stays correct after it is written ahead of the
        // fill.
        if ((flags & PRINT_FLAG_PAD_AFTER_SIGN) && len > 0 && (data[0] == '-' || data[0] == '+' || data[0] == ' ')) {
            print->print_strn(print->data, (const char *)data, 1);
            ++data;
            --len;
        }
    }
    for (size_t k = 0; k < before; ++k) {
        print->print_strn(print->data, fill, fill_len);
    }
    print->print_strn(print->data, (const char *)data, len);
    for (size_t k = before; k < pad; ++k) {
        print->print_strn(print->data, fill, fill_len);
    }
}

// Finds the value a field name selects: an argument by position (automatic or
// manual numbering) or by keyword, then any .attribute and [key] accessors.
sk_obj_t resolve_field(const char *name, const char *top, int *arg_i, size_t n_args, const sk_obj_t *args,
                       sk_map_t *kwargs) {
    const char *p = name;
    while (p < top && *p != '.' && *p != '[') {
        ++p;
    }
    sk_obj_t arg;
    if (p == name) {
        // The counter holds the next automatic index, and -1 once a numbered field was used. It
        // lives with the caller, so the ban on mixing the two styles spans the whole template,
        // nested specs included.
        if (*arg_i < 0) {
            sk_raise_ValueError(
                SK_ERROR_TEXT("can't switch from manual to automatic field numbering"));
        }
        if ((size_t)*arg_i >= n_args) {
            sk_raise_IndexError(SK_ERROR_TEXT("tuple index out of range"));
        }
        arg = args[(*arg_i)++];
    } else {
        const char *q = name;
        while (q < p && is_digit(*q)) {
            ++q;
        }
        // Only a name made entirely of digits is a position; "0a" is looked up as a keyword.
        // Keyword fields leave the counter alone and may be mixed with either numbering style.
        if (q == p) {
            // A counter of 0 means no automatic field has been used yet, so numbering can still
            // turn manual.
            if (*arg_i > 0) {
                sk_raise_ValueError(
                    SK_ERROR_TEXT("can't switch from automatic to manual field numbering"));
            }
            *arg_i = -1;
            const char *d = name;
            int index = read_count(&d, p);
            if ((size_t)index >= n_args) {
                sk_raise_IndexError(SK_ERROR_TEXT("tuple index out of range"));
            }
            arg = args[index];
        } else {
            sk_obj_t key = sk_obj_new_str_trusted(name, (size_t)(p - name));
            sk_map_elem_t *e = kwargs == nullptr ? nullptr : sk_map_lookup(kwargs, key, SK_MAP_LOOKUP);
            if (e == nullptr) {
                sk_raise_type_arg(&sk_type_KeyError, key);
            }
            arg = e->value;
        }
    }
    // Applies accessors from left to right, each to the result of the one before, so "a[0].b"
    // takes item 0 of a and then its attribute b.
    while (p < top) {
        const char *q = p + 1;
        if (*p == '.') {
            while (q < top && *q != '.' && *q != '[') {
                ++q;
            }
            if (q == p + 1) {
                sk_raise_ValueError(SK_ERROR_TEXT("empty attribute in format string"));
            }
            arg = sk_load_attr(arg, qstr_from_strn(p + 1, (size_t)(q - p - 1)));
            p = q;
        } else {
            while (q < top && *q != ']') {
                ++q;
            }
            if (q == top) {
                sk_raise_ValueError(SK_ERROR_TEXT("missing ']' in format string"));
            }
            if (q == p + 1) {
                sk_raise_ValueError(SK_ERROR_TEXT("empty attribute in format string"));
            }
            const char *d = p + 1;
            while (d < q && is_digit(*d)) {
                ++d;
            }
            sk_obj_t key;
            // An all-digit key becomes an integer and anything else stays a str, so "[0]" indexes
            // a list while "[-1]" looks up the text "-1". The empty key was rejected above, so at
            // least one digit is present.
            if (d == q) {
                d = p + 1;
                key = SK_OBJ_NEW_SMALL_INT(read_count(&d, q));
            } else {
                key = sk_obj_new_str_trusted(p + 1, (size_t)(q - p - 1));
            }
            arg = sk_obj_subscr(arg, key, SK_SENTINEL_OBJ);
            p = q + 1;
            if (p < top && *p != '.' && *p != '[') {
                sk_raise_ValueError(SK_ERROR_TEXT("only '.' or '[' may follow ']' in format field specifier"));
            }
        }
    }
    return arg;
}

}  // namespace

void sk_print_spill_strn(void *data, const char *str, size_t len) { spill_add((vstr_t *)data, str, len); }

// Makes room for size more bytes ahead of several writes. A stack buffer that is too small moves
// to the heap at once, so the pieces that follow need no move of their own.
void sk_print_spill_hint(vstr_t *v, size_t size) {
    if (size <= v->alloc - v->len) {
        return;
    }
    if (v->fixed_buf) {
        spill_to_heap(v, size);
    } else {
        vstr_hint_size(v, size);
    }
}

// Appends the expansion of str up to top to out. It calls itself for fields inside a format spec,
// passing the same arg_i so that inner and outer fields draw from one sequence of arguments.
void sk_obj_str_format_helper(vstr_t *out, const char *str, const char *top, int *arg_i, size_t n_args,
                              const sk_obj_t *args, sk_map_t *kwargs, bool is_bytes) {
    // Nested specs recurse, so a deeply nested template must raise here rather than exhaust the C
    // stack.
    sk_cstack_check();
    sk_print_t print = vstr_sink(out);
    while (str < top) {
        const char *run = str;
        while (str < top && *str != '{' && *str != '}') {
            ++str;
        }
        if (str > run) {
            vstr_add_strn(out, run, (size_t)(str - run));
        }
        if (str == top) {
            break;
        }
        if (*str == '}') {
            if (str + 1 < top && str[1] == '}') {
                vstr_add_byte(out, '}');
                str += 2;
                continue;
            }
            sk_raise_ValueError(SK_ERROR_TEXT("single '}' encountered in format string"));
        }
        ++str;
        if (str < top && *str == '{') {
            vstr_add_byte(out, '{');
            ++str;
            continue;
        }

        // {name!conv:fmt}; brackets in the name may hold any character but ']'.
        const char *name = str;
        // A flag and not a depth: the first ']' ends the bracket however many '[' came before it,
        // and until then '}', '!' and ':' belong to the key.
        int bracket = 0;
        while (str < top) {
            char c = *str;
            if (c == '[') {
                bracket = 1;
            } else if (c == ']') {
                bracket = 0;
            } else if (!bracket && (c == '}' || c == '!' || c == ':')) {
                break;
            } else if (!bracket && c == '{') {
                sk_raise_ValueError(SK_ERROR_TEXT("unexpected '{' in field name"));
            }
            ++str;
        }
        const char *name_top = str;
        char conversion = 0;
        if (str < top && *str == '!') {
            ++str;
            if (str == top) {
                sk_raise_ValueError(SK_ERROR_TEXT("end of format while looking for conversion specifier"));
            }
            conversion = *str++;
            if (conversion != 'r' && conversion != 's') {
                sk_raise_ValueError_varg(SK_ERROR_TEXT("unknown conversion specifier %c"), conversion);
            }
            if (str < top && *str != ':' && *str != '}') {
                sk_raise_ValueError(SK_ERROR_TEXT("expected ':' after conversion specifier"));
            }
        }
        const char *fmt = nullptr;
        const char *fmt_top = nullptr;
        if (str < top && *str == ':') {
            fmt = ++str;
            int depth = 1;
            // Finds the brace that closes this field by counting the nested ones. The decrement
            // sits in the condition and so runs for each '}' met: in "{:{}}" depth goes 1, 2, 1, 0
            // and the spec is "{}".
            while (str < top) {
                if (*str == '{') {
                    ++depth;
                } else if (*str == '}' && --depth == 0) {
                    break;
                }
                ++str;
            }
            fmt_top = str;
        }
        // One check for every unclosed field, whether the text ran out in the name, after the
        // conversion or in the spec.
        if (str == top) {
            sk_raise_ValueError(SK_ERROR_TEXT("expected '}' before end of string"));
        }
        ++str;  // the closing brace

        // The value is resolved before the nested fields of its spec, which fixes the order of
        // automatic numbering: "{:{}}" takes argument 0 as the value and argument 1 as the width.
        sk_obj_t arg = resolve_field(name, name_top, arg_i, n_args, args, kwargs);

        if (fmt == nullptr) {
            sk_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            continue;
        }
        // After a conversion the value is text and follows the text rules: "{!s:5}" puts 42 on the
        // left of its field, while "{:5}" puts it on the right.
        if (conversion != 0) {
            arg = obj_as_str(arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        }

        // Nested fields in the fmt are replaced first.
        vstr_t fmt_buf;
        bool fmt_owned = false;
        if (memchr(fmt, '{', (size_t)(fmt_top - fmt)) != nullptr) {
            vstr_init(&fmt_buf, 16);
            fmt_owned = true;
            sk_obj_str_format_helper(&fmt_buf, fmt, fmt_top, arg_i, n_args, args, kwargs, is_bytes);
            // The buffer is read only after the call, since growing may have moved it.
            fmt = fmt_buf.buf;
            fmt_top = fmt_buf.buf + fmt_buf.len;
        }
        field_format_t f = parse_field_format(fmt, fmt_top, is_bytes);
        if (fmt_owned) {
            vstr_clear(&fmt_buf);
        }

        if (f.fill_mb == nullptr) {
            format_value(&print, arg, f, is_bytes);
            continue;
        }
        // A fill of several bytes: format without a width, then pad by characters.
        bool numeric = is_int_like(arg) || sk_obj_is_float(arg);
        // The copy below drops the alignment, which would hide this error, so the original spec is
        // passed once to have it reported.
        if (f.align == '=' && !numeric) {
            format_value(&print, arg, f, is_bytes);  // raises
        }
        field_format_t g = f;
        // Without width and alignment the text comes out bare, while sign, precision, separator
        // and type still apply; pad_with then adds the fill.
        g.width = -1;
        g.align = 0;
        g.fill_mb = nullptr;
        vstr_t tmp;
        vstr_init(&tmp, 16);
        sk_print_t tmp_print = vstr_sink(&tmp);
        format_value(&tmp_print, arg, g, is_bytes);
        pad_with(&print, (const uint8_t *)tmp.buf, tmp.len, align_flags(f.align, numeric), f.fill_mb,
                 f.fill_mb_len, f.width);
        vstr_clear(&tmp);
    }
}

// The template is args[0], so the helper gets the arguments from args[1] on and position 0 means
// the first real argument. Templates other than str or bytes are read through the buffer protocol,
// and the result has the template's own type.
sk_obj_t sk_obj_str_format(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    sk_obj_t pattern = sk_obj_str_native(args[0]);
    const sk_obj_type_t *type = sk_obj_get_type(pattern);
    const char *str;
    size_t len;
    if (sk_obj_is_str_or_bytes(pattern)) {
        str = sk_obj_str_get_data_no_check(pattern, &len);
    } else {
        sk_buffer_info_t bufinfo;
        sk_get_buffer_raise(pattern, &bufinfo, SK_BUFFER_READ);
        str = (const char *)bufinfo.buf;
        len = bufinfo.len;
    }
    vstr_t out;
    // Starts with the template's length plus some slack, as a guess that values take about as much
    // space as their fields.
    vstr_init(&out, len + 16);
    int arg_i = 0;
    sk_obj_str_format_helper(&out, str, str + len, &arg_i, n_args - 1, args + 1, kwargs, type != &sk_type_str);
    return sk_obj_new_str_type_from_vstr(type, &out);
}

// ---------------------------------------------------------------- the % operator

sk_obj_t sk_obj_str_modulo_format(sk_obj_t pattern, const char *str, size_t len, sk_obj_t rhs) {
    const bool is_bytes = !sk_obj_is_str(pattern);
    // Any right-hand side that is not a tuple counts as one argument, so "%s" % 5 works without a
    // tuple. A dict also stays available as that single argument, which lets a plain "%s" print
    // the whole dict.
    const sk_obj_t *args = &rhs;
    size_t n_args = 1;
    sk_obj_t dict = SK_NO_OBJ;
    if (sk_obj_is_type(rhs, &sk_type_tuple)) {
        sk_obj_t *items;
        sk_obj_tuple_get(rhs, &n_args, &items);
        args = items;
    } else if (sk_obj_is_dict_or_ordereddict(rhs)) {
        dict = rhs;
    }

    vstr_t out;
    char out_stack[128];
    vstr_init_fixed_buf(&out, sizeof(out_stack), out_stack);
    // Values must go through the spilling sink, because out begins as the fixed stack array and
    // may outgrow it in the middle of a value.
    sk_print_t print = {&out, sk_print_spill_strn};
    const char *const start = str;
    const char *const top = str + len;
    size_t arg_i = 0;
    // Hands out arguments strictly from left to right, so a '*' width and a '*' precision are
    // taken before the value: "%*d" with (5, 42) gives 42 in width 5.
    auto next_arg = [&]() -> sk_obj_t {
        if (arg_i >= n_args) {
            sk_raise_TypeError(SK_ERROR_TEXT("not enough arguments for format string"));
        }
        return args[arg_i++];
    };

    while (str < top) {
        const char *run = str;
        const char *pct = (const char *)memchr(str, '%', (size_t)(top - str));
        str = pct != nullptr ? pct : top;
        if (str > run) {
            spill_add(&out, run, (size_t)(str - run));
        }
        if (str == top) {
            break;
        }
        if (++str == top) {
            sk_raise_ValueError(SK_ERROR_TEXT("incomplete format"));
        }
        if (*str == '%') {
            spill_add(&out, "%", 1);
            ++str;
            continue;
        }
        sk_obj_t arg = SK_NO_OBJ;
        if (*str == '(') {
            if (dict == SK_NO_OBJ) {
                sk_raise_TypeError(SK_ERROR_TEXT("format requires a dict"));
            }
            const char *key = ++str;
            // Parentheses inside a key must balance, so "%(a(b))s" looks up "a(b)".
            int depth = 1;
            while (str < top) {
                if (*str == '(') {
                    ++depth;
                } else if (*str == ')' && --depth == 0) {
                    break;
                }
                ++str;
            }
            if (str == top) {
                sk_raise_ValueError(SK_ERROR_TEXT("incomplete format key"));
            }
            // The key takes the template's kind, so a bytes template looks up bytes keys.
            sk_obj_t k = sk_obj_new_str_of_type(is_bytes ? &sk_type_bytes : &sk_type_str, (const uint8_t *)key,
                                                (size_t)(str - key));
            arg = sk_obj_subscr(dict, k, SK_SENTINEL_OBJ);
            ++str;
        }
        int flags = 0;
        char fill = ' ';
        bool alt = false;
        // Flags may come in any order and may repeat. Because '0' is consumed here, "%05d" is the
        // zero flag followed by width 5.
        for (; str < top; ++str) {
            if (*str == '-') {
                flags |= PRINT_FLAG_LEFT;
            } else if (*str == '+') {
                flags |= PRINT_FLAG_SIGN;
            } else if (*str == ' ') {
                flags |= PRINT_FLAG_SPACE_SIGN;
            } else if (*str == '#') {
                alt = true;
            } else if (*str == '0') {
                flags |= PRINT_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        if (flags & PRINT_FLAG_LEFT) {
            // Left alignment pads after the text, never with zeros.
            flags &= ~PRINT_FLAG_PAD_AFTER_SIGN;
            fill = ' ';
        }
        int width = 0;
        if (str < top && *str == '*') {
            width = (int)sk_obj_get_int(next_arg());
            // A negative width from an argument means left alignment in the positive width, so -5
            // acts like "%-5d". The zero fill is dropped again because the check above ran before
            // this flag was set.
            if (width < 0) {
                flags |= PRINT_FLAG_LEFT;
                flags &= ~PRINT_FLAG_PAD_AFTER_SIGN;
                fill = ' ';
                // -INT_MIN is no int; a field that wide cannot be built either way.
                width = width == INT_MIN ? INT_MAX : -width;
            }
            ++str;
        } else {
            width = read_count(&str, top);
        }
        // -1 stands for no precision. A point without digits gives 0, because read_count returns 0
        // when it finds none.
        int prec = -1;
        if (str < top && *str == '.') {
            ++str;
            if (str < top && *str == '*') {
                prec = (int)sk_obj_get_int(next_arg());
                if (prec < 0) {
                    prec = 0;
                }
                ++str;
            } else {
                prec = read_count(&str, top);
            }
        }
        if (str == top) {
            sk_raise_ValueError(SK_ERROR_TEXT("incomplete format"));
        }
        // Still empty unless a "(key)" supplied the value; only then is no positional argument
        // consumed for it.
        if (arg == SK_NO_OBJ) {
            arg = next_arg();
        }
        char conv = *str++;
        switch (conv) {
            case 'c': {
                char buf[4];
                const uint8_t *d = (const uint8_t *)buf;
                size_t n;
                // True when the value and the template are of the same kind, str with str or bytes
                // with bytes. A str must then hold one code point, which may be several bytes
                // long, and a bytes value one byte.
                if (sk_obj_is_str_or_bytes(arg) && sk_obj_is_str(arg) != is_bytes) {
                    d = (const uint8_t *)sk_obj_str_get_data_no_check(arg, &n);
                    size_t chars = is_bytes ? n : utf8_charlen(d, n);
                    if (chars != 1) {
                        sk_raise_TypeError(SK_ERROR_TEXT("%%c requires int or char"));
                    }
                } else if (is_int_like(arg)) {
                    n = encode_char(sk_obj_get_int(arg), is_bytes, buf);
                } else {
                    sk_raise_TypeError(SK_ERROR_TEXT("%%c requires int or char"));
                }
                print_text(&print, d, n, !is_bytes, -1, flags & PRINT_FLAG_LEFT, ' ', width);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                if (sk_obj_is_float(arg)) {
                    arg = sk_obj_new_int_from_float(sk_obj_get_float(arg));
                } else if (!is_int_like(arg)) {
                    sk_raise_TypeError_varg(SK_ERROR_TEXT("%%%c format: a number is required, not %s"), conv,
                                            sk_obj_get_type_str(arg));
                }
                // Any flag, width or precision could change the text, so only the bare form may
                // skip sk_print_sk_int.
                if (sk_word_is_small_int(arg) && flags == 0 && width == 0 && prec < 0) {
                    // Plain %d of a machine int: the digits go straight into the result.
                    char buf[12];
                    char *end = buf + sizeof(buf);
                    char *p = sk_str_int_decimal(SK_OBJ_SMALL_INT_VALUE(arg), end);
                    spill_add(&out, p, (size_t)(end - p));
                    break;
                }
                // The absent precision, -1 in this function, is passed on as 0.
                sk_print_sk_int(&print, arg, 10, 'a', flags, fill, width, prec < 0 ? 0 : prec);
                break;
            case 'o':
            case 'x':
            case 'X': {
                if (!is_int_like(arg)) {
                    sk_raise_TypeError_varg(SK_ERROR_TEXT("%%%c format: an integer is required, not %s"), conv,
                                            sk_obj_get_type_str(arg));
                }
                int f = flags;
                // The '#' flag asks for a base prefix, and for octal also for its letter form.
                if (alt) {
                    f |= PRINT_FLAG_PREFIX | (conv == 'o' ? PRINT_FLAG_OCTAL_LETTER : 0);
                }
                sk_print_sk_int(&print, arg, conv == 'o' ? 8 : 16, conv == 'X' ? 'A' : 'a', f, fill, width,
                                prec < 0 ? 0 : prec);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                sk_print_float(&print, sk_obj_get_float(arg), conv, flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                const uint8_t *d;
                size_t n;
                bool text = true;
                // Bytes under %s in a bytes template are copied raw, with precision counted in
                // bytes. Every other case, including %r of bytes, prints text and counts code
                // points.
                if (conv == 's' && is_bytes && sk_obj_is_type(arg, &sk_type_bytes)) {
                    d = (const uint8_t *)sk_obj_str_get_data_no_check(arg, &n);
                    text = false;
                } else {
                    sk_obj_t s = obj_as_str(arg, conv == 'r' ? PRINT_REPR : PRINT_STR);
                    d = (const uint8_t *)sk_obj_str_get_data_no_check(s, &n);
                }
                print_text(&print, d, n, text, prec, flags & PRINT_FLAG_LEFT, ' ', width);
                break;
            }
            default: {
                // The conversion character was already stepped over, so p goes back to its first
                // byte. For a str template the whole code point is copied, at most 4 bytes, and
                // the zeroed fifth byte ends the string.
                const uint8_t *p = (const uint8_t *)str - 1;
                char cb[5] = {0};
                size_t cn = is_bytes || *p < 0x80 ? 1 : (size_t)(utf8_next_char(p) - p);
                memcpy(cb, p, cn);
                unichar c = is_bytes ? *p : utf8_get_char(p);
                // The reported position counts characters for str and bytes for bytes, matching
                // how the caller would index the template.
                size_t index = is_bytes ? (size_t)(p - (const uint8_t *)start)
                                        : sk_str_ptr_to_index((const uint8_t *)start, p);
                // A lone byte of 0x80 or above is not valid UTF-8, so the message shows '?' and
                // leaves the value to the hex code.
                if (is_bytes && c >= 0x80) {
                    cb[0] = '?';
                }
                sk_raise_ValueError_varg(SK_ERROR_TEXT("unsupported format character '%s' (0x%x) at index %d"), cb,
                                         (unsigned)c, (int)index);
            }
        }
    }
    // A single value that no conversion used is an error too, so "abc" % 5 raises, while an empty
    // tuple passes. A dict is exempt, since keyed lookups do not advance arg_i.
    if (arg_i != n_args && dict == SK_NO_OBJ) {
        sk_raise_TypeError(SK_ERROR_TEXT("not all arguments converted during string formatting"));
    }
    return sk_obj_new_str_type_from_vstr(is_bytes ? sk_obj_get_type(pattern) : &sk_type_str, &out);
}
