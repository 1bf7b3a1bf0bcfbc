// Hash maps and sets: open addressing with linear probing, and ordered dense arrays.
//
// Invariants of a hash table:
// - key SK_NO_OBJ marks a never-used slot and ends every probe; key SK_SENTINEL_OBJ marks
//   a deleted slot that probes must pass over;
// - there is no load-factor slack: a table grows only when a new key finds neither a
//   never-used nor a deleted slot in a full cycle;
// - no hash is stored; rehashing recomputes it (for qstr keys it is read from the pool).
// An ordered map is a dense array in insertion order, searched linearly; read-only tables
// of modules and types are ordered maps marked fixed.
#include "py/runtime.h"
#include "py/fatal.h"
#include "py/gc.h"

// ---------------------------------------------------------------- sizes
static constexpr uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919, 1223,
    1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(SK_ARRAY_SIZE(hash_allocation_sizes) == 34);

size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Beyond the table: grow by half, odd so that it is not a multiple of 2.
    return (x + x / 2) | 1;
}

// ---------------------------------------------------------------- hashing
// The hash of a key as the runtime's hash operation defines it. Qstrs, small integers
// and str objects with a stored hash are answered here without a call.
static inline size_t key_hash(sk_obj_t key) {
    if (sk_word_is_qstr(key)) {
        qstr q = SK_OBJ_QSTR_VALUE(key);
        // Built-in names: read the constant pools' hash arrays directly.
        if (SK_LIKELY(q < SK_QSTR_POOL_STATIC_COUNT)) {
            return sk_qstr_const_pool_static.hashes[q];
        }
        if (SK_LIKELY(q < SK_QSTR_number_of)) {
            return sk_qstr_const_pool.hashes[q - SK_QSTR_POOL_STATIC_COUNT];
        }
        return qstr_hash(q);
    }
    if (sk_word_is_small_int(key)) {
        return (size_t)SK_OBJ_SMALL_INT_VALUE(key);
    }
    if (sk_obj_is_type(key, &sk_type_str)) {
        size_t h = ((const sk_obj_str_t *)key)->hash;
        return SK_LIKELY(h != 0) ? h : sk_obj_str_get_hash(key);  // computed on first use
    }
    return (size_t)SK_OBJ_SMALL_INT_VALUE(sk_unary_op(SK_UNARY_OP_HASH, key));
}

// Whether the stored key equals the sought index, which is a different word. istr is
// the index itself when it is a plain str object, else null: a plain str key whose
// length or stored hash differs from it cannot be equal. With 8-bit string hashes long
// probes over string keys are common, and this spares most probes the equality call.
static inline bool probe_matches(sk_obj_t key, sk_obj_t index, const sk_obj_str_t *istr) {
    // Two different small integers, or two different qstrs, are never equal.
    if ((sk_word_is_small_int(key) && sk_word_is_small_int(index)) || (sk_word_is_qstr(key) && sk_word_is_qstr(index))) {
        return false;
    }
    if (istr != nullptr && sk_word_is_ptr(key) && ((const sk_obj_base_t *)key)->type == &sk_type_str) {
        const sk_obj_str_t *k = (const sk_obj_str_t *)key;
        if (k->len != istr->len || (k->hash != istr->hash && k->hash != 0 && istr->hash != 0)) {
            return false;
        }
    }
    return sk_obj_equal(key, index);
}

static inline const sk_obj_str_t *plain_str_or_null(sk_obj_t o) {
    return sk_obj_is_type(o, &sk_type_str) ? (const sk_obj_str_t *)o : nullptr;
}

