// The outer pools behind port_malloc, as a record so that tests can build their own over
// memory they own. The port layer keeps one instance for the board (port_heap_state()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/tw_os.h"
#include "tlsf.h"

inline constexpr size_t tarnwick_max_ram_size = 0x4000000;  // largest pool the control serves
inline constexpr size_t PORT_HEAP_MAX_POOLS = 2;

struct port_heap_t {
    tlsf_control_t *heap;  // lives at the start of the first usable region
    tlsf_pool_t *pools[PORT_HEAP_MAX_POOLS];
    tw_os_ram_region_t pool_bounds[PORT_HEAP_MAX_POOLS];  // the whole region of each pool
    uint8_t valid_pool_count;
    size_t tlsf_heap_used;  // in block sizes, not request sizes
    uintptr_t zephyr_malloc_bottom;  // region that holds the system heap, or both 0
    uintptr_t zephyr_malloc_top;
};

// Start over with pools over the regions (at most PORT_HEAP_MAX_POOLS are used); a region
// that holds the system heap, or is shorter than 1024 bytes, is skipped.
void port_heap_build(port_heap_t *h, const tw_os_ram_region_t *regions, size_t count);
void *port_heap_malloc(port_heap_t *h, size_t size);
void port_heap_free(port_heap_t *h, void *ptr);
void *port_heap_realloc(port_heap_t *h, void *ptr, size_t size);
size_t port_heap_largest_free(const port_heap_t *h);
// True when ptr lies in one of the pools (and so must go back to the pools).
bool port_heap_owns(const port_heap_t *h, const void *ptr);

// The board's pools.
port_heap_t *port_heap_state(void);
