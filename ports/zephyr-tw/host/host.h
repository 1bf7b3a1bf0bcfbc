// Host side of the simulated board: the knobs that the front end (sim_main.cpp) and the
// tests turn on the operating-system services of os/tw_os.h. Host-only code.
//
// Devices of the simulated board:
//   "cdc_acm_console"   UART: the console channel, fed by console_feed(), output to the fd
//                       given to console_set_output().
//   "ioport0" ... "ioportb" (ports 0 1 4 5 6 7 9 a b, 16 pins each)   GPIO; the status LED
//                       is ioport6 pin 0 (P6_00), logged to the LED log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/tw_os.h"

namespace tw_host {

struct config_t {
    bool deterministic = false;     // fixed unique ID and seeded entropy
    bool seeded = false;            // entropy from `seed` even without `deterministic`
    uint64_t seed = 0;
    int64_t uptime_offset_ms = 0;   // the kernel's uptime starts here instead of at 0
    int64_t session_base_ns = 0;    // CLOCK_MONOTONIC at the first boot of this session (0: now)
    unsigned boot_count = 1;        // 1 at power-up, +1 per warm reboot
};

// Before the firmware starts.
void configure(const config_t &config);
const config_t &configuration();

// Nanoseconds since the session's first boot (carried across warm reboots).
int64_t session_ns();
int64_t monotonic_ns();

// The firmware's main thread: runs fn(arg) on a thread whose stack bounds the port can read
// exactly (main_stack_size() usable bytes), and returns its result once it has returned.
int run_main_thread(int (*fn)(void *), void *arg);
size_t main_stack_size();
// Runs on that thread each time it is about to wait for an event without a timeout, that
// is to idle until something happens (null: nothing).
void set_main_idle_hook(void (*hook)());

// What a warm reboot does; it must not return. Without a handler the process exits.
void set_reboot_handler(void (*handler)());

// Kernel log destination (appends unless truncate). Without one, the log goes to
// default_klog_path(). klog_capture() additionally copies every later line into *sink
// (null stops); for tests.
bool klog_open(const char *path, bool truncate);
std::string default_klog_path();
void klog_capture(std::string *sink);

// The LED log: one line per change of the status LED, "<seconds> LED on|off", plus a
// "<seconds> boot <n>" line when the log is opened.
bool led_log_open(const char *path, bool truncate);
bool led_is_on();
// Seconds (session time) of the last LED change, or -1.
double led_last_change();

// The console channel. Bytes fed arrive as received bytes of "cdc_acm_console".
void console_feed(const uint8_t *data, size_t length);
// Output bytes go to fd (-1: discarded). With may_drop, output that cannot be written for a
// second (nobody reads the other end) is dropped instead of stalling the firmware.
void console_set_output(int fd, bool may_drop);
// Wait until every output byte has been written (or dropped), at most timeout_ms.
bool console_flush(int timeout_ms);
// Bytes waiting in the console's receive FIFO (not yet taken by the firmware).
size_t console_rx_pending();
// Milliseconds since the console last produced output (or since start).
int64_t console_output_idle_ms();

// Drive an input pin from outside (a button): physical level. Runs edge callbacks.
bool gpio_drive_input(const char *port_name, uint8_t pin, bool level);
// Stop driving it (pull resistors decide again).
bool gpio_release_input(const char *port_name, uint8_t pin);

// The escape key of the console front end: Ctrl-] then a letter.
class escape_filter_t {
public:
    enum action_t { NONE, QUIT, RESET, SHOW_LED, HELP };
    static constexpr uint8_t ESCAPE = 0x1d;

    // Feeds one input byte. Returns the action it completes; bytes meant for the board are
    // appended to *out.
    action_t feed(uint8_t byte, std::string *out);

private:
    bool armed_ = false;
};

}  // namespace tw_host
