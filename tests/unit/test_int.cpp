// Integers: the CPython-generated operator table, big-number edge cases, text and
// byte conversions, hashing, float conversion and the long-operation check points.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sk_fixture.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/parsenum.h"

#include "int_table.inc"

namespace {

// Shared fixture for the integer tests. Expected values are text, so I() parses hexadecimal into
// an object, and H() and D() turn results back into hexadecimal or decimal text for comparison.
// Code that may raise runs under sk_protect, which hands back the exception object, or SK_NO_OBJ
// if nothing was raised; the tests then compare that with the outcome they expect.
class IntTest : public SkTest {
protected:
    // The number tables and results such as 3**200000 need room, so the largest heap is used here;
    // the small-heap fixture further down overrides this again to force collections.
    size_t HeapSize() const override { return kMaxHeapSize; }

    // An int from signed hexadecimal text without prefix.
    static sk_obj_t I(const char *hex) { return sk_parse_num_integer(hex, strlen(hex), 16, nullptr); }
    static sk_obj_t I(long long v) { return sk_obj_new_int_from_ll(v); }

    // Signed hexadecimal text without prefix, as the table has it.
    static std::string H(sk_obj_t o) {
        // buf and size go in by address because the formatter may have to replace the 16-byte
        // buffer when the text is longer. The returned pointer can lie anywhere in the buffer, and
        // the text is copied with its length before the stack buffer goes out of scope.
        char stack_buf[16];
        char *buf = stack_buf;
        size_t size = sizeof(stack_buf), len = 0;
        char *s = sk_obj_int_formatted(&buf, &size, &len, o, 16, nullptr, 'a', 0);
        return std::string(s, len);
    }
    static std::string D(sk_obj_t o) {
        // Same buffer handling as in H(), with base 10.
        char stack_buf[16];
        char *buf = stack_buf;
        size_t size = sizeof(stack_buf), len = 0;
        char *s = sk_obj_int_formatted(&buf, &size, &len, o, 10, nullptr, 'a', 0);
        return std::string(s, len);
    }

    // The result of op as table text: hex, "!Z" for ZeroDivisionError, "!<type>".
    std::string run(sk_obj_t (*fn)(sk_binary_op_t, sk_obj_t, sk_obj_t), sk_binary_op_t op, sk_obj_t a, sk_obj_t b) {
        // Stays empty unless both the operation and the formatting succeed, since a raise inside
        // the lambda skips the assignment.
        std::string out;
        sk_obj_t exc = sk_protect([&] { out = H(fn(op, a, b)); });
        if (exc != SK_NO_OBJ) {
            // The exact type is compared, and anything other than ZeroDivisionError is spelled out
            // by its name, for example "!OverflowError". An unexpected exception therefore shows
            // up as a readable mismatch against the table instead of ending the test.
            out = exc_type(exc) == &sk_type_ZeroDivisionError ? "!Z" : std::string("!") + qstr_str(exc_type(exc)->name);
        }
        return out;
    }

    // Splits at each single space and keeps empty fields: "a b" gives two fields, "a  b" gives
    // three with an empty one in the middle, and an empty string gives one empty field. Table rows
    // must therefore use exactly one space between fields, or all later fields move out of place.
    static std::vector<std::string> split(const char *s) {
        std::vector<std::string> out;
        std::string cur;
        for (; *s; ++s) {
            if (*s == ' ') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur += *s;
            }
        }
        out.push_back(cur);
        return out;
    }

    // Every pair of the table through the given binary-operator entry.
    void check_pairs(sk_obj_t (*fn)(sk_binary_op_t, sk_obj_t, sk_obj_t)) {
        // The order is that of the first eight fields in a table row, because ops[k] is checked
        // against want[k]. The names below run parallel and only serve the failure messages, so a
        // change to one list needs the same change in the other and in the table.
        static const sk_binary_op_t ops[] = {SK_BINARY_OP_ADD, SK_BINARY_OP_SUBTRACT, SK_BINARY_OP_MULTIPLY,
                                             SK_BINARY_OP_FLOOR_DIVIDE, SK_BINARY_OP_MODULO, SK_BINARY_OP_AND,
                                             SK_BINARY_OP_OR, SK_BINARY_OP_XOR};
        static const char *const names[] = {"+", "-", "*", "//", "%", "&", "|", "^"};
        const size_t n = SK_ARRAY_SIZE(int_values);
        int failures = 0;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                // Garbage from the previous pair is dropped before the new operands exist, so
                // memory use does not build up over the n * n rounds.
                gc_collect();
                sk_obj_t a = nullptr, b = nullptr;
                // Building the operands must not raise. A fatal failure here leaves check_pairs at
                // once, so a and b are not used while still null.
                ASSERT_EQ(sk_protect([&] {
                              a = I(int_values[i]);
                              b = I(int_values[j]);
                          }),
                          SK_NO_OBJ);
                // The table is stored row by row: the pair (i, j) is at i * n + j, with the left
                // operand choosing the row. With n = 10, the pair (2, 3) is entry 23.
                std::vector<std::string> want = split(int_pairs[i * n + j]);
                // Eight results and one comparison sign. The check must come before the loop,
                // which indexes want without testing bounds.
                ASSERT_EQ(want.size(), 9u);
                for (size_t k = 0; k < SK_ARRAY_SIZE(ops); ++k) {
                    std::string got = run(fn, ops[k], a, b);
                    // The short circuit counts mismatches only, and the count goes on after 20
                    // while the messages stop. One broken operator then gives a readable report
                    // instead of thousands of lines, and the final check on failures still shows
                    // the full number.
                    if (got != want[k] && ++failures <= 20) {
                        ADD_FAILURE() << int_values[i] << " " << names[k] << " " << int_values[j] << ": got " << got
                                      << ", want " << want[k];
                    }
                }
                // The six comparisons agree with the sign of the difference.
                int c = std::stoi(want[8]);
                // Indexed directly by the operator value, so the six comparison operators must be
                // numbered from 0 in the order <, >, ==, <=, >=, !=. For c = -1 the row is true,
                // false, false, true, false, true.
                const bool expect[6] = {c < 0, c > 0, c == 0, c <= 0, c >= 0, c != 0};
                for (int op = SK_BINARY_OP_LESS; op <= SK_BINARY_OP_NOT_EQUAL; ++op) {
                    sk_obj_t r = SK_NO_OBJ;
                    // Comparisons do not go through run(), because their result is a boolean
                    // object and not an integer to be formatted. They are defined for every pair
                    // of integers, so a raise is fatal here.
                    ASSERT_EQ(sk_protect([&] { r = fn((sk_binary_op_t)op, a, b); }), SK_NO_OBJ);
                    // Compares object identity: the operator has to return the boolean constant
                    // itself, and another value that merely counts as true would fail.
                    if (r != sk_obj_new_bool(expect[op]) && ++failures <= 20) {
                        ADD_FAILURE() << "compare op " << op << " " << int_values[i] << " " << int_values[j];
                    }
                }
            }
        }
        EXPECT_EQ(failures, 0);
    }
};

