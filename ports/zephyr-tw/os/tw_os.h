// Operating-system services used by the board port and the board-specific module halves.
//
// This is the one seam between the firmware and the operating system: the port calls the
// kernel, the device model and the drivers only through these functions. On the board they
// map onto the real-time kernel; the host build implements them over threads of the desktop
// process (ports/zephyr-tw/host/).
//
// Conventions:
// - Results are 0 or a non-negative count on success and a negative error number on
//   failure. The error numbers are the board C library's (TW_OS_E* below), which are not
//   always the desktop's.
// - Waiting functions take a tw_os_timeout_t: TW_OS_NO_WAIT, TW_OS_FOREVER, a relative
//   number of ticks, or an absolute uptime tick.
// - The kernel objects are plain records owned by their users (usually static). A record
//   that is all zero is a valid, empty object; the init functions only exist to make the
//   start state explicit. Their fields belong to the kernel and are never touched directly.
// - "Interrupt context" is whatever runs holding the interrupt lock on behalf of a device or
//   a timer: timer expiry handlers and device callbacks (UART receive, GPIO edges).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- error numbers
// The board's C library numbering (the firmware reports these to Python as OSError).
enum : int {
    TW_OS_EPERM = 1,
    TW_OS_ENOENT = 2,
    TW_OS_EIO = 5,
    TW_OS_EAGAIN = 11,
    TW_OS_ENOMEM = 12,
    TW_OS_EBUSY = 16,
    TW_OS_ENODEV = 19,
    TW_OS_EINVAL = 22,
    TW_OS_ENOMSG = 35,
    TW_OS_ENOSYS = 88,
    TW_OS_EOPNOTSUPP = 95,
    TW_OS_ETIMEDOUT = 116,
    TW_OS_EALREADY = 120,
    TW_OS_ENOTSUP = 134,
};

// ---------------------------------------------------------------- time
// The kernel counts 10,000 ticks per second from boot.
inline constexpr int64_t TW_OS_TICKS_PER_SEC = 10000;

// A timeout: ticks >= 0 is relative, -1 is forever, <= -2 encodes the absolute uptime
// tick (-2 - ticks).
struct tw_os_timeout_t {
    int64_t ticks;
};

inline constexpr tw_os_timeout_t TW_OS_NO_WAIT = {0};
inline constexpr tw_os_timeout_t TW_OS_FOREVER = {-1};

constexpr tw_os_timeout_t tw_os_timeout_ticks(int64_t ticks) {
    return {ticks < 0 ? 0 : ticks};
}
constexpr tw_os_timeout_t tw_os_timeout_ms(int64_t ms) {
    return tw_os_timeout_ticks(ms * (TW_OS_TICKS_PER_SEC / 1000));
}
// Rounded up to whole ticks, so that a wait never ends early.
constexpr tw_os_timeout_t tw_os_timeout_us(int64_t us) {
    return tw_os_timeout_ticks((us + 99) / 100);
}
constexpr tw_os_timeout_t tw_os_timeout_abs_ticks(int64_t uptime_tick) {
    return {-2 - (uptime_tick < 0 ? 0 : uptime_tick)};
}
constexpr bool tw_os_timeout_is_forever(tw_os_timeout_t t) { return t.ticks == -1; }
constexpr bool tw_os_timeout_is_no_wait(tw_os_timeout_t t) { return t.ticks == 0; }
constexpr bool tw_os_timeout_is_absolute(tw_os_timeout_t t) { return t.ticks <= -2; }
constexpr int64_t tw_os_timeout_abs_tick(tw_os_timeout_t t) { return -2 - t.ticks; }

// Ticks since boot (monotonic, never wraps in practice).
int64_t tw_os_uptime_ticks(void);
// Milliseconds since boot.
int64_t tw_os_uptime_ms(void);

// An absolute point in uptime ticks; TW_OS_TIMEPOINT_FOREVER never arrives.
struct tw_os_timepoint_t {
    uint64_t tick;
};
inline constexpr tw_os_timepoint_t TW_OS_TIMEPOINT_FOREVER = {UINT64_MAX};

// The point at which a timeout started now expires.
tw_os_timepoint_t tw_os_timepoint_calc(tw_os_timeout_t timeout);
// A timeout that expires at the timepoint (an absolute timeout, or forever).
constexpr tw_os_timeout_t tw_os_timepoint_timeout(tw_os_timepoint_t tp) {
    return tp.tick == UINT64_MAX ? TW_OS_FOREVER : tw_os_timeout_abs_ticks((int64_t)tp.tick);
}
constexpr int tw_os_timepoint_cmp(tw_os_timepoint_t a, tw_os_timepoint_t b) {
    return a.tick < b.tick ? -1 : (a.tick > b.tick ? 1 : 0);
}

