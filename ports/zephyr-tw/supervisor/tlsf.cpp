// Two-level segregated-fit allocator (see tlsf.h for the layout in words).
#include "tlsf.h"

#include <cstring>

namespace {

constexpr unsigned kAlignLog2 = 2;
constexpr size_t kAlign = size_t(1) << kAlignLog2;
constexpr unsigned kSlLog2 = 5;
constexpr unsigned kSlCount = 1u << kSlLog2;
// Sizes below kSmallBlock all share first level 0, split into 4-byte steps.
constexpr unsigned kFlShift = kSlLog2 + kAlignLog2;
constexpr size_t kSmallBlock = size_t(1) << kFlShift;
// Largest first-level index any control can have on a 32-bit machine.
constexpr unsigned kFlIndexLimit = 30;

// A block header. `prev_phys` is really the last word of the previous block and only
// meaningful while that block is free; `size` is the payload size with two flag bits;
// the free-list links overlay the payload of a free block.
struct block_t {
    block_t *prev_phys;
    size_t size;
    block_t *next_free;
    block_t *prev_free;
};

constexpr size_t kFreeBit = 1;
constexpr size_t kPrevFreeBit = 2;
constexpr size_t kFlagBits = kFreeBit | kPrevFreeBit;
// A used block costs its size word; the payload starts right after it.
constexpr size_t kOverhead = sizeof(size_t);
constexpr size_t kPayloadOffset = offsetof(block_t, size) + sizeof(size_t);
// A free block must hold its two list links plus the next block's prev_phys word.
constexpr size_t kMinBlock = sizeof(block_t) - sizeof(block_t *);

static_assert(kMinBlock == 12, "the smallest block holds 12 bytes");
static_assert(kSmallBlock == 128, "small sizes are the first 128 bytes");

constexpr size_t align_up(size_t x) { return (x + (kAlign - 1)) & ~(kAlign - 1); }
constexpr size_t align_down(size_t x) { return x & ~(kAlign - 1); }

inline unsigned fls(size_t x) { return 31u - (unsigned)__builtin_clz((unsigned)x); }  // x != 0
inline unsigned ffs(uint32_t x) { return (unsigned)__builtin_ctz(x); }                  // x != 0

inline size_t block_size(const block_t *b) { return b->size & ~kFlagBits; }
inline void block_set_size(block_t *b, size_t size) { b->size = size | (b->size & kFlagBits); }
inline bool block_is_last(const block_t *b) { return block_size(b) == 0; }
inline bool block_is_free(const block_t *b) { return (b->size & kFreeBit) != 0; }
inline void block_set_free(block_t *b) { b->size |= kFreeBit; }
inline void block_set_used(block_t *b) { b->size &= ~kFreeBit; }
inline bool block_is_prev_free(const block_t *b) { return (b->size & kPrevFreeBit) != 0; }
inline void block_set_prev_free(block_t *b) { b->size |= kPrevFreeBit; }
inline void block_set_prev_used(block_t *b) { b->size &= ~kPrevFreeBit; }

inline block_t *block_from_ptr(const void *ptr) {
    return (block_t *)((uintptr_t)ptr - kPayloadOffset);
}
inline void *block_to_ptr(const block_t *b) { return (void *)((uintptr_t)b + kPayloadOffset); }
inline block_t *offset_to_block(const void *ptr, ptrdiff_t offset) {
    return (block_t *)((intptr_t)ptr + offset);
}
// The next block's header starts in the last word of this block's payload.
inline block_t *block_next(const block_t *b) {
    return offset_to_block(block_to_ptr(b), (ptrdiff_t)(block_size(b) - kOverhead));
}
inline block_t *block_link_next(block_t *b) {
    block_t *next = block_next(b);
    next->prev_phys = b;
    return next;
}
inline void block_mark_as_free(block_t *b) {
    block_t *next = block_link_next(b);
    block_set_prev_free(next);
    block_set_free(b);
}
inline void block_mark_as_used(block_t *b) {
    block_t *next = block_next(b);
    block_set_prev_used(next);
    block_set_used(b);
}

}  // namespace

// Followed in memory by sl_bitmap[fl_count] and lists[fl_count][kSlCount].
struct tlsf_control_t {
    block_t null_block;  // the end of every free list
    uint32_t fl_bitmap;
    uint32_t fl_count;
    size_t max_block;
};

