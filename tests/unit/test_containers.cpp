// Containers through their native interface: lists (growth, slicing, slice
// assignment, sort and its safety), tuples, ranges, slices, dicts and sets.
#include "vm_helpers.h"
#include "py/objlist.h"
#include "py/objrange.h"
#include "py/objdict.h"

namespace {

using namespace vm_test;

// Drives the VM's container objects straight from C++ and checks results as object handles, repr
// text, raw list fields or the name of the raised exception type. EXPECT_EQ on two objects
// compares handles, so it proves identity for heap objects and value for small ints; equality by
// contents goes through sk_obj_equal or a binary operator. Many tests reuse one container from
// check to check, so the order of statements matters: each expected value depends on the mutations
// above it. The key functions and the liar object are compiled in here because a sort calls them
// back in the middle of its work.
class Containers : public Interp {
  protected:
    // The cast checks nothing, so pass list objects only. It exposes alloc, len and items, which
    // repr cannot show.
    sk_obj_list_t *L(sk_obj_t o) { return (sk_obj_list_t *)SK_OBJ_TO_PTR(o); }
    sk_obj_t list(std::initializer_list<sk_obj_t> items) { return eq_list(items); }
    // The sentinel as third argument asks for a read. The same entry point stores when given a
    // value and deletes when given SK_NO_OBJ, and the tests below use all three forms.
    sk_obj_t sub(sk_obj_t o, sk_obj_t index) { return sk_obj_subscr(o, index, SK_SENTINEL_OBJ); }
    sk_obj_t slice(sk_obj_t a, sk_obj_t b, sk_obj_t c = sk_const_none) { return sk_obj_new_slice(a, b, c); }
};

// Capacity steps from 4 to 8 and back to 4. Shrinking waits until fewer than half of the slots are
// used, so a list hovering around a boundary does not reallocate on each append and pop.
TEST_F(Containers, ListGrowthAndShrink) {
    sk_obj_t l = sk_obj_new_list(0, nullptr);
    sk_obj_list_append(l, I(1));
    EXPECT_EQ(L(l)->alloc, 4u);
    // Items 2 to 4 fill the first four slots; the fifth no longer fits and doubles the allocation.
    for (int i = 2; i <= 5; ++i) {
        sk_obj_list_append(l, I(i));
    }
    EXPECT_EQ(L(l)->alloc, 8u);
    sk_obj_list_pop(l, SK_NO_OBJ);
    EXPECT_EQ(L(l)->alloc, 8u);  // 4 of 8: not yet below half
    // Leaves 3 items in 8 slots, which is below half, so the allocation halves.
    sk_obj_list_pop(l, SK_NO_OBJ);
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_EQ(repr(l), "[1, 2, 3]");
    // Slots past len must hold SK_NO_OBJ, so that a popped object does not stay referenced from
    // the array. Here that is slot 3 alone: len is 3 and alloc is 4.
    for (size_t i = L(l)->len; i < L(l)->alloc; ++i) {
        EXPECT_EQ(L(l)->items[i], SK_NO_OBJ) << "tail slot " << i;
    }
    EXPECT_EQ(raised_type([&] { sk_obj_list_pop(sk_obj_new_list(0, nullptr), SK_NO_OBJ); }), "IndexError");
}

TEST_F(Containers, ListInsertRemoveIndex) {
    sk_obj_t x = list({I(1), I(2), I(3)});
    // Insert clamps positions instead of raising: -10 becomes 0 and 100 becomes the end. -1 means
    // before the last item, so 9 lands between 3 and 4.
    sk_obj_list_insert(x, I(-10), I(0));
    sk_obj_list_insert(x, I(100), I(4));
    sk_obj_list_insert(x, I(-1), I(9));
    EXPECT_EQ(repr(x), "[0, 1, 2, 3, 9, 4]");
    sk_obj_list_remove(x, I(9));
    EXPECT_EQ(repr(x), "[0, 1, 2, 3, 4]");
    EXPECT_EQ(raised_type([&] { sk_obj_list_remove(x, I(7)); }), "ValueError");
    EXPECT_EQ(call(x, "index", {I(3)}), I(3));
    // The second argument is where the search starts. The value 1 sits at position 1, before start
    // 2, so it is not found.
    EXPECT_EQ(raised_type([&] { call(x, "index", {I(1), I(2)}); }), "ValueError");
    // Start -2 counts from the end and becomes 3 in this list of five. The result is still a
    // position in the whole list, not one relative to the start.
    EXPECT_EQ(call(x, "index", {I(4), I(-2)}), I(4));
}

TEST_F(Containers, ListSubscriptsAndSlices) {
    sk_obj_t a = list({I(0), I(1), I(2), I(3)});
    EXPECT_EQ(sub(a, I(-1)), I(3));
    EXPECT_EQ(raised_type([&] { sub(a, I(4)); }), "IndexError");
    // With a negative step the omitted bounds swap ends: the walk starts at index 3 and runs
    // through index 0.
    EXPECT_EQ(repr(sub(a, slice(sk_const_none, sk_const_none, I(-1)))), "[3, 2, 1, 0]");
    EXPECT_EQ(repr(sub(a, slice(I(3), I(1), I(-1)))), "[3, 2]");
    EXPECT_EQ(repr(sub(a, slice(I(1), I(-1)))), "[1, 2]");
    // Bounds that the step cannot connect give an empty list, not an error.
    EXPECT_EQ(repr(sub(a, slice(I(3), I(1)))), "[]");
    // Start 5 is clamped to the last index, 3. Stepping by -2 visits 3 and 1, and stop 0 is
    // exclusive.
    EXPECT_EQ(repr(sub(a, slice(I(5), I(0), I(-2)))), "[3, 1]");
    EXPECT_EQ(raised_type([&] { sub(a, slice(I(0), I(1), I(0))); }), "ValueError");
}

TEST_F(Containers, ListSliceAssignment) {
    // Each case starts from a new [0, 1, 2, 3]. In order they shrink the list, grow it, empty it,
    // append at the end, and clamp out-of-range bounds: -1 becomes 3 and 100 becomes 4, so only
    // the last item goes.
    struct {
        std::initializer_list<int> start_stop;
        std::initializer_list<int> value;
        const char *want;
    } cases[] = {
        {{1, 3}, {9}, "[0, 9, 3]"},
        {{1, 2}, {7, 8, 9}, "[0, 7, 8, 9, 2, 3]"},
        {{0, 4}, {}, "[]"},
        {{4, 4}, {5, 6}, "[0, 1, 2, 3, 5, 6]"},
        {{-1, 100}, {}, "[0, 1, 2]"},
    };
    for (auto &c : cases) {
        sk_obj_t a = list({I(0), I(1), I(2), I(3)});
        sk_obj_t v = sk_obj_new_list(0, nullptr);
        for (int x : c.value) {
            sk_obj_list_append(v, I(x));
        }
        sk_obj_subscr(a, slice(I(c.start_stop.begin()[0]), I(c.start_stop.begin()[1])), v);
        EXPECT_EQ(repr(a), c.want);
        // Slots given up by a shorter replacement must be cleared just as after a pop; spare slots
        // gained by growth must be empty too.
        for (size_t i = L(a)->len; i < L(a)->alloc; ++i) {
            EXPECT_EQ(L(a)->items[i], SK_NO_OBJ);
        }
    }
    // assigning a list into itself copies the source first
    sk_obj_t a = list({I(0), I(1), I(2)});
    // Only the 1 is replaced, by all of [0, 1, 2], giving 0, then 0 1 2, then 2. Reading the
    // source while its tail moves would pick up shifted items.
    sk_obj_subscr(a, slice(I(1), I(2)), a);
    EXPECT_EQ(repr(a), "[0, 0, 1, 2, 2]");
    // any iterable on the right; extended slices are refused
    sk_obj_subscr(a, slice(I(0), I(5)), sk_obj_new_range(0, 3, 1));
    EXPECT_EQ(repr(a), "[0, 1, 2]");
    // The step of 2 selects items 0 and 2, and the right side also has two items, so the refusal
    // comes from the step and not from a length mismatch.
    EXPECT_EQ(raised_type([&] { sk_obj_subscr(a, slice(sk_const_none, sk_const_none, I(2)), list({I(1), I(1)})); }),
              "NotImplementedError");
    // SK_NO_OBJ as the value turns the store into a deletion, for slices here and for a single
    // index below.
    sk_obj_subscr(a, slice(I(1), sk_const_none), SK_NO_OBJ);
    EXPECT_EQ(repr(a), "[0]");
    sk_obj_subscr(a, I(0), SK_NO_OBJ);
    EXPECT_EQ(repr(a), "[]");
}

TEST_F(Containers, ListOperators) {
    sk_obj_t a = list({I(1), I(2)});
    // A list never equals a tuple here, even with the same items.
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_EQUAL, a, tuple({I(1), I(2)})), sk_const_false);
    // All shared items are equal, so the shorter list orders first.
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, a, list({I(1), I(2), I(0)})), sk_const_true);
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_MORE_EQUAL, a, list({I(1), I(2)})), sk_const_true);
    // A negative repeat count behaves like zero.
    EXPECT_EQ(repr(sk_binary_op(SK_BINARY_OP_MULTIPLY, list({I(0)}), I(-1))), "[]");
    EXPECT_EQ(repr(sk_binary_op(SK_BINARY_OP_MULTIPLY, a, I(2))), "[1, 2, 1, 2]");
    // In-place add accepts a tuple and changes the list itself, hence the handle check that
    // follows. Plain add further down refuses the same tuple.
    sk_obj_t b = sk_binary_op(SK_BINARY_OP_INPLACE_ADD, a, tuple({I(3)}));
    EXPECT_EQ(b, a);
    EXPECT_EQ(repr(a), "[1, 2, 3]");
    EXPECT_EQ(raised_type([&] { sk_binary_op(SK_BINARY_OP_ADD, a, tuple({I(3)})); }), "TypeError");
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_IN, I(3), a), sk_const_true);
    EXPECT_EQ(raised_type([&] { sk_unary_op(SK_UNARY_OP_HASH, a); }), "TypeError");
}

