// The collected heap: reachability, finalisers, growth, the mark-stack overflow path,
// resizing and the allocation wrappers.
#include <random>
#include <vector>

#include "sk_fixture.h"
#include "supervisor/port.h"

namespace {

// ---------------------------------------------------------------- a type with __del__
int g_del_calls;
bool g_del_alloc_failed;

sk_obj_t counting_del(sk_obj_t self) {
    g_del_calls++;
    // The heap is locked while finalisers run.
    g_del_alloc_failed = m_malloc_maybe(16) == nullptr;
    return sk_const_none;
}
SK_DEFINE_CONST_FUN_OBJ_1(counting_del_obj, counting_del);
const sk_rom_map_elem_t counting_locals_table[] = {{SK_ROM_QSTR(SK_QSTR___del__), SK_ROM_PTR(&counting_del_obj)}};
SK_DEFINE_CONST_DICT(counting_locals, counting_locals_table);
SK_DEFINE_CONST_OBJ_TYPE(counting_type, SK_QSTR_object, SK_TYPE_FLAG_NONE, locals_dict, &counting_locals);

sk_obj_t raising_del(sk_obj_t self) {
    g_del_calls++;
    nlr_raise(sk_obj_new_exception(&sk_type_ValueError));
}
SK_DEFINE_CONST_FUN_OBJ_1(raising_del_obj, raising_del);
const sk_rom_map_elem_t raising_locals_table[] = {{SK_ROM_QSTR(SK_QSTR___del__), SK_ROM_PTR(&raising_del_obj)}};
SK_DEFINE_CONST_DICT(raising_locals, raising_locals_table);
SK_DEFINE_CONST_OBJ_TYPE(raising_type, SK_QSTR_object, SK_TYPE_FLAG_NONE, locals_dict, &raising_locals);

bool live(const void *p) { return gc_nbytes(p) != 0; }

// A collection whose only extra roots are the given words: the machine stack is not
// scanned, so stale copies of pointers in dead frames cannot keep anything alive.
void collect_with_roots(std::vector<void *> roots = {}) {
    gc_collect_start();
    if (!roots.empty()) {
        gc_collect_root(roots.data(), roots.size());
    }
    gc_collect_end();
}

SK_NOINLINE void *new_with_finaliser(const sk_obj_type_t *type) {
    return sk_obj_malloc_with_finaliser_helper(sizeof(sk_obj_base_t) + 12, type);
}

// The heap alone, without runtime objects in it, so that block positions are predictable.
class GcTest : public SkTest {
protected:
    bool WithRuntime() const override { return false; }
    void SetUp() override {
        SkTest::SetUp();
        g_del_calls = 0;
        g_del_alloc_failed = false;
    }
};

class SmallHeapTest : public GcTest {
protected:
    size_t HeapSize() const override { return SK_DEFAULT_HEAP_SIZE; }
};

}  // namespace

// ---------------------------------------------------------------- reachability
TEST_F(GcTest, RootsKeepAllocationsAndWhatTheyReferToAlive) {
    void **parent = (void **)m_malloc(32);
    void *child = m_malloc(16);
    void *orphan = m_malloc(16);
    parent[3] = child;
    collect_with_roots({parent});
    EXPECT_TRUE(live(parent));
    EXPECT_TRUE(live(child));
    EXPECT_FALSE(live(orphan));
}

TEST_F(GcTest, InteriorAndUnalignedPointersDoNotKeepBlocksAlive) {
    uint8_t *a = (uint8_t *)m_malloc(64);  // 4 blocks
    uint8_t *b = (uint8_t *)m_malloc(16);
    collect_with_roots({a + 16, b + 4});
    EXPECT_FALSE(live(a));
    EXPECT_FALSE(live(b));
}

TEST_F(GcTest, NoScanContentsAreNotFollowed) {
    void **opaque = (void **)m_malloc_without_collect(16);
    void *target = m_malloc(16);
    opaque[0] = target;
    collect_with_roots({opaque});
    EXPECT_TRUE(live(opaque));
    EXPECT_FALSE(live(target));
}

