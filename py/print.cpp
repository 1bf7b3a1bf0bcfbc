// Print sinks and the system formatter: padding, integers, floats, %q and %S.
#include "py/runtime.h"
#include "py/formatfloat.h"

// ---------------------------------------------------------------- sinks
static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    // Both console sinks carry nullptr as data, so it goes unused. The counts returned by the
    // printers are of the bytes handed to the sink, before a newline grows to two bytes.
    sk_hal_stdout_tx_strn_cooked(str, len);
}

const sk_print_t sk_plat_print = {nullptr, plat_print_strn};

// sys.stdout is the console's output stream, which writes through the same newline
// conversion; printing to it needs no stream object.
const sk_print_t sk_sys_stdout_print = {nullptr, plat_print_strn};

// Adds to the size_t behind data and never resets it, so the caller sets it to zero before the
// first piece.
void sk_print_counter_strn(void *data, const char *str, size_t len) {
    (void)str;
    *(size_t *)data += len;
}

// The length is explicit, so NUL bytes inside the text do not end it. sk_print_strn also compares
// a sink's function pointer with this one to recognise a vstr target.
void sk_print_vstr_strn(void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }

// ---------------------------------------------------------------- padding
static const char pad_spaces[] = "                ";
static const char pad_zeroes[] = "0000000000000000";
// The pattern lengths are taken as sizeof minus one, 16 characters; a miscounted literal stops the
// build here.
static_assert(sizeof(pad_spaces) == 17 && sizeof(pad_zeroes) == 17);

// Private to this file: the integer printer tells the padding that decimal digits are
// grouped by 3 (other bases by 4), for numbers too short to show a separator.
enum : int { PRINT_FLAG_GROUP_BY_3 = 1 << 17 };

// Writes n characters of a periodic pattern starting at phase `phase`, in chunks.
static int print_pattern(const sk_print_t *print, const char *pattern, size_t pattern_len, size_t period, size_t phase,
                         size_t n) {
    int total = (int)n;
    while (n > 0) {
        // Each piece runs from the phase to the end of the pattern, so pattern_len must be a
        // multiple of period for the next piece to stay in step. With pattern length 16, period 4,
        // phase 1 and n = 20, the pieces are 15 and 5 characters and the second starts at phase 0.
        size_t chunk = pattern_len - phase;
        if (chunk > n) {
            chunk = n;
        }
        print->print_strn(print->data, pattern + phase, chunk);
        n -= chunk;
        phase = (phase + chunk) % period;
    }
    return total;
}

