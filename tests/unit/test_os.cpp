// The host's operating-system services: events, timers, message queues, mutexes, poll
// signals, the interrupt mask, threads, devices and the console escape key.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "os/tw_os.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Polling loops use this as their time limit, so something that never happens ends in a failed
// check instead of a hang. The steady clock doesn't jump when the wall clock is set.
double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

// ---------------------------------------------------------------- time

TEST(OsTime, TimeoutsAndTimepoints) {
    // A tick is 100 microseconds: 3 ms gives 30 ticks. Microseconds are divided by 100 and a
    // remainder counts as a full tick, so 100 gives 1 and 101 gives 2.
    EXPECT_EQ(tw_os_timeout_ms(3).ticks, 30);
    EXPECT_EQ(tw_os_timeout_us(1).ticks, 1);  // rounded up: never shorter
    EXPECT_EQ(tw_os_timeout_us(100).ticks, 1);
    EXPECT_EQ(tw_os_timeout_us(101).ticks, 2);
    // A negative relative count is clamped to zero.
    EXPECT_EQ(tw_os_timeout_ticks(-5).ticks, 0);
    tw_os_timeout_t abs = tw_os_timeout_abs_ticks(123456789);
    EXPECT_TRUE(tw_os_timeout_is_absolute(abs));
    EXPECT_EQ(tw_os_timeout_abs_tick(abs), 123456789);
    // An absolute timeout already names a tick on the uptime clock, so the timepoint takes it over
    // unchanged, without adding the current uptime.
    EXPECT_EQ(tw_os_timepoint_calc(abs).tick, 123456789u);
    EXPECT_EQ(tw_os_timepoint_calc(TW_OS_FOREVER).tick, TW_OS_TIMEPOINT_FOREVER.tick);
    EXPECT_TRUE(tw_os_timeout_is_forever(tw_os_timepoint_timeout(TW_OS_TIMEPOINT_FOREVER)));
    int64_t now = tw_os_uptime_ticks();
    tw_os_timepoint_t soon = tw_os_timepoint_calc(tw_os_timeout_ticks(100));
    // The clock may move on between reading now and computing soon, so only a lower bound holds:
    // with now at 500, soon is 600 or a little later.
    EXPECT_GE((int64_t)soon.tick, now + 100);
    EXPECT_LT(tw_os_timepoint_cmp(soon, TW_OS_TIMEPOINT_FOREVER), 0);
    EXPECT_EQ(tw_os_timepoint_cmp(soon, soon), 0);
}

TEST(OsTime, UptimeOffsetShiftsTheClock) {
    // The configuration is shared by the whole process, so it has to be put back before the test
    // ends or later tests would run with a shifted clock.
    tw_host::config_t saved = tw_host::configuration();
    tw_host::config_t c = saved;
    // The LL suffix makes the whole product 64-bit; its value, 4,233,600,000, doesn't fit in a
    // 32-bit int.
    c.uptime_offset_ms = 49LL * 24 * 3600 * 1000;  // past the 32-bit millisecond wrap
    tw_host::configure(c);
    EXPECT_GE(tw_os_uptime_ms(), c.uptime_offset_ms);
    // The offset is given in milliseconds and has to reach the tick clock too, at ten ticks per
    // millisecond.
    EXPECT_GE(tw_os_uptime_ticks(), c.uptime_offset_ms * 10);
    tw_host::configure(saved);
    // Going back below the offset shows that it is applied from the current configuration and not
    // kept once set.
    EXPECT_LT(tw_os_uptime_ms(), c.uptime_offset_ms);
}

// ---------------------------------------------------------------- events

TEST(OsEvent, PostBeforeWaitIsNotLost) {
    tw_os_event_t ev = {};
    // The waiter has checked for work and found none ...
    ASSERT_EQ(tw_os_event_wait(&ev, 1, false, TW_OS_NO_WAIT), 0u);
    // ... then another thread posts before the waiter reaches its wait.
    std::thread([&] { tw_os_event_post(&ev, 1); }).join();
    // The 10 s limit is well under the 20 s timeout, so a wait that notices the earlier post only
    // when its time runs out fails here even if it returns 1.
    auto t0 = steady::now();
    EXPECT_EQ(tw_os_event_wait(&ev, 1, true, tw_os_timeout_ms(20000)), 1u);
    EXPECT_LT(seconds_since(t0), 10.0);
    // Consumed: the next wait times out.
    EXPECT_EQ(tw_os_event_wait(&ev, 1, true, tw_os_timeout_ms(20)), 0u);
}

