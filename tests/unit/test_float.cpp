// Floats and complex numbers: the word encoding, exact reading and shortest
// writing of text (checked against the C library), formatting, Python's floor
// and modulo rules, and the complex type.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "sk_fixture.h"
#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/parsenum.h"

namespace {

// Copying the bytes shows what == hides: 0.0 and -0.0 compare equal but have different bits, and a
// NaN never equals itself.
uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}
// Accepts every 32-bit pattern, so random words also give infinities, subnormals and NaNs; callers
// filter out what they cannot use.
float float_of(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}
// Two floats are the same object when their words agree.
bool same_word(float a, float b) { return sk_obj_new_float(a) == sk_obj_new_float(b); }

// size is the limit passed to the formatter and must not exceed the 128 bytes of buf; a smaller
// one forces the short-buffer path. The returned count must equal the text's length without its
// terminator.
std::string fmt(float f, char c, int prec, char sign = 0, size_t size = 64) {
    char buf[128];
    int n = sk_format_float(f, buf, size, c, prec, sign);
    EXPECT_EQ((size_t)n, strlen(buf));
    return std::string(buf, n);
}
// In this pairing 'g' with precision 99 asks for the shortest text that reads back, not for 99
// digits.
std::string repr(float f) { return fmt(f, 'g', 99); }

// The significant digits of a decimal text ("1.25e-3" -> 3).
int sig_digits(const std::string &s) {
    // Holds the mantissa digits only: sign and point are dropped, and the scan stops before the
    // exponent so that its digits are not counted.
    std::string d;
    for (char c : s) {
        if (c == 'e' || c == 'E') {
            break;
        }
        if (c >= '0' && c <= '9') {
            d += c;
        }
    }
    // Zeros at both ends only place the decimal point. "0.0120" collects "00120", where a is 2 and
    // b is 3, giving 2 digits.
    size_t a = d.find_first_not_of('0');
    if (a == std::string::npos) {
        // Nothing but zeros still counts as one digit, the "0" itself.
        return 1;
    }
    size_t b = d.find_last_not_of('0');
    return (int)(b - a + 1);
}

// Reference: the fewest significant digits of any decimal that the C library
// reads back as the same float object. Some decimal of n digits does iff the
// nearest one or a neighbour of it does.
int reference_shortest(float f) {
    // f must be finite: "inf" and "nan" contain no 'e', and the split below relies on finding one.
    // Counting n upwards makes the first match the minimum.
    for (int n = 1; n <= 9; ++n) {
        char buf[64];
        // One digit stands before the point, so a precision of n - 1 prints n significant digits.
        // Widening to double is exact and adds no rounding.
        snprintf(buf, sizeof(buf), "%.*e", n - 1, (double)f);
        char *e = strchr(buf, 'e');
        std::string mant(buf, e), ex(e);
        // the last digit of the mantissa, one up and one down
        for (int delta = -1; delta <= 1; ++delta) {
            std::string m = mant;
            // The mantissa is read as an integer without its point, so that a step of one moves
            // its last digit and carries work by themselves: "9.99" becomes 999, and one up is
            // 1000.
            long long digits = 0;
            bool neg = m[0] == '-';
            for (char c : m) {
                if (c >= '0' && c <= '9') {
                    digits = digits * 10 + (c - '0');
                }
            }
            digits += delta;
            char cand[80];
            snprintf(cand, sizeof(cand), "%s%lld%se", neg ? "-" : "", digits, "");
            // Dropping the point scaled the mantissa by 10^(n-1), so the exponent falls by n - 1.
            // For 0.125 with n = 3, "1.25e-01" becomes 125 and -1 - 2, giving "125e-3".
            std::string text = std::string(cand) + std::to_string(atoi(ex.c_str() + 1) - (n - 1));
            if (same_word(strtof(text.c_str(), nullptr), f)) {
                return n;
            }
        }
    }
    // One more than the loop can return, so a value that nothing matched cannot pass for a real
    // digit count.
    return 10;
}

class FloatTest : public SkTest {};

