// Two-level segregated-fit allocator over one or more memory pools.
//
// Free blocks are kept in size-class lists: the first level is the position of the size's
// top bit, the second level splits each power-of-two range into 32 equal steps. Two bitmaps
// say which lists are non-empty, so finding a fitting block is a few bit scans, independent
// of how many blocks exist. Every block carries its size in a header word; a free block also
// lends its last word to the next block (the "previous block" link), so freeing merges with
// both neighbours at once and no two free blocks are ever adjacent.
//
// Sizes and addresses are multiples of 4. A used block costs 4 bytes of header; the smallest
// block holds 12 bytes. Not thread-safe: callers serialise.
#pragma once

#include <cstddef>
#include <cstdint>

struct tlsf_control_t;  // lives at the start of the memory given to tlsf_create
struct tlsf_pool_t;     // a pool is identified by the start address it was added with

// Bytes the control structure takes for pools of up to max_pool_size bytes.
size_t tlsf_control_size(size_t max_pool_size);
// Bytes of every pool taken by bookkeeping (pool size minus the largest possible block).
size_t tlsf_pool_overhead(void);
size_t tlsf_alloc_overhead(void);

// A control with no pools, built in place at mem (4-byte aligned). Null if mem is unaligned.
tlsf_control_t *tlsf_create(void *mem, size_t max_pool_size);
// A control at the start of mem whose first pool is the rest of the `bytes`.
tlsf_control_t *tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_size);
// The pool created by tlsf_create_with_pool.
tlsf_pool_t *tlsf_get_pool(tlsf_control_t *tlsf);
// Add [mem, mem + bytes) as a further pool. Null when mem is unaligned, the area is too
// small, or it is larger than the control was sized for.
tlsf_pool_t *tlsf_add_pool(tlsf_control_t *tlsf, void *mem, size_t bytes);

void *tlsf_malloc(tlsf_control_t *tlsf, size_t size);
void tlsf_free(tlsf_control_t *tlsf, void *ptr);
// Grows in place when the next block is free and large enough, shrinks in place, else moves.
// A null ptr allocates; size 0 frees and returns null. On failure null is returned and the
// old block is unchanged.
void *tlsf_realloc(tlsf_control_t *tlsf, void *ptr, size_t size);

// Usable bytes of an allocated block (at least the size asked for).
size_t tlsf_block_size(const void *ptr);
// The largest free block of all pools (its raw size), 0 if none.
size_t tlsf_largest_free_block(const tlsf_control_t *tlsf);
// The largest request guaranteed to be served by a free block of `block_size` bytes.
size_t tlsf_fit_size(const tlsf_control_t *tlsf, size_t block_size);
// The first block size no pool may reach.
size_t tlsf_block_size_max(const tlsf_control_t *tlsf);

typedef void (*tlsf_walker_t)(void *ptr, size_t size, bool used, void *user);
// Every block of the pool in address order.
void tlsf_walk_pool(tlsf_pool_t *pool, tlsf_walker_t walker, void *user);

// Consistency checks (lists, bitmaps, neighbour flags): the number of faults found.
int tlsf_check(const tlsf_control_t *tlsf);
int tlsf_check_pool(tlsf_pool_t *pool);