TEST(OsEvent, WaitsForAnyOfTheBitsAndConsumesOnlyThose) {
    tw_os_event_t ev = {};
    // 0x6 sets bits 1 and 2. The mask 0x3 covers bits 0 and 1, so the overlap is 0x2, and bit 2
    // has to survive the waits with that mask.
    tw_os_event_post(&ev, 0x6);
    EXPECT_EQ(tw_os_event_wait(&ev, 0x3, false, TW_OS_NO_WAIT), 0x2u);
    // The third argument decides whether the returned bits are cleared. The wait before passed
    // false, so the same 0x2 is still there to be returned and now consumed.
    EXPECT_EQ(tw_os_event_wait(&ev, 0x3, true, TW_OS_NO_WAIT), 0x2u);
    EXPECT_EQ(tw_os_event_wait(&ev, 0xff, false, TW_OS_NO_WAIT), 0x4u);  // untouched
    tw_os_event_clear(&ev, 0x4);
    EXPECT_EQ(tw_os_event_wait(&ev, 0xff, false, TW_OS_NO_WAIT), 0u);
    tw_os_event_set(&ev, 0x10);
    EXPECT_EQ(tw_os_event_wait(&ev, 0xff, false, TW_OS_NO_WAIT), 0x10u);
}

// Producer and consumer hand work back and forth many times; every post must end a wait.
TEST(OsEvent, HandshakeStressNeverStalls) {
    // The two events force strict turns. An event bit can't count, so a second post before the
    // first is consumed would merge with it; waiting for done before the next post rules that out.
    tw_os_event_t work = {}, done = {};
    std::atomic<int> lost{0};
    constexpr int kRounds = 3000;
    std::thread consumer([&] {
        for (int i = 0; i < kRounds; i++) {
            // A wait that times out is counted, but the consumer still answers, so one lost wakeup
            // doesn't leave the producer waiting out its own timeout as well.
            if (!tw_os_event_wait(&work, 1, true, tw_os_timeout_ms(5000))) {
                lost++;
            }
            tw_os_event_post(&done, 1);
        }
    });
    for (int i = 0; i < kRounds; i++) {
        tw_os_event_post(&work, 1);
        if (!tw_os_event_wait(&done, 1, true, tw_os_timeout_ms(5000))) {
            lost++;
        }
    }
    // The join comes before lost is read, and before the events captured by reference go out of
    // scope.
    consumer.join();
    EXPECT_EQ(lost.load(), 0);
}

TEST(OsEvent, WaitingWithTheMaskHeldLetsInterruptsRun) {
    // A timer handler (interrupt context) posts the event the masked thread waits for.
    static tw_os_event_t ev;
    // The event is static because a lambda without captures, as a plain function pointer needs,
    // can't reach a local. Being static, it would keep its bits if the test ran twice in one
    // process, so it is initialised on entry.
    tw_os_event_init(&ev);
    tw_os_timer_t timer = {};
    tw_os_timer_init(&timer, [](tw_os_timer_t *) { tw_os_event_post(&ev, 1); }, nullptr);
    // The mask is taken before the timer starts, so the expiry can't run ahead of the wait. The
    // wait then has to let go of the mask while it sleeps; otherwise the handler couldn't post and
    // the wait would return 0 after 10 s.
    unsigned key = tw_os_irq_lock();
    tw_os_timer_start(&timer, tw_os_timeout_ms(5), TW_OS_NO_WAIT);
    EXPECT_EQ(tw_os_event_wait(&ev, 1, true, tw_os_timeout_ms(10000)), 1u);
    tw_os_irq_unlock(key);
    tw_os_timer_stop(&timer);
}

// ---------------------------------------------------------------- timers

struct timer_probe_t {
    tw_os_timer_t timer = {};
    std::atomic<int> expiries{0};
    std::atomic<int> stops{0};
    // Starts true and is ANDed with what each expiry sees, so one expiry outside interrupt context
    // makes it false for good. With no expiry it stays true, so it means something only together
    // with the expiry count.
    std::atomic<bool> in_isr{true};
    std::atomic<bool> mask_held_elsewhere{false};
};

// Finds its probe through user_data, which therefore has to be set before the timer is started.
void probe_expiry(tw_os_timer_t *t) {
    auto *p = (timer_probe_t *)t->user_data;
    p->in_isr = p->in_isr && tw_os_is_in_isr();
    // Counted last, so a test that has seen this expiry in the count also sees its effect on
    // in_isr.
    p->expiries++;
}

// Kept apart from the expiry count, so a test can tell whether a given stop call ran the stop
// handler.
void probe_stop(tw_os_timer_t *t) { ((timer_probe_t *)t->user_data)->stops++; }