TEST_F(FloatTest, WordEncodingKeepsThirtyBitsAndOneNaN) {
    // Every NaN is the one word, whatever its sign or payload.
    EXPECT_EQ(sk_obj_new_float(NAN), (sk_obj_t)0x00400002u);
    // A negative quiet NaN with a payload; the next line uses a signalling one. Both must collapse
    // to the same word as NAN.
    EXPECT_EQ(sk_obj_new_float(float_of(0xffc00001u)), (sk_obj_t)0x00400002u);
    EXPECT_EQ(sk_obj_new_float(float_of(0x7f800001u)), (sk_obj_t)0x00400002u);
    // volatile stops the compiler from folding the division, so the NaN tested is the one produced
    // at run time.
    volatile float zero = 0.0f;
    EXPECT_EQ(sk_obj_new_float(zero / zero), (sk_obj_t)0x00400002u);
    EXPECT_TRUE(sk_word_is_float(sk_obj_new_float(NAN)));
    EXPECT_TRUE(std::isnan(sk_obj_float_get(sk_obj_new_float(NAN))));
    // The fixed seed repeats the same patterns on each run, so a failure can be reproduced from
    // the bits it prints.
    std::mt19937 gen(1);
    for (int i = 0; i < 100000; ++i) {
        uint32_t b = gen();
        float f = float_of(b);
        // NaNs do not keep their bits, so the comparisons below hold only for other values.
        if (std::isnan(f)) {
            continue;
        }
        sk_obj_t w = sk_obj_new_float(f);
        ASSERT_TRUE(sk_word_is_float(w)) << std::hex << b;
        // The word kinds must not overlap: a float word that also passed as a pointer or small int
        // would be handled as the wrong type.
        ASSERT_FALSE(sk_word_is_qstr(w) || sk_word_is_immediate(w) || sk_word_is_small_int(w) || sk_word_is_ptr(w));
        uint32_t back = bits_of(sk_obj_float_get(w));
        // top 30 bits kept, the two lost ones refilled from the two above them
        ASSERT_EQ(back & ~3u, b & ~3u) << std::hex << b;
        // For 0x3eaaaaab the low four bits are 1011. The top two of them, 10, replace the last
        // two, and the value read back is 0x3eaaaaaa.
        ASSERT_EQ(back & 3u, (b >> 2) & 3u) << std::hex << b;
    }
    // Random patterns are unlikely to hit these edges: both zeros, both infinities, the largest
    // finite float and the smallest subnormal.
    for (float f : {0.0f, -0.0f, 1.0f, -1.0f, INFINITY, -INFINITY, 3.4028235e38f, 1e-45f}) {
        EXPECT_TRUE(sk_word_is_float(sk_obj_new_float(f))) << f;
    }
}

