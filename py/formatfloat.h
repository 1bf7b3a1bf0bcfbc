// Single-precision floats to and from decimal text.
//
// Both directions are exact: text is read with one correct rounding (ties to
// even), and the shortest text of a float is the shortest decimal that reads
// back as the same float object word (a float object keeps the top 30 of its 32
// bits, so "the same" means equal in those 30 bits).
#pragma once

#include "py/skconfig.h"

// Formats f into buf (buf_size bytes, NUL included) and returns the length.
// fmt: 'e', 'f', 'g' or upper case. prec < 0 means 6; prec 99 with 'g' is the
// representation mode: the shortest text that reads back as the same float,
// in fixed notation for decimal exponents -4..15 and exponential otherwise.
// sign: '+' or ' ' for non-negative values, 0 for none. The text never exceeds
// the buffer; a fixed-notation text that would not fit is written in 'g' form
// with prec + 1 digits. A buffer of prec + 48 bytes always holds the full text.
int sk_format_float(sk_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// Reads a decimal number at str (digits with '_' separators, an optional
// fraction and an optional exponent; no sign) and stores the correctly rounded
// float in *result. Returns the position after the number, or null if the text
// there is no valid number (no digits, or an exponent without digits).
const char *sk_parse_float(const char *str, const char *top, sk_float_t *result);
