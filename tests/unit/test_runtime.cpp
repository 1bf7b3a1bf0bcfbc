// The runtime core: small-int operators at the 31-bit boundary, equality, truth,
// indices, dispatch fallbacks, names, attributes, calls, iteration and unpacking.
#include <cmath>
#include "rt_helpers.h"
#include "py/builtin.h"
#include "py/objexcept.h"

namespace {

// A test type: len() answers `n`, __getitem__ (and the subscript slot) answer 10 * index below n and
// raises IndexError after; no __contains__, no __bool__, no iter slot.
struct seq_obj_t {
    // The header must stay the first member, because the runtime finds the type through the object
    // pointer while the slot functions cast that same pointer to seq_obj_t.
    sk_obj_base_t base;
    sk_int_t n;
};

// Answers only the length and returns SK_NO_OBJ for every other operator, meaning "not supported
// here". The tests lean on both halves: truth of a seq comes from its length, and hashing one must
// raise TypeError.
sk_obj_t seq_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    if (op == SK_UNARY_OP_LEN) {
        return SK_OBJ_NEW_SMALL_INT(((seq_obj_t *)self_in)->n);
    }
    return SK_NO_OBJ;
}

sk_obj_t seq_getitem(sk_obj_t self_in, sk_obj_t index) {
    // The index is unwrapped without a type check, so callers must pass a small int.
    sk_int_t i = SK_OBJ_SMALL_INT_VALUE(index);
    // With n = 3, indices 0, 1 and 2 give 0, 10 and 20, and index 3 raises.
    if (i >= ((seq_obj_t *)self_in)->n) {
        sk_raise_IndexError(nullptr);
    }
    return SK_OBJ_NEW_SMALL_INT(10 * i);
}
SK_DEFINE_CONST_FUN_OBJ_2(seq_getitem_obj, seq_getitem);
// One slot serves load, store and delete, told apart by value: SK_SENTINEL_OBJ asks for a load.
// Anything else gets SK_NO_OBJ, so a seq is read-only.
sk_obj_t seq_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    return value == SK_SENTINEL_OBJ ? seq_getitem(self_in, index) : SK_NO_OBJ;
}
const sk_rom_map_elem_t seq_locals_table[] = {{SK_ROM_QSTR(SK_QSTR___getitem__), SK_ROM_PTR(&seq_getitem_obj)}};
SK_DEFINE_CONST_DICT(seq_locals_dict, seq_locals_table);
SK_DEFINE_CONST_OBJ_TYPE(seq_type, SK_QSTR_object, SK_TYPE_FLAG_NONE, unary_op, seq_unary_op, subscr, seq_subscr,
                         locals_dict, &seq_locals_dict);

// A type without any slot: true, identity-hashed, not iterable.
SK_DEFINE_CONST_OBJ_TYPE(bare_type, SK_QSTR_object, SK_TYPE_FLAG_NONE);

// Records what a native function received.
size_t got_n_args, got_n_kw;
// These globals keep the arguments of the latest record_args call. They outlive the call, so a
// test that checks a count should reset it first, or a value left by an earlier call could pass.
sk_obj_t got_last, got_kw_value;
sk_obj_t record_args(size_t n_args, const sk_obj_t *args, sk_map_t *kw) {
    got_n_args = n_args;
    got_n_kw = kw->used;
    // Without positional arguments there is no last one, and args[n_args - 1] would index far
    // outside the array because n_args is unsigned.
    got_last = n_args > 0 ? args[n_args - 1] : SK_NO_OBJ;
    // A plain lookup does not insert the key, so a missing 'key' yields a null element and is
    // recorded as SK_NO_OBJ.
    sk_map_elem_t *e = sk_map_lookup(kw, SK_OBJ_NEW_QSTR(SK_QSTR_key), SK_MAP_LOOKUP);
    got_kw_value = e != nullptr ? e->value : SK_NO_OBJ;
    return sk_const_none;
}
// The 0 is the least number of positional arguments, so the function accepts a call of any shape
// and the test alone judges what arrived.
SK_DEFINE_CONST_FUN_OBJ_KW(record_args_obj, 0, record_args);

}  // namespace

// Adds two shortcuts to the common fixture: seq() builds the test sequence on the heap, and bin()
// applies an operator to two small ints under sk_protect. A test reads the result of bin() from
// its return value and the exception, if one was raised, from last_exc.
class RuntimeTest : public RtTest {
protected:
    sk_obj_t seq(sk_int_t n) {
        seq_obj_t *o = sk_obj_malloc(seq_obj_t, &seq_type);
        o->n = n;
        return o;
    }
    // Both operands must already fit a small int, since they are wrapped without a check. If the
    // operator raises, the assignment to r never happens and SK_NO_OBJ is returned. last_exc is
    // overwritten on each call, so read it before the next one.
    sk_obj_t bin(sk_binary_op_t op, sk_int_t a, sk_int_t b) {
        sk_obj_t r = SK_NO_OBJ;
        last_exc = sk_protect([&] { r = sk_binary_op(op, SK_OBJ_NEW_SMALL_INT(a), SK_OBJ_NEW_SMALL_INT(b)); });
        return r;
    }
    sk_obj_t last_exc = SK_NO_OBJ;
};

