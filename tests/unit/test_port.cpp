// The port layer: outer pools and their fallback to the system heap, time conversions, the
// idle wait and its deadlines, stack bounds and the small fixed answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "os/tw_os.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/tlsf.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

struct arena_t {
    explicit arena_t(size_t bytes) : words(bytes / 4), size(bytes) {}
    tw_os_ram_region_t region() {
        return {(uintptr_t)words.data(), (uintptr_t)words.data() + size};
    }
    bool holds(const void *p) {
        return (uintptr_t)p >= region().start && (uintptr_t)p < region().end;
    }
    std::vector<uint32_t> words;
    size_t size;
};

bool in_system_sram(const void *p) {
    const tw_os_ram_region_t *r;
    tw_os_board_ram_regions(&r);
    return (uintptr_t)p >= r[0].start && (uintptr_t)p < r[0].end;
}

// Builds pools over regions and returns what the kernel log said.
std::string build(port_heap_t *h, std::vector<tw_os_ram_region_t> regions) {
    std::string log;
    tw_host::klog_capture(&log);
    port_heap_build(h, regions.data(), regions.size());
    tw_host::klog_capture(nullptr);
    return log;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

// ---------------------------------------------------------------- pools

TEST(PortHeap, RegionsBecomePoolsUnlessShortOrHoldingTheSystemHeap) {
    arena_t big(64 * 1024), small(16 * 1024), tiny(1000);
    const tw_os_ram_region_t *board;
    tw_os_board_ram_regions(&board);
    port_heap_t h;

    std::string log = build(&h, {big.region(), small.region()});
    EXPECT_EQ(h.valid_pool_count, 2);
    EXPECT_EQ(count(log, "Init heap at "), 2u) << log;
    EXPECT_NE(log.find("with size 65536\n"), std::string::npos) << log;

    log = build(&h, {tiny.region(), big.region()});
    EXPECT_EQ(h.valid_pool_count, 1);
    EXPECT_EQ(h.pools[0], nullptr);
    EXPECT_NE(h.pools[1], nullptr);
    EXPECT_EQ(count(log, "Skipping region because the linker filled it up.\n"), 1u) << log;

    // The internal SRAM region holds the system heap: skipped, its bounds recorded.
    log = build(&h, {board[0], tiny.region()});
    EXPECT_EQ(h.valid_pool_count, 0);
    EXPECT_EQ(count(log, "Skipping region because Zephyr malloc is within bounds\n"), 1u) << log;
    EXPECT_EQ(h.zephyr_malloc_bottom, board[0].start);
    EXPECT_EQ(h.zephyr_malloc_top, board[0].end);
    // No pool: everything comes from the system heap.
    EXPECT_EQ(port_heap_largest_free(&h), 65536u);
    void *p = port_heap_malloc(&h, 300);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(in_system_sram(p));
    p = port_heap_realloc(&h, p, 3000);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(in_system_sram(p));
    port_heap_free(&h, p);
    port_heap_free(&h, nullptr);
}

// The system heap lies outside every listed region here, so only pool membership can tell
// where a block belongs.
TEST(PortHeap, FallbackBlocksAndPoolBlocksEachGoHome) {
    arena_t arena(8 * 1024);
    port_heap_t h;
    build(&h, {arena.region()});
    ASSERT_EQ(h.valid_pool_count, 1);
    ASSERT_EQ(h.zephyr_malloc_top, 0u);
    const size_t full = port_heap_largest_free(&h);

    std::mt19937 rng(5);
    std::vector<void *> blocks;
    size_t from_pool = 0, from_system = 0;
    for (int i = 0; i < 80; i++) {
        void *p = port_heap_malloc(&h, 100 + rng() % 200);
        ASSERT_NE(p, nullptr);
        bool pool = arena.holds(p);
        EXPECT_EQ(pool, port_heap_owns(&h, p));
        EXPECT_TRUE(pool || in_system_sram(p));
        (pool ? from_pool : from_system)++;
        blocks.push_back(p);
    }
    EXPECT_GT(from_pool, 0u);
    EXPECT_GT(from_system, 0u);
    // Resizing keeps each block with its allocator.
    for (void *&p : blocks) {
        bool pool = arena.holds(p);
        void *q = port_heap_realloc(&h, p, pool ? 60 : 700);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(arena.holds(q), pool);
        p = q;
    }
    size_t sum = 0;
    for (void *p : blocks) {
        sum += arena.holds(p) ? tlsf_block_size(p) : 0;
    }
    EXPECT_EQ(h.tlsf_heap_used, sum);

    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (void *p : blocks) {
        port_heap_free(&h, p);
    }
    EXPECT_EQ(h.tlsf_heap_used, 0u);
    EXPECT_EQ(tlsf_check(h.heap), 0);
    EXPECT_EQ(tlsf_check_pool(h.pools[0]), 0);
    EXPECT_EQ(port_heap_largest_free(&h), full);
    // Had a system-heap block been freed into the pool's lists, the pool would hand it out
    // now that the pool itself is full.
    void *whole = port_heap_malloc(&h, full);
    ASSERT_TRUE(arena.holds(whole));
    size_t used = h.tlsf_heap_used;
    void *extra = port_heap_malloc(&h, 200);
    EXPECT_FALSE(arena.holds(extra));
    EXPECT_EQ(h.tlsf_heap_used, used);
    port_heap_free(&h, extra);
    port_heap_free(&h, whole);
    EXPECT_EQ(h.tlsf_heap_used, 0u);
}

TEST(PortHeap, LargestFreeIsServedAndFailedReallocKeepsTheBlock) {
    arena_t a(32 * 1024), b(128 * 1024);
    port_heap_t h;
    build(&h, {a.region(), b.region()});
    ASSERT_EQ(h.valid_pool_count, 2);
    void *hold = port_heap_malloc(&h, 40000);
    ASSERT_TRUE(b.holds(hold));
    size_t largest = port_heap_largest_free(&h);
    void *p = port_heap_malloc(&h, largest);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(port_heap_owns(&h, p));
    port_heap_free(&h, p);

    char *q = (char *)port_heap_malloc(&h, 64);
    ASSERT_TRUE(port_heap_owns(&h, q));
    memcpy(q, "keep", 5);
    size_t used = h.tlsf_heap_used;
    EXPECT_EQ(port_heap_realloc(&h, q, 1u << 30), nullptr);
    EXPECT_STREQ(q, "keep");
    EXPECT_EQ(h.tlsf_heap_used, used);
    EXPECT_EQ(port_heap_realloc(&h, q, 0), nullptr);  // size 0 frees
    port_heap_free(&h, hold);
    EXPECT_EQ(h.tlsf_heap_used, 0u);
}

TEST(PortHeap, BoardPoolsAreTheSdramRegion) {
    port_heap_t *h = port_heap_state();
    // The rest of the process gets the port as this test found it: with the board's pools
    // in place, the collected heap of every later test could grow by 32 MiB, and its
    // out-of-memory cases would build huge objects slowly instead of failing.
    struct restore_t {
        port_heap_t *h;
        port_heap_t saved;
        ~restore_t() { *h = saved; }
    } restore{h, *h};
    if (h->valid_pool_count == 0) {
        std::string log;
        tw_host::klog_capture(&log);
        port_heap_init();
        tw_host::klog_capture(nullptr);
        EXPECT_EQ(count(log, "Skipping region because Zephyr malloc is within bounds\n"), 1u) << log;
        EXPECT_EQ(count(log, "Init heap at "), 1u) << log;
    }
    const tw_os_ram_region_t *board;
    tw_os_board_ram_regions(&board);
    EXPECT_EQ(h->valid_pool_count, 1);
    EXPECT_EQ(h->pools[0], nullptr);
    EXPECT_EQ(h->zephyr_malloc_bottom, board[0].start);
    EXPECT_GT(port_heap_get_largest_free_size(), 32u * 1024 * 1024);
    void *p = port_malloc(1024 * 1024, false);
    ASSERT_NE(p, nullptr);
    EXPECT_GE((uintptr_t)p, board[1].start);
    EXPECT_LT((uintptr_t)p, board[1].end);
    p = port_realloc(p, 2 * 1024 * 1024, true);
    ASSERT_NE(p, nullptr);
    port_free(p);
    port_free(nullptr);
    tarnwick_free_obj(port_malloc(32, false));
}

// ---------------------------------------------------------------- time

TEST(PortTime, RawTicksAreUptimeIn1024thsWithSubticks) {
    tw_host::config_t saved = tw_host::configuration();
    for (int64_t offset_ms : {0LL, 10LL * 24 * 3600 * 1000, 300LL * 24 * 3600 * 1000}) {
        tw_host::config_t c = saved;
        c.uptime_offset_ms = offset_ms;
        tw_host::configure(c);
        uint64_t t1 = (uint64_t)tw_os_uptime_ticks();
        uint8_t sub = 0xff;
        uint64_t raw = port_get_raw_ticks(&sub);
        uint64_t t2 = (uint64_t)tw_os_uptime_ticks();
        uint64_t v1 = t1 * 32768 / 10000, v2 = t2 * 32768 / 10000;
        uint64_t v = raw * 32 + sub;
        EXPECT_LT(sub, 32);
        EXPECT_GE(v, v1);
        EXPECT_LE(v, v2);
        EXPECT_EQ(port_get_raw_ticks(nullptr) >= raw, true);
    }
    tw_host::configure(saved);
}

// Each idle test starts with no wake pending: an earlier test of the same process (a
// keyboard interrupt, a queued background callback) may have posted one that nobody took.
class PortIdle : public ::testing::Test {
protected:
    void SetUp() override {
        port_interrupt_after_ticks(0);
        port_idle_until_interrupt();
    }
};

// The deadlines that must lose are far enough out that a loaded machine's late wake-up
// cannot be taken for them.
TEST_F(PortIdle, EarliestArmedDeadlineWins) {
    port_interrupt_after_ticks(1024);      // one second
    port_interrupt_after_ticks(8 * 1024);  // later: ignored
    auto t0 = steady::now();
    port_idle_until_interrupt();
    double one = seconds_since(t0);
    EXPECT_GE(one, 0.99);
    EXPECT_LT(one, 6.0);

    port_interrupt_after_ticks(4 * 1024);
    port_interrupt_after_ticks(102);  // earlier: replaces
    t0 = steady::now();
    port_idle_until_interrupt();
    double tenth = seconds_since(t0);
    EXPECT_GE(tenth, 0.099);
    EXPECT_LT(tenth, 3.0);
}

// In 32 bits, 429497 raw ticks (~419 s) times 10000 wraps to a deadline a fraction of a
// millisecond away. The sleep must last until the wake-up instead.
TEST_F(PortIdle, LongSleepDoesNotWrap) {
    port_interrupt_after_ticks(429497);
    std::thread waker([] {
        std::this_thread::sleep_for(300ms);
        port_wake_main_task();
    });
    auto t0 = steady::now();
    port_idle_until_interrupt();
    EXPECT_GE(seconds_since(t0), 0.25);
    waker.join();

    port_interrupt_after_ticks(0xffffffffu);  // the longest: about 48 days
    waker = std::thread([] {
        std::this_thread::sleep_for(100ms);
        port_wake_main_task();
    });
    t0 = steady::now();
    port_idle_until_interrupt();
    EXPECT_GE(seconds_since(t0), 0.08);
    waker.join();
}

TEST_F(PortIdle, WakePostedBeforeTheIdleEndsItAndIsConsumed) {
    std::thread([] { port_wake_main_task(); }).join();
    port_interrupt_after_ticks(20 * 1024);  // a lost wake would show as a 20 s idle
    auto t0 = steady::now();
    port_idle_until_interrupt();
    EXPECT_LT(seconds_since(t0), 10.0);
    // Consumed by that idle: the next one waits for its deadline.
    port_interrupt_after_ticks(102);
    t0 = steady::now();
    port_idle_until_interrupt();
    EXPECT_GE(seconds_since(t0), 0.09);
    // And the idle disarmed the deadline: without a new one only a wake ends the wait.
    std::thread waker([] {
        std::this_thread::sleep_for(200ms);
        port_wake_main_task();
    });
    t0 = steady::now();
    port_idle_until_interrupt();
    EXPECT_GE(seconds_since(t0), 0.15);
    waker.join();
}

// ---------------------------------------------------------------- the rest

TEST(PortMisc, StackBoundsOfTheMainThread) {
    struct seen_t {
        char *limit, *top;
        uintptr_t local;
        int init_result, priority;
    } seen;
    tw_host::run_main_thread(
        [](void *arg) {
            auto *s = (seen_t *)arg;
            int local = 0;
            s->local = (uintptr_t)&local;
            s->init_result = port_init();
            s->priority = tw_os_thread_priority_get(tw_os_thread_current());
            s->limit = port_stack_get_limit();
            s->top = port_stack_get_top();
            s->limit[0] = 0;  // the limit itself is usable memory
            return 0;
        },
        &seen);
    EXPECT_EQ(seen.init_result, 0);
    EXPECT_EQ(seen.priority, 14);
    EXPECT_EQ((size_t)(seen.top - seen.limit), tw_host::main_stack_size());
    EXPECT_GT(seen.local, (uintptr_t)seen.limit);
    EXPECT_LT(seen.local, (uintptr_t)seen.top);
}

TEST(PortMisc, SavedWordIsNotKept) {
    port_set_saved_word(0x12345678);
    EXPECT_EQ(port_get_saved_word(), 0u);
    port_set_saved_word(0);
    EXPECT_EQ(port_get_saved_word(), 0u);
}

}  // namespace

