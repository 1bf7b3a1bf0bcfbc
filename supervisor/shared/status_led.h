// The status LED: a single-colour LED on pin P6_00 on this board.
#pragma once

#include <cstdint>

void status_led_init(void);
void status_led_deinit(void);
void new_status_color(uint32_t rgb);
void set_status_brightness(uint8_t level);
void init_rxtx_leds(void);
void toggle_rx_led(void);
void toggle_tx_led(void);
