// The collected heap: areas of 16-byte blocks, mark and sweep, growth from the port pools.
//
// Each area is [tables | pool]. Per block the allocation table (ATB) holds 2 bits (free,
// head, tail, mark), the finaliser table (FTB) and the collect table (CTB) 1 bit each; the
// FTB and CTB bits of a head describe its whole allocation. Only a pointer to the first
// byte of an allocation keeps it alive: interior pointers do not.
//
// Hints: every block below an area's gc_last_free_atb_index * 4 is in use, and every area
// before gc_last_free_area has no free block. Allocation advances them; freeing moves them
// back as far as needed. A collection resets both.
#include "py/gc.h"
#include "py/runtime.h"
#include "py/fatal.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

#define BYTES_PER_BLOCK (SK_GC_BYTES_PER_BLOCK)
#define WORDS_PER_BLOCK (BYTES_PER_BLOCK / SK_BYTES_PER_OBJ_WORD)
#define BLOCKS_PER_ATB (4)
#define BLOCKS_PER_FTB (8)
#define BLOCKS_PER_CTB (8)

enum : uint8_t {
    AT_FREE = 0,
    AT_HEAD = 1,
    AT_TAIL = 2,
    AT_MARK = 3,
};

#define FIRST_AREA (&sk_state_ctx.mem.area)

// ---------------------------------------------------------------- table access
static inline unsigned atb_get_kind(const sk_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}
static inline void atb_set_kind(sk_state_mem_area_t *area, size_t block, unsigned kind) {
    uint8_t *b = &area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *b = (uint8_t)((*b & ~(3u << shift)) | (kind << shift));
}
static inline bool bit_get(const uint8_t *table, size_t block) { return (table[block / 8] >> (block % 8)) & 1; }
static inline void bit_set(uint8_t *table, size_t block) { table[block / 8] |= (uint8_t)(1u << (block % 8)); }
static inline void bit_clear(uint8_t *table, size_t block) { table[block / 8] &= (uint8_t)~(1u << (block % 8)); }

static inline size_t area_total_blocks(const sk_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}
static inline void *block_ptr(const sk_state_mem_area_t *area, size_t block) {
    return area->gc_pool_start + block * BYTES_PER_BLOCK;
}
static inline size_t ptr_block(const sk_state_mem_area_t *area, const void *ptr) {
    return (size_t)((const uint8_t *)ptr - area->gc_pool_start) / BYTES_PER_BLOCK;
}

// The first block from `block` on that is not a tail: called with the block after a
// head, the end of its allocation. Whole table bytes of tails (0xAA) are passed at once.
static inline size_t tails_end(const sk_state_mem_area_t *area, size_t block) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t total = area_total_blocks(area);
    for (; block < total && block % BLOCKS_PER_ATB != 0; block++) {
        if (atb_get_kind(area, block) != AT_TAIL) {
            return block;
        }
    }
    // total is a whole number of table bytes
    while (block < total && atb[block / BLOCKS_PER_ATB] == 0xAA) {
        block += BLOCKS_PER_ATB;
    }
    while (block < total && atb_get_kind(area, block) == AT_TAIL) {
        block++;
    }
    return block;
}

// Sets blocks [from, to), all free, to tails: whole table bytes at once.
static inline void set_tails(sk_state_mem_area_t *area, size_t from, size_t to) {
    uint8_t *atb = area->gc_alloc_table_start;
    for (; from < to && from % BLOCKS_PER_ATB != 0; from++) {
        atb[from / BLOCKS_PER_ATB] |= (uint8_t)(AT_TAIL << (2 * (from % BLOCKS_PER_ATB)));
    }
    if (to - from >= BLOCKS_PER_ATB) {
        size_t bytes = (to - from) / BLOCKS_PER_ATB;
        memset(atb + from / BLOCKS_PER_ATB, 0xAA, bytes);
        from += bytes * BLOCKS_PER_ATB;
    }
    for (; from < to; from++) {
        atb[from / BLOCKS_PER_ATB] |= (uint8_t)(AT_TAIL << (2 * (from % BLOCKS_PER_ATB)));
    }
}

// Sets blocks [from, to) free: whole table bytes at once.
static inline void set_free(sk_state_mem_area_t *area, size_t from, size_t to) {
    uint8_t *atb = area->gc_alloc_table_start;
    for (; from < to && from % BLOCKS_PER_ATB != 0; from++) {
        atb[from / BLOCKS_PER_ATB] &= (uint8_t)~(3u << (2 * (from % BLOCKS_PER_ATB)));
    }
    if (to - from >= BLOCKS_PER_ATB) {
        size_t bytes = (to - from) / BLOCKS_PER_ATB;
        memset(atb + from / BLOCKS_PER_ATB, 0, bytes);
        from += bytes * BLOCKS_PER_ATB;
    }
    for (; from < to; from++) {
        atb[from / BLOCKS_PER_ATB] &= (uint8_t)~(3u << (2 * (from % BLOCKS_PER_ATB)));
    }
}

static inline bool collecting(void) { return (SK_STATE_THREAD(gc_lock_depth) & 1) != 0; }

