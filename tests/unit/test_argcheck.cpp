// Argument checking: the signature word, the declarative tables and the validators.
#include "rt_helpers.h"

namespace {
// Exercises three layers of argument checking: the packed signature word, the arity check made
// when a native function object is called, and the table-driven parser with its single-value
// validators. Each failing call runs inside sk_protect, which hands back the raised exception; the
// tests then compare its type or its text through msg. The two small native functions return
// something that depends on their arguments, so a successful call also shows what reached them.
// ArgTest::parse feeds the table parser and leaves the converted values in the fixture for the
// test to read.
sk_obj_t zero_or_one(size_t n_args, const sk_obj_t *args) { return SK_OBJ_NEW_SMALL_INT((sk_int_t)n_args); }
SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zero_or_one_obj, 0, 1, zero_or_one);

// Returns the second argument, so a call that swapped or dropped one would be noticed.
sk_obj_t two(sk_obj_t a, sk_obj_t b) { return b; }
SK_DEFINE_CONST_FUN_OBJ_2(two_obj, two);

// Indexes into both allowed and vals; the order must stay that of the table entries below.
enum { ARG_start, ARG_step, ARG_key };
// One required int, one optional bool and one keyword-only object. Only the first two can be
// filled by position, so a third positional is an error even though the table has three entries.
const sk_arg_t allowed[] = {
    {SK_QSTR_start, ARG_KIND_INT | ARG_FLAG_REQUIRED, {.u_int = 0}},
    {SK_QSTR_step, ARG_KIND_BOOL, {.u_bool = false}},
    {SK_QSTR_key, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
};
}  // namespace

// Adds table parsing to the runtime fixture. The results sit in a member, so every parse
// overwrites those of the one before.
class ArgTest : public RtTest {
protected:
    // Parses positionals then keyword pairs (qstr, value) with the table above.
    sk_obj_t parse(std::initializer_list<sk_obj_t> pos, std::initializer_list<std::pair<qstr, sk_obj_t>> kws) {
        // Room for 16 slots, with no bounds check: a positional takes one slot and a keyword takes
        // two.
        static sk_obj_t args[16];
        size_t n = 0;
        for (sk_obj_t p : pos) {
            args[n++] = p;
        }
        // Keywords follow the positionals as name, value, name, value. Three keywords fill six
        // slots, yet the count passed on is 3 because it counts pairs.
        for (auto &kw : kws) {
            args[n++] = SK_OBJ_NEW_QSTR(kw.first);
            args[n++] = kw.second;
        }
        // The literal 3 has to match the entries of allowed and the size of vals; change all of
        // them together.
        return sk_protect([&] { sk_arg_parse_all_kw_array(pos.size(), kws.size(), args, 3, allowed, vals); });
    }
    // Meaningful only after parse returned SK_NO_OBJ.
    sk_arg_val_t vals[3];
};

TEST_F(ArgTest, SignatureWord) {
    struct Case {
        size_t n_args, n_kw;
        // The minimum count starts at bit 17 and the maximum at bit 1: 0x00020006 means at least 1
        // and at most 3, while 0x00020002 means exactly 1. Equal bounds select the "takes"
        // wording, a range the "expected at most" or "missing" one.
        uint32_t sig;
        const char *error;  // nullptr: accepted
    } cases[] = {
        {0, 0, 0x00000000, nullptr},
        {1, 0, 0x00020002, nullptr},
        {2, 0, 0x00020002, "function takes 1 positional arguments but 2 were given"},
        {0, 1, 0x00000002, "function doesn't take keyword arguments"},
        {2, 0, 0x00000002, "function expected at most 1 arguments, got 2"},
        {0, 0, 0x00020006, "function missing 1 required positional arguments"},
        {3, 0, 0x00020006, nullptr},
        {1, 2, SK_OBJ_FUN_MAKE_SIG(1, 4, true), nullptr},
    };
    for (const auto &c : cases) {
        sk_obj_t exc = sk_protect([&] { sk_arg_check_num_sig(c.n_args, c.n_kw, c.sig); });
        if (c.error == nullptr) {
            EXPECT_EQ(exc, SK_NO_OBJ) << std::hex << c.sig;
        } else {
            // exc_type gives nullptr when nothing was raised, so this assertion ends the test
            // before msg would try to print SK_NO_OBJ.
            ASSERT_EQ(exc_type(exc), &sk_type_TypeError) << std::hex << c.sig;
            EXPECT_EQ(msg(exc), c.error);
        }
    }
}

// The same checks reached through real calls: a count outside the declared arity raises, and a
// fitting one delivers its arguments in order.
TEST_F(ArgTest, NativeFunctionsCheckTheirArity) {
    sk_obj_t args[2] = {SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT(2)};
    sk_obj_t r = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] { r = sk_call_function_n_kw(SK_OBJ_FROM_PTR(&zero_or_one_obj), 1, 0, args); }),
              SK_NO_OBJ);
    // zero_or_one returns its argument count, hence 1 here.
    EXPECT_EQ(r, SK_OBJ_NEW_SMALL_INT(1));
    sk_obj_t exc = sk_protect([&] { sk_call_function_n_kw(SK_OBJ_FROM_PTR(&zero_or_one_obj), 2, 0, args); });
    EXPECT_EQ(msg(exc), "function expected at most 1 arguments, got 2");
    exc = sk_protect([&] { sk_call_function_n_kw(SK_OBJ_FROM_PTR(&two_obj), 1, 0, args); });
    EXPECT_EQ(msg(exc), "function takes 2 positional arguments but 1 were given");
    ASSERT_EQ(sk_protect([&] { r = sk_call_function_2(SK_OBJ_FROM_PTR(&two_obj), args[0], args[1]); }), SK_NO_OBJ);
    EXPECT_EQ(r, args[1]);
}

