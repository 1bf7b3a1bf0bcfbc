// Fatal assertions of the object-model core: checks that stay on in release builds,
// because the conditions they guard (a corrupted heap, a Python-stack pointer out of
// range, a qstr number never issued) would otherwise turn into silent memory damage.
#pragma once

#include "py/skconfig.h"

// Writes the reason to the kernel log and stops the firmware.
SK_NORETURN SK_COLD void sk_fatal_error(const char *what);

#define SK_FATAL_ASSERT(cond, what) \
    do { \
        if (SK_UNLIKELY(!(cond))) { \
            sk_fatal_error(what); \
        } \
    } while (0)