int sk_print_str(const sk_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// Splits the padding into left and right, picks a repeating pattern for the fill, then writes
// padding, text, padding. len and width count bytes. The result is the number of bytes written,
// which exceeds width when the text is longer or a grouped field gains a zero.
int sk_print_strn(const sk_print_t *print, const char *str, size_t len, int flags, char fill, int width) {
    int pad = width - (int)len;
    if (pad < 0 || width < 0) {
        pad = 0;
    }
    int left_pad = 0;
    int right_pad = 0;
    if (pad > 0) {
        // Centring is tested first and so wins over left alignment. The odd character goes to the
        // right: a pad of 5 becomes 2 and 3.
        if (flags & PRINT_FLAG_CENTER) {
            left_pad = pad / 2;
            right_pad = pad - left_pad;
        } else if (flags & PRINT_FLAG_LEFT) {
            right_pad = pad;
        } else {
            left_pad = pad;
        }
    }

    const char *pattern;
    size_t pattern_len;
    size_t period;
    size_t phase = 0;
    char group_pattern[16];
    // The separator character sits in bits 9 to 16 of flags, and 0 means no grouping.
    // PRINT_FLAG_GROUP_BY_3 is bit 17, just above the mask, so it cannot leak into sep.
    char sep = PRINT_FLAG_SEP(flags);
    if (fill == 0 || fill == ' ') {
        pattern = pad_spaces;
        pattern_len = period = sizeof(pad_spaces) - 1;
    } else if (fill == '0' && (sep == 0 || left_pad == 0)) {
        pattern = pad_zeroes;
        pattern_len = period = sizeof(pad_zeroes) - 1;
    } else if (fill == '0') {
        // The padding continues the grouping of the number: counted from the end of the
        // field, every period-th character is the separator. The period is read from the
        // number itself (distance of its last separator from the end); a number too
        // short to have one uses its base's group size: 3 digits with ',', 4 with '_'
        // unless the printer said decimal.
        period = (flags & PRINT_FLAG_GROUP_BY_3) || sep == ',' ? 4 : 5;
        // In "1,234" the last separator is at index 1 of 5, so the period is 4: three digits and
        // the separator.
        for (size_t i = len; i-- > 0;) {
            if (str[i] == sep) {
                period = len - i;
                break;
            }
        }
        // A separator in the last place would give period 1, and one more than 16 characters from
        // the end would not fit group_pattern; both fall back to 4.
        if (period < 2 || period > sizeof(group_pattern)) {
            period = 4;
        }
        // Cut down to whole periods, as print_pattern needs: 16 for period 4, 15 for period 5.
        pattern_len = sizeof(group_pattern) / period * period;
        for (size_t i = 0; i < pattern_len; i++) {
            group_pattern[i] = (i + 1) % period == 0 ? sep : '0';
        }
        pattern = group_pattern;
        size_t field = (size_t)left_pad + len;
        // For "1,234" in width 8 the field is a multiple of 4, so it grows to 9 and prints as
        // "0,001,234", one wider than asked.
        if (field % period == 0) {
            // The field would begin with a separator: one more zero instead.
            left_pad++;
            field++;
        }
        // Picks the start that puts a separator a whole number of periods before the end of the
        // field. "1,234" in width 10 has 5 places to fill and 10 % 4 = 2, so the phase is (8 - 1 -
        // 2) % 4 = 1; "000," read from there gives "00,00", and the field is "00,001,234".
        phase = (2 * period - 1 - field % period) % period;
    } else {
        // Points at this call's own parameter, which outlives the padding calls below. With a
        // pattern of one character, such a fill reaches the sink one character at a time.
        pattern = &fill;
        pattern_len = period = 1;
    }

    // A text sink is asked for the whole field at once: a field wider than the memory
    // fails before anything is written instead of after growing the text piece by piece.
    if (pad > 0 && print->print_strn == sk_print_vstr_strn) {
        vstr_hint_size((vstr_t *)print->data, (size_t)left_pad + len + (size_t)right_pad);
    } else if (pad > 0 && print->print_strn == sk_print_spill_strn) {
        sk_print_spill_hint((vstr_t *)print->data, (size_t)left_pad + len + (size_t)right_pad);
    }

    int total = 0;
    if (left_pad > 0) {
        total += print_pattern(print, pattern, pattern_len, period, phase, (size_t)left_pad);
    }
    if (len > 0) {
        print->print_strn(print->data, str, len);
        total += (int)len;
    }
    if (right_pad > 0) {
        // Both sides are padded only in a centred field, so that is the case that gets here with
        // the grouped pattern.
        if (pattern == group_pattern) {
            pattern = pad_zeroes;  // trailing zeros have no digits to line up with
            pattern_len = period = sizeof(pad_zeroes) - 1;
        }
        total += print_pattern(print, pattern, pattern_len, period, 0, (size_t)right_pad);
    }
    return total;
}

// ---------------------------------------------------------------- machine integers
// Digits are produced from the end of a 16-byte buffer: enough for 32 bits in base 10
// or 16 with a sign or prefix.
static int print_int(const sk_print_t *print, sk_uint_t x, bool is_signed, int base, int base_char, int flags,
                     char fill, int width) {
    char sign = 0;
    if (is_signed) {
        if ((sk_int_t)x < 0) {
            sign = '-';
            // Negating the unsigned value also gives the right magnitude for the most negative
            // word: with 32 bits, 0x80000000 stays 0x80000000, which prints as 2147483648.
            x = -x;
        } else if (flags & PRINT_FLAG_SIGN) {
            sign = '+';
        } else if (flags & PRINT_FLAG_SPACE_SIGN) {
            sign = ' ';
        }
    }
    char buf[16];
    char *b = buf + sizeof(buf);
    // The body runs once even for 0, which therefore prints as "0". The loop bound keeps the first
    // byte of buf free for a sign.
    do {
        unsigned c = (unsigned)(x % (sk_uint_t)base);
        x /= (sk_uint_t)base;
        *--b = (char)(c >= 10 ? c - 10 + base_char : c + '0');
    } while (x != 0 && b > buf + 1);

    int len = 0;
    if (sign) {
        // With "%05d" and -42 the "-" goes out alone and the digits are padded to the remaining 4,
        // giving "-0042". Padding the joined text would put the zeros before the sign.
        if (flags & PRINT_FLAG_PAD_AFTER_SIGN) {
            // The sign goes first; the digits are padded to the rest of the width.
            len += sk_print_strn(print, &sign, 1, 0, 0, 1);
            width--;
        } else {
            *--b = sign;
        }
    }
    len += sk_print_strn(print, b, (size_t)(buf + sizeof(buf) - b), flags, fill, width);
    return len;
}

// ---------------------------------------------------------------- integer objects
int sk_print_sk_int(const sk_print_t *print, sk_obj_t x, int base, int base_char, int flags, char fill, int width,
                    int prec) {
    if (!sk_obj_is_int(x)) {
        // bool and anything else convertible; TypeError otherwise.
        x = SK_OBJ_NEW_SMALL_INT(sk_obj_get_int(x));
    }
    // With zero fill and right alignment, precision and width ask for the same thing, leading
    // zeros, so the larger becomes the width and the separate precision step below is switched
    // off.
    if ((flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER)) == 0 && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    // Holds the longest prefix exactly: a sign, "0x" and the terminator.
    char prefix_buf[4];
    char *prefix = prefix_buf;
    // Only non-negative numbers get a sign in the prefix; the "-" of a negative one comes with the
    // formatted digits.
    bool non_negative = sk_word_is_small_int(x) ? SK_OBJ_SMALL_INT_VALUE(x) >= 0 : sk_obj_int_sign(x) >= 0;
    if (non_negative) {
        if (flags & PRINT_FLAG_SIGN) {
            *prefix++ = '+';
        } else if (flags & PRINT_FLAG_SPACE_SIGN) {
            *prefix++ = ' ';
        }
    }
    if (flags & PRINT_FLAG_PREFIX) {
        if (base == 2) {
            *prefix++ = '0';
            *prefix++ = (char)(base_char + 'b' - 'a');
        } else if (base == 8) {
            *prefix++ = '0';
            // Without this flag the octal prefix is a bare "0": 8 prints as "010", and with it as
            // "0o10".
            if (flags & PRINT_FLAG_OCTAL_LETTER) {
                *prefix++ = (char)(base_char + 'o' - 'a');
            }
        } else if (base == 16) {
            *prefix++ = '0';
            *prefix++ = (char)(base_char + 'x' - 'a');
        }
    }
    *prefix = '\0';
    int prefix_len = (int)(prefix - prefix_buf);

    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char comma = PRINT_FLAG_SEP(flags);

    // A precision of 0 or 1 asks for no extra zeros. A larger one puts zeros between sign and
    // digits, so the bare digits are needed separately.
    if (prec > 1) {
        flags |= PRINT_FLAG_PAD_AFTER_SIGN;
    }
    char sign = '\0';
    char *str;
    if (flags & PRINT_FLAG_PAD_AFTER_SIGN) {
        // The padding goes between sign/prefix and digits: format the bare digits.
        str = sk_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, nullptr, (char)base_char, comma);
        if (*str == '-') {
            sign = *str++;
            fmt_size--;
        }
    } else {
        // Sign and prefix become part of the text here, so padding lands outside them: "+42" in
        // width 6 gives "   +42".
        str = sk_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, prefix_buf, (char)base_char, comma);
    }

    int spaces_before = 0;
    int spaces_after = 0;
    if (prec > 1) {
        // The number is zero-padded to prec digits; that field is aligned in width.
        int prec_width = (int)fmt_size;
        if (prec_width < prec) {
            prec_width = prec;
        }
        if (flags & PRINT_FLAG_PAD_AFTER_SIGN) {
            if (sign) {
                prec_width++;
            }
            prec_width += prefix_len;
        }
        if (prec_width < width) {
            if (flags & PRINT_FLAG_LEFT) {
                spaces_after = width - prec_width;
            } else {
                spaces_before = width - prec_width;
            }
        }
        fill = '0';
        // The spaces now do the left alignment; leaving the flag set would put the zeros after the
        // digits.
        flags &= ~PRINT_FLAG_LEFT;
    }

    int len = 0;
    if (spaces_before) {
        len += sk_print_strn(print, "", 0, 0, ' ', spaces_before);
    }
    if (flags & PRINT_FLAG_PAD_AFTER_SIGN) {
        if (sign) {
            len += sk_print_strn(print, &sign, 1, 0, 0, 1);
            width--;
        }
        if (prefix_len) {
            len += sk_print_strn(print, prefix_buf, (size_t)prefix_len, 0, 0, 1);
            width -= prefix_len;
        }
    }
    // From here the width covers the digits alone, as the spaces around the number are counted
    // separately.
    if (prec > 1) {
        width = prec;
    }
    // Tells the padding that decimal groups have 3 digits even when the separator is "_": 42 in
    // width 6 with zero fill gives "00_042".
    len += sk_print_strn(print, str, fmt_size, base == 10 ? flags | PRINT_FLAG_GROUP_BY_3 : flags, fill, width);
    if (spaces_after) {
        len += sk_print_strn(print, "", 0, 0, ' ', spaces_after);
    }
    // The formatter may have replaced buf with a larger block. str can point past its start, so
    // buf is what gets compared and freed.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return len;
}