// The reader is correctly rounded: it agrees with the C library bit for bit.
TEST_F(FloatTest, ReadingMatchesTheCLibrary) {
    std::mt19937 gen(2);
    // The whole text must be consumed, and results are compared as bits so that the sign of zero
    // counts too. A failed ASSERT leaves only this lambda, so the loops around it carry on.
    auto check = [&](const std::string &text) {
        float got;
        const char *end = sk_parse_float(text.data(), text.data() + text.size(), &got);
        ASSERT_EQ(end, text.data() + text.size()) << text;
        float want = strtof(text.c_str(), nullptr);
        ASSERT_EQ(bits_of(got), bits_of(want)) << text;
    };
    for (int i = 0; i < 20000; ++i) {
        // Random digits with random exponents across the whole range.
        int nd = 1 + gen() % 25;
        std::string s;
        for (int k = 0; k < nd; ++k) {
            s += (char)('0' + gen() % 10);
        }
        // About a third of the texts get a point, which may land before the first digit or after
        // the last.
        if (gen() % 3 == 0) {
            s.insert(gen() % (s.size() + 1), ".");
        }
        // Exponents run from -60 to 39. With up to 25 digits in front, the values reach from
        // underflow to zero up to overflow to infinity.
        int e = (int)(gen() % 100) - 60;
        check(s + "e" + std::to_string(e));
    }
    for (int i = 0; i < 20000; ++i) {
        // Exactly halfway between two floats, and just either side of it: the
        // hard cases for a reader that is only approximately right.
        uint32_t b = gen() % 0x7f7fffffu;
        // b + 1 is at most 0x7f7fffff, the largest finite float, so both neighbours are finite and
        // positive. Their sum and its half fit a double exactly, so mid is the true midpoint.
        double mid = ((double)float_of(b) + (double)float_of(b + 1)) / 2;
        char buf[128];
        snprintf(buf, sizeof(buf), "%.60e", mid);  // exact: the midpoint has a finite expansion
        check(buf);
        std::string s(buf);
        size_t epos = s.find('e');
        // The digits go in before the exponent and make the text very slightly larger. A tie that
        // went down to the even neighbour must now round up, which a reader that ignores late
        // digits would miss.
        std::string up = s.substr(0, epos) + "0000000001" + s.substr(epos);
        check(up);
    }
    // These sit on the limits of the range. Half the smallest subnormal is about 7.006e-46, so
    // "7e-46" reads as zero while "7.1e-46" rounds up to that subnormal.
    for (const char *t : {"0", "0.0", "1", "3.4028235e38", "3.4028236e38", "3.40282357e38", "1e39", "1e-45",
                          "7e-46", "7.1e-46", "1e-50", "0.000000000000000000000000000000000000000000001401298",
                          "123456789012345678901234567890", "5.", ".5"}) {
        check(t);
    }
    float r;
    // strtof does not accept underscores, so the expected value is written out here instead of
    // going through check.
    const char *us = "1_000.2_5e1_0";
    EXPECT_EQ(sk_parse_float(us, us + strlen(us), &r), us + strlen(us));
    EXPECT_EQ(r, 1000.25e10f);
    EXPECT_EQ(sk_parse_float("e5", nullptr, &r), nullptr);
    // An exponent mark without digits rejects the whole text, unlike strtof, which would accept
    // the "1" and stop there.
    const char *t = "1e";
    EXPECT_EQ(sk_parse_float(t, t + 2, &r), nullptr);
    t = "1e+";
    EXPECT_EQ(sk_parse_float(t, t + 3, &r), nullptr);
    // A point needs a digit on at least one side; "5." and ".5" passed above.
    t = ".";
    EXPECT_EQ(sk_parse_float(t, t + 1, &r), nullptr);
    // A thousand digits still round once.
    std::string longs = "0." + std::string(1000, '3') + "e1";
    check(longs);
}

// repr gives the shortest text that reads back as the same float object.
TEST_F(FloatTest, ReprIsShortestRoundTrip) {
    std::mt19937 gen(3);
    int checked = 0;
    for (int i = 0; i < 30000; ++i) {
        uint32_t b = gen();
        float f = sk_obj_float_get(sk_obj_new_float(float_of(b)));  // a float as objects hold it
        // The mask ignores the sign and the two bits that are not stored, so this skips the
        // patterns held as a zero. Infinities and NaNs have no digits to count.
        if (std::isnan(f) || std::isinf(f) || (b & 0x7ffffffcu) == 0) {
            continue;
        }
        std::string s = repr(f);
        // The text must survive two independent readers, the C library here and sk_parse_float
        // below, so that a matching error in our own writer and reader cannot hide.
        float back_c = strtof(s.c_str(), nullptr);
        ASSERT_TRUE(same_word(back_c, f)) << s << " bits " << std::hex << b;
        float back;
        // The minus sign is stepped over before parsing and put back by negating the result in the
        // next check.
        ASSERT_NE(sk_parse_float(s.data() + (s[0] == '-'), s.data() + s.size(), &back), nullptr) << s;
        ASSERT_TRUE(same_word(s[0] == '-' ? -back : back, f)) << s;
        // Reading back correctly is not enough, since a longer text would do so too; the digit
        // count must also equal the minimum found by search.
        ASSERT_EQ(sig_digits(s), reference_shortest(f)) << s << " bits " << std::hex << b;
        ++checked;
    }
    // Guards against the filter above skipping so much that the loop proves little.
    EXPECT_GT(checked, 20000);
}

