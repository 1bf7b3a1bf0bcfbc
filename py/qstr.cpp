// Interned strings: the constant pools, lookup, and interning at run time.
//
// Pools form a chain from the newest (sk_state_ctx.vm.last_pool) to the oldest. The two
// constant pools come first in the chain and never change; run-time pools and the chunks
// holding their string bytes live on the collected heap. A run-time pool is reachable
// through last_pool (a root), and each chunk through the pool entry of its first string,
// which always sits at the chunk start.
#define SK_QSTR_POOL_DATA
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/fatal.h"

// ---------------------------------------------------------------- constant pools
// The pool record ends in a flexible array; g++ lets a static object initialise it.
// Both constant pools carry alloc 10: the static pool ignores it, and the sorted pool's
// value seeds the size of the first run-time pool (twice the newest pool's alloc).
const qstr_pool_t sk_qstr_const_pool_static = {
    nullptr,
    0,
    0,
    10,
    SK_QSTR_POOL_STATIC_COUNT,
    const_cast<qstr_hash_t *>(sk_qstr_static_hashes),
    const_cast<qstr_len_t *>(sk_qstr_static_lengths),
    {SK_QSTR_STATIC_STRINGS},
};

const qstr_pool_t sk_qstr_const_pool = {
    &sk_qstr_const_pool_static,
    SK_QSTR_POOL_STATIC_COUNT,
    1,
    10,
    SK_QSTR_number_of - SK_QSTR_POOL_STATIC_COUNT,
    const_cast<qstr_hash_t *>(sk_qstr_sorted_hashes),
    const_cast<qstr_len_t *>(sk_qstr_sorted_lengths),
    {SK_QSTR_SORTED_STRINGS},
};

static_assert(SK_QSTR_POOL_STATIC_COUNT == 217, "the static pool's numbers are part of the compiled-module format");
static_assert(SK_QSTR___name__ == 23 && SK_QSTR___xor__ == 216);

// Chunks that receive the bytes of run-time strings are at least this large.
static constexpr size_t QSTR_CHUNK_MIN = 128;

// ---------------------------------------------------------------- helpers
size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    size_t hash = 5381;
    for (const uint8_t *top = data + len; data < top; data++) {
        hash = (hash * 33) ^ *data;
    }
    hash &= 0xff;
    // 0 is reserved so that a hash field can mean "not computed yet".
    return hash ? hash : 1;
}

static void qstr_runtime_filter_clear(void);

void qstr_init(void) {
    qstr_runtime_filter_clear();
    SK_STATE_VM(last_pool) = &sk_qstr_const_pool;
    SK_STATE_VM(qstr_last_chunk) = nullptr;
    SK_STATE_VM(qstr_last_alloc) = 0;
    SK_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset(void) { qstr_init(); }

// The pool holding number q; numbers never issued are a programming error.
static inline const qstr_pool_t *find_pool(qstr q) {
    // The constant pools are always the oldest two: built-in numbers need no walk.
    if (SK_LIKELY(q < SK_QSTR_number_of)) {
        return q < SK_QSTR_POOL_STATIC_COUNT ? &sk_qstr_const_pool_static : &sk_qstr_const_pool;
    }
    const qstr_pool_t *pool = SK_STATE_VM(last_pool);
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    SK_FATAL_ASSERT(q - pool->total_prev_len < pool->len, "qstr number was never issued");
    return pool;
}

size_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->hashes[q - pool->total_prev_len];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    size_t i = q - pool->total_prev_len;
    *len = pool->lengths[i];
    return (const uint8_t *)pool->qstrs[i];
}

