// The collected heap: 16-byte blocks, mark and sweep, grows from the port pools.
#pragma once

#include "py/skconfig.h"

// One area of the heap: tables at the start, the block pool at the end.
struct sk_state_mem_area_t {
    sk_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

enum : unsigned {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,
    GC_ALLOC_FLAG_NO_SCAN = 2,
};

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit(void);

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);
bool gc_alloc_possible(void);

void gc_collect(void);  // the root-scanning sequence, supplied by the supervisor/port
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
void gc_sweep_all(void);
// Scans the callee-saved registers and the machine stack up to stack_top.
void gc_helper_collect_regs_and_stack(void);

void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);

bool gc_ptr_on_heap(const void *ptr);
sk_state_mem_area_t *gc_get_ptr_area(const void *ptr);
size_t gc_get_max_new_split(void);
size_t compute_heap_size(size_t num_blocks);

void gc_info(gc_info_t *info);
// Calls fn for every allocation (outside a collection): its address, size in bytes and
// whether the collector scans it. For heap profiles; fn must not allocate or free.
void gc_walk_allocations(void (*fn)(void *ctx, void *ptr, size_t n_bytes, bool scanned), void *ctx);
void gc_dump_info(void);