TEST_F(FloatTest, ReprLayout) {
    // sk_protect yields SK_NO_OBJ when its body raises nothing; the object tests below compare
    // with that value.
    ASSERT_EQ(sk_protect([&] {}), SK_NO_OBJ);
    EXPECT_EQ(repr(0.1f), "0.1");
    // This and the next line fix the switch from plain digits to an exponent, between 1e15 and
    // 1e16. At the small end, 0.0001 stays plain while 1.5e-05 does not.
    EXPECT_EQ(repr(1e16f), "1e+16");
    EXPECT_EQ(repr(1e15f), "1000000000000000");  // the printer adds ".0"
    EXPECT_EQ(repr(-0.0f), "-0");
    EXPECT_EQ(repr(INFINITY), "inf");
    EXPECT_EQ(repr(-INFINITY), "-inf");
    EXPECT_EQ(repr(NAN), "nan");
    EXPECT_EQ(repr(1.5e-5f), "1.5e-05");
    EXPECT_EQ(repr(0.0001f), "0.0001");
    EXPECT_EQ(repr(123.456f), "123.456");
    // Seven digits suffice because four neighbouring floats share one word, so the text need only
    // land within that group.
    EXPECT_EQ(repr(3.4028235e38f), "3.402823e+38");
    EXPECT_EQ(repr(1.0f / 3.0f), "0.3333333");
    EXPECT_EQ(repr(1e-45f), "0");  // the lowest group of floats is the object 0.0
    EXPECT_EQ(repr(1e-40f), "1e-40");
    EXPECT_EQ(fmt(2.0f, 'g', 99, '+'), "+2");
}