// ---------------------------------------------------------------- lookup
// Presence filters (two-bit Bloom filters) over (length, first, middle and last byte): a
// clear bit proves that no qstr with that key exists, so a search for text that was never
// interned (most new strings) skips the scans and needs no hash of the text. One filter
// covers the constant pools (computed while compiling, it lives with them in constant
// memory), one the run-time pools (cleared by qstr_init, set by each interning). The
// longest interned length bounds the searches the same way. They only ever skip searches
// that would fail, so the numbers found are unchanged.
namespace {
// The key of a text of len >= 1 bytes.
constexpr uint32_t qstr_filter_key(const char *str, size_t len) {
    return (uint32_t)(uint8_t)str[len / 2] | (uint32_t)(len & 0xFF) << 8 | (uint32_t)(uint8_t)str[0] << 16 |
           (uint32_t)(uint8_t)str[len - 1] << 24;
}

template <size_t LOG2>
struct qstr_filter_t {
    uint32_t bits[(size_t(1) << LOG2) / 32];
    static constexpr size_t bit_a(uint32_t key) { return (size_t)((key * 0x9E3779B1u) >> (32 - LOG2)); }
    static constexpr size_t bit_b(uint32_t key) { return (size_t)((key * 0x85EBCA6Bu) >> (32 - LOG2)); }
    constexpr void set(uint32_t key) {
        bits[bit_a(key) / 32] |= 1u << (bit_a(key) % 32);
        bits[bit_b(key) / 32] |= 1u << (bit_b(key) % 32);
    }
    constexpr bool has(uint32_t key) const {
        return ((bits[bit_a(key) / 32] >> (bit_a(key) % 32)) & (bits[bit_b(key) / 32] >> (bit_b(key) % 32)) & 1) != 0;
    }
};

struct qstr_const_filter_t {
    qstr_filter_t<13> filter;
    size_t max_len;
    // The number of each one-byte ASCII constant, 0 where there is none.
    qstr_short_t ascii_char[128];
    consteval qstr_const_filter_t() : filter(), max_len(0), ascii_char() {
        constexpr const char *static_strs[] = {SK_QSTR_STATIC_STRINGS};
        constexpr const char *sorted_strs[] = {SK_QSTR_SORTED_STRINGS};
        add(static_strs, sk_qstr_static_hashes, sk_qstr_static_lengths, SK_QSTR_POOL_STATIC_COUNT, 0);
        add(sorted_strs, sk_qstr_sorted_hashes, sk_qstr_sorted_lengths, SK_QSTR_number_of - SK_QSTR_POOL_STATIC_COUNT,
            SK_QSTR_POOL_STATIC_COUNT);
    }
    constexpr void add(const char *const *strs, const unsigned char *hashes, const unsigned char *lengths, size_t n,
                       size_t first_number) {
        for (size_t i = 0; i < n; i++) {
            size_t len = lengths[i];
            if (len == 0) {
                continue;  // never searched: length 0 is answered before any lookup
            }
            filter.set(qstr_filter_key(strs[i], len));
            if (len > max_len) {
                max_len = len;
            }
            if (len == 1 && (uint8_t)strs[i][0] < 128) {
                ascii_char[(uint8_t)strs[i][0]] = (qstr_short_t)(first_number + i);
            }
        }
    }
};
constexpr qstr_const_filter_t qstr_const_filter;
qstr_filter_t<12> qstr_runtime_filter;
size_t qstr_runtime_max_len;
// The number of each one-byte ASCII string interned at run time; 0 where there is none,
// QSTR_CHAR_SEARCH where the number does not fit the entry (then the pools are searched).
constexpr qstr_short_t QSTR_CHAR_SEARCH = 0xFFFF;
qstr_short_t qstr_runtime_ascii_char[128];
}  // namespace

// Numbers recently found, by (hash, length): names and keys are looked up again and
// again. An entry is only a candidate, confirmed by comparing the text; 0 is empty.
// Numbers stay valid while the interpreter runs (qstrs are never removed), and the
// cache is emptied with the run-time pools.
constexpr size_t QSTR_RECENT_SIZE = 128;
static qstr qstr_recent[QSTR_RECENT_SIZE];

static inline size_t qstr_recent_slot(size_t hash, size_t len) { return (hash ^ (len * 37)) & (QSTR_RECENT_SIZE - 1); }

static void qstr_runtime_filter_clear(void) {
    memset(&qstr_runtime_filter, 0, sizeof(qstr_runtime_filter));
    qstr_runtime_max_len = 0;
    memset(qstr_recent, 0, sizeof(qstr_recent));
    memset(qstr_runtime_ascii_char, 0, sizeof(qstr_runtime_ascii_char));
}