// Where multi-block searches may start. For each of the first areas of the list:
// - lo[k], for run lengths k from 2 to HINT_MAX_RUN: a block number such that every run
//   of k free blocks beginning below it contains a block of one of the area's freed
//   intervals (below);
// - freed intervals: up to FREED_MAX sorted, disjoint block ranges freed since the
//   last collection, each with the smallest run length known not to begin in its
//   window (the runs that touch it).
// A run of n is also a run of every shorter length, so a request of n >= 2 blocks may
// skip to the largest lo[k] for k <= min(n, HINT_MAX_RUN) once it has looked at the
// windows of the intervals below that (from n - 1 blocks before each interval to its
// end), and still finds exactly what a search from the first free block would. A search
// sets lo of its own length past what it found; a free records its interval (a free far
// above every lo makes no run that begins below one and is not recorded); a collection
// (which also gives areas back and so renumbers them) forgets everything. All zero is
// true and says nothing; areas past HINT_AREAS are searched from their first free block.
namespace {
constexpr size_t HINT_AREAS = 16;
constexpr size_t HINT_MAX_RUN = 32;
constexpr size_t FREED_MAX = 8;
struct freed_t {
    size_t start;
    size_t end;
    size_t no_run;  // no run of this many or more blocks touches it (for lengths up to HINT_MAX_RUN)
};
struct area_hints_t {
    size_t lo[HINT_MAX_RUN + 1];
    size_t lo_max;  // no lo is above this
    size_t n_freed;
    freed_t freed[FREED_MAX];
};
area_hints_t hints[HINT_AREAS];

inline void hints_forget_all(void) { memset(hints, 0, sizeof(hints)); }

// Position of an area in the list, or HINT_AREAS if it has no hints.
inline size_t hint_index(const sk_state_mem_area_t *area) {
    size_t i = 0;
    for (const sk_state_mem_area_t *a = FIRST_AREA; i < HINT_AREAS && a != area; a = a->next) {
        i++;
    }
    return i;
}

inline void freed_remove(area_hints_t *h, size_t j) {
    memmove(&h->freed[j], &h->freed[j + 1], (h->n_freed - j - 1) * sizeof(freed_t));
    h->n_freed--;
}

// Blocks [start, end) became free. Intervals that overlap or touch it are merged with it;
// the new blocks may make any run, so the merged interval knows nothing. When the list
// is full, the two closest neighbours merge: an interval that also covers blocks that
// were not freed keeps the invariant, and no run that touches neither part touches both.
void hints_note_freed(area_hints_t *h, size_t start, size_t end) {
    if (start >= h->lo_max + (HINT_MAX_RUN - 1)) {
        return;  // every run through these blocks begins at or above every lo
    }
    size_t j = 0;
    while (j < h->n_freed && h->freed[j].end < start) {
        j++;
    }
    while (j < h->n_freed && h->freed[j].start <= end) {
        if (h->freed[j].start < start) {
            start = h->freed[j].start;
        }
        if (h->freed[j].end > end) {
            end = h->freed[j].end;
        }
        freed_remove(h, j);
    }
    if (h->n_freed == FREED_MAX) {
        size_t best = 0;
        for (size_t k = 1; k + 1 < FREED_MAX; k++) {
            if (h->freed[k + 1].start - h->freed[k].end < h->freed[best + 1].start - h->freed[best].end) {
                best = k;
            }
        }
        freed_t &a = h->freed[best];
        const freed_t &b = h->freed[best + 1];
        a.end = b.end;
        if (b.no_run > a.no_run) {
            a.no_run = b.no_run;
        }
        freed_remove(h, best + 1);
        if (j == best + 1) {
            a.no_run = SIZE_MAX;  // the new blocks lie between the two, inside the merged one
            return;
        }
        if (j > best + 1) {
            j--;
        }
    }
    memmove(&h->freed[j + 1], &h->freed[j], (h->n_freed - j) * sizeof(freed_t));
    h->freed[j] = {start, end, SIZE_MAX};
    h->n_freed++;
}
}  // namespace

// Bounds of all pools together: rejects most non-pointers before the area search.
static uintptr_t heap_lo;
static uintptr_t heap_hi;

// Which area a word points into, for the pointer tests of marking. The span of all
// pools is cut into at most CHUNKS equal chunks (a power of two bytes each, at least
// 4 KiB); a chunk records the one directory entry whose pool overlaps it, none, or
// CHUNK_SHARED when several do (then the directory is searched, largest pool first).
// Rebuilt whenever an area is added or removed; areas beyond the directory's capacity
// are found through the list.
namespace {
constexpr size_t DIR_AREAS = 32;
constexpr size_t CHUNKS = 1024;
constexpr uint8_t CHUNK_NONE = 0;
constexpr uint8_t CHUNK_SHARED = 0xFF;
struct dir_entry_t {
    uintptr_t lo;
    uintptr_t size;
    sk_state_mem_area_t *area;
};
dir_entry_t dir[DIR_AREAS];
size_t dir_len;
bool dir_complete;
uint8_t chunk_entry[CHUNKS];  // 1 + directory index, CHUNK_NONE or CHUNK_SHARED
unsigned chunk_shift;
}  // namespace

static void recompute_heap_bounds(void) {
    heap_lo = UINTPTR_MAX;
    heap_hi = 0;
    dir_len = 0;
    dir_complete = true;
    for (sk_state_mem_area_t *area = FIRST_AREA; area != nullptr; area = area->next) {
        if (area->gc_pool_start == nullptr) {
            continue;
        }
        uintptr_t lo = (uintptr_t)area->gc_pool_start;
        uintptr_t hi = (uintptr_t)area->gc_pool_end;
        if (lo < heap_lo) {
            heap_lo = lo;
        }
        if (hi > heap_hi) {
            heap_hi = hi;
        }
        if (dir_len == DIR_AREAS) {
            dir_complete = false;
            continue;
        }
        size_t i = dir_len++;
        while (i > 0 && dir[i - 1].size < hi - lo) {
            dir[i] = dir[i - 1];
            i--;
        }
        dir[i] = {lo, hi - lo, area};
    }
    // With areas outside the directory every chunk sends the search to the list.
    memset(chunk_entry, dir_complete ? CHUNK_NONE : CHUNK_SHARED, sizeof(chunk_entry));
    if (heap_hi <= heap_lo || !dir_complete) {
        return;
    }
    chunk_shift = 12;
    while (((heap_hi - heap_lo - 1) >> chunk_shift) >= CHUNKS) {
        chunk_shift++;
    }
    for (size_t i = 0; i < dir_len; i++) {
        size_t first = (dir[i].lo - heap_lo) >> chunk_shift;
        size_t last = (dir[i].lo + dir[i].size - 1 - heap_lo) >> chunk_shift;
        for (size_t c = first; c <= last; c++) {
            chunk_entry[c] = chunk_entry[c] == CHUNK_NONE ? (uint8_t)(i + 1) : CHUNK_SHARED;
        }
    }
}

static inline sk_state_mem_area_t *area_of(const void *ptr) {
    uintptr_t p = (uintptr_t)ptr;
    if (p < heap_lo || p >= heap_hi) {
        return nullptr;
    }
    unsigned e = chunk_entry[(p - heap_lo) >> chunk_shift];
    if (SK_LIKELY(e != CHUNK_SHARED)) {
        if (e != CHUNK_NONE && p - dir[e - 1].lo < dir[e - 1].size) {
            return dir[e - 1].area;
        }
        return nullptr;
    }
    for (size_t i = 0; i < dir_len; i++) {
        if (p - dir[i].lo < dir[i].size) {
            return dir[i].area;
        }
    }
    if (!dir_complete) {
        for (sk_state_mem_area_t *area = FIRST_AREA; area != nullptr; area = area->next) {
            if (p >= (uintptr_t)area->gc_pool_start && p < (uintptr_t)area->gc_pool_end) {
                return area;
            }
        }
    }
    return nullptr;
}