TEST(OsTimer, PeriodicRunsInInterruptContextAndStopsForGood) {
    timer_probe_t p;
    tw_os_timer_init(&p.timer, probe_expiry, probe_stop);
    p.timer.user_data = &p;
    // The first expiry is due after 10 ticks, 1 ms, and then one every millisecond, so the five
    // awaited below take about 5 ms on an idle machine.
    tw_os_timer_start(&p.timer, tw_os_timeout_ticks(10), tw_os_timeout_ticks(10));
    EXPECT_TRUE(tw_os_timer_is_running(&p.timer));
    auto t0 = steady::now();
    while (p.expiries < 5 && seconds_since(t0) < 10) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(p.expiries.load(), 5);
    EXPECT_TRUE(p.in_isr.load());
    EXPECT_GE(tw_os_timer_status_get(&p.timer), 1u);
    tw_os_timer_stop(&p.timer);
    EXPECT_FALSE(tw_os_timer_is_running(&p.timer));
    EXPECT_EQ(p.stops.load(), 1);
    // Read after the stop has returned. Thirty periods pass before the next look, so a handler
    // still in flight or still scheduled would show up as a higher count.
    int after_stop = p.expiries;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(p.expiries.load(), after_stop);
    tw_os_timer_stop(&p.timer);  // stopping a stopped timer does not call the stop handler
    EXPECT_EQ(p.stops.load(), 1);
}

TEST(OsTimer, OneShotFiresOnceAndTheMaskHoldsItOff) {
    timer_probe_t p;
    tw_os_timer_init(&p.timer, probe_expiry, nullptr);
    p.timer.user_data = &p;
    // Taken before the start, because the timer is due after one tick, 100 microseconds, and could
    // otherwise fire before the mask is in place.
    unsigned key = tw_os_irq_lock();
    tw_os_timer_start(&p.timer, tw_os_timeout_ticks(1), TW_OS_NO_WAIT);
    std::this_thread::sleep_for(30ms);  // due, but the mask is held
    EXPECT_EQ(p.expiries.load(), 0);
    tw_os_irq_unlock(key);
    // An expiry that came due under the mask has to be delivered late, not dropped, so the test
    // waits for it after the unlock.
    auto t0 = steady::now();
    while (p.expiries == 0 && seconds_since(t0) < 10) {
        std::this_thread::sleep_for(1ms);
    }
    // Leaves time for a wrong second expiry: 20 ms is 200 times the delay of this timer.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(p.expiries.load(), 1);
    EXPECT_FALSE(tw_os_timer_is_running(&p.timer));
}

TEST(OsTimer, RestartReplacesTheScheduleAndAbsoluteStartWorks) {
    timer_probe_t p;
    tw_os_timer_init(&p.timer, probe_expiry, nullptr);
    p.timer.user_data = &p;
    tw_os_timer_start(&p.timer, tw_os_timeout_ms(60000), TW_OS_NO_WAIT);
    // The timer is started again without a stop in between. If the first schedule of 60 s stayed
    // in force, the 10 s loop below would end with no expiry; the absolute one is due 20 ticks, 2
    // ms, from now.
    tw_os_timer_start(&p.timer, tw_os_timeout_abs_ticks(tw_os_uptime_ticks() + 20), TW_OS_NO_WAIT);
    auto t0 = steady::now();
    while (p.expiries == 0 && seconds_since(t0) < 10) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(p.expiries.load(), 1);
    tw_os_timer_start(&p.timer, TW_OS_FOREVER, TW_OS_NO_WAIT);  // forever: not started
    EXPECT_FALSE(tw_os_timer_is_running(&p.timer));
}

// ---------------------------------------------------------------- message queues

