// The formatter, padding, integer and float printing, and growable buffers.
#include <string>

#include "py/compressed.h"
#include "py/formatfloat.h"
#include "sk_fixture.h"

namespace {

// Checks printed text byte by byte, first for the printing functions and then for the growable
// byte buffer they can write into. The printing tests go through one fixture whose sink appends to
// a string; its helpers empty that string, print once, and compare the returned count with what
// arrived, so a wrong count fails even when the text is right. The buffer tests look at length,
// capacity and contents after each edit, and run calls expected to raise under sk_protect, which
// hands back the exception object. Heap-backed buffers are cleared before being initialised again;
// the one over caller storage is not.
class PrintTest : public SkTest {
protected:
    // Everything printed, and how many print_strn calls it took.
    std::string out;
    // The lambda captures nothing, so it can serve as a plain function pointer; the fixture comes
    // back through the self argument, which is why `this` is stored beside it.
    sk_print_t print = {this, [](void *self, const char *s, size_t n) {
                            ((PrintTest *)self)->out.append(s, n);
                            ((PrintTest *)self)->calls++;
                        }};
    // The helpers clear `out` but not this counter, so a test must zero it just before the print
    // it wants to measure.
    int calls = 0;

    std::string fmt(const char *f, ...) {
        out.clear();
        va_list ap;
        va_start(ap, f);
        int n = sk_vprintf(&print, f, ap);
        va_end(ap);
        EXPECT_EQ((size_t)n, out.size()) << "the count of characters written";
        return out;
    }
    std::string strn(const char *s, int flags, char fill, int width) {
        out.clear();
        int n = sk_print_strn(&print, s, strlen(s), flags, fill, width);
        EXPECT_EQ((size_t)n, out.size());
        return out;
    }
    // The value is wrapped as a small int, so v must fit the small-int range.
    std::string integer(sk_int_t v, int base, int base_char, int flags, char fill, int width, int prec) {
        out.clear();
        int n = sk_print_sk_int(&print, SK_OBJ_NEW_SMALL_INT(v), base, base_char, flags, fill, width, prec);
        EXPECT_EQ((size_t)n, out.size());
        return out;
    }
};

// Places the separator character in the flag bits from PRINT_FLAG_SEP_SHIFT upwards, so it can be
// or-ed with the ordinary flags.
constexpr int sep(char c) { return (int)c << PRINT_FLAG_SEP_SHIFT; }

}  // namespace

TEST_F(PrintTest, Directives) {
    EXPECT_EQ(fmt("%5d|", -42), "  -42|");
    // The width includes the sign, and the zeros go between sign and digits: one sign, two zeros,
    // two digits.
    EXPECT_EQ(fmt("%05d", -42), "-0042");
    EXPECT_EQ(fmt("%05d", 42), "00042");
    EXPECT_EQ(fmt("%-5d|", 42), "42   |");
    EXPECT_EQ(fmt("%+d %+d", 0, -3), "+0 -3");
    EXPECT_EQ(fmt("% d", 7), " 7");
    // INT32_MIN has no positive counterpart in 32 bits, so this catches a formatter that negates
    // in a signed int before printing.
    EXPECT_EQ(fmt("%d %d", INT32_MIN, INT32_MAX), "-2147483648 2147483647");
    EXPECT_EQ(fmt("%u %lu", 4294967295u, 7ul), "4294967295 7");
    EXPECT_EQ(fmt("%x %X %04x", 0xbeefu, 0xbeefu, 0xau), "beef BEEF 000a");
    EXPECT_EQ(fmt("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |");
    EXPECT_EQ(fmt("%.*s", 2, "abcdef"), "ab");
    EXPECT_EQ(fmt("%.*s", -4, "abc"), "") << "a negative precision counts as 0";
    EXPECT_EQ(fmt("%s", (const char *)nullptr), "(null)");
    // Precision cuts an interned name as it does a C string, and width pads it: "int" gets seven
    // spaces to fill ten columns.
    EXPECT_EQ(fmt("%q|%.4q|%10q", (qstr)SK_QSTR___name__, (qstr)SK_QSTR___name__, (qstr)SK_QSTR_int),
              "__name__|__na|       int");
    EXPECT_EQ(fmt("%b %b %6b|", 0, 1, 0), "false true  false|");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt("100%% sure"), "100% sure");
    EXPECT_EQ(fmt("%*d|", 4, 5), "   5|");
    EXPECT_EQ(fmt("cut%"), "cut") << "a format ending after % ends the output";
    EXPECT_EQ(fmt("%p", (void *)0x1234), "0x1234");
    // The capital letter changes only the digits; the prefix keeps its small x.
    EXPECT_EQ(fmt("%P", (void *)0xab), "0xAB");
}