namespace {

inline uint32_t *sl_bitmap(tlsf_control_t *c) { return (uint32_t *)(c + 1); }
inline const uint32_t *sl_bitmap(const tlsf_control_t *c) { return (const uint32_t *)(c + 1); }
inline block_t **list_head(tlsf_control_t *c, unsigned fl, unsigned sl) {
    return (block_t **)(sl_bitmap(c) + c->fl_count) + fl * kSlCount + sl;
}
inline block_t *const *list_head(const tlsf_control_t *c, unsigned fl, unsigned sl) {
    return (block_t *const *)(sl_bitmap(c) + c->fl_count) + fl * kSlCount + sl;
}

// The list a block of `size` bytes belongs in.
inline void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < kSmallBlock) {
        *fl = 0;
        *sl = (unsigned)(size / (kSmallBlock / kSlCount));
    } else {
        unsigned top = fls(size);
        *sl = (unsigned)(size >> (top - kSlLog2)) ^ kSlCount;
        *fl = top - (kFlShift - 1);
    }
}

// The first list whose every block can hold `size`: round up to the next list boundary.
inline void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= kSmallBlock) {
        size += (size_t(1) << (fls(size) - kSlLog2)) - 1;
    }
    mapping_insert(size, fl, sl);
}

block_t *search_suitable_block(tlsf_control_t *c, unsigned *fl, unsigned *sl) {
    uint32_t sl_map = sl_bitmap(c)[*fl] & (~0u << *sl);
    if (!sl_map) {
        uint32_t fl_map = *fl + 1 >= 32 ? 0 : c->fl_bitmap & (~0u << (*fl + 1));
        if (!fl_map) {
            return nullptr;
        }
        *fl = ffs(fl_map);
        sl_map = sl_bitmap(c)[*fl];
    }
    *sl = ffs(sl_map);
    return *list_head(c, *fl, *sl);
}

void remove_free_block(tlsf_control_t *c, block_t *b, unsigned fl, unsigned sl) {
    block_t *prev = b->prev_free;
    block_t *next = b->next_free;
    next->prev_free = prev;
    prev->next_free = next;
    block_t **head = list_head(c, fl, sl);
    if (*head == b) {
        *head = next;
        if (next == &c->null_block) {
            sl_bitmap(c)[fl] &= ~(1u << sl);
            if (!sl_bitmap(c)[fl]) {
                c->fl_bitmap &= ~(1u << fl);
            }
        }
    }
}

void insert_free_block(tlsf_control_t *c, block_t *b, unsigned fl, unsigned sl) {
    block_t **head = list_head(c, fl, sl);
    block_t *current = *head;
    b->next_free = current;
    b->prev_free = &c->null_block;
    current->prev_free = b;
    *head = b;
    c->fl_bitmap |= 1u << fl;
    sl_bitmap(c)[fl] |= 1u << sl;
}

void block_remove(tlsf_control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    remove_free_block(c, b, fl, sl);
}

void block_insert(tlsf_control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    insert_free_block(c, b, fl, sl);
}

inline bool block_can_split(const block_t *b, size_t size) {
    return block_size(b) >= sizeof(block_t) + size;
}

// Cut b to `size` bytes; the rest becomes a new free block (not yet listed), returned.
block_t *block_split(block_t *b, size_t size) {
    block_t *rest = offset_to_block(block_to_ptr(b), (ptrdiff_t)(size - kOverhead));
    size_t rest_size = block_size(b) - (size + kOverhead);
    rest->size = 0;
    block_set_size(rest, rest_size);
    block_set_size(b, size);
    block_mark_as_free(rest);
    return rest;
}

// Merge b into its physical predecessor prev.
block_t *block_absorb(block_t *prev, block_t *b) {
    prev->size += block_size(b) + kOverhead;
    block_link_next(prev);
    return prev;
}

block_t *block_merge_prev(tlsf_control_t *c, block_t *b) {
    if (block_is_prev_free(b)) {
        block_t *prev = b->prev_phys;
        block_remove(c, prev);
        b = block_absorb(prev, b);
    }
    return b;
}

block_t *block_merge_next(tlsf_control_t *c, block_t *b) {
    block_t *next = block_next(b);
    if (block_is_free(next)) {
        block_remove(c, next);
        b = block_absorb(b, next);
    }
    return b;
}

// b is free and about to be used: give the tail back if it is big enough to be a block.
void block_trim_free(tlsf_control_t *c, block_t *b, size_t size) {
    if (block_can_split(b, size)) {
        block_t *rest = block_split(b, size);
        block_link_next(b);
        block_set_prev_free(rest);
        block_insert(c, rest);
    }
}

// b is used and shrinks: the tail merges with a free successor.
void block_trim_used(tlsf_control_t *c, block_t *b, size_t size) {
    if (block_can_split(b, size)) {
        block_t *rest = block_split(b, size);
        block_set_prev_used(rest);
        rest = block_merge_next(c, rest);
        block_insert(c, rest);
    }
}

