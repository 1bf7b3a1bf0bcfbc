// Safe mode: the start-up decision, resetting into it, and its explanation.
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/tick.h"
#include "supervisor/settings.h"
#include "supervisor/port.h"
#include "os/tw_os.h"
#include "py/compressed.h"
#include "py/print.h"

// The reason for safe mode is carried over a reset in one saved word, marked by guard bytes.
// safe_mode_on_next_reset() packs it, and wait_for_safe_mode_reset() unpacks it at start-up or
// else opens a short window in which the boot button or another reset asks for safe mode.
// reset_into_safe_mode() saves a reason and resets, unless that could repeat without end.
// print_safe_mode_message() turns a reason into console text.
static safe_mode_t _safe_mode;

// The top and bottom bytes mark the word as written here, and the bits between them carry the
// reason: SAFE_MODE_USER (17) is saved as 0xAD0011AF.
static constexpr uint32_t SAFE_MODE_GUARD = 0xAD0000AF;
static constexpr uint32_t SAFE_MODE_GUARD_MASK = 0xFF0000FF;

safe_mode_t get_safe_mode(void) {
    return _safe_mode;
}

void set_safe_mode(safe_mode_t safe_mode) {
    _safe_mode = safe_mode;
}

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_GUARD | ((uint32_t)reason << 8));
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t reset_state = port_get_saved_word();
    safe_mode_t safe_mode = SAFE_MODE_NONE;
    // A word without both guard bytes counts as no reason. 0xAD000DAF passes, and the mask and
    // shift leave 0x0D, SAFE_MODE_STACK_OVERFLOW.
    if ((reset_state & SAFE_MODE_GUARD_MASK) == SAFE_MODE_GUARD) {
        safe_mode = (safe_mode_t)((reset_state & ~SAFE_MODE_GUARD_MASK) >> 8);
    }
    if (safe_mode != SAFE_MODE_NONE) {
        // The stored reason is used up here, so that a plain reset out of safe mode does not lead
        // straight back into it.
        port_set_saved_word(SAFE_MODE_GUARD);
        _safe_mode = safe_mode;
        return safe_mode;
    }
    _safe_mode = SAFE_MODE_NONE;
    // Armed for the length of the wait: a reset during it finds this reason at the next start and
    // enters safe mode.
    safe_mode_on_next_reset(SAFE_MODE_USER);

    uint32_t delay_ms = 1000;
    sk_float_t delay_s;
    if (settings_get_float("TARNWICK_SAFE_MODE_DELAY", &delay_s) == SETTINGS_OK) {
        // A negative or NaN setting fails these tests and keeps the default of 1000 ms.
        if (delay_s >= 0 && delay_s == delay_s && delay_s <= 4294967296.0f) {
            float ms = delay_s * 1000.0f;
            // Converting a float beyond the uint32_t range is undefined, so the value is capped
            // first: 2.5 s gives 2500 ms, while 5000000 s gives 0xFFFFFFFF.
            delay_ms = ms >= 4294967295.0f ? 0xFFFFFFFFu : (uint32_t)ms;
        }
    }
    status_led_init();
    uint64_t start = supervisor_ticks_ms64();
    bool pressed = false;
    for (;;) {
        uint64_t diff = supervisor_ticks_ms64() - start;
        if (diff >= delay_ms) {
            break;
        }
        new_status_color(diff % 250 < 125 ? 0x303000 : 0x000000);
        if (port_boot_button_pressed()) {
            pressed = true;
            break;
        }
        // Sleep to the next 125 ms edge, where the blink changes. At 130 ms that is 120 ms away,
        // or 122 ticks at 1024 a second; the added tick makes up for the truncation, so the
        // wake-up does not fall before the edge.
        uint64_t next = (diff % 125 == 0 ? 125 : 125 - diff % 125);
        port_interrupt_after_ticks((uint32_t)(next * 1024 / 1000 + 1));
        port_idle_until_interrupt();
    }
    new_status_color(0x000000);
    status_led_deinit();
    if (pressed) {
        return SAFE_MODE_USER;
    }
    // The window has passed, so the word gets its earlier value back; otherwise any later reset
    // would count as a user request.
    port_set_saved_word(reset_state);
    return SAFE_MODE_NONE;
}

