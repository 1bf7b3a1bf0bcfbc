#include "shared-module/zlib/decompress.h"

#include "py/misc.h"

int shared_module_zlib_decompress(const uint8_t *data, size_t len, inflate_framing_t framing, uint8_t **out,
                                  size_t *out_len) {
    // The context holds no heap pointers but the input's, which the caller keeps alive.
    inflate_ctx_t *ctx = (inflate_ctx_t *)m_malloc_without_collect(sizeof(inflate_ctx_t));
    inflate_init(ctx, data, len, framing);
    size_t cap = (len + 15) & ~(size_t)15;
    if (cap < 16) {
        cap = 16;
    }
    uint8_t *dest = (uint8_t *)m_malloc_without_collect(cap);
    int st;
    while ((st = inflate_run(ctx, dest, cap)) == INFLATE_NEED_OUTPUT) {
        // Grow by half again (at least 256 bytes): the copying stays linear in
        // the output size however large it gets.
        size_t grow = cap / 2 > 256 ? cap / 2 : 256;
        if (cap + grow < cap) {
            m_malloc_fail(cap);
        }
        cap += grow;
        dest = (uint8_t *)m_realloc(dest, cap);
    }
    size_t n = ctx->dest_len;
    m_free(ctx);
    if (st != INFLATE_DONE) {
        m_free(dest);
        return st;
    }
    *out = (uint8_t *)m_realloc(dest, n > 0 ? n : 1);
    *out_len = n;
    return INFLATE_DONE;
}
