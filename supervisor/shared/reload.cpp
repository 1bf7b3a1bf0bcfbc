// Auto-reload bookkeeping. A trigger is ready once more than 750 ms have passed since
// the last one, so a host that is still writing files is not interrupted repeatedly.
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"
#include "supervisor/port.h"

// A request to reload is recorded with its time and becomes ready only after a quiet period.
// autoreload_trigger() stores both and wakes the main task, autoreload_ready() tests them, and
// autoreload_reset() drops the request. Suspending blocks new triggers and holds back a pending
// one without clearing it.
static supervisor_run_reason_t _run_reason;
static bool autoreload_enabled;
static volatile uint32_t autoreload_suspended;
static volatile bool autoreload_pending_flag;
static volatile uint64_t last_autoreload_trigger;

void supervisor_set_run_reason(supervisor_run_reason_t reason) {
    _run_reason = reason;
}
supervisor_run_reason_t supervisor_get_run_reason(void) {
    return _run_reason;
}
void autoreload_enable(void) {
    autoreload_enabled = true;
}
void autoreload_disable(void) {
    autoreload_enabled = false;
}
bool autoreload_is_enabled(void) {
    return autoreload_enabled;
}
void autoreload_suspend(uint32_t mask) {
    autoreload_suspended = autoreload_suspended | mask;
}
void autoreload_resume(uint32_t mask) {
    autoreload_suspended = autoreload_suspended & ~mask;
}
void autoreload_trigger(void) {
    // A trigger that arrives while disabled or suspended is dropped, not kept for later.
    if (!autoreload_enabled || autoreload_suspended) {
        return;
    }
    // Each accepted trigger restarts the wait: after triggers at 1000 and 1500 ms, the reload is
    // ready from 2251 ms.
    last_autoreload_trigger = supervisor_ticks_ms64();
    autoreload_pending_flag = true;
    port_wake_main_task();
}
bool autoreload_pending(void) {
    return autoreload_pending_flag;
}
bool autoreload_ready(void) {
    return autoreload_pending_flag && !autoreload_suspended &&
           supervisor_ticks_ms64() - last_autoreload_trigger > 750;
}
void autoreload_reset(void) {
    autoreload_pending_flag = false;
}
