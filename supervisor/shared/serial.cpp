// The serial console and the interpreter's raw console output and input.
#include "supervisor/shared/serial.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/serial.h"
#include "supervisor/port.h"
#include "py/runtime.h"
#include "py/compressed.h"

// Console text runs from the interpreter's output functions down to the port.
// sk_hal_stdout_tx_strn_cooked() converts newlines and passes runs of text to
// sk_hal_stdout_tx_strn(), which copies them into the boot capture, if one is active, and then
// sends them through serial_write_substring(). Direct calls to serial_write() reach the port
// without being captured. Input is read one character at a time, with background callbacks run
// during the wait.
static bool _serial_console_write_disabled;
static bool _serial_display_write_disabled;
static bool _serial_console_early_inited;
static bool _serial_console_inited;

// Boot-output capture state.
static vstr_t *boot_output;
static bool boot_output_truncated;

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
}

void serial_init(void) {
    if (_serial_console_inited) {
        return;
    }
    _serial_console_inited = true;
    port_serial_init();
}

bool serial_connected(void) {
    return port_serial_connected();
}

uint32_t serial_bytes_available(void) {
    return port_serial_bytes_available();
}

char serial_read(void) {
    int c = port_serial_read();
    // 0xFF stands for no input but may also be a real byte, so sk_hal_stdin_rx_chr() checks
    // serial_bytes_available() first.
    return c < 0 ? (char)0xFF : (char)c;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    // The full length is reported even when console output is disabled, so muted text looks
    // written to the caller.
    uint32_t result = length;
    // The display terminal joins here once the display exists.
    if (_serial_console_write_disabled) {
        return result;
    }
    port_serial_write_substring(text, length);
    return result;
}

uint32_t serial_write(const char *text) {
    return serial_write_substring(text, (uint32_t)strlen(text));
}

void serial_write_compressed(sk_rom_error_text_t compressed) {
    sk_cprintf(&sk_sys_stdout_print, compressed);
}

bool serial_console_write_disable(bool disabled) {
    // The previous setting is returned so that a caller can restore it afterwards.
    bool now = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return now;
}

bool serial_display_write_disable(bool disabled) {
    bool now = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return now;
}

void supervisor_boot_output_start(vstr_t *capture) {
    // Only the pointer is kept: the buffer stays the caller's and must outlive the capture.
    boot_output = capture;
    boot_output_truncated = false;
}

void supervisor_boot_output_stop(void) {
    boot_output = nullptr;
}

// Everything written to standard output, after newline conversion.
void sk_hal_stdout_tx_strn(const char *str, size_t len) {
    if (boot_output && !boot_output_truncated) {
        static constexpr size_t limit = 512;
        sk_rom_error_text_t notice = SK_ERROR_TEXT("...produced more output than fits in boot_out.txt.");
        size_t notice_len = decompress_length(notice) - 1;
        // Space for the notice is held back from the start. Its 50 characters leave 462 for
        // output: with 450 captured, a write of 30 adds 12 and then the notice.
        size_t room = limit - notice_len;
        if (boot_output->len + len > room) {
            size_t take = boot_output->len < room ? room - boot_output->len : 0;
            vstr_add_strn(boot_output, str, take);
            char *text = (char *)__builtin_alloca(notice_len + 1);
            decompress(notice, text);
            vstr_add_strn(boot_output, text, notice_len);
            vstr_add_byte(boot_output, '\n');
            // Ends copying until the next start; the console still gets everything.
            boot_output_truncated = true;
        } else {
            vstr_add_strn(boot_output, str, len);
        }
    }
    serial_write_substring(str, (uint32_t)len);
}

void sk_hal_stdout_tx_str(const char *str) {
    sk_hal_stdout_tx_strn(str, strlen(str));
}

// "\n" not preceded by "\r" in the same call gains a "\r".
void sk_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    const char *start = str;
    bool prev_cr = false;
    for (size_t i = 0; i < len; ++i) {
        // "a\nb" goes out as "a", "\r" and "\nb", while "a\r\nb" passes as a single run.
        if (str[i] == '\n' && !prev_cr) {
            if (str + i > start) {
                sk_hal_stdout_tx_strn(start, (size_t)(str + i - start));
            }
            sk_hal_stdout_tx_strn("\r", 1);
            start = str + i;  // the "\n" goes out with the next run
        }
        prev_cr = str[i] == '\r';
    }
    if (str + len > start) {
        sk_hal_stdout_tx_strn(start, (size_t)(str + len - start));
    }
}

int sk_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        sk_handle_pending(true);
        if (serial_bytes_available()) {
            // The cast keeps bytes from 0x80 up positive where char is signed.
            return (uint8_t)serial_read();
        }
        // Sleep until the receive callback or any other wake-up; the event is never
        // lost between this check and the idle wait.
        port_idle_until_interrupt();
    }
}

int sk_hal_stdio_poll(uintptr_t poll_flags) {
    // Only bit 0 of the flags is looked at, and it asks whether input is waiting.
    return (poll_flags & 1) && serial_bytes_available() ? 1 : 0;
}
