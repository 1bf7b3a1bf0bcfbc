// The 1 ms heartbeat and time in milliseconds.
#pragma once

#include <cstdint>

void supervisor_tick(void);
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// Hooks run by the background tick; empty until their subsystems exist.
void supervisor_background_tick_hook(void);
