// Auto-reload and run reasons.
#pragma once

#include <cstdint>

// Declares the recorded reason for a run and the calls that request, hold back and poll a reload;
// a request stays pending until autoreload_reset().
enum supervisor_run_reason_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

// Separate bits let holders overlap: with 0x1 and 0x4 set, resuming 0x4 leaves 0x1 suspended.
enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
};

void supervisor_set_run_reason(supervisor_run_reason_t reason);
supervisor_run_reason_t supervisor_get_run_reason(void);
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t suspend_reason_mask);
void autoreload_resume(uint32_t suspend_reason_mask);
void autoreload_trigger(void);
bool autoreload_pending(void);
bool autoreload_ready(void);
void autoreload_reset(void);
