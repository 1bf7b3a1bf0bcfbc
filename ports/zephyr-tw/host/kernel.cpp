// Host kernel: time, threads, the interrupt mask, events, mutexes, message queues, poll
// signals and timers, over the threads of the desktop process.
//
// One kernel lock guards the state of every kernel object and one condition variable
// announces every change; a waiter re-checks its own condition. A check and the wait that
// follows happen under the same lock, so no post can fall between them.
//
// Lock order: the interrupt mask before the kernel lock. Code holding the kernel lock never
// takes the mask and never calls out (handlers run with the kernel lock released).
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "host/host.h"
#include "host/kernel_internal.h"
#include "os/tw_os.h"

using tw_host::detail::clock_t_;

// Runs the firmware's threads, blocking calls and timers on pthreads, with time counted in ticks
// of the steady clock. A blocking call gives up the interrupt mask, sleeps in wait_for() until
// another call changes an object and notifies, then takes the mask back on return. Threads go
// through start_thread() and thread_trampoline(), which measures the stack before calling the
// entry; joining frees the record. Timers sit in an intrusive list served by one detached thread,
// which is started by the first timer armed and runs expiry handlers in interrupt context.
struct tw_os_thread_t {
    tw_os_thread_entry_t entry = nullptr;
    void *arg = nullptr;
    std::atomic<int> priority{TW_OS_PRIORITY_LOWEST};
    char name[32] = {};
    size_t requested_stack = 0;
    uintptr_t stack_start = 0;
    size_t stack_size = 0;
    size_t stack_delta = 0;
    bool finished = false;  // under the kernel lock
    bool foreign = false;   // a thread the kernel did not start
};

namespace {

struct kernel_t {
    std::mutex lock;
    std::condition_variable changed;  // any kernel object changed
    // Recursive because tw_os_irq_lock() nests, and because handlers already running under the
    // mask may start or stop timers, which takes it again.
    std::recursive_mutex irq;         // the interrupt mask
    // Separate from `changed`, so ordinary posts do not wake the timer thread; only starting or
    // stopping a timer does.
    std::condition_variable timer_changed;
    tw_os_timer_t *timers = nullptr;  // active timers
    bool timer_thread_started = false;
    // Tick zero is the first call of kernel(), not the start of the process.
    clock_t_::time_point boot = clock_t_::now();
    int64_t offset_ticks = 0;
};

// Never destroyed: threads may still use it while the process exits.
kernel_t &kernel() {
    static kernel_t *k = new kernel_t;
    return *k;
}

thread_local tw_os_thread_t *t_self = nullptr;
// Mirrors how many levels of the recursive mask this thread holds. std::recursive_mutex cannot
// report that, and irq_release_t needs the number to give up exactly as many levels and retake
// them.
thread_local unsigned t_irq_depth = 0;
thread_local bool t_in_isr = false;
thread_local unsigned t_sched_lock = 0;
thread_local bool t_is_firmware_main = false;  // the thread of run_main_thread
std::atomic<void (*)()> g_main_idle_hook{nullptr};

constexpr int64_t kNsPerTick = 1000000000 / TW_OS_TICKS_PER_SEC;

#if defined(TW_SANITIZE)
constexpr size_t kStackScale = 4;
constexpr size_t kMainStack = 1024 * 1024;
constexpr size_t kHiddenMargin = 256 * 1024;
#else
constexpr size_t kStackScale = 1;
constexpr size_t kMainStack = 128 * 1024;
// Extra room below the reported stack start. Code that runs a little past its declared stack lands
// here instead of outside the mapping.
constexpr size_t kHiddenMargin = 32 * 1024;
#endif
// Room at the top of a thread stack for the C library's thread record and static TLS.
constexpr size_t kTopSlack = 64 * 1024;

// Whole ticks only, the remainder is dropped. If a tick were 100000 ns and the offset 50 ticks,
// 250000 ns after boot would give 2 + 50 = 52.
int64_t ticks_since_boot(clock_t_::time_point t) {
    kernel_t &k = kernel();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - k.boot).count();
    return ns / kNsPerTick + k.offset_ticks;
}