TEST_F(GcTest, StateRootsAndPythonStackAreScanned) {
    void *via_state = m_malloc(16);
    void **frame = (void **)sk_pystack_alloc(8);
    void *via_pystack = m_malloc(16);
    frame[0] = via_pystack;
    SK_STATE_VM(sys_mutable)[0] = via_state;
    collect_with_roots();
    EXPECT_TRUE(live(via_state));
    EXPECT_TRUE(live(via_pystack));
    // Memory above pystack_cur is not a root.
    sk_pystack_free(frame);
    SK_STATE_VM(sys_mutable)[0] = nullptr;
    collect_with_roots();
    EXPECT_FALSE(live(via_state));
    EXPECT_FALSE(live(via_pystack));
}

TEST_F(GcTest, MachineStackAndRegistersAreScanned) {
    void *volatile on_stack = m_malloc(48);
    gc_collect();
    EXPECT_TRUE(live(on_stack));
}

// Each level holds a leaf and the next level: marking pushes both, so the stack of
// unexplored blocks grows by one per level and overflows after 64.
TEST_F(GcTest, DeepStructureIsFullyMarkedThroughOverflow) {
    const int depth = 300;
    std::vector<void **> levels;
    std::vector<void *> leaves;
    for (int i = 0; i < depth; i++) {
        void **level = (void **)m_malloc(16);
        void **leaf = (void **)m_malloc(16);
        level[0] = leaf;
        if (!levels.empty()) {
            levels.back()[1] = level;
        }
        levels.push_back(level);
        leaves.push_back(leaf);
    }
    // A wide block: children beyond the 64th stay marked but unexplored until the
    // overflow rescan, which must still reach their own children.
    void **wide = (void **)m_malloc(200 * sizeof(void *));
    std::vector<void *> grandchildren;
    for (int i = 0; i < 200; i++) {
        void **child = (void **)m_malloc(16);
        child[0] = m_malloc(16);
        grandchildren.push_back(child[0]);
        wide[i] = child;
    }
    collect_with_roots({levels.front(), wide});
    for (int i = 0; i < depth; i++) {
        ASSERT_TRUE(live(levels[i])) << "level " << i;
        ASSERT_TRUE(live(leaves[i])) << "leaf " << i;
    }
    for (int i = 0; i < 200; i++) {
        ASSERT_TRUE(live(wide[i])) << "child " << i;
        ASSERT_TRUE(live(grandchildren[i])) << "grandchild " << i;
    }
}

// ---------------------------------------------------------------- finalisers
TEST_F(GcTest, FinaliserRunsOnceWhenUnreachableWithTheHeapLocked) {
    void *kept = new_with_finaliser(&counting_type);
    new_with_finaliser(&counting_type);
    collect_with_roots({kept});
    EXPECT_EQ(g_del_calls, 1);
    EXPECT_TRUE(g_del_alloc_failed);
    EXPECT_TRUE(live(kept));
    collect_with_roots();
    EXPECT_EQ(g_del_calls, 2);
    collect_with_roots();
    EXPECT_EQ(g_del_calls, 2);
}

// The finaliser belongs to the allocation, not to its blocks: a plain object placed
// where a finalised one was freed or swept has none.
TEST_F(GcTest, BlocksOfAFinalisedObjectDoNotPassTheFinaliserOn) {
    void *freed = new_with_finaliser(&counting_type);
    m_free(freed);
    sk_obj_base_t *plain = (sk_obj_base_t *)sk_obj_malloc_helper(16, &counting_type);
    ASSERT_EQ((void *)plain, freed);
    collect_with_roots();
    EXPECT_EQ(g_del_calls, 0);

    void *swept = new_with_finaliser(&counting_type);
    collect_with_roots();
    EXPECT_EQ(g_del_calls, 1);
    plain = (sk_obj_base_t *)sk_obj_malloc_helper(16, &counting_type);
    ASSERT_EQ((void *)plain, swept);
    collect_with_roots();
    EXPECT_EQ(g_del_calls, 1);
}