// ---------------------------------------------------------------- threads
struct tw_os_thread_t;  // kernel-owned
typedef void (*tw_os_thread_entry_t)(void *arg);

// Lower numbers are more urgent; the firmware's main thread runs at 14.
inline constexpr int TW_OS_PRIORITY_LOWEST = 15;

// Start a thread with its own stack of stack_size bytes. Null on failure.
tw_os_thread_t *tw_os_thread_create(tw_os_thread_entry_t entry, void *arg, size_t stack_size,
                                    int priority, const char *name);
// Wait until the thread's entry has returned: 0 (the handle is then released and must not be
// used again), or -TW_OS_EAGAIN on timeout.
int tw_os_thread_join(tw_os_thread_t *thread, tw_os_timeout_t timeout);
tw_os_thread_t *tw_os_thread_current(void);
void tw_os_thread_priority_set(tw_os_thread_t *thread, int priority);
int tw_os_thread_priority_get(const tw_os_thread_t *thread);
const char *tw_os_thread_name(const tw_os_thread_t *thread);

// The calling thread's stack: [start, start + size) with the top `delta` bytes taken by
// the kernel before the thread's entry ran (usable top = start + size - delta).
struct tw_os_stack_info_t {
    uintptr_t start;
    size_t size;
    size_t delta;
};
int tw_os_thread_stack_info(tw_os_stack_info_t *info);

void tw_os_sleep(tw_os_timeout_t timeout);
void tw_os_yield(void);

// True while running in interrupt context (a timer expiry handler or a device callback).
bool tw_os_is_in_isr(void);

// ---------------------------------------------------------------- scheduler and interrupts
// Stops other threads from being scheduled in place of the caller (interrupts still run).
void tw_os_sched_lock(void);
void tw_os_sched_unlock(void);

// Masks interrupts: while any thread holds the mask no timer handler and no device callback
// runs. Nestable; each lock returns the key that its unlock takes, in reverse order.
// A thread that blocks (sleeps or waits) while holding the mask gives it up for the time it
// is blocked and gets it back before it continues.
unsigned tw_os_irq_lock(void);
void tw_os_irq_unlock(unsigned key);

// ---------------------------------------------------------------- events
struct tw_os_event_t {
    uint32_t bits_;
};

void tw_os_event_init(tw_os_event_t *event);
// OR the bits in and wake every waiter they satisfy. Callable from interrupt context.
void tw_os_event_post(tw_os_event_t *event, uint32_t bits);
// Replace / clear bits (no waiter is woken by clearing).
void tw_os_event_set(tw_os_event_t *event, uint32_t bits);
void tw_os_event_clear(tw_os_event_t *event, uint32_t bits);
// Wait until any of `bits` is set; returns the matching bits, 0 on timeout. Bits posted
// before the call count: a post is never lost between a caller's last check and its wait.
// With `consume`, the returned bits are cleared in the same step.
uint32_t tw_os_event_wait(tw_os_event_t *event, uint32_t bits, bool consume,
                          tw_os_timeout_t timeout);

// ---------------------------------------------------------------- mutexes
// Owned and recursive: the owner may lock again and must unlock as often.
struct tw_os_mutex_t {
    tw_os_thread_t *owner_;
    uint32_t count_;
};

void tw_os_mutex_init(tw_os_mutex_t *mutex);
// 0; -TW_OS_EBUSY when not available and timeout is TW_OS_NO_WAIT; -TW_OS_EAGAIN on timeout.
int tw_os_mutex_lock(tw_os_mutex_t *mutex, tw_os_timeout_t timeout);
// 0; -TW_OS_EPERM when the caller is not the owner; -TW_OS_EINVAL when not locked.
int tw_os_mutex_unlock(tw_os_mutex_t *mutex);

// ---------------------------------------------------------------- message queues
// A ring of max_msgs messages of msg_size bytes over a buffer supplied by the user.
struct tw_os_msgq_t {
    uint8_t *buffer_;
    size_t msg_size_;
    uint32_t max_msgs_;
    uint32_t read_index_;
    uint32_t used_;
};