// A key function that empties the list being sorted.
static sk_obj_t g_victim;
// The victim is a global because a key function receives only the item. Appending 99 leaves the
// list changed but not empty, so a check for an empty list alone would miss it. Returning x keeps
// the keys comparable.
static sk_obj_t clearing_key(sk_obj_t x) {
    sk_obj_list_clear(g_victim);
    sk_obj_list_append(g_victim, I(99));
    return x;
}
static SK_DEFINE_CONST_FUN_OBJ_1(clearing_key_obj, clearing_key);

// Negated keys turn ascending order into descending order. It works on small ints only.
static sk_obj_t neg_key(sk_obj_t x) { return SK_OBJ_NEW_SMALL_INT(-SK_OBJ_SMALL_INT_VALUE(x)); }
static SK_DEFINE_CONST_FUN_OBJ_1(neg_key_obj, neg_key);

// An object whose < always answers True: an inconsistent order must not move the
// cursors out of the array.
static sk_obj_t liar_binary_op(sk_binary_op_t op, sk_obj_t a, sk_obj_t b) {
    // Each object claims to be less than the other, and even less than itself. A partition loop
    // that relies on meeting an item not less than the pivot would never stop on its own.
    return op == SK_BINARY_OP_LESS ? sk_const_true : SK_NO_OBJ;
}
SK_DEFINE_CONST_OBJ_TYPE(liar_type, SK_QSTR_object, SK_TYPE_FLAG_NONE, binary_op, liar_binary_op);
static const sk_obj_base_t liar = {&liar_type};