// The search behind the filters: the cache of recent numbers, then the pools that may
// hold the text.
static qstr find_strn_searched(const char *str, size_t str_len, size_t hash, bool in_runtime, bool in_const) {
    qstr *recent = &qstr_recent[qstr_recent_slot(hash, str_len)];
    if (*recent != 0) {
        size_t len;
        const uint8_t *data = qstr_data(*recent, &len);
        if (len == str_len && memcmp(data, str, str_len) == 0) {
            return *recent;
        }
    }
    for (const qstr_pool_t *pool = SK_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        bool is_const = pool == &sk_qstr_const_pool || pool == &sk_qstr_const_pool_static;
        if (!(is_const ? in_const : in_runtime)) {
            continue;
        }
        if (pool->len == 0) {
            continue;
        }
        size_t lo = 0;
        size_t hi = pool->len - 1;
        if (pool->is_sorted) {
            // Narrow by bisection comparing only the sought length: every entry at or
            // below lo compares below the sought bytes, hi compares at or above them.
            // The exact-length check of the scan below settles prefixes.
            const uint8_t first = (uint8_t)str[0];
            while (hi != lo && hi - lo != 1) {
                size_t mid = (lo + hi) / 2;
                // The first bytes settle most steps without a call: strncmp orders
                // by unsigned bytes, and a NUL (a shorter entry) orders first.
                const uint8_t entry_first = (uint8_t)pool->qstrs[mid][0];
                int cmp = first != entry_first ? (int)first - (int)entry_first
                                               : strncmp(str, pool->qstrs[mid], str_len);
                if (cmp > 0) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
        }
        // Only entries with the sought hash byte can match: find them with memchr over
        // the hash array (the unsorted static pool alone has 217 entries to pass).
        const qstr_hash_t *hashes = pool->hashes;
        for (size_t i = lo; i <= hi; i++) {
            const void *at = memchr(hashes + i, (int)(uint8_t)hash, hi - i + 1);
            if (at == nullptr) {
                break;
            }
            i = (size_t)((const qstr_hash_t *)at - hashes);
            if (pool->lengths[i] == str_len && memcmp(pool->qstrs[i], str, str_len) == 0) {
                *recent = pool->total_prev_len + i;
                return *recent;
            }
        }
    }
    return 0;
}

// The number of the text, or 0. *hash is the text's hash if known, else 0; the hash is
// computed (and handed back) only when the filters cannot rule the text out.
static qstr find_strn_hashed(const char *str, size_t str_len, size_t *hash) {
    if (str_len == 1 && (uint8_t)str[0] < 128) {
        // One ASCII byte: both tables together know every such qstr.
        uint8_t c = (uint8_t)str[0];
        if (qstr_const_filter.ascii_char[c] != 0) {
            return qstr_const_filter.ascii_char[c];
        }
        if (qstr_runtime_ascii_char[c] != QSTR_CHAR_SEARCH) {
            return qstr_runtime_ascii_char[c];
        }
    }
    uint32_t key = qstr_filter_key(str, str_len);
    bool in_runtime = str_len <= qstr_runtime_max_len && qstr_runtime_filter.has(key);
    bool in_const = str_len <= qstr_const_filter.max_len && qstr_const_filter.filter.has(key);
    if (!in_runtime && !in_const) {
        return 0;
    }
    if (*hash == 0) {
        *hash = qstr_compute_hash((const uint8_t *)str, str_len);
    }
    return find_strn_searched(str, str_len, *hash, in_runtime, in_const);
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return SK_QSTR_;  // the empty string, number 1
    }
    if (str_len > qstr_runtime_max_len && str_len > qstr_const_filter.max_len) {
        return 0;  // longer than every interned string (and than QSTR_MAX_LEN)
    }
    size_t hash = 0;
    return find_strn_hashed(str, str_len, &hash);
}

qstr qstr_find_strn_hash(const char *str, size_t str_len, size_t *hash) {
    *hash = 0;
    if (str_len == 0) {
        *hash = qstr_compute_hash((const uint8_t *)str, str_len);
        return SK_QSTR_;
    }
    if (str_len > QSTR_MAX_LEN) {
        return 0;
    }
    return find_strn_hashed(str, str_len, hash);
}

