// Block moves for the statically linked simulator. This host's static C library carries
// only its plain i386 routines for memcpy and memmove, which move misaligned data a byte
// at a time and pay a string-instruction start-up on every short copy; the board's code
// copies many short texts and word arrays, so the image gets routines of its own (with
// 16-byte SSE2 moves). The board uses its own C library; sanitizer and shared builds keep
// the system's routines.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

// n < 16: two overlapping moves of the largest width that fits cover every length.
__attribute__((always_inline)) inline void move_short(unsigned char *d, const unsigned char *s, size_t n) {
    if (n >= 8) {
        uint64_t a, b;
        __builtin_memcpy(&a, s, 8);
        __builtin_memcpy(&b, s + n - 8, 8);
        __builtin_memcpy(d, &a, 8);
        __builtin_memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        __builtin_memcpy(&a, s, 4);
        __builtin_memcpy(&b, s + n - 4, 4);
        __builtin_memcpy(d, &a, 4);
        __builtin_memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
        unsigned char a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}

// n >= 16, copying upwards: safe when the destination does not start inside the source.
__attribute__((always_inline)) inline void move_up(unsigned char *d, const unsigned char *s, size_t n) {
    __m128i last = _mm_loadu_si128((const __m128i *)(s + n - 16));
    size_t i = 0;
    for (; i + 16 < n; i += 16) {
        _mm_storeu_si128((__m128i *)(d + i), _mm_loadu_si128((const __m128i *)(s + i)));
    }
    _mm_storeu_si128((__m128i *)(d + n - 16), last);
}

// n >= 16, copying downwards: for a destination above an overlapping source.
__attribute__((always_inline)) inline void move_down(unsigned char *d, const unsigned char *s, size_t n) {
    __m128i first = _mm_loadu_si128((const __m128i *)s);
    size_t i = n;
    for (; i > 16; i -= 16) {
        _mm_storeu_si128((__m128i *)(d + i - 16), _mm_loadu_si128((const __m128i *)(s + i - 16)));
    }
    _mm_storeu_si128((__m128i *)d, first);
}

}  // namespace

extern "C" {

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void *memcpy(void *dst, const void *src, size_t n) {
    unsigned char *d = (unsigned char *)dst;
    const unsigned char *s = (const unsigned char *)src;
    if (n < 16) {
        move_short(d, s, n);
    } else {
        move_up(d, s, n);
    }
    return dst;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void *memmove(void *dst, const void *src, size_t n) {
    unsigned char *d = (unsigned char *)dst;
    const unsigned char *s = (const unsigned char *)src;
    if (n < 16) {
        move_short(d, s, n);  // every byte is read before any is written
    } else if ((uintptr_t)d - (uintptr_t)s >= n) {
        move_up(d, s, n);  // the destination does not start inside the source
    } else {
        move_down(d, s, n);
    }
    return dst;
}

// The checked forms live in the same library objects as the plain ones, so they are
// given here too (otherwise a reference to one would bring the library's memcpy back).
[[noreturn]] void __chk_fail(void);

void *__memcpy_chk(void *dst, const void *src, size_t n, size_t dst_len) {
    if (n > dst_len) {
        __chk_fail();
    }
    return memcpy(dst, src, n);
}

void *__memmove_chk(void *dst, const void *src, size_t n, size_t dst_len) {
    if (n > dst_len) {
        __chk_fail();
    }
    return memmove(dst, src, n);
}
}