TEST_F(Containers, ListSort) {
    sk_obj_t a = list({I(3), I(1), I(2), I(5), I(4), I(1)});
    call(a, "sort", {});
    EXPECT_EQ(repr(a), "[1, 1, 2, 3, 4, 5]");
    // The trailing 1 is the number of keyword pairs; the name and value sit together at the end of
    // the argument list.
    call(a, "sort", {Q("reverse"), sk_const_true}, 1);
    EXPECT_EQ(repr(a), "[5, 4, 3, 2, 1, 1]");
    a = list({I(3), I(1), I(2)});
    // The keys are -3, -1 and -2, so ascending key order gives 3, 2, 1. The list keeps its items,
    // not the keys.
    call(a, "sort", {Q("key"), SK_OBJ_FROM_PTR(&neg_key_obj)}, 1);
    EXPECT_EQ(repr(a), "[3, 2, 1]");
    // a longer input exercises the recursion into the smaller side
    sk_obj_t big = sk_obj_new_list(0, nullptr);
    // 37 and 101 share no factor, so the first 101 values are all different and the remaining 99
    // repeat earlier ones. The input is scrambled, repeatable and full of duplicates.
    for (int i = 0; i < 200; ++i) {
        sk_obj_list_append(big, I((i * 37) % 101));
    }
    call(big, "sort", {});
    for (size_t i = 1; i < L(big)->len; ++i) {
        ASSERT_LE(SK_OBJ_SMALL_INT_VALUE(L(big)->items[i - 1]), SK_OBJ_SMALL_INT_VALUE(L(big)->items[i]));
    }
    EXPECT_EQ(raised_type([&] { call(list({I(1), Q("a")}), "sort", {}); }), "TypeError");
    EXPECT_EQ(raised_type([&] { call(a, "sort", {I(1)}); }), "TypeError");  // key and reverse are keyword-only
}