// Inverse of ticks_since_boot(): the moment the given tick begins. Both must apply the offset the
// same way, or the timer thread would wake for a deadline that its second check still considers in
// the future.
clock_t_::time_point time_of_tick(int64_t tick) {
    kernel_t &k = kernel();
    return k.boot + std::chrono::nanoseconds((tick - k.offset_ticks) * kNsPerTick);
}

// Waits on the kernel's change announcement until pred() holds or the timeout passes.
template <class Pred>
bool wait_for(std::unique_lock<std::mutex> &lk, tw_os_timeout_t timeout, Pred pred) {
    // Tested before the timeout is looked at, so a no-wait call still succeeds when the condition
    // already holds. The caller holds lk, and holds it again on return, so it can act on the
    // condition before anyone else changes it.
    if (pred()) {
        return true;
    }
    if (tw_os_timeout_is_no_wait(timeout)) {
        return false;
    }
    kernel_t &k = kernel();
    if (tw_os_timeout_is_forever(timeout)) {
        k.changed.wait(lk, pred);
        return true;
    }
    // The deadline is computed once, so wake-ups meant for other objects do not lengthen the wait.
    // The result is the condition's final value, so a change that arrives right at the deadline
    // still counts as success.
    return k.changed.wait_until(lk, tw_host::detail::deadline_of(timeout), pred);
}

// Leaves both bounds at 0 when the attributes cannot be read.
void stack_bounds_of_self(uintptr_t *lo, uintptr_t *hi) {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    *lo = (uintptr_t)addr;
    *hi = (uintptr_t)addr + size;
}

// Must stay out of line: the frame address taken below marks the top of the usable stack, so it
// has to belong to this function's own frame.
__attribute__((noinline)) void *thread_trampoline(void *p) {
    tw_os_thread_t *self = (tw_os_thread_t *)p;
    t_self = self;
    // The usable stack ends just above this frame; what lies above belongs to the C library.
    uintptr_t frame = (uintptr_t)__builtin_frame_address(0);
    uintptr_t top = (frame + 15) & ~(uintptr_t)15;
    uintptr_t lo, hi;
    stack_bounds_of_self(&lo, &hi);
    // Example with lo 0x10000, hi 0x50000, top 0x4f000 and a request of 0x20000: start is 0x2f000,
    // size 0x21000 and delta 0x1000. Size minus delta is then the requested amount, and delta
    // covers what the C library uses above the frame.
    uintptr_t start = top - self->requested_stack;
    if (!hi || start < lo) {
        start = lo;
    }
    self->stack_start = start;
    self->stack_size = (hi ? hi : top) - start;
    self->stack_delta = self->stack_start + self->stack_size - top;
    self->entry(self->arg);
    {
        std::lock_guard<std::mutex> lk(kernel().lock);
        // Last access to the record. As soon as the lock is released a joiner may delete it, which
        // is why the notification below goes through kernel() and not through self.
        self->finished = true;
    }
    kernel().changed.notify_all();
    return nullptr;
}

// ---------------------------------------------------------------- timers

tw_os_timer_t *earliest_timer(kernel_t &k) {
    // The list is unsorted, hence the full scan. On equal deadlines the timer nearer the head
    // wins. The caller holds the kernel lock.
    tw_os_timer_t *first = nullptr;
    for (tw_os_timer_t *t = k.timers; t; t = t->next_) {
        if (!first || t->deadline_ < first->deadline_) {
            first = t;
        }
    }
    return first;
}

void unlink_timer(kernel_t &k, tw_os_timer_t *timer) {
    // Walks the links rather than the nodes, so removing the head needs no special case. The
    // caller holds the kernel lock. The timer's own link and active flag are cleared even if it
    // was not found in the list.
    for (tw_os_timer_t **p = &k.timers; *p; p = &(*p)->next_) {
        if (*p == timer) {
            *p = timer->next_;
            break;
        }
    }
    timer->next_ = nullptr;
    timer->active_ = false;
}

