// Build configuration of the interpreter core: machine word sizes and feature limits.
#pragma once

#include <cstddef>
#include <cstdint>

// The board is a 32-bit machine; the simulated board is built to match it exactly.
static_assert(sizeof(void *) == 4, "object words are 32 bits: build with -m32");
static_assert(sizeof(size_t) == 4, "size_t must be 32 bits");
static_assert(sizeof(intptr_t) == 4 && sizeof(int) == 4, "machine integers are 32 bits");
static_assert(sizeof(float) == 4, "floats are single precision");

typedef intptr_t sk_int_t;    // signed machine integer
typedef uintptr_t sk_uint_t;  // unsigned machine integer
typedef long long sk_longint_impl_t;
typedef float sk_float_t;     // the float type of the language is single precision
typedef uint32_t unichar;

#define SK_BYTES_PER_OBJ_WORD (4)
#define SK_BITS_PER_BYTE (8)

// Small integers hold 31 bits.
#define SK_SMALL_INT_MIN ((sk_int_t)(-0x40000000))
#define SK_SMALL_INT_MAX ((sk_int_t)0x3fffffff)
#define SK_SMALL_INT_FITS(n) ((((n) ^ ((n) << 1)) & (sk_int_t)0x80000000) == 0)
#define SK_SMALL_INT_POSITIVE_MASK (~(sk_uint_t)0xc0000000)

// Garbage-collected heap blocks.
#define SK_GC_BYTES_PER_BLOCK (16)
#define SK_GC_MARK_STACK_SIZE (64)

// Interpreter defaults (settings can change the first two).
#define SK_DEFAULT_PYSTACK_SIZE (2048)
#define SK_DEFAULT_HEAP_SIZE (8192)
#define SK_STACK_RESERVE (1024)

#define SK_READLINE_HIST_SIZE (8)
#define SK_ALLOC_PARSE_CHUNK_INIT (32)

#if defined(__GNUC__)
#define SK_NORETURN [[noreturn]]
#define SK_LIKELY(x) __builtin_expect(!!(x), 1)
#define SK_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define SK_NOINLINE __attribute__((noinline))
#define SK_COLD __attribute__((noinline, cold))
#define SK_ALWAYSINLINE inline __attribute__((always_inline))
#define SK_FALLTHROUGH [[fallthrough]];
#endif

#define SK_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define SK_ALIGN(x, a) (((x) + (a) - 1) & ~((a) - 1))