TEST_F(Containers, ListSortSurvivesMutationAndLies) {
    // Must be set before the sort starts, since clearing_key works on this global.
    g_victim = list({I(3), I(1), I(2), I(0)});
    sk_obj_t e = raises([&] { call(g_victim, "sort", {Q("key"), SK_OBJ_FROM_PTR(&clearing_key_obj)}, 1); });
    ASSERT_NE(e, SK_NO_OBJ);
    EXPECT_EQ(std::string(qstr_str(sk_obj_get_type(e)->name)), "ValueError");
    // the original items are back, sorted as far as the sort got, and intact
    EXPECT_EQ(L(g_victim)->len, 4u);
    // The 99 that the key function appended is gone: the sort puts its own items back over
    // whatever the callback left in the list.
    EXPECT_EQ(repr(g_victim), "[0, 1, 2, 3]");

    sk_obj_t liars = sk_obj_new_list(0, nullptr);
    for (int i = 0; i < 50; ++i) {
        sk_obj_list_append(liars, SK_OBJ_FROM_PTR(&liar));
    }
    // An empty type name means nothing was raised. The order of the result is meaningless here;
    // what counts is that the sort ends.
    EXPECT_EQ(raised_type([&] { call(liars, "sort", {}); }), "");
    EXPECT_EQ(raised_type([&] { call(liars, "sort", {Q("reverse"), sk_const_true}, 1); }), "");
    EXPECT_EQ(L(liars)->len, 50u);
    // A cursor outside the array would swap a foreign value in, so each slot must still hold the
    // one shared object.
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(L(liars)->items[i], SK_OBJ_FROM_PTR(&liar));
    }
}

TEST_F(Containers, Tuples) {
    // Empty tuples share one constant object, so the handles match. Repeating a tuple zero times
    // below yields that same object.
    EXPECT_EQ(sk_obj_new_tuple(0, nullptr), sk_const_empty_tuple);
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_MULTIPLY, tuple({I(0)}), I(0)), sk_const_empty_tuple);
    sk_obj_t t1 = tuple({I(1), Q("a"), tuple({I(2)})});
    sk_obj_t t2 = tuple({I(1), Q("a"), tuple({I(2)})});
    // The two tuples are built separately, so equal hashes must come from the contents, including
    // the nested tuple.
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, t1), sk_unary_op(SK_UNARY_OP_HASH, t2));
    EXPECT_NE(sk_unary_op(SK_UNARY_OP_HASH, tuple({I(1), I(2)})), sk_unary_op(SK_UNARY_OP_HASH, tuple({I(1), I(3)})));
    EXPECT_TRUE(sk_obj_equal(t1, t2));
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, tuple({I(1), I(2)}), tuple({I(1), I(3)})), sk_const_true);
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, tuple({I(1), I(2)}), tuple({I(1)})), sk_const_false);
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS_EQUAL, tuple({I(1)}), tuple({I(1)})), sk_const_true);
    EXPECT_EQ(repr(tuple({I(1)})), "(1,)");
    EXPECT_EQ(repr(sk_binary_op(SK_BINARY_OP_ADD, tuple({I(1)}), tuple({I(2), I(3)}))), "(1, 2, 3)");
    EXPECT_EQ(repr(sk_obj_subscr(t1, slice(I(1), sk_const_none), SK_SENTINEL_OBJ)), "('a', (2,))");
    // Unlike lists, tuples refuse to be sliced with a step of -1.
    EXPECT_EQ(raised_type([&] { sk_obj_subscr(t1, slice(sk_const_none, sk_const_none, I(-1)), SK_SENTINEL_OBJ); }),
              "NotImplementedError");
    EXPECT_EQ(raised_type([&] { sk_obj_subscr(t1, I(0), I(5)); }), "TypeError");
    // Hashing a tuple hashes its items, so one list inside makes the whole tuple unhashable.
    EXPECT_EQ(raised_type([&] { sk_unary_op(SK_UNARY_OP_HASH, tuple({I(1), list({})})); }), "TypeError");
    EXPECT_EQ(call(tuple({I(1), I(2), I(1)}), "count", {I(1)}), I(2));
}

