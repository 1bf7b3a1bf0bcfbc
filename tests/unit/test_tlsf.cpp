// The two-level segregated-fit allocator: coalescing, the largest-free rule, many random
// operations checked against a model, and several pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "supervisor/tlsf.h"

namespace {

// The control structure is sized for this maximum, not for the actual pool, so the much smaller
// arenas here still pay for a 64 MiB limit.
constexpr size_t kMaxPool = 0x4000000;

struct block_stats_t {
    size_t used_blocks = 0, free_blocks = 0, used_bytes = 0, free_bytes = 0, largest_free = 0;
};

// The callback is a lambda without captures, so the totals travel through the user pointer. The
// sizes exclude block headers, which is why splitting a block lowers the sum of bytes.
block_stats_t walk(tlsf_pool_t *pool) {
    block_stats_t s;
    tlsf_walk_pool(
        pool,
        [](void *, size_t size, bool used, void *user) {
            auto *st = (block_stats_t *)user;
            if (used) {
                st->used_blocks++;
                st->used_bytes += size;
            } else {
                st->free_blocks++;
                st->free_bytes += size;
                st->largest_free = std::max(st->largest_free, size);
            }
        },
        &s);
    return s;
}

// Word-aligned memory the allocator may own.
struct arena_t {
    // Rounds down to whole words and adds one, so the vector always covers the requested bytes.
    // The element type gives the word alignment the allocator demands.
    explicit arena_t(size_t bytes) : words(bytes / 4 + 1) {}
    void *base() { return words.data(); }
    std::vector<uint32_t> words;
};

struct TlsfTest : ::testing::Test {
    static constexpr size_t kBytes = 256 * 1024;
    // Must stay declared before t and pool: members are initialised in this order, and the control
    // structure is built inside the arena's memory.
    arena_t arena{kBytes};
    tlsf_control_t *t = tlsf_create_with_pool(arena.base(), kBytes, kMaxPool);
    tlsf_pool_t *pool = tlsf_get_pool(t);

