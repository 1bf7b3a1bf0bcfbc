// The tick: while some user needs periodic service, a 1 ms timer queues the background
// tick, which then runs on the main thread.
#include "supervisor/shared/tick.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/port.h"
#include "os/tw_os.h"
#include "py/runtime.h"

static background_callback_t tick_callback;
static volatile uint64_t last_finished_tick;
static int tick_enable_count;  // guarded by the interrupt mask

__attribute__((weak)) void supervisor_background_tick_hook(void) {
}

static void supervisor_background_tick(void *unused) {
    port_start_background_tick();
    supervisor_background_tick_hook();  // display refresh and drive flush hang off this
    port_background_tick();
    last_finished_tick = port_get_raw_ticks(nullptr);
    port_finish_background_tick();
}

void supervisor_tick(void) {
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

uint64_t supervisor_ticks_ms64(void) {
    uint64_t result = port_get_raw_ticks(nullptr);
    return result * 1000 / 1024;
}

uint32_t supervisor_ticks_ms32(void) {
    return (uint32_t)supervisor_ticks_ms64();
}

void supervisor_enable_tick(void) {
    unsigned key = tw_os_irq_lock();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    ++tick_enable_count;
    tw_os_irq_unlock(key);
}

void supervisor_disable_tick(void) {
    unsigned key = tw_os_irq_lock();
    if (tick_enable_count > 0) {
        --tick_enable_count;
    }
    if (tick_enable_count == 0) {
        port_disable_tick();
    }
    tw_os_irq_unlock(key);
}

sk_uint_t sk_hal_ticks_ms(void) {
    return (sk_uint_t)supervisor_ticks_ms64();
}

sk_uint_t sk_hal_ticks_us(void) {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    uint64_t sub = ticks * 32 + subticks;  // 1/32768 s
    return (sk_uint_t)(sub * 1000000 / 32768);
}

// Sleeps while keeping background work running; a pending exception ends it early,
// and the caller raises it at its next check.
void sk_hal_delay_ms(sk_uint_t delay_ms) {
    uint8_t subticks;
    uint64_t now = port_get_raw_ticks(&subticks) * 32 + subticks;
    uint64_t target = now + (uint64_t)delay_ms * 32768 / 1000;
    for (;;) {
        if (SK_STATE_THREAD(sk_pending_exception) != SK_NO_OBJ) {
            break;
        }
        background_callback_run_all();
        if (SK_STATE_THREAD(sk_pending_exception) != SK_NO_OBJ) {
            break;
        }
        now = port_get_raw_ticks(&subticks) * 32 + subticks;
        if (now >= target) {
            break;
        }
        uint64_t remaining = (target - now) / 32;
        if (remaining >= 1) {
            port_interrupt_after_ticks((uint32_t)(remaining > 0x7fffffff ? 0x7fffffff : remaining));
            port_idle_until_interrupt();
        }
    }
}