TEST_F(Containers, RangesAndSlices) {
    auto r = [](sk_int_t a, sk_int_t b, sk_int_t c) { return sk_obj_new_range(a, b, c); };
    auto to_list = [](sk_obj_t it) { return sk_obj_list_make_new(&sk_type_list, 1, 0, &it); };
    EXPECT_EQ(repr(to_list(r(10, 0, -3))), "[10, 7, 4, 1]");
    // The length rounds up: 0, 3, 6 and 9 are four values.
    EXPECT_EQ(sk_obj_len(r(0, 10, 3)), I(4));
    EXPECT_EQ(sk_obj_len(r(0, -5, 1)), I(0));
    // a length past the machine ints is refused; one past the small ints is exact
    EXPECT_EQ(raised_type([&] { sk_obj_len(r(-2147483647 - 1, 2147483647, 1)); }), "OverflowError");
    // The length is exactly the largest 32-bit int, too large for a small int, so it is compared
    // by repr instead of by handle.
    EXPECT_EQ(repr(sk_obj_len(r(-1073741824, 1073741823, 1))), "2147483647");
    EXPECT_EQ(sub(r(0, 5, 1), I(-1)), I(4));
    EXPECT_EQ(raised_type([&] { sub(r(0, 5, 1), I(5)); }), "IndexError");
    // Slicing a range computes a new range without visiting values: start is 0 + 1 * 2 = 2, stop
    // is 0 + 3 * 2 = 6, and the step stays 2.
    EXPECT_EQ(repr(sub(r(0, 10, 2), slice(I(1), I(3)))), "range(2, 6, 2)");
    // The stop of -1 is a plain value one below 0, which keeps 0 in the reversed range.
    EXPECT_EQ(repr(sub(r(0, 10, 1), slice(sk_const_none, sk_const_none, I(-1)))), "range(9, -1, -1)");
    EXPECT_EQ(repr(to_list(sub(r(0, 10, 1), slice(sk_const_none, sk_const_none, I(-3))))), "[9, 6, 3, 0]");
    sk_obj_t zero_step[3] = {I(1), I(2), I(0)};
    // Goes through the type's constructor, as a script would, to reach the check for a zero step.
    EXPECT_EQ(raised_type([&] { sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_type_range), 3, 0, zero_step); }),
              "ValueError");
    // iteration near the top of the machine-int range stops instead of wrapping
    sk_obj_t top = r(2147483647 - 2, 2147483647, 2);
    EXPECT_EQ(sk_obj_len(sk_obj_list_make_new(&sk_type_list, 1, 0, &top)), I(1));

    sk_bound_slice_t b;
    sk_obj_slice_indices(slice(I(1), sk_const_none), 5, &b);
    EXPECT_EQ((std::vector<sk_int_t>{b.start, b.stop, b.step}), (std::vector<sk_int_t>{1, 5, 1}));
    // A resolved stop of -1 means one before index 0. It must not be read as a Python negative
    // index, which would mean the last item.
    sk_obj_slice_indices(slice(sk_const_none, sk_const_none, I(-1)), 5, &b);
    EXPECT_EQ((std::vector<sk_int_t>{b.start, b.stop, b.step}), (std::vector<sk_int_t>{4, -1, -1}));
    // For a negative step the bounds clamp to -1 and 4 rather than 0 and 5. Starting at -1 and
    // moving down never reaches 4, so the slice is empty.
    sk_obj_slice_indices(slice(I(-100), I(100), I(-1)), 5, &b);
    EXPECT_EQ((std::vector<sk_int_t>{b.start, b.stop, b.step}), (std::vector<sk_int_t>{-1, 4, -1}));
    EXPECT_EQ(repr(slice(I(1), sk_const_none, I(2))), "slice(1, None, 2)");
    EXPECT_EQ(raised_type([&] { sk_unary_op(SK_UNARY_OP_HASH, slice(I(1), I(2))); }), "TypeError");
}