// Calls the integer type's own operator function directly, so small operands reach it too instead
// of being handled earlier by the runtime.
TEST_F(IntTest, OperatorTableFromCPython) { check_pairs(sk_obj_int_binary_op); }

// The same table through the runtime's dispatch, which takes its own fast path
// for two small integers and falls back to the big numbers on overflow.
TEST_F(IntTest, OperatorTableThroughRuntime) { check_pairs(sk_binary_op); }

TEST_F(IntTest, ShiftAndPowerTablesFromCPython) {
    const size_t n = SK_ARRAY_SIZE(int_values);
    for (size_t i = 0; i < n; ++i) {
        gc_collect();
        sk_obj_t a = nullptr;
        ASSERT_EQ(sk_protect([&] { a = I(int_values[i]); }), SK_NO_OBJ);
        // A row holds two fields for each shift count, the left shift first: count k has its left
        // result at 2 * k and its right result at 2 * k + 1. With three counts the row needs six
        // fields.
        std::vector<std::string> sh = split(int_shifts[i]);
        for (size_t k = 0; k < SK_ARRAY_SIZE(int_shift_counts); ++k) {
            sk_obj_t cnt = SK_OBJ_NEW_SMALL_INT(int_shift_counts[k]);
            EXPECT_EQ(run(sk_binary_op, SK_BINARY_OP_LSHIFT, a, cnt), sh[2 * k]) << int_values[i] << " << " << int_shift_counts[k];
            EXPECT_EQ(run(sk_binary_op, SK_BINARY_OP_RSHIFT, a, cnt), sh[2 * k + 1]) << int_values[i] << " >> " << int_shift_counts[k];
        }
        std::vector<std::string> pw = split(int_powers[i]);
        for (size_t k = 0; k < SK_ARRAY_SIZE(int_power_exps); ++k) {
            // A lone "-" marks a power for which the table gives no result; negative results have
            // digits after the sign, so the two cannot be confused.
            if (pw[k] != "-") {
                EXPECT_EQ(run(sk_binary_op, SK_BINARY_OP_POWER, a, SK_OBJ_NEW_SMALL_INT(int_power_exps[k])), pw[k])
                    << int_values[i] << " ** " << int_power_exps[k];
            }
        }
    }
}

TEST_F(IntTest, SmallRangeBoundaries) {
    // The expectations run inside the protected lambda, so a raise would skip those that follow
    // it. Comparing the outcome with SK_NO_OBJ turns such an early exit into a failure.
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t two30 = sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(2), SK_OBJ_NEW_SMALL_INT(30));
                  EXPECT_TRUE(sk_obj_is_type(two30, &sk_type_int));  // 2**30 is big
                  // Results that fit must come back in the small form. The comparison is between
                  // object words, so a big object holding 0x3fffffff would fail although its value
                  // is equal.
                  sk_obj_t m1 = sk_binary_op(SK_BINARY_OP_SUBTRACT, two30, SK_OBJ_NEW_SMALL_INT(1));
                  EXPECT_EQ(m1, SK_OBJ_NEW_SMALL_INT(0x3fffffff));  // back to small
                  sk_obj_t neg = sk_unary_op(SK_UNARY_OP_NEGATIVE, two30);
                  EXPECT_EQ(neg, SK_OBJ_NEW_SMALL_INT(-0x40000000));  // -2**30 is small
                  // The small range is not symmetric: it runs from -0x40000000 to 0x3fffffff, so
                  // negating its lowest value has to produce a big integer again.
                  EXPECT_TRUE(sk_obj_is_type(sk_unary_op(SK_UNARY_OP_NEGATIVE, neg), &sk_type_int));
                  EXPECT_EQ(H(sk_obj_int_bit_length(neg)), "1f");  // (-2**30).bit_length() == 31
                  // 64-bit constructors make big ints that behave like the small ones.
                  sk_obj_t five = sk_obj_new_int_from_ll(5);
                  EXPECT_TRUE(sk_obj_is_type(five, &sk_type_int));
                  // Equality is tried in both orders because the left operand decides which code
                  // compares, and either side may be the big one.
                  EXPECT_TRUE(sk_obj_equal(five, SK_OBJ_NEW_SMALL_INT(5)));
                  EXPECT_TRUE(sk_obj_equal(SK_OBJ_NEW_SMALL_INT(5), five));
                  // Equal numbers must hash alike whatever their representation, or a dictionary
                  // entry stored under one form of 5 would not be found with the other.
                  EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, five), SK_OBJ_NEW_SMALL_INT(5));
                  EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, sk_obj_new_int_from_ll(-7)), SK_OBJ_NEW_SMALL_INT(-7));
                  EXPECT_FALSE(sk_obj_is_true(sk_obj_new_int_from_ll(0)));
                  EXPECT_EQ(sk_obj_int_get_checked(sk_obj_new_int_from_ll(0x7fffffff)), 0x7fffffff);
                  // Truncation keeps the low 32 bits of the two's complement. The value
                  // -0x100000001 is -(2**32 + 1), whose low 32 bits are 0xffffffff, which reads as
                  // -1.
                  EXPECT_EQ(sk_obj_int_get_truncated(I("-100000001")), -1);
                  // The lowest 64-bit value is written as -0x7fffffffffffffff - 1 because its
                  // magnitude, 2**63, does not fit in a signed long long.
                  EXPECT_EQ(sk_obj_int_get_ll_checked(I("-8000000000000000")), (long long)(-0x7fffffffffffffffLL - 1));
              }),
              SK_NO_OBJ);
    // 2**31 is one above the largest signed 32-bit value, so the checked getter must raise rather
    // than wrap to a negative number.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_obj_int_get_checked(I("80000000")); })), &sk_type_OverflowError);
    // -2**31 is the one negative value whose magnitude reaches 2**31 and still fits
    EXPECT_EQ(sk_protect([&] { EXPECT_EQ(sk_obj_int_get_checked(I("-80000000")), INT32_MIN); }), SK_NO_OBJ);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_obj_int_get_checked(I("-80000001")); })), &sk_type_OverflowError);
    // The unsigned getter refuses a negative number even in the small form, where conversion would
    // otherwise give a huge positive value.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_obj_int_get_uint_checked(SK_OBJ_NEW_SMALL_INT(-1)); })),
              &sk_type_OverflowError);
}

