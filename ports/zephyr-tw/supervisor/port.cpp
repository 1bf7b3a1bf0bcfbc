// The port layer over the operating-system services.
#include "port.h"

#include "os/tw_os.h"
#include "port_heap.h"
#include "tlsf.h"

// Lives with the supervisor's tick; the tick timer's expiry calls it every millisecond.
void supervisor_tick(void);

// Until the supervisor's tick exists in the build, ticks go nowhere.
__attribute__((weak)) void supervisor_tick(void) {}

namespace {

constexpr size_t kMinRegionSize = 1024;
constexpr size_t kNoPoolLargestFree = 65536;
// Blocks at least this large give their pages back when freed (a heap area, a big buffer);
// smaller ones are not worth the call.
constexpr size_t kDiscardMinBytes = 65536;
constexpr int kMainThreadPriority = 14;
constexpr int64_t kTickPeriodOsTicks = 10;  // 1 ms

constinit port_heap_t board_heap = {};

// Tick machinery. main_needed bit 0: the main task has work.
constinit tw_os_timer_t tick_timer = {};
constinit tw_os_event_t main_needed = {};
constinit tw_os_timeout_t next_timeout = TW_OS_FOREVER;
constinit tw_os_timepoint_t next_timepoint = TW_OS_TIMEPOINT_FOREVER;

constexpr uint32_t kMainNeeded = 1u << 0;

bool in_region(uintptr_t p, uintptr_t start, uintptr_t end) { return p >= start && p < end; }

// System-heap blocks are recognised by the recorded bounds and, because the system heap may
// lie outside every listed region, by not belonging to any pool.
bool is_system_heap_block(const port_heap_t *h, const void *ptr) {
    if (h->valid_pool_count == 0) {
        return true;
    }
    if (in_region((uintptr_t)ptr, h->zephyr_malloc_bottom, h->zephyr_malloc_top)) {
        return true;
    }
    return !port_heap_owns(h, ptr);
}

void tick_handler(tw_os_timer_t *timer) {
    (void)timer;
    supervisor_tick();
}

}  // namespace

// ---------------------------------------------------------------- pools

void port_heap_build(port_heap_t *h, const tw_os_ram_region_t *regions, size_t count) {
    *h = port_heap_t{};
    // Where does the system heap live? One probe block tells.
    void *probe = tw_os_malloc(32);
    uintptr_t probe_at = (uintptr_t)probe;
    tw_os_free(probe);

    if (count > PORT_HEAP_MAX_POOLS) {
        count = PORT_HEAP_MAX_POOLS;
    }
    for (size_t i = 0; i < count; i++) {
        uintptr_t start = regions[i].start;
        uintptr_t end = regions[i].end;
        size_t size = end > start ? end - start : 0;
        if (size < kMinRegionSize) {
            tw_os_printk("Skipping region because the linker filled it up.\n");
            continue;
        }
        if (probe && in_region(probe_at, start, end)) {
            h->zephyr_malloc_bottom = start;
            h->zephyr_malloc_top = end;
            tw_os_printk("Skipping region because Zephyr malloc is within bounds\n");
            h->pools[i] = nullptr;
            continue;
        }
        tw_os_printk("Init heap at %p - %p with size %d\n", (void *)start, (void *)end, (int)size);
        tlsf_pool_t *pool;
        if (!h->heap) {
            h->heap = tlsf_create_with_pool((void *)start, size, tarnwick_max_ram_size);
            pool = h->heap ? tlsf_get_pool(h->heap) : nullptr;
        } else {
            // The pool's first header word would lie before its start: keep it inside.
            pool = tlsf_add_pool(h->heap, (void *)(start + 4), size - 4);
        }
        if (!pool) {
            tw_os_printk("Pool set-up failed for %p - %p\n", (void *)start, (void *)end);
            continue;
        }
        h->pools[i] = pool;
        h->pool_bounds[i] = {start, end};
        h->valid_pool_count++;
    }
}

bool port_heap_owns(const port_heap_t *h, const void *ptr) {
    for (size_t i = 0; i < PORT_HEAP_MAX_POOLS; i++) {
        if (h->pools[i] && in_region((uintptr_t)ptr, h->pool_bounds[i].start, h->pool_bounds[i].end)) {
            return true;
        }
    }
    return false;
}

void *port_heap_malloc(port_heap_t *h, size_t size) {
    if (h->valid_pool_count > 0) {
        void *block = tlsf_malloc(h->heap, size);
        if (block) {
            h->tlsf_heap_used += tlsf_block_size(block);
            return block;
        }
    }
    return tw_os_malloc(size);
}

void port_heap_free(port_heap_t *h, void *ptr) {
    if (!ptr) {
        return;
    }
    if (is_system_heap_block(h, ptr)) {
        tw_os_free(ptr);
        return;
    }
    size_t size = tlsf_block_size(ptr);
    h->tlsf_heap_used -= size;
    if (size >= kDiscardMinBytes) {
        // A free block needs only its two list links (the first two payload words) and the
        // last payload word, which the next block reads as its prev_phys; the rest may go.
        tw_os_ram_discard((uint8_t *)ptr + 2 * sizeof(void *), size - 3 * sizeof(void *));
    }
    tlsf_free(h->heap, ptr);
}

