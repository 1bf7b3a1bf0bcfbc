// The serial console: where console text goes and where console input comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include "py/obj.h"

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
char serial_read(void);
uint32_t serial_write(const char *text);
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write_compressed(sk_rom_error_text_t compressed);
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// Boot-output capture (boot.py's output goes to boot_out.txt too).
void supervisor_boot_output_start(vstr_t *capture);
void supervisor_boot_output_stop(void);