// ---------------------------------------------------------------- string index
// String hashes are 8 bits, so in a table of more than 255 slots every string key starts
// probing in the first 255 slots, and a table has no slack: probes in large tables of
// string keys walk long clusters. A hash table whose keys are all strings (qstrs and
// plain str objects) therefore gets a side index once a probe grows long:
// - an open-addressing table from a 32-bit hash of the text to the slot holding the key
//   (an entry packs slot + 1 with the top bits of the hash; 0 is an empty entry);
// - a bitmap of the slots that are not live (never-used or deleted), with a summary bit
//   for every bitmap word that has a bit set.
// The probing rules alone decide where a key goes: a new key takes the first slot from
// hash % alloc onwards, cyclically, that is not live (the probe stops at a never-used
// slot and takes the first deleted slot it passed, else that one), and the bitmap finds
// that slot directly. So the index moves no key, changes no iteration order and nothing
// a program can see, and comparing strings runs no program code. The index pointer lives
// in the word just past the table's last slot (an indexed table has one extra slot); a
// key of any other kind drops the index.
namespace {
constexpr size_t INDEX_MIN_ALLOC = 64;   // smaller tables keep their probes short
constexpr size_t INDEX_LONG_PROBE = 24;  // a probe this long makes the table build one
constexpr size_t NO_SLOT = SIZE_MAX;

struct str_index_t {
    uint32_t mask;       // entries - 1 (entries is a power of two)
    uint32_t slot_bits;  // low bits of an entry that hold slot + 1
    uint32_t n_words;    // words of the free-slot bitmap
    uint32_t pad;
    uint32_t *entries() { return (uint32_t *)(this + 1); }
    uint32_t *free_bits() { return entries() + mask + 1; }
    uint32_t *summary() { return free_bits() + n_words; }
};

inline bool str_text(sk_obj_t o, const uint8_t **data, size_t *len) {
    if (sk_word_is_qstr(o)) {
        *data = qstr_data(SK_OBJ_QSTR_VALUE(o), len);
        return true;
    }
    if (sk_obj_is_type(o, &sk_type_str)) {
        const sk_obj_str_t *s = (const sk_obj_str_t *)o;
        *data = s->data;
        *len = s->len;
        return true;
    }
    return false;
}

// Four bytes a step: keys are mostly short names.
inline uint32_t text_hash(const uint8_t *data, size_t len) {
    uint32_t h = 0x9E3779B1u * (uint32_t)(len + 1);
    for (; len >= 4; data += 4, len -= 4) {
        uint32_t w;
        memcpy(&w, data, 4);
        h = (h ^ w) * 0x85EBCA6Bu;
        h = (h << 13) | (h >> 19);
    }
    if (len != 0) {
        uint32_t w = data[0];
        if (len > 1) {
            w |= (uint32_t)data[1] << 8;
        }
        if (len > 2) {
            w |= (uint32_t)data[2] << 16;
        }
        h = (h ^ w) * 0xC2B2AE35u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h;
}

inline uint32_t key_text_hash(sk_obj_t key) {
    const uint8_t *data = nullptr;
    size_t len = 0;
    str_text(key, &data, &len);
    return text_hash(data, len);
}

// Equality of a string key with a sought string: the same word, or, unless both are
// qstrs (distinct qstrs have distinct texts), the same bytes.
inline bool str_key_equal(sk_obj_t key, sk_obj_t index, const uint8_t *data, size_t len) {
    if (key == index) {
        return true;
    }
    if (sk_word_is_qstr(key) && sk_word_is_qstr(index)) {
        return false;
    }
    const uint8_t *k_data = nullptr;
    size_t k_len = 0;
    str_text(key, &k_data, &k_len);
    return k_len == len && memcmp(k_data, data, len) == 0;
}

// Key access of the two table shapes: map entries and set elements.
struct map_keys_t {
    sk_map_elem_t *t;
    sk_obj_t key(size_t i) const { return t[i].key; }
    sk_obj_t *index_word(size_t alloc) const { return &t[alloc].key; }
};
struct set_keys_t {
    sk_obj_t *t;
    sk_obj_t key(size_t i) const { return t[i]; }
    sk_obj_t *index_word(size_t alloc) const { return &t[alloc]; }
};

inline bool slot_live(sk_obj_t key) { return key != SK_NO_OBJ && key != SK_SENTINEL_OBJ; }

inline uint32_t index_tag(const str_index_t *ix, uint32_t h) { return ix->slot_bits >= 32 ? 0 : (h >> ix->slot_bits) << ix->slot_bits; }
inline size_t entry_slot(const str_index_t *ix, uint32_t e) {
    return (size_t)(e & (ix->slot_bits >= 32 ? ~0u : (1u << ix->slot_bits) - 1)) - 1;
}

void index_insert(str_index_t *ix, uint32_t h, size_t slot) {
    uint32_t *e = ix->entries();
    uint32_t i = h & ix->mask;
    while (e[i] != 0) {
        i = (i + 1) & ix->mask;
    }
    e[i] = index_tag(ix, h) | (uint32_t)(slot + 1);
}

template <typename Keys>
size_t index_find(str_index_t *ix, const Keys &keys, uint32_t h, sk_obj_t index, const uint8_t *data, size_t len) {
    const uint32_t *e = ix->entries();
    uint32_t tag = index_tag(ix, h);
    uint32_t tag_mask = index_tag(ix, ~0u);
    for (uint32_t i = h & ix->mask; e[i] != 0; i = (i + 1) & ix->mask) {
        if ((e[i] & tag_mask) == tag) {
            size_t slot = entry_slot(ix, e[i]);
            if (str_key_equal(keys.key(slot), index, data, len)) {
                return slot;
            }
        }
    }
    return NO_SLOT;
}

// Removes the entry of `slot` and closes the gap by moving later entries of its run
// back (their home positions come from their keys' texts), so the index keeps no
// deletion marks. Called while the table still holds the key.
template <typename Keys>
void index_erase(str_index_t *ix, const Keys &keys, uint32_t h, size_t slot) {
    uint32_t *e = ix->entries();
    uint32_t mask = ix->mask;
    uint32_t i = h & mask;
    while (entry_slot(ix, e[i]) != slot) {
        i = (i + 1) & mask;
    }
    for (uint32_t j = (i + 1) & mask; e[j] != 0; j = (j + 1) & mask) {
        uint32_t home = key_text_hash(keys.key(entry_slot(ix, e[j]))) & mask;
        // The entry at j may move to the hole at i unless its home lies cyclically in (i, j].
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            e[i] = e[j];
            i = j;
        }
    }
    e[i] = 0;
}

inline void index_mark_free(str_index_t *ix, size_t slot) {
    ix->free_bits()[slot >> 5] |= 1u << (slot & 31);
    ix->summary()[slot >> 10] |= 1u << ((slot >> 5) & 31);
}

inline void index_mark_live(str_index_t *ix, size_t slot) {
    uint32_t *w = &ix->free_bits()[slot >> 5];
    *w &= ~(1u << (slot & 31));
    if (*w == 0) {
        ix->summary()[slot >> 10] &= ~(1u << ((slot >> 5) & 31));
    }
}

// The first bitmap word in [from, to) with a bit set, or NO_SLOT.
size_t index_nonempty_word(str_index_t *ix, size_t from, size_t to) {
    const uint32_t *summary = ix->summary();
    for (size_t s = from >> 5; (s << 5) < to; s++) {
        uint32_t m = summary[s];
        if (s == (from >> 5)) {
            m &= ~0u << (from & 31);
        }
        if (m != 0) {
            size_t w = (s << 5) + (size_t)sk_ctz(m);
            return w < to ? w : NO_SLOT;
        }
    }
    return NO_SLOT;
}

// The first slot that is not live from `start` onwards, cyclically, or NO_SLOT when
// every slot is live.
size_t index_first_free(str_index_t *ix, size_t start) {
    const uint32_t *bits = ix->free_bits();
    size_t w = start >> 5;
    uint32_t m = bits[w] & (~0u << (start & 31));
    if (m != 0) {
        return (w << 5) + (size_t)sk_ctz(m);
    }
    size_t found = index_nonempty_word(ix, w + 1, ix->n_words);
    if (found == NO_SLOT) {
        found = index_nonempty_word(ix, 0, w + 1);  // wrapped: word w's low bits count now
    }
    return found == NO_SLOT ? NO_SLOT : (found << 5) + (size_t)sk_ctz(bits[found]);
}

// Builds the index of a table whose block already has the extra slot. Fails (and
// builds nothing) when a key is not a string or the heap has no room; neither is an
// error, the table just goes on without an index. A rehash, which has just seen every
// key, says whether they are all strings.
template <typename Keys>
str_index_t *index_build(const Keys &keys, size_t alloc, bool all_strings = false) {
    for (size_t i = 0; i < alloc && !all_strings; i++) {
        sk_obj_t k = keys.key(i);
        if (slot_live(k) && !sk_word_is_qstr(k) && !sk_obj_is_type(k, &sk_type_str)) {
            return nullptr;
        }
    }
    // A power of two above the table's size by an eighth: the table can fill to its last
    // slot before it grows, so the index is at most 8/9 full. (At 2/3 the index of a
    // large table was as big as the table and made the heap of a program with a few
    // thousand keys grow a step further.)
    size_t n = 64;
    while (n < alloc + alloc / 8) {
        n <<= 1;
    }
    size_t n_words = (alloc + 31) / 32;
    size_t n_summary = (n_words + 31) / 32;
    size_t bytes = sizeof(str_index_t) + (n + n_words + n_summary) * sizeof(uint32_t);
    // The index holds no object words: the collector need not scan it.
    str_index_t *ix = (str_index_t *)m_malloc_maybe_without_collect(bytes);
    if (ix == nullptr) {
        return nullptr;
    }
    memset(ix, 0, bytes);
    ix->mask = (uint32_t)(n - 1);
    ix->n_words = (uint32_t)n_words;
    uint32_t bits = 0;
    while (bits < 32 && (1ull << bits) <= alloc) {
        bits++;
    }
    ix->slot_bits = bits;
    for (size_t i = 0; i < alloc; i++) {
        sk_obj_t k = keys.key(i);
        if (slot_live(k)) {
            index_insert(ix, key_text_hash(k), i);
        } else {
            index_mark_free(ix, i);
        }
    }
    return ix;
}

template <typename Keys>
inline str_index_t *index_of(const Keys &keys, size_t alloc) {
    return (str_index_t *)*keys.index_word(alloc);
}
}  // namespace