block_t *block_locate_free(tlsf_control_t *c, size_t size) {
    if (!size) {
        return nullptr;
    }
    unsigned fl, sl;
    mapping_search(size, &fl, &sl);
    if (fl >= c->fl_count) {
        return nullptr;
    }
    block_t *b = search_suitable_block(c, &fl, &sl);
    if (!b || b == &c->null_block) {
        return nullptr;
    }
    remove_free_block(c, b, fl, sl);
    return b;
}

void *block_prepare_used(tlsf_control_t *c, block_t *b, size_t size) {
    if (!b) {
        return nullptr;
    }
    block_trim_free(c, b, size);
    block_mark_as_used(b);
    return block_to_ptr(b);
}

// 0 for requests that no block can serve.
size_t adjust_request_size(const tlsf_control_t *c, size_t size) {
    if (!size || size > c->max_block) {
        return 0;
    }
    size_t aligned = align_up(size);
    if (aligned >= c->max_block) {
        return 0;
    }
    return aligned < kMinBlock ? kMinBlock : aligned;
}

unsigned fl_index_max_for(size_t max_pool_size) {
    unsigned top = kFlShift;
    while (top < kFlIndexLimit && (size_t(1) << top) < max_pool_size) {
        top++;
    }
    return top;
}

}  // namespace

size_t tlsf_control_size(size_t max_pool_size) {
    unsigned fl_count = fl_index_max_for(max_pool_size) - kFlShift + 1;
    return sizeof(tlsf_control_t) + fl_count * sizeof(uint32_t) +
           fl_count * kSlCount * sizeof(block_t *);
}

size_t tlsf_pool_overhead(void) { return 2 * kOverhead; }
size_t tlsf_alloc_overhead(void) { return kOverhead; }

tlsf_control_t *tlsf_create(void *mem, size_t max_pool_size) {
    if (!mem || ((uintptr_t)mem & (kAlign - 1))) {
        return nullptr;
    }
    unsigned fl_max = fl_index_max_for(max_pool_size);
    tlsf_control_t *c = (tlsf_control_t *)mem;
    c->null_block.prev_phys = nullptr;
    c->null_block.size = 0;
    c->null_block.next_free = &c->null_block;
    c->null_block.prev_free = &c->null_block;
    c->fl_bitmap = 0;
    c->fl_count = fl_max - kFlShift + 1;
    c->max_block = size_t(1) << fl_max;
    for (unsigned fl = 0; fl < c->fl_count; fl++) {
        sl_bitmap(c)[fl] = 0;
        for (unsigned sl = 0; sl < kSlCount; sl++) {
            *list_head(c, fl, sl) = &c->null_block;
        }
    }
    return c;
}

tlsf_control_t *tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_size) {
    size_t control = tlsf_control_size(max_pool_size);
    if (bytes <= control) {
        return nullptr;
    }
    tlsf_control_t *c = tlsf_create(mem, max_pool_size);
    if (!c || !tlsf_add_pool(c, (char *)mem + control, bytes - control)) {
        return nullptr;
    }
    return c;
}

tlsf_pool_t *tlsf_get_pool(tlsf_control_t *tlsf) {
    return (tlsf_pool_t *)((char *)tlsf + tlsf_control_size(tlsf->max_block));
}

tlsf_pool_t *tlsf_add_pool(tlsf_control_t *c, void *mem, size_t bytes) {
    if (!c || !mem || ((uintptr_t)mem & (kAlign - 1)) || bytes < tlsf_pool_overhead() + kMinBlock) {
        return nullptr;
    }
    size_t pool_bytes = align_down(bytes - tlsf_pool_overhead());
    if (pool_bytes < kMinBlock || pool_bytes >= c->max_block) {
        return nullptr;
    }
    // The first block's prev_phys word would lie before the pool; it is never read because
    // the block's prev-free flag is clear. Its size word is the first word of the pool.
    block_t *b = offset_to_block(mem, -(ptrdiff_t)kOverhead);
    b->size = pool_bytes;
    block_set_free(b);
    block_set_prev_used(b);
    block_insert(c, b);
    // A zero-sized used block ends the pool, so merging never runs past it.
    block_t *end = block_link_next(b);
    end->size = 0;
    block_set_used(end);
    block_set_prev_free(end);
    return (tlsf_pool_t *)mem;
}

void *tlsf_malloc(tlsf_control_t *c, size_t size) {
    size_t adjusted = adjust_request_size(c, size);
    return block_prepare_used(c, block_locate_free(c, adjusted), adjusted);
}

