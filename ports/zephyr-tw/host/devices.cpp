// Devices of the simulated board: the console channel (a UART) and the GPIO ports with the
// status LED.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/kernel_internal.h"
#include "os/tw_os.h"

namespace {

// Emulates the board's serial console and GPIO ports with host threads and file descriptors. Fed
// bytes wait in a queue until the registered callback, run by a receive thread in interrupt
// context, reads them out; sent bytes collect in a buffer that a second thread writes to the
// output descriptor. Pin levels are computed on demand from per-port bit masks, and a change
// forced from outside runs the matching edge callbacks. The device table is built on first use and
// is not freed, so device pointers and detached threads can rely on it. Locks nest as interrupt
// mask, port lock, LED lock.
enum class kind_t { uart, gpio };

}  // namespace

// The handle that board code holds. The kind tells which struct impl points to, so the two must be
// set together; as_uart and as_gpio check it before they cast. The name is borrowed and must live
// as long as the device.
struct tw_os_device_t {
    const char *name;
    kind_t kind;
    bool ready;
    void *impl;
};

namespace {

using tw_host::detail::irq_release_t;
using tw_host::detail::isr_scope_t;

// ---------------------------------------------------------------- UART

// Output waiting beyond this makes the sender wait (the transmitter is "busy").
constexpr size_t kOutputLimit = 64 * 1024;
// How long output may stall before a may-drop channel starts dropping it.
constexpr int kStallMs = 1000;

// State of one channel, split into two halves with a mutex each, so a slow reader of the output
// does not hold up reception.
struct uart_t {
    const tw_os_device_t *dev = nullptr;

    std::mutex lock;  // receive side
    std::condition_variable changed;
    std::deque<uint8_t> rx;
    tw_os_uart_irq_callback_t callback = nullptr;
    void *user_data = nullptr;
    bool rx_enabled = false;
    bool irq_thread_started = false;

