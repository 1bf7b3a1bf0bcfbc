// The value codec: half-float conversion over its whole domain, raw integers,
// sizes and alignment, and the range checks of packed integers.
#include <cmath>
#include <cstring>

#include "sk_fixture.h"

#include "py/binary.h"
#include "py/objint.h"

namespace {

float bits_to_float(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}
uint32_t float_bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}
bool half_is_nan(uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0; }

class BinaryTest : public SkTest {};

}  // namespace

TEST(BinaryHalf, EveryHalfReadsExactlyAndWritesBack) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if (half_is_nan((uint16_t)h)) {
            continue;
        }
        float f = sk_half_to_float((uint16_t)h);
        // the value itself: sign * mantissa * 2**(e-25) for normals, m * 2**-24 for subnormals
        uint32_t e = (h >> 10) & 0x1f, m = h & 0x3ff;
        double want = e == 31 ? INFINITY : e == 0 ? std::ldexp((double)m, -24) : std::ldexp((double)(m | 0x400), (int)e - 25);
        if (h & 0x8000) {
            want = -want;
        }
        ASSERT_EQ((double)f, want) << std::hex << h;
        ASSERT_EQ(std::signbit(f), (h & 0x8000) != 0) << std::hex << h;
        ASSERT_EQ(sk_float_to_half(f), h) << std::hex << h;
    }
}

// Between two neighbouring halves: the midpoint goes to the even one, anything
// above or below it to the nearer one. This covers the subnormal range, every
// binade boundary (where rounding up carries into the exponent) and the step
// from the largest finite half to infinity.
TEST(BinaryHalf, RoundsToNearestTiesToEven) {
    for (uint16_t h = 0; h < 0x7c00; ++h) {
        float lo = sk_half_to_float(h);
        float hi = sk_half_to_float((uint16_t)(h + 1));
        float mid = h + 1 == 0x7c00 ? 65520.0f : (lo + hi) / 2;  // exact: halves have 11 bits
        uint16_t even = (h & 1) ? (uint16_t)(h + 1) : h;
        ASSERT_EQ(sk_float_to_half(mid), even) << std::hex << h;
        ASSERT_EQ(sk_float_to_half(std::nextafter(mid, 0.0f)), h) << std::hex << h;
        ASSERT_EQ(sk_float_to_half(std::nextafter(mid, INFINITY)), (uint16_t)(h + 1)) << std::hex << h;
        ASSERT_EQ(sk_float_to_half(-mid), (uint16_t)(even | 0x8000)) << std::hex << h;
    }
}

TEST(BinaryHalf, EndsOfTheRange) {
    struct {
        float in;
        uint16_t out;
    } cases[] = {
        {65504.0f, 0x7bff},      {65519.99f, 0x7bff},  {65520.0f, 0x7c00}, {1e10f, 0x7c00},
        {3.4e38f, 0x7c00},       {-1e10f, 0xfc00},     {INFINITY, 0x7c00}, {-INFINITY, 0xfc00},
        {0x1p-25f, 0x0000},      {0x1.8p-25f, 0x0001}, {0x1p-26f, 0x0000}, {1e-30f, 0x0000},
        {-1e-30f, 0x8000},       {0x1p-14f, 0x0400},   {0x1p-15f, 0x0200}, {0x1.ff8p-15f, 0x03ff},
        {0x1.ffcp-15f, 0x0400},  {0x1.ffep-15f, 0x0400},  {-0.0f, 0x8000},      {0x1p-149f, 0x0000},
    };
    for (auto &c : cases) {
        EXPECT_EQ(sk_float_to_half(c.in), c.out) << c.in;
    }
    // NaN stays NaN with its sign, even with a payload only in the dropped bits
    for (uint32_t b : {0x7fc00000u, 0x7f800001u, 0xffc00000u, 0xff800fffu, 0x7fffffffu}) {
        uint16_t h = sk_float_to_half(bits_to_float(b));
        EXPECT_TRUE(half_is_nan(h)) << std::hex << b;
        EXPECT_EQ((h & 0x8000) != 0, (b & 0x80000000u) != 0) << std::hex << b;
    }
    EXPECT_TRUE(std::isnan(sk_half_to_float(0x7e00)));
    EXPECT_EQ(float_bits(sk_half_to_float(0x8001)), float_bits(-0x1p-24f));
}

TEST(BinaryInt, RawIntegersBothOrders) {
    const uint8_t be[8] = {0xff, 0xfe, 0x80, 0x01, 0x00, 0x00, 0x00, 0x7f};
    EXPECT_EQ(sk_binary_get_int(1, true, true, be), -1);
    EXPECT_EQ(sk_binary_get_int(1, false, true, be), 0xff);
    EXPECT_EQ(sk_binary_get_int(2, true, true, be), -2);
    EXPECT_EQ(sk_binary_get_int(2, true, false, be), (int16_t)0xfeff);
    EXPECT_EQ(sk_binary_get_int(4, false, true, be), 0xfffe8001LL);
    EXPECT_EQ(sk_binary_get_int(4, true, false, be + 2), 0x0180);
    EXPECT_EQ((uint64_t)sk_binary_get_int(8, false, true, be), 0xfffe80010000007fULL);
    EXPECT_EQ((uint64_t)sk_binary_get_int(8, true, false, be), 0x7f0000000180feffULL);

    uint8_t out[8];
    memset(out, 0xaa, sizeof(out));
    sk_binary_set_int(2, true, out, 0x1234);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x34);
    EXPECT_EQ(out[2], 0xaa);
    // a field wider than the value: zeros above it, never the old bytes
    memset(out, 0xaa, sizeof(out));
    sk_binary_set_int(8, false, out, 0x89abcdefu);
    EXPECT_EQ((uint64_t)sk_binary_get_int(8, false, false, out), 0x89abcdefULL);
}