TEST(OsMsgq, RingOrderFullEmptyPurge) {
    // Room for three messages of two bytes each. The queue works in this caller-owned memory, so
    // the array has to live as long as the queue is used.
    uint8_t storage[3 * 2];
    tw_os_msgq_t q;
    tw_os_msgq_init(&q, storage, 2, 3);
    uint8_t out[2];
    // The two errors tell the cases apart: an empty queue gives ENOMSG when the caller doesn't
    // wait, and EAGAIN when a wait runs out. A full queue answers a put in the same way.
    EXPECT_EQ(tw_os_msgq_get(&q, out, TW_OS_NO_WAIT), -TW_OS_ENOMSG);
    EXPECT_EQ(tw_os_msgq_get(&q, out, tw_os_timeout_ms(10)), -TW_OS_EAGAIN);
    // Several laps around the ring keep first-in first-out order.
    uint8_t next_in = 0, next_out = 0;
    // Each lap fills the queue to three but takes only two, so one message is carried over and the
    // read position moves on. The first lap puts 0, 1, 2 and reads 0, 1; the second puts 3, 4 and
    // reads 2, 3.
    for (int lap = 0; lap < 4; lap++) {
        while (tw_os_msgq_num_free(&q)) {
            // The second byte is the complement of the first, so a message copied from the wrong
            // offset or mixed from two messages is noticed.
            uint8_t m[2] = {next_in, (uint8_t)~next_in};
            ASSERT_EQ(tw_os_msgq_put(&q, m, TW_OS_NO_WAIT), 0);
            next_in++;
        }
        // Two zero bytes break the complement pattern, so if one of the refused puts below stored
        // its message after all, a later get would fail its check.
        uint8_t m[2] = {0, 0};
        EXPECT_EQ(tw_os_msgq_put(&q, m, TW_OS_NO_WAIT), -TW_OS_ENOMSG);
        EXPECT_EQ(tw_os_msgq_put(&q, m, tw_os_timeout_ms(5)), -TW_OS_EAGAIN);
        EXPECT_EQ(tw_os_msgq_num_used(&q), 3u);
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(tw_os_msgq_get(&q, out, TW_OS_NO_WAIT), 0);
            EXPECT_EQ(out[0], next_out);
            EXPECT_EQ(out[1], (uint8_t)~next_out);
            next_out++;
        }
    }
    // The last lap leaves one message behind, so the purge has something to drop.
    tw_os_msgq_purge(&q);
    EXPECT_EQ(tw_os_msgq_num_used(&q), 0u);
    EXPECT_EQ(tw_os_msgq_num_free(&q), 3u);
}

TEST(OsMsgq, BlockingGetIsWokenByAPut) {
    uint8_t storage[4];
    tw_os_msgq_t q;
    tw_os_msgq_init(&q, storage, 1, 4);
    std::thread producer([&] {
        // The delay makes it likely that the getter is already blocked when the put arrives. If it
        // isn't, the get finds the message waiting and the test passes all the same.
        std::this_thread::sleep_for(20ms);
        uint8_t b = 0x5a;
        tw_os_msgq_put(&q, &b, TW_OS_NO_WAIT);
    });
    uint8_t got = 0;
    EXPECT_EQ(tw_os_msgq_get(&q, &got, tw_os_timeout_ms(10000)), 0);
    EXPECT_EQ(got, 0x5a);
    producer.join();
}

// ---------------------------------------------------------------- mutexes and poll signals

TEST(OsMutex, RecursiveOwnedAndNonBlockingTake) {
    tw_os_mutex_t m;
    tw_os_mutex_init(&m);
    // Unlocking a mutex that nobody holds is EINVAL; unlocking one held by another thread, further
    // down, is EPERM.
    EXPECT_EQ(tw_os_mutex_unlock(&m), -TW_OS_EINVAL);
    EXPECT_EQ(tw_os_mutex_lock(&m, TW_OS_NO_WAIT), 0);
    EXPECT_EQ(tw_os_mutex_lock(&m, TW_OS_NO_WAIT), 0);  // owner takes it again
    int other_try = 1, other_wait = 1, other_unlock = 1;
    // Ownership belongs to a thread, so these calls need a second one. The join makes its plain
    // int results visible to the checks.
    std::thread([&] {
        other_try = tw_os_mutex_lock(&m, TW_OS_NO_WAIT);
        other_wait = tw_os_mutex_lock(&m, tw_os_timeout_ms(10));
        other_unlock = tw_os_mutex_unlock(&m);
    }).join();
    EXPECT_EQ(other_try, -TW_OS_EBUSY);
    EXPECT_EQ(other_wait, -TW_OS_EAGAIN);
    EXPECT_EQ(other_unlock, -TW_OS_EPERM);
    // Two locks by the owner need two unlocks. That the mutex is free only then shows in the
    // second helper thread, whose take without waiting succeeds.
    EXPECT_EQ(tw_os_mutex_unlock(&m), 0);
    EXPECT_EQ(tw_os_mutex_unlock(&m), 0);
    std::thread([&] {
        other_try = tw_os_mutex_lock(&m, TW_OS_NO_WAIT);
        // The helper gives back its own lock before it ends, because no other thread could do it.
        tw_os_mutex_unlock(&m);
    }).join();
    EXPECT_EQ(other_try, 0);
}

TEST(OsPollSignal, RaisedByAnotherContext) {
    tw_os_poll_signal_t sig;
    tw_os_poll_signal_init(&sig);
    // Preset to the opposite of the expected answer, so the check passes only if the call writes
    // the flag.
    bool signaled = true;
    int result = 1;
    tw_os_poll_signal_check(&sig, &signaled, &result);
    EXPECT_FALSE(signaled);
    EXPECT_EQ(tw_os_poll_signal_wait(&sig, tw_os_timeout_ms(5)), -TW_OS_EAGAIN);
    std::thread([&] {
        std::this_thread::sleep_for(10ms);
        tw_os_poll_signal_raise(&sig, -TW_OS_EIO);
    }).detach();
    // The wait returns 0 for having been signaled, even though the raised result is an error; that
    // value comes from the check. Waiting doesn't consume the signal either: it stays raised until
    // the reset.
    EXPECT_EQ(tw_os_poll_signal_wait(&sig, tw_os_timeout_ms(10000)), 0);
    tw_os_poll_signal_check(&sig, &signaled, &result);
    EXPECT_TRUE(signaled);
    EXPECT_EQ(result, -TW_OS_EIO);
    tw_os_poll_signal_reset(&sig);
    tw_os_poll_signal_check(&sig, &signaled, &result);
    EXPECT_FALSE(signaled);
}