sk_state_mem_area_t *gc_get_ptr_area(const void *ptr) {
    if (((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    return area_of(ptr);
}

bool gc_ptr_on_heap(const void *ptr) { return area_of(ptr) != nullptr; }

// ---------------------------------------------------------------- areas
size_t compute_heap_size(size_t num_blocks) {
    size_t b = (num_blocks + BLOCKS_PER_ATB - 1) & ~(size_t)(BLOCKS_PER_ATB - 1);
    size_t size = BYTES_PER_BLOCK * b + b / BLOCKS_PER_ATB + 2 * ((b + 7) / 8) + 68;
    return size & ~(size_t)(BYTES_PER_BLOCK - 1);
}

// Lays out tables and pool over [start, end); end is rounded down to a block boundary.
static void gc_setup_area(sk_state_mem_area_t *area, uint8_t *start, uint8_t *end) {
    end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    size_t total = end > start ? (size_t)(end - start) : 0;
    // One ATB byte costs 66 bytes: itself, half an FTB and half a CTB byte, 64 pool bytes.
    size_t atb_len = total == 0 ? 0 : ((total - 1) * SK_BITS_PER_BYTE) / (8 + 4 + 4 + 8 * 64);
    size_t ftb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    size_t ctb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_CTB - 1) / BLOCKS_PER_CTB;

    area->next = nullptr;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + 1;  // one spare byte after the ATB
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    area->gc_pool_end = end;
    area->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    SK_FATAL_ASSERT(area->gc_collect_table_start + ctb_len <= area->gc_pool_start, "heap tables overlap the pool");
    memset(start, 0, atb_len + 1 + ftb_len + ctb_len);
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
}

// Blocks allocated since the last collection ended: how much room that collection made.
static size_t gc_blocks_since_collect;

void gc_init(void *start, void *end) {
    hints_forget_all();
    gc_blocks_since_collect = SIZE_MAX / 2;
    gc_setup_area(FIRST_AREA, (uint8_t *)start, (uint8_t *)end);
    SK_STATE_THREAD(gc_lock_depth) = 0;
    SK_STATE_MEM(gc_stack_overflow) = false;
    SK_STATE_MEM(gc_last_free_area) = FIRST_AREA;
    SK_STATE_MEM(gc_auto_collect_enabled) = 1;
    recompute_heap_bounds();
}

void gc_add(void *start, void *end) {
    sk_state_mem_area_t *area = (sk_state_mem_area_t *)start;
    gc_setup_area(area, (uint8_t *)start + sizeof(sk_state_mem_area_t), (uint8_t *)end);
    sk_state_mem_area_t *prev = FIRST_AREA;
    size_t i = 1;
    while (prev->next != nullptr) {
        i++;
        prev = prev->next;
    }
    prev->next = area;
    if (i < HINT_AREAS) {
        memset(&hints[i], 0, sizeof(hints[i]));  // nothing known about the new area yet
    }
    recompute_heap_bounds();
}

void gc_deinit(void) {
    // Nothing is marked, so the sweep finalises and frees everything and hands every
    // added area back to the port.
    gc_sweep_all();
    memset(FIRST_AREA, 0, sizeof(sk_state_mem_area_t));
    SK_STATE_MEM(gc_last_free_area) = nullptr;
    recompute_heap_bounds();
}

bool gc_alloc_possible(void) { return FIRST_AREA->gc_pool_start != nullptr; }

// The lock count lives above bit 0, which belongs to a running collection.
void gc_lock(void) { SK_STATE_THREAD(gc_lock_depth) += 2; }
void gc_unlock(void) { SK_STATE_THREAD(gc_lock_depth) -= 2; }
bool gc_is_locked(void) { return SK_STATE_THREAD(gc_lock_depth) != 0; }

// ---------------------------------------------------------------- marking
// Words are examined conservatively; the scanned memory may be the machine stack, whose
// sanitizer red zones must be read like any other word.
#define GC_NO_SANITIZE __attribute__((no_sanitize_address))

// The head block named by word p, with its area, or false if p names none.
GC_NO_SANITIZE static inline bool word_names_head(const void *p, sk_state_mem_area_t **area_out, size_t *block_out) {
    if (((uintptr_t)p & (BYTES_PER_BLOCK - 1)) != 0) {
        return false;
    }
    sk_state_mem_area_t *area = area_of(p);
    if (area == nullptr) {
        return false;
    }
    size_t block = ptr_block(area, p);
    if (atb_get_kind(area, block) != AT_HEAD) {
        return false;
    }
    *area_out = area;
    *block_out = block;
    return true;
}

// The words of a marked allocation that the marker must look at: [*from, *to), or false
// for an allocation whose contents are not scanned.
GC_NO_SANITIZE static inline bool scan_range(const sk_state_mem_area_t *area, size_t block, void ***from, void ***to) {
    if (!bit_get(area->gc_collect_table_start, block)) {
        return false;
    }
    size_t n_blocks = tails_end(area, block + 1) - block;
    *from = (void **)block_ptr(area, block);
    *to = *from + n_blocks * WORDS_PER_BLOCK;
    return true;
}

// Marking from an already marked block, bounded by the explicit mark stack. A stack
// entry is a range of words still to look at (start, end; the two words live in the
// block and area stacks). While the stack is less than half full the words of a newly
// marked child are pushed to be scanned later, which keeps long chains shallow; past
// half, the rest of the current range is pushed and the child is scanned at once, which
// keeps wide lists and dicts from filling the stack. When the stack is full a child is
// marked but left unexplored and the overflow flag asks gc_collect_end to rescan every
// marked block.
GC_NO_SANITIZE static void gc_mark_subtree(sk_state_mem_area_t *area, size_t block) {
    void **ptrs;
    void **top;
    if (!scan_range(area, block, &ptrs, &top)) {
        return;
    }
    size_t sp = 0;
    auto push = [&sp](void **from, void **to) {
        SK_STATE_MEM(gc_block_stack)[sp] = (size_t)(uintptr_t)from;
        SK_STATE_MEM(gc_area_stack)[sp] = (sk_state_mem_area_t *)(void *)to;
        sp++;
    };
    for (;;) {
        while (ptrs < top) {
            sk_state_mem_area_t *child_area;
            size_t child;
            if (!word_names_head(*ptrs++, &child_area, &child)) {
                continue;
            }
            atb_set_kind(child_area, child, AT_MARK);
            void **child_ptrs;
            void **child_top;
            if (!scan_range(child_area, child, &child_ptrs, &child_top)) {
                continue;
            }
            if (sp < SK_GC_MARK_STACK_SIZE / 2) {
                push(child_ptrs, child_top);
            } else if (sp < SK_GC_MARK_STACK_SIZE) {
                if (ptrs < top) {
                    push(ptrs, top);
                }
                ptrs = child_ptrs;
                top = child_top;
            } else {
                SK_STATE_MEM(gc_stack_overflow) = true;
            }
        }
        if (sp == 0) {
            break;
        }
        sp--;
        ptrs = (void **)(uintptr_t)SK_STATE_MEM(gc_block_stack)[sp];
        top = (void **)(void *)SK_STATE_MEM(gc_area_stack)[sp];
    }
}

GC_NO_SANITIZE void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        sk_state_mem_area_t *area;
        size_t block;
        if (word_names_head(ptrs[i], &area, &block)) {
            atb_set_kind(area, block, AT_MARK);
            gc_mark_subtree(area, block);
        }
    }
}