TEST_F(PrintTest, CompressedDirectives) {
    sk_rom_error_text_t msg = SK_ERROR_TEXT("name too long");
    EXPECT_EQ(fmt("[%S]", msg), "[name too long]");
    // Precision and width count characters of the expanded message, not of its compressed form: 4
    // keeps "name", and 15 adds two spaces to the 13 characters.
    EXPECT_EQ(fmt("[%.4S]", msg), "[name]");
    EXPECT_EQ(fmt("[%-15S]", msg), "[name too long  ]");
    out.clear();
    // Here the format itself is compressed, so fmt() cannot be used and `out` is cleared by hand.
    sk_cprintf(&print, SK_ERROR_TEXT("memory allocation failed, allocating %u bytes"), 17u);
    EXPECT_EQ(out, "memory allocation failed, allocating 17 bytes");
}

TEST_F(PrintTest, PaddingAlignmentAndChunks) {
    // Three columns of padding do not split evenly; the odd one goes to the right.
    EXPECT_EQ(strn("ab", PRINT_FLAG_CENTER, ' ', 5), " ab  ");
    EXPECT_EQ(strn("ab", PRINT_FLAG_LEFT, ' ', 5), "ab   ");
    EXPECT_EQ(strn("ab", 0, ' ', 5), "   ab");
    EXPECT_EQ(strn("ab", 0, 0, 5), "   ab") << "fill 0 byte means space";
    EXPECT_EQ(strn("ab", 0, '*', 5), "***ab");
    EXPECT_EQ(strn("abcdef", 0, ' ', 3), "abcdef") << "never truncated";
    calls = 0;
    EXPECT_EQ(strn("x", 0, ' ', 41), std::string(40, ' ') + "x");
    // 40 spaces take three calls (16 + 16 + 8) and the text takes the fourth.
    EXPECT_EQ(calls, 4) << "spaces go out in runs of 16";
    calls = 0;
    EXPECT_EQ(strn("x", 0, '0', 20), std::string(19, '0') + "x");
    // 19 zeros go out as 16 + 3, then the text.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(sk_print_str(&print, ""), 0);
}