void reset_into_safe_mode(safe_mode_t reason) {
    // A second real failure while already in safe mode stops in the sleep loop below instead of
    // resetting, which prevents an endless chain of resets. Brownout and SAFE_MODE_NONE, as old or
    // new reason, still reset.
    if (_safe_mode == SAFE_MODE_NONE || _safe_mode == SAFE_MODE_BROWNOUT || reason == SAFE_MODE_NONE ||
        reason == SAFE_MODE_BROWNOUT) {
        safe_mode_on_next_reset(reason);
        tw_os_printk("reset into safe mode, reason %d\n", (int)reason);
        reset_cpu();
    }
    tw_os_printk("Already in safe mode\n");
    tw_os_printk("Reason: %d\n", (int)reason);
    tw_os_printk("Current safe mode: %d\n", (int)_safe_mode);
    for (;;) {
        tw_os_sleep(TW_OS_FOREVER);
    }
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(SK_ERROR_TEXT("\nYou are in safe mode because:\n"));
    sk_rom_error_text_t message = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            message = SK_ERROR_TEXT("The power dipped. Make sure your power supply is strong enough.");
            break;
        case SAFE_MODE_NO_TARNWICK:
            message = SK_ERROR_TEXT("The TARNWICK drive could not be found or created.");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            message = SK_ERROR_TEXT("The microcontroller module was told to restart in safe mode.");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            message = SK_ERROR_TEXT("Stack overflow. Increase the stack size.");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            message = SK_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            message = SK_ERROR_TEXT("USB devices specify too many endpoints.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            message = SK_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER:
            message = SK_ERROR_TEXT("You requested starting safe mode by pressing the boot button at start up.");
            break;
        case SAFE_MODE_WATCHDOG:
            message = SK_ERROR_TEXT("Internal watchdog timer expired.");
            break;
        default:
            break;
    }
    if (message) {
        serial_write_compressed(message);
        serial_write_compressed(SK_ERROR_TEXT("\n"));
    } else {
        serial_write_compressed(SK_ERROR_TEXT("Tarnwick core code crashed hard. Whoops!\n"));
        // Indexed by reason minus 2, so the order must follow safe_mode_t. The entries for 8 and
        // 10 only hold their places, as the switch has already handled those reasons.
        static const sk_rom_error_text_t table[] = {
            SK_ERROR_TEXT("Flash write failed."),                  // 2
            SK_ERROR_TEXT("Heap allocation when the VM was not running."),  // 3
            SK_ERROR_TEXT("Hard fault: memory access or instruction error."),  // 4
            SK_ERROR_TEXT("Interrupt error."),                     // 5
            SK_ERROR_TEXT("Manual safe mode request."),            // 6
            SK_ERROR_TEXT("Fatal error: an exception had no handler."),  // 7
            SK_ERROR_TEXT("No drive."),                            // 8
            SK_ERROR_TEXT("Not enough memory to start the interpreter."),  // 9
            SK_ERROR_TEXT("Restart requested by a program."),      // 10
            SK_ERROR_TEXT("Error in safemode.py."),                // 11
            SK_ERROR_TEXT("Fatal error in the system software."),  // 12
        };
        // Reason 9 gives index 7. A value past 12 that the switch does not know falls outside the
        // table and prints the unknown text.
        size_t index = (size_t)reason - 2;
        serial_write_compressed(index < SK_ARRAY_SIZE(table) ? table[index]
                                                            : SK_ERROR_TEXT("Unknown reason."));
        serial_write_compressed(SK_ERROR_TEXT("\nPlease file an issue with your program.\n"));
    }
    serial_write_compressed(SK_ERROR_TEXT("Press reset to exit safe mode.\n"));
}