// ---------------------------------------------------------------- threads

TEST(OsThread, CreateJoinPriorityAndExactStack) {
    struct seen_t {
        tw_os_stack_info_t info;
        uintptr_t local;
        int priority;
        std::string name;
    } seen;
    // The entry function can't capture, so it gets the address of seen as its argument. Its
    // results are read back only after the join.
    tw_os_thread_t *t = tw_os_thread_create(
        [](void *arg) {
            auto *s = (seen_t *)arg;
            int local = 0;
            // The address of a local shows where the thread is really running, to be compared with
            // the reported range.
            s->local = (uintptr_t)&local;
            tw_os_thread_stack_info(&s->info);
            s->priority = tw_os_thread_priority_get(tw_os_thread_current());
            s->name = tw_os_thread_name(tw_os_thread_current());
            // The whole reported stack is usable memory.
            volatile char *lowest = (volatile char *)s->info.start;
            // Writes at the very bottom of the range would fault if a guard area overlapped it.
            // The pointer is volatile so that the compiler can't drop them.
            lowest[0] = 1;
            lowest[63] = 2;
        },
        &seen, 16 * 1024, 7, "worker");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(tw_os_thread_join(t, tw_os_timeout_ms(10000)), 0);
    EXPECT_EQ(seen.priority, 7);
    EXPECT_EQ(seen.name, "worker");
    // delta is the part at the upper end of the range that is not counted as stack, so it comes
    // off before the usable size is compared.
    uintptr_t top = seen.info.start + seen.info.size - seen.info.delta;
#if !defined(TW_SANITIZE)
    EXPECT_EQ(top - seen.info.start, 16u * 1024);
#endif
    EXPECT_GT(seen.local, seen.info.start);
    EXPECT_LT(seen.local, top);
}

TEST(OsThread, MainThreadHasTheKnownStack) {
    struct seen_t {
        tw_os_stack_info_t info;
        uintptr_t local;
    } seen;
    // The call returns only after the entry function has finished and hands back its return value,
    // so seen can be read straight away without a join.
    int rc = tw_host::run_main_thread(
        [](void *arg) {
            auto *s = (seen_t *)arg;
            int local = 0;
            s->local = (uintptr_t)&local;
            tw_os_thread_stack_info(&s->info);
            return 42;
        },
        &seen);
    EXPECT_EQ(rc, 42);
    uintptr_t top = seen.info.start + seen.info.size - seen.info.delta;
    EXPECT_EQ(top - seen.info.start, tw_host::main_stack_size());
    EXPECT_GT(seen.local, seen.info.start);
    EXPECT_LT(seen.local, top);
}

// ---------------------------------------------------------------- system

TEST(OsSystem, RamRegionsKeepTheBoardsSizesAndAlignment) {
    const tw_os_ram_region_t *r;
    ASSERT_EQ(tw_os_board_ram_regions(&r), 2u);
    // Sizes and the low 12 address bits are compared, not the addresses themselves, so the host
    // may place the regions elsewhere. The first is 0xD1370 bytes long, and its start keeps the
    // page offset 0xc90.
    EXPECT_EQ(r[0].end - r[0].start, 0x220E0000u - 0x2200EC90u);
    EXPECT_EQ(r[1].end - r[1].start, 0x6C000000u - 0x68190500u);
    EXPECT_EQ(r[0].start & 0xfff, 0xc90u);
    EXPECT_EQ(r[1].start & 0xfff, 0x500u);
    // The system heap lives in the internal SRAM region, as on the board.
    void *p = tw_os_malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_GE((uintptr_t)p, r[0].start);
    EXPECT_LT((uintptr_t)p, r[0].end);
    p = tw_os_realloc(p, 5000);
    ASSERT_NE(p, nullptr);
    tw_os_free(p);
    // Freeing null has to be accepted without effect.
    tw_os_free(nullptr);
}