// ---------------------------------------------------------------- maps
// Tables of at most SMALL_MAP slots (an instance's members) are scanned for names; the
// add epoch moves whenever a key may join a larger hash table (see the lookup cache).
namespace {
constexpr size_t SMALL_MAP = 16;
uint32_t map_add_epoch;

inline void note_add(const sk_map_t *map) {
    if (map->alloc > SMALL_MAP) {
        map_add_epoch++;
    }
}
}  // namespace

void sk_map_init(sk_map_t *map, size_t n) {
    if (n > SIZE_MAX / sizeof(sk_map_elem_t)) {
        m_malloc_fail(SIZE_MAX);  // the byte count would wrap
    }
    // Allocate before touching the map, so that a failure leaves it as it was.
    map->table = n == 0 ? nullptr : m_new0(sk_map_elem_t, n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
    map->no_index = 0;
    map->is_indexed = 0;
    note_add(map);  // its slots may be filled by copying
}

void sk_map_init_fixed_table(sk_map_t *map, size_t n, const sk_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->no_index = 1;
    map->is_indexed = 0;
    map->table = (sk_map_elem_t *)table;
}

sk_map_t *sk_map_new(size_t n) {
    sk_map_t *map = m_new_obj(sk_map_t);
    sk_map_init(map, n);
    return map;
}

static void map_index_drop(sk_map_t *map) {
    if (map->is_indexed) {
        sk_obj_t *word = map_keys_t{map->table}.index_word(map->alloc);
        gc_free(*word);
        *word = SK_NO_OBJ;
        map->is_indexed = 0;
    }
}

void sk_map_deinit(sk_map_t *map) {
    map_index_drop(map);
    if (!map->is_fixed) {
        m_del(sk_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

void sk_map_free(sk_map_t *map) {
    sk_map_deinit(map);
    m_del_obj(sk_map_t, map);
}

void sk_map_clear(sk_map_t *map) {
    map_index_drop(map);
    map->no_index = 0;
    if (!map->is_fixed) {
        m_del(sk_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

namespace {
// Keys whose hash key_hash answers without running any code: a rehash may place them
// without looking at the map again.
inline bool hash_needs_no_call(sk_obj_t key) {
    return sk_word_is_qstr(key) || sk_word_is_small_int(key) || sk_obj_is_type(key, &sk_type_str);
}

// Slots [lo, hi) of a table being rebuilt by a rehash are all live, and slot hi is
// free or hi equals the table size. Rebuilding only adds, so a run once known stays
// live, and a probe that meets it can jump past it.
struct live_run_t {
    size_t lo = 0;
    size_t hi = 0;
};

// The slot where a rehash puts a key whose probe starts at `start`: the first free slot
// from there, cyclically, exactly as an add into the fresh table finds it (the keys
// re-added are distinct and a fresh table has no deleted slots, so no key comparison
// can change the outcome). With 8-bit string hashes every string key of a large table
// starts in the first 255 slots, and without the run each re-add would walk the whole
// cluster. After the caller fills the slot, rebuilt_slot_filled updates the run.
template <typename IsFree>
inline size_t rebuild_find_slot(size_t alloc, size_t start, const live_run_t &run, bool *wrapped, IsFree is_free) {
    size_t pos = start;
    *wrapped = false;
    for (;;) {
        if (pos >= run.lo && pos < run.hi) {
            pos = run.hi;
        }
        if (pos == alloc) {
            pos = 0;
            *wrapped = true;
            continue;
        }
        if (is_free(pos)) {
            return pos;
        }
        pos++;
    }
}

template <typename IsFree>
inline void rebuilt_slot_filled(size_t alloc, size_t start, size_t pos, bool wrapped, live_run_t &run, IsFree is_free) {
    if (wrapped) {
        if (pos == run.hi) {
            while (run.hi < alloc && !is_free(run.hi)) {
                run.hi++;
            }
        }
        return;
    }
    // Every slot from start to pos is live now, and so is the rest up to the next free slot.
    size_t end = pos + 1;
    if (run.lo <= end && end <= run.hi) {
        end = run.hi;
    }
    while (end < alloc && !is_free(end)) {
        end++;
    }
    if (start <= run.hi && run.lo <= end) {
        run.lo = start < run.lo ? start : run.lo;
        run.hi = end > run.hi ? end : run.hi;
    } else {
        run.lo = start;
        run.hi = end;
    }
}
}  // namespace

// Whether a slot is deleted or never-used is invisible: a new key takes the first slot
// that is not live either way, and iteration skips both. Only probes see the difference:
// a never-used slot ends them, and tables that churn (adds and removes of a few keys)
// fill up with deleted slots until every miss walks the whole table. After such a full
// cycle the deleted slots that no live key's probe path crosses become never-used again.
// Hashes are only recomputed when no program code runs for them; small tables only.
constexpr size_t PURGE_MAX_ALLOC = 512;

namespace {
template <typename Keys, typename MakeNever>
void purge_deleted(const Keys &keys, size_t alloc, MakeNever make_never) {
    if (alloc > PURGE_MAX_ALLOC) {
        return;
    }
    int16_t crossings[PURGE_MAX_ALLOC + 1] = {};
    for (size_t q = 0; q < alloc; q++) {
        sk_obj_t k = keys.key(q);
        if (!slot_live(k)) {
            continue;
        }
        if (!hash_needs_no_call(k)) {
            return;
        }
        // The probe for k passes the slots from its start up to, not including, q.
        size_t start = key_hash(k) % alloc;
        if (start <= q) {
            crossings[start] += 1;
            crossings[q] -= 1;
        } else {
            crossings[start] += 1;
            crossings[alloc] -= 1;
            crossings[0] += 1;
            crossings[q] -= 1;
        }
    }
    int count = 0;
    for (size_t p = 0; p < alloc; p++) {
        count += crossings[p];
        if (count == 0 && keys.key(p) == SK_SENTINEL_OBJ) {
            make_never(p);
        }
    }
}

// Empties slot pos of a table after its key was removed. If the next slot is never-used
// no probe passes pos, so pos becomes never-used too, and so do the deleted slots just
// before it, which probes could only pass on their way to pos.
template <typename Keys, typename SetKey>
inline void empty_slot(const Keys &keys, size_t alloc, size_t pos, SetKey set_key) {
    size_t next = pos + 1 == alloc ? 0 : pos + 1;
    if (keys.key(next) != SK_NO_OBJ) {
        set_key(pos, SK_SENTINEL_OBJ);
        return;
    }
    set_key(pos, SK_NO_OBJ);
    for (size_t n = alloc - 1, p = pos; n > 0; n--) {
        p = p == 0 ? alloc - 1 : p - 1;
        if (keys.key(p) != SK_SENTINEL_OBJ) {
            break;
        }
        set_key(p, SK_NO_OBJ);
    }
}

inline void map_empty_slot(sk_map_t *map, size_t pos) {
    sk_map_elem_t *table = map->table;
    empty_slot(map_keys_t{table}, map->alloc, pos, [table](size_t p, sk_obj_t k) { table[p].key = k; });
}

inline void set_empty_slot(sk_set_t *set, size_t pos) {
    sk_obj_t *table = set->table;
    empty_slot(set_keys_t{table}, set->alloc, pos, [table](size_t p, sk_obj_t k) { table[p] = k; });
}

// A full cycle over a table with few free slots is expected; purging pays off when many
// of its slots are deleted marks.
inline bool worth_purging(size_t alloc, size_t used) { return (alloc - used) * 8 >= alloc; }

inline void map_purge_deleted(sk_map_t *map) {
    if (!worth_purging(map->alloc, map->used)) {
        return;
    }
    sk_map_elem_t *table = map->table;
    purge_deleted(map_keys_t{table}, map->alloc, [table](size_t p) { table[p].key = SK_NO_OBJ; });
}

inline void set_purge_deleted(sk_set_t *set) {
    if (!worth_purging(set->alloc, set->used)) {
        return;
    }
    sk_obj_t *table = set->table;
    purge_deleted(set_keys_t{table}, set->alloc, [table](size_t p) { table[p] = SK_NO_OBJ; });
}
}  // namespace

// Gives a table of string keys its index: the index is built first and the table block
// then gets its extra slot, so a failure of either leaves the table as it was. A table
// that cannot have one (a key of another kind, no room) is not asked again until its
// next rehash.
static bool map_try_index(sk_map_t *map) {
    str_index_t *ix = index_build(map_keys_t{map->table}, map->alloc);
    sk_map_elem_t *table = ix == nullptr ? nullptr : m_renew_maybe(sk_map_elem_t, map->table, map->alloc, map->alloc + 1, true);
    if (table == nullptr) {
        gc_free(ix);
        map->no_index = 1;
        return false;
    }
    table[map->alloc].key = (sk_obj_t)ix;
    table[map->alloc].value = SK_NO_OBJ;
    map->table = table;
    map->is_indexed = 1;
    return true;
}

constexpr size_t SMALL_REHASH_MAX = 16;

// Grows a hash table to the next size and re-adds every live entry in slot order.
// Deleted slots disappear; all_keys_are_qstrs and no_index are recomputed from the keys,
// and a table that had an index gets a new one.
static void sk_map_rehash(sk_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    bool was_indexed = map->is_indexed;
    if (was_indexed && new_alloc > SIZE_MAX / sizeof(sk_map_elem_t) - 1) {
        m_malloc_fail(SIZE_MAX);
    }
    sk_map_elem_t *old_table = map->table;
    // A small table is first tried in place: its entries are copied aside and the block
    // grown over the free blocks after it, which spares an allocation and a free on the
    // common growth of an instance's members.
    sk_map_elem_t aside[SMALL_REHASH_MAX];
    sk_map_elem_t *new_table = nullptr;
    if (!was_indexed && old_alloc > 0 && old_alloc <= SMALL_REHASH_MAX) {
        memcpy(aside, old_table, old_alloc * sizeof(sk_map_elem_t));
        new_table = (sk_map_elem_t *)gc_realloc(old_table, new_alloc * sizeof(sk_map_elem_t), false);
        if (new_table != nullptr) {
            memset(new_table, 0, new_alloc * sizeof(sk_map_elem_t));
            old_table = aside;
        }
    }
    if (new_table == nullptr) {
        new_table = m_new0(sk_map_elem_t, new_alloc + (was_indexed ? 1 : 0));
    }
    map_index_drop(map);
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->no_index = 1;  // no index is built halfway through
    map->table = new_table;
    bool other_keys = false;
    live_run_t run;
    for (size_t i = 0; i < old_alloc; i++) {
        sk_obj_t key = old_table[i].key;
        if (key == SK_NO_OBJ || key == SK_SENTINEL_OBJ) {
            continue;
        }
        if (!hash_needs_no_call(key)) {
            // A user __hash__ may do anything to this map: add through the general path,
            // and trust no run afterwards.
            sk_map_lookup(map, key, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = old_table[i].value;
            other_keys |= !sk_obj_is_type(key, &sk_type_str);
            run = live_run_t();
            continue;
        }
        sk_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        auto is_free = [table](size_t k) { return table[k].key == SK_NO_OBJ; };
        size_t start = key_hash(key) % alloc;
        bool wrapped;
        size_t pos = rebuild_find_slot(alloc, start, run, &wrapped, is_free);
        table[pos].key = key;
        table[pos].value = old_table[i].value;
        rebuilt_slot_filled(alloc, start, pos, wrapped, run, is_free);
        map->used += 1;
        if (!sk_word_is_qstr(key)) {
            map->all_keys_are_qstrs = 0;
            other_keys |= !sk_obj_is_type(key, &sk_type_str);
        }
    }
    if (old_table != aside) {
        m_del(sk_map_elem_t, old_table, old_alloc);
    }
    map->no_index = other_keys;
    if (was_indexed && !other_keys && map->table == new_table && map->alloc == new_alloc) {
        str_index_t *ix = index_build(map_keys_t{new_table}, new_alloc, true);
        if (ix != nullptr) {
            new_table[new_alloc].key = (sk_obj_t)ix;
            map->is_indexed = 1;
        }
    }
}

static sk_map_elem_t *ordered_lookup(sk_map_t *map, sk_obj_t index, sk_map_lookup_kind_t kind, bool compare_only_ptrs) {
    sk_map_elem_t *elem = map->table;
    sk_map_elem_t *top = elem + map->used;
    for (; elem < top; elem++) {
        if (elem->key == index || (!compare_only_ptrs && sk_obj_equal(elem->key, index))) {
            if (kind == SK_MAP_LOOKUP_REMOVE_IF_FOUND) {
                // Close the gap to keep insertion order; the slot just past the new end
                // carries the removed value back to the caller.
                sk_obj_t value = elem->value;
                map->used -= 1;
                memmove(elem, elem + 1, (top - elem - 1) * sizeof(*elem));
                elem = &map->table[map->used];
                elem->key = SK_NO_OBJ;
                elem->value = value;
            }
            return elem;
        }
    }
    if (kind != SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        map->table = m_renew(sk_map_elem_t, map->table, map->alloc, map->alloc + 4);
        memset(map->table + map->alloc, 0, 4 * sizeof(sk_map_elem_t));
        map->alloc += 4;
    }
    elem = &map->table[map->used];
    map->used += 1;
    elem->key = index;
    elem->value = SK_NO_OBJ;
    if (!sk_word_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// Side cache of where interned names were last found: (map, qstr word) -> slot index.
// It is never trusted, only checked: an entry counts when the slot it names, read
// through the live map being searched, holds exactly that qstr word. A map holds a key
// at most once (equal strings that exist as qstrs are the same word), so such a slot
// is the answer whatever happened to the map or to the memory at that address since
// the entry was made; nothing has to invalidate it, and all reads go through the
// caller's map. It changes no table, so slot order and everything observable stay
// as the probing below defines them.
//
// An entry may also record that a name is absent (a global name that is a built-in is
// looked up in the module's globals first, every time). Absence cannot be checked by
// reading one slot, so such an entry carries the add epoch, a counter that moves
// whenever a key may have joined a hash table of more than SMALL_MAP slots: at every
// add into one and when one is made with room for more than SMALL_MAP keys (its slots
// may then be filled by copying). Absence is only recorded and only believed for
// hash tables of interned names with more than SMALL_MAP slots: no program code runs
// in their lookups, a smaller table only reaches that size through an add into the
// grown table, and removals never make a name present.
namespace {
constexpr size_t ABSENT = SIZE_MAX;
}  // namespace
sk_map_lookup_cache_entry_t sk_map_lookup_cache[SK_MAP_LOOKUP_CACHE_SIZE];

static sk_map_elem_t *map_lookup_uncached(sk_map_t *map, sk_obj_t index, sk_map_lookup_kind_t lookup_kind);

sk_map_elem_t *sk_map_lookup(sk_map_t *map, sk_obj_t index, sk_map_lookup_kind_t lookup_kind) {
    // Read-only tables are only ever searched; the owners of fixed maps refuse stores
    // before they get here, and a stray request finds nothing rather than writing to
    // constant memory.
    if (map->is_fixed && lookup_kind != SK_MAP_LOOKUP) {
        return nullptr;
    }
    if (sk_word_is_qstr(index) && lookup_kind != SK_MAP_LOOKUP_REMOVE_IF_FOUND) {
        if (map->all_keys_are_qstrs && !map->is_ordered && map->alloc <= SMALL_MAP) {
            // A small table of names (an instance's members): only the slot holding
            // this very word can answer, so scanning it beats both the cache, which
            // the many such tables would only churn, and hashing.
            sk_map_elem_t *table = map->table;
            for (size_t i = 0, n = map->alloc; i < n; i++) {
                if (table[i].key == index) {
                    return &table[i];
                }
            }
            if (lookup_kind == SK_MAP_LOOKUP) {
                return nullptr;
            }
            size_t alloc = map->alloc;
            if (map->used < alloc) {
                // A slot is free: the new name goes where its probe would put it, the
                // first slot from its start that is not live.
                size_t pos = key_hash(index) % alloc;
                while (table[pos].key != SK_NO_OBJ && table[pos].key != SK_SENTINEL_OBJ) {
                    pos = pos + 1 == alloc ? 0 : pos + 1;
                }
                table[pos].key = index;
                table[pos].value = SK_NO_OBJ;
                map->used += 1;
                return &table[pos];
            }
            return map_lookup_uncached(map, index, lookup_kind);  // grows it, then adds
        }
        sk_map_lookup_cache_entry_t *c = sk_map_lookup_cache_entry(map, index);
        bool absence_counts = map->all_keys_are_qstrs && !map->is_ordered && map->alloc > SMALL_MAP;
        if (c->map == map && c->key == index) {
            if (c->idx < map->alloc && map->table[c->idx].key == index) {
                return &map->table[c->idx];
            }
            if (c->idx == ABSENT && c->epoch == map_add_epoch && absence_counts && lookup_kind == SK_MAP_LOOKUP) {
                return nullptr;
            }
        }
        sk_map_elem_t *elem = map_lookup_uncached(map, index, lookup_kind);
        if (elem != nullptr) {
            c->map = map;
            c->key = index;
            c->idx = (size_t)(elem - map->table);
        } else if (absence_counts && lookup_kind == SK_MAP_LOOKUP) {
            c->map = map;
            c->key = index;
            c->idx = ABSENT;
            c->epoch = map_add_epoch;
        }
        return elem;
    }
    return map_lookup_uncached(map, index, lookup_kind);
}

// A lookup of a string in an indexed table: the same outcome as the probe, found through
// the index, with the new key placed in the slot the probe would have chosen.
static sk_map_elem_t *map_indexed_lookup(sk_map_t *map, sk_obj_t index, const uint8_t *data, size_t len,
                                         sk_map_lookup_kind_t lookup_kind) {
    uint32_t h = text_hash(data, len);
    for (;;) {
        sk_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        map_keys_t keys{table};
        str_index_t *ix = index_of(keys, alloc);
        size_t slot = index_find(ix, keys, h, index, data, len);
        if (slot != NO_SLOT) {
            if (lookup_kind == SK_MAP_LOOKUP_REMOVE_IF_FOUND) {
                index_erase(ix, keys, h, slot);
                index_mark_free(ix, slot);
                map->used -= 1;
                map_empty_slot(map, slot);
            }
            return &table[slot];
        }
        if (lookup_kind != SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        size_t pos = index_first_free(ix, key_hash(index) % alloc);
        if (pos == NO_SLOT) {
            // Every slot is live: grow (the new table gets its own index) and place again.
            sk_map_rehash(map);
            if (!map->is_indexed) {
                return map_lookup_uncached(map, index, lookup_kind);
            }
            continue;
        }
        table[pos].key = index;
        table[pos].value = SK_NO_OBJ;
        map->used += 1;
        note_add(map);
        if (!sk_word_is_qstr(index)) {
            map->all_keys_are_qstrs = 0;
        }
        index_insert(ix, h, pos);
        index_mark_live(ix, pos);
        return &table[pos];
    }
}

// Whether a probe that has grown long should stop and give the table an index.
static inline bool map_wants_index(sk_map_t *map, sk_obj_t index, const uint8_t **data, size_t *len) {
    return !map->no_index && map->alloc >= INDEX_MIN_ALLOC && str_text(index, data, len) && map_try_index(map);
}

static sk_map_elem_t *map_lookup_uncached(sk_map_t *map, sk_obj_t index, sk_map_lookup_kind_t lookup_kind) {
    const uint8_t *text;
    size_t text_len;
    if (map->is_indexed) {
        if (str_text(index, &text, &text_len)) {
            return map_indexed_lookup(map, index, text, text_len, lookup_kind);
        }
        if (lookup_kind != SK_MAP_LOOKUP) {
            // A key of another kind may be coming, or an equal string key (found through
            // a str subclass, say) going: the probe below does it without the index.
            map_index_drop(map);
            map->no_index = 1;
        }
    }

    // Pointer comparison suffices when every key is a qstr and the index is one too.
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs) {
        if (sk_word_is_qstr(index)) {
            // identity is equality
        } else if (sk_obj_is_type(index, &sk_type_str)) {
            // A non-interned string may equal a qstr key: compare contents. It is not
            // interned for the lookup (that would cost time and heap for no later gain).
            compare_only_ptrs = false;
        } else if (lookup_kind != SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;  // no key of this kind can be present
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, index, lookup_kind, compare_only_ptrs);
    }

    if (compare_only_ptrs && lookup_kind == SK_MAP_LOOKUP) {
        // A pure search of an interned name among interned names: only the slot
        // holding that very word can answer, and every key is reachable by probing,
        // so a small table is simply scanned (no hash, no division) and a larger one
        // probed with word comparisons alone.
        size_t alloc = map->alloc;
        sk_map_elem_t *table = map->table;
        if (alloc <= 16) {
            for (size_t i = 0; i < alloc; i++) {
                if (table[i].key == index) {
                    return &table[i];
                }
            }
            return nullptr;
        }
        sk_map_elem_t *end = table + alloc;
        sk_map_elem_t *slot = table + key_hash(index) % alloc;
        for (size_t n = alloc; n > 0; n--) {
            sk_obj_t key = slot->key;
            if (key == index) {
                return slot;
            }
            if (key == SK_NO_OBJ) {
                return nullptr;
            }
            if (SK_UNLIKELY(alloc - n == INDEX_LONG_PROBE) && map_wants_index(map, index, &text, &text_len)) {
                return map_indexed_lookup(map, index, text, text_len, lookup_kind);
            }
            if (++slot == end) {
                slot = table;
            }
        }
        map_purge_deleted(map);
        return nullptr;
    }

    if (map->alloc == 0) {
        if (lookup_kind != SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        sk_map_rehash(map);
    }

    size_t hash = key_hash(index);
    const sk_obj_str_t *istr = compare_only_ptrs ? nullptr : plain_str_or_null(index);
    for (;;) {
        size_t alloc = map->alloc;
        sk_map_elem_t *table = map->table;
        size_t start = hash % alloc;
        size_t pos = start;
        size_t probes = 0;
        sk_map_elem_t *avail_slot = nullptr;
        for (;;) {
            if (SK_UNLIKELY(++probes == INDEX_LONG_PROBE) && map_wants_index(map, index, &text, &text_len)) {
                return map_indexed_lookup(map, index, text, text_len, lookup_kind);
            }
            sk_map_elem_t *slot = &table[pos];
            sk_obj_t key = slot->key;
            if (key == SK_NO_OBJ) {
                // A never-used slot ends the probe.
                if (lookup_kind == SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    if (avail_slot == nullptr) {
                        avail_slot = slot;
                    }
                    goto add;
                }
                return nullptr;
            } else if (key == SK_SENTINEL_OBJ) {
                if (avail_slot == nullptr) {
                    avail_slot = slot;
                }
            } else if (key == index || (!compare_only_ptrs && probe_matches(key, index, istr))) {
                if (lookup_kind == SK_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    map->used -= 1;
                    map_empty_slot(map, pos);
                }
                return slot;
            }

            pos = pos + 1 == alloc ? 0 : pos + 1;
            if (pos == start) {
                // A full cycle without a never-used slot.
                map_purge_deleted(map);
                if (lookup_kind != SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (avail_slot != nullptr) {
                    goto add;
                }
                break;  // every slot is live: grow and search again
            }
        }
        sk_map_rehash(map);
        continue;

    add:
        avail_slot->key = index;
        avail_slot->value = SK_NO_OBJ;
        map->used += 1;
        note_add(map);
        if (!sk_word_is_qstr(index)) {
            map->all_keys_are_qstrs = 0;
            if (!sk_obj_is_type(index, &sk_type_str)) {
                map->no_index = 1;
            }
        }
        return avail_slot;
    }
}

void sk_map_dump(sk_map_t *map) {
    sk_printf(&sk_plat_print, "map %p: alloc=%u used=%u qstrs=%d fixed=%d ordered=%d\n", map, (unsigned)map->alloc,
              (unsigned)map->used, (int)map->all_keys_are_qstrs, (int)map->is_fixed, (int)map->is_ordered);
    for (size_t i = 0; i < map->alloc; i++) {
        sk_printf(&sk_plat_print, "  [%u] %p: %p\n", (unsigned)i, map->table[i].key, map->table[i].value);
    }
}

// ---------------------------------------------------------------- sets
void sk_set_init(sk_set_t *set, size_t n) {
    if (n > SIZE_MAX / sizeof(sk_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    set->table = n == 0 ? nullptr : m_new0(sk_obj_t, n);
    set->alloc = n;
    set->used = 0;
    set->no_index = 0;
    set->is_indexed = 0;
}

static void set_index_drop(sk_set_t *set) {
    if (set->is_indexed) {
        sk_obj_t *word = set_keys_t{set->table}.index_word(set->alloc);
        gc_free(*word);
        *word = SK_NO_OBJ;
        set->is_indexed = 0;
    }
}

static bool set_try_index(sk_set_t *set) {
    str_index_t *ix = index_build(set_keys_t{set->table}, set->alloc);
    sk_obj_t *table = ix == nullptr ? nullptr : m_renew_maybe(sk_obj_t, set->table, set->alloc, set->alloc + 1, true);
    if (table == nullptr) {
        gc_free(ix);
        set->no_index = 1;
        return false;
    }
    table[set->alloc] = (sk_obj_t)ix;
    set->table = table;
    set->is_indexed = 1;
    return true;
}

static void sk_set_rehash(sk_set_t *set) {
    size_t old_alloc = set->alloc;
    sk_obj_t *old_table = set->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    bool was_indexed = set->is_indexed;
    if (was_indexed && new_alloc > SIZE_MAX / sizeof(sk_obj_t) - 1) {
        m_malloc_fail(SIZE_MAX);
    }
    sk_obj_t *new_table = m_new0(sk_obj_t, new_alloc + (was_indexed ? 1 : 0));
    set_index_drop(set);
    set->table = new_table;
    set->alloc = new_alloc;
    set->used = 0;
    set->no_index = 1;  // no index is built halfway through
    bool other_keys = false;
    live_run_t run;
    for (size_t i = 0; i < old_alloc; i++) {
        sk_obj_t elem = old_table[i];
        if (elem == SK_NO_OBJ || elem == SK_SENTINEL_OBJ) {
            continue;
        }
        other_keys |= !sk_word_is_qstr(elem) && !sk_obj_is_type(elem, &sk_type_str);
        if (!hash_needs_no_call(elem)) {
            sk_set_lookup(set, elem, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            run = live_run_t();
            continue;
        }
        sk_obj_t *table = set->table;
        size_t alloc = set->alloc;
        auto is_free = [table](size_t k) { return table[k] == SK_NO_OBJ; };
        size_t start = key_hash(elem) % alloc;
        bool wrapped;
        size_t pos = rebuild_find_slot(alloc, start, run, &wrapped, is_free);
        table[pos] = elem;
        rebuilt_slot_filled(alloc, start, pos, wrapped, run, is_free);
        set->used += 1;
    }
    m_del(sk_obj_t, old_table, old_alloc);
    set->no_index = other_keys;
    if (was_indexed && !other_keys && set->table == new_table && set->alloc == new_alloc) {
        str_index_t *ix = index_build(set_keys_t{new_table}, new_alloc, true);
        if (ix != nullptr) {
            new_table[new_alloc] = (sk_obj_t)ix;
            set->is_indexed = 1;
        }
    }
}

static sk_obj_t set_indexed_lookup(sk_set_t *set, sk_obj_t index, const uint8_t *data, size_t len,
                                   sk_map_lookup_kind_t lookup_kind) {
    bool adding = (lookup_kind & SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool removing = (lookup_kind & SK_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    uint32_t h = text_hash(data, len);
    for (;;) {
        sk_obj_t *table = set->table;
        size_t alloc = set->alloc;
        set_keys_t keys{table};
        str_index_t *ix = index_of(keys, alloc);
        size_t slot = index_find(ix, keys, h, index, data, len);
        if (slot != NO_SLOT) {
            sk_obj_t elem = table[slot];
            if (removing) {
                index_erase(ix, keys, h, slot);
                index_mark_free(ix, slot);
                set->used -= 1;
                set_empty_slot(set, slot);
            }
            return elem;
        }
        if (!adding) {
            return SK_NO_OBJ;
        }
        size_t pos = index_first_free(ix, key_hash(index) % alloc);
        if (pos == NO_SLOT) {
            sk_set_rehash(set);
            if (!set->is_indexed) {
                return sk_set_lookup(set, index, lookup_kind);
            }
            continue;
        }
        table[pos] = index;
        set->used += 1;
        index_insert(ix, h, pos);
        index_mark_live(ix, pos);
        return index;
    }
}

sk_obj_t sk_set_lookup(sk_set_t *set, sk_obj_t index, sk_map_lookup_kind_t lookup_kind) {
    bool adding = (lookup_kind & SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool removing = (lookup_kind & SK_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    const uint8_t *text;
    size_t text_len;
    if (set->is_indexed) {
        if (str_text(index, &text, &text_len)) {
            return set_indexed_lookup(set, index, text, text_len, lookup_kind);
        }
        if (adding || removing) {
            // An element of another kind may be coming, or an equal string going: the
            // probe below does it without the index.
            set_index_drop(set);
            set->no_index = 1;
        }
    }
    if (set->alloc == 0) {
        if (!adding) {
            return SK_NO_OBJ;
        }
        sk_set_rehash(set);
    }
    size_t hash = key_hash(index);
    const sk_obj_str_t *istr = plain_str_or_null(index);
    for (;;) {
        size_t alloc = set->alloc;
        sk_obj_t *table = set->table;
        size_t start = hash % alloc;
        size_t pos = start;
        size_t probes = 0;
        sk_obj_t *avail_slot = nullptr;
        for (;;) {
            if (SK_UNLIKELY(++probes == INDEX_LONG_PROBE) && !set->no_index && alloc >= INDEX_MIN_ALLOC &&
                str_text(index, &text, &text_len) && set_try_index(set)) {
                return set_indexed_lookup(set, index, text, text_len, lookup_kind);
            }
            sk_obj_t elem = table[pos];
            if (elem == SK_NO_OBJ) {
                if (adding) {
                    if (avail_slot == nullptr) {
                        avail_slot = &table[pos];
                    }
                    goto add;
                }
                return SK_NO_OBJ;
            } else if (elem == SK_SENTINEL_OBJ) {
                if (avail_slot == nullptr) {
                    avail_slot = &table[pos];
                }
            } else if (elem == index || probe_matches(elem, index, istr)) {
                if (removing) {
                    set->used -= 1;
                    set_empty_slot(set, pos);
                }
                return elem;
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
            if (pos == start) {
                set_purge_deleted(set);
                if (!adding) {
                    return SK_NO_OBJ;
                }
                if (avail_slot != nullptr) {
                    goto add;
                }
                break;
            }
        }
        sk_set_rehash(set);
        continue;

    add:
        *avail_slot = index;
        set->used += 1;
        if (!sk_word_is_qstr(index) && !sk_obj_is_type(index, &sk_type_str)) {
            set->no_index = 1;
        }
        return index;
    }
}

sk_obj_t sk_set_remove_first(sk_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        if (sk_set_slot_is_filled(set, pos)) {
            sk_obj_t elem = set->table[pos];
            if (set->is_indexed) {
                return sk_set_lookup(set, elem, SK_MAP_LOOKUP_REMOVE_IF_FOUND);  // a string: no program code runs
            }
            set->used -= 1;
            set_empty_slot(set, pos);
            return elem;
        }
    }
    return SK_NO_OBJ;
}

void sk_set_clear(sk_set_t *set) {
    set_index_drop(set);
    m_del(sk_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->no_index = 0;
    set->table = nullptr;
}