void *port_heap_realloc(port_heap_t *h, void *ptr, size_t size) {
    if (!ptr) {
        return port_heap_malloc(h, size);
    }
    if (is_system_heap_block(h, ptr)) {
        if (size == 0) {
            tw_os_free(ptr);
            return nullptr;
        }
        return tw_os_realloc(ptr, size);
    }
    size_t old_size = tlsf_block_size(ptr);
    void *block = tlsf_realloc(h->heap, ptr, size);
    if (block) {
        h->tlsf_heap_used = h->tlsf_heap_used - old_size + tlsf_block_size(block);
    } else if (size == 0) {
        h->tlsf_heap_used -= old_size;  // freed
    }
    return block;
}

size_t port_heap_largest_free(const port_heap_t *h) {
    if (h->valid_pool_count == 0) {
        return kNoPoolLargestFree;
    }
    // All pools share one control, so its lists already span every pool.
    size_t largest = tlsf_largest_free_block(h->heap);
    return largest ? tlsf_fit_size(h->heap, largest) : 0;
}

port_heap_t *port_heap_state(void) { return &board_heap; }

// ---------------------------------------------------------------- port operations

int port_init(void) {
    tw_os_thread_priority_set(tw_os_thread_current(), kMainThreadPriority);
    tw_os_timer_init(&tick_timer, tick_handler, nullptr);
    return 0;
}

void port_heap_init(void) {
    const tw_os_ram_region_t *regions;
    size_t count = tw_os_board_ram_regions(&regions);
    port_heap_build(&board_heap, regions, count);
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    return port_heap_malloc(&board_heap, size);
}

void port_free(void *ptr) { port_heap_free(&board_heap, ptr); }

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    (void)dma_capable;
    return port_heap_realloc(&board_heap, ptr, size);
}

size_t port_heap_get_largest_free_size(void) { return port_heap_largest_free(&board_heap); }

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint64_t os_ticks = (uint64_t)tw_os_uptime_ticks();
    uint64_t sub = os_ticks * 32768 / TW_OS_TICKS_PER_SEC;
    if (subticks) {
        *subticks = (uint8_t)(sub % 32);
    }
    return sub / 32;
}

void port_enable_tick(void) {
    tw_os_timer_start(&tick_timer, tw_os_timeout_ticks(kTickPeriodOsTicks),
                      tw_os_timeout_ticks(kTickPeriodOsTicks));
}

void port_disable_tick(void) { tw_os_timer_stop(&tick_timer); }

void port_interrupt_after_ticks(uint32_t ticks) {
    // 64-bit product: in 32 bits, ticks * 10000 wraps past ~419 s and a long sleep would
    // wake far too early.
    int64_t os_ticks = (int64_t)(((uint64_t)ticks * TW_OS_TICKS_PER_SEC) >> 10);
    tw_os_timeout_t deadline = tw_os_timeout_abs_ticks(tw_os_uptime_ticks() + os_ticks);
    tw_os_timepoint_t when = tw_os_timepoint_calc(deadline);
    if (tw_os_timepoint_cmp(when, next_timepoint) < 0) {
        next_timepoint = when;
        next_timeout = deadline;
    }
}

void port_idle_until_interrupt(void) {
    // The wait consumes bit 0 as it returns: a wake posted after the caller's last check is
    // still set here and ends the wait at once.
    tw_os_event_wait(&main_needed, kMainNeeded, true, next_timeout);
    next_timeout = TW_OS_FOREVER;
    next_timepoint = TW_OS_TIMEPOINT_FOREVER;
}

void port_wake_main_task(void) { tw_os_event_post(&main_needed, kMainNeeded); }

char *port_stack_get_limit(void) {
    tw_os_stack_info_t info;
    tw_os_thread_stack_info(&info);
    return (char *)info.start;
}

char *port_stack_get_top(void) {
    tw_os_stack_info_t info;
    tw_os_thread_stack_info(&info);
    return (char *)(info.start + info.size - info.delta);
}

void reset_cpu(void) { tw_os_reboot_warm(); }

void reset_port(void) {}

// Board hooks: weak so that a board file may supply real ones.
__attribute__((weak)) void reset_port_early(void) {}
__attribute__((weak)) void reset_board(void) {}
__attribute__((weak)) void board_init(void) {}

void port_boot_info(void) {}

void port_set_saved_word(uint32_t value) { (void)value; }

uint32_t port_get_saved_word(void) { return 0; }

void port_start_background_tick(void) {}
void port_finish_background_tick(void) {}
void port_background_tick(void) {}
void port_background_task(void) {}

void tarnwick_free_obj(void *obj) { port_free(obj); }
