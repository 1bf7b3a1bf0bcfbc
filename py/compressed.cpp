// Decoder of the compressed message texts (see tools/gen_compress.py).
#include "py/compressed.h"
#include "py/qstr.h"

namespace {

// Bits come out of each byte from the most significant down, so successive bits build a code by
// doubling and adding.
struct bit_reader {
    const uint8_t *p;
    unsigned bit = 0;  // bits consumed
    unsigned next() {
        unsigned b = (p[bit >> 3] >> (7 - (bit & 7))) & 1;
        ++bit;
        return b;
    }
};

// Appends the UTF-8 form of code point c; stops at the end of the buffer.
char *put_char(char *out, char *end, unsigned c) {
    if (c < 0x80) {
        if (out < end) {
            *out++ = (char)c;
        }
    } else if (out + 1 < end) {
        *out++ = (char)(0xC0 | (c >> 6));
        *out++ = (char)(0x80 | (c & 0x3F));
    }
    return out;
}

// Splits the symbols from 128 up: the first total_words() of them select dictionary words, those
// above stand for themselves as code points.
constexpr unsigned total_words() {
    unsigned n = 0;
    for (uint8_t c : sk_compress_wlencount) {
        n += c;
    }
    return n;
}

}  // namespace

// The extra byte holds the terminating zero that decompress writes.
size_t decompress_length(sk_rom_error_text_t message) {
    return (size_t)message[0] + 1;
}

// The buffer must hold decompress_length(message) bytes. The length counts output bytes, not
// symbols, and is what ends the loop.
char *decompress(sk_rom_error_text_t message, char *buffer) {
    size_t n = message[0];
    char *out = buffer;
    char *end = buffer + n;
    bit_reader br{message + 1};
    while (out < end) {
        unsigned code = 0, limit = 0, index = 0, k = 0;
        // Canonical prefix code: sk_compress_lengths[k] counts the codes of k + 1 bits. With
        // counts 1 and 2 at k = 1 and 2, bits 011 give code 3, limit 4 and index 3, so
        // sk_compress_values[2].
        for (;;) {
            code = 2 * code + br.next();
            ++k;
            if (code < limit || k >= SK_ARRAY_SIZE(sk_compress_lengths)) {
                break;
            }
            limit = 2 * limit + sk_compress_lengths[k];
            index += sk_compress_lengths[k];
        }
        unsigned sym = sk_compress_values[index + code - limit];
        if (sym == 1) {
            unsigned q = 0;
            for (int i = 0; i < SK_COMPRESS_QSTR_BITS; ++i) {
                q = 2 * q + br.next();
            }
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            while (len-- && out < end) {
                *out++ = (char)*data++;
            }
        } else if (sym >= 128 && sym - 128 < total_words()) {
            unsigned w = sym - 128;
            const uint8_t *pos = sk_compress_words;
            size_t wlen = 2;
            // Words are packed by length without separators. If three have two letters, w = 4
            // skips 6 bytes and becomes entry 1 of the three-letter group.
            for (unsigned group = 0; group < SK_ARRAY_SIZE(sk_compress_wlencount); ++group, ++wlen) {
                if (w < sk_compress_wlencount[group]) {
                    pos += w * wlen;
                    for (size_t i = 0; i < wlen; ++i) {
                        out = put_char(out, end, pos[i]);
                    }
                    break;
                }
                w -= sk_compress_wlencount[group];
                pos += sk_compress_wlencount[group] * wlen;
            }
        } else {
            out = put_char(out, end, sym);
        }
    }
    *out = 0;
    return buffer;
}