// Alternates between two phases: sleep until the earliest deadline with only the kernel lock, then
// drop that lock, take the interrupt mask and run what is due. The kernel lock has to be dropped
// in between because the mask comes first in the lock order.
void timer_thread_main() {
    pthread_setname_np(pthread_self(), "tw-timers");
    kernel_t &k = kernel();
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(k.lock);
            for (;;) {
                tw_os_timer_t *first = earliest_timer(k);
                if (!first) {
                    k.timer_changed.wait(lk);
                    continue;
                }
                auto when = time_of_tick(first->deadline_);
                if (clock_t_::now() >= when) {
                    break;
                }
                // Ends at the deadline or when a timer is started or stopped. Either way the loop
                // picks the earliest timer afresh, since a nearer one may have been added or this
                // one removed.
                k.timer_changed.wait_until(lk, when);
            }
        }
        // Interrupt context: with the mask held nobody can start or stop a timer while its
        // handler is chosen and run.
        tw_host::detail::isr_scope_t isr;
        // The choice from the waiting phase is not reused: before the mask was obtained that timer
        // may have been stopped or restarted. Each pass handles one due timer, until none is left.
        for (;;) {
            tw_os_timer_t *due = nullptr;
            {
                std::lock_guard<std::mutex> lk(k.lock);
                int64_t now = ticks_since_boot(clock_t_::now());
                due = earliest_timer(k);
                if (due && due->deadline_ > now) {
                    due = nullptr;
                }
                if (due) {
                    due->status_++;
                    if (due->period_ > 0) {
                        // Counts from the old deadline, not from now, so small delays do not add
                        // up. With deadline 100 and period 10, running at tick 103 gives 110.
                        // Running at 135 also gives 110 first, which has passed, so the next
                        // expiry becomes 145 and the missed ones are not counted in status_.
                        due->deadline_ += due->period_;
                        if (due->deadline_ <= now) {
                            // Late (the process was stopped): skip the missed expiries.
                            due->deadline_ = now + due->period_;
                        }
                    } else {
                        // A one-shot timer is taken off the list before its handler runs, so the
                        // handler can start it again without that start being undone afterwards.
                        unlink_timer(k, due);
                    }
                }
            }
            if (!due) {
                break;
            }
            // The kernel lock is released here while the mask is still held, so the handler may
            // call kernel services. Without a handler the expiry shows only in status_.
            if (due->expiry_fn_) {
                due->expiry_fn_(due);
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers for the host

namespace tw_host::detail {

irq_release_t::irq_release_t() : depth_(t_irq_depth) {
    // A std::recursive_mutex becomes free for other threads only after as many unlocks as locks: a
    // thread two levels deep must unlock twice.
    for (unsigned i = 0; i < depth_; i++) {
        kernel().irq.unlock();
    }
    t_irq_depth = 0;
}

irq_release_t::~irq_release_t() {
    // May block until another thread leaves its masked section, so the kernel lock must not be
    // held here. Data protected by the mask may have changed during the wait.
    for (unsigned i = 0; i < depth_; i++) {
        kernel().irq.lock();
    }
    t_irq_depth = depth_;
}

// The mask is taken before the flag is set. The old flag is kept so that a nested scope does not
// end interrupt context for the outer one.
isr_scope_t::isr_scope_t() : key_(tw_os_irq_lock()), was_in_isr_(t_in_isr) { t_in_isr = true; }

isr_scope_t::~isr_scope_t() {
    t_in_isr = was_in_isr_;
    tw_os_irq_unlock(key_);
}

clock_t_::time_point deadline_of(tw_os_timeout_t timeout) {
    // An absolute tick that has already passed gives a time in the past, so the wait ends at once.
    if (tw_os_timeout_is_absolute(timeout)) {
        return time_of_tick(tw_os_timeout_abs_tick(timeout));
    }
    return clock_t_::now() + std::chrono::nanoseconds(timeout.ticks * kNsPerTick);
}

}  // namespace tw_host::detail

namespace {
tw_os_thread_t *start_thread(tw_os_thread_entry_t entry, void *arg, size_t stack_size, int priority,
                             const char *name);
}  // namespace

namespace tw_host {

void detail::set_uptime_offset_ms(int64_t ms) {
    // Written without the kernel lock, so it has to happen before other threads read the clock.
    kernel().offset_ticks = ms * (TW_OS_TICKS_PER_SEC / 1000);
}

size_t main_stack_size() { return kMainStack; }

void set_main_idle_hook(void (*hook)()) { g_main_idle_hook.store(hook); }

// The call record lives on the caller's stack, which works because the join below does not return
// before the thread has finished. A result of -1 can also mean that the thread could not be
// created.
int run_main_thread(int (*fn)(void *), void *arg) {
    struct call_t {
        int (*fn)(void *);
        void *arg;
        int result;
    } call = {fn, arg, 0};
    // Goes to start_thread() directly because kMainStack is already sized for the build;
    // tw_os_thread_create() would multiply it by kStackScale.
    tw_os_thread_t *t = start_thread(
        [](void *p) {
            call_t *c = (call_t *)p;
            t_is_firmware_main = true;
            c->result = c->fn(c->arg);
        },
        &call, kMainStack, 0, "main");
    if (!t) {
        return -1;
    }
    tw_os_thread_join(t, TW_OS_FOREVER);
    return call.result;
}

}  // namespace tw_host

// ---------------------------------------------------------------- time

int64_t tw_os_uptime_ticks(void) { return ticks_since_boot(clock_t_::now()); }

int64_t tw_os_uptime_ms(void) { return tw_os_uptime_ticks() / (TW_OS_TICKS_PER_SEC / 1000); }

// Turns a relative timeout into a fixed end, so several waits can share one limit: at uptime 500,
// a timeout of 20 ticks becomes 520. Absolute timeouts keep their tick.
tw_os_timepoint_t tw_os_timepoint_calc(tw_os_timeout_t timeout) {
    if (tw_os_timeout_is_forever(timeout)) {
        return TW_OS_TIMEPOINT_FOREVER;
    }
    if (tw_os_timeout_is_absolute(timeout)) {
        return {(uint64_t)tw_os_timeout_abs_tick(timeout)};
    }
    return {(uint64_t)(tw_os_uptime_ticks() + timeout.ticks)};
}

// ---------------------------------------------------------------- threads

namespace {

// Starts a thread whose usable stack is exactly stack_size bytes.
tw_os_thread_t *start_thread(tw_os_thread_entry_t entry, void *arg, size_t stack_size, int priority,
                             const char *name) {
    if (!entry) {
        return nullptr;
    }
    tw_os_thread_t *t = new tw_os_thread_t;
    t->entry = entry;
    t->arg = arg;
    t->priority = priority;
    snprintf(t->name, sizeof t->name, "%s", name ? name : "thread");
    t->requested_stack = stack_size;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A request of 1000 bytes in a normal build gives 1000 + 32768 + 65536 = 99304, rounded up to
    // 102400, which is 25 pages of 4096 bytes.
    size_t total = t->requested_stack + kHiddenMargin + kTopSlack;
    total = (total + 4095) & ~(size_t)4095;
    pthread_attr_setstacksize(&attr, total);
    // Detached, because completion is signalled through `finished` and tw_os_thread_join(), not
    // through pthread_join().
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t pt;
    int err = pthread_create(&pt, &attr, thread_trampoline, t);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete t;
        return nullptr;
    }
    char short_name[16];  // the desktop's limit for thread names
    // Keeps at most 15 characters plus the terminator, since pthread_setname_np() rejects longer
    // names instead of shortening them.
    memcpy(short_name, t->name, sizeof short_name - 1);
    short_name[sizeof short_name - 1] = 0;
    pthread_setname_np(pt, short_name);
    return t;
}

}  // namespace

tw_os_thread_t *tw_os_thread_create(tw_os_thread_entry_t entry, void *arg, size_t stack_size,
                                    int priority, const char *name) {
    // Sanitised builds need far more stack for the same code.
    return start_thread(entry, arg, stack_size * kStackScale, priority, name);
}

int tw_os_thread_join(tw_os_thread_t *thread, tw_os_timeout_t timeout) {
    // Foreign records are thread-local objects, not heap ones, so they must not reach the delete
    // below. After a successful join the caller's pointer is dead.
    if (!thread || thread->foreign) {
        return -TW_OS_EINVAL;
    }
    // The mask is given up only if the call may block; a no-wait call keeps it, so masked code
    // stays uninterrupted. This object is declared before the kernel lock guard so that it is
    // destroyed after it, and the mask is retaken with the kernel lock free. The other waiting
    // calls follow the same pattern.
    std::optional<tw_host::detail::irq_release_t> released;
    if (!tw_os_timeout_is_no_wait(timeout)) {
        released.emplace();
    }
    {
        std::unique_lock<std::mutex> lk(kernel().lock);
        if (!wait_for(lk, timeout, [&] { return thread->finished; })) {
            return -TW_OS_EAGAIN;
        }
    }
    // The thread no longer touches its record once it has marked itself finished.
    delete thread;
    return 0;
}

tw_os_thread_t *tw_os_thread_current(void) {
    if (!t_self) {
        // A thread the kernel did not start (the process's own, a test's): describe it once.
        static thread_local tw_os_thread_t foreign_record;
        tw_os_thread_t *t = &foreign_record;
        t->foreign = true;
        snprintf(t->name, sizeof t->name, "host");
        uintptr_t lo, hi;
        stack_bounds_of_self(&lo, &hi);
        t->stack_start = lo;
        t->stack_size = hi - lo;
        t->stack_delta = 0;
        // Cached so that later calls return the same pointer; mutex ownership compares these
        // pointers.
        t_self = t;
    }
    return t_self;
}

void tw_os_thread_priority_set(tw_os_thread_t *thread, int priority) {
    if (thread) {
        thread->priority = priority;  // recorded; the host scheduler is the desktop's
    }
}

int tw_os_thread_priority_get(const tw_os_thread_t *thread) {
    return thread ? thread->priority.load() : 0;
}

const char *tw_os_thread_name(const tw_os_thread_t *thread) { return thread ? thread->name : ""; }

int tw_os_thread_stack_info(tw_os_stack_info_t *info) {
    tw_os_thread_t *t = tw_os_thread_current();
    info->start = t->stack_start;
    info->size = t->stack_size;
    info->delta = t->stack_delta;
    return 0;
}

void tw_os_sleep(tw_os_timeout_t timeout) {
    if (tw_os_timeout_is_no_wait(timeout)) {
        tw_os_yield();
        return;
    }
    tw_host::detail::irq_release_t released;
    if (tw_os_timeout_is_forever(timeout)) {
        // A forever sleep does not return; the 24 hours are just the length of one round.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_until(tw_host::detail::deadline_of(timeout));
}

void tw_os_yield(void) { sched_yield(); }

bool tw_os_is_in_isr(void) { return t_in_isr; }

// ---------------------------------------------------------------- scheduler and interrupts

// The desktop scheduler cannot be held off; the count only keeps lock and unlock paired.
void tw_os_sched_lock(void) { t_sched_lock++; }

void tw_os_sched_unlock(void) {
    if (t_sched_lock) {
        t_sched_lock--;
    }
}

unsigned tw_os_irq_lock(void) {
    kernel().irq.lock();
    // Returns the depth before this call: 0 for the outermost lock, 1 for the first nested one.
    return t_irq_depth++;
}

void tw_os_irq_unlock(unsigned key) {
    (void)key;
    // Unlocking a std::recursive_mutex the thread does not own is undefined behaviour, so an
    // unpaired call is reported and ignored.
    if (t_irq_depth == 0) {
        tw_os_printk("irq unlock without lock\n");
        return;
    }
    t_irq_depth--;
    kernel().irq.unlock();
}

// ---------------------------------------------------------------- events

void tw_os_event_init(tw_os_event_t *event) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    event->bits_ = 0;
}

void tw_os_event_post(tw_os_event_t *event, uint32_t bits) {
    {
        std::lock_guard<std::mutex> lk(kernel().lock);
        // Adds bits to those already pending, whereas tw_os_event_set() replaces them: with 0x5
        // pending, posting 0x2 gives 0x7 and setting 0x2 leaves 0x2.
        event->bits_ |= bits;
    }
    kernel().changed.notify_all();
}

void tw_os_event_set(tw_os_event_t *event, uint32_t bits) {
    {
        std::lock_guard<std::mutex> lk(kernel().lock);
        event->bits_ = bits;
    }
    kernel().changed.notify_all();
}

void tw_os_event_clear(tw_os_event_t *event, uint32_t bits) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    // No notification, since clearing bits cannot fulfil a waiter's condition.
    event->bits_ &= ~bits;
}