TEST(OsSystem, UniqueIdAndEntropy) {
    tw_host::config_t saved = tw_host::configuration();
    tw_host::config_t c = saved;
    c.deterministic = true;
    c.seed = 99;
    uint8_t id[40], id2[32];
    tw_host::configure(c);
    // The return value is the number of bytes written, at most 32: a 40-byte buffer gets 32, and
    // the 4-byte request at the end gets 4.
    EXPECT_EQ(tw_os_hwinfo_device_id(id, sizeof id), 32);
    uint8_t a[20], b[20];
    ASSERT_EQ(tw_os_entropy_get(a, sizeof a), 0);
    // Configuring again restarts the byte stream, so b repeats a from its first byte and doesn't
    // continue after it.
    tw_host::configure(c);  // same seed: same bytes
    ASSERT_EQ(tw_os_entropy_get(b, sizeof b), 0);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    c.seed = 100;
    tw_host::configure(c);
    ASSERT_EQ(tw_os_entropy_get(b, sizeof b), 0);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    tw_host::configure(saved);
    EXPECT_EQ(tw_os_hwinfo_device_id(id2, sizeof id2), 32);
    EXPECT_EQ(tw_os_hwinfo_device_id(id2, 4), 4);
}

TEST(OsSystem, KernelLogLinesAreStampedAndCaptured) {
    std::string captured;
    // A writable array and not a pointer to a literal, because mkstemp replaces the X characters
    // in place.
    char path[] = "/tmp/tw-klog-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is wanted here; the log opens the file itself by path.
    close(fd);
    ASSERT_TRUE(tw_host::klog_open(path, true));
    tw_host::klog_capture(&captured);
    tw_os_printk("hello %d\n", 42);
    // Capturing is switched off before the local string goes out of scope, since the host holds a
    // pointer to it.
    tw_host::klog_capture(nullptr);
    // The captured text is the bare message, whereas the line in the file has a bracketed stamp in
    // front.
    EXPECT_EQ(captured, "hello 42\n");
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("] hello 42"), std::string::npos) << line;
    EXPECT_EQ(line[0], '[');
    // The log is moved back to its default file before this one is removed, so later tests don't
    // write to a deleted file.
    tw_host::klog_open(tw_host::default_klog_path().c_str(), false);
    unlink(path);
}

// ---------------------------------------------------------------- devices

TEST(OsDevices, LookupByNodeName) {
    const tw_os_device_t *console = tw_os_device_get("cdc_acm_console");
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(tw_os_device_is_ready(console));
    EXPECT_STREQ(tw_os_device_name(console), "cdc_acm_console");
    EXPECT_NE(tw_os_device_get("ioport6"), nullptr);
    EXPECT_NE(tw_os_device_get("ioportb"), nullptr);
    EXPECT_EQ(tw_os_device_get("ioport2"), nullptr);  // the package has no port 2
    EXPECT_EQ(tw_os_device_get("nope"), nullptr);
    // Null counts as not ready, so the result of a failed lookup can be passed straight in.
    EXPECT_FALSE(tw_os_device_is_ready(nullptr));
    // A GPIO port is not a UART.
    EXPECT_EQ(tw_os_uart_irq_callback_set(tw_os_device_get("ioport0"), nullptr, nullptr), -TW_OS_ENOSYS);
}

struct uart_probe_t {
    // Guards received, which the interrupt callback appends to while the test thread reads it.
    std::mutex lock;
    std::string received;
    std::atomic<bool> in_isr{true};
};

void uart_probe_callback(const tw_os_device_t *dev, void *user) {
    auto *p = (uart_probe_t *)user;
    p->in_isr = p->in_isr && tw_os_is_in_isr();
    // One read takes at most 8 bytes, so the loop goes on until the device has nothing left. The
    // 5000 bytes fed by the test need at least 625 reads.
    while (tw_os_uart_irq_update(dev) && tw_os_uart_irq_rx_ready(dev)) {
        uint8_t buf[8];
        int n = tw_os_uart_fifo_read(dev, buf, sizeof buf);
        std::lock_guard<std::mutex> lk(p->lock);
        p->received.append((const char *)buf, (size_t)n);
    }
}