// ---------------------------------------------------------------- interning
// Room for n bytes in the current chunk, taking a new chunk if it cannot grow in place.
static char *chunk_reserve(size_t n) {
    char *chunk = SK_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && SK_STATE_VM(qstr_last_used) + n > SK_STATE_VM(qstr_last_alloc)) {
        // Grow without moving: the strings already in it are referenced by address.
        size_t want = SK_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, want, false) != nullptr) {
            SK_STATE_VM(qstr_last_alloc) = want;
        } else {
            // Give the unused tail back and start a fresh chunk.
            m_realloc_maybe(chunk, SK_STATE_VM(qstr_last_used), false);
            SK_STATE_VM(qstr_last_chunk) = chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = n < QSTR_CHUNK_MIN ? QSTR_CHUNK_MIN : n;
        chunk = (char *)m_malloc_maybe_without_collect(alloc);
        if (chunk == nullptr) {
            alloc = n;
            chunk = (char *)m_malloc_maybe_without_collect(alloc);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        SK_STATE_VM(qstr_last_chunk) = chunk;
        SK_STATE_VM(qstr_last_alloc) = alloc;
        SK_STATE_VM(qstr_last_used) = 0;
    }
    char *p = chunk + SK_STATE_VM(qstr_last_used);
    SK_STATE_VM(qstr_last_used) += n;
    return p;
}

qstr qstr_from_strn(const char *str, size_t len) {
    size_t hash;
    qstr q = qstr_find_strn_hash(str, len, &hash);
    if (q != 0) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        sk_raise_RuntimeError(SK_ERROR_TEXT("name too long"));
    }
    if (hash == 0) {
        hash = qstr_compute_hash((const uint8_t *)str, len);
    }

    // q_ptr stays live until it is stored in the pool: while the pool allocation below
    // may collect, it is the only reference to a chunk that was just taken.
    char *q_ptr = chunk_reserve(len + 1);
    memcpy(q_ptr, str, len);
    q_ptr[len] = '\0';

    qstr_pool_t *pool = const_cast<qstr_pool_t *>(SK_STATE_VM(last_pool));
    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
        size_t n_bytes = sizeof(qstr_pool_t) + new_alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
        qstr_pool_t *new_pool = (qstr_pool_t *)m_malloc_maybe(n_bytes);
        if (new_pool == nullptr) {
            // The chunk is only reachable through pools; never leave it referenced only
            // from qstr_last_chunk (outside the roots) across a failure.
            SK_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(n_bytes);
        }
        new_pool->prev = pool;
        new_pool->total_prev_len = pool->total_prev_len + pool->len;
        new_pool->is_sorted = 0;
        new_pool->alloc = new_alloc;
        new_pool->len = 0;
        new_pool->hashes = (qstr_hash_t *)(new_pool->qstrs + new_alloc);
        new_pool->lengths = new_pool->hashes + new_alloc;
        SK_STATE_VM(last_pool) = pool = new_pool;
    }

    size_t at = pool->len;
    pool->hashes[at] = (qstr_hash_t)hash;
    pool->lengths[at] = (qstr_len_t)len;
    qstr_runtime_filter.set(qstr_filter_key(q_ptr, len));
    if (len > qstr_runtime_max_len) {
        qstr_runtime_max_len = len;
    }
    if (len == 1 && (uint8_t)q_ptr[0] < 128) {
        size_t number = pool->total_prev_len + at;
        qstr_runtime_ascii_char[(uint8_t)q_ptr[0]] = number < QSTR_CHAR_SEARCH ? (qstr_short_t)number : QSTR_CHAR_SEARCH;
    }
    pool->qstrs[at] = q_ptr;
    pool->len = at + 1;
    return pool->total_prev_len + at;
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, strlen(str)); }

// ---------------------------------------------------------------- accounting
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = 0;
    *n_qstr = 0;
    *n_str_data_bytes = 0;
    *n_total_bytes = 0;
    for (const qstr_pool_t *pool = SK_STATE_VM(last_pool);
         pool != nullptr && pool != &sk_qstr_const_pool && pool != &sk_qstr_const_pool_static; pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += gc_nbytes(pool);
    }
    *n_total_bytes += *n_str_data_bytes;
}