// ---------------------------------------------------------------- small-int operators
TEST_F(RuntimeTest, SmallIntArithmeticAtTheBoundary) {
    // M is 1073741823 and m is -1073741824. The range has one more negative value than positive
    // ones, which is why several cases come in pairs that differ only in sign.
    const sk_int_t M = SK_SMALL_INT_MAX, m = SK_SMALL_INT_MIN;
    // Division rounds down and the remainder takes the sign of the divisor: 7 // -2 is -3.5
    // rounded down to -4, leaving 7 - 8 = -1, while -7 // 2 is also -4, leaving -7 + 8 = 1. The
    // case -6 % 3 checks that an exact division gets no correction. Shifting right by 100 exceeds
    // the word width, where a plain C++ shift is undefined, so the result must settle at -1 or 0
    // according to sign.
    struct Case {
        sk_binary_op_t op;
        sk_int_t a, b;
        // Results are compared as decimal text because some do not fit a machine integer: 3 ** 40
        // is 12157665459056928801, which is above 2 ** 63.
        const char *repr;
        // Tells whether the result must be a small int word. 1 << 30 is 1073741824, one above M,
        // so it must not be; -1 << 30 is exactly m, so it must. The products of 32768 and plus or
        // minus 32768 hit the same two values.
        bool small;
    } cases[] = {
        {SK_BINARY_OP_ADD, M, 1, "1073741824", false},
        {SK_BINARY_OP_INPLACE_ADD, M, M, "2147483646", false},
        {SK_BINARY_OP_SUBTRACT, m, 1, "-1073741825", false},
        {SK_BINARY_OP_SUBTRACT, 0, 1 << 29, "-536870912", true},
        {SK_BINARY_OP_ADD, m, 0, "-1073741824", true},
        {SK_BINARY_OP_LSHIFT, 1, 29, "536870912", true},
        {SK_BINARY_OP_LSHIFT, 1, 30, "1073741824", false},
        {SK_BINARY_OP_LSHIFT, -1, 30, "-1073741824", true},
        {SK_BINARY_OP_LSHIFT, 3, 40, "3298534883328", false},
        {SK_BINARY_OP_RSHIFT, -5, 100, "-1", true},
        {SK_BINARY_OP_RSHIFT, M, 100, "0", true},
        {SK_BINARY_OP_MULTIPLY, 32768, 32768, "1073741824", false},
        {SK_BINARY_OP_MULTIPLY, -32768, 32768, "-1073741824", true},
        {SK_BINARY_OP_INPLACE_MULTIPLY, M, M, "1152921502459363329", false},
        {SK_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4", true},
        {SK_BINARY_OP_FLOOR_DIVIDE, -7, 2, "-4", true},
        {SK_BINARY_OP_FLOOR_DIVIDE, 7, 2, "3", true},
        {SK_BINARY_OP_FLOOR_DIVIDE, m, -1, "1073741824", false},
        {SK_BINARY_OP_MODULO, 7, -2, "-1", true},
        {SK_BINARY_OP_MODULO, -7, 2, "1", true},
        {SK_BINARY_OP_MODULO, -6, 3, "0", true},
        {SK_BINARY_OP_POWER, 2, 29, "536870912", true},
        {SK_BINARY_OP_POWER, 2, 30, "1073741824", false},
        {SK_BINARY_OP_POWER, -2, 3, "-8", true},
        {SK_BINARY_OP_POWER, 7, 0, "1", true},
        {SK_BINARY_OP_POWER, 3, 40, "12157665459056928801", false},
        {SK_BINARY_OP_AND, -1, M, "1073741823", true},
        {SK_BINARY_OP_XOR, m, -1, "1073741823", true},
    };
    for (const auto &c : cases) {
        sk_obj_t r = bin(c.op, c.a, c.b);
        // A raise leaves r as SK_NO_OBJ, which has no meaningful text, so the test stops here
        // instead of going on to the comparisons.
        ASSERT_EQ(last_exc, SK_NO_OBJ) << "op " << c.op << " " << c.a << ", " << c.b;
        EXPECT_EQ(text(r), c.repr) << "op " << c.op << " " << c.a << ", " << c.b;
        // The right value in the wrong form is still an error: other tests in this suite compare
        // result words directly, which works only if a value in range comes back as a small int.
        EXPECT_EQ(sk_word_is_small_int(r), c.small) << "op " << c.op << " " << c.a << ", " << c.b;
    }
}

// Negating -1073741824 gives 1073741824, one more than the largest small int, so both negation and
// abs have to leave the small form for this single input.
TEST_F(RuntimeTest, NegatingTheSmallestSmallIntMakesABigInt) {
    sk_obj_t r = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] { r = sk_unary_op(SK_UNARY_OP_NEGATIVE, SK_OBJ_NEW_SMALL_INT(SK_SMALL_INT_MIN)); }),
              SK_NO_OBJ);
    EXPECT_FALSE(sk_word_is_small_int(r));
    EXPECT_EQ(text(r), "1073741824");
    ASSERT_EQ(sk_protect([&] { r = sk_unary_op(SK_UNARY_OP_ABS, SK_OBJ_NEW_SMALL_INT(SK_SMALL_INT_MIN)); }),
              SK_NO_OBJ);
    EXPECT_EQ(text(r), "1073741824");
    // The opposite end needs no big int: -1073741823 is one above the minimum and stays a small
    // int.
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_NEGATIVE, SK_OBJ_NEW_SMALL_INT(SK_SMALL_INT_MAX)),
              SK_OBJ_NEW_SMALL_INT(SK_SMALL_INT_MIN + 1));
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_INVERT, SK_OBJ_NEW_SMALL_INT(0)), SK_OBJ_NEW_SMALL_INT(-1));
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, SK_OBJ_NEW_SMALL_INT(-7)), SK_OBJ_NEW_SMALL_INT(-7));
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_BOOL, SK_OBJ_NEW_SMALL_INT(0)), sk_const_false);
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_NOT, SK_OBJ_NEW_SMALL_INT(0)), sk_const_true);
}