void gc_collect_ptr(void *ptr) { gc_collect_root(&ptr, 1); }

void gc_collect_start(void) {
    SK_FATAL_ASSERT(!collecting(), "collection started while one runs");
    SK_STATE_THREAD(gc_lock_depth) |= 1;
    SK_STATE_MEM(gc_stack_overflow) = false;

    // The root pointers of the interpreter state: every field from dict_locals up to
    // (not including) qstr_last_chunk holds an object word, a pointer or null.
    void **roots = (void **)&sk_state_ctx.thread.dict_locals;
    void **roots_end = (void **)&sk_state_ctx.vm.qstr_last_chunk;
    gc_collect_root(roots, (size_t)(roots_end - roots));

    // Frames and argument arrays on the Python stack.
    uint8_t *ps = SK_STATE_THREAD(pystack_start);
    uint8_t *pc = SK_STATE_THREAD(pystack_cur);
    if (ps != nullptr && pc > ps) {
        gc_collect_root((void **)ps, (size_t)(pc - ps) / sizeof(void *));
    }
}

// Captures the callee-saved registers in this frame, then scans the machine stack from
// here up to the recorded stack top.
GC_NO_SANITIZE SK_NOINLINE void gc_helper_collect_regs_and_stack(void) {
#if defined(__i386__)
    // The callee-saved registers of the 32-bit calling convention, stored on the stack
    // inside the range scanned below.
    volatile uintptr_t regs[4];
    __asm__ volatile(
        "movl %%ebx, 0(%0)\n\t"
        "movl %%esi, 4(%0)\n\t"
        "movl %%edi, 8(%0)\n\t"
        "movl %%ebp, 12(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
    void **sp = (void **)regs;
#else
    // Spills every callee-saved register into this frame's prologue area, above the local.
    __builtin_unwind_init();
    volatile uintptr_t marker = 0;
    void **sp = (void **)&marker;
#endif
    void **top = (void **)SK_STATE_THREAD(stack_top);
    if (top > sp) {
        gc_collect_root(sp, (size_t)(top - sp));
    }
}

// ---------------------------------------------------------------- sweeping
// Calls __del__ of one unreached object. Finding it may run user code (a custom
// __getattr__), and nothing raised here may leave the collector.
static SK_NOINLINE void gc_finalise(sk_obj_base_t *obj) {
    sk_obj_t dest[2] = {SK_NO_OBJ, SK_NO_OBJ};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_load_method_maybe(SK_OBJ_FROM_PTR(obj), SK_QSTR___del__, dest);
        nlr_pop();
    } else {
        sk_obj_print_exception(&sk_plat_print, SK_OBJ_FROM_PTR(nlr.ret_val));
        return;
    }
    if (dest[0] != SK_NO_OBJ) {
        sk_call_function_1_protected(dest[0], dest[1]);
    }
}

// Runs the finaliser of every unreached allocation that has one. The heap stays locked
// (bit 0), so finalisers cannot allocate; their exceptions are printed.
static void gc_run_finalisers(void) {
    for (sk_state_mem_area_t *area = FIRST_AREA; area != nullptr; area = area->next) {
        if (area->gc_pool_start == nullptr) {
            continue;
        }
        for (size_t block = 0; block <= area->gc_last_used_block; block++) {
            if (block % BLOCKS_PER_FTB == 0 && area->gc_finaliser_table_start[block / BLOCKS_PER_FTB] == 0) {
                block += BLOCKS_PER_FTB - 1;  // none of these eight has a finaliser
                continue;
            }
            if (!bit_get(area->gc_finaliser_table_start, block) || atb_get_kind(area, block) != AT_HEAD) {
                continue;
            }
            sk_obj_base_t *obj = (sk_obj_base_t *)block_ptr(area, block);
            if (obj->type != nullptr) {
                gc_finalise(obj);
            }
            bit_clear(area->gc_finaliser_table_start, block);
        }
    }
}

// The sweep of one table byte (four blocks), for each byte value and whether the blocks
// before it belong to an unreached allocation: bits 0-7 the new byte (an unreached head
// and its tails become free, a mark becomes a head again), bit 8 whether the allocation
// running on after it is unreached, bits 9-11 one more than the position of its last
// block still in use (0: none).
namespace {
constexpr uint16_t sweep_step(unsigned kinds, bool freeing) {
    unsigned out = 0;
    unsigned last_used = 0;
    for (unsigned j = 0; j < BLOCKS_PER_ATB; j++) {
        unsigned kind = (kinds >> (2 * j)) & 3;
        unsigned keep = AT_FREE;
        if (kind == AT_HEAD) {
            freeing = true;
        } else if (kind == AT_MARK) {
            freeing = false;
            keep = AT_HEAD;
        } else if (kind == AT_TAIL) {
            keep = freeing ? AT_FREE : AT_TAIL;
        } else {
            freeing = false;
        }
        if (keep != AT_FREE) {
            last_used = j + 1;
        }
        out |= keep << (2 * j);
    }
    return (uint16_t)(out | (freeing ? 1u << 8 : 0u) | last_used << 9);
}
struct sweep_table_t {
    uint16_t step[2 * 256];
    constexpr sweep_table_t() : step() {
        for (unsigned f = 0; f < 2; f++) {
            for (unsigned k = 0; k < 256; k++) {
                step[f * 256 + k] = sweep_step(k, f != 0);
            }
        }
    }
};
constexpr sweep_table_t sweep_table;
}  // namespace

