// Interned strings: hashing, the constant pools, bisection, run-time interning and pools.
#include <string>
#include <vector>

#include "sk_fixture.h"

namespace {

class QstrTest : public SkTest {
protected:
    // Interning relies on nothing but the heap; start each test from the constant pools.
    bool WithRuntime() const override { return false; }
};

// Every entry of every pool, by linear search: the oracle for lookups.
qstr linear_find(const char *s, size_t len) {
    for (const qstr_pool_t *pool = SK_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        for (size_t i = 0; i < pool->len; i++) {
            if (pool->lengths[i] == len && memcmp(pool->qstrs[i], s, len) == 0) {
                return pool->total_prev_len + i;
            }
        }
    }
    return 0;
}

std::string name(int i) { return "rt_name_" + std::to_string(i); }

}  // namespace

TEST_F(QstrTest, HashOfExamples) {
    struct {
        const char *s;
        size_t hash;
    } cases[] = {{"", 5}, {"abc", 133}, {"/lib", 141}, {"__dir__", 122}};
    for (auto &c : cases) {
        EXPECT_EQ(qstr_compute_hash((const uint8_t *)c.s, strlen(c.s)), c.hash) << c.s;
    }
    // The stored hash of an interned string is the same function.
    EXPECT_EQ(qstr_hash(SK_QSTR___dir__), 122u);
}

TEST_F(QstrTest, FixedNumbersAndTheEmptyString) {
    EXPECT_EQ(SK_QSTR___name__, 23);
    gc_info_t before, after;
    gc_info(&before);
    EXPECT_EQ(qstr_from_str("__name__"), 23u);
    gc_info(&after);
    EXPECT_EQ(after.used, before.used) << "a built-in name is found without allocating";
    EXPECT_EQ(qstr_find_strn("xyz", 0), 1u);
    EXPECT_STREQ(qstr_str(1), "");
    EXPECT_EQ(qstr_len(1), 0u);
    EXPECT_STREQ(qstr_str(SK_QSTR___xor__), "__xor__");
    EXPECT_EQ(sk_qstr_const_pool.total_prev_len, 217u);
    EXPECT_TRUE(sk_qstr_const_pool.is_sorted);
    EXPECT_FALSE(sk_qstr_const_pool_static.is_sorted);
}

// Every constant entry is found by its exact bytes, and every prefix of it is either
// absent or found as exactly that prefix, never as the longer entry.
TEST_F(QstrTest, BisectionFindsEveryConstantEntryAndHandlesPrefixes) {
    for (const qstr_pool_t *pool : {&sk_qstr_const_pool, &sk_qstr_const_pool_static}) {
        for (size_t i = 0; i < pool->len; i++) {
            const char *s = pool->qstrs[i];
            size_t len = pool->lengths[i];
            if (len == 0) {
                continue;
            }
            ASSERT_EQ(qstr_find_strn(s, len), pool->total_prev_len + i) << s;
            for (size_t k = 1; k < len; k++) {
                ASSERT_EQ(qstr_find_strn(s, k), linear_find(s, k)) << std::string(s, k);
            }
            std::string longer = std::string(s) + "~";
            ASSERT_EQ(qstr_find_strn(longer.data(), longer.size()), linear_find(longer.data(), longer.size()));
        }
    }
}

TEST_F(QstrTest, SortedPoolIsInByteOrder) {
    const qstr_pool_t *pool = &sk_qstr_const_pool;
    for (size_t i = 1; i < pool->len; i++) {
        ASSERT_LT(strcmp(pool->qstrs[i - 1], pool->qstrs[i]), 0) << pool->qstrs[i];
    }
}

TEST_F(QstrTest, InterningAtRunTime) {
    qstr a = qstr_from_str("a_name_nobody_uses");
    EXPECT_EQ(a, (qstr)SK_QSTR_number_of) << "the first run-time number follows the built-in ones";
    EXPECT_EQ(qstr_from_str("a_name_nobody_uses"), a);
    EXPECT_EQ(qstr_find_strn("a_name_nobody_uses", 18), a);
    EXPECT_EQ(qstr_find_strn("a_name_nobody_use", 17), 0u);
    size_t len;
    const uint8_t *data = qstr_data(a, &len);
    EXPECT_EQ(len, 18u);
    EXPECT_EQ(memcmp(data, "a_name_nobody_uses", 19), 0) << "stored NUL-terminated";
    EXPECT_EQ(qstr_hash(a), qstr_compute_hash(data, len));

    // Starting over forgets run-time strings: the next one gets the same number again.
    qstr_init();
    EXPECT_EQ(qstr_find_strn("a_name_nobody_uses", 18), 0u);
    EXPECT_EQ(qstr_from_str("another_name"), (qstr)SK_QSTR_number_of);
}

TEST_F(QstrTest, LengthLimit) {
    std::string s255(255, 'x');
    std::string s256(256, 'y');
    qstr q = 0;
    EXPECT_EQ(sk_protect([&] { q = qstr_from_strn(s255.data(), 255); }), SK_NO_OBJ);
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(qstr_find_strn(s255.data(), 255), q);
    const qstr_pool_t *pool = SK_STATE_VM(last_pool);
    size_t pool_len = pool->len;
    sk_obj_t exc = sk_protect([&] { qstr_from_strn(s256.data(), 256); });
    EXPECT_EQ(exc_type(exc), &sk_type_RuntimeError);
    EXPECT_EQ(SK_STATE_VM(last_pool), pool);
    EXPECT_EQ(pool->len, pool_len) << "nothing changed";
    EXPECT_EQ(qstr_find_strn(s256.data(), 256), 0u);
}