TEST_F(RuntimeTest, ShiftAndDivisionErrors) {
    struct Case {
        sk_binary_op_t op;
        sk_int_t a, b;
        const sk_obj_type_t *exc;
    } cases[] = {
        {SK_BINARY_OP_LSHIFT, 1, -1, &sk_type_ValueError},   {SK_BINARY_OP_RSHIFT, 1, -1, &sk_type_ValueError},
        {SK_BINARY_OP_FLOOR_DIVIDE, 1, 0, &sk_type_ZeroDivisionError},
        {SK_BINARY_OP_MODULO, 1, 0, &sk_type_ZeroDivisionError},
        {SK_BINARY_OP_TRUE_DIVIDE, 1, 0, &sk_type_ZeroDivisionError},
        {SK_BINARY_OP_DIVMOD, 1, 0, &sk_type_ZeroDivisionError},
        {SK_BINARY_OP_MAT_MULTIPLY, 1, 1, &sk_type_TypeError},
    };
    // The result is ignored, as every case must raise. The exception type is compared by pointer,
    // so a subclass of the expected type would fail too.
    for (const auto &c : cases) {
        bin(c.op, c.a, c.b);
        EXPECT_EQ(exc_type(last_exc), c.exc) << "op " << c.op;
    }
    // Both halves must agree with the separate operators: -4 * -2 + -1 gives back 7.
    EXPECT_EQ(text(bin(SK_BINARY_OP_DIVMOD, 7, -2)), "(-4, -1)");
}

TEST_F(RuntimeTest, SmallIntDivisionAndPowerGiveFloats) {
    sk_obj_t r = bin(SK_BINARY_OP_TRUE_DIVIDE, 1, 4);
    ASSERT_TRUE(sk_word_is_float(r));
    // Exact comparison is fine here, because 0.25 and 0.5 are powers of two and have exact float
    // forms.
    EXPECT_EQ(sk_obj_float_get(r), 0.25f);
    // A negative exponent leaves the integers even though both operands are ints: 2 ** -1 is 0.5.
    r = bin(SK_BINARY_OP_POWER, 2, -1);
    ASSERT_TRUE(sk_word_is_float(r));
    EXPECT_EQ(sk_obj_float_get(r), 0.5f);
}

// ---------------------------------------------------------------- equality and truth
TEST_F(RuntimeTest, EqualityRules) {
    sk_obj_t one = SK_OBJ_NEW_SMALL_INT(1);
    sk_obj_t heap_abc = str("abc");
    sk_obj_t nan = sk_obj_new_float(NAN);
    // The results are gathered inside the protected block and judged after it, so a comparison
    // that raises is reported by the ASSERT first.
    bool r[8] = {};
    ASSERT_EQ(sk_protect([&] {
                  r[0] = sk_obj_equal(one, sk_obj_new_float(1.0f));
                  // An int and a float of equal value are equal although their words differ, so
                  // comparing words alone cannot decide equality.
                  r[1] = sk_obj_equal(SK_OBJ_NEW_QSTR(SK_QSTR_args), one);
                  // The mixed pair is tried in both orders, since the interned string can be on
                  // either side.
                  r[2] = sk_obj_equal(one, SK_OBJ_NEW_QSTR(SK_QSTR_args));
                  r[3] = sk_obj_equal(heap_abc, SK_OBJ_NEW_QSTR(qstr_from_str("abc")));
                  // Both operands are the same word, so a shortcut that calls identical words
                  // equal would get NaN wrong.
                  r[4] = sk_obj_equal(nan, nan);
                  r[5] = sk_obj_equal_not_equal(SK_BINARY_OP_NOT_EQUAL, nan, nan) == sk_const_true;
                  r[6] = sk_obj_equal(sk_const_true, one);
                  // Both are false in a condition, yet they are not equal to each other.
                  r[7] = sk_obj_equal(sk_const_none, sk_const_false);
              }),
              SK_NO_OBJ);
    EXPECT_TRUE(r[0]) << "1 == 1.0";
    EXPECT_FALSE(r[1]) << "'args' == 1";
    EXPECT_FALSE(r[2]) << "1 == 'args'";
    EXPECT_TRUE(r[3]) << "heap 'abc' == interned 'abc'";
    EXPECT_FALSE(r[4]) << "nan == nan";
    EXPECT_TRUE(r[5]) << "nan != nan";
    EXPECT_TRUE(r[6]) << "True == 1";
    EXPECT_FALSE(r[7]) << "None == False";
    EXPECT_EQ(sk_obj_new_float(NAN), sk_obj_new_float(-NAN));  // one word for every NaN
}