// ---------------------------------------------------------------- floats
int sk_print_float(const sk_print_t *print, sk_float_t f, char fmt, int flags, char fill, int width, int prec) {
    // Room for ".0" or "%" after the longest conversion.
    char buf[33];
    char sign = '\0';
    if (flags & PRINT_FLAG_SIGN) {
        sign = '+';
    } else if (flags & PRINT_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    int len = sk_format_float(f, buf, sizeof(buf) - 3, fmt, prec, sign);
    if (len < 0) {
        len = 0;
    } else if (len > (int)sizeof(buf) - 4) {
        // At most 29 characters are kept, which leaves room in the 33 bytes for ".0", "%" and the
        // terminator.
        len = (int)sizeof(buf) - 4;
    }
    buf[len] = '\0';
    // An exponent, or the "n" of "inf" and "nan", also rules out the ".0": "5" becomes "5.0" but
    // "1e+20" stays. strpbrk relies on the terminator stored just above.
    if ((flags & PRINT_FLAG_FORCE_POINT) && strpbrk(buf, ".eEnN") == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    if (flags & PRINT_FLAG_PERCENT) {
        buf[len++] = '%';
    }
    buf[len] = '\0';

    char *s = buf;
    int chrs = 0;
    // "+", "-" and space all sort below "0" in ASCII, so this finds a leading sign. -1.5 with zero
    // fill in width 7 prints "-", then "0001.5".
    if ((flags & PRINT_FLAG_PAD_AFTER_SIGN) && len > 0 && buf[0] < '0') {
        chrs += sk_print_strn(print, buf, 1, 0, 0, 1);
        s++;
        len--;
        width--;
    }
    chrs += sk_print_strn(print, s, (size_t)len, flags, fill, width);
    return chrs;
}

// ---------------------------------------------------------------- the formatter
int sk_printf(const sk_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = sk_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

// The text printed for a string argument, limited to the precision.
static int print_limited(const sk_print_t *print, const char *str, size_t len, int prec, int flags, char fill,
                         int width) {
    // A negative precision means that none was given, and the text is printed whole.
    if (prec >= 0 && (size_t)prec < len) {
        len = (size_t)prec;
    }
    return sk_print_strn(print, str, len, flags, fill, width);
}

int sk_vprintf(const sk_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        {
            const char *f = fmt;
            while (*f != '\0' && *f != '%') {
                ++f;
            }
            // Plain text up to the next "%" goes to the sink in one piece.
            if (f > fmt) {
                print->print_strn(print->data, fmt, (size_t)(f - fmt));
                chrs += (int)(f - fmt);
                fmt = f;
            }
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt;  // past '%'

        int flags = 0;
        char fill = ' ';
        // Flags may come in any order and may repeat. "0" sets both the fill and the sign
        // handling, so zeros follow the sign.
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= PRINT_FLAG_LEFT;
            } else if (*fmt == '+') {
                flags |= PRINT_FLAG_SIGN;
            } else if (*fmt == ' ') {
                flags |= PRINT_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PRINT_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }

        int width = 0;
        if (*fmt == '*') {
            width = va_arg(args, int);
            ++fmt;
        } else {
            for (; '0' <= *fmt && *fmt <= '9'; ++fmt) {
                width = width * 10 + *fmt - '0';
            }
        }

        // Stays -1 when the directive has no "."; a "." without digits means 0, and a negative "*"
        // value is raised to 0 as well.
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                for (; '0' <= *fmt && *fmt <= '9'; ++fmt) {
                    prec = prec * 10 + *fmt - '0';
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }

        if (*fmt == 'l') {
            ++fmt;  // machine words and longs are the same size
        }

        // The format ended inside a directive. Leaving here keeps the step at the end of the loop
        // from moving past the terminator; "100%" prints "100".
        if (*fmt == '\0') {
            break;
        }

        switch (*fmt) {
            case 'b':
                // bool and char arguments arrive as int, because variadic calls promote them.
                if (va_arg(args, int)) {
                    chrs += sk_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += sk_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += sk_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *str = (const char *)qstr_data(q, &len);
                chrs += print_limited(print, str, len, prec, flags, fill, width);
                break;
            }
            case 'S': {
                sk_rom_error_text_t msg = va_arg(args, sk_rom_error_text_t);
                size_t n = decompress_length(msg);
                char text[n];
                decompress(msg, text);
                // The length from decompress_length includes the terminator, which is not printed.
                chrs += print_limited(print, text, n - 1, prec, flags, fill, width);
                break;
            }
            case 's': {
                const char *str = va_arg(args, const char *);
                if (str == nullptr) {
                    chrs += print_limited(print, "(null)", 6, prec, flags, fill, width);
                } else {
                    // With a precision, no more than that many bytes are examined, so the text
                    // needs no terminator within them.
                    size_t len = prec >= 0 ? strnlen(str, (size_t)prec) : strlen(str);
                    chrs += sk_print_strn(print, str, len, flags, fill, width);
                }
                break;
            }
            case 'd':
                // The cast keeps the sign bits, and print_int reads them back as a signed word.
                chrs += print_int(print, (sk_uint_t)va_arg(args, int), true, 10, 'a', flags, fill, width);
                break;
            case 'u':
                chrs += print_int(print, va_arg(args, unsigned int), false, 10, 'a', flags, fill, width);
                break;
            case 'x':
                chrs += print_int(print, va_arg(args, unsigned int), false, 16, 'a', flags, fill, width);
                break;
            case 'X':
                chrs += print_int(print, va_arg(args, unsigned int), false, 16, 'A', flags, fill, width);
                break;
            case 'p':
            case 'P': {
                // "0x" is a piece of its own, padded like the digits.
                sk_uint_t v = (sk_uint_t)(uintptr_t)va_arg(args, void *);
                chrs += sk_print_strn(print, "0x", 2, flags, fill, width);
                chrs += print_int(print, v, false, 16, *fmt == 'p' ? 'a' : 'A', flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                double d = va_arg(args, double);
                chrs += sk_print_float(print, (sk_float_t)d, *fmt, flags, fill, width, prec);
                break;
            }
            case '%':
                // Flags, width and precision are parsed but have no effect on a literal percent
                // sign.
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            default:
                // Not a directive of this formatter: show it rather than guess at the
                // argument list.
                print->print_strn(print->data, fmt - 1, 2);
                chrs += 2;
                break;
        }
        ++fmt;
    }
    return chrs;
}

int sk_cprintf(const sk_print_t *print, sk_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int ret = sk_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return ret;
}

int sk_vcprintf(const sk_print_t *print, sk_rom_error_text_t compressed_fmt, va_list args) {
    // The expanded format lives on the C stack until sk_vprintf returns, so no heap is needed for
    // it.
    char fmt[decompress_length(compressed_fmt)];
    decompress(compressed_fmt, fmt);
    return sk_vprintf(print, fmt, args);
}