// Waits for at least one of the requested bits and returns those that were set, or 0 on timeout.
// With 0x6 pending, waiting for 0x3 returns 0x2, and consuming leaves 0x4.
uint32_t tw_os_event_wait(tw_os_event_t *event, uint32_t bits, bool consume,
                          tw_os_timeout_t timeout) {
    std::optional<tw_host::detail::irq_release_t> released;
    if (!tw_os_timeout_is_no_wait(timeout)) {
        released.emplace();
    }
    // The hook runs before the kernel lock is taken, so it may use kernel services. It runs even
    // if a bit is already pending, and bits posted meanwhile are seen by the first check in
    // wait_for().
    if (tw_os_timeout_is_forever(timeout) && t_is_firmware_main) {
        if (void (*hook)() = g_main_idle_hook.load()) {
            hook();  // the board is about to idle until something happens
        }
    }
    std::unique_lock<std::mutex> lk(kernel().lock);
    if (!wait_for(lk, timeout, [&] { return (event->bits_ & bits) != 0; })) {
        return 0;
    }
    uint32_t got = event->bits_ & bits;
    if (consume) {
        // Done under the same lock hold as the check, so two waiters cannot both consume one bit.
        event->bits_ &= ~got;
    }
    return got;
}

// ---------------------------------------------------------------- mutexes