// Frees every unreached allocation (their finalisers have run and cleared their FTB
// bits), turns marks back into heads, and gives back added areas left empty.
static void gc_sweep(void) {
    sk_state_mem_area_t *prev = nullptr;
    sk_state_mem_area_t *area = FIRST_AREA;
    while (area != nullptr) {
        sk_state_mem_area_t *next = area->next;
        size_t last_used = 0;
        bool any_used = false;
        if (area->gc_pool_start != nullptr) {
            uint8_t *atb = area->gc_alloc_table_start;
            size_t n_bytes = area->gc_last_used_block / BLOCKS_PER_ATB + 1;
            unsigned freeing = 0;  // 256 while the blocks belong to an unreached allocation
            for (size_t i = 0; i < n_bytes; i++) {
                if (i % 4 == 0 && i + 4 <= n_bytes) {
                    uint32_t w;
                    memcpy(&w, atb + i, 4);
                    if (w == 0) {
                        // sixteen free blocks: they end any unreached allocation
                        freeing = 0;
                        i += 3;
                        continue;
                    }
                    if (w == 0xAAAAAAAAu) {
                        // sixteen tails: freed with their head, or kept with it
                        if (freeing) {
                            memset(atb + i, 0, 4);
                        } else {
                            last_used = (i + 4) * BLOCKS_PER_ATB - 1;
                            any_used = true;
                        }
                        i += 3;
                        continue;
                    }
                }
                unsigned step = sweep_table.step[freeing + atb[i]];
                atb[i] = (uint8_t)step;
                freeing = step & 256;
                if (step >= 512) {
                    last_used = i * BLOCKS_PER_ATB + (step >> 9) - 1;
                    any_used = true;
                }
            }
        }
        area->gc_last_used_block = last_used;
        if (!any_used && area != FIRST_AREA) {
            // Nothing left in an added area: give it back to the port.
            prev->next = next;
            port_free(area);
        } else {
            prev = area;
        }
        area = next;
    }
    recompute_heap_bounds();
}

void gc_collect_end(void) {
    while (SK_STATE_MEM(gc_stack_overflow)) {
        SK_STATE_MEM(gc_stack_overflow) = false;
        for (sk_state_mem_area_t *area = FIRST_AREA; area != nullptr; area = area->next) {
            if (area->gc_pool_start == nullptr) {
                continue;
            }
            for (size_t block = 0; block <= area->gc_last_used_block; block++) {
                if (atb_get_kind(area, block) == AT_MARK) {
                    gc_mark_subtree(area, block);
                }
            }
        }
    }
    gc_run_finalisers();
    gc_sweep();
    SK_STATE_MEM(gc_last_free_area) = FIRST_AREA;
    for (sk_state_mem_area_t *area = FIRST_AREA; area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
    hints_forget_all();
    gc_blocks_since_collect = 0;
    SK_STATE_THREAD(gc_lock_depth) &= (uint16_t)~1u;
}

void gc_sweep_all(void) {
    SK_FATAL_ASSERT(!collecting(), "collection started while one runs");
    SK_STATE_THREAD(gc_lock_depth) |= 1;
    SK_STATE_MEM(gc_stack_overflow) = false;
    gc_collect_end();
}

// ---------------------------------------------------------------- allocation
// Searches read the allocation table a word at a time: table word w holds the kinds of
// blocks 16w .. 16w + 15, block 16w + j in bits 2j and 2j + 1 (the table is read in the
// machine's little-endian byte order).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "table words are read little-endian");
#define BLOCKS_PER_WORD (16)
#define ALL_FREE (0x55555555u)

static inline size_t table_words(const sk_state_mem_area_t *area) {
    return (area->gc_alloc_table_byte_len + 3) / 4;
}

// Table word w; bytes past the end of the table read as blocks in use.
static inline uint32_t table_word(const uint8_t *atb, size_t atb_len, size_t w) {
    uint32_t v;
    size_t at = w * 4;
    if (SK_LIKELY(at + 4 <= atb_len)) {
        memcpy(&v, atb + at, 4);
    } else {
        v = UINT32_MAX;
        memcpy(&v, atb + at, atb_len - at);
    }
    return v;
}

// Bit 2j set where block j of the word is free (both kind bits clear).
static inline uint32_t free_bits(uint32_t word) { return ~(word | (word >> 1)) & ALL_FREE; }

// Free blocks at the bottom and at the top of a word that has a block in use.
static inline size_t low_free(uint32_t free) { return (size_t)__builtin_ctz(free ^ ALL_FREE) / 2; }
static inline size_t high_free(uint32_t free) { return (size_t)__builtin_clz(free ^ ALL_FREE) / 2; }

#define NO_RUN (SIZE_MAX)

// The first free block at or after block `from`.
static size_t find_one(const sk_state_mem_area_t *area, size_t from) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t atb_len = area->gc_alloc_table_byte_len;
    size_t n_words = table_words(area);
    size_t w = from / BLOCKS_PER_WORD;
    if (w >= n_words) {
        return NO_RUN;
    }
    uint32_t free = free_bits(table_word(atb, atb_len, w)) & (~0u << (2 * (from % BLOCKS_PER_WORD)));
    while (free == 0) {
        if (++w >= n_words) {
            return NO_RUN;
        }
        free = free_bits(table_word(atb, atb_len, w));
    }
    return w * BLOCKS_PER_WORD + (size_t)__builtin_ctz(free) / 2;
}

// The first run of n free blocks (2 <= n < 2 * BLOCKS_PER_WORD) beginning at or after
// block `from`, or NO_RUN; NO_RUN also when none begins before `limit`, though a run
// found beginning later may still be returned. `run` counts the free blocks that end
// the words already passed.
static inline size_t find_short(const sk_state_mem_area_t *area, size_t from, size_t n, size_t limit) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t atb_len = area->gc_alloc_table_byte_len;
    size_t n_words = table_words(area);
    size_t w = from / BLOCKS_PER_WORD;
    if (w >= n_words) {
        return NO_RUN;
    }
    uint32_t free = free_bits(table_word(atb, atb_len, w)) & (~0u << (2 * (from % BLOCKS_PER_WORD)));
    size_t run = 0;
    for (;;) {
        if (free == ALL_FREE) {
            run += BLOCKS_PER_WORD;
            if (run >= n) {
                return (w + 1) * BLOCKS_PER_WORD - run;
            }
        } else if (free == 0) {
            run = 0;
        } else {
            if (run + low_free(free) >= n) {
                return w * BLOCKS_PER_WORD - run;
            }
            if (n < BLOCKS_PER_WORD) {
                // runs inside the word: bit 2j stays set where blocks j .. j + n - 1 are free
                uint32_t x = free;
                for (size_t k = 1; k < n && x != 0;) {
                    size_t step = k < n - k ? k : n - k;
                    x &= x >> (2 * step);
                    k += step;
                }
                if (x != 0) {
                    return w * BLOCKS_PER_WORD + (size_t)__builtin_ctz(x) / 2;
                }
            }
            run = high_free(free);
        }
        if (++w >= n_words || w * BLOCKS_PER_WORD - run >= limit) {
            return NO_RUN;
        }
        free = free_bits(table_word(atb, atb_len, w));
    }
}