TEST_F(PrintTest, ZeroPaddingContinuesDigitGroups) {
    struct {
        const char *digits;
        char s;
        int width;
        const char *expect;
    } cases[] = {
        {"1,234", ',', 8, "0,001,234"},  // width a multiple of 4: one extra zero
        {"1,234", ',', 7, "001,234"},
        {"1,234,567", ',', 12, "0,001,234,567"},
        {"123", ',', 7, "000,123"},
        {"1_e240", '_', 10, "0_0001_e240"},  // hexadecimal groups of 4
        {"123_456", '_', 10, "00_123_456"},  // decimal groups of 3, read from the number
        {"1,234", ',', 3, "1,234"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(strn(c.digits, sep(c.s), '0', c.width), c.expect) << c.digits << " width " << c.width;
    }
    // With left alignment the zeros follow the number, so they are plain fill and get no
    // separators.
    EXPECT_EQ(strn("1,234", sep(',') | PRINT_FLAG_LEFT, '0', 8), "1,234000");
}

// Expected texts are CPython's for the corresponding format specifications.
TEST_F(PrintTest, IntegerObjects) {
    EXPECT_EQ(integer(-42, 10, 'a', PRINT_FLAG_PAD_AFTER_SIGN, '0', 8, 0), "-0000042");           // '08'
    EXPECT_EQ(integer(42, 10, 'a', PRINT_FLAG_SIGN | PRINT_FLAG_PAD_AFTER_SIGN, '0', 8, 0), "+0000042");
    EXPECT_EQ(integer(255, 16, 'a', PRINT_FLAG_PREFIX | PRINT_FLAG_PAD_AFTER_SIGN, '0', 10, 0), "0x000000ff");
    EXPECT_EQ(integer(255, 16, 'A', PRINT_FLAG_PREFIX, ' ', 0, 0), "0XFF");
    EXPECT_EQ(integer(8, 8, 'a', PRINT_FLAG_PREFIX | PRINT_FLAG_OCTAL_LETTER, ' ', 0, 0), "0o10");
    EXPECT_EQ(integer(8, 8, 'a', PRINT_FLAG_PREFIX, ' ', 0, 0), "010");
    // The prefix counts towards the width: "0b101" is five characters, leaving two spaces.
    EXPECT_EQ(integer(5, 2, 'a', PRINT_FLAG_PREFIX, ' ', 7, 0), "  0b101");
    EXPECT_EQ(integer(7, 10, 'a', PRINT_FLAG_SPACE_SIGN, ' ', 0, 0), " 7");
    EXPECT_EQ(integer(1234567, 10, 'a', PRINT_FLAG_PAD_AFTER_SIGN | sep(','), '0', 12, 0), "0,001,234,567");
    // The sign takes one of the nine columns. The other eight would begin with a comma, so an
    // extra zero makes the whole text ten wide.
    EXPECT_EQ(integer(-1234, 10, 'a', PRINT_FLAG_PAD_AFTER_SIGN | sep(','), '0', 9, 0), "-0,001,234");
    EXPECT_EQ(integer(123, 10, 'a', PRINT_FLAG_PAD_AFTER_SIGN | sep('_'), '0', 8, 0), "0_000_123");
    EXPECT_EQ(integer(42, 10, 'a', PRINT_FLAG_CENTER, ' ', 8, 0), "   42   ");
    // A precision zero-pads the digits; the field is then aligned in the width ('%8.5d').
    EXPECT_EQ(integer(42, 10, 'a', 0, ' ', 8, 5), "   00042");
    EXPECT_EQ(integer(42, 10, 'a', PRINT_FLAG_LEFT, ' ', 8, 5), "00042   ");
    EXPECT_EQ(integer(-42, 10, 'a', 0, ' ', 8, 5), "  -00042");
    // With zero fill the precision becomes the width.
    EXPECT_EQ(integer(42, 10, 'a', PRINT_FLAG_PAD_AFTER_SIGN, '0', 3, 6), "000042");
    // bool is converted to an integer first.
    out.clear();
    // Called directly because integer() can only pass small ints.
    sk_print_sk_int(&print, sk_const_true, 10, 'a', 0, ' ', 0, 0);
    EXPECT_EQ(out, "1");
}

TEST_F(PrintTest, Floats) {
    auto flt = [&](sk_float_t f, char fc, int flags, char fill, int width, int prec) {
        out.clear();
        int n = sk_print_float(&print, f, fc, flags, fill, width, prec);
        EXPECT_EQ((size_t)n, out.size());
        return out;
    };
    char buf[32] = "";
    // A return of 0 means nothing was formatted, in which case the float checks are skipped rather
    // than failed.
    if (sk_format_float(1.5f, buf, sizeof(buf), 'g', -1, 0) == 0) {
        GTEST_SKIP() << "no float formatter linked yet";
    }
    EXPECT_STREQ(buf, "1.5");
    // The forced point adds ".0" only where the text lacks a point, so 1.5 below stays unchanged.
    EXPECT_EQ(flt(2.0f, 'g', PRINT_FLAG_FORCE_POINT, ' ', 0, -1), "2.0");
    EXPECT_EQ(flt(1.5f, 'g', PRINT_FLAG_FORCE_POINT, ' ', 0, -1), "1.5");
    // The flag only appends the sign; the value is not multiplied by 100, so scaling is up to the
    // caller.
    EXPECT_EQ(flt(0.5f, 'g', PRINT_FLAG_PERCENT, ' ', 0, -1), "0.5%");
    EXPECT_EQ(flt(-1.5f, 'g', PRINT_FLAG_PAD_AFTER_SIGN, '0', 8, -1), "-00001.5");
    EXPECT_EQ(flt(1.5f, 'g', PRINT_FLAG_SIGN, ' ', 6, -1), "  +1.5");
    EXPECT_EQ(fmt("%.2f|%6.1f", 2.25, -1.5), "2.25|  -1.5");
}

// ---------------------------------------------------------------- growable buffers
class VstrTest : public SkTest {};

TEST_F(VstrTest, GrowthLeavesSpareRoom) {
    vstr_t v;
    vstr_init(&v, 32);
    vstr_add_strn(&v, "012345678901234567890123456789", 30);
    // The first 30 bytes fit in 32; these ten need 40, which forces the growth checked below.
    vstr_add_strn(&v, "abcdefghij", 10);
    EXPECT_EQ(v.alloc, 64u) << "((30 + 10) & ~7) + 24";
    EXPECT_EQ(std::string(v.buf, v.len), "012345678901234567890123456789abcdefghij");
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);

    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u) << "at least one byte";
    vstr_clear(&v);
}

TEST_F(VstrTest, AppendingItsOwnText) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "abcd");
    for (int i = 0; i < 5; i++) {
        // The source pointer is the buffer's own, so after a move the copy must read from the new
        // block. Five doublings take 4 bytes to 128, well past the initial capacity.
        vstr_add_strn(&v, v.buf, v.len);  // grows, possibly moving, while reading itself
    }
    std::string expect = "abcd";
    for (int i = 0; i < 5; i++) {
        expect += expect;
    }
    EXPECT_EQ(std::string(v.buf, v.len), expect);
    vstr_clear(&v);
}