// Covers the constants, the values held in the word itself and the heap objects. The last three
// cases show the fallback order for types without a truth answer: seq follows its length, and
// bare_type, which has no length either, counts as true.
TEST_F(RuntimeTest, Truth) {
    struct Case {
        sk_obj_t o;
        bool truth;
    } cases[] = {
        {sk_const_none, false},
        {sk_const_false, false},
        {sk_const_true, true},
        {SK_OBJ_NEW_SMALL_INT(0), false},
        {SK_OBJ_NEW_SMALL_INT(-1), true},
        {SK_OBJ_NEW_QSTR(SK_QSTR_), false},
        {SK_OBJ_NEW_QSTR(SK_QSTR_args), true},
        {sk_const_empty_tuple, false},
        {sk_obj_malloc_helper(sizeof(sk_obj_base_t), &bare_type), true},
        {seq(0), false},
        {seq(2), true},
    };
    for (size_t i = 0; i < SK_ARRAY_SIZE(cases); i++) {
        // Starts as the opposite of the expected answer, so a call that raises before assigning t
        // fails the comparison as well.
        bool t = !cases[i].truth;
        EXPECT_EQ(sk_protect([&] { t = sk_obj_is_true(cases[i].o); }), SK_NO_OBJ);
        EXPECT_EQ(t, cases[i].truth) << "case " << i;
    }
}

TEST_F(RuntimeTest, GetIndex) {
    // A negative index counts from the end: -1 + 3 = 2.
    EXPECT_EQ(sk_get_index(&sk_type_tuple, 3, SK_OBJ_NEW_SMALL_INT(-1), false), 2u);
    // The last argument set to true selects slice behaviour, which clamps instead of raising: 10
    // becomes the length 3, and -10 + 3 = -7 becomes 0.
    EXPECT_EQ(sk_get_index(&sk_type_tuple, 3, SK_OBJ_NEW_SMALL_INT(10), true), 3u);
    EXPECT_EQ(sk_get_index(&sk_type_tuple, 3, SK_OBJ_NEW_SMALL_INT(-10), true), 0u);
    EXPECT_EQ(sk_get_index(&sk_type_tuple, 3, sk_const_true, false), 1u);
    sk_obj_t exc = sk_protect([&] { sk_get_index(&sk_type_tuple, 3, SK_OBJ_NEW_SMALL_INT(3), false); });
    EXPECT_EQ(exc_type(exc), &sk_type_IndexError);
    // With length 0 there is no valid index, so even 0 must raise.
    exc = sk_protect([&] { sk_get_index(&sk_type_tuple, 0, SK_OBJ_NEW_SMALL_INT(0), false); });
    EXPECT_EQ(exc_type(exc), &sk_type_IndexError);
    // The type passed in is used only for the wording here, so list replaces tuple to show that
    // the message follows the argument.
    exc = sk_protect([&] { sk_get_index(&sk_type_list, 3, SK_OBJ_NEW_QSTR(SK_QSTR_args), false); });
    ASSERT_EQ(exc_type(exc), &sk_type_TypeError);
    EXPECT_EQ(msg(exc), "list indices must be integers, not str");
}

// ---------------------------------------------------------------- dispatch fallbacks
TEST_F(RuntimeTest, ContainsFallsBackToIterationThroughGetitem) {
    sk_obj_t s = seq(3);  // items 0, 10, 20
    sk_obj_t r1 = SK_NO_OBJ, r2 = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] {
                  // 20 is the last item, so the search has to walk the whole sequence to find it.
                  // 5 falls between two items and is never produced, so that search must reach the
                  // end and answer False, not raise.
                  r1 = sk_binary_op(SK_BINARY_OP_IN, SK_OBJ_NEW_SMALL_INT(20), s);
                  r2 = sk_binary_op(SK_BINARY_OP_IN, SK_OBJ_NEW_SMALL_INT(5), s);
              }),
              SK_NO_OBJ);
    EXPECT_EQ(r1, sk_const_true);
    EXPECT_EQ(r2, sk_const_false);
    // Generic subscript iteration re-reads the length each step.
    sk_obj_iter_buf_t buf;
    // The iterator is built in the caller's buffer, so buf has to stay alive for as long as it is
    // used.
    sk_obj_t it = sk_obj_generic_subscript_getiter(s, &buf);
    EXPECT_EQ(sk_iternext(it), SK_OBJ_NEW_SMALL_INT(0));
    ((seq_obj_t *)s)->n = 1;
    // The next index is 1, which was valid when the length was 3 but is past the end now that it
    // is 1. The end is reported as SK_NO_OBJ, with no exception.
    EXPECT_EQ(sk_iternext(it), SK_NO_OBJ);
}