TEST_F(QstrTest, PoolsGrow20Then40) {
    for (int i = 0; i < 20; i++) {
        qstr_from_str(name(i).c_str());
    }
    const qstr_pool_t *first = SK_STATE_VM(last_pool);
    EXPECT_EQ(first->alloc, 20u);
    EXPECT_EQ(first->len, 20u);
    EXPECT_EQ(first->prev, &sk_qstr_const_pool);
    EXPECT_EQ(first->total_prev_len, (size_t)SK_QSTR_number_of);

    qstr q21 = qstr_from_str(name(20).c_str());
    const qstr_pool_t *second = SK_STATE_VM(last_pool);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->alloc, 40u);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(q21, (qstr)SK_QSTR_number_of + 20);
    for (int i = 0; i <= 20; i++) {
        EXPECT_EQ(qstr_find_strn(name(i).data(), name(i).size()), (qstr)SK_QSTR_number_of + i);
    }
}

// Pools and chunks survive collections through last_pool alone, even after their blocks
// would have been reused had they been freed.
TEST_F(QstrTest, RunTimeStringsSurviveCollections) {
    std::vector<qstr> qs;
    for (int i = 0; i < 300; i++) {
        std::string s = name(i) + std::string(i % 40, 'z');
        qs.push_back(qstr_from_strn(s.data(), s.size()));
    }
    gc_collect_start();
    gc_collect_end();
    for (int i = 0; i < 200; i++) {
        memset(m_malloc(64), 0x5A, 64);  // reuse any freed block
    }
    for (int i = 0; i < 300; i++) {
        std::string s = name(i) + std::string(i % 40, 'z');
        ASSERT_EQ(qstr_len(qs[i]), s.size());
        ASSERT_STREQ(qstr_str(qs[i]), s.c_str());
        ASSERT_EQ(qstr_find_strn(s.data(), s.size()), qs[i]);
    }
}

// Lookups agree with a linear search of every pool for run-time names of every length,
// their near misses and constant names, before and after starting over with fewer names
// (numbers found before the restart may no longer exist).
TEST_F(QstrTest, LookupsAgreeWithLinearSearchAcrossRestart) {
    auto text = [](int i) { return name(i) + std::string((size_t)(i * 7) % 240, (char)('a' + i % 26)); };
    for (int count : {300, 50}) {
        for (int i = 0; i < count; i++) {
            std::string s = text(i);
            qstr_from_strn(s.data(), s.size());
        }
        for (int pass = 0; pass < 2; pass++) {  // the second pass meets remembered numbers
            for (int i = 0; i < 300; i++) {
                std::string s = text(i);
                for (const std::string &t : {s, s.substr(0, s.size() - 1), s + "!", std::string("x") + s}) {
                    if (t.size() <= QSTR_MAX_LEN) {
                        ASSERT_EQ(qstr_find_strn(t.data(), t.size()), linear_find(t.data(), t.size())) << t;
                    }
                }
                const char *c = sk_qstr_const_pool.qstrs[(size_t)i % sk_qstr_const_pool.len];
                ASSERT_EQ(qstr_find_strn(c, strlen(c)), linear_find(c, strlen(c))) << c;
            }
            // Every one-byte text, interned or not (a third of them are at run time).
            for (int c = 0; c < 256; c++) {
                char b = (char)c;
                ASSERT_EQ(qstr_find_strn(&b, 1), linear_find(&b, 1)) << c;
                if (pass == 0 && c % 3 == count % 3) {
                    qstr_from_strn(&b, 1);
                }
            }
        }
        qstr_init();
    }
}

TEST_F(QstrTest, PoolInfoCountsRunTimeStrings) {
    size_t n_pool, n_qstr, n_data, n_total;
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    EXPECT_EQ(n_pool, 0u);
    qstr_from_str("abc_def");
    qstr_from_str("ghi");
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    EXPECT_EQ(n_pool, 1u);
    EXPECT_EQ(n_qstr, 2u);
    EXPECT_EQ(n_data, 8u + 4u);
    EXPECT_GT(n_total, n_data);
}

TEST_F(QstrTest, UnissuedNumberIsFatal) {
    EXPECT_DEATH(qstr_str(SK_QSTR_number_of + 5), "");
}

// The presence filters rule a text out without its hash: every constant name is still
// found, and a lookup hands back either no hash or the text's true hash.
TEST_F(QstrTest, FiltersMissNoConstantAndHashIsTrueOrAbsent) {
    for (const qstr_pool_t *pool : {&sk_qstr_const_pool_static, &sk_qstr_const_pool}) {
        for (size_t i = 0; i < pool->len; i++) {
            const char *c = pool->qstrs[i];
            size_t len = pool->lengths[i];
            if (len == 0) {
                continue;
            }
            size_t hash = 12345;
            ASSERT_EQ(qstr_find_strn_hash(c, len, &hash), pool->total_prev_len + i) << c;
            ASSERT_EQ(qstr_find_strn(c, len), pool->total_prev_len + i) << c;
        }
    }
    for (int i = 0; i < 2000; i++) {
        std::string t = "zz_" + std::to_string(i * 7919);
        size_t hash = 12345;
        ASSERT_EQ(qstr_find_strn_hash(t.data(), t.size(), &hash), 0u);
        ASSERT_TRUE(hash == 0 || hash == qstr_compute_hash((const uint8_t *)t.data(), t.size())) << t;
    }
}