TEST_F(FloatTest, FormattedOutput) {
    // A precision of -1 means six. Exact ties go to the even digit: 0.125 gives "0.12" and 0.375
    // gives "0.38", 2.5 gives "2" and 3.5 gives "4". Precision 0 with 'g' acts as 1. Digits past
    // the shortest form are zeros, so 0.1 to twelve places shows nothing of its binary error.
    struct {
        float f;
        char c;
        int prec;
        const char *want;
    } cases[] = {
        {0.5f, 'f', 2, "0.50"},       {0.0001f, 'g', -1, "0.0001"}, {0.00001f, 'g', -1, "1e-05"},
        {0.0f, 'e', -1, "0.000000e+00"}, {0.125f, 'f', 2, "0.12"},  {0.375f, 'f', 2, "0.38"},
        {2.5f, 'f', 0, "2"},          {3.5f, 'f', 0, "4"},          {0.5f, 'f', 0, "0"},
        {1e10f, 'f', 2, "10000000000.00"}, {123456.0f, 'g', -1, "123456"}, {1234567.0f, 'g', -1, "1.23457e+06"},
        {1.5f, 'E', 3, "1.500E+00"}, {1e-10f, 'G', 3, "1E-10"},    {INFINITY, 'F', 2, "INF"},
        {-1e30f, 'e', 2, "-1.00e+30"}, {0.1f, 'f', 12, "0.100000000000"}, {100.0f, 'g', 2, "1e+02"},
        {0.01f, 'f', 1, "0.0"},        {-0.01f, 'f', 1, "-0.0"},    {9.9999f, 'f', 2, "10.00"},
        {1e38f, 'e', 0, "1e+38"},      {1.0f, 'g', 0, "1"},         {1e-5f, 'f', 3, "0.000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fmt(c.f, c.c, c.prec), c.want) << c.f << " " << c.c << " " << c.prec;
    }
    EXPECT_EQ(fmt(1.0f, 'f', 2, '+'), "+1.00");
    EXPECT_EQ(fmt(1.0f, 'f', 2, ' '), " 1.00");
    // An explicit sign is also written in front of nan.
    EXPECT_EQ(fmt(NAN, 'f', 2, '+'), "+nan");
    // A fixed text too long for the buffer turns into the general form.
    EXPECT_EQ(fmt(1e30f, 'f', 2, 0, 33), "1e+30");
    // The buffer is never overrun.
    char small[8];
    // The filler makes a write past the stated size of 6 visible, as small[6] would no longer be
    // 'x'.
    memset(small, 'x', sizeof(small));
    int n = sk_format_float(1.234567e-20f, small, 6, 'e', 6, 0);
    // The result is the length actually stored, five characters plus the terminator, not the
    // length the full text would need as with snprintf.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(small[5], 0);
    EXPECT_EQ(small[6], 'x');
}

// Where fewer digits are asked for than the shortest form has, the value is
// rounded once from its exact binary value, as the C library does.
TEST_F(FloatTest, RoundingMatchesTheCLibrary) {
    std::mt19937 gen(4);
    for (int i = 0; i < 20000; ++i) {
        // Clearing the top bit keeps the values positive, and the trip through an object leaves
        // only values that a word can hold.
        float f = sk_obj_float_get(sk_obj_new_float(float_of(gen() & 0x7fffffffu)));
        if (std::isnan(f) || std::isinf(f) || f == 0) {
            continue;
        }
        int shortest = sig_digits(repr(f));
        // 'e' prints prec + 1 digits, so only counts below the shortest are compared. From there
        // on the C library prints further binary digits where this formatter pads with zeros.
        for (int prec = 0; prec + 1 < shortest; ++prec) {
            char want[64];
            snprintf(want, sizeof(want), "%.*e", prec, (double)f);
            ASSERT_EQ(fmt(f, 'e', prec), want) << repr(f);
        }
        if (f < 1e7f && f > 1e-3f) {
            for (int prec = 0; prec < 8; ++prec) {
                std::string ours = fmt(f, 'f', prec);
                // In fixed form the digit count depends on the magnitude, so it is taken from the
                // output. "0.100000" counts as one digit, no fewer than the shortest form of 0.1,
                // and is left out.
                if (sig_digits(ours) < shortest) {
                    char want[64];
                    snprintf(want, sizeof(want), "%.*f", prec, (double)f);
                    ASSERT_EQ(ours, want) << repr(f);
                }
            }
        }
    }
}

// Works on objects through the runtime's operators instead of on raw floats. Those operators can
// raise, so the tests call them inside sk_protect.
class FloatObjTest : public SkTest {
protected:
    std::string text(sk_obj_t o) {
        std::string out;
        // The printer takes a plain function pointer, so the lambda captures nothing and receives
        // the string through its data argument. The string must outlive the print call.
        sk_print_t p = {&out, [](void *d, const char *s, size_t n) { ((std::string *)d)->append(s, n); }};
        sk_obj_print_helper(&p, o, PRINT_REPR);
        return out;
    }
    sk_obj_t F(float f) { return sk_obj_new_float(f); }
    float val(sk_obj_t o) { return sk_obj_float_get(o); }
    sk_obj_t op(sk_binary_op_t o, sk_obj_t a, sk_obj_t b) { return sk_binary_op(o, a, b); }
};

TEST_F(FloatObjTest, FloorDivisionAndModuloSigns) {
    ASSERT_EQ(sk_protect([&] {
                  // The quotient rounds towards minus infinity and the remainder takes the
                  // divisor's sign: -7.5 = -4 * 2 + 0.5, and 7.5 = -4 * -2 - 0.5. C's truncation
                  // would give -3 and -1.5 for the first.
                  EXPECT_EQ(val(op(SK_BINARY_OP_FLOOR_DIVIDE, F(-7.5f), SK_OBJ_NEW_SMALL_INT(2))), -4.0f);
                  EXPECT_EQ(val(op(SK_BINARY_OP_MODULO, F(-7.5f), SK_OBJ_NEW_SMALL_INT(2))), 0.5f);
                  EXPECT_EQ(val(op(SK_BINARY_OP_MODULO, F(7.5f), SK_OBJ_NEW_SMALL_INT(-2))), -0.5f);
                  sk_obj_t dm = op(SK_BINARY_OP_DIVMOD, F(-1.0f), F(3.0f));
                  EXPECT_EQ(text(dm), "(-1.0, 2.0)");
                  sk_obj_t z = op(SK_BINARY_OP_MODULO, F(0.0f), F(-1.0f));
                  EXPECT_EQ(val(z), 0.0f);
                  // Needed besides the equality check, because -0.0 == 0.0; a zero remainder also
                  // takes the divisor's sign.
                  EXPECT_TRUE(std::signbit(val(z)));
                  EXPECT_EQ(val(op(SK_BINARY_OP_FLOOR_DIVIDE, F(1.0f), F(INFINITY))), 0.0f);
                  // The remainder must have the divisor's sign, so -1 cannot be the answer here as
                  // it would be with fmod.
                  EXPECT_EQ(val(op(SK_BINARY_OP_MODULO, F(-1.0f), F(INFINITY))), INFINITY);
                  // The stored 0.1 is slightly more than a tenth, so seventy of them exceed 7 and
                  // only 69 fit.
                  EXPECT_EQ(val(op(SK_BINARY_OP_FLOOR_DIVIDE, F(7.0f), F(0.1f))), 69.0f);
                  EXPECT_EQ(val(op(SK_BINARY_OP_INPLACE_ADD, F(1.5f), SK_OBJ_NEW_SMALL_INT(1))), 2.5f);
              }),
              SK_NO_OBJ);
    // Here sk_protect returns the raised exception, whose type is checked for each operator that
    // divides.
    for (sk_binary_op_t o : {SK_BINARY_OP_TRUE_DIVIDE, SK_BINARY_OP_FLOOR_DIVIDE, SK_BINARY_OP_MODULO, SK_BINARY_OP_DIVMOD}) {
        EXPECT_EQ(exc_type(sk_protect([&] { op(o, F(1.0f), F(0.0f)); })), &sk_type_ZeroDivisionError) << o;
    }
}

TEST_F(FloatObjTest, PowerRules) {
    EXPECT_EQ(exc_type(sk_protect([&] { op(SK_BINARY_OP_POWER, F(0.0f), SK_OBJ_NEW_SMALL_INT(-1)); })),
              &sk_type_ZeroDivisionError);
    ASSERT_EQ(sk_protect([&] {
                  // A negative base with a fractional exponent leaves the reals. The principal
                  // cube root of -8 has size 2 and angle 60 degrees, hence 1 + 1.732j and not -2.
                  sk_obj_t c = op(SK_BINARY_OP_POWER, F(-8.0f), F(1.0f / 3.0f));
                  ASSERT_TRUE(sk_obj_is_type(c, &sk_type_complex));
                  sk_float_t re, im;
                  sk_obj_complex_get(c, &re, &im);
                  EXPECT_NEAR(re, 1.0f, 1e-5f);
                  EXPECT_NEAR(im, 1.7320508f, 1e-5f);
                  EXPECT_TRUE(sk_word_is_float(op(SK_BINARY_OP_POWER, F(2.0f), F(0.5f))));
                  // An integral exponent keeps a negative base real, even when the exponent is
                  // itself a float.
                  EXPECT_EQ(val(op(SK_BINARY_OP_POWER, F(-2.0f), F(3.0f))), -8.0f);
                  // Compares words, so both sides have gone through the same loss of the two low
                  // bits.
                  EXPECT_EQ(op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(2), F(0.5f)), F(std::sqrt(2.0f)));
              }),
              SK_NO_OBJ);
}