// The hash has to fit a small integer, which holds 31 bits including the sign. For 0x1c0000001 the
// low 32 bits are 0xc0000001; dropping the top bit leaves 0x40000001, and as a signed 31-bit
// number that is 0x40000001 - 0x80000000 = -0x3fffffff.
TEST_F(IntTest, HashFoldsLowBitsOfTheMagnitude) {
    ASSERT_EQ(sk_protect([&] {
                  // The value is 2**40 + 5: the bit above the low 32 has no influence, and 5
                  // remains.
                  EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, I("10000000005")), SK_OBJ_NEW_SMALL_INT(5));
                  // The sign is applied after the magnitude is folded, which gives -5.
                  EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, I("-10000000005")), SK_OBJ_NEW_SMALL_INT(-5));
                  // the top bit of the folded 32 bits is dropped
                  EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, I("1c0000001")), SK_OBJ_NEW_SMALL_INT(-0x3fffffff));
              }),
              SK_NO_OBJ);
}

TEST_F(IntTest, ShiftsOfHugeCounts) {
    sk_obj_t big = nullptr, huge = nullptr;
    ASSERT_EQ(sk_protect([&] {
                  big = I("10000000000000000000000000");  // 2**100
                  huge = I("10000000000");                 // 2**40
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_RSHIFT, big, huge), SK_OBJ_NEW_SMALL_INT(0));
                  sk_obj_t nbig = sk_unary_op(SK_UNARY_OP_NEGATIVE, big);
                  // A right shift rounds down, so a negative number ends at -1 and not at 0,
                  // however large the count is.
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_RSHIFT, nbig, huge), SK_OBJ_NEW_SMALL_INT(-1));
                  // A count of 101 is just past the bits of 2**100: the exact quotient is -1/2,
                  // which rounds down to -1. It covers the edge that the huge counts jump over.
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_RSHIFT, nbig, SK_OBJ_NEW_SMALL_INT(101)), SK_OBJ_NEW_SMALL_INT(-1));
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_RSHIFT, nbig, I("7fffffff")), SK_OBJ_NEW_SMALL_INT(-1));
                  // Zero shifted left is zero for any count, so this must succeed even though the
                  // same count raises for the number 1 below.
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LSHIFT, SK_OBJ_NEW_SMALL_INT(0), huge), SK_OBJ_NEW_SMALL_INT(0));
              }),
              SK_NO_OBJ);
    // Left shifts that no memory could hold fail at once, without allocating.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_op(SK_BINARY_OP_LSHIFT, SK_OBJ_NEW_SMALL_INT(1), huge); })),
              &sk_type_OverflowError);
    // This count still fits a signed 32-bit integer, so the size of the result is what fails: more
    // than 2**31 bits, or over 256 MiB. The count of 2**40 above does not fit and gives
    // OverflowError instead.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_op(SK_BINARY_OP_LSHIFT, big, I("7fffffff")); })),
              &sk_type_MemoryError);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(3), huge); })),
              &sk_type_MemoryError);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_op(SK_BINARY_OP_LSHIFT, big, SK_OBJ_NEW_SMALL_INT(-1)); })),
              &sk_type_ValueError);
    // The sign of the count decides before its size does: -2**40 is reported as a negative shift,
    // not as a count that is too large.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_op(SK_BINARY_OP_RSHIFT, big, sk_unary_op(SK_UNARY_OP_NEGATIVE, huge)); })),
              &sk_type_ValueError);
    // Powers of 0, 1 and -1 stay cheap whatever the exponent.
    ASSERT_EQ(sk_protect([&] {
                  // The exponent is 2**40 + 1, which is odd, so the result keeps the sign. An even
                  // exponent would give 1.
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(-1), I("10000000001")), SK_OBJ_NEW_SMALL_INT(-1));
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(0), huge), SK_OBJ_NEW_SMALL_INT(0));
              }),
              SK_NO_OBJ);
}

TEST_F(IntTest, PowerEdgesAndThreeArgumentPow) {
    ASSERT_EQ(sk_protect([&] {
                  // A negative exponent leaves the integers: the result is a float, even with both
                  // operands given as integers.
                  sk_obj_t half = sk_binary_op(SK_BINARY_OP_POWER, I("2"), SK_OBJ_NEW_SMALL_INT(-1));
                  EXPECT_TRUE(sk_word_is_float(half));
                  EXPECT_EQ(sk_obj_float_get(half), 0.5f);
                  EXPECT_EQ(D(sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(10), SK_OBJ_NEW_SMALL_INT(20))),
                            "100000000000000000000");
                  // A negative exponent uses the modular inverse: 3 * 5 = 15 = 2 * 7 + 1, so the
                  // inverse of 3 modulo 7 is 5.
                  EXPECT_EQ(D(sk_obj_int_pow3(I("3"), I("-1"), I("7"))), "5");
                  // The result takes the sign of the modulus, as with %: 8 = (-2) * (-5) - 2, so
                  // the answer is -2 and not 3.
                  EXPECT_EQ(D(sk_obj_int_pow3(I("2"), I("3"), I("-5"))), "-2");
                  // Anything modulo 1 is 0. An exponent of 0 runs no multiplication, so the
                  // starting value of 1 has to be reduced as well.
                  EXPECT_EQ(D(sk_obj_int_pow3(I("5"), I("0"), I("1"))), "0");
                  // (-2)**3 is -8, and -8 = (-2) * 5 + 2, so a negative base still gives a result
                  // in the range of the positive modulus.
                  EXPECT_EQ(D(sk_obj_int_pow3(I("-2"), I("3"), I("5"))), "2");
                  // 7**(2**100) modulo a 96-bit number, checked against CPython
                  EXPECT_EQ(D(sk_obj_int_pow3(I("7"), I("10000000000000000000000000"), I("fffffffffffffffffffffffd"))),
                            "71605776474060811393043322381");
              }),
              SK_NO_OBJ);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(0), I("-1")); })),
              &sk_type_ZeroDivisionError);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_obj_int_pow3(I("2"), I("3"), I("0")); })), &sk_type_ValueError);
    // 2 and 4 share the factor 2, so 2 has no inverse modulo 4 and the negative exponent cannot be
    // resolved.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_obj_int_pow3(I("2"), I("-1"), I("4")); })), &sk_type_ValueError);
}