TEST_F(RuntimeTest, UnsupportedOperandsNameTheMethodAndTypes) {
    sk_obj_t bare = sk_obj_malloc_helper(sizeof(sk_obj_base_t), &bare_type);
    sk_obj_t exc = sk_protect([&] { sk_binary_op(SK_BINARY_OP_ADD, SK_OBJ_NEW_SMALL_INT(1), sk_const_none); });
    ASSERT_EQ(exc_type(exc), &sk_type_TypeError);
    EXPECT_EQ(msg(exc), "unsupported types for __add__: 'int', 'NoneType'");
    exc = sk_protect([&] { sk_unary_op(SK_UNARY_OP_NEGATIVE, sk_const_none); });
    ASSERT_EQ(exc_type(exc), &sk_type_TypeError);
    EXPECT_EQ(msg(exc), "unsupported type for __neg__: 'NoneType'");
    // No unary slot: identity hash; a type with one that does not answer: unhashable.
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, bare), SK_OBJ_NEW_SMALL_INT((sk_int_t)(sk_uint_t)bare));
    // seq has a unary slot that declines the hash, and that must not fall back to the identity
    // hash the bare object gets.
    exc = sk_protect([&] { sk_unary_op(SK_UNARY_OP_HASH, seq(1)); });
    EXPECT_EQ(exc_type(exc), &sk_type_TypeError);
    exc = sk_protect([&] { sk_getiter(bare, nullptr); });
    ASSERT_EQ(exc_type(exc), &sk_type_TypeError);
    // The type name in the message is 'object' because bare_type was defined with SK_QSTR_object
    // as its name.
    EXPECT_EQ(msg(exc), "'object' object isn't iterable");
}

TEST_F(RuntimeTest, BoolBehavesAsSmallInt) {
    sk_obj_t r = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] { r = sk_binary_op(SK_BINARY_OP_ADD, sk_const_true, SK_OBJ_NEW_SMALL_INT(1)); }),
              SK_NO_OBJ);
    EXPECT_EQ(r, SK_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_NEGATIVE, sk_const_true), SK_OBJ_NEW_SMALL_INT(-1));
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, sk_const_true), SK_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(text(sk_const_true, PRINT_JSON), "true");
    EXPECT_EQ(text(sk_const_false), "False");
    EXPECT_EQ(text(sk_const_none, PRINT_JSON), "null");
    EXPECT_EQ(text(SK_CONST_ELLIPSIS), "Ellipsis");
    EXPECT_EQ(text(SK_OBJ_FROM_PTR(&sk_type_int)), "<class 'int'>");
    EXPECT_EQ(text(sk_obj_malloc_helper(sizeof(sk_obj_base_t), &bare_type), PRINT_JSON), "<raised>");
}

// Equal strings must have equal hashes whichever way they are stored; otherwise a dict entry
// stored under an interned key could not be found with a heap string.
TEST_F(RuntimeTest, HashOfStrIsTheQstrHash) {
    sk_obj_t heap = str("some text not interned");
    sk_obj_t interned = SK_OBJ_NEW_QSTR(qstr_from_str("some text not interned"));
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, heap), sk_unary_op(SK_UNARY_OP_HASH, interned));
}

// ---------------------------------------------------------------- names and attributes
TEST_F(RuntimeTest, NamesFallBackToBuiltinsAndTheOverrideDict) {
    sk_obj_t r = SK_NO_OBJ, n = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] {
                  sk_store_name(SK_QSTR_key, SK_OBJ_NEW_SMALL_INT(5));
                  r = sk_load_name(SK_QSTR_key);
                  // This test never stores len, so finding it proves that the lookup goes on from
                  // the globals to the builtins.
                  n = sk_call_function_1(sk_load_global(SK_QSTR_len), sk_const_empty_tuple);
              }),
              SK_NO_OBJ);
    EXPECT_EQ(r, SK_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(n, SK_OBJ_NEW_SMALL_INT(0));
    // This check has to come before the store into builtins below, after which 'step' is defined
    // and the lookup succeeds.
    sk_obj_t exc = sk_protect([&] { sk_load_global(SK_QSTR_step); });
    ASSERT_EQ(exc_type(exc), &sk_type_NameError);
    EXPECT_EQ(msg(exc), "name 'step' isn't defined");
    // Storing into builtins is seen by every lookup, without touching the constant table.
    sk_obj_t builtins = SK_OBJ_FROM_PTR(const_cast<sk_obj_module_t *>(&sk_module_builtins));
    ASSERT_EQ(sk_protect([&] {
                  sk_store_attr(builtins, SK_QSTR_step, SK_OBJ_NEW_SMALL_INT(7));
                  r = sk_load_global(SK_QSTR_step);
              }),
              SK_NO_OBJ);
    EXPECT_EQ(r, SK_OBJ_NEW_SMALL_INT(7));
    // Accepting stores is special to builtins: another constant module, errno, must refuse the
    // same store with AttributeError.
    exc = sk_protect([&] { sk_store_attr(SK_OBJ_FROM_PTR(const_cast<sk_obj_module_t *>(&sk_module_errno)),
                                         SK_QSTR_step, sk_const_none); });
    EXPECT_EQ(exc_type(exc), &sk_type_AttributeError);
}