// The first run of n >= 2 * BLOCKS_PER_WORD - 1 free blocks beginning at or after block
// `from`, or NO_RUN, as find_short. Such a run covers at least m = (n - 15) / 16 whole
// words of free blocks, so looking at every m-th word finds a word of every such run;
// from a wholly free word the run around it is measured. A run beginning before `limit`
// has its whole words below limit + n.
static SK_NOINLINE size_t find_long(const sk_state_mem_area_t *area, size_t from, size_t n, size_t limit) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t atb_len = area->gc_alloc_table_byte_len;
    size_t n_words = table_words(area);
    if (limit < area_total_blocks(area)) {
        size_t stop = (limit + n + BLOCKS_PER_WORD - 1) / BLOCKS_PER_WORD;
        if (stop < n_words) {
            n_words = stop;
        }
    }
    size_t stride = (n - (BLOCKS_PER_WORD - 1)) / BLOCKS_PER_WORD;
    size_t first = from / BLOCKS_PER_WORD;
    size_t w = (from + BLOCKS_PER_WORD - 1) / BLOCKS_PER_WORD;
    while (w < n_words) {
        if (table_word(atb, atb_len, w) != 0) {
            w += stride;
            continue;
        }
        size_t b = w;
        while (b > first && table_word(atb, atb_len, b - 1) == 0) {
            b--;
        }
        size_t start = b * BLOCKS_PER_WORD;
        if (b > 0) {
            uint32_t before = table_word(atb, atb_len, b - 1);
            start -= before == 0 ? BLOCKS_PER_WORD : high_free(free_bits(before));
        }
        if (start < from) {
            start = from;
        }
        // measured only as far as the request needs (words past a shortened n_words are
        // still read: they exist)
        size_t all_words = table_words(area);
        size_t e = w + 1;
        while (e * BLOCKS_PER_WORD - start < n && e < all_words && table_word(atb, atb_len, e) == 0) {
            e++;
        }
        size_t end = e * BLOCKS_PER_WORD;
        if (end - start < n && e < all_words) {
            end += low_free(free_bits(table_word(atb, atb_len, e)));
        }
        if (end - start >= n) {
            return start;
        }
        // the run ends inside word e; a later run has its whole words after it
        w = e + 1;
    }
    return NO_RUN;
}

static inline size_t find_n(const sk_state_mem_area_t *area, size_t from, size_t n, size_t limit) {
    return n < 2 * BLOCKS_PER_WORD - 1 ? find_short(area, from, n, limit) : find_long(area, from, n, limit);
}

// The first run of n >= 2 free blocks in the i-th area (with hints when i < HINT_AREAS),
// or NO_RUN.
static size_t find_in_area(sk_state_mem_area_t *area, size_t i, size_t n) {
    size_t first_free = area->gc_last_free_atb_index * BLOCKS_PER_ATB;  // every block below is in use
    if (i >= HINT_AREAS) {
        return find_n(area, first_free, n, SIZE_MAX);
    }
    area_hints_t *h = &hints[i];
    size_t hint_k = n < HINT_MAX_RUN ? n : HINT_MAX_RUN;
    size_t from = first_free;
    for (size_t k = 2; k <= hint_k; k++) {
        if (h->lo[k] > from) {
            from = h->lo[k];
        }
    }
    size_t p = NO_RUN;
    // Below `from` only runs that touch a freed interval may begin: look at their
    // windows first, in order.
    for (size_t j = 0; j < h->n_freed;) {
        freed_t *f = &h->freed[j];
        if (f->end <= first_free) {
            freed_remove(h, j);  // wholly in use
            continue;
        }
        size_t window = f->start >= n - 1 ? f->start - (n - 1) : 0;
        if (window < first_free) {
            window = first_free;
        }
        if (window >= from) {
            break;  // this and later windows are covered by the search from `from`
        }
        // The no-run record holds for lengths up to HINT_MAX_RUN only: a longer run
        // through an interval may also reach blocks freed without a record.
        if (n <= HINT_MAX_RUN && n >= f->no_run) {
            j++;
            continue;
        }
        size_t limit = f->end < from ? f->end : from;
        p = find_n(area, window, n, limit);
        if (p != NO_RUN) {
            break;  // nothing begins before `window`, nor between it and p: the first fit
        }
        if (limit == f->end && n <= HINT_MAX_RUN) {
            f->no_run = n;  // the whole window was looked at
            if (n == 2) {
                freed_remove(h, j);  // no run at all touches it
                continue;
            }
        }
        j++;
    }
    if (p == NO_RUN) {
        p = find_n(area, from, n, SIZE_MAX);
    }
    if (n <= HINT_MAX_RUN) {
        // no run of n begins before p, nor inside the run about to be allocated
        size_t lo = p != NO_RUN ? p + n : area_total_blocks(area);
        h->lo[n] = lo;
        if (lo > h->lo_max) {
            h->lo_max = lo;
        }
    }
    return p;
}

// First fit of a run of n_blocks >= 2 from the hints, or false.
static SK_NOINLINE bool find_run_multi(size_t n_blocks, sk_state_mem_area_t **area_out, size_t *block_out) {
    sk_state_mem_area_t *area = SK_STATE_MEM(gc_last_free_area);
    for (size_t i = area == FIRST_AREA ? 0 : hint_index(area); area != nullptr; area = area->next, i++) {
        size_t p = find_in_area(area, i, n_blocks);
        if (p != NO_RUN) {
            *area_out = area;
            *block_out = p;
            return true;
        }
    }
    return false;
}

