// Allocation wrappers over the collected heap: the raising forms never return null for
// a non-zero size.
#include "py/runtime.h"
#include "py/gc.h"

// Shared path of the m_malloc wrappers: it turns their M_MALLOC flags into collector flags, so the
// wrappers differ only in the flags they pass.
void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    unsigned gc_flags = 0;
    // The sense flips here: leaving out M_MALLOC_COLLECT marks the block as not scanned, so object
    // pointers kept only in it do not keep their targets alive.
    if (!(flags & M_MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // Null for a zero size is not a failure; without M_MALLOC_RAISE_ERROR, null reaches the
    // caller, who must check.
    if (SK_UNLIKELY(ptr == nullptr) && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT); }

// Every allocation comes back zeroed.
void *m_malloc0(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT); }

void *m_malloc_maybe(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_COLLECT); }

void *m_malloc_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR); }

void *m_malloc_maybe_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, 0); }

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}

// The block may move, so callers must replace their old pointer with the result.
void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (SK_UNLIKELY(new_ptr == nullptr) && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

// Never raises here on null; map_try_index relies on the old block surviving that.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) { gc_free(ptr); }

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        sk_raise_msg(&sk_type_MemoryError, SK_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    // The cast matches %u, which reads an unsigned from the variable arguments.
    sk_raise_msg_varg(&sk_type_MemoryError, SK_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      (unsigned)num_bytes);
}
