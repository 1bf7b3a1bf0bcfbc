// Non-local return and jump callbacks, the Python stack, the machine-stack guard and
// pending events.
#include <vector>

#include "sk_fixture.h"

namespace {

// Exercises the per-thread state behind raising: the chain of nlr buffers, the chain of jump
// callbacks, the pystack pointer, the machine-stack limit and the pending exception. A jump lands
// in the newest buffer, and on the way callbacks registered after that buffer run and the pystack
// goes back to where it was. The tests read the thread state directly to check that each chain is
// restored, so a test that leaves a buffer, callback or block behind would upset its own later
// checks.
class NlrTest : public SkTest {};

// Filled by record_tag in the order callbacks run; a test clears it before use because it outlives
// the test.
std::vector<int> g_order;

struct tagged_node {
    nlr_jump_callback_node_t node;  // first: the chain links the record's start
    int tag;
};

void record_tag(nlr_jump_callback_node_t *node) { g_order.push_back(((tagged_node *)node)->tag); }

// Compared only as a pointer and never dereferenced; it must differ from SK_NO_OBJ, which
// sk_protect gives when nothing was raised.
void *const kRaised = (void *)0x1230;

// raise_deep(1) registers tags 1, 2 and 3 in nested frames, then the third jumps. The pops after
// the recursion are skipped, so the jump itself must unlink the nodes before their frames die.
SK_NOINLINE void raise_deep(int depth) {
    if (depth > 10) {
        return;  // not reached: depth 3 raises
    }
    tagged_node n;
    n.tag = depth;
    nlr_push_jump_callback(&n.node, record_tag);
    if (depth < 3) {
        raise_deep(depth + 1);
    } else {
        nlr_jump(kRaised);
    }
    nlr_pop_jump_callback(false);
}

// Protects a call that registers callbacks in deeper frames and raises.
SK_NOINLINE void *catch_deep(void) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when first called and nonzero when a jump lands here, so the value is
    // read only on the second path.
    if (nlr_push(&nlr) == 0) {
        raise_deep(1);
        nlr_pop();
        return nullptr;
    }
    return nlr.ret_val;
}

}  // namespace