    void expect_consistent() {
        EXPECT_EQ(tlsf_check(t), 0);
        EXPECT_EQ(tlsf_check_pool(pool), 0);
    }
};

TEST_F(TlsfTest, FreshPoolIsOneFreeBlockAndEveryOrderOfFreeingMergesBack) {
    ASSERT_NE(t, nullptr);
    const block_stats_t fresh = walk(pool);
    ASSERT_EQ(fresh.free_blocks, 1u);
    ASSERT_EQ(fresh.used_blocks, 0u);

    std::vector<int> order = {0, 1, 2, 3};
    // Starting from sorted order, this visits all 24 permutations. Each round needs the pool
    // merged back into one block by the round before.
    do {
        void *p[4] = {tlsf_malloc(t, 40), tlsf_malloc(t, 1000), tlsf_malloc(t, 13), tlsf_malloc(t, 5000)};
        for (void *q : p) {
            ASSERT_NE(q, nullptr);
        }
        for (size_t i = 0; i < order.size(); i++) {
            tlsf_free(t, p[order[i]]);
            expect_consistent();  // never two free neighbours, lists match the bitmaps
        }
        block_stats_t s = walk(pool);
        EXPECT_EQ(s.free_blocks, 1u);
        // Comparing bytes as well as the block count shows that every header absorbed by a merge
        // was given back.
        EXPECT_EQ(s.free_bytes, fresh.free_bytes);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(TlsfTest, SizesAreAlignedWithMinimumAndOverheadIsOneWord) {
    // The sizes sit around the points where rounding changes: the 12-byte minimum and the boundary
    // at 128.
    for (size_t request : {1u, 4u, 11u, 12u, 13u, 127u, 128u, 129u, 4097u}) {
        void *p = tlsf_malloc(t, request);
        ASSERT_NE(p, nullptr) << request;
        EXPECT_EQ((uintptr_t)p % 4, 0u);
        EXPECT_GE(tlsf_block_size(p), std::max<size_t>(request, 12));
        EXPECT_EQ(tlsf_block_size(p) % 4, 0u);
        tlsf_free(t, p);
    }
    EXPECT_EQ(tlsf_malloc(t, 0), nullptr);
    // The arena is exactly this large, but the control structure takes part of it, so the request
    // cannot fit. SIZE_MAX below checks that rounding up does not wrap to a small size.
    EXPECT_EQ(tlsf_malloc(t, kBytes), nullptr);
    EXPECT_EQ(tlsf_malloc(t, SIZE_MAX), nullptr);
    EXPECT_EQ(tlsf_alloc_overhead(), 4u);
    expect_consistent();
}

TEST_F(TlsfTest, FitSizeRule) {
    // Below 128 the results are multiples of 4, at least 12. From 128 up they round down to a step
    // of one 32nd of the power of two beneath: 1000 lies in 512..1023 with step 16 and gives 992,
    // 4095 has step 64 and gives 4032.
    struct {
        size_t block, fit;
    } cases[] = {
        {0, 12},   {5, 12},    {12, 12},   {13, 16},     {127, 128},     {128, 128},
        {131, 128}, {200, 200}, {1000, 992}, {4095, 4032}, {65536 + 4000, 65536 + 2048},
    };
    for (auto c : cases) {
        EXPECT_EQ(tlsf_fit_size(t, c.block), c.fit) << c.block;
    }
}

// The largest free block converted by the fit rule is exactly the largest request that
// succeeds: one byte more needs a block from a list that is empty.
TEST_F(TlsfTest, LargestFreeIsTheLargestRequestThatSucceeds) {
    std::mt19937 rng(7);
    std::vector<void *> live;
    for (int round = 0; round < 60; round++) {
        // Up to eight allocations against at most five frees per round let the pool fill up and
        // fragment as the rounds go on.
        for (int i = 0; i < 8; i++) {
            void *p = tlsf_malloc(t, 8 + rng() % 3000);
            if (p) {
                live.push_back(p);
            }
        }
        for (int i = 0; i < 5 && !live.empty(); i++) {
            size_t k = rng() % live.size();
            tlsf_free(t, live[k]);
            live.erase(live.begin() + (ptrdiff_t)k);
        }
        size_t largest = tlsf_largest_free_block(t);
        ASSERT_EQ(largest, walk(pool).largest_free);
        // With no free block there is no request size to try.
        if (!largest) {
            continue;
        }
        size_t fit = tlsf_fit_size(t, largest);
        void *p = tlsf_malloc(t, fit);
        ASSERT_NE(p, nullptr) << "largest " << largest << " fit " << fit;
        // Freed before the larger request, so that request meets the same free blocks as the one
        // that succeeded.
        tlsf_free(t, p);
        EXPECT_EQ(tlsf_malloc(t, fit + 1), nullptr) << "largest " << largest << " fit " << fit;
    }
    for (void *p : live) {
        tlsf_free(t, p);
    }
    EXPECT_EQ(walk(pool).free_blocks, 1u);
}

TEST_F(TlsfTest, ReallocGrowsInPlaceShrinksInPlaceMovesWhenBlocked) {
    char *a = (char *)tlsf_malloc(t, 100);
    char *b = (char *)tlsf_malloc(t, 100);
    char *c = (char *)tlsf_malloc(t, 100);
    memset(b, 'b', 100);
    // The three blocks were cut in sequence from one free block, so freeing c joins it with the
    // remainder and leaves b with a large free neighbour.
    tlsf_free(t, c);
    // The next block is free: grows where it is.
    char *b2 = (char *)tlsf_realloc(t, b, 180);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(memcmp(b2, std::string(100, 'b').data(), 100), 0);
    // Shrinking keeps the place and gives the tail back.
    size_t before = tlsf_largest_free_block(t);
    EXPECT_EQ(tlsf_realloc(t, b2, 20), b2);
    EXPECT_GE(tlsf_largest_free_block(t), before);
    // Blocked by a used neighbour: moves, contents intact.
    memset(a, 'a', 100);
    // b still stands directly behind a, so a cannot grow to 400 in place.
    char *a2 = (char *)tlsf_realloc(t, a, 400);
    ASSERT_NE(a2, nullptr);
    EXPECT_NE(a2, a);
    EXPECT_EQ(memcmp(a2, std::string(100, 'a').data(), 100), 0);
    // Failure leaves the block as it was.
    EXPECT_EQ(tlsf_realloc(t, a2, kBytes * 2), nullptr);
    EXPECT_EQ(memcmp(a2, std::string(100, 'a').data(), 100), 0);
    // Null allocates, size 0 frees.
    void *d = tlsf_realloc(t, nullptr, 64);
    EXPECT_NE(d, nullptr);
    // The null here means freed, not failed, so d must not be freed again below.
    EXPECT_EQ(tlsf_realloc(t, d, 0), nullptr);
    tlsf_free(t, a2);
    tlsf_free(t, b2);
    expect_consistent();
    EXPECT_EQ(walk(pool).free_blocks, 1u);
}

// Random malloc/free/realloc against a model of what every live block must contain.
TEST_F(TlsfTest, RandomOperationsKeepContentsAndStructure) {
    std::mt19937 rng(12345);
    // Byte i of a block holds fill + i modulo 256. Two values describe the whole content, and a
    // copy shifted by a few bytes is noticed, which a constant fill would miss.
    struct live_t {
        size_t size;
        uint8_t fill;
    };
    std::map<uint8_t *, live_t> model;
    const size_t total = walk(pool).free_bytes;
    auto verify = [&](uint8_t *p, const live_t &l) {
        for (size_t i = 0; i < l.size; i++) {
            if (p[i] != (uint8_t)(l.fill + i)) {
                return false;
            }
        }
        return true;
    };
    auto fill = [](uint8_t *p, size_t size, uint8_t f) {
        for (size_t i = 0; i < size; i++) {
            p[i] = (uint8_t)(f + i);
        }
    };
    for (int step = 0; step < 20000; step++) {
        int op = rng() % 10;
        size_t size = (rng() % 4 == 0) ? 1 + rng() % 20000 : 1 + rng() % 300;
        // Operations 0 to 3 allocate, 4 to 6 free and 7 to 9 reallocate. An empty model forces an
        // allocation, since the other branch picks a live block with a remainder by model.size().
        if (op < 4 || model.empty()) {
            uint8_t *p = (uint8_t *)tlsf_malloc(t, size);
            if (!p) {
                continue;
            }
            // An address that is already live would mean two blocks overlap.
            ASSERT_EQ(model.count(p), 0u);
            uint8_t f = (uint8_t)rng();
            fill(p, size, f);
            model[p] = {size, f};
        } else {
            auto it = model.begin();
            std::advance(it, (ptrdiff_t)(rng() % model.size()));
            uint8_t *p = it->first;
            live_t l = it->second;
            ASSERT_TRUE(verify(p, l)) << "step " << step;
            if (op < 7) {
                tlsf_free(t, p);
                model.erase(it);
            } else {
                uint8_t *q = (uint8_t *)tlsf_realloc(t, p, size);
                // The size is at least 1, so null can only mean failure here and the old block is
                // still owned by the model.
                if (!q) {
                    ASSERT_TRUE(verify(p, l));  // failed realloc: unchanged
                    continue;
                }
                // Removed before the new entry is stored, because a block resized in place comes
                // back under the same key.
                model.erase(it);
                // Only the smaller of the two sizes survives a move: going from 300 to 100 bytes
                // leaves 100 to verify.
                live_t moved = {std::min(size, l.size), l.fill};
                ASSERT_TRUE(verify(q, moved)) << "step " << step;
                uint8_t f = (uint8_t)rng();
                fill(q, size, f);
                model[q] = {size, f};
            }
        }
        if (step % 500 == 0) {
            ASSERT_EQ(tlsf_check(t), 0) << "step " << step;
            ASSERT_EQ(tlsf_check_pool(pool), 0) << "step " << step;
            block_stats_t s = walk(pool);
            ASSERT_EQ(s.used_blocks, model.size());
            // Every byte is either a block or one header word per block.
            ASSERT_EQ(s.used_bytes + s.free_bytes + 4 * (s.used_blocks + s.free_blocks - 1), total);
        }
    }
    for (auto &[p, l] : model) {
        ASSERT_TRUE(verify(p, l));
        tlsf_free(t, p);
    }
    block_stats_t s = walk(pool);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(s.free_bytes, total);
    expect_consistent();
}

TEST(TlsfPools, BlocksComeFromAndReturnToTheirOwnPool) {
    arena_t first(64 * 1024), second(32 * 1024);
    tlsf_control_t *t = tlsf_create_with_pool(first.base(), 64 * 1024, kMaxPool);
    ASSERT_NE(t, nullptr);
    tlsf_pool_t *p1 = tlsf_get_pool(t);
    // A further pool starts one word in, so that its first header stays inside.
    tlsf_pool_t *p2 = tlsf_add_pool(t, (char *)second.base() + 4, 32 * 1024 - 4);
    ASSERT_NE(p2, nullptr);
    auto in = [](void *p, arena_t &a, size_t n) {
        return (char *)p >= (char *)a.base() && (char *)p < (char *)a.base() + n;
    };
    std::vector<void *> blocks;
    size_t from_first = 0, from_second = 0;
    while (void *p = tlsf_malloc(t, 1000)) {
        bool a = in(p, first, 64 * 1024), b = in(p, second, 32 * 1024);
        // Each block must lie in exactly one arena; both or neither would be wrong.
        ASSERT_TRUE(a != b);
        from_first += a;
        from_second += b;
        blocks.push_back(p);
    }
    EXPECT_GT(from_first, 0u);
    EXPECT_GT(from_second, 0u);
    // A random but repeatable order makes the merges happen on either side of a block.
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(3));
    for (void *p : blocks) {
        tlsf_free(t, p);
    }
    EXPECT_EQ(tlsf_check(t), 0);
    EXPECT_EQ(walk(p1).free_blocks, 1u);
    // Walking the pools separately shows that each one is whole again, so no block was merged into
    // or counted in the other.
    EXPECT_EQ(walk(p2).free_blocks, 1u);
    EXPECT_EQ(walk(p1).used_blocks + walk(p2).used_blocks, 0u);
}

TEST(TlsfPools, RejectsUnusableAreas) {
    arena_t a(4096);
    // Builds only the control structure, with no pool, sized for pools of at most 1 MiB.
    tlsf_control_t *t = tlsf_create(a.base(), 1024 * 1024);
    ASSERT_NE(t, nullptr);
    arena_t b(8192);
    EXPECT_EQ(tlsf_add_pool(t, (char *)b.base() + 1, 4096), nullptr);  // unaligned
    EXPECT_EQ(tlsf_add_pool(t, b.base(), 8), nullptr);                   // too small
    // 64 bytes more than the 1 MiB the control was made for.
    std::vector<uint32_t> big(1024 * 1024 / 4 + 16);
    EXPECT_EQ(tlsf_add_pool(t, big.data(), big.size() * 4), nullptr);    // above the sized maximum
    EXPECT_EQ(tlsf_create((char *)a.base() + 2, 1024), nullptr);
    // None of the refused areas was added, so there is nothing to allocate from.
    EXPECT_EQ(tlsf_largest_free_block(t), 0u);
    EXPECT_EQ(tlsf_malloc(t, 16), nullptr);
    // The control grows with the pool size it is made for.
    EXPECT_LT(tlsf_control_size(1024 * 1024), tlsf_control_size(kMaxPool));
}

}  // namespace
