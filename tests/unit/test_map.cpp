// Hash maps and sets: probing, deletion marks, growth, ordered and fixed maps.
#include <map>
#include <random>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "sk_fixture.h"

namespace {

class MapTest : public SkTest {};

sk_obj_t I(sk_int_t v) { return SK_OBJ_NEW_SMALL_INT(v); }
sk_obj_t Q(qstr q) { return SK_OBJ_NEW_QSTR(q); }

sk_map_elem_t *add(sk_map_t *m, sk_obj_t k, sk_obj_t v) {
    sk_map_elem_t *e = sk_map_lookup(m, k, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    e->value = v;
    return e;
}

sk_obj_t get(sk_map_t *m, sk_obj_t k) {
    sk_map_elem_t *e = sk_map_lookup(m, k, SK_MAP_LOOKUP);
    return e ? e->value : SK_NO_OBJ;
}

// A str object that is not interned, with the hash a str object stores.
struct heap_str {
    sk_obj_str_t obj;
    explicit heap_str(const char *s) {
        obj.base.type = &sk_type_str;
        obj.len = strlen(s);
        obj.data = (const uint8_t *)s;
        obj.hash = qstr_compute_hash(obj.data, obj.len);
    }
    sk_obj_t word() { return SK_OBJ_FROM_PTR(&obj); }
};

}  // namespace

TEST_F(MapTest, SizeTable) {
    struct {
        size_t x, size;
    } cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 4}, {7, 8}, {13, 17}, {54907, 54907}, {54908, 82363}};
    for (auto &c : cases) {
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(c.x), c.size) << c.x;
    }
}

