// UTF-8 validation and decoding, and the ASCII character classes.
#include <gtest/gtest.h>

#include <string>

#include "py/misc.h"

namespace {

bool check(const std::string &s) { return utf8_check((const uint8_t *)s.data(), s.size()); }

}  // namespace

TEST(Utf8Test, CheckAcceptsWellFormedText) {
    const char *good[] = {
        "",
        "plain ascii",
        "\xC2\x80",              // U+0080, smallest two-byte form
        "\xDF\xBF",              // U+07FF
        "\xE0\xA0\x80",          // U+0800, smallest three-byte form
        "\xED\x9F\xBF",          // U+D7FF, just below the surrogates
        "\xEE\x80\x80",          // U+E000, just above them
        "\xEF\xBF\xBF",          // U+FFFF
        "\xF0\x90\x80\x80",      // U+10000, smallest four-byte form
        "\xF4\x8F\xBF\xBF",      // U+10FFFF, the largest code point
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
    };
    for (const char *s : good) {
        EXPECT_TRUE(check(s)) << s;
    }
    EXPECT_TRUE(check(std::string("a\0b", 3))) << "NUL is a valid character";
}

TEST(Utf8Test, CheckRejectsMalformedOverlongSurrogatesAndTooLarge) {
    const char *bad[] = {
        "\x80",              // stray continuation byte
        "a\xBF",             //
        "\xC2",              // truncated two-byte form
        "\xE2\x82",          // truncated three-byte form
        "\xF0\x9F\x98",      // truncated four-byte form
        "\xC2\x41",          // lead byte followed by a non-continuation
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong U+007F
        "\xE0\x9F\xBF",      // overlong U+07FF
        "\xF0\x8F\xBF\xBF",  // overlong U+FFFF
        "\xED\xA0\x80",      // U+D800, a surrogate
        "\xED\xBF\xBF",      // U+DFFF
        "\xF4\x90\x80\x80",  // U+110000
        "\xF5\x80\x80\x80",  // lead byte beyond the range
        "\xF8\x88\x80\x80\x80",
        "\xFF",
    };
    for (const char *s : bad) {
        EXPECT_FALSE(check(s)) << testing::PrintToString(std::string(s));
    }
}

TEST(Utf8Test, DecodingAndCounting) {
    const uint8_t *s = (const uint8_t *)"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    size_t len = strlen((const char *)s);
    EXPECT_EQ(utf8_charlen(s, len), 5u);
    unichar expect[] = {'a', 0xE9, 0x20AC, 0x1F600, 'z'};
    const uint8_t *p = s;
    for (unichar c : expect) {
        EXPECT_EQ(utf8_get_char(p), c);
        p = utf8_next_char(p);
    }
    EXPECT_EQ(p, s + len);
}

TEST(Utf8Test, AsciiClasses) {
    EXPECT_TRUE(unichar_isspace(' ') && unichar_isspace('\t') && unichar_isspace('\r') && unichar_isspace('\v'));
    EXPECT_FALSE(unichar_isspace('x') || unichar_isspace(0xA0));
    EXPECT_TRUE(unichar_isalpha('q') && unichar_isalpha('Q') && !unichar_isalpha('1') && !unichar_isalpha(0xE9));
    EXPECT_TRUE(unichar_isdigit('7') && !unichar_isdigit('a'));
    EXPECT_TRUE(unichar_isxdigit('f') && unichar_isxdigit('F') && !unichar_isxdigit('g'));
    EXPECT_TRUE(unichar_isident('_') && unichar_isident('9') && !unichar_isident('-'));
    EXPECT_TRUE(unichar_isprint(' ') && unichar_isprint('~') && !unichar_isprint(0x7F) && !unichar_isprint(200));
    EXPECT_TRUE(unichar_isupper('A') && !unichar_isupper('a') && unichar_islower('z') && !unichar_islower('Z'));
    EXPECT_EQ(unichar_tolower('A'), (unichar)'a');
    EXPECT_EQ(unichar_toupper('z'), (unichar)'Z');
    EXPECT_EQ(unichar_toupper(0xE9), 0xE9u) << "only ASCII letters change";
    EXPECT_EQ(unichar_xdigit_value('0'), 0);
    EXPECT_EQ(unichar_xdigit_value('b'), 11);
    EXPECT_EQ(unichar_xdigit_value('F'), 15);
    EXPECT_EQ(unichar_xdigit_value('g'), -1);
}