TEST(OsDevices, ConsoleUartReceivesInInterruptContextAndSends) {
    const tw_os_device_t *console = tw_os_device_get("cdc_acm_console");
    // Static because the callback is still installed when the test returns, and the device keeps
    // the pointer to the probe.
    static uart_probe_t probe;
    ASSERT_EQ(tw_os_uart_irq_callback_set(console, uart_probe_callback, &probe), 0);
    // Reception disabled: bytes stay in the device.
    tw_os_uart_irq_rx_disable(console);
    tw_host::console_feed((const uint8_t *)"abc", 3);
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard<std::mutex> lk(probe.lock);
        EXPECT_EQ(probe.received, "");
    }
    EXPECT_EQ(tw_host::console_rx_pending(), 3u);
    // Enabling reception has to deliver bytes that arrived earlier, and in order: the three held
    // back must come out ahead of the block fed next.
    tw_os_uart_irq_rx_enable(console);
    std::string big(5000, 'x');
    tw_host::console_feed((const uint8_t *)big.data(), big.size());
    auto t0 = steady::now();
    // The size is checked under the lock, but the sleep lies outside it, so the callback can go on
    // appending. The target of 5003 is the first 3 bytes plus 5000.
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(probe.lock);
            if (probe.received.size() >= 5003 || seconds_since(t0) > 10) {
                break;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard<std::mutex> lk(probe.lock);
        EXPECT_EQ(probe.received, "abc" + big);
    }
    EXPECT_TRUE(probe.in_isr.load());
    tw_os_uart_irq_rx_disable(console);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    tw_host::console_set_output(fds[1], false);
    for (char c : std::string("out\r\n")) {
        tw_os_uart_poll_out(console, (unsigned char)c);
    }
    // Flushing first puts the whole text into the pipe, so that a single read can return its five
    // bytes.
    EXPECT_TRUE(tw_host::console_flush(5000));
    // Zeroed so that the text read from the pipe is terminated for the string comparison.
    char buf[16] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "out\r\n");
    // The console lets go of the pipe before it is closed; otherwise later output would go to a
    // closed or reused descriptor.
    tw_host::console_set_output(-1, false);
    close(fds[0]);
    close(fds[1]);
}

struct edge_probe_t {
    tw_os_gpio_callback_t cb = {};
    std::atomic<uint32_t> pins{0};
    std::atomic<int> calls{0};
};

TEST(OsDevices, GpioLevelsInversionPullsAndEdges) {
    const tw_os_device_t *port = tw_os_device_get("ioport0");
    tw_os_gpio_pins_t v;
    EXPECT_EQ(tw_os_gpio_pin_configure(port, 16, TW_OS_GPIO_INPUT), -TW_OS_EINVAL);
    EXPECT_EQ(tw_os_gpio_pin_configure(port, 1, TW_OS_GPIO_INPUT | TW_OS_GPIO_PULL_UP | TW_OS_GPIO_PULL_DOWN),
              -TW_OS_EINVAL);
    // Output: what is set reads back; an active-low pin is inverted both ways.
    ASSERT_EQ(tw_os_gpio_pin_configure(port, 3, TW_OS_GPIO_OUTPUT | TW_OS_GPIO_OUTPUT_INIT_LOW), 0);
    // Both pins start logically low. For active-low pin 4 that means a high line, yet it reads
    // back as 0, because port values are logical levels.
    ASSERT_EQ(tw_os_gpio_pin_configure(port, 4, TW_OS_GPIO_OUTPUT | TW_OS_GPIO_ACTIVE_LOW | TW_OS_GPIO_OUTPUT_INIT_LOW), 0);
    tw_os_gpio_port_get(port, &v);
    EXPECT_EQ(v & 0x18, 0u);
    tw_os_gpio_port_set_bits(port, 0x18);
    tw_os_gpio_port_get(port, &v);
    EXPECT_EQ(v & 0x18, 0x18u);
    // Clears pin 3 alone: the mask 0x18 covers pins 3 and 4, so 0x10 remains.
    tw_os_gpio_port_clear_bits(port, 0x08);
    tw_os_gpio_port_get(port, &v);
    EXPECT_EQ(v & 0x18, 0x10u);
    // Inputs: pulls decide until something drives the pin.
    ASSERT_EQ(tw_os_gpio_pin_configure(port, 8, TW_OS_GPIO_INPUT | TW_OS_GPIO_PULL_UP), 0);
    ASSERT_EQ(tw_os_gpio_pin_configure(port, 9, TW_OS_GPIO_INPUT | TW_OS_GPIO_PULL_DOWN), 0);
    tw_os_gpio_port_get(port, &v);
    EXPECT_EQ(v & 0x300, 0x100u);
    // The port holds a pointer to cb until it is removed. A static probe outlives the test even
    // when a failed assertion leaves it early.
    static edge_probe_t probe;
    probe.cb.pin_mask = 1u << 8;
    probe.cb.handler = [](const tw_os_device_t *, tw_os_gpio_callback_t *cb, tw_os_gpio_pins_t pins) {
        // The handler receives only the address of the embedded cb, so the member's offset is
        // subtracted to get back to the probe around it.
        edge_probe_t *p = (edge_probe_t *)((char *)cb - offsetof(edge_probe_t, cb));
        p->pins |= pins;
        p->calls++;
    };
    ASSERT_EQ(tw_os_gpio_add_callback(port, &probe.cb), 0);
    ASSERT_EQ(tw_os_gpio_pin_interrupt_configure(port, 8, TW_OS_GPIO_INT_EDGE_FALLING), 0);
    // The pull-up already makes the pin read high, so driving it high changes nothing.
    tw_host::gpio_drive_input("ioport0", 8, true);   // no change: no edge
    tw_host::gpio_drive_input("ioport0", 8, false);  // falling
    tw_host::gpio_drive_input("ioport0", 8, true);   // rising: not asked for
    // The count is read with no waiting, so the test relies on the handler having run by the time
    // gpio_drive_input returns.
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_EQ(probe.pins.load(), 1u << 8);
    tw_os_gpio_port_get(port, &v);
    EXPECT_EQ(v & 0x100, 0x100u);
    EXPECT_EQ(tw_os_gpio_remove_callback(port, &probe.cb), 0);
    EXPECT_EQ(tw_os_gpio_remove_callback(port, &probe.cb), -TW_OS_EINVAL);
    // Another falling edge, with the pin's interrupt still configured, shows that removal alone
    // stops the calls.
    tw_host::gpio_drive_input("ioport0", 8, false);
    EXPECT_EQ(probe.calls.load(), 1);
    // Hands the pin back to its pull, so that the driven level doesn't leak into later tests.
    tw_host::gpio_release_input("ioport0", 8);
}