// First fit from the hints. Returns the first block of a free run of n_blocks, or false.
static inline bool find_run(size_t n_blocks, sk_state_mem_area_t **area_out, size_t *block_out) {
    if (n_blocks != 1) {
        return find_run_multi(n_blocks, area_out, block_out);
    }
    for (sk_state_mem_area_t *area = SK_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
        size_t p = find_one(area, area->gc_last_free_atb_index * BLOCKS_PER_ATB);
        if (p != NO_RUN) {
            SK_STATE_MEM(gc_last_free_area) = area;
            area->gc_last_free_atb_index = (p + 1) / BLOCKS_PER_ATB;
            *area_out = area;
            *block_out = p;
            return true;
        }
        area->gc_last_free_atb_index = area->gc_alloc_table_byte_len;  // no free block left in this area
    }
    return false;
}

// Asks the port for a new area big enough for n_blocks; as large as the whole heap
// when the port can give that much, or half of it when growing early (below).
static bool gc_try_add_heap(size_t n_blocks, bool early) {
    if (n_blocks > SIZE_MAX / (2 * BYTES_PER_BLOCK)) {
        return false;  // no area could hold it; the size arithmetic would wrap
    }
    size_t needed = compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (avail < needed) {
        return false;
    }
    size_t total_blocks = 0;
    for (sk_state_mem_area_t *area = FIRST_AREA; area != nullptr; area = area->next) {
        total_blocks += area_total_blocks(area);
    }
    size_t size = compute_heap_size(early ? total_blocks / 2 : total_blocks);
    if (size < needed) {
        size = needed;
    }
    if (size > avail) {
        size = avail;
    }
    void *mem = port_malloc(size, false);
    if (mem == nullptr) {
        return false;
    }
    gc_add(mem, (uint8_t *)mem + size);
    return true;
}

// No run of n_blocks fits: collect or grow, then search again. Fails only when neither
// a collection (if automatic collection is on) nor growing the heap makes room.
static SK_NOINLINE bool make_room(size_t n_blocks, sk_state_mem_area_t **area, size_t *start) {
    // When the last collection left less than a quarter of the heap to allocate from,
    // the heap is nearly all live data: collecting again would free almost nothing and
    // the program would collect every few allocations. Growing first keeps the cost of
    // collection in proportion to the allocation it pays for. Growing by half the heap
    // is enough for that (a third of the heap is then free), and keeps a program whose
    // live data just filled the heap from doubling its memory for a few more blocks.
    size_t total_blocks = 0;
    for (sk_state_mem_area_t *a = FIRST_AREA; a != nullptr; a = a->next) {
        total_blocks += area_total_blocks(a);
    }
    if (gc_blocks_since_collect < total_blocks / 4 && gc_try_add_heap(n_blocks, true) && find_run(n_blocks, area, start)) {
        return true;
    }
    if (SK_STATE_MEM(gc_auto_collect_enabled)) {
        gc_collect();
        if (find_run(n_blocks, area, start)) {
            return true;
        }
    }
    // Also after a failed early growth: the collection may have given areas back.
    return gc_try_add_heap(n_blocks, false) && find_run(n_blocks, area, start);
}

// Sets the finaliser and collect bits of a new allocation at block `start`. A free
// block's FTB bit is clear (freeing and sweeping clear it), so only a finaliser sets it.
// The first word is zero, so a finaliser never runs before a type is set.
static inline void set_alloc_bits(sk_state_mem_area_t *area, size_t start, unsigned alloc_flags) {
    uint8_t bit = (uint8_t)(1u << (start % 8));
    if (SK_UNLIKELY(alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER)) {
        area->gc_finaliser_table_start[start / 8] |= bit;
    }
    uint8_t &ctb = area->gc_collect_table_start[start / 8];
    if (alloc_flags & GC_ALLOC_FLAG_NO_SCAN) {
        ctb &= (uint8_t)~bit;
    } else {
        ctb |= bit;
    }
}

static SK_NOINLINE void *gc_alloc_any(size_t n_bytes, unsigned alloc_flags) {
    size_t n_blocks = n_bytes / BYTES_PER_BLOCK + ((n_bytes % BYTES_PER_BLOCK) != 0);
    if (n_blocks == 0 || SK_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (SK_UNLIKELY(SK_STATE_MEM(gc_last_free_area) == nullptr)) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }

    sk_state_mem_area_t *area;
    size_t start;
    if (SK_UNLIKELY(!find_run(n_blocks, &area, &start)) && !make_room(n_blocks, &area, &start)) {
        return nullptr;
    }
    gc_blocks_since_collect += n_blocks;

    size_t end = start + n_blocks - 1;
    if (end > area->gc_last_used_block) {
        area->gc_last_used_block = end;
    }
    // the blocks are free: their kinds are set by or-ing
    area->gc_alloc_table_start[start / BLOCKS_PER_ATB] |= (uint8_t)(AT_HEAD << (2 * (start % BLOCKS_PER_ATB)));
    if (n_blocks > 1) {
        set_tails(area, start + 1, end + 1);
    }
    void *ptr = block_ptr(area, start);
    // Most allocations are one or two blocks: clearing those with constant sizes
    // compiles to a few stores instead of a call.
    if (n_blocks == 1) {
        memset(ptr, 0, BYTES_PER_BLOCK);
    } else if (n_blocks == 2) {
        memset(ptr, 0, 2 * BYTES_PER_BLOCK);
    } else {
        memset(ptr, 0, n_blocks * BYTES_PER_BLOCK);
    }
    set_alloc_bits(area, start, alloc_flags);
    return ptr;
}

// The common case first: one block, found in the table word at the search hint of the
// area where searches start. It does exactly what the general path would.
void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    sk_state_mem_area_t *area = SK_STATE_MEM(gc_last_free_area);
    if (SK_LIKELY(n_bytes - 1 < BYTES_PER_BLOCK && SK_STATE_THREAD(gc_lock_depth) == 0 && area != nullptr)) {
        size_t at = area->gc_last_free_atb_index;
        size_t w = at / 4;
        if (SK_LIKELY(w * 4 + 4 <= area->gc_alloc_table_byte_len)) {
            uint32_t v;
            memcpy(&v, area->gc_alloc_table_start + w * 4, 4);
            uint32_t free = free_bits(v) & (~0u << (8 * (at % 4)));
            if (SK_LIKELY(free != 0)) {
                size_t start = w * BLOCKS_PER_WORD + (size_t)__builtin_ctz(free) / 2;
                area->gc_last_free_atb_index = (start + 1) / BLOCKS_PER_ATB;
                gc_blocks_since_collect++;
                if (start > area->gc_last_used_block) {
                    area->gc_last_used_block = start;
                }
                area->gc_alloc_table_start[start / BLOCKS_PER_ATB] |= (uint8_t)(AT_HEAD << (2 * (start % BLOCKS_PER_ATB)));
                void *ptr = block_ptr(area, start);
                memset(ptr, 0, BYTES_PER_BLOCK);
                set_alloc_bits(area, start, alloc_flags);
                return ptr;
            }
        }
    }
    return gc_alloc_any(n_bytes, alloc_flags);
}