void tw_os_mutex_init(tw_os_mutex_t *mutex) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    mutex->owner_ = nullptr;
    mutex->count_ = 0;
}

int tw_os_mutex_lock(tw_os_mutex_t *mutex, tw_os_timeout_t timeout) {
    tw_os_thread_t *self = tw_os_thread_current();
    std::optional<tw_host::detail::irq_release_t> released;
    if (!tw_os_timeout_is_no_wait(timeout)) {
        released.emplace();
    }
    std::unique_lock<std::mutex> lk(kernel().lock);
    // Must precede the wait: a thread that already owns the mutex would otherwise wait for itself.
    // Each nested lock needs its own unlock.
    if (mutex->count_ && mutex->owner_ == self) {
        mutex->count_++;
        return 0;
    }
    if (!wait_for(lk, timeout, [&] { return mutex->count_ == 0; })) {
        return tw_os_timeout_is_no_wait(timeout) ? -TW_OS_EBUSY : -TW_OS_EAGAIN;
    }
    mutex->owner_ = self;
    mutex->count_ = 1;
    return 0;
}

int tw_os_mutex_unlock(tw_os_mutex_t *mutex) {
    tw_os_thread_t *self = tw_os_thread_current();
    {
        std::lock_guard<std::mutex> lk(kernel().lock);
        if (mutex->count_ == 0) {
            return -TW_OS_EINVAL;
        }
        if (mutex->owner_ != self) {
            return -TW_OS_EPERM;
        }
        // An inner unlock notifies nobody because the mutex is still owned.
        if (--mutex->count_) {
            return 0;
        }
        mutex->owner_ = nullptr;
    }
    kernel().changed.notify_all();
    return 0;
}