TEST_F(IntTest, TextRoundTripsInAllBases) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 gen(7);
    for (int round = 0; round < 60; ++round) {
        gc_collect();
        // A random number of up to 40 digits.
        size_t ndig = 1 + gen() % 40;
        std::string hex;
        for (size_t i = 0; i < ndig; ++i) {
            hex += "0123456789abcdef"[gen() % 16];
        }
        // The digits may all be zero, so "-0" can occur, and leading zeros are common. For that
        // reason the round trip below compares values and not text.
        if (gen() & 1) {
            hex = "-" + hex;
        }
        for (int base = 2; base <= 36; ++base) {
            ASSERT_EQ(sk_protect([&] {
                          sk_obj_t v = I(hex.c_str());
                          char stack_buf[16];
                          char *buf = stack_buf;
                          size_t size = sizeof(stack_buf), len = 0;
                          // Upper-case digits are requested here while the input above is lower
                          // case, so the parser is exercised with both. In base 2 a 40-digit
                          // hexadecimal number takes up to 160 digits, far beyond the 16-byte
                          // stack buffer.
                          char *s = sk_obj_int_formatted(&buf, &size, &len, v, base, nullptr, 'A', 0);
                          std::string text(s, len);
                          sk_obj_t back = sk_parse_num_integer(text.data(), text.size(), base, nullptr);
                          EXPECT_TRUE(sk_obj_equal(back, v)) << hex << " base " << base << " text " << text;
                      }),
                      SK_NO_OBJ);
        }
    }
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t v = I("-123456789abcdef0123456789");
                  EXPECT_EQ(D(v), "-90144042682896311822508713865");
                  char stack_buf[16];
                  char *buf = stack_buf;
                  size_t size = sizeof(stack_buf), len = 0;
                  // The prefix goes between the sign and the digits, and digits are grouped from
                  // the right: by four in base 16 here, by three in base 10 below.
                  char *s = sk_obj_int_formatted(&buf, &size, &len, v, 16, "0x", 'a', '_');
                  EXPECT_EQ(std::string(s, len), "-0x1_2345_6789_abcd_ef01_2345_6789");
                  // buf and size carry over from the previous call and may already describe a
                  // larger buffer. The earlier text was copied into a string before this call can
                  // overwrite it.
                  s = sk_obj_int_formatted(&buf, &size, &len, I("12d687"), 10, nullptr, 'a', ',');
                  EXPECT_EQ(std::string(s, len), "1,234,567");
                  s = sk_obj_int_formatted(&buf, &size, &len, SK_OBJ_NEW_SMALL_INT(0), 2, "0b", 'a', 0);
                  EXPECT_EQ(std::string(s, len), "0b0");
              }),
              SK_NO_OBJ);
}

TEST_F(IntTest, IntFromTextForms) {
    // Base 0 takes the base from the prefix and follows the rules for literals, so "010" is
    // refused while "00" is allowed; with an explicit base the prefix has to match it. "Zz" in
    // base 36 is 35 * 36 + 35 = 1295, in either letter case. The two values around 1073741824 lie
    // on either side of the small-integer limit, and "99999999999999999999x" has its bad character
    // only after the number has grown big.
    struct {
        const char *text;
        int base;
        const char *want;  // decimal, or null for ValueError
    } cases[] = {
        {"0x10", 16, "16"}, {"0x10", 0, "16"}, {"0x10", 8, nullptr}, {"010", 0, nullptr}, {"00", 0, "0"},
        {" -1_0 ", 10, "-10"}, {"0o17", 0, "15"}, {"0b101", 0, "5"}, {"z", 36, "35"}, {"Zz", 36, "1295"},
        {"1_000_000_000_000_000_000_000", 10, "1000000000000000000000"}, {"-1073741824", 10, "-1073741824"},
        {"1073741824", 10, "1073741824"}, {"0x", 16, nullptr}, {"", 10, nullptr}, {"12a", 10, nullptr},
        {"+", 10, nullptr}, {"  7  ", 10, "7"}, {"99999999999999999999x", 10, nullptr},
    };
    for (const auto &c : cases) {
        std::string got;
        sk_obj_t exc = sk_protect([&] { got = D(sk_parse_num_integer(c.text, strlen(c.text), c.base, nullptr)); });
        // The exception type is checked without touching got, which is still empty when parsing
        // raised.
        if (c.want == nullptr) {
            EXPECT_EQ(exc_type(exc), &sk_type_ValueError) << c.text;
        } else {
            EXPECT_EQ(exc, SK_NO_OBJ) << c.text;
            EXPECT_EQ(got, c.want) << c.text;
        }
    }
    // Digits and letters cover bases up to 36, so 37 is refused even though "1" would be a valid
    // digit.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_parse_num_integer("1", 1, 37, nullptr); })), &sk_type_ValueError);
}

