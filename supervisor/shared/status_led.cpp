// The status LED. On this board it is a push-pull digital output on P6_00; any
// non-zero colour (after brightness scaling) lights it.
#include "supervisor/shared/status_led.h"
#include "os/tw_os.h"

// A colour is reduced to on or off and written to one GPIO pin. led_port doubles as the
// initialised flag: it is set only once the pin is configured, and while it is null apply() does
// nothing. new_status_color() still stores the state then, so status_led_init() can show it.
static constexpr const char *STATUS_LED_PORT = "ioport6";
static constexpr uint8_t STATUS_LED_PIN = 0;

static const tw_os_device_t *led_port;
static uint32_t current_status_color;
static bool status_led_lit;
static uint8_t status_brightness = 255;

static void apply(void) {
    if (!led_port) {
        return;
    }
    if (status_led_lit) {
        tw_os_gpio_port_set_bits(led_port, 1u << STATUS_LED_PIN);
    } else {
        tw_os_gpio_port_clear_bits(led_port, 1u << STATUS_LED_PIN);
    }
}

void status_led_init(void) {
    if (led_port) {
        return;
    }
    const tw_os_device_t *port = tw_os_device_get(STATUS_LED_PORT);
    if (!port || !tw_os_device_is_ready(port)) {
        return;
    }
    if (tw_os_gpio_pin_configure(port, STATUS_LED_PIN, TW_OS_GPIO_OUTPUT | TW_OS_GPIO_OUTPUT_INIT_LOW) != 0) {
        return;
    }
    led_port = port;
    apply();
}

void status_led_deinit(void) {
    if (!led_port) {
        return;
    }
    // Driven low before the pin is released, which needs led_port still set.
    tw_os_gpio_port_clear_bits(led_port, 1u << STATUS_LED_PIN);
    tw_os_gpio_pin_configure(led_port, STATUS_LED_PIN, TW_OS_GPIO_DISCONNECTED);
    led_port = nullptr;
}

void new_status_color(uint32_t rgb) {
    // Integer division can turn a dim colour off: 0x30 at brightness 5 gives 48 * 5 / 255 = 0.
    uint32_t r = ((rgb >> 16) & 0xFF) * status_brightness / 255;
    uint32_t g = ((rgb >> 8) & 0xFF) * status_brightness / 255;
    uint32_t b = (rgb & 0xFF) * status_brightness / 255;
    uint32_t scaled = (r << 16) | (g << 8) | b;
    if (scaled == current_status_color && led_port) {
        return;
    }
    current_status_color = scaled;
    status_led_lit = scaled != 0;
    apply();
}

void set_status_brightness(uint8_t level) {
    // Takes effect at the next new_status_color() call.
    status_brightness = level;
}

void init_rxtx_leds(void) {
}
void toggle_rx_led(void) {
}
void toggle_tx_led(void) {
}
