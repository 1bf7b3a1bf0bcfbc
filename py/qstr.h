// Interned strings: each distinct byte string is stored once and named by its number.
#pragma once

#include "py/skconfig.h"
#include "genhdr/qstrdefs.generated.h"

typedef size_t qstr;
typedef uint16_t qstr_short_t;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

#define QSTR_MAX_LEN (255)

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];
};

// The two constant pools: numbers 0..216 (fixed forever) and the sorted rest.
extern const qstr_pool_t sk_qstr_const_pool_static;
extern const qstr_pool_t sk_qstr_const_pool;

void qstr_init(void);
void qstr_reset(void);

size_t qstr_compute_hash(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len);  // 0 if not interned
// As qstr_find_strn, also handing back the text's hash (qstr_compute_hash) so that a
// caller making a string object of the text need not compute it a second time; *hash
// is 0 ("not computed") when the lookup could answer without it.
qstr qstr_find_strn_hash(const char *str, size_t str_len, size_t *hash);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

size_t qstr_hash(qstr q);
const char *qstr_str(qstr q);
size_t qstr_len(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);

// qstr_data with the constant pools answered in line (the bulk of the names a
// program uses); run-time numbers go through qstr_data.
static inline const uint8_t *qstr_data_inline(qstr q, size_t *len) {
    if (q < SK_QSTR_number_of) {
        const qstr_pool_t *pool = q < SK_QSTR_POOL_STATIC_COUNT ? &sk_qstr_const_pool_static : &sk_qstr_const_pool;
        size_t i = q - pool->total_prev_len;
        *len = pool->lengths[i];
        return (const uint8_t *)pool->qstrs[i];
    }
    return qstr_data(q, len);
}

// Memory accounting for the gc/skerrow modules.
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