TEST_F(NlrTest, JumpDeliversValueToInnermostBufferAndUnlinksIt) {
    nlr_buf_t outer;
    // Volatile because it changes between nlr_push and the jump back; an ordinary local could come
    // back with a stale value.
    volatile int stage = 0;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            EXPECT_EQ(SK_STATE_THREAD(nlr_top), &inner);
            nlr_jump((void *)0x10);
        } else {
            stage = 1;
            EXPECT_EQ(inner.ret_val, (void *)0x10);
            EXPECT_EQ(SK_STATE_THREAD(nlr_top), &outer);
            nlr_jump((void *)0x20);  // re-raise to the outer buffer
        }
    } else {
        EXPECT_EQ(stage, 1);
        EXPECT_EQ(outer.ret_val, (void *)0x20);
        EXPECT_EQ(SK_STATE_THREAD(nlr_top), nullptr);
        stage = 2;
    }
    EXPECT_EQ(stage, 2);

    // The normal path: push then pop leaves the chain as it was.
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        nlr_pop();
    }
    EXPECT_EQ(SK_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(NlrTest, JumpCallbacksOfUnwoundFramesRunNewestFirst) {
    g_order.clear();
    tagged_node outside;
    outside.tag = 0;
    // Registered before catch_deep pushes its buffer, so the jump must leave this node linked.
    nlr_push_jump_callback(&outside.node, record_tag);
    EXPECT_EQ(catch_deep(), kRaised);
    EXPECT_EQ(g_order, (std::vector<int>{3, 2, 1})) << "only frames deeper than the buffer";
    EXPECT_EQ(SK_STATE_THREAD(nlr_jump_callback_top), &outside.node);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(g_order, (std::vector<int>{3, 2, 1, 0})) << "popping with run calls it on the normal path";
    EXPECT_EQ(SK_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(NlrTest, JumpRollsBackThePythonStack) {
    uint8_t *before = SK_STATE_THREAD(pystack_cur);
    sk_obj_t exc = sk_protect([] {
        sk_pystack_alloc(100);
        sk_pystack_alloc(100);
        nlr_jump(kRaised);
    });
    EXPECT_EQ(exc, kRaised);
    EXPECT_EQ(SK_STATE_THREAD(pystack_cur), before);
}

TEST_F(NlrTest, PystackRoundsToEightAndGrowsInPlace) {
    uint8_t *start = SK_STATE_THREAD(pystack_cur);
    uint8_t *p = (uint8_t *)sk_pystack_alloc(1);
    EXPECT_EQ(p, start);
    EXPECT_EQ(sk_pystack_usage(), 8u);
    // 1 rounds to 8 and 9 rounds to 16, which makes 24 in use.
    uint8_t *q = (uint8_t *)sk_pystack_alloc(9);
    EXPECT_EQ(q, start + 8);
    EXPECT_EQ(sk_pystack_usage(), 24u);
    q[0] = 42;
    sk_pystack_free(q);
    uint8_t *r = (uint8_t *)sk_pystack_alloc(64);
    EXPECT_EQ(r, q) << "re-allocating after freeing the newest block keeps its address";
    EXPECT_EQ(r[0], 42) << "and its contents";
    // Freeing the older block also releases everything allocated above it.
    sk_pystack_free(p);
    EXPECT_EQ(sk_pystack_usage(), 0u);
    EXPECT_EQ(sk_pystack_alloc(0), start);
    EXPECT_EQ(sk_pystack_usage(), 0u);
}

TEST_F(NlrTest, PystackExhaustedRaisesAndChangesNothing) {
    size_t limit = sk_pystack_limit();
    void *all = nullptr;
    // Leaves exactly 8 bytes, given that the test starts with an empty pystack.
    EXPECT_EQ(sk_protect([&] { all = sk_pystack_alloc(limit - 8); }), SK_NO_OBJ);
    uint8_t *cur = SK_STATE_THREAD(pystack_cur);
    EXPECT_EQ(sk_protect([] { sk_pystack_alloc(8); }), SK_NO_OBJ) << "filling it exactly is fine";
    sk_pystack_free(cur);
    // 9 rounds up to 16 and no longer fits in 8. The largest value would wrap to 0 if rounded in
    // 32 bits, and must still raise.
    for (size_t n : {9u, 16u, 0xFFFFFFFFu}) {
        sk_obj_t exc = sk_protect([&] { sk_pystack_alloc(n); });
        ASSERT_EQ(exc_type(exc), &sk_type_RuntimeError) << n;
        sk_obj_exception_t *e = (sk_obj_exception_t *)exc;
        ASSERT_EQ(e->args->len, 1u);
        EXPECT_EQ(e->args->items[0], SK_OBJ_NEW_QSTR(SK_QSTR_pystack_space_exhausted));
        EXPECT_STREQ(qstr_str(SK_QSTR_pystack_space_exhausted), "pystack exhausted");
        EXPECT_EQ(SK_STATE_THREAD(pystack_cur), cur);
    }
    sk_pystack_free(all);
}

TEST_F(NlrTest, PystackFreeAboveCurrentIsFatal) {
    uint8_t *p = (uint8_t *)sk_pystack_alloc(16);
    sk_pystack_free(p);
    // The current pointer is back at p, so p + 8 is above it. The death check runs in a child
    // process, leaving this one's state alone.
    EXPECT_DEATH(sk_pystack_free(p + 8), "");
    EXPECT_DEATH(sk_pystack_free(SK_STATE_THREAD(pystack_start) - 8), "");
}

SK_NOINLINE static int recurse_until_limit(int depth) {
    // Makes each frame at least 256 bytes; reading it after the call keeps the recursion from
    // becoming a loop.
    volatile char pad[256];
    pad[0] = (char)depth;
    sk_cstack_check();
    if (depth > 1000000) {
        return 0;  // never reached: the guard raises first
    }
    return recurse_until_limit(depth + 1) + pad[0];
}

TEST_F(NlrTest, MachineStackGuardRaisesRuntimeError) {
    EXPECT_GT(sk_stack_usage(), 0u);
    size_t saved = SK_STATE_THREAD(stack_limit);
    // Relative to the present depth: 32 KiB allows at most 128 such frames, far below the depth
    // cut-off.
    sk_stack_set_limit(sk_stack_usage() + 32 * 1024);
    sk_obj_t exc = sk_protect([] { recurse_until_limit(0); });
    sk_stack_set_limit(saved);
    EXPECT_EQ(exc_type(exc), &sk_type_RuntimeError);
    EXPECT_EQ(sk_protect([] { sk_cstack_check(); }), SK_NO_OBJ);
}

TEST_F(NlrTest, KeyboardInterruptIsPendingUntilTaken) {
    SK_STATE_VM(sk_kbd_exception).base.type = &sk_type_KeyboardInterrupt;
    EXPECT_FALSE(sk_hal_is_interrupted());
    sk_sched_keyboard_interrupt();
    EXPECT_TRUE(sk_hal_is_interrupted());
    EXPECT_EQ(SK_STATE_VM(sk_kbd_exception).traceback, &sk_const_empty_traceback_obj);

    sk_handle_pending_internal(SK_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_TRUE(sk_hal_is_interrupted()) << "callbacks only leaves the exception";

    sk_obj_t exc = sk_protect([] { sk_handle_pending(true); });
    EXPECT_EQ(exc, SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_kbd_exception)));
    EXPECT_FALSE(sk_hal_is_interrupted()) << "taken once";
    EXPECT_EQ(sk_protect([] { sk_handle_pending(true); }), SK_NO_OBJ);

    sk_sched_keyboard_interrupt();
    EXPECT_EQ(sk_protect([] { sk_handle_pending(false); }), SK_NO_OBJ) << "cleared, not raised";
    EXPECT_FALSE(sk_hal_is_interrupted());
}