TEST_F(GcTest, ObjectWithoutTypeIsNotFinalised) {
    // Allocated with a finaliser but not yet constructed: the header is still zero.
    m_malloc_with_finaliser(32);
    collect_with_roots();
    EXPECT_EQ(g_del_calls, 0);
}

TEST_F(GcTest, RaisingFinaliserIsContainedAndCollectionCompletes) {
    void *a = new_with_finaliser(&raising_type);
    void *b = new_with_finaliser(&raising_type);
    sk_obj_t exc = sk_protect([] { collect_with_roots(); });
    EXPECT_EQ(exc, SK_NO_OBJ);
    EXPECT_EQ(g_del_calls, 2);
    EXPECT_FALSE(live(a));
    EXPECT_FALSE(live(b));
    EXPECT_FALSE(gc_is_locked());
}

TEST_F(GcTest, ReallocMoveCarriesTheFinaliser) {
    void *obj = new_with_finaliser(&counting_type);
    void *blocker = m_malloc(16);  // forces the grow to move
    void *moved = m_realloc(obj, 256);
    ASSERT_NE(moved, obj);
    collect_with_roots({blocker});
    EXPECT_EQ(g_del_calls, 1);  // the moved copy, not the freed original
}

TEST_F(GcTest, DeinitRunsEveryFinaliser) {
    void *kept = new_with_finaliser(&counting_type);
    SK_STATE_VM(sys_mutable)[0] = kept;
    gc_deinit();
    EXPECT_EQ(g_del_calls, 1);
    EXPECT_FALSE(gc_alloc_possible());
    SK_STATE_VM(sys_mutable)[0] = nullptr;
    StartHeap();
}

// ---------------------------------------------------------------- allocation
TEST_F(GcTest, SizesRoundToBlocksAndZeroBytesIsNull) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(sk_protect([] { EXPECT_EQ(m_malloc(0), nullptr); }), SK_NO_OBJ);
    gc_info_t before, after;
    gc_info(&before);
    uint8_t *p = (uint8_t *)m_malloc(17);
    gc_info(&after);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(after.num_2block, before.num_2block + 1);
    EXPECT_EQ(after.used, before.used + 32);
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(p[i], 0) << "allocations come back zeroed";
    }
}

TEST_F(GcTest, ImpossibleSizesFailCleanly) {
    for (size_t n : {(size_t)0xFFFFFFF0u, (size_t)0x80000000u, (size_t)0x10000000u}) {
        EXPECT_EQ(m_malloc_maybe(n), nullptr) << n;
        EXPECT_EQ(exc_type(sk_protect([&] { m_malloc(n); })), &sk_type_MemoryError) << n;
    }
    void *p = m_malloc(16);
    EXPECT_EQ(m_realloc_maybe(p, 0xFFFFFFF0u, true), nullptr);
    EXPECT_TRUE(live(p)) << "a failed resize leaves the allocation";
    sk_map_t m;
    EXPECT_EQ(exc_type(sk_protect([&] { sk_map_init(&m, 0x20000001u); })), &sk_type_MemoryError);
}

TEST_F(GcTest, LockedHeapRefusesAllocationAndIgnoresFree) {
    void *p = m_malloc(16);
    gc_lock();
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    m_free(p);
    sk_obj_t exc = sk_protect([] { m_malloc(16); });
    gc_unlock();
    EXPECT_EQ(exc_type(exc), &sk_type_MemoryError);
    EXPECT_TRUE(live(p));
    m_free(p);
    EXPECT_FALSE(live(p));
}

TEST_F(GcTest, ReallocShrinksAndGrowsInPlace) {
    uint8_t *p = (uint8_t *)m_malloc(64);
    memset(p, 0xAB, 64);
    gc_info_t before, after;
    gc_info(&before);
    EXPECT_EQ(m_realloc(p, 16), p);
    gc_info(&after);
    EXPECT_EQ(gc_nbytes(p), 16u);
    EXPECT_EQ(after.free, before.free + 48) << "the tail blocks are free at once";
    EXPECT_EQ(m_realloc(p, 64), p);
    EXPECT_EQ(p[0], 0xAB);
    EXPECT_EQ(p[16], 0) << "grown bytes are zeroed";
    EXPECT_EQ(m_realloc(p, 60), p);  // same block count
}