TEST_F(Containers, DictBasicsAndProbing) {
    // Starts with no room, so the 100 stores below also exercise growth and rehashing.
    sk_obj_t d = sk_obj_new_dict(0);
    for (int i = 0; i < 100; ++i) {
        sk_obj_dict_store(d, I(i * 7), I(i));
    }
    for (int i = 0; i < 100; i += 2) {
        sk_obj_dict_delete(d, I(i * 7));
    }
    // deleted marks keep the probe chains of the remaining keys intact
    for (int i = 1; i < 100; i += 2) {
        ASSERT_EQ(sk_obj_dict_get(d, I(i * 7)), I(i));
    }
    EXPECT_EQ(sk_obj_dict_len(d), 50u);
    EXPECT_EQ(raised_type([&] { sk_obj_dict_get(d, I(0)); }), "KeyError");
    EXPECT_EQ(raised_type([&] { sk_obj_dict_delete(d, I(0)); }), "KeyError");
    EXPECT_EQ(call(d, "get", {I(0)}), sk_const_none);
    EXPECT_EQ(call(d, "get", {I(0), I(5)}), I(5));
    // Stores 5 under the missing key 0. The first pop takes it out again, so the second raises and
    // the third falls back to its default, leaving 50 entries.
    EXPECT_EQ(call(d, "setdefault", {I(0), I(5)}), I(5));
    EXPECT_EQ(call(d, "pop", {I(0)}), I(5));
    EXPECT_EQ(raised_type([&] { call(d, "pop", {I(0)}); }), "KeyError");
    EXPECT_EQ(call(d, "pop", {I(0), I(6)}), I(6));
    sk_obj_t c = sk_obj_dict_copy(d);
    EXPECT_TRUE(sk_obj_equal(c, d));
    // The keys of d are multiples of 7, so 1 is new. It goes into the copy alone and makes the two
    // differ.
    sk_obj_dict_store(c, I(1), I(1));
    EXPECT_FALSE(sk_obj_equal(c, d));
    EXPECT_EQ(raised_type([&] { call(sk_obj_new_dict(0), "popitem", {}); }), "KeyError");
    // The shared empty dict is a constant, so a store into it must be refused.
    EXPECT_EQ(raised_type([&] { sk_obj_dict_store(SK_OBJ_FROM_PTR(&sk_const_empty_dict_obj), I(1), I(1)); }),
              "TypeError");
}

TEST_F(Containers, DictConstructionAndUpdate) {
    // A pair may be any two-item sequence, a tuple or a list; the three-item tuple below is
    // rejected.
    sk_obj_t pairs = list({tuple({I(1), I(2)}), list({I(3), I(4)})});
    sk_obj_t d = sk_obj_dict_make_new(&sk_type_dict, 1, 0, &pairs);
    EXPECT_EQ(sk_obj_dict_len(d), 2u);
    EXPECT_EQ(sk_obj_dict_get(d, I(1)), I(2));
    EXPECT_EQ(sk_obj_dict_get(d, I(3)), I(4));
    sk_obj_t bad = list({tuple({I(1), I(2), I(3)})});
    EXPECT_EQ(raised_type([&] { sk_obj_dict_make_new(&sk_type_dict, 1, 0, &bad); }), "ValueError");
    sk_obj_t kw[2] = {Q("a"), I(1)};
    EXPECT_EQ(repr(sk_obj_dict_make_new(&sk_type_dict, 0, 1, kw)), "{'a': 1}");
    // Source and target are the same dict here, so the update must not add entries or disturb its
    // own walk.
    call(d, "update", {d});
    EXPECT_EQ(sk_obj_dict_len(d), 2u);
    sk_obj_t a = sk_obj_new_dict(0), b = sk_obj_new_dict(0);
    sk_obj_dict_store(a, I(1), I(2));
    sk_obj_dict_store(b, I(1), I(3));
    // The right operand wins for a shared key, and the result is a new dict, so a keeps its 2.
    EXPECT_EQ(repr(sk_binary_op(SK_BINARY_OP_OR, a, b)), "{1: 3}");
    EXPECT_EQ(repr(a), "{1: 2}");
}