// The head block of a live allocation, or a fatal error.
static sk_state_mem_area_t *checked_head(const void *ptr, size_t *block_out) {
    sk_state_mem_area_t *area = gc_get_ptr_area(ptr);
    SK_FATAL_ASSERT(area != nullptr, "pointer is not on the heap");
    size_t block = ptr_block(area, ptr);
    unsigned kind = atb_get_kind(area, block);
    SK_FATAL_ASSERT(kind == AT_HEAD || (kind == AT_MARK && collecting()), "pointer is not the start of an allocation");
    *block_out = block;
    return area;
}

// Blocks [from, to) became free: move the hints back so searches see them.
static inline void note_freed(sk_state_mem_area_t *area, size_t from, size_t to) {
    size_t i = hint_index(area);
    if (i < HINT_AREAS) {
        hints_note_freed(&hints[i], from, to);
    }
    if (area != SK_STATE_MEM(gc_last_free_area)) {
        SK_STATE_MEM(gc_last_free_area) = FIRST_AREA;  // areas have no order to compare
    }
    if (from / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = from / BLOCKS_PER_ATB;
    }
}

void gc_free(void *ptr) {
    if (ptr == nullptr || (SK_STATE_THREAD(gc_lock_depth) & ~1u) != 0) {
        // While locked the block stays; the next collection reclaims it.
        return;
    }
    size_t block;
    sk_state_mem_area_t *area = checked_head(ptr, &block);
    bit_clear(area->gc_finaliser_table_start, block);
    size_t end = tails_end(area, block + 1);
    note_freed(area, block, end);
    set_free(area, block, end);
}

size_t gc_nbytes(const void *ptr) {
    sk_state_mem_area_t *area = gc_get_ptr_area(ptr);
    if (area == nullptr) {
        return 0;
    }
    size_t block = ptr_block(area, ptr);
    unsigned kind = atb_get_kind(area, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return 0;
    }
    return (tails_end(area, block + 1) - block) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (SK_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    size_t block;
    sk_state_mem_area_t *area = checked_head(ptr, &block);
    size_t new_blocks = n_bytes / BYTES_PER_BLOCK + ((n_bytes % BYTES_PER_BLOCK) != 0);
    size_t total = area_total_blocks(area);

    // The current length, then the free blocks after it, up to what the new size needs.
    size_t n_blocks = tails_end(area, block + 1) - block;
    size_t n_free = 0;
    while (n_blocks + n_free < new_blocks && block + n_blocks + n_free < total &&
           atb_get_kind(area, block + n_blocks + n_free) == AT_FREE) {
        n_free++;
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        set_free(area, block + new_blocks, block + n_blocks);
        note_freed(area, block + new_blocks, block + n_blocks);
        return ptr;
    }
    if (new_blocks <= n_blocks + n_free) {
        set_tails(area, block + n_blocks, block + new_blocks);
        if (block + new_blocks - 1 > area->gc_last_used_block) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        memset((uint8_t *)ptr + n_blocks * BYTES_PER_BLOCK, 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    void *new_ptr = gc_alloc(n_bytes, flags);
    if (new_ptr == nullptr) {
        return nullptr;
    }
    memcpy(new_ptr, ptr, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr);
    return new_ptr;
}

// ---------------------------------------------------------------- statistics
void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (sk_state_mem_area_t *area = FIRST_AREA; area != nullptr; area = area->next) {
        if (area->gc_pool_start == nullptr) {
            continue;
        }
        size_t total = area_total_blocks(area);
        info->total += (size_t)(area->gc_pool_end - area->gc_pool_start);
        size_t run_free = 0;
        size_t alloc_len = 0;
        // One pass: close the current allocation at every head or free block.
        for (size_t block = 0; block <= total; block++) {
            unsigned kind = block < total ? atb_get_kind(area, block) : (unsigned)AT_FREE;
            if (kind == AT_TAIL) {
                alloc_len++;
                continue;
            }
            if (alloc_len != 0) {
                info->used += alloc_len;
                if (alloc_len == 1) {
                    info->num_1block++;
                } else if (alloc_len == 2) {
                    info->num_2block++;
                }
                if (alloc_len > info->max_block) {
                    info->max_block = alloc_len;
                }
                alloc_len = 0;
            }
            if (block == total) {
                break;
            }
            if (kind == AT_FREE) {
                run_free++;
                info->free++;
                if (run_free > info->max_free) {
                    info->max_free = run_free;
                }
            } else {
                run_free = 0;
                alloc_len = 1;
            }
        }
    }
    info->used *= BYTES_PER_BLOCK;
    info->free *= BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}

void gc_walk_allocations(void (*fn)(void *ctx, void *ptr, size_t n_bytes, bool scanned), void *ctx) {
    SK_FATAL_ASSERT(!collecting(), "heap walked during a collection");
    for (sk_state_mem_area_t *area = FIRST_AREA; area != nullptr; area = area->next) {
        if (area->gc_pool_start == nullptr) {
            continue;
        }
        size_t total = area_total_blocks(area);
        for (size_t block = 0; block <= area->gc_last_used_block && block < total; block++) {
            if (atb_get_kind(area, block) != AT_HEAD) {
                continue;
            }
            size_t end = tails_end(area, block + 1);
            fn(ctx, block_ptr(area, block), (end - block) * BYTES_PER_BLOCK, bit_get(area->gc_collect_table_start, block));
            block = end - 1;
        }
    }
}

void gc_dump_info(void) {
    gc_info_t info;
    gc_info(&info);
    sk_printf(&sk_plat_print, "GC: total: %u, used: %u, free: %u, max new split: %u\n", (unsigned)info.total,
              (unsigned)info.used, (unsigned)info.free, (unsigned)info.max_new_split);
    sk_printf(&sk_plat_print, " No. of 1-blocks: %u, 2-blocks: %u, max blk sz: %u, max free sz: %u\n",
              (unsigned)info.num_1block, (unsigned)info.num_2block, (unsigned)info.max_block,
              (unsigned)info.max_free);
}