TEST(OsDevices, StatusLedChangesAreLogged) {
    char path[] = "/tmp/tw-led-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(tw_host::led_log_open(path, true));
    const tw_os_device_t *port = tw_os_device_get("ioport6");
    // Configuring the pin low leaves the LED dark as it was, so this adds no line to the log.
    ASSERT_EQ(tw_os_gpio_pin_configure(port, 0, TW_OS_GPIO_OUTPUT | TW_OS_GPIO_OUTPUT_INIT_LOW), 0);
    EXPECT_FALSE(tw_host::led_is_on());
    tw_os_gpio_port_set_bits(port, 1);
    EXPECT_TRUE(tw_host::led_is_on());
    tw_os_gpio_port_set_bits(port, 1);  // no change, no line
    tw_os_gpio_port_set_bits(port, 2);  // another pin, no line
    tw_os_gpio_port_clear_bits(port, 1);
    tw_os_gpio_port_set_bits(port, 1);
    tw_os_gpio_pin_configure(port, 0, TW_OS_GPIO_INPUT);  // released: dark
    EXPECT_FALSE(tw_host::led_is_on());
    std::ifstream in(path);
    std::vector<std::string> words;
    std::string stamp, what, arg;
    // Starts below zero so that a first stamp of 0 is accepted; after that stamps may repeat but
    // not go backwards.
    double last = -1;
    while (in >> stamp >> what >> arg) {
        double t = std::stod(stamp);
        EXPECT_GE(t, last);
        last = t;
        words.push_back(what + " " + arg);
    }
    // The log opens with a line holding the boot count, which is taken from the configuration
    // because it isn't fixed.
    std::vector<std::string> expected = {"boot " + std::to_string(tw_host::configuration().boot_count),
                                         "LED on", "LED off", "LED on", "LED off"};
    EXPECT_EQ(words, expected);
    unlink(path);
}

// ---------------------------------------------------------------- console escape key

TEST(OsEscapeKey, Sequences) {
    using esc = tw_host::escape_filter_t;
    // The byte 0x1d is the escape key. It is held back, and the byte after it selects an action
    // and isn't passed on, except that a second 0x1d passes one through.
    struct {
        std::string input;
        std::string passed;
        std::vector<esc::action_t> actions;
    } cases[] = {
        {"abc", "abc", {}},
        {"\x1dq", "", {esc::QUIT}},
        {"a\x1dr", "a", {esc::RESET}},
        {"\x1dl\x1dL", "", {esc::SHOW_LED, esc::SHOW_LED}},
        {"\x1d\x1d", "\x1d", {}},               // twice: the key itself
        {"\x1d\x1d" "q", "\x1dq", {}},          // and then it is over
        {"\x1dx" "b", "b", {esc::HELP}},        // unknown letter: help, dropped
        {"\x03\x1d", "\x03", {}},               // armed at the end: nothing yet
    };
    for (auto &c : cases) {
        // The filter remembers an escape key across calls, so each case gets a new one; a case
        // that ends armed would otherwise swallow the first byte of the next.
        esc filter;
        std::string out;
        std::vector<esc::action_t> actions;
        for (char ch : c.input) {
            esc::action_t a = filter.feed((uint8_t)ch, &out);
            if (a != esc::NONE) {
                actions.push_back(a);
            }
        }
        EXPECT_EQ(out, c.passed) << c.input;
        EXPECT_EQ(actions, c.actions) << c.input;
    }
}

}  // namespace