TEST_F(FloatObjTest, HashMatchesEqualInts) {
    ASSERT_EQ(sk_protect([&] {
                  auto h = [](sk_obj_t o) { return sk_unary_op(SK_UNARY_OP_HASH, o); };
                  // Equal numbers must hash alike, or a dict entry stored under 2 would not be
                  // found with 2.0.
                  EXPECT_EQ(h(F(2.0f)), h(SK_OBJ_NEW_SMALL_INT(2)));
                  EXPECT_EQ(h(F(1.5f)), SK_OBJ_NEW_SMALL_INT(1));
                  EXPECT_EQ(h(F(-3.0f)), h(SK_OBJ_NEW_SMALL_INT(-3)));
                  // Beyond the small range: the int of the object's own value (30 bits).
                  for (float f : {1073741824.0f, -3e9f, 1e20f, -1.5e35f, 4294967296.0f, 2147483648.0f}) {
                      sk_obj_t fo = F(f);
                      EXPECT_EQ(h(fo), h(sk_obj_new_int_from_float(val(fo)))) << f;
                      EXPECT_TRUE(sk_obj_equal(fo, sk_obj_new_int_from_float(val(fo)))) << f;
                  }
                  // Neither has an integer value to hash by. No particular hash is expected, only
                  // that the calls do not raise.
                  h(F(NAN));
                  h(F(INFINITY));
                  EXPECT_FALSE(sk_obj_equal(F(NAN), F(NAN)));  // the same word, yet unequal
                  EXPECT_TRUE(sk_obj_equal(SK_OBJ_NEW_SMALL_INT(1), F(1.0f)));
              }),
              SK_NO_OBJ);
}