// ---------------------------------------------------------------- message queues

void tw_os_msgq_init(tw_os_msgq_t *q, void *buffer, size_t msg_size, uint32_t max_msgs) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    q->buffer_ = (uint8_t *)buffer;
    q->msg_size_ = msg_size;
    // With no buffer or a zero message size the capacity is 0, so puts never find room and never
    // reach the modulo by max_msgs_. The caller's buffer must hold msg_size * max_msgs bytes and
    // outlive the queue's use.
    q->max_msgs_ = buffer && msg_size ? max_msgs : 0;
    q->read_index_ = 0;
    q->used_ = 0;
}

int tw_os_msgq_put(tw_os_msgq_t *q, const void *data, tw_os_timeout_t timeout) {
    std::optional<tw_host::detail::irq_release_t> released;
    if (!tw_os_timeout_is_no_wait(timeout)) {
        released.emplace();
    }
    {
        std::unique_lock<std::mutex> lk(kernel().lock);
        if (!wait_for(lk, timeout, [&] { return q->used_ < q->max_msgs_; })) {
            return tw_os_timeout_is_no_wait(timeout) ? -TW_OS_ENOMSG : -TW_OS_EAGAIN;
        }
        // The first free slot follows the used ones and wraps: with 4 slots, read index 3 and 2
        // used, it is (3 + 2) % 4 = 1.
        uint32_t slot = (q->read_index_ + q->used_) % q->max_msgs_;
        memcpy(q->buffer_ + (size_t)slot * q->msg_size_, data, q->msg_size_);
        q->used_++;
    }
    kernel().changed.notify_all();
    return 0;
}