    std::mutex out_lock;  // transmit side
    // Shared by three kinds of waiter: the transmit thread (for data), senders (for room) and
    // console_flush (for idle). Signals therefore use notify_all; waking a single waiter could
    // pick one whose condition is still false.
    std::condition_variable out_changed;
    std::string out_buffer;
    int out_fd = -1;
    bool may_drop = false;
    // True while the transmit thread holds a chunk it has taken out of out_buffer, when an empty
    // buffer does not yet mean that everything was written.
    bool writing = false;
    // Used by the transmit thread alone, outside out_lock.
    bool stalled = false;
    bool out_thread_started = false;
    int64_t last_output_ns = 0;
};

// Plays the receive interrupt: while bytes wait, reception is enabled and a callback is
// set, the callback runs in interrupt context (level-triggered, as a UART FIFO is).
void uart_irq_thread(uart_t *u) {
    pthread_setname_np(pthread_self(), "tw-uart-rx");
    for (;;) {
        tw_os_uart_irq_callback_t cb;
        void *user;
        size_t before;
        {
            std::unique_lock<std::mutex> lk(u->lock);
            // All three conditions are needed, so feeding bytes, enabling reception and setting a
            // callback each signal this variable.
            u->changed.wait(lk, [&] { return !u->rx.empty() && u->rx_enabled && u->callback; });
            cb = u->callback;
            user = u->user_data;
            before = u->rx.size();
        }
        {
            isr_scope_t isr;
            // Called without the lock, because the callback reads through tw_os_uart_fifo_read,
            // which takes the same non-recursive mutex.
            cb(u->dev, user);
        }
        size_t after;
        {
            std::lock_guard<std::mutex> lk(u->lock);
            after = u->rx.size();
        }
        // Compares queue lengths, so bytes fed meanwhile can hide a read: with 5 waiting, 3 read
        // and 3 new ones fed, the length is 5 again and the thread pauses 2 ms. That costs a short
        // delay but loses no bytes.
        if (after >= before) {
            // The callback took nothing this time: do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// Writes a chunk; a may-drop channel gives up after kStallMs without progress (and at once
// while it is known to be stalled) so that nobody reading never stops the firmware.
void uart_write_chunk(uart_t *u, int fd, const std::string &chunk, bool may_drop) {
    const char *p = chunk.data();
    size_t left = chunk.size();
    while (left && fd >= 0) {
        // May take part of the chunk: of 100 bytes, a write of 60 leaves 40 for the next round.
        // The stall handling below is reached when the descriptor is non-blocking; on a blocking
        // one the thread waits inside write itself.
        ssize_t n = write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= (size_t)n;
            u->stalled = false;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            // The first stall is given the full second. While stalled stays set, later chunks get
            // one write attempt and no waiting, until a write succeeds and clears the flag. A
            // channel that may not drop waits without limit.
            int wait_ms = may_drop ? (u->stalled ? 0 : kStallMs) : -1;
            int r = poll(&pfd, 1, wait_ms);
            // Ready also covers a hang-up or error on the descriptor; the repeated write then
            // reports it and the function returns.
            if (r > 0 || (r < 0 && errno == EINTR)) {
                continue;
            }
            u->stalled = true;
            tw_os_printk("console output stalled: %u bytes dropped\n", (unsigned)left);
            return;
        }
        return;  // the other end is gone: the bytes go nowhere, as on an unplugged cable
    }
}

void uart_out_thread(uart_t *u) {
    pthread_setname_np(pthread_self(), "tw-uart-tx");
    for (;;) {
        std::string chunk;
        int fd;
        bool may_drop;
        {
            std::unique_lock<std::mutex> lk(u->out_lock);
            u->out_changed.wait(lk, [&] { return !u->out_buffer.empty(); });
            // Takes everything queued in one step and leaves the buffer empty, so senders can go
            // on filling it during the write. The descriptor is copied too: a chunk already taken
            // goes to the old one even if console_set_output changes it.
            chunk.swap(u->out_buffer);
            fd = u->out_fd;
            may_drop = u->may_drop;
            // Must be set under the same lock as the swap; otherwise console_flush could see an
            // empty buffer with no write in progress and return too early.
            u->writing = true;
        }
        // Wakes senders waiting for room; the second signal, after the write, is the one that lets
        // console_flush finish.
        u->out_changed.notify_all();
        uart_write_chunk(u, fd, chunk, may_drop);
        {
            std::lock_guard<std::mutex> lk(u->out_lock);
            u->writing = false;
        }
        u->out_changed.notify_all();
    }
}

// ---------------------------------------------------------------- GPIO

constexpr uint8_t kPinsPerPort = 16;
// The index here is also the index into board_t::ports, and the device sits one further on in the
// device table, after the console.
constexpr char kPortLetters[] = {'0', '1', '4', '5', '6', '7', '9', 'a', 'b'};
// Counts the ports because the array is a list of characters, 9 in all; written as a string
// literal it would also count the terminating zero.
constexpr size_t kPortCount = sizeof kPortLetters;
constexpr size_t kLedPort = 4;  // port 6
constexpr uint8_t kLedPin = 0;

// One port as bit masks, where bit n stands for pin n. The lock guards all fields except dev,
// which is set once while the board is built.
struct gpio_port_t {
    const tw_os_device_t *dev = nullptr;
    std::mutex lock;
    uint32_t output = 0;      // configured as output
    uint32_t input = 0;       // configured as input
    uint32_t invert = 0;      // active low
    uint32_t open_drain = 0;
    uint32_t pull_up = 0;
    uint32_t pull_down = 0;
    uint32_t latch = 0;       // physical output levels
    uint32_t driven = 0;      // pins driven from outside
    uint32_t driven_level = 0;
    uint32_t int_flags[kPinsPerPort] = {};
    // Head of a list linked through the callbacks' own next_ fields. The caller owns the nodes and
    // must keep them alive while they are listed.
    tw_os_gpio_callback_t *callbacks = nullptr;
};

// The caller holds the port's lock. Example: output 0b11, open_drain 0b01 and latch 0b11 give
// driving 0b10, so pin 0 is released. With a pull-up on pin 0 the result is 0b11; if pin 0 is also
// driven low from outside, it is 0b10.
uint32_t physical_levels(const gpio_port_t &g) {
    // Push-pull outputs (and open-drain outputs pulling low) drive the pin; elsewhere an
    // outside driver, then the pull resistors decide; a floating pin reads low.
    uint32_t driving = g.output & ~(g.open_drain & g.latch);
    uint32_t level = g.pull_up & ~g.pull_down;
    level = (level & ~g.driven) | (g.driven_level & g.driven);
    level = (level & ~driving) | (g.latch & driving);
    return level & 0xffff;
}

struct led_t {
    std::mutex lock;
    int fd = -1;
    bool on = false;
    // Session time in seconds; -1 until the first change.
    double last_change = -1;
};

led_t &led() {
    static led_t *l = new led_t;
    return *l;
}

double session_seconds() { return (double)tw_host::session_ns() / 1e9; }

// The caller holds l.lock, which keeps lines whole and in order. Without an open log the line is
// discarded.
void led_log_line(led_t &l, const char *what) {
    if (l.fd < 0) {
        return;
    }
    char line[64];
    int n = snprintf(line, sizeof line, "%.6f %s\n", session_seconds(), what);
    if (n > 0 && write(l.fd, line, (size_t)n) < 0) {
        // The log is best effort; the board does not stop for it.
    }
}

// Called with the LED port's lock held after any change to it.
void led_update(const gpio_port_t &g) {
    // Lit means the pin is an output and physically high; the active-low setting plays no part
    // here. An LED pin that is merely an input stays dark even when pulled high.
    bool on = ((g.output & physical_levels(g)) >> kLedPin) & 1;
    led_t &l = led();
    std::lock_guard<std::mutex> lk(l.lock);
    if (on != l.on) {
        l.on = on;
        l.last_change = session_seconds();
        led_log_line(l, on ? "LED on" : "LED off");
    }
}

// ---------------------------------------------------------------- registry

struct board_t {
    uart_t console;
    gpio_port_t ports[kPortCount];
    std::vector<tw_os_device_t> devices;
    char port_names[kPortCount][8];
};

board_t &board() {
    static board_t *b = [] {
        board_t *bd = new board_t;
        // The console and the ports hold pointers into this vector, and so do callers of
        // tw_os_device_get, so it must not reallocate. A new device needs its place counted here.
        bd->devices.reserve(1 + kPortCount);
        bd->devices.push_back({"cdc_acm_console", kind_t::uart, true, &bd->console});
        for (size_t i = 0; i < kPortCount; i++) {
            // Names such as "ioport6" take 7 characters and the terminating zero, which fills the
            // 8-byte slot exactly; a longer name would be cut.
            snprintf(bd->port_names[i], sizeof bd->port_names[i], "ioport%c", kPortLetters[i]);
            bd->devices.push_back({bd->port_names[i], kind_t::gpio, true, &bd->ports[i]});
        }
        bd->console.dev = &bd->devices[0];
        for (size_t i = 0; i < kPortCount; i++) {
            bd->ports[i].dev = &bd->devices[1 + i];
        }
        return bd;
    }();
    return *b;
}

uart_t *as_uart(const tw_os_device_t *dev) {
    return dev && dev->kind == kind_t::uart ? (uart_t *)dev->impl : nullptr;
}

gpio_port_t *as_gpio(const tw_os_device_t *dev) {
    return dev && dev->kind == kind_t::gpio ? (gpio_port_t *)dev->impl : nullptr;
}

bool is_led_port(const gpio_port_t *g) { return g == &board().ports[kLedPort]; }

// Runs the edge callbacks for the logical changes between two level snapshots.
void gpio_fire_edges(gpio_port_t *g, uint32_t before, uint32_t after) {
    std::vector<std::pair<tw_os_gpio_callback_t *, uint32_t>> calls;
    {
        std::lock_guard<std::mutex> lk(g->lock);
        uint32_t fired = 0;
        for (uint8_t pin = 0; pin < kPinsPerPort; pin++) {
            uint32_t bit = 1u << pin;
            bool rose = !(before & bit) && (after & bit);
            bool fell = (before & bit) && !(after & bit);
            uint32_t f = g->int_flags[pin];
            if ((rose && (f & TW_OS_GPIO_INT_EDGE_RISING)) || (fell && (f & TW_OS_GPIO_INT_EDGE_FALLING))) {
                fired |= bit;
            }
        }
        // Collects the matches first and calls them after the lock is released, so a handler can
        // use the port's functions without deadlocking. New callbacks are added at the head, so
        // the latest one runs first.
        for (tw_os_gpio_callback_t *cb = g->callbacks; fired && cb; cb = cb->next_) {
            if (cb->pin_mask & fired) {
                calls.push_back({cb, cb->pin_mask & fired});
            }
        }
    }
    if (calls.empty()) {
        return;
    }
    isr_scope_t isr;
    for (auto &[cb, pins] : calls) {
        if (cb->handler) {
            // Passes just the pins that fired and that this callback asked for: with fired 0b110
            // and pin_mask 0b011 the handler gets 0b010.
            cb->handler(g->dev, cb, pins);
        }
    }
}

gpio_port_t *port_by_name(const char *name) { return as_gpio(tw_os_device_get(name)); }

}  // namespace

// ---------------------------------------------------------------- device model

const tw_os_device_t *tw_os_device_get(const char *name) {
    if (!name) {
        return nullptr;
    }
    for (const tw_os_device_t &d : board().devices) {
        if (strcmp(d.name, name) == 0) {
            return &d;
        }
    }
    return nullptr;
}

bool tw_os_device_is_ready(const tw_os_device_t *dev) { return dev && dev->ready; }

const char *tw_os_device_name(const tw_os_device_t *dev) { return dev ? dev->name : ""; }

// ---------------------------------------------------------------- UART

int tw_os_uart_irq_callback_set(const tw_os_device_t *dev, tw_os_uart_irq_callback_t cb,
                                void *user_data) {
    uart_t *u = as_uart(dev);
    if (!u) {
        return -TW_OS_ENOSYS;
    }
    {
        std::lock_guard<std::mutex> lk(u->lock);
        u->callback = cb;
        u->user_data = user_data;
        // One thread serves all later callbacks too. It is started under the lock and so cannot
        // look at the queue before this block ends; a null callback simply leaves it waiting.
        if (!u->irq_thread_started) {
            u->irq_thread_started = true;
            std::thread(uart_irq_thread, u).detach();
        }
    }
    u->changed.notify_all();
    return 0;
}

int tw_os_uart_irq_update(const tw_os_device_t *dev) { return as_uart(dev) ? 1 : 0; }

int tw_os_uart_irq_rx_ready(const tw_os_device_t *dev) {
    uart_t *u = as_uart(dev);
    if (!u) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(u->lock);
    return u->rx.empty() ? 0 : 1;
}

// Removes up to size bytes, oldest first, and returns the count without waiting. This is what
// shrinks the queue and so ends the repeated calls from uart_irq_thread.
int tw_os_uart_fifo_read(const tw_os_device_t *dev, uint8_t *buffer, int size) {
    uart_t *u = as_uart(dev);
    if (!u || size <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(u->lock);
    int n = 0;
    while (n < size && !u->rx.empty()) {
        buffer[n++] = u->rx.front();
        u->rx.pop_front();
    }
    return n;
}

void tw_os_uart_poll_out(const tw_os_device_t *dev, unsigned char c) {
    uart_t *u = as_uart(dev);
    if (!u) {
        return;
    }
    std::unique_lock<std::mutex> lk(u->out_lock);
    // Recorded before the check for an output, so the idle time counts attempts to print even when
    // the bytes go nowhere.
    u->last_output_ns = tw_host::monotonic_ns();
    if (u->out_fd < 0) {
        return;
    }
    // In interrupt context the sender must not wait, so there the buffer may grow beyond the
    // limit.
    if (u->out_buffer.size() >= kOutputLimit && !tw_os_is_in_isr()) {
        // The transmitter is busy: wait for room without holding the interrupt mask.
        lk.unlock();
        irq_release_t released;
        lk.lock();
        u->out_changed.wait(lk, [&] { return u->out_buffer.size() < kOutputLimit || u->out_fd < 0; });
        u->out_buffer.push_back((char)c);
        // Unlocked by hand so that out_lock is free when the destructor of released takes the
        // interrupt mask back; waiting for the mask with out_lock held could deadlock against a
        // thread that prints while it holds the mask.
        lk.unlock();
        u->out_changed.notify_all();
        return;
    }
    u->out_buffer.push_back((char)c);
    lk.unlock();
    u->out_changed.notify_all();
}

void tw_os_uart_irq_rx_enable(const tw_os_device_t *dev) {
    uart_t *u = as_uart(dev);
    if (!u) {
        return;
    }
    {
        std::lock_guard<std::mutex> lk(u->lock);
        u->rx_enabled = true;
    }
    u->changed.notify_all();
}

void tw_os_uart_irq_rx_disable(const tw_os_device_t *dev) {
    uart_t *u = as_uart(dev);
    if (!u) {
        return;
    }
    // No signal is needed, since this can only make the thread's wait condition false. Queued
    // bytes stay for when reception is enabled again.
    std::lock_guard<std::mutex> lk(u->lock);
    u->rx_enabled = false;
}

// ---------------------------------------------------------------- GPIO

int tw_os_gpio_pin_configure(const tw_os_device_t *port, uint8_t pin, uint32_t flags) {
    gpio_port_t *g = as_gpio(port);
    if (!g || pin >= kPinsPerPort) {
        return -TW_OS_EINVAL;
    }
    if ((flags & TW_OS_GPIO_PULL_UP) && (flags & TW_OS_GPIO_PULL_DOWN)) {
        return -TW_OS_EINVAL;
    }
    if ((flags & TW_OS_GPIO_OUTPUT_INIT_LOW) && (flags & TW_OS_GPIO_OUTPUT_INIT_HIGH)) {
        return -TW_OS_EINVAL;
    }
    uint32_t bit = 1u << pin;
    auto assign = [bit](uint32_t &word, bool on) { word = on ? (word | bit) : (word & ~bit); };
    std::lock_guard<std::mutex> lk(g->lock);
    // Set before the latch, because the initial level below is logical and is turned into a
    // physical one through this bit.
    assign(g->invert, flags & TW_OS_GPIO_ACTIVE_LOW);
    // Compared with the whole constant, so that a flag sharing just some of its bits does not
    // count as open drain.
    assign(g->open_drain, (flags & TW_OS_GPIO_OPEN_DRAIN) == TW_OS_GPIO_OPEN_DRAIN);
    assign(g->pull_up, flags & TW_OS_GPIO_PULL_UP);
    assign(g->pull_down, flags & TW_OS_GPIO_PULL_DOWN);
    // With neither initial-level flag, the latch keeps its earlier value, so reconfiguring a pin
    // does not disturb its level.
    if (flags & TW_OS_GPIO_OUTPUT_INIT_HIGH) {
        assign(g->latch, !(g->invert & bit));  // logical high
    } else if (flags & TW_OS_GPIO_OUTPUT_INIT_LOW) {
        assign(g->latch, (g->invert & bit) != 0);
    }
    assign(g->input, flags & TW_OS_GPIO_INPUT);
    assign(g->output, flags & TW_OS_GPIO_OUTPUT);
    if (is_led_port(g)) {
        led_update(*g);
    }
    return 0;
}

int tw_os_gpio_port_set_bits(const tw_os_device_t *port, tw_os_gpio_pins_t pins) {
    gpio_port_t *g = as_gpio(port);
    if (!g) {
        return -TW_OS_EINVAL;
    }
    std::lock_guard<std::mutex> lk(g->lock);
    pins &= 0xffff;
    // Makes the pins logically active: normal ones go high, active-low ones go low. With pins
    // 0b11, invert 0b10 and latch 0b10 the new latch is 0b01.
    g->latch = (g->latch | (pins & ~g->invert)) & ~(pins & g->invert);
    if (is_led_port(g)) {
        led_update(*g);
    }
    return 0;
}

int tw_os_gpio_port_clear_bits(const tw_os_device_t *port, tw_os_gpio_pins_t pins) {
    gpio_port_t *g = as_gpio(port);
    if (!g) {
        return -TW_OS_EINVAL;
    }
    std::lock_guard<std::mutex> lk(g->lock);
    pins &= 0xffff;
    // The mirror of setting: with pins 0b11, invert 0b10 and latch 0b01 the new latch is 0b10.
    g->latch = (g->latch & ~(pins & ~g->invert)) | (pins & g->invert);
    if (is_led_port(g)) {
        led_update(*g);
    }
    return 0;
}

int tw_os_gpio_port_get(const tw_os_device_t *port, tw_os_gpio_pins_t *value) {
    gpio_port_t *g = as_gpio(port);
    if (!g) {
        return -TW_OS_EINVAL;
    }
    std::lock_guard<std::mutex> lk(g->lock);
    *value = (physical_levels(*g) ^ g->invert) & 0xffff;
    return 0;
}

int tw_os_gpio_pin_interrupt_configure(const tw_os_device_t *port, uint8_t pin, uint32_t flags) {
    gpio_port_t *g = as_gpio(port);
    if (!g || pin >= kPinsPerPort || flags > TW_OS_GPIO_INT_EDGE_BOTH) {
        return -TW_OS_EINVAL;
    }
    std::lock_guard<std::mutex> lk(g->lock);
    g->int_flags[pin] = flags;
    return 0;
}

int tw_os_gpio_add_callback(const tw_os_device_t *port, tw_os_gpio_callback_t *cb) {
    gpio_port_t *g = as_gpio(port);
    if (!g || !cb) {
        return -TW_OS_EINVAL;
    }
    std::lock_guard<std::mutex> lk(g->lock);
    // Adding a listed callback again must do nothing: relinking it would close the list into a
    // ring, and walks over it would not end.
    for (tw_os_gpio_callback_t *c = g->callbacks; c; c = c->next_) {
        if (c == cb) {
            return 0;
        }
    }
    cb->next_ = g->callbacks;
    g->callbacks = cb;
    return 0;
}

int tw_os_gpio_remove_callback(const tw_os_device_t *port, tw_os_gpio_callback_t *cb) {
    gpio_port_t *g = as_gpio(port);
    if (!g || !cb) {
        return -TW_OS_EINVAL;
    }
    // Taking the mask first: once this returns, the callback is not running.
    unsigned key = tw_os_irq_lock();
    int result = -TW_OS_EINVAL;
    {
        std::lock_guard<std::mutex> lk(g->lock);
        // Walks the links rather than the nodes, so removing the head needs no special case. A
        // callback that is not listed leaves the error result.
        for (tw_os_gpio_callback_t **p = &g->callbacks; *p; p = &(*p)->next_) {
            if (*p == cb) {
                *p = cb->next_;
                cb->next_ = nullptr;
                result = 0;
                break;
            }
        }
    }
    tw_os_irq_unlock(key);
    return result;
}

// ---------------------------------------------------------------- host side

namespace tw_host {

void console_feed(const uint8_t *data, size_t length) {
    uart_t &u = board().console;
    {
        std::lock_guard<std::mutex> lk(u.lock);
        u.rx.insert(u.rx.end(), data, data + length);
    }
    u.changed.notify_all();
}

// A negative descriptor turns output off: later bytes are discarded, and the signal at the end
// releases senders waiting for room. The transmit thread starts with the first valid descriptor
// and is kept for later ones.
void console_set_output(int fd, bool may_drop) {
    uart_t &u = board().console;
    {
        std::lock_guard<std::mutex> lk(u.out_lock);
        u.out_fd = fd;
        u.may_drop = may_drop;
        u.last_output_ns = monotonic_ns();
        if (!u.out_thread_started && fd >= 0) {
            u.out_thread_started = true;
            std::thread(uart_out_thread, &u).detach();
        }
    }
    u.out_changed.notify_all();
}

// Returns true once nothing is queued or being written, false if that takes longer than the
// timeout. Bytes dropped by a stalled channel count as done.
bool console_flush(int timeout_ms) {
    uart_t &u = board().console;
    std::unique_lock<std::mutex> lk(u.out_lock);
    return u.out_changed.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                  [&] { return u.out_buffer.empty() && !u.writing; });
}

size_t console_rx_pending() {
    uart_t &u = board().console;
    std::lock_guard<std::mutex> lk(u.lock);
    return u.rx.size();
}

int64_t console_output_idle_ms() {
    uart_t &u = board().console;
    std::lock_guard<std::mutex> lk(u.out_lock);
    // Before any output or call to console_set_output the stored time is 0, and idle time is then
    // reported as zero rather than as the whole clock value.
    int64_t since = u.last_output_ns ? u.last_output_ns : monotonic_ns();
    return (monotonic_ns() - since) / 1000000;
}

bool led_log_open(const char *path, bool truncate) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0) {
        return false;
    }
    led_t &l = led();
    std::lock_guard<std::mutex> lk(l.lock);
    if (l.fd >= 0) {
        close(l.fd);
    }
    // The old log is replaced only after the new one has opened, so a failed call leaves logging
    // as it was.
    l.fd = fd;
    char what[32];
    snprintf(what, sizeof what, "boot %u", configuration().boot_count);
    led_log_line(l, what);
    return true;
}

bool led_is_on() {
    board();
    led_t &l = led();
    std::lock_guard<std::mutex> lk(l.lock);
    return l.on;
}

double led_last_change() {
    led_t &l = led();
    std::lock_guard<std::mutex> lk(l.lock);
    return l.last_change;
}

// Changes the outside driver of a pin and reports the resulting logical edge. For pin 3, active
// low with a pull-up, the level before is 0x8 ^ 0x8 = 0; driving it low gives 0 ^ 0x8 = 0x8, a
// rising edge. A pin held by a push-pull output keeps its level and fires nothing.
static bool gpio_set_driver(const char *port_name, uint8_t pin, bool drive, bool level) {
    gpio_port_t *g = port_by_name(port_name);
    if (!g || pin >= kPinsPerPort) {
        return false;
    }
    uint32_t before, after;
    {
        std::lock_guard<std::mutex> lk(g->lock);
        before = physical_levels(*g) ^ g->invert;
        uint32_t bit = 1u << pin;
        g->driven = drive ? (g->driven | bit) : (g->driven & ~bit);
        g->driven_level = level ? (g->driven_level | bit) : (g->driven_level & ~bit);
        after = physical_levels(*g) ^ g->invert;
        if (is_led_port(g)) {
            led_update(*g);
        }
    }
    gpio_fire_edges(g, before, after);
    return true;
}

bool gpio_drive_input(const char *port_name, uint8_t pin, bool level) {
    return gpio_set_driver(port_name, pin, true, level);
}

bool gpio_release_input(const char *port_name, uint8_t pin) {
    return gpio_set_driver(port_name, pin, false, false);
}

// Handles one byte of console input, keeping armed_ between calls so that an escape and its
// command may arrive in separate reads. Ordinary bytes are appended to out; a doubled escape
// passes one through. Other bytes after an escape are swallowed and returned as an action, with
// HELP for unknown ones.
escape_filter_t::action_t escape_filter_t::feed(uint8_t byte, std::string *out) {
    if (!armed_) {
        if (byte == ESCAPE) {
            armed_ = true;
        } else {
            out->push_back((char)byte);
        }
        return NONE;
    }
    armed_ = false;
    switch (byte) {
        case ESCAPE:
            out->push_back((char)ESCAPE);
            return NONE;
        case 'q':
        case 'Q':
            return QUIT;
        case 'r':
        case 'R':
            return RESET;
        case 'l':
        case 'L':
            return SHOW_LED;
        default:
            return HELP;
    }
}

}  // namespace tw_host