void tw_os_msgq_init(tw_os_msgq_t *q, void *buffer, size_t msg_size, uint32_t max_msgs);
// 0; -TW_OS_ENOMSG when full and timeout is TW_OS_NO_WAIT; -TW_OS_EAGAIN on timeout.
// Callable from interrupt context with TW_OS_NO_WAIT.
int tw_os_msgq_put(tw_os_msgq_t *q, const void *data, tw_os_timeout_t timeout);
// 0; -TW_OS_ENOMSG when empty and timeout is TW_OS_NO_WAIT; -TW_OS_EAGAIN on timeout.
int tw_os_msgq_get(tw_os_msgq_t *q, void *data, tw_os_timeout_t timeout);
void tw_os_msgq_purge(tw_os_msgq_t *q);
uint32_t tw_os_msgq_num_used(tw_os_msgq_t *q);
uint32_t tw_os_msgq_num_free(tw_os_msgq_t *q);

// ---------------------------------------------------------------- poll signals
// Completed once by a driver (with a result), reset by the user before the next use.
struct tw_os_poll_signal_t {
    uint32_t signaled_;
    int result_;
};

void tw_os_poll_signal_init(tw_os_poll_signal_t *sig);
void tw_os_poll_signal_reset(tw_os_poll_signal_t *sig);
// Complete the signal and wake its waiter. Callable from interrupt context.
void tw_os_poll_signal_raise(tw_os_poll_signal_t *sig, int result);
void tw_os_poll_signal_check(tw_os_poll_signal_t *sig, bool *signaled, int *result);
// 0 once signalled; -TW_OS_EAGAIN on timeout.
int tw_os_poll_signal_wait(tw_os_poll_signal_t *sig, tw_os_timeout_t timeout);

// ---------------------------------------------------------------- timers
struct tw_os_timer_t;
typedef void (*tw_os_timer_fn_t)(tw_os_timer_t *timer);

struct tw_os_timer_t {
    tw_os_timer_fn_t expiry_fn_;
    tw_os_timer_fn_t stop_fn_;
    void *user_data;  // free for the timer's owner
    int64_t deadline_;
    int64_t period_;
    tw_os_timer_t *next_;
    uint32_t status_;
    bool active_;
};

// The expiry handler runs in interrupt context at each expiry; the stop handler (may be null)
// runs when a running timer is stopped.
void tw_os_timer_init(tw_os_timer_t *timer, tw_os_timer_fn_t expiry_fn, tw_os_timer_fn_t stop_fn);
// First expiry after `duration` (relative or absolute), then every `period` (TW_OS_NO_WAIT or
// TW_OS_FOREVER: once). Restarting a running timer replaces its schedule and clears its status.
void tw_os_timer_start(tw_os_timer_t *timer, tw_os_timeout_t duration, tw_os_timeout_t period);
// After this returns the expiry handler is not running and will not run again until the
// timer is started again.
void tw_os_timer_stop(tw_os_timer_t *timer);
bool tw_os_timer_is_running(tw_os_timer_t *timer);
// Expiries since the last start or status read; reading resets it.
uint32_t tw_os_timer_status_get(tw_os_timer_t *timer);

// ---------------------------------------------------------------- system
// Warm reboot: every thread stops and the firmware starts from power-up state.
[[noreturn]] void tw_os_reboot_warm(void);
// The kernel log: diagnostics of the platform glue. Never reaches the user's console.
void tw_os_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void tw_os_vprintk(const char *fmt, va_list ap);

// The system heap: the operating system's own allocator (on the board it takes the internal
// SRAM left after static data). Safe from every thread.
void *tw_os_malloc(size_t size);
void tw_os_free(void *ptr);
void *tw_os_realloc(void *ptr, size_t size);

// The board's free RAM regions, in board-map order: internal SRAM after the firmware's
// static data, then external SDRAM after the frame buffers.
struct tw_os_ram_region_t {
    uintptr_t start;
    uintptr_t end;
};
size_t tw_os_board_ram_regions(const tw_os_ram_region_t **regions);
// The whole pages inside [start, start + length) of a board RAM region hold nothing that is
// needed: their contents become unspecified (they may read as zero). The board keeps its RAM
// as it is; the desktop simulator gives the pages back to the desktop.
void tw_os_ram_discard(void *start, size_t length);

// The chip's unique ID: up to `length` bytes; the count or a negative error.
int tw_os_hwinfo_device_id(uint8_t *buffer, size_t length);
// Random bytes from the entropy source: 0 or a negative error.
int tw_os_entropy_get(uint8_t *buffer, size_t length);

// ---------------------------------------------------------------- device model
struct tw_os_device_t;  // kernel-owned

// The device with this devicetree node name, or null.
const tw_os_device_t *tw_os_device_get(const char *name);
bool tw_os_device_is_ready(const tw_os_device_t *dev);
const char *tw_os_device_name(const tw_os_device_t *dev);

// ---------------------------------------------------------------- UART (also CDC-ACM channels)
typedef void (*tw_os_uart_irq_callback_t)(const tw_os_device_t *dev, void *user_data);