TEST_F(FloatObjTest, ConstructionFromText) {
    // Passes the text as the single positional argument, with no keywords, as a call to float
    // would.
    auto make = [&](const char *s) {
        sk_obj_t arg = sk_obj_new_str(s, strlen(s));
        return sk_obj_float_make_new(&sk_type_float, 1, 0, &arg);
    };
    ASSERT_EQ(sk_protect([&] {
                  EXPECT_EQ(val(make(" 1.5 ")), 1.5f);
                  EXPECT_EQ(val(make("-infinity")), -INFINITY);
                  EXPECT_EQ(val(make("InF")), INFINITY);
                  EXPECT_TRUE(std::isnan(val(make("-NaN"))));
                  EXPECT_EQ(val(make("1_0.2_5")), 10.25f);
                  EXPECT_EQ(text(F(1.0f)), "1.0");
                  // The raw formatter gave this number without a point; the object printer adds
                  // ".0" so that it still reads as a float.
                  EXPECT_EQ(text(F(1e15f)), "1000000000000000.0");
                  EXPECT_EQ(text(F(-0.0f)), "-0.0");
                  EXPECT_EQ(text(F(2.5e-7f)), "2.5e-07");
                  sk_obj_t i = SK_OBJ_NEW_SMALL_INT(3);
                  EXPECT_EQ(val(sk_obj_float_make_new(&sk_type_float, 1, 0, &i)), 3.0f);
              }),
              SK_NO_OBJ);
    // float refuses an imaginary suffix, a bare exponent, blank text, a doubled sign, a cut-off
    // "inf" and anything left over after the number.
    for (const char *bad : {"1.5j", "1e", "e5", "", " ", "1.5x", "--1", "in", "1 2"}) {
        EXPECT_EQ(exc_type(sk_protect([&] { make(bad); })), &sk_type_ValueError) << bad;
    }
}

TEST_F(FloatObjTest, NonFiniteToIntRaises) {
    EXPECT_EQ(exc_type(sk_protect([&] {
                  sk_obj_t a = F(NAN);
                  sk_obj_int_make_new(&sk_type_int, 1, 0, &a);
              })),
              &sk_type_ValueError);
    EXPECT_EQ(exc_type(sk_protect([&] {
                  sk_obj_t a = F(INFINITY);
                  sk_obj_int_make_new(&sk_type_int, 1, 0, &a);
              })),
              &sk_type_OverflowError);
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t a = F(-3221225472.0f);  // -3 * 2**30, exact in 30 bits
                  EXPECT_TRUE(sk_obj_equal(sk_obj_int_make_new(&sk_type_int, 1, 0, &a), sk_obj_new_int_from_ll(-3221225472LL)));
                  a = F(-2.75f);
                  // Conversion to int truncates towards zero, unlike floor division, which would
                  // lead to -3.
                  EXPECT_EQ(sk_obj_int_make_new(&sk_type_int, 1, 0, &a), SK_OBJ_NEW_SMALL_INT(-2));
              }),
              SK_NO_OBJ);
}