TEST_F(IntTest, FloatConversions) {
    EXPECT_EQ(exc_type(sk_protect([&] { sk_obj_new_int_from_float(NAN); })), &sk_type_ValueError);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_obj_new_int_from_float(-INFINITY); })), &sk_type_OverflowError);
    ASSERT_EQ(sk_protect([&] {
                  // The value is above the signed 32-bit range but exact as a float, since
                  // 2500000000 = 9765625 * 2**8 and 9765625 fits in 24 bits.
                  EXPECT_EQ(D(sk_obj_new_int_from_float(2.5e9f)), "2500000000");
                  // Conversion cuts toward zero, so -1.5 gives -1, while floor division would go
                  // down to -2.
                  EXPECT_EQ(D(sk_obj_new_int_from_float(-1.5f)), "-1");
                  EXPECT_EQ(D(sk_obj_new_int_from_float(0.999f)), "0");
                  // The largest finite float, (2**24 - 1) * 2**104; all 39 digits must be exact.
                  EXPECT_EQ(D(sk_obj_new_int_from_float(3.4028235e38f)), "340282346638528859811704183484516925440");
                  // Nearest float, ties to even, for values beyond 24 bits.
                  std::mt19937 gen(3);
                  for (int i = 0; i < 2000; ++i) {
                      // Shifting a 64-bit random value right by 0 to 39 places varies its length,
                      // so rounding is tried at many bit positions. The compiler's own conversion
                      // to float serves as the reference.
                      unsigned long long v = ((unsigned long long)gen() << 32 | gen()) >> (gen() % 40);
                      sk_obj_t o = sk_obj_new_int_from_ull(v);
                      EXPECT_EQ(sk_obj_int_as_float_impl(o), (float)v) << v;
                  }
                  EXPECT_EQ(sk_obj_int_as_float_impl(I("1000001")), 16777216.0f);  // 2**24 + 1: tie to even
                  // 0x1000003 is 16777219, halfway between the floats 16777218 and 16777220. The
                  // tie goes to the one with the even significand, here upward, while the line
                  // above goes downward.
                  EXPECT_EQ(sk_obj_int_as_float_impl(I("1000003")), 16777220.0f);
              }),
              SK_NO_OBJ);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_obj_int_as_float_impl(I("100000000000000000000000000000000")); })),
              &sk_type_OverflowError);
}

TEST_F(IntTest, ComparisonsWithFloatsAreExact) {
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t f24 = sk_obj_new_float(16777216.0f);
                  sk_obj_t i24p1 = SK_OBJ_NEW_SMALL_INT(16777217);
                  // Converting 16777217 to float would round it to 16777216 and make the two look
                  // equal, so the comparison must not simply convert the integer.
                  EXPECT_FALSE(sk_obj_equal(i24p1, f24));
                  EXPECT_EQ(sk_obj_int_binary_op(SK_BINARY_OP_MORE, i24p1, f24), sk_const_true);
                  EXPECT_EQ(sk_obj_int_binary_op(SK_BINARY_OP_EQUAL, i24p1, f24), sk_const_false);
                  // Here the float is on the left, so the float's side of the operator has to be
                  // just as exact.
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, f24, i24p1), sk_const_true);
                  sk_obj_t two100 = I("10000000000000000000000000");
                  sk_obj_t f100 = sk_obj_new_float(std::ldexp(1.0f, 100));
                  EXPECT_TRUE(sk_obj_equal(two100, f100));
                  EXPECT_TRUE(sk_obj_equal(f100, two100));
                  // The two compare equal, so they must also hash alike to work as the same
                  // dictionary key.
                  EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, f100), sk_unary_op(SK_UNARY_OP_HASH, two100));
                  sk_obj_t two100p1 = sk_binary_op(SK_BINARY_OP_ADD, two100, SK_OBJ_NEW_SMALL_INT(1));
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_MORE, two100p1, f100), sk_const_true);
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS_EQUAL, f100, two100p1), sk_const_true);
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, two100, sk_obj_new_float(INFINITY)), sk_const_true);
                  // Every ordered comparison with NaN is false. Checking both < and its opposite
                  // >= shows that neither is computed by negating the other.
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, two100, sk_obj_new_float(NAN)), sk_const_false);
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_MORE_EQUAL, two100, sk_obj_new_float(NAN)), sk_const_false);
                  EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, I("-2"), sk_obj_new_float(-1.5f)), sk_const_true);
                  // true division is rounded once
                  sk_obj_t q = sk_binary_op(SK_BINARY_OP_TRUE_DIVIDE, I("10000000000000000000000000000001"),
                                            I("1000000000000000000000000000000"));
                  EXPECT_EQ(sk_obj_float_get(q), 16.0f);
                  // Zero divided by a negative number is -0.0. That compares equal to 0.0, so the
                  // sign bit has to be read.
                  q = sk_binary_op(SK_BINARY_OP_TRUE_DIVIDE, SK_OBJ_NEW_SMALL_INT(0), I("-100000000000"));
                  EXPECT_TRUE(std::signbit(sk_obj_float_get(q)));
              }),
              SK_NO_OBJ);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_op(SK_BINARY_OP_TRUE_DIVIDE, I("10000000000"), SK_OBJ_NEW_SMALL_INT(0)); })),
              &sk_type_ZeroDivisionError);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_op(SK_BINARY_OP_MODULO, I("10000000000"), SK_OBJ_NEW_SMALL_INT(0)); })),
              &sk_type_ZeroDivisionError);
}

