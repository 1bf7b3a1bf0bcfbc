// Compressed message texts. Every user-visible message is written in the source as
// SK_ERROR_TEXT("...") and stored compressed; the macro finds its compressed form
// at compile time in the generated catalogue.
#pragma once

#include "py/obj.h"

// A compressed message: byte 0 is the decompressed length, then the code bits.
void sk_compressed_missing(const char *text);  // never defined: see below

namespace sk_compress_detail {
constexpr uint32_t fnv(const char *s) {
    uint32_t h = 2166136261u;
    while (*s) {
        h = (h ^ (uint8_t)*s++) * 16777619u;
    }
    return h;
}
constexpr bool streq(const char *a, const char *b) {
    while (*a && *a == *b) {
        ++a, ++b;
    }
    return *a == *b;
}
}  // namespace sk_compress_detail

#include "genhdr/compressed.generated.h"

// The catalogue is sorted by hash; the lookup is evaluated by the compiler.
consteval sk_rom_error_text_t sk_compressed_find(const char *text) {
    uint32_t h = sk_compress_detail::fnv(text);
    size_t lo = 0, hi = SK_COMPRESSED_COUNT;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (sk_compressed_index[mid].hash < h) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    for (size_t i = lo; i < SK_COMPRESSED_COUNT && sk_compressed_index[i].hash == h; ++i) {
        if (sk_compress_detail::streq(sk_compressed_index[i].text, text)) {
            return sk_compressed_data + sk_compressed_index[i].offset;
        }
    }
    // Not in the catalogue: the generator has not seen this text yet. Rebuilding
    // regenerates the catalogue; this branch makes the constant evaluation fail.
    sk_compressed_missing(text);
    return nullptr;
}
#define SK_ERROR_TEXT(x) (sk_compressed_find(x))

size_t decompress_length(sk_rom_error_text_t message);
char *decompress(sk_rom_error_text_t message, char *buffer);
