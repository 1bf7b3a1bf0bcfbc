// Exceptions: construction helpers, the error-number texts and the errno module.
#pragma once

#include <cstdarg>
#include "py/obj.h"

// Initialises a pre-made record (KeyboardInterrupt, ReloadException): no args,
// an empty traceback and no chaining.
void sk_obj_exception_initialize0(sk_obj_exception_t *exc, const sk_obj_type_t *type);
sk_obj_t sk_obj_new_exception_msg_vlist(const sk_obj_type_t *exc_type, sk_rom_error_text_t fmt, va_list args);

// The text for an error number (an object word): a compressed text decompressed
// into buf (if it fits len bytes), else the symbolic name, else null.
const char *sk_common_errno_to_str(sk_obj_t errno_val, char *buf, size_t len);
// The symbolic name of an error number, or the empty qstr.
qstr sk_errno_to_str(sk_obj_t errno_val);

extern const sk_obj_module_t sk_module_errno;