TEST_F(Containers, OrderedDictAndViews) {
    sk_obj_t kw[6] = {Q("c"), I(1), Q("a"), I(2), Q("b"), I(3)};
    sk_obj_t od = sk_obj_dict_make_new(&sk_type_ordereddict, 0, 3, kw);
    EXPECT_EQ(repr(od), "OrderedDict({'c': 1, 'a': 2, 'b': 3})");
    call(od, "move_to_end", {Q("c")});
    EXPECT_EQ(repr(call(od, "keys", {})), "dict_keys(['a', 'b', 'c'])");
    // With last set to False the key moves to the front. The order is now b, a, c, which is why
    // the values read 3, 2, 1.
    call(od, "move_to_end", {Q("b"), Q("last"), sk_const_false}, 1);
    EXPECT_EQ(repr(call(od, "values", {})), "dict_values([3, 2, 1])");
    EXPECT_EQ(repr(call(od, "popitem", {})), "('c', 1)");
    EXPECT_EQ(repr(call(od, "items", {})), "dict_items([('b', 3), ('a', 2)])");
    EXPECT_EQ(raised_type([&] { call(od, "move_to_end", {Q("zz")}); }), "KeyError");
    EXPECT_EQ(raised_type([&] { call(sk_obj_new_dict(0), "move_to_end", {I(1)}); }), "TypeError");

    // This view is kept and used again after the later store, to show that it follows the dict.
    sk_obj_t keys = call(od, "keys", {});
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_IN, Q("a"), keys), sk_const_true);
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_IN, Q("c"), keys), sk_const_false);
    EXPECT_EQ(sk_obj_len(keys), I(2));
    EXPECT_EQ(raised_type([&] { sk_unary_op(SK_UNARY_OP_HASH, keys); }), "TypeError");
    // A values view can be hashed, unlike the keys view above.
    EXPECT_EQ(raised_type([&] { sk_unary_op(SK_UNARY_OP_HASH, call(od, "values", {})); }), "");
    // views read the live dict
    sk_obj_dict_store(od, Q("z"), I(0));
    EXPECT_EQ(sk_obj_len(keys), I(3));
    // OrderedDict equality is ordered; against a plain dict it is not
    sk_obj_t od2 = sk_obj_dict_make_new(&sk_type_ordereddict, 0, 0, nullptr);
    sk_obj_dict_store(od2, Q("a"), I(2));
    sk_obj_dict_store(od2, Q("b"), I(3));
    sk_obj_dict_store(od2, Q("z"), I(0));
    EXPECT_FALSE(sk_obj_equal(od, od2));
    // The next line overwrites the copy's type field, which gives a plain dict holding the entries
    // of od2.
    sk_obj_t plain = sk_obj_dict_copy(od2);
    ((sk_obj_base_t *)SK_OBJ_TO_PTR(plain))->type = &sk_type_dict;
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_EQUAL, od, plain), sk_const_true);
    // With the plain dict on the left the same pair compares unequal, so the result depends on
    // operand order.
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_EQUAL, plain, od), sk_const_false);
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_EQUAL, plain, I(1)), sk_const_false);
}