TEST_F(IntTest, BytesConversions) {
    uint8_t buf[20];
    mpz_t z;
    mpz_dig_t dig[12];
    // z works on the caller's dig array, so dig must live as long as z; the later mpz_set_from_int
    // calls reuse the same number.
    mpz_init_fixed_from_int(&z, dig, SK_ARRAY_SIZE(dig), -1);
    // The return value tells whether the number fits the given length; the third argument selects
    // signed encoding. -1 fills both bytes with ones.
    EXPECT_TRUE(mpz_as_bytes(&z, true, true, 2, buf));
    EXPECT_EQ(buf[0], 0xff);
    EXPECT_EQ(buf[1], 0xff);
    EXPECT_FALSE(mpz_as_bytes(&z, true, false, 2, buf));  // negative, unsigned
    // One signed byte holds -128 to 127. -128 is therefore accepted as 0x80, while -129 and 128
    // below are the first values outside on each side.
    mpz_set_from_int(&z, -128);
    EXPECT_TRUE(mpz_as_bytes(&z, false, true, 1, buf));
    EXPECT_EQ(buf[0], 0x80);
    mpz_set_from_int(&z, -129);
    EXPECT_FALSE(mpz_as_bytes(&z, false, true, 1, buf));
    mpz_set_from_int(&z, 128);
    EXPECT_FALSE(mpz_as_bytes(&z, false, true, 1, buf));
    mpz_set_from_int(&z, 256);
    EXPECT_FALSE(mpz_as_bytes(&z, true, false, 1, buf));
    // Unsigned, one byte goes up to 255, so this passes where 256 just above did not.
    mpz_set_from_int(&z, 255);
    EXPECT_TRUE(mpz_as_bytes(&z, false, false, 1, buf));
    EXPECT_EQ(buf[0], 0xff);
    const uint8_t big_le[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(sk_protect([&] {
                  // Nine bytes exceed 64 bits, so the big-number path is needed. Little-endian
                  // puts the last byte, 9, on top; its leading zero digit is not printed.
                  EXPECT_EQ(H(sk_obj_int_from_bytes_impl(false, sizeof(big_le), big_le)), "90807060504030201");
                  EXPECT_EQ(H(sk_obj_int_from_bytes_impl(true, sizeof(big_le), big_le)), "10203040506070809");
                  const uint8_t one_le[] = {1, 0};
                  // The result is short enough for a small integer and must be returned as one.
                  EXPECT_EQ(sk_obj_int_from_bytes_impl(false, 2, one_le), SK_OBJ_NEW_SMALL_INT(1));
                  sk_obj_t v = sk_obj_int_from_bytes_impl(false, sizeof(big_le), big_le);
                  uint8_t out[12];
                  // The nine-byte number goes into twelve bytes. Negation inverts each byte and
                  // adds 1: 0x01 becomes 0xfe + 1 = 0xff with no carry, so 0x02 becomes plainly
                  // 0xfd, and the three spare bytes on top are filled with 0xff.
                  sk_obj_int_to_bytes_impl(sk_unary_op(SK_UNARY_OP_NEGATIVE, v), false, sizeof(out), out);
                  // two's complement of -0x090807060504030201, little-endian, sign-filled
                  const uint8_t want[12] = {0xff, 0xfd, 0xfc, 0xfb, 0xfa, 0xf9, 0xf8, 0xf7, 0xf6, 0xff, 0xff, 0xff};
                  EXPECT_EQ(memcmp(out, want, sizeof(out)), 0);
              }),
              SK_NO_OBJ);
}

TEST_F(IntTest, ToBytesAndFromBytesMethods) {
    auto call = [&](sk_obj_t self, qstr meth, std::initializer_list<sk_obj_t> args) {
        // A plain array: the call may raise through this frame, past any destructor.
        sk_obj_t all[2 + 4];
        // The lookup fills the first two slots, and the arguments follow from the third. The array
        // leaves room for four arguments, so a test that passes more must enlarge it.
        sk_load_method(self, meth, all);
        std::copy(args.begin(), args.end(), all + 2);
        return sk_call_method_n_kw(args.size(), 0, all);
    };
    auto bytes_text = [](sk_obj_t b) {
        GET_STR_DATA_LEN(b, data, len);
        // Built with an explicit length, because the data may contain zero bytes that would end a
        // C string early.
        return std::string((const char *)data, len);
    };
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t little = SK_OBJ_NEW_QSTR(SK_QSTR_little), big = SK_OBJ_NEW_QSTR(SK_QSTR_big);
                  EXPECT_EQ(bytes_text(call(SK_OBJ_NEW_SMALL_INT(255), SK_QSTR_to_bytes, {SK_OBJ_NEW_SMALL_INT(1), little})),
                            "\xff");
                  // 258 is 0x0102. Big-endian puts the padding byte first, and the explicit length
                  // keeps that leading zero in the expected string.
                  EXPECT_EQ(bytes_text(call(SK_OBJ_NEW_SMALL_INT(258), SK_QSTR_to_bytes, {SK_OBJ_NEW_SMALL_INT(3), big})),
                            std::string("\x00\x01\x02", 3));
                  sk_obj_t b = sk_obj_new_bytes((const uint8_t *)"\x01\x00", 2);
                  EXPECT_EQ(call(SK_OBJ_FROM_PTR(&sk_type_int), SK_QSTR_from_bytes, {b, little}), SK_OBJ_NEW_SMALL_INT(1));
                  EXPECT_EQ(call(SK_OBJ_FROM_PTR(&sk_type_int), SK_QSTR_from_bytes, {b, big}), SK_OBJ_NEW_SMALL_INT(256));
              }),
              SK_NO_OBJ);
    EXPECT_EQ(exc_type(sk_protect([&] {
                  call(SK_OBJ_NEW_SMALL_INT(256), SK_QSTR_to_bytes, {SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_QSTR(SK_QSTR_big)});
              })),
              &sk_type_OverflowError);
    // Without a request for signed output a negative number is refused, however much room there
    // is.
    EXPECT_EQ(exc_type(sk_protect([&] {
                  call(SK_OBJ_NEW_SMALL_INT(-1), SK_QSTR_to_bytes, {SK_OBJ_NEW_SMALL_INT(2), SK_OBJ_NEW_QSTR(SK_QSTR_big)});
              })),
              &sk_type_OverflowError);
    // "int" is just a string that is neither "little" nor "big"; the number itself would fit, so
    // the error can only come from the byte order.
    EXPECT_EQ(exc_type(sk_protect([&] {
                  call(SK_OBJ_NEW_SMALL_INT(1), SK_QSTR_to_bytes, {SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_QSTR(SK_QSTR_int)});
              })),
              &sk_type_ValueError);
}