TEST_F(VstrTest, FixedBufferOverflowRaisesAndKeepsText) {
    char storage[8];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(storage), storage);
    vstr_add_str(&v, "12345");
    // 5 + 4 bytes exceed the 8 available, and the call must raise before copying anything, not
    // after a partial append.
    sk_obj_t exc = sk_protect([&] { vstr_add_str(&v, "6789"); });
    EXPECT_EQ(exc_type(exc), &sk_type_RuntimeError);
    EXPECT_EQ(std::string(v.buf, v.len), "12345");
    EXPECT_EQ(v.buf, storage);
    // 5 + 3 fills the storage exactly, which is allowed; the terminator would then need a ninth
    // byte, so asking for it raises.
    vstr_add_str(&v, "678");
    EXPECT_EQ(exc_type(sk_protect([&] { vstr_null_terminated_str(&v); })), &sk_type_RuntimeError);
}

TEST_F(VstrTest, NullTerminationAndExtendGrowExactly) {
    vstr_t v;
    vstr_init(&v, 3);
    vstr_add_str(&v, "abc");
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abc");
    // The three characters filled the buffer, so the terminator costs one byte of capacity; it is
    // not counted in len.
    EXPECT_EQ(v.alloc, 4u);
    EXPECT_EQ(v.len, 3u);
    char *p = vstr_extend(&v, 10);
    // The new room starts at the old capacity, 4, not at the length, 3, and capacity grows by just
    // the 10 bytes asked for.
    EXPECT_EQ(p, v.buf + 4);
    EXPECT_EQ(v.alloc, 14u);
    vstr_clear(&v);

    // One byte is reserved beyond the requested length, as 5 giving 6 shows below; for SIZE_MAX
    // that sum wraps to 0, so it must raise instead of making a tiny allocation.
    EXPECT_EQ(exc_type(sk_protect([&] { vstr_init_len(&v, SIZE_MAX); })), &sk_type_MemoryError);
    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    EXPECT_EQ(v.alloc, 6u);
    vstr_clear(&v);
}

TEST_F(VstrTest, CharactersAreUtf8) {
    vstr_t v;
    vstr_init(&v, 1);
    vstr_add_char(&v, 'A');
    vstr_add_char(&v, 0xE9);
    vstr_add_char(&v, 0x20AC);
    vstr_add_char(&v, 0x1F600);
    vstr_add_char(&v, 0x10FFFF);
    // The five characters take 1, 2, 3, 4 and 4 bytes. The last is the highest code point there
    // is, so the next value up must be refused with the buffer unchanged.
    EXPECT_EQ(std::string(v.buf, v.len), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    size_t len = v.len;
    EXPECT_EQ(exc_type(sk_protect([&] { vstr_add_char(&v, 0x110000); })), &sk_type_ValueError);
    EXPECT_EQ(v.len, len);
    vstr_clear(&v);
}

TEST_F(VstrTest, Editing) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "hello");
    vstr_ins_byte(&v, 0, '>');
    vstr_ins_byte(&v, 100, '!');  // clamped to the end
    vstr_ins_char(&v, 3, '-');
    EXPECT_EQ(std::string(v.buf, v.len), ">he-llo!");
    vstr_cut_out_bytes(&v, 3, 1);
    EXPECT_EQ(std::string(v.buf, v.len), ">hello!");
    vstr_cut_out_bytes(&v, 50, 3);  // past the end: nothing
    // A count running past the end is cut short: from offset 5 only "o!" is left to remove.
    vstr_cut_out_bytes(&v, 5, 100);
    EXPECT_EQ(std::string(v.buf, v.len), ">hell");
    vstr_cut_head_bytes(&v, 1);
    EXPECT_EQ(std::string(v.buf, v.len), "hell");
    vstr_cut_tail_bytes(&v, 2);
    EXPECT_EQ(std::string(v.buf, v.len), "he");
    // Removing more than the length empties the buffer instead of letting the length wrap below
    // zero.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_printf(&v, "%d-%s", 12, "x");
    EXPECT_EQ(std::string(v.buf, v.len), "12-x");
    vstr_clear(&v);
}

TEST_F(VstrTest, PrintSinksAppendAndCount) {
    vstr_t v;
    sk_print_t p;
    // Ties the printer to this buffer, so v must stay alive while p is in use.
    vstr_init_print(&v, 8, &p);
    sk_printf(&p, "%s=%u", "key", 42u);
    EXPECT_EQ(std::string(v.buf, v.len), "key=42");
    vstr_clear(&v);
    size_t n = 0;
    // This sink keeps no text and adds up lengths in n. The four spaces and the digit arrive in
    // separate calls, so it has to accumulate, starting from zero.
    sk_print_t counter = {&n, sk_print_counter_strn};
    sk_printf(&counter, "%5d", 1);
    EXPECT_EQ(n, 5u);
}