TEST_F(Containers, Sets) {
    sk_obj_t items[3] = {I(1), I(2), I(3)};
    sk_obj_t s = sk_obj_new_set(3, items);
    sk_obj_t s12 = sk_obj_new_set(2, items);
    // Less-than means proper subset, so a set is not less than itself but is less than or equal to
    // itself.
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, s12, s), sk_const_true);
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, s, s), sk_const_false);
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS_EQUAL, s, s), sk_const_true);
    // Operators insist on a set on both sides, while the named methods below take any iterable.
    EXPECT_EQ(raised_type([&] { sk_binary_op(SK_BINARY_OP_OR, s12, list({I(2)})); }), "TypeError");
    EXPECT_EQ(sk_obj_len(call(s12, "union", {list({I(5)})})), I(3));
    EXPECT_EQ(repr(sk_binary_op(SK_BINARY_OP_SUBTRACT, s, s12)), "{3}");
    EXPECT_TRUE(sk_obj_equal(sk_binary_op(SK_BINARY_OP_AND, s, s12), s12));
    sk_obj_t nine = I(9), three = I(3);
    EXPECT_EQ(sk_obj_len(sk_binary_op(SK_BINARY_OP_XOR, s, sk_obj_new_set(1, &nine))), I(4));
    EXPECT_EQ(call(s, "issuperset", {list({I(1), I(3)})}), sk_const_true);
    EXPECT_EQ(call(s, "isdisjoint", {list({I(7)})}), sk_const_true);
    EXPECT_EQ(repr(call(s, "difference", {s})), "set()");
    // The set is both target and source, so removal must cope with the set it walks being emptied.
    // The checks that follow rely on s being empty.
    sk_obj_t same = sk_binary_op(SK_BINARY_OP_INPLACE_SUBTRACT, s, s);
    EXPECT_EQ(same, s);
    EXPECT_EQ(repr(s), "set()");
    EXPECT_EQ(raised_type([&] { call(s, "pop", {}); }), "KeyError");
    EXPECT_EQ(raised_type([&] { call(s, "remove", {I(1)}); }), "KeyError");
    EXPECT_EQ(raised_type([&] { call(s, "discard", {I(1)}); }), "");
    EXPECT_EQ(raised_type([&] { sk_unary_op(SK_UNARY_OP_HASH, s); }), "TypeError");

    sk_obj_t l12 = list({I(1), I(2)}), l21 = list({I(2), I(1)});
    sk_obj_t f1 = sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_type_frozenset), 1, 0, &l12);
    sk_obj_t f2 = sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_type_frozenset), 1, 0, &l21);
    // The hash must not depend on insertion order, because equal sets have to hash alike.
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, f1), sk_unary_op(SK_UNARY_OP_HASH, f2));
    EXPECT_TRUE(sk_obj_equal(f1, s12));
    EXPECT_EQ(repr(sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_type_frozenset), 0, 0, nullptr)), "frozenset()");
    // in-place operators on a frozenset make a new one
    sk_obj_t f3 = sk_binary_op(SK_BINARY_OP_INPLACE_OR, f1, sk_obj_new_set(1, &three));
    // f1 keeps its two items, and the new object stays a frozenset although the right operand is a
    // mutable set.
    EXPECT_NE(f3, f1);
    EXPECT_EQ(sk_obj_len(f1), I(2));
    EXPECT_EQ(repr(sk_obj_get_type(f3) == &sk_type_frozenset ? sk_const_true : sk_const_false), "True");
}

static sk_obj_t add2(sk_obj_t a, sk_obj_t b) { return sk_binary_op(SK_BINARY_OP_ADD, a, b); }
static SK_DEFINE_CONST_FUN_OBJ_2(add2_obj, add2);

TEST_F(Containers, BuiltinIterators) {
    // Calls the type, then drains the iterator into a list. Keyword pairs come last in args and
    // are taken off the positional count: {b, start, 5} with one pair leaves 3 - 2 = 1 positional
    // argument.
    auto mk = [](const sk_obj_type_t *t, std::initializer_list<sk_obj_t> args, size_t n_kw = 0) {
        sk_obj_t it = sk_call_function_n_kw(SK_OBJ_FROM_PTR(t), args.size() - 2 * n_kw, n_kw, args.begin());
        return sk_obj_list_make_new(&sk_type_list, 1, 0, &it);
    };
    sk_obj_t a = list({I(1), I(2), I(3)});
    sk_obj_t b = tuple({I(10), I(20)});
    // Stops at the shorter input, so the 3 has no partner and is dropped; map below behaves the
    // same way.
    EXPECT_EQ(repr(mk(&sk_type_zip, {a, b})), "[(1, 10), (2, 20)]");
    // With no inputs zip ends at once instead of yielding empty tuples forever.
    EXPECT_EQ(repr(mk(&sk_type_zip, {})), "[]");
    EXPECT_EQ(repr(mk(&sk_type_map, {SK_OBJ_FROM_PTR(&add2_obj), a, b})), "[11, 22]");
    // None as the predicate keeps the items that are true in themselves, so 0 and None drop out.
    EXPECT_EQ(repr(mk(&sk_type_filter, {sk_const_none, list({I(0), I(5), sk_const_none, I(6)})})), "[5, 6]");
    EXPECT_EQ(repr(mk(&sk_type_enumerate, {b, Q("start"), I(5)}, 1)), "[(5, 10), (6, 20)]");
    EXPECT_EQ(repr(mk(&sk_type_reversed, {a})), "[3, 2, 1]");
    EXPECT_EQ(repr(mk(&sk_type_reversed, {sk_obj_new_range(0, 5, 2)})), "[4, 2, 0]");
    EXPECT_EQ(raised_type([&] { mk(&sk_type_reversed, {I(5)}); }), "TypeError");
}

}  // namespace