int tw_os_msgq_get(tw_os_msgq_t *q, void *data, tw_os_timeout_t timeout) {
    std::optional<tw_host::detail::irq_release_t> released;
    if (!tw_os_timeout_is_no_wait(timeout)) {
        released.emplace();
    }
    {
        std::unique_lock<std::mutex> lk(kernel().lock);
        if (!wait_for(lk, timeout, [&] { return q->used_ > 0; })) {
            return tw_os_timeout_is_no_wait(timeout) ? -TW_OS_ENOMSG : -TW_OS_EAGAIN;
        }
        memcpy(data, q->buffer_ + (size_t)q->read_index_ * q->msg_size_, q->msg_size_);
        q->read_index_ = (q->read_index_ + 1) % q->max_msgs_;
        q->used_--;
    }
    // Wakes senders waiting for the slot just freed.
    kernel().changed.notify_all();
    return 0;
}

void tw_os_msgq_purge(tw_os_msgq_t *q) {
    {
        std::lock_guard<std::mutex> lk(kernel().lock);
        q->read_index_ = 0;
        q->used_ = 0;
    }
    // Emptying the queue makes room, so blocked senders must be woken.
    kernel().changed.notify_all();
}

uint32_t tw_os_msgq_num_used(tw_os_msgq_t *q) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    return q->used_;
}

uint32_t tw_os_msgq_num_free(tw_os_msgq_t *q) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    return q->max_msgs_ - q->used_;
}

// ---------------------------------------------------------------- poll signals

void tw_os_poll_signal_init(tw_os_poll_signal_t *sig) { tw_os_poll_signal_reset(sig); }

void tw_os_poll_signal_reset(tw_os_poll_signal_t *sig) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    sig->signaled_ = 0;
    sig->result_ = 0;
}

void tw_os_poll_signal_raise(tw_os_poll_signal_t *sig, int result) {
    {
        std::lock_guard<std::mutex> lk(kernel().lock);
        // Stays raised until reset, and a further raise overwrites the result.
        sig->signaled_ = 1;
        sig->result_ = result;
    }
    kernel().changed.notify_all();
}

void tw_os_poll_signal_check(tw_os_poll_signal_t *sig, bool *signaled, int *result) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    *signaled = sig->signaled_ != 0;
    *result = sig->result_;
}