// The simulator's block moves (linked into this binary too in plain builds): every length
// up to a few hundred bytes at every alignment, and memmove over every overlap.
TEST(BlockMoves, EveryLengthAlignmentAndOverlap) {
    std::vector<unsigned char> src(600), dst(600), want(600);
    for (size_t i = 0; i < src.size(); i++) {
        src[i] = (unsigned char)(i * 7 + 3);
    }
    for (size_t n = 0; n <= 300; n++) {
        for (size_t so = 0; so < 8; so++) {
            for (size_t dof = 0; dof < 8; dof++) {
                std::fill(dst.begin(), dst.end(), 0xEE);
                want = dst;
                for (size_t i = 0; i < n; i++) {
                    want[dof + i] = src[so + i];
                }
                void *(*volatile mc)(void *, const void *, size_t) = memcpy;  // a real call
                ASSERT_EQ(mc(dst.data() + dof, src.data() + so, n), dst.data() + dof);
                ASSERT_EQ(dst, want) << n << " " << so << " " << dof;
            }
        }
    }
    for (size_t n = 0; n <= 200; n++) {
        for (int shift = -40; shift <= 40; shift++) {
            std::vector<unsigned char> buf(src.begin(), src.begin() + 400), ref = buf;
            size_t from = 100, to = (size_t)(100 + shift);
            std::vector<unsigned char> tmp(ref.begin() + (long)from, ref.begin() + (long)(from + n));
            std::copy(tmp.begin(), tmp.end(), ref.begin() + (long)to);
            void *(*volatile mm)(void *, const void *, size_t) = memmove;
            mm(buf.data() + to, buf.data() + from, n);
            ASSERT_EQ(buf, ref) << n << " " << shift;
        }
    }
}