TEST_F(GcTest, ReallocWithoutMoveFailsWhenBlocked) {
    uint8_t *p = (uint8_t *)m_malloc(16);
    void *blocker = m_malloc(16);
    p[0] = 7;
    EXPECT_EQ(m_realloc_maybe(p, 64, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 16u);
    uint8_t *q = (uint8_t *)m_realloc_maybe(p, 64, true);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(q[0], 7);
    EXPECT_FALSE(live(p));
    EXPECT_TRUE(live(blocker));
    EXPECT_EQ(m_realloc(q, 0), nullptr);
    EXPECT_FALSE(live(q));
}

TEST_F(GcTest, FreedSpaceIsReusedFirstFit) {
    void *a = m_malloc(16);
    void *b = m_malloc(16);
    m_malloc(16);
    m_free(a);
    m_free(b);
    EXPECT_EQ(m_malloc(32), a) << "the freed run is found again";
}

// A model of first fit over the areas in list order, block by block. The allocator's
// shortcuts (table words, hints kept per run length and area, the strided search for long
// runs) must place every allocation exactly where the plain first-fit search would.
namespace {
struct FirstFitModel {
    struct Area {
        sk_state_mem_area_t *area;
        std::vector<uint8_t> kind;  // 0 free, 1 head, 2 tail
    };
    std::vector<Area> areas;

    void Sync() {
        std::vector<Area> now;
        for (sk_state_mem_area_t *a = &sk_state_ctx.mem.area; a != nullptr; a = a->next) {
            Area m{a, std::vector<uint8_t>(a->gc_alloc_table_byte_len * 4, 0)};
            for (const Area &old : areas) {
                if (old.area == a) {
                    m = old;
                }
            }
            now.push_back(m);
        }
        areas = now;
    }
    // The first run of n free blocks: (area index, block), or false.
    bool Find(size_t n, size_t *ai, size_t *block) const {
        for (size_t i = 0; i < areas.size(); i++) {
            size_t run = 0;
            for (size_t b = 0; b < areas[i].kind.size(); b++) {
                run = areas[i].kind[b] == 0 ? run + 1 : 0;
                if (run == n) {
                    *ai = i;
                    *block = b + 1 - n;
                    return true;
                }
            }
        }
        return false;
    }
    void Set(size_t ai, size_t block, size_t n) {
        for (size_t b = block; b < block + n; b++) {
            areas[ai].kind[b] = b == block ? 1 : 2;
        }
    }
    void Clear(size_t ai, size_t block, size_t n) {
        for (size_t b = block; b < block + n; b++) {
            areas[ai].kind[b] = 0;
        }
    }
    bool Free(size_t ai, size_t from, size_t n) const {
        for (size_t b = from; b < from + n; b++) {
            if (b >= areas[ai].kind.size() || areas[ai].kind[b] != 0) {
                return false;
            }
        }
        return true;
    }
    void *Ptr(size_t ai, size_t block) const { return areas[ai].area->gc_pool_start + 16 * block; }
};

struct Live {
    uint32_t *ptr;
    size_t area;
    size_t block;
    size_t n;
    uint32_t tag;
};

// Mostly small allocations with some long ones, or sizes around one and two table
// words of blocks (15 to 50), where runs begin and end inside words.
size_t RandomSize(std::mt19937 &rng, bool around_words) {
    if (around_words) {
        return rng() % 4 == 0 ? 1 + rng() % 4 : 14 + rng() % 37;
    }
    switch (rng() % 8) {
        case 0: case 1: case 2: case 3: return 1;
        case 4: case 5: return 2 + rng() % 7;
        case 6: return 9 + rng() % 32;
        default: return 41 + rng() % 160;
    }
}

// One run of random allocations, frees and reallocs, checked against the model.
void CheckFirstFit(unsigned seed, bool around_words) {
    FirstFitModel model;
    model.Sync();
    std::vector<Live> live_set;
    std::mt19937 rng(seed);
    uint32_t next_tag = 1;
    size_t placed = 0;
    for (int op = 0; op < 30000; op++) {
        unsigned what = rng() % 20;
        if (op % 3000 == 2999) {
            // A third of the allocations lose their root and are swept; an added area left
            // empty goes back to the port. The table must then be exactly the model's.
            std::vector<void *> roots;
            std::vector<Live> kept;
            for (const Live &l : live_set) {
                if (rng() % 3 == 0) {
                    model.Clear(l.area, l.block, l.n);
                } else {
                    roots.push_back(l.ptr);
                    kept.push_back(l);
                }
            }
            live_set = kept;
            collect_with_roots(roots);
            model.Sync();
            for (Live &l : live_set) {
                l.area = 0;
                while (model.areas[l.area].area != gc_get_ptr_area(l.ptr)) {
                    l.area++;
                }
            }
            for (const FirstFitModel::Area &m : model.areas) {
                for (size_t b = 0; b < m.kind.size(); b++) {
                    unsigned kind = (m.area->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
                    ASSERT_EQ(kind, m.kind[b]) << "block " << b << " after the sweep";
                }
            }
        } else if (what < 11 || live_set.empty()) {
            size_t n = RandomSize(rng, around_words);
            size_t ai, block;
            if (!model.Find(n, &ai, &block)) {
                continue;  // would collect or grow: outside what the model follows
            }
            uint32_t *p = (uint32_t *)m_malloc(n * 16);
            ASSERT_EQ(p, model.Ptr(ai, block)) << "op " << op << ": " << n << " blocks";
            model.Set(ai, block, n);
            p[0] = next_tag << 1 | 1;  // never looks like a pointer
            live_set.push_back({p, ai, block, n, next_tag++});
            placed++;
        } else if (what < 16) {
            size_t i = rng() % live_set.size();
            Live l = live_set[i];
            live_set[i] = live_set.back();
            live_set.pop_back();
            m_free(l.ptr);
            model.Clear(l.area, l.block, l.n);
        } else {
            Live &l = live_set[rng() % live_set.size()];
            size_t n = what == 16 ? 1 + rng() % l.n : RandomSize(rng, around_words) + l.n;
            size_t ai = l.area, block = l.block;
            if (n > l.n && !model.Free(l.area, l.block + l.n, n - l.n) && !model.Find(n, &ai, &block)) {
                continue;
            }
            uint32_t *p = (uint32_t *)m_realloc(l.ptr, n * 16);
            ASSERT_EQ(p, model.Ptr(ai, block)) << "op " << op << ": " << l.n << " -> " << n << " blocks";
            ASSERT_EQ(p[0], l.tag << 1 | 1) << "contents moved with the allocation";
            model.Clear(l.area, l.block, l.n);
            model.Set(ai, block, n);
            l = {p, ai, block, n, l.tag};
        }
    }
    EXPECT_GT(placed, 5000u) << "most requests were placed";
    size_t used = 0;
    for (const Live &l : live_set) {
        ASSERT_EQ(gc_nbytes(l.ptr), l.n * 16);
        used += l.n * 16;
    }
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, used);
    for (const Live &l : live_set) {
        m_free(l.ptr);
    }
}
}  // namespace

TEST_F(GcTest, AllocationIsFirstFitAcrossAreasThroughFreesReallocsAndCollections) {
    // Three areas of different sizes, so searches cross areas and hints are per area.
    for (size_t size : {32 * 1024, 16 * 1024}) {
        void *mem = port_malloc(size, false);
        ASSERT_NE(mem, nullptr);
        gc_add(mem, (uint8_t *)mem + size);
    }
    // Pointers are told apart by area up to the edges of each pool.
    for (sk_state_mem_area_t *a = &sk_state_ctx.mem.area; a != nullptr; a = a->next) {
        EXPECT_EQ(gc_get_ptr_area(a->gc_pool_start), a);
        EXPECT_EQ(gc_get_ptr_area(a->gc_pool_end - 16), a);
        EXPECT_NE(gc_get_ptr_area(a->gc_pool_start - 16), a);
        EXPECT_NE(gc_get_ptr_area(a->gc_pool_end), a);
        EXPECT_FALSE(gc_ptr_on_heap(a->gc_alloc_table_start));
    }
    for (unsigned seed : {1u, 2u, 3u}) {
        for (bool around_words : {false, true}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (around_words ? ", sizes around words" : ""));
            CheckFirstFit(seed, around_words);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// Long requests look at every m-th table word for a wholly free one. Here a run one block
// too short ends in some word, one used block, then a run that fits exactly, at every
// offset within a word: the fit must be found wherever its whole words fall.
TEST_F(GcTest, LongRequestsFindRunsAtEveryOffsetWithinATableWord) {
    const size_t total = sk_state_ctx.mem.area.gc_alloc_table_byte_len * 4;
    for (size_t n : {31u, 46u, 47u, 62u, 78u, 200u}) {
        for (size_t offset = 0; offset < 16; offset++) {
            std::vector<void *> blocks(total);
            for (size_t b = 0; b < total; b++) {
                blocks[b] = m_malloc(16);
                ASSERT_EQ(blocks[b], sk_state_ctx.mem.area.gc_pool_start + 16 * b);
            }
            size_t short_run = 16 * 5 + offset;
            size_t fit = short_run + n;  // block short_run + n - 1 stays in use
            for (size_t b = short_run; b < fit - 1; b++) {
                m_free(blocks[b]);
            }
            for (size_t b = fit; b < fit + n; b++) {
                m_free(blocks[b]);
            }
            EXPECT_EQ(m_malloc(16 * n), blocks[fit]) << n << " blocks at offset " << offset;
            EXPECT_EQ(m_malloc(16 * (n - 1)), blocks[short_run]) << n << " blocks at offset " << offset;
            collect_with_roots();
        }
    }
}

// More areas than the allocator keeps hints or a directory for: pointers into every
// one are still found, and an object in the last keeps what it refers to alive.
TEST_F(GcTest, PointersIntoEveryOneOfManyAreasAreFound) {
    std::vector<sk_state_mem_area_t *> added;
    for (int i = 0; i < 40; i++) {
        void *mem = port_malloc(4096, false);
        ASSERT_NE(mem, nullptr);
        gc_add(mem, (uint8_t *)mem + 4096);
        added.push_back((sk_state_mem_area_t *)mem);
    }
    for (sk_state_mem_area_t *a : added) {
        EXPECT_EQ(gc_get_ptr_area(a->gc_pool_start + 16), a);
        EXPECT_NE(gc_get_ptr_area(a->gc_pool_end), a);
    }
    // Fill the first area so that allocations go to the added ones, in order.
    void *filler;
    do {
        filler = m_malloc_maybe(16);
    } while (gc_get_ptr_area(filler) == &sk_state_ctx.mem.area);
    std::vector<void **> chain;
    while (chain.empty() || gc_get_ptr_area(chain.back()) != added.back()) {
        void **p = (void **)m_malloc_maybe(1024);
        ASSERT_NE(p, nullptr);
        if (!chain.empty()) {
            p[0] = chain.back();
        }
        chain.push_back(p);
    }
    collect_with_roots({chain.back()});
    for (void **p : chain) {
        ASSERT_TRUE(live(p)) << "reached through the chain";
    }
}

TEST_F(SmallHeapTest, GarbageIsReclaimedBeforeTheHeapGrows) {
    gc_info_t start;
    gc_info(&start);
    // Far more than the heap holds, none of it kept: collections make room each time.
    for (size_t total = 0; total < 8 * start.total; total += 256) {
        ASSERT_NE(m_malloc_maybe(256), nullptr);
    }
    gc_info_t end;
    gc_info(&end);
    EXPECT_EQ(end.total, start.total);
}

TEST_F(GcTest, FreeOfNonHeapPointerIsFatal) {
    static int not_heap;
    EXPECT_DEATH(m_free(&not_heap), "");
}

// ---------------------------------------------------------------- growth
TEST_F(SmallHeapTest, HeapGrowsAndReturnsEmptyAreas) {
    gc_info_t start;
    gc_info(&start);
    void *big = m_malloc(2 * SK_DEFAULT_HEAP_SIZE);
    gc_info_t grown;
    gc_info(&grown);
    EXPECT_GT(grown.total, start.total + 2 * SK_DEFAULT_HEAP_SIZE - 1);
    EXPECT_TRUE(gc_ptr_on_heap(big));
    EXPECT_NE(gc_get_ptr_area(big), &sk_state_ctx.mem.area);

    collect_with_roots({big});
    gc_info(&grown);
    EXPECT_GT(grown.total, start.total) << "an area in use stays";

    collect_with_roots();
    gc_info_t shrunk;
    gc_info(&shrunk);
    EXPECT_EQ(shrunk.total, start.total) << "the empty area went back to the port";
    EXPECT_EQ(shrunk.max_new_split, gc_get_max_new_split());
    EXPECT_FALSE(gc_ptr_on_heap(big));
}

// A heap nearly full of live data grows before collecting again, by half: the garbage
// of a few allocations does not make a collection worth it, nor the heap's memory double.
TEST_F(SmallHeapTest, NearlyFullOfLiveDataGrowsByHalf) {
    gc_info_t start;
    gc_info(&start);
    size_t n = start.free * 9 / 10 / 64;
    void **kept = (void **)sk_pystack_alloc(n * sizeof(void *));  // roots: the Python stack
    for (size_t i = 0; i < n; i++) {
        kept[i] = m_malloc(64);
    }
    gc_info_t before = start;
    gc_info_t after = start;
    for (int i = 0; i < 10000 && after.total == start.total; i++) {
        before = after;
        ASSERT_NE(m_malloc_maybe(64), nullptr);  // garbage
        gc_info(&after);
    }
    ASSERT_GT(after.total, start.total) << "the heap never grew";
    double ratio = (double)after.total / (double)start.total;
    EXPECT_GT(ratio, 1.3);
    EXPECT_LT(ratio, 1.7);
    for (size_t i = 0; i < n; i++) {
        ASSERT_TRUE(live(kept[i]));
    }
    sk_pystack_free(kept);
}

TEST_F(SmallHeapTest, DisabledCollectionGrowsInsteadOfCollecting) {
    gc_info_t info;
    gc_info(&info);
    std::vector<void *> garbage;
    for (size_t n = 0; n < info.free / 64; n++) {
        void *p = m_malloc_maybe(64);
        if (p == nullptr) {
            break;
        }
        garbage.push_back(p);
    }
    SK_STATE_MEM(gc_auto_collect_enabled) = 0;
    void *more = m_malloc(1024);
    SK_STATE_MEM(gc_auto_collect_enabled) = 1;
    EXPECT_NE(gc_get_ptr_area(more), &sk_state_ctx.mem.area);
    for (void *p : garbage) {
        ASSERT_TRUE(live(p)) << "nothing was collected";
    }
}

// ---------------------------------------------------------------- layout
TEST_F(GcTest, AreaLayoutAndHeapSizeAccounting) {
    // An added area keeps its record at the start; the pool ends exactly at the end.
    alignas(16) static uint8_t region[8192];
    sk_state_mem_area_t *area = (sk_state_mem_area_t *)region;
    gc_add(region, region + sizeof(region));
    EXPECT_EQ(area->gc_pool_end, region + sizeof(region));
    size_t pool_blocks = (area->gc_pool_end - area->gc_pool_start) / 16;
    size_t t = sizeof(region) - sizeof(sk_state_mem_area_t);
    EXPECT_EQ(area->gc_alloc_table_byte_len, ((t - 1) * 8) / 528);
    EXPECT_EQ(pool_blocks, area->gc_alloc_table_byte_len * 4);
    // Unlink it again by hand; it was never the port's.
    sk_state_mem_area_t *prev = &sk_state_ctx.mem.area;
    while (prev->next != area) {
        prev = prev->next;
    }
    prev->next = area->next;

    // compute_heap_size(n) is always enough for an area of n blocks.
    for (size_t n : {1u, 4u, 17u, 496u, 1024u, 4099u}) {
        size_t size = compute_heap_size(n);
        size_t usable = size - sizeof(sk_state_mem_area_t) - 8;  // worst-case alignment loss
        EXPECT_GE(((usable - 1) * 8) / 528 * 4, n) << n;
    }
}

TEST_F(GcTest, GcModuleReportsAndSwitchesAutomaticCollection) {
    sk_map_t *globals = &sk_module_gc.globals->map;
    auto call = [&](qstr name) {
        sk_map_elem_t *e = sk_map_lookup(globals, SK_OBJ_NEW_QSTR(name), SK_MAP_LOOKUP);
        EXPECT_NE(e, nullptr);
        return ((const sk_obj_fun_builtin_fixed_t *)e->value)->fun._0();
    };
    EXPECT_EQ(globals->table[0].key, SK_OBJ_NEW_QSTR(SK_QSTR___name__));
    EXPECT_EQ(call(qstr_from_str("isenabled")), sk_const_true);
    EXPECT_EQ(call(qstr_from_str("disable")), sk_const_none);
    EXPECT_EQ(call(qstr_from_str("isenabled")), sk_const_false);
    call(qstr_from_str("enable"));
    EXPECT_EQ(call(qstr_from_str("isenabled")), sk_const_true);

    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(sk_obj_get_int(call(qstr_from_str("mem_alloc"))), (sk_int_t)info.used);
    EXPECT_EQ(sk_obj_get_int(call(qstr_from_str("mem_free"))), (sk_int_t)(info.free + info.max_new_split));
    EXPECT_EQ(call(qstr_from_str("collect")), sk_const_none);
}

// The heap walk sees every allocation once, with its size in whole blocks and its scan
// bit, and nothing that was freed.
TEST_F(GcTest, WalkReportsEachAllocation) {
    void *a = gc_alloc(16, 0);
    void *b = gc_alloc(40, GC_ALLOC_FLAG_NO_SCAN);
    void *c = gc_alloc(5000, 0);
    void *d = gc_alloc(16, 0);
    gc_free(d);
    struct seen_t {
        void *ptr;
        size_t bytes;
        bool scanned;
    };
    std::vector<seen_t> seen;
    gc_walk_allocations(
        [](void *ctx, void *ptr, size_t n_bytes, bool scanned) {
            ((std::vector<seen_t> *)ctx)->push_back({ptr, n_bytes, scanned});
        },
        &seen);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].ptr, a);
    EXPECT_EQ(seen[0].bytes, 16u);
    EXPECT_TRUE(seen[0].scanned);
    EXPECT_EQ(seen[1].ptr, b);
    EXPECT_EQ(seen[1].bytes, 48u);
    EXPECT_FALSE(seen[1].scanned);
    EXPECT_EQ(seen[2].ptr, c);
    EXPECT_EQ(seen[2].bytes, 5008u);
    EXPECT_TRUE(seen[2].scanned);
}

// Clearing the unused machine stack: words left below the caller by finished calls are
// gone afterwards (a later frame made there would otherwise show them to the collector).
SK_NOINLINE void fill_dead_stack(uint32_t v) {
    uint32_t words[512];
    for (size_t i = 0; i < 512; i++) {
        words[i] = v;
    }
    __asm__ volatile("" : : "r"(words) : "memory");
}
SK_NOINLINE size_t count_dead_stack(uint32_t v) {
    uint32_t words[512];
    uint32_t *p = words;  // deliberately not written: what the last call left there
    __asm__ volatile("" : "+r"(p) : : "memory");
    size_t n = 0;
    for (size_t i = 0; i < 512; i++) {
        n += p[i] == v;
    }
    return n;
}

TEST_F(GcTest, ClearingTheDeadStack) {
    const uint32_t mark = 0x6B1D5EA1u;
    fill_dead_stack(mark);
    if (count_dead_stack(mark) < 256) {
        GTEST_SKIP() << "frames of successive calls do not overlap in this build";
    }
    fill_dead_stack(mark);
    sk_cstack_clear_below();
    // All but the few words of the clearing call's own frame, just below this one.
    EXPECT_LE(count_dead_stack(mark), 32u);
}