// 0, or -TW_OS_ENOSYS when the driver has no interrupt support.
int tw_os_uart_irq_callback_set(const tw_os_device_t *dev, tw_os_uart_irq_callback_t cb,
                                void *user_data);
// Latch the interrupt state for the rx_ready test that follows; 1.
int tw_os_uart_irq_update(const tw_os_device_t *dev);
// 1 while received bytes wait in the FIFO, else 0.
int tw_os_uart_irq_rx_ready(const tw_os_device_t *dev);
// Take up to `size` received bytes; the count.
int tw_os_uart_fifo_read(const tw_os_device_t *dev, uint8_t *buffer, int size);
// Send one byte (waits while the transmitter is busy).
void tw_os_uart_poll_out(const tw_os_device_t *dev, unsigned char c);
// While enabled (and a callback is set), the callback runs in interrupt context whenever
// received bytes wait. While disabled, received bytes stay in the device.
void tw_os_uart_irq_rx_enable(const tw_os_device_t *dev);
void tw_os_uart_irq_rx_disable(const tw_os_device_t *dev);

// ---------------------------------------------------------------- GPIO
typedef uint32_t tw_os_gpio_pins_t;

enum : uint32_t {
    TW_OS_GPIO_ACTIVE_LOW = 1u << 0,
    TW_OS_GPIO_OPEN_DRAIN = 0x6,
    TW_OS_GPIO_PULL_UP = 1u << 4,
    TW_OS_GPIO_PULL_DOWN = 1u << 5,
    TW_OS_GPIO_INPUT = 1u << 16,
    TW_OS_GPIO_OUTPUT = 1u << 17,
    TW_OS_GPIO_OUTPUT_INIT_LOW = 1u << 18,
    TW_OS_GPIO_OUTPUT_INIT_HIGH = 1u << 19,
    TW_OS_GPIO_DISCONNECTED = 0,
};

enum : uint32_t {
    TW_OS_GPIO_INT_DISABLE = 0,
    TW_OS_GPIO_INT_EDGE_RISING = 1,
    TW_OS_GPIO_INT_EDGE_FALLING = 2,
    TW_OS_GPIO_INT_EDGE_BOTH = 3,
};

struct tw_os_gpio_callback_t;
typedef void (*tw_os_gpio_callback_fn_t)(const tw_os_device_t *port, tw_os_gpio_callback_t *cb,
                                         tw_os_gpio_pins_t pins);
struct tw_os_gpio_callback_t {
    tw_os_gpio_callback_fn_t handler;
    tw_os_gpio_pins_t pin_mask;
    tw_os_gpio_callback_t *next_;
};

// Configure one pin; an active-low pin reads and writes inverted. 0, or -TW_OS_EINVAL for a
// pin the port does not have or contradictory flags, -TW_OS_ENOTSUP for an unsupported mode.
int tw_os_gpio_pin_configure(const tw_os_device_t *port, uint8_t pin, uint32_t flags);
// Logical levels of output pins (active-low pins are inverted).
int tw_os_gpio_port_set_bits(const tw_os_device_t *port, tw_os_gpio_pins_t pins);
int tw_os_gpio_port_clear_bits(const tw_os_device_t *port, tw_os_gpio_pins_t pins);
// Logical levels of every pin of the port.
int tw_os_gpio_port_get(const tw_os_device_t *port, tw_os_gpio_pins_t *value);
int tw_os_gpio_pin_interrupt_configure(const tw_os_device_t *port, uint8_t pin, uint32_t flags);
// Callbacks run in interrupt context with the pins (of their mask) whose edge fired.
int tw_os_gpio_add_callback(const tw_os_device_t *port, tw_os_gpio_callback_t *cb);
int tw_os_gpio_remove_callback(const tw_os_device_t *port, tw_os_gpio_callback_t *cb);

// ---------------------------------------------------------------- program files
// Read-only access to the files of the program being run, for the importer and the source
// reader until the drive's own file system serves them. Paths are the board's: "/"
// separated, absolute or relative to the root (both mean the same here); "." and ".."
// components resolve inside the tree and never leave it.
enum : int {
    TW_OS_FILE_NONE = 0,
    TW_OS_FILE_DIR = 1,
    TW_OS_FILE_REGULAR = 2,
};
// What the path names: one of TW_OS_FILE_*.
int tw_os_file_stat(const char *path);
// A handle >= 0, or a negative error (-TW_OS_ENOENT for a missing file).
int tw_os_file_open(const char *path);
// Up to `size` bytes: the count, 0 at the end of the file, or a negative error.
int tw_os_file_read(int handle, void *buffer, size_t size);
void tw_os_file_close(int handle);