TEST_F(MapTest, EmptyMapAndGrowthWithoutSlack) {
    sk_map_t m;
    sk_map_init(&m, 0);
    EXPECT_EQ(sk_map_lookup(&m, I(1), SK_MAP_LOOKUP), nullptr);
    EXPECT_EQ(sk_map_lookup(&m, I(1), SK_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.table, nullptr) << "lookups never allocate";

    add(&m, I(1), I(10));
    EXPECT_EQ(m.alloc, 2u);
    add(&m, I(2), I(20));
    EXPECT_EQ(m.alloc, 2u) << "a table fills to the last slot";
    EXPECT_EQ(m.used, 2u);
    add(&m, I(3), I(30));
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(get(&m, I(1)), I(10));
    EXPECT_EQ(get(&m, I(2)), I(20));
    EXPECT_EQ(get(&m, I(3)), I(30));
    EXPECT_EQ(add(&m, I(2), I(21))->value, I(21)) << "an existing key is found, not added";
    EXPECT_EQ(m.used, 3u);
    sk_map_deinit(&m);
    EXPECT_EQ(m.alloc, 0u);
}

TEST_F(MapTest, RemovalMarksNeverUsedOrDeleted) {
    sk_map_t m;
    sk_map_init(&m, 10);
    // Small integers hash to themselves: 3 and 13 both start at slot 3.
    add(&m, I(3), I(30));
    add(&m, I(13), I(130));
    ASSERT_EQ(m.table[3].key, I(3));
    ASSERT_EQ(m.table[4].key, I(13));

    // Slot 3 has a live successor: it becomes a deleted mark so 13 is still found.
    sk_map_elem_t *e = sk_map_lookup(&m, I(3), SK_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(30)) << "the removed value is returned";
    EXPECT_EQ(m.table[3].key, SK_SENTINEL_OBJ);
    EXPECT_EQ(get(&m, I(13)), I(130));

    // Slot 4's successor was never used: it becomes never-used itself.
    sk_map_lookup(&m, I(13), SK_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(m.table[4].key, SK_NO_OBJ);
    EXPECT_EQ(m.used, 0u);

    // A new key probing past the deleted slot reuses it.
    add(&m, I(23), I(230));
    EXPECT_EQ(m.table[3].key, I(23));
    sk_map_deinit(&m);
}

TEST_F(MapTest, FullCycleOfDeletedSlotsIsReusedWithoutGrowing) {
    sk_map_t m;
    sk_map_init(&m, 4);
    for (int i = 0; i < 4; i++) {
        add(&m, I(i), I(i));
    }
    sk_map_lookup(&m, I(1), SK_MAP_LOOKUP_REMOVE_IF_FOUND);  // every slot live or deleted
    EXPECT_EQ(get(&m, I(7)), SK_NO_OBJ);
    add(&m, I(5), I(50));
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.table[1].key, I(5));
    sk_map_deinit(&m);
}

TEST_F(MapTest, QstrKeysCompareByIdentityAndStrObjectsFindThem) {
    sk_map_t m;
    sk_map_init(&m, 0);
    add(&m, Q(SK_QSTR_append), I(1));
    add(&m, Q(SK_QSTR_keys), I(2));
    EXPECT_TRUE(m.all_keys_are_qstrs);
    heap_str s("keys");
    EXPECT_EQ(get(&m, s.word()), I(2)) << "a non-interned str finds the equal qstr key";
    heap_str missing("kez");
    EXPECT_EQ(get(&m, missing.word()), SK_NO_OBJ);
    EXPECT_EQ(get(&m, I(5)), SK_NO_OBJ);

    // An integer key clears the flag until a rehash recomputes it from the keys.
    add(&m, I(5), I(3));
    EXPECT_FALSE(m.all_keys_are_qstrs);
    sk_map_lookup(&m, I(5), SK_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    size_t alloc = m.alloc;
    for (int i = 0; m.alloc == alloc; i++) {
        add(&m, Q(SK_QSTR_abs + i), I(i));
    }
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_EQ(get(&m, Q(SK_QSTR_append)), I(1));
    sk_map_deinit(&m);
}

TEST_F(MapTest, OrderedMapKeepsOrderOnRemoval) {
    sk_map_t m;
    sk_map_init(&m, 0);
    m.is_ordered = 1;
    for (int i = 0; i < 6; i++) {
        add(&m, I(100 + i), I(i));
    }
    EXPECT_EQ(m.alloc, 8u) << "ordered tables grow by 4";
    sk_map_elem_t *e = sk_map_lookup(&m, I(102), SK_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(e, &m.table[5]);
    EXPECT_EQ(e->key, SK_NO_OBJ);
    EXPECT_EQ(e->value, I(2));
    sk_int_t expect[] = {100, 101, 103, 104, 105};
    ASSERT_EQ(m.used, 5u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(m.table[i].key, I(expect[i]));
    }
    EXPECT_EQ(get(&m, I(105)), I(5));
    sk_map_clear(&m);
    EXPECT_TRUE(m.is_ordered);
    EXPECT_EQ(m.alloc, 0u);
}

TEST_F(MapTest, FixedTablesAreSearchedButNeverChanged) {
    static const sk_rom_map_elem_t table[] = {
        {SK_ROM_QSTR(SK_QSTR_append), SK_ROM_INT(1)},
        {SK_ROM_QSTR(SK_QSTR_extend), SK_ROM_INT(2)},
    };
    sk_map_t m;
    sk_map_init_fixed_table(&m, 2, (const sk_obj_t *)table);
    EXPECT_TRUE(m.is_fixed && m.is_ordered && m.all_keys_are_qstrs);
    EXPECT_EQ(get(&m, Q(SK_QSTR_extend)), I(2));
    EXPECT_EQ(sk_map_lookup(&m, Q(SK_QSTR_index), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND), nullptr);
    EXPECT_EQ(sk_map_lookup(&m, Q(SK_QSTR_append), SK_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.used, 2u);
    sk_map_clear(&m);  // a fixed table is not freed; the map becomes growable
    EXPECT_FALSE(m.is_fixed);
    add(&m, Q(SK_QSTR_append), I(9));
    EXPECT_EQ(get(&m, Q(SK_QSTR_append)), I(9));
    sk_map_deinit(&m);
}

// Random adds, removals and lookups against a reference map, through many rehashes.
TEST_F(MapTest, RandomOperationsMatchReference) {
    for (int ordered = 0; ordered < 2; ordered++) {
        std::mt19937 rng(1234 + ordered);
        sk_map_t m;
        sk_map_init(&m, 0);
        m.is_ordered = ordered;
        std::map<sk_obj_t, sk_obj_t> ref;
        for (int step = 0; step < 4000; step++) {
            int r = rng() % 100;
            sk_obj_t k = (rng() & 1) ? I((sk_int_t)(rng() % 300) - 150) : Q(SK_QSTR_abs + rng() % 150);
            if (r < 50) {
                sk_obj_t v = I(step);
                add(&m, k, v);
                ref[k] = v;
            } else if (r < 80) {
                sk_map_elem_t *e = sk_map_lookup(&m, k, SK_MAP_LOOKUP_REMOVE_IF_FOUND);
                auto it = ref.find(k);
                ASSERT_EQ(e != nullptr, it != ref.end());
                if (e) {
                    ASSERT_EQ(e->value, it->second);
                    ref.erase(it);
                }
            } else {
                auto it = ref.find(k);
                ASSERT_EQ(get(&m, k), it == ref.end() ? SK_NO_OBJ : it->second);
            }
            ASSERT_EQ(m.used, ref.size());
        }
        size_t live = 0;
        for (size_t i = 0; i < (ordered ? m.used : m.alloc); i++) {
            live += sk_map_slot_is_filled(&m, i);
        }
        EXPECT_EQ(live, ref.size());
        sk_map_deinit(&m);
    }
}

TEST_F(MapTest, SetOperations) {
    sk_set_t s;
    sk_set_init(&s, 0);
    EXPECT_EQ(sk_set_lookup(&s, I(1), SK_MAP_LOOKUP), SK_NO_OBJ);
    EXPECT_EQ(sk_set_remove_first(&s), SK_NO_OBJ);
    EXPECT_EQ(sk_set_lookup(&s, I(1), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(1));
    EXPECT_EQ(sk_set_lookup(&s, I(2), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(2));
    EXPECT_EQ(sk_set_lookup(&s, I(1), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(1));
    EXPECT_EQ(s.used, 2u);
    // The combined kind toggles membership.
    EXPECT_EQ(sk_set_lookup(&s, I(2), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(2));
    EXPECT_EQ(sk_set_lookup(&s, I(2), SK_MAP_LOOKUP), SK_NO_OBJ);
    EXPECT_EQ(sk_set_lookup(&s, I(3), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(3));
    EXPECT_EQ(sk_set_lookup(&s, I(3), SK_MAP_LOOKUP), I(3));
    heap_str str("append");
    sk_set_lookup(&s, Q(SK_QSTR_append), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(sk_set_lookup(&s, str.word(), SK_MAP_LOOKUP), Q(SK_QSTR_append));

    std::mt19937 rng(99);
    std::set<sk_obj_t> ref = {I(1), I(3), Q(SK_QSTR_append)};
    for (int step = 0; step < 3000; step++) {
        sk_obj_t k = I((sk_int_t)(rng() % 200));
        sk_map_lookup_kind_t kind = (sk_map_lookup_kind_t)(rng() % 4);
        sk_obj_t got = sk_set_lookup(&s, k, kind);
        bool had = ref.count(k) != 0;
        ASSERT_EQ(got, (had || (kind & 1)) ? k : SK_NO_OBJ);
        if (!had && (kind & 1)) {
            ref.insert(k);
        } else if (had && (kind & 2)) {
            ref.erase(k);
        }
        ASSERT_EQ(s.used, ref.size());
    }
    while (!ref.empty()) {
        sk_obj_t e = sk_set_remove_first(&s);
        ASSERT_EQ(ref.erase(e), 1u);
    }
    EXPECT_EQ(s.used, 0u);
    sk_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
}

namespace {
// The probing rules over texts, without any index: where each key lives after every
// operation. Tables of string keys that grow an index must keep exactly this layout.
// (Whether a free slot is marked deleted or never-used changes where probes stop, not
// where keys go, so only live slots are compared.)
struct probe_model {
    enum { NEVER, DELETED, LIVE };
    struct slot {
        int state = NEVER;
        std::string text;
    };
    std::vector<slot> t;
    bool int_keys = false;  // texts are decimal small integers, which hash to their value
    size_t h(const std::string &s) const {
        return int_keys ? (size_t)std::stol(s) : qstr_compute_hash((const uint8_t *)s.data(), s.size());
    }
    long find(const std::string &s) const {
        size_t n = t.size();
        for (size_t i = 0, p = n ? h(s) % n : 0; i < n; i++, p = (p + 1) % n) {
            if (t[p].state == NEVER) {
                return -1;
            }
            if (t[p].state == LIVE && t[p].text == s) {
                return (long)p;
            }
        }
        return -1;
    }
    void add(const std::string &s) {
        if (find(s) >= 0) {
            return;
        }
        size_t n = t.size();
        for (size_t i = 0, p = n ? h(s) % n : 0; i < n; i++, p = (p + 1) % n) {
            if (t[p].state != LIVE) {
                t[p] = {LIVE, s};
                return;
            }
        }
        std::vector<slot> old = t;
        t.assign(get_hash_alloc_greater_or_equal_to(n + 1), slot());
        for (auto &o : old) {
            if (o.state == LIVE) {
                add(o.text);
            }
        }
        add(s);
    }
    bool remove(const std::string &s) {
        long p = find(s);
        if (p < 0) {
            return false;
        }
        t[p].state = t[(p + 1) % t.size()].state == NEVER ? NEVER : DELETED;
        return true;
    }
};

std::string text_of(sk_obj_t o) {
    if (sk_word_is_small_int(o)) {
        return std::to_string(SK_OBJ_SMALL_INT_VALUE(o));
    }
    size_t len;
    const char *d = sk_obj_str_get_data(o, &len);
    return std::string(d, len);
}

// The live slots of the map (or, when it is null, of the set) are the model's, key by key.
void expect_layout(const sk_map_t *m, const sk_set_t *s, const probe_model &model, int step) {
    size_t alloc = m ? m->alloc : s->alloc;
    ASSERT_EQ(alloc, model.t.size()) << step;
    for (size_t p = 0; p < alloc; p++) {
        sk_obj_t key = m ? m->table[p].key : s->table[p];
        bool live = key != SK_NO_OBJ && key != SK_SENTINEL_OBJ;
        ASSERT_EQ(live, model.t[p].state == probe_model::LIVE) << step << " slot " << p;
        if (live) {
            ASSERT_EQ(text_of(key), model.t[p].text) << step << " slot " << p;
        }
    }
}
}  // namespace

// Large tables of string keys get a side index once probes grow long. Random additions,
// removals and lookups, with keys given as qstrs or as heap strings of the same text,
// must leave every key in the slot the plain probing rules give.
TEST_F(MapTest, StringIndexKeepsTheProbingLayout) {
    std::deque<heap_str> strs;
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; i++) {
        texts.push_back("key" + std::to_string(i));
    }
    for (int kind = 0; kind < 2; kind++) {
        std::mt19937 rng(77 + kind);
        sk_map_t m;
        sk_set_t s;
        sk_map_init(&m, 0);
        sk_set_init(&s, 0);
        probe_model model;
        bool saw_index = false;
        auto word = [&](size_t i) {
            if (i < 150) {
                return Q(SK_QSTR_abs + i);  // interned names, also met as heap strings below
            }
            strs.emplace_back(texts[i].c_str());
            return strs.back().word();
        };
        auto text = [&](size_t i) { return i < 150 ? text_of(Q(SK_QSTR_abs + i)) : texts[i]; };
        for (int step = 0; step < 12000; step++) {
            size_t i = rng() % (step < 6000 ? texts.size() : 400);  // then churn in a dense range
            sk_obj_t k = word(i);
            if (i < 150 && (rng() & 1)) {
                std::string t = text(i);
                strs.emplace_back(qstr_str(SK_OBJ_QSTR_VALUE(k)));
                k = strs.back().word();
                ASSERT_EQ(text_of(k), t);
            }
            int r = rng() % 100;
            if (r < 55) {
                model.add(text(i));
                if (kind == 0) {
                    add(&m, k, I((sk_int_t)i));
                } else {
                    sk_set_lookup(&s, k, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                }
            } else if (r < 85) {
                bool had = model.remove(text(i));
                bool got = kind == 0 ? sk_map_lookup(&m, k, SK_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr
                                     : sk_set_lookup(&s, k, SK_MAP_LOOKUP_REMOVE_IF_FOUND) != SK_NO_OBJ;
                ASSERT_EQ(got, had) << step;
            } else {
                bool had = model.find(text(i)) >= 0;
                bool got = kind == 0 ? sk_map_lookup(&m, k, SK_MAP_LOOKUP) != nullptr
                                     : sk_set_lookup(&s, k, SK_MAP_LOOKUP) != SK_NO_OBJ;
                ASSERT_EQ(got, had) << step;
            }
            saw_index |= kind == 0 ? m.is_indexed : s.is_indexed;
            if (step % 97 == 0 || step == 11999) {
                ASSERT_NO_FATAL_FAILURE(expect_layout(kind == 0 ? &m : nullptr, &s, model, step));
            }
        }
        EXPECT_TRUE(saw_index);
        sk_map_deinit(&m);
        sk_set_clear(&s);
    }
}

// A key of another kind drops the index; the table goes on by probing, and a later rehash
// of string keys alone may index it again.
TEST_F(MapTest, StringIndexDroppedByOtherKeys) {
    std::deque<heap_str> strs;
    std::vector<std::string> texts;
    sk_map_t m;
    sk_map_init(&m, 0);
    for (int i = 0; i < 1300; i++) {
        texts.push_back("k" + std::to_string(i));  // all made first: the strings point into them
    }
    for (int i = 0; i < 600; i++) {
        strs.emplace_back(texts[i].c_str());
        add(&m, strs.back().word(), I(i));
    }
    ASSERT_TRUE(m.is_indexed);
    add(&m, I(5), I(-1));
    EXPECT_FALSE(m.is_indexed);
    for (int i = 0; i < 600; i++) {
        ASSERT_EQ(get(&m, strs[(size_t)i].word()), I(i));
    }
    EXPECT_EQ(get(&m, I(5)), I(-1));
    ASSERT_NE(sk_map_lookup(&m, I(5), SK_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    for (int i = 600; i < 1300; i++) {  // grows past a rehash with string keys only
        strs.emplace_back(texts[(size_t)i].c_str());
        add(&m, strs.back().word(), I(i));
    }
    EXPECT_TRUE(m.is_indexed);
    for (int i = 0; i < 1300; i++) {
        ASSERT_EQ(get(&m, strs[(size_t)i].word()), I(i));
    }
    sk_map_deinit(&m);
}

// Tables that churn (a few keys added and removed over and over) turn their free slots
// into deleted marks; those that no probe needs become never-used again, which must not
// move any key: the layout stays the one the probing rules give.
TEST_F(MapTest, ChurnKeepsTheProbingLayout) {
    for (int kind = 0; kind < 2; kind++) {
        std::mt19937 rng(5 + kind);
        sk_map_t m;
        sk_set_t s;
        sk_map_init(&m, 0);
        sk_set_init(&s, 0);
        probe_model model;
        model.int_keys = true;
        for (int step = 0; step < 20000; step++) {
            sk_int_t v = (sk_int_t)(rng() % 40) - 20 + (step / 4000) * 7;
            sk_obj_t k = I(v);
            std::string text = std::to_string(v);
            bool present = model.find(text) >= 0;
            if (!present && model.t.size() > 0 && rng() % 3 != 0) {
                // mostly keep the table below full so it churns instead of growing
                size_t live = 0;
                for (auto &sl : model.t) {
                    live += sl.state == probe_model::LIVE;
                }
                if (live + 3 >= model.t.size()) {
                    continue;
                }
            }
            if (!present) {
                model.add(text);
                if (kind == 0) {
                    add(&m, k, k);
                } else {
                    sk_set_lookup(&s, k, SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                }
            } else {
                model.remove(text);
                bool got = kind == 0 ? sk_map_lookup(&m, k, SK_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr
                                     : sk_set_lookup(&s, k, SK_MAP_LOOKUP_REMOVE_IF_FOUND) != SK_NO_OBJ;
                ASSERT_TRUE(got) << step;
            }
            sk_int_t probe = (sk_int_t)(rng() % 80) - 40;
            bool had = model.find(std::to_string(probe)) >= 0;
            ASSERT_EQ(kind == 0 ? get(&m, I(probe)) != SK_NO_OBJ : sk_set_lookup(&s, I(probe), SK_MAP_LOOKUP) != SK_NO_OBJ,
                      had)
                << step;
            ASSERT_NO_FATAL_FAILURE(expect_layout(kind == 0 ? &m : nullptr, &s, model, step));
        }
        sk_map_deinit(&m);
        sk_set_clear(&s);
    }
}

// Absent names are remembered for large tables of names; a table made anew at the same
// address and filled by copying (as dict.copy does) must not be answered from that.
TEST_F(MapTest, RememberedAbsenceEndsWhenATableIsMadeAgain) {
    sk_map_t src;
    sk_map_init(&src, 0);
    for (qstr q = SK_QSTR_abs; q < SK_QSTR_abs + 40; q++) {
        add(&src, Q(q), I((sk_int_t)q));
    }
    sk_obj_t k = Q(SK_QSTR_abs + 41);
    add(&src, k, I(7));
    sk_map_t m;
    sk_map_init(&m, 0);
    for (qstr q = SK_QSTR_abs; q < SK_QSTR_abs + 30; q++) {
        add(&m, Q(q), I(0));
    }
    ASSERT_GT(m.alloc, 16u);
    EXPECT_EQ(get(&m, k), SK_NO_OBJ);
    EXPECT_EQ(get(&m, k), SK_NO_OBJ);  // answered from the cache
    sk_map_init(&m, src.alloc);
    memcpy(m.table, src.table, src.alloc * sizeof(sk_map_elem_t));
    m.used = src.used;
    EXPECT_EQ(get(&m, k), I(7));
    sk_map_deinit(&src);
}