TEST_F(FloatObjTest, ComplexNumbers) {
    auto C = [](float re, float im) { return sk_obj_new_complex(re, im); };
    auto parse = [](const char *s) { return sk_parse_num_decimal(s, strlen(s), true, true, nullptr); };
    ASSERT_EQ(sk_protect([&] {
                  // sk_obj_equal compares by value, so the two complex objects need not be the
                  // same word.
                  EXPECT_TRUE(sk_obj_equal(parse("1+2j"), C(1, 2)));
                  EXPECT_TRUE(sk_obj_equal(parse("-1.5-j"), C(-1.5f, -1)));
                  EXPECT_TRUE(sk_obj_equal(parse("2j"), C(0, 2)));
                  EXPECT_TRUE(sk_obj_equal(parse(" 3 "), C(3, 0)));
                  // The second argument is multiplied by j even when it is complex itself: 1 + j *
                  // 2j = 1 - 2 = -1.
                  sk_obj_t args[2] = {SK_OBJ_NEW_SMALL_INT(1), C(0, 2)};
                  EXPECT_TRUE(sk_obj_equal(sk_obj_complex_make_new(&sk_type_complex, 2, 0, args), C(-1, 0)));
                  EXPECT_EQ(val(sk_unary_op(SK_UNARY_OP_ABS, C(3, 4))), 5.0f);
                  EXPECT_TRUE(sk_obj_equal(op(SK_BINARY_OP_POWER, C(0, 0), SK_OBJ_NEW_SMALL_INT(0)), C(1, 0)));
                  // (1+2j)(3+4j) = (3 - 8) + (4 + 6)j. The division by 3+4j further down undoes
                  // this product.
                  EXPECT_TRUE(sk_obj_equal(op(SK_BINARY_OP_MULTIPLY, C(1, 2), C(3, 4)), C(-5, 10)));
                  // integral exponents multiply exactly
                  EXPECT_EQ(text(op(SK_BINARY_OP_POWER, C(0, 1), SK_OBJ_NEW_SMALL_INT(2))), "(-1+0j)");
                  // (1+j) squared is 2j, and its reciprocal is -0.5j.
                  EXPECT_TRUE(sk_obj_equal(op(SK_BINARY_OP_POWER, C(1, 1), SK_OBJ_NEW_SMALL_INT(-2)), C(0, -0.5f)));
                  EXPECT_TRUE(sk_obj_equal(op(SK_BINARY_OP_POWER, C(2, 0), F(0.5f)), C(std::sqrt(2.0f), 0)));
                  EXPECT_TRUE(sk_obj_equal(op(SK_BINARY_OP_TRUE_DIVIDE, C(-5, 10), C(3, 4)), C(1, 2)));
                  EXPECT_TRUE(sk_obj_equal(op(SK_BINARY_OP_TRUE_DIVIDE, C(1, 2), C(0, 2)), C(1, -0.5f)));
                  EXPECT_TRUE(sk_obj_equal(op(SK_BINARY_OP_ADD, F(1.5f), C(1, 1)), C(2.5f, 1)));
                  EXPECT_TRUE(sk_obj_equal(C(2, 0), SK_OBJ_NEW_SMALL_INT(2)));
                  // Follows from the equality just above: a complex with no imaginary part equals
                  // the int, so the hashes must agree.
                  EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, C(2, 0)), sk_unary_op(SK_UNARY_OP_HASH, SK_OBJ_NEW_SMALL_INT(2)));
                  // A zero real part is left out together with the parentheses; otherwise both
                  // parts are shown.
                  EXPECT_EQ(text(C(0, 2)), "2j");
                  EXPECT_EQ(text(C(1, 2)), "(1+2j)");
                  EXPECT_EQ(text(C(1.5f, -0.25f)), "(1.5-0.25j)");
                  EXPECT_EQ(text(C(1, NAN)), "(1+nanj)");
                  EXPECT_EQ(val(sk_load_attr(C(1.5f, 2), SK_QSTR_imag)), 2.0f);
                  EXPECT_EQ(val(sk_load_attr(C(1.5f, 2), SK_QSTR_real)), 1.5f);
              }),
              SK_NO_OBJ);
    EXPECT_EQ(exc_type(sk_protect([&] { op(SK_BINARY_OP_TRUE_DIVIDE, C(1, 2), SK_OBJ_NEW_SMALL_INT(0)); })),
              &sk_type_ZeroDivisionError);
    // Complex numbers have no floor and no order, so this and the comparison below fail by type,
    // whatever the values.
    EXPECT_EQ(exc_type(sk_protect([&] { op(SK_BINARY_OP_FLOOR_DIVIDE, C(1, 2), SK_OBJ_NEW_SMALL_INT(1)); })),
              &sk_type_TypeError);
    EXPECT_EQ(exc_type(sk_protect([&] { op(SK_BINARY_OP_POWER, C(0, 0), SK_OBJ_NEW_SMALL_INT(-1)); })),
              &sk_type_ZeroDivisionError);
    EXPECT_EQ(exc_type(sk_protect([&] { op(SK_BINARY_OP_LESS, C(0, 0), C(1, 0)); })), &sk_type_TypeError);
    // Two real terms without a j do not form a complex number.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_parse_num_decimal("1+2", 3, true, true, nullptr); })), &sk_type_ValueError);
}

}  // namespace