TEST(BinarySize, SizesAndAlignment) {
    struct {
        char layout, code;
        size_t size, align;
    } cases[] = {
        {'@', 'b', 1, 1}, {'@', 'h', 2, 2}, {'@', 'e', 2, 2}, {'@', 'i', 4, 4}, {'@', 'L', 4, 4},
        {'@', 'f', 4, 4}, {'@', 'q', 8, 8}, {'@', 'd', 8, 8}, {'<', 'q', 8, 1}, {'>', 'H', 2, 1},
        {'@', 'x', 1, 1}, {'@', BYTEARRAY_TYPECODE, 1, 1},
    };
    for (auto &c : cases) {
        size_t align = 99;
        EXPECT_EQ(sk_binary_get_size_maybe(c.layout, c.code, &align), c.size) << c.layout << c.code;
        EXPECT_EQ(align, c.align) << c.layout << c.code;
    }
    for (char bad : {'?', 's', 'n', 'P', 'z', '\0'}) {
        EXPECT_EQ(sk_binary_get_size_maybe('@', bad, nullptr), 0u) << bad;
    }
    EXPECT_EQ(sk_binary_get_size_maybe('=', 'i', nullptr), 0u);
    EXPECT_EQ(sk_binary_get_size_maybe('!', 'i', nullptr), 0u);  // the struct module maps '!' itself
}

TEST_F(BinaryTest, ValuesAlignRelativeToTheBaseAndKeepTheirRange) {
    uint8_t buf[32] = {};
    uint8_t *p = buf + 1;
    sk_binary_set_val('@', 'i', SK_OBJ_NEW_SMALL_INT(-2), buf, &p);
    EXPECT_EQ(p, buf + 8);  // aligned up to 4, then 4 bytes
    EXPECT_EQ(buf[4], 0xfe);
    EXPECT_EQ(buf[7], 0xff);
    sk_binary_set_val('>', 'h', SK_OBJ_NEW_SMALL_INT(0x102), buf, &p);
    EXPECT_EQ(p, buf + 10);
    EXPECT_EQ(buf[8], 1);
    sk_binary_set_val('@', 'q', SK_OBJ_NEW_SMALL_INT(-1), buf, &p);  // sign fills the high half
    EXPECT_EQ(p, buf + 24);
    for (int i = 16; i < 24; ++i) {
        EXPECT_EQ(buf[i], 0xff);
    }
    const uint8_t *r = buf + 1;
    EXPECT_EQ(sk_binary_get_val('@', 'i', buf, &r), SK_OBJ_NEW_SMALL_INT(-2));
    EXPECT_EQ(sk_binary_get_val('>', 'h', buf, &r), SK_OBJ_NEW_SMALL_INT(0x102));
    EXPECT_EQ(sk_binary_get_val('@', 'q', buf, &r), SK_OBJ_NEW_SMALL_INT(-1));

    // values one past each end of a field are refused, big integers included
    struct {
        char code;
        long long lo, hi;
    } ranges[] = {{'b', -128, 127}, {'B', 0, 255}, {'h', -32768, 32767}, {'H', 0, 65535},
                  {'i', INT32_MIN, INT32_MAX}, {'I', 0, UINT32_MAX}, {'q', INT64_MIN, INT64_MAX}};
    for (auto &c : ranges) {
        uint8_t *w = buf;
        EXPECT_EQ(sk_protect([&] { sk_binary_set_val('<', c.code, sk_obj_new_int_from_ll(c.lo), buf, &w); }), SK_NO_OBJ);
        w = buf;
        EXPECT_EQ(sk_protect([&] { sk_binary_set_val('<', c.code, sk_obj_new_int_from_ll(c.hi), buf, &w); }), SK_NO_OBJ);
        w = buf;
        sk_obj_t below = sk_protect([&] {
            sk_obj_t v = sk_binary_op(SK_BINARY_OP_SUBTRACT, sk_obj_new_int_from_ll(c.lo), SK_OBJ_NEW_SMALL_INT(1));
            sk_binary_set_val('<', c.code, v, buf, &w);
        });
        EXPECT_EQ(exc_type(below), &sk_type_OverflowError) << c.code;
        w = buf;
        sk_obj_t above = sk_protect([&] {
            sk_obj_t v = sk_binary_op(SK_BINARY_OP_ADD, sk_obj_new_int_from_ll(c.hi), SK_OBJ_NEW_SMALL_INT(1));
            sk_binary_set_val('<', c.code, v, buf, &w);
        });
        EXPECT_EQ(exc_type(above), &sk_type_OverflowError) << c.code;
    }
    uint8_t *w = buf;
    EXPECT_EQ(sk_protect([&] { sk_binary_set_val('<', 'Q', sk_obj_new_int_from_ull(UINT64_MAX), buf, &w); }), SK_NO_OBJ);
    EXPECT_EQ((uint64_t)sk_binary_get_int(8, false, false, buf), UINT64_MAX);
    EXPECT_EQ(exc_type(sk_protect([&] { sk_binary_get_size('=', 'i', nullptr); })), &sk_type_ValueError);
    // reading an unknown typecode gives 0
    EXPECT_EQ(sk_binary_get_val_array('?', buf, 0), SK_OBJ_NEW_SMALL_INT(0));
}
