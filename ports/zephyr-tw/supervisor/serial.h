// The board's console channel: received bytes queue up in interrupt context, output is
// written synchronously.
#pragma once

#include <cstddef>
#include <cstdint>

void port_serial_init(void);
bool port_serial_connected(void);
uint32_t port_serial_bytes_available(void);
int port_serial_read(void);  // -1 when nothing waits
void port_serial_write_substring(const char *text, uint32_t length);