// Long operations stop for a pending exception (Ctrl-C) instead of running on.
TEST_F(IntTest, LongOperationsAreInterruptible) {
    sk_obj_t a = nullptr, kbd = nullptr;
    ASSERT_EQ(sk_protect([&] {
                  a = sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(7), SK_OBJ_NEW_SMALL_INT(3000));
                  kbd = sk_obj_new_exception(&sk_type_KeyboardInterrupt);
              }),
              SK_NO_OBJ);
    SK_STATE_THREAD(sk_pending_exception) = kbd;
    // The very object that was pending must be raised. The operand is about 8400 bits long, which
    // gives the multiplication enough work to reach a check.
    EXPECT_EQ(sk_protect([&] { sk_binary_op(SK_BINARY_OP_MULTIPLY, a, a); }), kbd);
    // Raising has to clear the pending slot, or the same exception would strike again in the next
    // operation.
    EXPECT_EQ(SK_STATE_THREAD(sk_pending_exception), SK_NO_OBJ);
    SK_STATE_THREAD(sk_pending_exception) = kbd;
    EXPECT_EQ(sk_protect([&] { D(sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(7), SK_OBJ_NEW_SMALL_INT(40000))); }), kbd);
    // Text conversion of a huge number checks too (the number is built first).
    sk_obj_t huge = nullptr;
    // Built before the exception is made pending, so only the text conversion can raise it. The
    // number has about 18000 decimal digits.
    ASSERT_EQ(sk_protect([&] { huge = sk_binary_op(SK_BINARY_OP_LSHIFT, SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT(60000)); }),
              SK_NO_OBJ);
    SK_STATE_THREAD(sk_pending_exception) = kbd;
    EXPECT_EQ(sk_protect([&] { D(huge); }), kbd);
    // If the conversion did not raise, the exception would still be pending; clearing it keeps the
    // failure from spreading.
    SK_STATE_THREAD(sk_pending_exception) = SK_NO_OBJ;
}

// Division against a reference built from multiplication: q * b + r == a with
// 0 <= |r| < |b| and r taking the sign of b, for random multi-digit operands.
TEST_F(IntTest, RandomDivisionIdentity) {
    std::mt19937 gen(11);
    auto rnd = [&](size_t maxdig) {
        size_t n = 1 + gen() % maxdig;
        std::string s = (gen() & 1) ? "-" : "";
        for (size_t i = 0; i < n; ++i) {
            // Runs of f and 0 hit the rare corrections of the quotient estimate.
            int pick = gen() % 4;
            // A quarter of the digits are forced to f and a quarter to 0; the rest are random.
            // Uniform digits would rarely form such runs.
            s += pick == 0 ? 'f' : pick == 1 ? '0' : "0123456789abcdef"[gen() % 16];
        }
        return s;
    };
    for (int i = 0; i < 1500; ++i) {
        if (i % 50 == 0) {
            gc_collect();
        }
        std::string as = rnd(60), bs = rnd(30);
        ASSERT_EQ(sk_protect([&] {
                      sk_obj_t a = I(as.c_str()), b = I(bs.c_str());
                      // rnd can return "0" or "-0". The return leaves only the lambda, so the loop
                      // goes on with the next pair.
                      if (sk_obj_int_sign(b) == 0) {
                          return;
                      }
                      sk_obj_t q = sk_binary_op(SK_BINARY_OP_FLOOR_DIVIDE, a, b);
                      sk_obj_t r = sk_binary_op(SK_BINARY_OP_MODULO, a, b);
                      // The identity alone would also accept a wrong quotient with a matching
                      // remainder. Only together with the sign and size checks below does it fix
                      // one answer: for -7 and 2 that is q = -4 and r = 1, not q = -3 and r = -1.
                      sk_obj_t back = sk_binary_op(SK_BINARY_OP_ADD, sk_binary_op(SK_BINARY_OP_MULTIPLY, q, b), r);
                      EXPECT_TRUE(sk_obj_equal(back, a)) << as << " / " << bs;
                      int rs = sk_obj_int_sign(r), bsg = sk_obj_int_sign(b);
                      EXPECT_TRUE(rs == 0 || rs == bsg) << as << " % " << bs;
                      sk_obj_t ar = sk_unary_op(SK_UNARY_OP_ABS, r), ab = sk_unary_op(SK_UNARY_OP_ABS, b);
                      EXPECT_EQ(sk_binary_op(SK_BINARY_OP_LESS, ar, ab), sk_const_true) << as << " % " << bs;
                  }),
                  SK_NO_OBJ);
    }
}

// Products of long operands (split into halves above a size threshold) checked
// by the independent division code: (a * b) // b == a with no remainder, and
// squares against products of two equal but distinct numbers.
TEST_F(IntTest, LongProductsDivideBack) {
    std::mt19937 gen(13);
    auto rnd_hex = [&](size_t ndig) {
        std::string s = (gen() & 1) ? "-" : "";
        // The first digit is never 0, so the number has exactly ndig digits and can be used as a
        // divisor without a zero check.
        s += "123456789abcdef"[gen() % 15];
        for (size_t i = 1; i < ndig; ++i) {
            int pick = gen() % 5;
            s += pick == 0 ? 'f' : pick == 1 ? '0' : "0123456789abcdef"[gen() % 16];
        }
        return s;
    };
    // Lengths are in hexadecimal digits. Neighbours such as 160 and 161 or 2500 and 2501 cover
    // even and odd splits, and combining all sizes also yields very uneven pairs such as 150 by
    // 3999.
    const size_t sizes[] = {150, 160, 161, 170, 230, 300, 330, 471, 700, 1300, 2500, 2501, 3999};
    for (size_t sa : sizes) {
        for (size_t sb : sizes) {
            gc_collect();
            std::string as = rnd_hex(sa), bs = rnd_hex(sb);
            ASSERT_EQ(sk_protect([&] {
                          sk_obj_t a = I(as.c_str()), b = I(bs.c_str());
                          sk_obj_t p = sk_binary_op(SK_BINARY_OP_MULTIPLY, a, b);
                          EXPECT_TRUE(sk_obj_equal(sk_binary_op(SK_BINARY_OP_FLOOR_DIVIDE, p, b), a)) << sa << "x" << sb;
                          EXPECT_EQ(sk_binary_op(SK_BINARY_OP_MODULO, p, b), SK_OBJ_NEW_SMALL_INT(0)) << sa << "x" << sb;
                          if (sa == sb) {
                              // Parsed again from the same text, so the second operand is a
                              // separate object and the product cannot be recognised as a square
                              // by identity.
                              sk_obj_t a2 = sk_binary_op(SK_BINARY_OP_ADD, I(as.c_str()), SK_OBJ_NEW_SMALL_INT(0));
                              EXPECT_TRUE(sk_obj_equal(sk_binary_op(SK_BINARY_OP_MULTIPLY, a, a),
                                                       sk_binary_op(SK_BINARY_OP_MULTIPLY, a, a2)));
                          }
                      }),
                      SK_NO_OBJ);
        }
    }
    // A known value: the last digits and the length of 3**200000.
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t x = sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(3), SK_OBJ_NEW_SMALL_INT(200000));
                  // Reducing modulo a small number checks the whole value without printing it. The
                  // length follows from 200000 * log2(3) = 316992.5, rounded up to 316993 bits.
                  EXPECT_EQ(D(sk_binary_op(SK_BINARY_OP_MODULO, x, SK_OBJ_NEW_SMALL_INT(1000007))), "128697");
                  EXPECT_EQ(D(sk_obj_int_bit_length(x)), "316993");
              }),
              SK_NO_OBJ);
}

