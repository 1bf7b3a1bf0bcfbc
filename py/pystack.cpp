// The Python stack: a LIFO region for frames and temporary argument arrays, so that a
// call costs a pointer bump and unwinding frees everything above a point at once.
#include "py/runtime.h"
#include "py/fatal.h"

void sk_pystack_init(void *start, void *end) {
    SK_STATE_THREAD(pystack_start) = (uint8_t *)start;
    SK_STATE_THREAD(pystack_end) = (uint8_t *)end;
    SK_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void *sk_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = SK_STATE_THREAD(pystack_cur);
    size_t room = (size_t)(SK_STATE_THREAD(pystack_end) - cur);
    // Keeps every block 8-aligned; a request too large to round is as exhausted as one
    // that does not fit.
    if (SK_UNLIKELY(n_bytes > room || ((n_bytes + 7) & ~(size_t)7) > room)) {
        sk_raise_obj(sk_obj_new_exception_arg1(&sk_type_RuntimeError, SK_OBJ_NEW_QSTR(SK_QSTR_pystack_space_exhausted)));
    }
    SK_STATE_THREAD(pystack_cur) = cur + ((n_bytes + 7) & ~(size_t)7);
    return cur;
}

void sk_pystack_free(void *ptr) {
    uint8_t *p = (uint8_t *)ptr;
    SK_FATAL_ASSERT(p >= SK_STATE_THREAD(pystack_start) && p <= SK_STATE_THREAD(pystack_cur),
                    "Python-stack pointer out of range");
    SK_STATE_THREAD(pystack_cur) = p;
}