void tlsf_free(tlsf_control_t *c, void *ptr) {
    if (!ptr) {
        return;
    }
    block_t *b = block_from_ptr(ptr);
    block_mark_as_free(b);
    b = block_merge_prev(c, b);
    b = block_merge_next(c, b);
    block_insert(c, b);
}

void *tlsf_realloc(tlsf_control_t *c, void *ptr, size_t size) {
    if (ptr && !size) {
        tlsf_free(c, ptr);
        return nullptr;
    }
    if (!ptr) {
        return tlsf_malloc(c, size);
    }
    block_t *b = block_from_ptr(ptr);
    block_t *next = block_next(b);
    size_t current = block_size(b);
    size_t combined = current + block_size(next) + kOverhead;
    size_t adjusted = adjust_request_size(c, size);
    if (!adjusted) {
        return nullptr;
    }
    if (adjusted > current && (!block_is_free(next) || adjusted > combined)) {
        void *moved = tlsf_malloc(c, size);
        if (moved) {
            memcpy(moved, ptr, current < size ? current : size);
            tlsf_free(c, ptr);
        }
        return moved;
    }
    if (adjusted > current) {
        block_merge_next(c, b);
        block_mark_as_used(b);
    }
    block_trim_used(c, b, adjusted);
    return ptr;
}

size_t tlsf_block_size(const void *ptr) { return ptr ? block_size(block_from_ptr(ptr)) : 0; }

size_t tlsf_largest_free_block(const tlsf_control_t *c) {
    if (!c->fl_bitmap) {
        return 0;
    }
    unsigned fl = fls(c->fl_bitmap);
    unsigned sl = fls(sl_bitmap(c)[fl]);
    size_t largest = 0;
    // Blocks in one list differ by less than one step; the largest is found by looking.
    for (const block_t *b = *list_head(c, fl, sl); b != &c->null_block; b = b->next_free) {
        if (block_size(b) > largest) {
            largest = block_size(b);
        }
    }
    return largest;
}

size_t tlsf_fit_size(const tlsf_control_t *c, size_t size) {
    if (size < kSmallBlock) {
        size_t fit = align_up(size < kMinBlock ? kMinBlock : size);
        return fit >= c->max_block ? 0 : fit;
    }
    size_t step = size_t(1) << (fls(size) - kSlLog2);
    return size & ~(step - 1);
}

size_t tlsf_block_size_max(const tlsf_control_t *c) { return c->max_block; }

void tlsf_walk_pool(tlsf_pool_t *pool, tlsf_walker_t walker, void *user) {
    block_t *b = offset_to_block(pool, -(ptrdiff_t)kOverhead);
    while (b && !block_is_last(b)) {
        walker(block_to_ptr(b), block_size(b), !block_is_free(b), user);
        b = block_next(b);
    }
}

int tlsf_check(const tlsf_control_t *c) {
    int faults = 0;
    for (unsigned fl = 0; fl < c->fl_count; fl++) {
        uint32_t sl_map = sl_bitmap(c)[fl];
        bool fl_bit = (c->fl_bitmap >> fl) & 1;
        faults += (fl_bit != (sl_map != 0));
        for (unsigned sl = 0; sl < kSlCount; sl++) {
            const block_t *b = *list_head(c, fl, sl);
            bool sl_bit = (sl_map >> sl) & 1;
            faults += (sl_bit != (b != &c->null_block));
            for (; b != &c->null_block; b = b->next_free) {
                unsigned bfl, bsl;
                mapping_insert(block_size(b), &bfl, &bsl);
                faults += !block_is_free(b);
                faults += block_is_prev_free(b);           // would have been merged
                faults += block_is_free(block_next(b));    // would have been merged
                faults += !block_is_prev_free(block_next(b));
                faults += block_size(b) < kMinBlock;
                faults += (bfl != fl || bsl != sl);
            }
        }
    }
    return faults;
}

int tlsf_check_pool(tlsf_pool_t *pool) {
    int faults = 0;
    block_t *b = offset_to_block(pool, -(ptrdiff_t)kOverhead);
    const block_t *prev = nullptr;
    bool prev_free = false;
    faults += block_is_prev_free(b);
    while (!block_is_last(b)) {
        faults += (block_is_prev_free(b) != prev_free);
        faults += prev_free && block_is_free(b);  // two free neighbours: a missed merge
        faults += prev_free && b->prev_phys != prev;
        faults += (block_size(b) & (kAlign - 1)) != 0;
        prev_free = block_is_free(b);
        prev = b;
        b = block_next(b);
    }
    faults += (block_is_prev_free(b) != prev_free);
    faults += prev_free && b->prev_phys != prev;
    return faults;
}