// A big integer in constant memory, as a module table would hold one.
static const mpz_dig_t maxsize_dig[] = {0xffff, 0x7fff};
// Digits are 16 bits wide with the lowest first: 0xffff + 0x7fff * 65536 = 2147483647. The false
// argument makes the number positive.
SK_DEFINE_CONST_BIG_INT(maxsize_obj, false, maxsize_dig);

TEST_F(IntTest, ConstantBigIntsAndConstructor) {
    auto make = [](std::initializer_list<sk_obj_t> args) {
        // Calls the constructor directly with positional arguments only; the list's storage is
        // contiguous, so begin() serves as the argument array for the length of the call.
        return sk_obj_int_make_new(&sk_type_int, args.size(), 0, args.begin());
    };
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t m = SK_OBJ_FROM_PTR(&maxsize_obj);
                  EXPECT_EQ(D(m), "2147483647");
                  EXPECT_EQ(sk_obj_int_get_checked(m), 0x7fffffff);
                  // arithmetic on it makes new numbers and leaves the constant alone
                  EXPECT_EQ(D(sk_binary_op(SK_BINARY_OP_ADD, m, SK_OBJ_NEW_SMALL_INT(1))), "2147483648");
                  EXPECT_EQ(D(sk_unary_op(SK_UNARY_OP_NEGATIVE, m)), "-2147483647");
                  EXPECT_EQ(D(m), "2147483647");
                  EXPECT_EQ(make({}), SK_OBJ_NEW_SMALL_INT(0));
                  // An integer argument comes back as the same object, with no copy made.
                  EXPECT_EQ(make({m}), m);
                  EXPECT_EQ(make({sk_const_true}), SK_OBJ_NEW_SMALL_INT(1));
                  EXPECT_EQ(make({sk_obj_new_str("  -12 ", 6)}), SK_OBJ_NEW_SMALL_INT(-12));
                  // Bytes are read as text digits here, giving 77; from_bytes would treat them as
                  // raw binary.
                  EXPECT_EQ(make({sk_obj_new_bytes((const uint8_t *)"77", 2)}), SK_OBJ_NEW_SMALL_INT(77));
                  EXPECT_EQ(make({sk_obj_new_str("zz", 2), SK_OBJ_NEW_SMALL_INT(36)}), SK_OBJ_NEW_SMALL_INT(1295));
                  EXPECT_EQ(make({sk_obj_new_str("0x1f", 4), SK_OBJ_NEW_SMALL_INT(0)}), SK_OBJ_NEW_SMALL_INT(31));
                  EXPECT_EQ(make({sk_obj_new_str("010", 3)}), SK_OBJ_NEW_SMALL_INT(10));  // base 10, not a literal
                  EXPECT_EQ(make({sk_obj_new_float(-7.9f)}), SK_OBJ_NEW_SMALL_INT(-7));
              }),
              SK_NO_OBJ);
    EXPECT_EQ(exc_type(sk_protect([&] { make({sk_obj_new_str("12", 2), SK_OBJ_NEW_SMALL_INT(2)}); })), &sk_type_ValueError);
    EXPECT_EQ(exc_type(sk_protect([&] { make({sk_obj_new_str("1", 1), SK_OBJ_NEW_SMALL_INT(1)}); })), &sk_type_ValueError);
    // A base makes sense only for text, so a number together with a base is a TypeError even
    // though 10 is a valid base.
    EXPECT_EQ(exc_type(sk_protect([&] { make({sk_obj_new_float(1.5f), SK_OBJ_NEW_SMALL_INT(10)}); })), &sk_type_TypeError);
    EXPECT_EQ(exc_type(sk_protect([&] { make({sk_const_none}); })), &sk_type_TypeError);
}

// With a small heap, collections run in the middle of big-number operations:
// every temporary they hold must stay reachable (the results still check out).
class IntSmallHeapTest : public IntTest {
protected:
    // Small enough that the 400 rounds below cannot keep their garbage, while the operands, at
    // most about 360 bytes each, still fit.
    size_t HeapSize() const override { return 24 * 1024; }
};

TEST_F(IntSmallHeapTest, CollectionsDuringOperations) {
    std::mt19937 gen(17);
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(sk_protect([&] {
                      // Bases run from 3 to 52 and exponents from 100 to 499, so b is never zero
                      // below and can be used as a divisor.
                      sk_obj_t a = sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(3 + gen() % 50),
                                                SK_OBJ_NEW_SMALL_INT(100 + gen() % 400));
                      sk_obj_t b = sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(3 + gen() % 50),
                                                SK_OBJ_NEW_SMALL_INT(50 + gen() % 300));
                      sk_obj_t c = sk_binary_op(SK_BINARY_OP_SUBTRACT, a, b);
                      sk_obj_t p = sk_binary_op(SK_BINARY_OP_MULTIPLY, c, b);
                      // p is an exact multiple of b, so floor division returns c exactly even when
                      // b is larger than a and c is negative.
                      sk_obj_t q = sk_binary_op(SK_BINARY_OP_FLOOR_DIVIDE, p, b);
                      EXPECT_TRUE(sk_obj_equal(q, c));
                      // Applying the same XOR twice restores a. As c may be negative, this also
                      // runs the two's complement handling and its temporaries.
                      sk_obj_t x = sk_binary_op(SK_BINARY_OP_XOR, sk_binary_op(SK_BINARY_OP_XOR, a, c), c);
                      EXPECT_TRUE(sk_obj_equal(x, a));
                      // The text is held in a std::string, outside the collected heap, so the
                      // collections triggered by parsing it back cannot disturb it.
                      std::string t = D(p);
                      EXPECT_TRUE(sk_obj_equal(sk_parse_num_integer(t.data(), t.size(), 10, nullptr), p));
                  }),
                  SK_NO_OBJ)
            << i;
    }
}

}  // namespace