int tw_os_poll_signal_wait(tw_os_poll_signal_t *sig, tw_os_timeout_t timeout) {
    std::optional<tw_host::detail::irq_release_t> released;
    if (!tw_os_timeout_is_no_wait(timeout)) {
        released.emplace();
    }
    std::unique_lock<std::mutex> lk(kernel().lock);
    // Does not consume the signal: later waits succeed at once until tw_os_poll_signal_reset() is
    // called.
    return wait_for(lk, timeout, [&] { return sig->signaled_ != 0; }) ? 0 : -TW_OS_EAGAIN;
}

// ---------------------------------------------------------------- timers

void tw_os_timer_init(tw_os_timer_t *timer, tw_os_timer_fn_t expiry_fn, tw_os_timer_fn_t stop_fn) {
    kernel_t &k = kernel();
    // The timer thread holds the mask while it picks a timer and runs its handler, so taking it
    // here keeps the record from changing under that thread.
    unsigned key = tw_os_irq_lock();
    {
        std::lock_guard<std::mutex> lk(k.lock);
        // The record may be fresh memory: only a timer found in the active list is unlinked.
        for (tw_os_timer_t *t = k.timers; t; t = t->next_) {
            if (t == timer) {
                unlink_timer(k, timer);
                break;
            }
        }
        timer->expiry_fn_ = expiry_fn;
        timer->stop_fn_ = stop_fn;
        timer->deadline_ = 0;
        timer->period_ = 0;
        timer->next_ = nullptr;
        timer->status_ = 0;
        timer->active_ = false;
    }
    tw_os_irq_unlock(key);
}

void tw_os_timer_start(tw_os_timer_t *timer, tw_os_timeout_t duration, tw_os_timeout_t period) {
    kernel_t &k = kernel();
    unsigned key = tw_os_irq_lock();
    {
        std::lock_guard<std::mutex> lk(k.lock);
        // Restarting drops the old schedule without calling stop_fn_. A forever duration then
        // leaves the timer stopped.
        if (timer->active_) {
            unlink_timer(k, timer);
        }
        timer->status_ = 0;
        if (!tw_os_timeout_is_forever(duration)) {
            int64_t now = ticks_since_boot(clock_t_::now());
            timer->deadline_ = tw_os_timeout_is_absolute(duration)
                                   ? tw_os_timeout_abs_tick(duration)
                                   : now + duration.ticks;
            // Zero or negative ticks make a one-shot timer. Started at tick 1000 with duration 50
            // and period 20, a timer expires at 1050, 1070 and so on.
            timer->period_ = period.ticks > 0 ? period.ticks : 0;
            timer->active_ = true;
            // The record itself is the list node, so it must stay in place while the timer is
            // active.
            timer->next_ = k.timers;
            k.timers = timer;
            if (!k.timer_thread_started) {
                k.timer_thread_started = true;
                std::thread(timer_thread_main).detach();
            }
        }
    }
    // The new deadline may be earlier than the one the timer thread is sleeping towards.
    k.timer_changed.notify_all();
    tw_os_irq_unlock(key);
}

void tw_os_timer_stop(tw_os_timer_t *timer) {
    kernel_t &k = kernel();
    unsigned key = tw_os_irq_lock();
    bool was_active;
    {
        std::lock_guard<std::mutex> lk(k.lock);
        was_active = timer->active_;
        if (was_active) {
            unlink_timer(k, timer);
        }
    }
    // Called with the mask held but the kernel lock released, and only if the timer was active; a
    // one-shot that has already expired does not trigger it.
    if (was_active && timer->stop_fn_) {
        timer->stop_fn_(timer);
    }
    k.timer_changed.notify_all();
    tw_os_irq_unlock(key);
}

bool tw_os_timer_is_running(tw_os_timer_t *timer) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    return timer->active_;
}

uint32_t tw_os_timer_status_get(tw_os_timer_t *timer) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    uint32_t status = timer->status_;
    // Read and reset in one lock hold, so no expiry is lost between them. After three expiries the
    // first call returns 3 and an immediate second one 0, unless the timer expires in between.
    timer->status_ = 0;
    return status;
}
