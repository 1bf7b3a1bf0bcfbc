// Console channel over the console UART device. The receive callback runs in
// interrupt context: it compares every byte with the interrupt character, queues the
// rest in a ring and wakes the main task.
//
// Nothing received is lost: when the ring is full the callback turns reception off, and
// the device keeps the bytes that follow until the main thread has read from the ring and
// turned it on again. (While it is off, an interrupt character waits in the device too.)
#include "supervisor/serial.h"
#include "supervisor/port.h"
#include "os/tw_os.h"
#include "py/runtime.h"

namespace {

constexpr size_t RX_SIZE = 1024;  // a power of two
uint8_t rx_buf[RX_SIZE];
volatile uint32_t rx_head, rx_tail;  // head: next write, tail: next read
volatile bool rx_paused;             // reception is off because the ring was full
const tw_os_device_t *console_dev;

void rx_callback(const tw_os_device_t *dev, void *user_data) {
    while (tw_os_uart_irq_update(dev) && tw_os_uart_irq_rx_ready(dev)) {
        uint32_t room = RX_SIZE - (rx_head - rx_tail);
        if (room == 0) {
            // Read nothing more: the device holds on to it.
            rx_paused = true;
            tw_os_uart_irq_rx_disable(dev);
            break;
        }
        uint8_t chunk[64];
        int n = tw_os_uart_fifo_read(dev, chunk, (int)(room < sizeof(chunk) ? room : sizeof(chunk)));
        if (n <= 0) {
            break;
        }
        for (int i = 0; i < n; ++i) {
            uint8_t c = chunk[i];
            if (sk_interrupt_char >= 0 && c == (uint8_t)sk_interrupt_char) {
                rx_tail = rx_head;  // the interrupt empties the receive queue
                sk_sched_keyboard_interrupt();
                continue;
            }
            // Room was counted before the read, and the main thread only adds room.
            rx_buf[rx_head % RX_SIZE] = c;
            rx_head = rx_head + 1;
        }
    }
    port_wake_main_task();
}

}  // namespace

void port_serial_init(void) {
    if (console_dev) {
        return;
    }
    console_dev = tw_os_device_get("cdc_acm_console");
    if (!console_dev || !tw_os_device_is_ready(console_dev)) {
        tw_os_printk("console channel not ready\n");
        console_dev = nullptr;
        return;
    }
    tw_os_uart_irq_callback_set(console_dev, rx_callback, nullptr);
    tw_os_uart_irq_rx_enable(console_dev);
}

bool port_serial_connected(void) {
    return console_dev != nullptr;
}

uint32_t port_serial_bytes_available(void) {
    unsigned key = tw_os_irq_lock();
    uint32_t n = rx_head - rx_tail;
    tw_os_irq_unlock(key);
    return n;
}

int port_serial_read(void) {
    unsigned key = tw_os_irq_lock();
    int c = -1;
    if (rx_head != rx_tail) {
        c = rx_buf[rx_tail % RX_SIZE];
        rx_tail = rx_tail + 1;
    }
    if (rx_paused && console_dev) {
        // There is room again: the device may deliver what it kept.
        rx_paused = false;
        tw_os_uart_irq_rx_enable(console_dev);
    }
    tw_os_irq_unlock(key);
    return c;
}

void port_serial_write_substring(const char *text, uint32_t length) {
    if (!console_dev) {
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        tw_os_uart_poll_out(console_dev, (unsigned char)text[i]);
    }
}
