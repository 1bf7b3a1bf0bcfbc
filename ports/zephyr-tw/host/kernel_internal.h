// Shared pieces of the host kernel (host-only).
#pragma once

#include <chrono>

#include "os/tw_os.h"

namespace tw_host::detail {

using clock_t_ = std::chrono::steady_clock;

// While alive, the calling thread does not hold the interrupt mask (it gives up every
// level it held and takes them back at the end). Used around every blocking wait, so that a
// thread sleeping with interrupts masked does not stop the interrupt-playing threads.
class irq_release_t {
public:
    irq_release_t();
    ~irq_release_t();
    irq_release_t(const irq_release_t &) = delete;
    irq_release_t &operator=(const irq_release_t &) = delete;

private:
    unsigned depth_;
};

// While alive, the calling thread runs in interrupt context: it holds the interrupt mask
// and tw_os_is_in_isr() is true.
class isr_scope_t {
public:
    isr_scope_t();
    ~isr_scope_t();
    isr_scope_t(const isr_scope_t &) = delete;
    isr_scope_t &operator=(const isr_scope_t &) = delete;

private:
    unsigned key_;
    bool was_in_isr_;
};

// The steady-clock time at which a (non-forever) timeout expires.
clock_t_::time_point deadline_of(tw_os_timeout_t timeout);

// The kernel's uptime starts at this many milliseconds.
void set_uptime_offset_ms(int64_t ms);

}  // namespace tw_host::detail