TEST_F(RuntimeTest, ImportFindsBuiltInModules) {
    sk_obj_t errno_mod = SK_NO_OBJ, sys_mod = SK_NO_OBJ, enoent = SK_NO_OBJ, path = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] {
                  // None means that no names are listed for a from-import, and level 0 asks for an
                  // absolute import.
                  errno_mod = sk_import_name(SK_QSTR_errno, sk_const_none, SK_OBJ_NEW_SMALL_INT(0));
                  enoent = sk_import_from(errno_mod, SK_QSTR_ENOENT);
                  sys_mod = sk_import_name(SK_QSTR_sys, sk_const_none, SK_OBJ_NEW_SMALL_INT(0));
                  path = sk_load_attr(sys_mod, SK_QSTR_path);
              }),
              SK_NO_OBJ);
    // Compared by identity: importing a built-in module returns the constant module object, not a
    // copy.
    EXPECT_EQ(errno_mod, SK_OBJ_FROM_PTR(const_cast<sk_obj_module_t *>(&sk_module_errno)));
    EXPECT_EQ(enoent, SK_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(text(path), "['']");
    EXPECT_EQ(text(errno_mod), "<module 'errno'>");
    sk_obj_t exc = sk_protect([&] { sk_import_name(SK_QSTR_step, sk_const_none, SK_OBJ_NEW_SMALL_INT(0)); });
    ASSERT_EQ(exc_type(exc), &sk_type_ImportError);
    EXPECT_EQ(msg(exc), "no module named 'step'");
    // A name missing from a module raises ImportError in a from-import, although plain attribute
    // access would give AttributeError.
    exc = sk_protect([&] { sk_import_from(errno_mod, SK_QSTR_step); });
    EXPECT_EQ(exc_type(exc), &sk_type_ImportError);
}

TEST_F(RuntimeTest, MethodsBindWithoutAllocatingAndCheckTheirReceiver) {
    sk_obj_t s = SK_OBJ_NEW_QSTR(qstr_from_str("abc"));
    sk_obj_t dest[2];
    sk_obj_t upper = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] {
                  sk_load_method(s, SK_QSTR_upper, dest);
                  // The two zeros count arguments beyond self, which is already in dest[1].
                  upper = sk_call_method_n_kw(0, 0, dest);
              }),
              SK_NO_OBJ);
    EXPECT_EQ(dest[1], s);  // (function, self): no bound-method object
    EXPECT_EQ(text(upper), "'ABC'");
    // On the class, a native method becomes a checked function.
    sk_obj_t exc = sk_protect([&] {
        // Loaded from the class, the function has no receiver, so the caller's first argument
        // becomes self. The 5 must be refused before native code treats it as a string.
        sk_obj_t f = sk_load_attr(SK_OBJ_FROM_PTR(&sk_type_str), SK_QSTR_upper);
        sk_call_function_1(f, SK_OBJ_NEW_SMALL_INT(5));
    });
    ASSERT_EQ(exc_type(exc), &sk_type_TypeError);
    EXPECT_EQ(msg(exc), "argument 'self' needs type 'str' but received 'int'");
    exc = sk_protect([&] { sk_load_attr(SK_OBJ_NEW_SMALL_INT(1), SK_QSTR_step); });
    ASSERT_EQ(exc_type(exc), &sk_type_AttributeError);
    EXPECT_EQ(msg(exc), "'int' object has no attribute 'step'");
    // A lookup on the type itself has its own wording, "type object 'int'", to set it apart from a
    // lookup on an int value.
    exc = sk_protect([&] { sk_load_attr(SK_OBJ_FROM_PTR(&sk_type_int), SK_QSTR_step); });
    EXPECT_EQ(msg(exc), "type object 'int' has no attribute 'step'");
    EXPECT_EQ(sk_load_attr(SK_OBJ_NEW_SMALL_INT(1), SK_QSTR___class__), SK_OBJ_FROM_PTR(&sk_type_int));
}

TEST_F(RuntimeTest, BoundMethodsCompareByFunctionAndSelf) {
    sk_obj_t s = SK_OBJ_NEW_QSTR(qstr_from_str("abc"));
    sk_obj_t a = sk_load_attr(s, SK_QSTR_upper);
    sk_obj_t b = sk_load_attr(s, SK_QSTR_upper);
    sk_obj_t c = sk_load_attr(s, SK_QSTR_lower);
    // Each attribute load makes a new bound method, so the words differ, and the equality below
    // must come from comparing function and receiver.
    EXPECT_NE(a, b);
    EXPECT_TRUE(sk_obj_equal(a, b));
    EXPECT_FALSE(sk_obj_equal(a, c));
    // Objects that compare equal need the same hash to work as one dict key.
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, a), sk_unary_op(SK_UNARY_OP_HASH, b));
    EXPECT_EQ(text(a), "<bound_method>");
}

