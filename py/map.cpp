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
        if (h != 0) {
            return h;
        }
    }
    return (size_t)SK_OBJ_SMALL_INT_VALUE(sk_unary_op(SK_UNARY_OP_HASH, key));
}

// Whether the stored key equals the sought index, which is a different word. istr is
// the index itself when it is a plain str object, else null: a plain str key whose
// length or stored hash differs from it cannot be equal. With 8-bit string hashes long
// probes over string keys are common, and this spares most probes the equality call.
static inline bool probe_matches(sk_obj_t key, sk_obj_t index, const sk_obj_str_t *istr) {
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

// ---------------------------------------------------------------- maps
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
}

void sk_map_init_fixed_table(sk_map_t *map, size_t n, const sk_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (sk_map_elem_t *)table;
}

sk_map_t *sk_map_new(size_t n) {
    sk_map_t *map = m_new_obj(sk_map_t);
    sk_map_init(map, n);
    return map;
}

void sk_map_deinit(sk_map_t *map) {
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
    return sk_word_is_qstr(key) || sk_word_is_small_int(key) ||
           (sk_obj_is_type(key, &sk_type_str) && ((const sk_obj_str_t *)key)->hash != 0);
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

// Grows a hash table to the next size and re-adds every live entry in slot order.
// Deleted slots disappear; all_keys_are_qstrs is recomputed from the keys.
static void sk_map_rehash(sk_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    sk_map_elem_t *old_table = map->table;
    sk_map_elem_t *new_table = m_new0(sk_map_elem_t, new_alloc);
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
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
        }
    }
    m_del(sk_map_elem_t, old_table, old_alloc);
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
namespace {
struct lookup_cache_entry_t {
    const sk_map_t *map;
    sk_obj_t key;
    size_t idx;
};
constexpr size_t LOOKUP_CACHE_SIZE = 256;  // a power of two
lookup_cache_entry_t lookup_cache[LOOKUP_CACHE_SIZE];

inline lookup_cache_entry_t *lookup_cache_entry(const sk_map_t *map, sk_obj_t qstr_word) {
    uintptr_t h = ((uintptr_t)map >> 3) ^ ((uintptr_t)qstr_word >> 4) * 0x9E3779B1u;
    return &lookup_cache[(h >> 8) & (LOOKUP_CACHE_SIZE - 1)];
}
}  // namespace

static sk_map_elem_t *map_lookup_uncached(sk_map_t *map, sk_obj_t index, sk_map_lookup_kind_t lookup_kind);

sk_map_elem_t *sk_map_lookup(sk_map_t *map, sk_obj_t index, sk_map_lookup_kind_t lookup_kind) {
    // Read-only tables are only ever searched; the owners of fixed maps refuse stores
    // before they get here, and a stray request finds nothing rather than writing to
    // constant memory.
    if (map->is_fixed && lookup_kind != SK_MAP_LOOKUP) {
        return nullptr;
    }
    if (sk_word_is_qstr(index) && lookup_kind != SK_MAP_LOOKUP_REMOVE_IF_FOUND) {
        if (map->all_keys_are_qstrs && !map->is_ordered && map->alloc <= 16) {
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
            return map_lookup_uncached(map, index, lookup_kind);  // adds it
        }
        lookup_cache_entry_t *c = lookup_cache_entry(map, index);
        if (c->map == map && c->key == index && c->idx < map->alloc && map->table[c->idx].key == index) {
            return &map->table[c->idx];
        }
        sk_map_elem_t *elem = map_lookup_uncached(map, index, lookup_kind);
        if (elem != nullptr) {
            c->map = map;
            c->key = index;
            c->idx = (size_t)(elem - map->table);
        }
        return elem;
    }
    return map_lookup_uncached(map, index, lookup_kind);
}

static sk_map_elem_t *map_lookup_uncached(sk_map_t *map, sk_obj_t index, sk_map_lookup_kind_t lookup_kind) {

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
            if (++slot == end) {
                slot = table;
            }
        }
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
        sk_map_elem_t *avail_slot = nullptr;
        for (;;) {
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
                    size_t next = pos + 1 == alloc ? 0 : pos + 1;
                    // If nothing probes past this slot, it can become never-used again.
                    slot->key = table[next].key == SK_NO_OBJ ? SK_NO_OBJ : SK_SENTINEL_OBJ;
                }
                return slot;
            }

            pos = pos + 1 == alloc ? 0 : pos + 1;
            if (pos == start) {
                // A full cycle without a never-used slot.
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
        if (!sk_word_is_qstr(index)) {
            map->all_keys_are_qstrs = 0;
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
}

static void sk_set_rehash(sk_set_t *set) {
    size_t old_alloc = set->alloc;
    sk_obj_t *old_table = set->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    set->table = m_new0(sk_obj_t, new_alloc);
    set->alloc = new_alloc;
    set->used = 0;
    live_run_t run;
    for (size_t i = 0; i < old_alloc; i++) {
        sk_obj_t elem = old_table[i];
        if (elem == SK_NO_OBJ || elem == SK_SENTINEL_OBJ) {
            continue;
        }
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
}

sk_obj_t sk_set_lookup(sk_set_t *set, sk_obj_t index, sk_map_lookup_kind_t lookup_kind) {
    bool adding = (lookup_kind & SK_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool removing = (lookup_kind & SK_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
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
        sk_obj_t *avail_slot = nullptr;
        for (;;) {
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
                    size_t next = pos + 1 == alloc ? 0 : pos + 1;
                    table[pos] = table[next] == SK_NO_OBJ ? SK_NO_OBJ : SK_SENTINEL_OBJ;
                }
                return elem;
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
            if (pos == start) {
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
        return index;
    }
}

sk_obj_t sk_set_remove_first(sk_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        if (sk_set_slot_is_filled(set, pos)) {
            sk_obj_t elem = set->table[pos];
            set->used -= 1;
            size_t next = pos + 1 == set->alloc ? 0 : pos + 1;
            set->table[pos] = set->table[next] == SK_NO_OBJ ? SK_NO_OBJ : SK_SENTINEL_OBJ;
            return elem;
        }
    }
    return SK_NO_OBJ;
}

void sk_set_clear(sk_set_t *set) {
    m_del(sk_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