TEST_F(ArgTest, ParseAllFillsDefaultsAndConverts) {
    ASSERT_EQ(parse({SK_OBJ_NEW_SMALL_INT(3)}, {}), SK_NO_OBJ);
    EXPECT_EQ(vals[ARG_start].u_int, 3);
    EXPECT_FALSE(vals[ARG_step].u_bool);
    EXPECT_EQ(vals[ARG_key].u_obj, sk_const_none);
    // Keywords may come in any order. True converts to the int 1, and the int 2 to a true bool.
    ASSERT_EQ(parse({}, {{SK_QSTR_key, SK_OBJ_NEW_SMALL_INT(9)}, {SK_QSTR_start, sk_const_true},
                         {SK_QSTR_step, SK_OBJ_NEW_SMALL_INT(2)}}),
              SK_NO_OBJ);
    EXPECT_EQ(vals[ARG_start].u_int, 1);
    EXPECT_TRUE(vals[ARG_step].u_bool);
    EXPECT_EQ(vals[ARG_key].u_obj, SK_OBJ_NEW_SMALL_INT(9));
}

TEST_F(ArgTest, ParseAllErrors) {
    struct Case {
        // Filled while the array is being built, one parse after another; only the exceptions are
        // kept, since args and vals are reused.
        sk_obj_t exc;
        const char *error;
    } cases[] = {
        {parse({}, {}), "'start' argument required"},
        {parse({sk_const_none}, {}), "can't convert NoneType to int"},
        // The third entry is keyword-only, so a third positional is extra.
        {parse({SK_OBJ_NEW_SMALL_INT(1), sk_const_true, sk_const_none}, {}), "extra positional arguments given"},
        {parse({SK_OBJ_NEW_SMALL_INT(1)}, {{SK_QSTR_args, sk_const_none}}), "unexpected keyword argument 'args'"},
        // A keyword repeating a positional is reported as unexpected.
        {parse({SK_OBJ_NEW_SMALL_INT(1)}, {{SK_QSTR_start, SK_OBJ_NEW_SMALL_INT(2)}}),
         "unexpected keyword argument 'start'"},
    };
    for (size_t i = 0; i < SK_ARRAY_SIZE(cases); i++) {
        ASSERT_EQ(exc_type(cases[i].exc), &sk_type_TypeError) << "case " << i;
        EXPECT_EQ(msg(cases[i].exc), cases[i].error) << "case " << i;
    }
}

// The table holds the rejected values with their exact messages; the accepted ones follow after
// the loop.
TEST_F(ArgTest, Validators) {
    struct Case {
        sk_obj_t exc;
        const sk_obj_type_t *type;
        const char *error;
    } cases[] = {
        {sk_protect([] { sk_arg_validate_int_range(5, 0, 4, SK_QSTR_start); }), &sk_type_ValueError,
         "start must be 0-4"},
        {sk_protect([] { sk_arg_validate_index_range(-1, 0, 4, SK_QSTR_index); }), &sk_type_IndexError,
         "index must be 0-4"},
        {sk_protect([] { sk_arg_validate_int_min(-1, 0, SK_QSTR_start); }), &sk_type_ValueError,
         "start must be >= 0"},
        {sk_protect([] { sk_arg_validate_length(3, 2, SK_QSTR_key); }), &sk_type_ValueError,
         "key length must be 2"},
        {sk_protect([] { sk_arg_validate_length_min(1, 2, SK_QSTR_key); }), &sk_type_ValueError,
         "key length must be >= 2"},
        {sk_protect([] { sk_arg_validate_type(sk_const_empty_tuple, &sk_type_list, SK_QSTR_key); }),
         &sk_type_TypeError, "key must be of type list, not tuple"},
        {sk_protect([] { sk_arg_validate_type_or_none(SK_OBJ_NEW_SMALL_INT(1), &sk_type_list, SK_QSTR_key); }),
         &sk_type_TypeError, "key must be of type list or None, not int"},
        {sk_protect([] { sk_arg_validate_type_int(sk_const_none, SK_QSTR_key); }), &sk_type_TypeError,
         "key must be of type int, not NoneType"},
        {sk_protect([] { sk_arg_validate_obj_float_non_negative(SK_OBJ_NEW_SMALL_INT(-1), 0, SK_QSTR_key); }),
         &sk_type_ValueError, "key must be >= 0"},
        {sk_protect([] { sk_arg_error_invalid(SK_QSTR_key); }), &sk_type_ValueError, "Invalid key"},
    };
    for (size_t i = 0; i < SK_ARRAY_SIZE(cases); i++) {
        ASSERT_EQ(exc_type(cases[i].exc), cases[i].type) << "case " << i;
        EXPECT_EQ(msg(cases[i].exc), cases[i].error) << "case " << i;
    }
    // The upper bound is inclusive, and an accepted value is returned unchanged.
    EXPECT_EQ(sk_arg_validate_int_range(4, 0, 4, SK_QSTR_start), 4);
    EXPECT_EQ(sk_arg_validate_type_or_none(sk_const_none, &sk_type_list, SK_QSTR_key), sk_const_none);
    // An absent argument yields the default, 2.5 here. The next line passes the int 3, which comes
    // back as 3.0 instead of the default 0.
    EXPECT_EQ(sk_arg_validate_obj_float_non_negative(SK_NO_OBJ, 2.5f, SK_QSTR_key), 2.5f);
    EXPECT_EQ(sk_arg_validate_obj_float_non_negative(SK_OBJ_NEW_SMALL_INT(3), 0, SK_QSTR_key), 3.0f);
}