// ---------------------------------------------------------------- calls
TEST_F(RuntimeTest, StarCallSpreadsIterablesAndDicts) {
    sk_obj_t range = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t r_args[1] = {SK_OBJ_NEW_SMALL_INT(1000)};
                  range = sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_type_range), 1, 0, r_args);
              }),
              SK_NO_OBJ);
    // Cleared so that a count left over from another call cannot satisfy the check below.
    got_n_args = 0;
    sk_obj_t exc = sk_protect([&] {
        // f(7, *iter(range(1000)), **{'key': 1}): an iterator has no length, so
        // the argument array must grow several times.
        sk_obj_t it = sk_getiter(range, nullptr);
        sk_obj_t d = sk_obj_new_dict(1);
        sk_obj_dict_store(d, SK_OBJ_NEW_QSTR(SK_QSTR_key), SK_OBJ_NEW_SMALL_INT(1));
        // The layout is the callable, the positional arguments, the keyword pairs, then a bitmap
        // of starred positions. Bit 1 marks the second positional argument, it, as starred, while
        // the 7 at bit 0 is passed as is. A pair whose key is SK_NO_OBJ means that its value is a
        // ** mapping.
        sk_obj_t args[] = {SK_OBJ_FROM_PTR(&record_args_obj), SK_OBJ_NEW_SMALL_INT(7), it, SK_NO_OBJ, d,
                           SK_OBJ_NEW_SMALL_INT(0b10)};
        // The low byte counts 2 positional arguments and the next byte 1 keyword pair; false says
        // that no self slot follows the callable.
        sk_call_method_n_kw_var(false, 2 | (1 << 8), args);
    });
    ASSERT_EQ(exc, SK_NO_OBJ) << msg(exc);
    // The 7 plus the 1000 spread items make 1001, and the last item of range(1000) is 999.
    EXPECT_EQ(got_n_args, 1001u);
    EXPECT_EQ(got_last, SK_OBJ_NEW_SMALL_INT(999));
    EXPECT_EQ(got_n_kw, 1u);
    EXPECT_EQ(got_kw_value, SK_OBJ_NEW_SMALL_INT(1));
    // Whatever the call took from the pystack for its arguments must have been given back by now.
    EXPECT_EQ(sk_pystack_usage(), 0u);
    // A non-string ** key is refused.
    exc = sk_protect([&] {
        sk_obj_t d = sk_obj_new_dict(1);
        sk_obj_dict_store(d, SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT(1));
        sk_obj_t args[] = {SK_OBJ_FROM_PTR(&record_args_obj), SK_NO_OBJ, d, SK_OBJ_NEW_SMALL_INT(0)};
        sk_call_method_n_kw_var(false, 0 | (1 << 8), args);
    });
    EXPECT_EQ(exc_type(exc), &sk_type_TypeError);
}

TEST_F(RuntimeTest, CallingANonCallableNamesTheType) {
    sk_obj_t exc = sk_protect([&] { sk_call_function_0(SK_OBJ_NEW_SMALL_INT(1)); });
    ASSERT_EQ(exc_type(exc), &sk_type_TypeError);
    EXPECT_EQ(msg(exc), "'int' object isn't callable");
    EXPECT_FALSE(sk_obj_is_callable(SK_OBJ_NEW_SMALL_INT(1)));
    EXPECT_TRUE(sk_obj_is_callable(SK_OBJ_FROM_PTR(&record_args_obj)));
    // A type counts as callable because calling it constructs an instance.
    EXPECT_TRUE(sk_obj_is_callable(SK_OBJ_FROM_PTR(&sk_type_int)));
}

// ---------------------------------------------------------------- unpacking
TEST_F(RuntimeTest, Unpacking) {
    // Roomy enough for every case below, the largest of which asks for 4 values.
    sk_obj_t items[8];
    sk_obj_t three[3] = {SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT(2), SK_OBJ_NEW_SMALL_INT(3)};
    sk_obj_t list = sk_obj_new_list(3, three);
    sk_obj_t exc = sk_protect([&] { sk_unpack_sequence(list, 2, items); });
    ASSERT_EQ(exc_type(exc), &sk_type_ValueError);
    EXPECT_EQ(msg(exc), "too many values to unpack (expected 2)");
    exc = sk_protect([&] { sk_unpack_sequence(list, 4, items); });
    ASSERT_EQ(exc_type(exc), &sk_type_ValueError);
    EXPECT_EQ(msg(exc), "need more than 3 values to unpack");
    ASSERT_EQ(sk_protect([&] { sk_unpack_sequence(list, 3, items); }), SK_NO_OBJ);
    EXPECT_EQ(items[2], three[0]);  // reversed: the first value on top
    EXPECT_EQ(items[0], three[2]);

    // a, *b, c = (1,)
    sk_obj_t one = sk_obj_new_tuple(1, three);
    // The count before the star is in the low byte and the count after it in the next, here one
    // each. The starred name may end up empty, but a and c need two values and the tuple has only
    // one.
    exc = sk_protect([&] { sk_unpack_ex(one, 1 | (1 << 8), items); });
    EXPECT_EQ(exc_type(exc), &sk_type_ValueError);

    // a, *b, c = range(5) and the same from an iterator
    for (int from_iter = 0; from_iter < 2; from_iter++) {
        exc = sk_protect([&] {
            sk_obj_t n = SK_OBJ_NEW_SMALL_INT(5);
            sk_obj_t seq = sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_type_range), 1, 0, &n);
            // The first pass turns the range into a tuple, and the second unpacks the range
            // itself, so both a sequence with direct access to its items and a plain iterable are
            // covered.
            if (!from_iter) {
                seq = sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_type_tuple), 1, 0, &seq);
            }
            sk_unpack_ex(seq, 1 | (1 << 8), items);
        });
        ASSERT_EQ(exc, SK_NO_OBJ) << msg(exc);
        // The order is reversed, as in the plain unpacking: c = 4 comes first, then the list for
        // b, then a = 0.
        EXPECT_EQ(items[0], SK_OBJ_NEW_SMALL_INT(4));
        EXPECT_EQ(text(items[1]), "[1, 2, 3]");
        EXPECT_EQ(items[2], SK_OBJ_NEW_SMALL_INT(0));
    }
}

