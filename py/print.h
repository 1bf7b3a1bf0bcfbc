// Print sinks and the system formatter.
#pragma once

#include <cstdarg>
#include "py/obj.h"

enum : int {
    PRINT_FLAG_LEFT = 0x001,
    PRINT_FLAG_SIGN = 0x002,
    PRINT_FLAG_SPACE_SIGN = 0x004,
    PRINT_FLAG_PREFIX = 0x008,
    PRINT_FLAG_PAD_AFTER_SIGN = 0x010,
    PRINT_FLAG_CENTER = 0x020,
    PRINT_FLAG_PERCENT = 0x040,
    PRINT_FLAG_OCTAL_LETTER = 0x080,
    PRINT_FLAG_FORCE_POINT = 0x100,
};
#define PRINT_FLAG_SEP_SHIFT (9)
#define PRINT_FLAG_SEP(flags) ((char)(((flags) >> PRINT_FLAG_SEP_SHIFT) & 0xff))

// Console standard output with LF turned into CR LF.
extern const sk_print_t sk_plat_print;
// The interpreter's sys.stdout stream.
extern const sk_print_t sk_sys_stdout_print;
// A sink that only counts the bytes written to it (data points to a size_t).
void sk_print_counter_strn(void *data, const char *str, size_t len);
// A sink that appends to a vstr_t (data points to it).
void sk_print_vstr_strn(void *data, const char *str, size_t len);
// The formatter's result sink: a vstr that starts in a stack buffer and moves to the heap
// when the text outgrows it; the hint asks for room for size more bytes at once.
void sk_print_spill_strn(void *data, const char *str, size_t len);
void sk_print_spill_hint(vstr_t *v, size_t size);

int sk_print_str(const sk_print_t *print, const char *str);
int sk_print_strn(const sk_print_t *print, const char *str, size_t len, int flags, char fill, int width);
int sk_print_float(const sk_print_t *print, sk_float_t f, char fmt, int flags, char fill, int width, int prec);
int sk_print_sk_int(const sk_print_t *print, sk_obj_t x, int base, int base_char, int flags, char fill, int width,
                    int prec);

int sk_printf(const sk_print_t *print, const char *fmt, ...);
int sk_vprintf(const sk_print_t *print, const char *fmt, va_list args);
int sk_cprintf(const sk_print_t *print, sk_rom_error_text_t compressed_fmt, ...);
int sk_vcprintf(const sk_print_t *print, sk_rom_error_text_t compressed_fmt, va_list args);

// Raw console output (boot capture, then the serial console).
void sk_hal_stdout_tx_strn(const char *str, size_t len);
// Cooked console output: "\n" becomes "\r\n".
void sk_hal_stdout_tx_strn_cooked(const char *str, size_t len);
void sk_hal_stdout_tx_str(const char *str);
int sk_hal_stdin_rx_chr(void);

// The JSON printer's context: a print channel followed by the separators that the
// list, tuple and dict printers use in PRINT_JSON kind.
struct sk_print_ext_t {
    sk_print_t base;
    const char *item_separator;
    const char *key_separator;
};