// ---------------------------------------------------------------- builtins
namespace {
// Shared by every object of test_stream_type, which has no state of its own, so a test must clear
// it before writing.
std::string stream_out;
// Returning the full size reports that everything was written in one go, so the caller has nothing
// left to retry, and errcode stays untouched because this writer cannot fail.
sk_uint_t test_stream_write(sk_obj_t obj, const void *buf, sk_uint_t size, int *errcode) {
    stream_out.append((const char *)buf, size);
    return size;
}
const sk_stream_p_t test_stream_p = {0, nullptr, test_stream_write, nullptr, 0, 0, 0, 0};
SK_DEFINE_CONST_OBJ_TYPE(test_stream_type, SK_QSTR_object, SK_TYPE_FLAG_NONE, protocol, &test_stream_p);
}  // namespace

TEST_F(RuntimeTest, PrintWithSepEndAndFile) {
    sk_obj_t stream = sk_obj_malloc_helper(sizeof(sk_obj_base_t), &test_stream_type);
    stream_out.clear();
    sk_obj_t exc = sk_protect([&] {
        // Two positional arguments come first, followed by three name and value pairs; the call
        // counts pairs, not words, hence 2 and 3 for eight entries.
        sk_obj_t args[] = {SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_QSTR(SK_QSTR_args), SK_OBJ_NEW_QSTR(SK_QSTR_sep),
                           SK_OBJ_NEW_QSTR(qstr_from_str("-")), SK_OBJ_NEW_QSTR(SK_QSTR_end), SK_OBJ_NEW_QSTR(SK_QSTR_),
                           SK_OBJ_NEW_QSTR(SK_QSTR_file), stream};
        sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_builtin_print_obj), 2, 3, args);
        sk_obj_t t = sk_obj_new_tuple(0, nullptr);
        // Only file is given, so sep and end keep their defaults, and the empty tuple is printed
        // as an ordinary value.
        sk_obj_t args2[] = {t, SK_OBJ_NEW_QSTR(SK_QSTR_file), stream};
        sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_builtin_print_obj), 1, 1, args2);
    });
    ASSERT_EQ(exc, SK_NO_OBJ) << msg(exc);
    // The first call adds no newline, so "()" follows "1-args" directly, and the only line end
    // comes from the default of the second call.
    EXPECT_EQ(stream_out, "1-args()\n");
    // A small int has no stream protocol, so it is refused as a file with OSError.
    exc = sk_protect([&] {
        sk_obj_t args[] = {SK_OBJ_NEW_QSTR(SK_QSTR_file), SK_OBJ_NEW_SMALL_INT(3)};
        sk_call_function_n_kw(SK_OBJ_FROM_PTR(&sk_builtin_print_obj), 0, 1, args);
    });
    EXPECT_EQ(exc_type(exc), &sk_type_OSError);
}

TEST_F(RuntimeTest, IsinstanceAndIssubclass) {
    sk_obj_t r[4] = {};
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t isinstance = sk_load_global(SK_QSTR_isinstance);
                  sk_obj_t issubclass = sk_load_global(SK_QSTR_issubclass);
                  sk_obj_t classes[2] = {SK_OBJ_FROM_PTR(&sk_type_str), SK_OBJ_FROM_PTR(&sk_type_int)};
                  // A tuple of classes matches if one of them does. int is placed second, so a
                  // check that looked only at the first entry would fail.
                  r[0] = sk_call_function_2(isinstance, SK_OBJ_NEW_SMALL_INT(1), sk_obj_new_tuple(2, classes));
                  r[1] = sk_call_function_2(isinstance, SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_FROM_PTR(&sk_type_object));
                  r[2] = sk_call_function_2(issubclass, SK_OBJ_FROM_PTR(&sk_type_KeyError),
                                            SK_OBJ_FROM_PTR(&sk_type_LookupError));
                  // The negative case: KeyError descends from LookupError, not from
                  // ArithmeticError, so an answer of True for any two exception types would be
                  // caught.
                  r[3] = sk_call_function_2(issubclass, SK_OBJ_FROM_PTR(&sk_type_KeyError),
                                            SK_OBJ_FROM_PTR(&sk_type_ArithmeticError));
              }),
              SK_NO_OBJ);
    EXPECT_EQ(r[0], sk_const_true);
    EXPECT_EQ(r[1], sk_const_true);
    EXPECT_EQ(r[2], sk_const_true);
    EXPECT_EQ(r[3], sk_const_false);
    // The second argument has to be a class or a tuple of classes; an int value is neither.
    sk_obj_t exc = sk_protect([&] {
        sk_call_function_2(sk_load_global(SK_QSTR_isinstance), SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT(1));
    });
    EXPECT_EQ(exc_type(exc), &sk_type_TypeError);
}

TEST_F(RuntimeTest, NextRaisesStopIterationAtTheEnd) {
    sk_obj_t exc = sk_protect([&] {
        sk_obj_t it = sk_getiter(sk_const_empty_tuple, nullptr);
        // Inside the runtime the end of iteration is the value SK_NO_OBJ, but a caller of the next
        // builtin must see it as a StopIteration exception.
        sk_call_function_1(sk_load_global(SK_QSTR_next), it);
    });
    EXPECT_EQ(exc_type(exc), &sk_type_StopIteration);
}
