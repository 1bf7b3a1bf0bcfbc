// The lexer: token streams of tricky inputs (layout, literals, numbers,
// operators, f-strings) and the error tokens.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "parse_helpers.h"
#include "py/reader.h"

namespace {

using parse_test::Interp;

struct case_t {
    std::string src;
    std::string want;
};

class Lexer : public Interp {
  protected:
    void check(const std::vector<case_t> &cases) {
        for (const case_t &c : cases) {
            EXPECT_EQ(tokens(c.src), c.want) << "source: " << c.src;
        }
    }
};

TEST_F(Lexer, LayoutAndIndentation) {
    check({
        {"", "END"},
        {"x", "NAME:x NEWLINE END"},  // a final newline is supplied
        {"x\n", "NAME:x NEWLINE END"},
        {"\n\n# only a comment\n   \n", "NEWLINE END"},
        {"if x:\n    y\nz\n", "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE DEDENT NAME:z NEWLINE END"},
        // a tab stops at column 9, like eight spaces
        {"if x:\n\ty\n        z\n",
         "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE NAME:z NEWLINE DEDENT END"},
        {"if x:\n  \ty\n        z\n",
         "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE NAME:z NEWLINE DEDENT END"},
        // dedents to the end of input, several at once
        {"a:\n b:\n  c", "NAME:a DEL_COLON NEWLINE INDENT NAME:b DEL_COLON NEWLINE INDENT NAME:c NEWLINE DEDENT DEDENT END"},
        // a column that was never pushed
        {"a\n    b\n  c\n", "NAME:a NEWLINE INDENT NAME:b DEDENT_MISMATCH DEDENT NAME:c NEWLINE END"},
        // indentation of the first line is reported as INDENT; a blank first line is not
        {"  x\n", "INDENT NEWLINE END"},
        {"\n  x\n", "NEWLINE INDENT NAME:x NEWLINE DEDENT END"},
        {"# c\nx\n", "NEWLINE NAME:x NEWLINE END"},
        // continuation lines and newlines inside brackets
        {"a = 1 + \\\n  2\n", "NAME:a DEL_EQUAL INTEGER:1 OP_PLUS INTEGER:2 NEWLINE END"},
        {"f(1,\n\n  # c\n 2)\n", "NAME:f DEL_PAREN_OPEN INTEGER:1 DEL_COMMA INTEGER:2 DEL_PAREN_CLOSE NEWLINE END"},
        {"[\n{\n(\n)}]\nx", "DEL_BRACKET_OPEN DEL_BRACE_OPEN DEL_PAREN_OPEN DEL_PAREN_CLOSE DEL_BRACE_CLOSE "
                           "DEL_BRACKET_CLOSE NEWLINE NAME:x NEWLINE END"},
        // CR LF and a lone CR are one newline each
        {"a\r\nb\rc", "NAME:a NEWLINE NAME:b NEWLINE NAME:c NEWLINE END"},
        {"if x:\r\n  y\r\n", "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE DEDENT END"},
    });
}

TEST_F(Lexer, LinesAndColumns) {
    sk_lexer_t *lex = lexer("a\n\n  \tb = (\n 1)\n");
    EXPECT_EQ(lex->tok_line, 1u);
    sk_lexer_to_next(lex);  // NEWLINE
    sk_lexer_to_next(lex);  // INDENT
    sk_lexer_to_next(lex);  // b
    EXPECT_EQ(lex->tok_kind, SK_TOKEN_NAME);
    EXPECT_EQ(lex->tok_line, 3u);
    EXPECT_EQ(lex->tok_column, 9u);
    for (int i = 0; i < 3; ++i) {
        sk_lexer_to_next(lex);  // = ( 1
    }
    EXPECT_EQ(lex->tok_kind, SK_TOKEN_INTEGER);
    EXPECT_EQ(lex->tok_line, 4u);
    EXPECT_EQ(lex->tok_column, 2u);
    sk_lexer_free(lex);
}

TEST_F(Lexer, NamesAndKeywords) {
    check({
        {"False None True and as assert async await break class continue def del elif else except",
         "KW_FALSE KW_NONE KW_TRUE KW_AND KW_AS KW_ASSERT KW_ASYNC KW_AWAIT KW_BREAK KW_CLASS KW_CONTINUE KW_DEF "
         "KW_DEL KW_ELIF KW_ELSE KW_EXCEPT NEWLINE END"},
        {"finally for from global if import in is lambda nonlocal not or pass raise return try while with yield",
         "KW_FINALLY KW_FOR KW_FROM KW_GLOBAL KW_IF KW_IMPORT KW_IN KW_IS KW_LAMBDA KW_NONLOCAL KW_NOT KW_OR "
         "KW_PASS KW_RAISE KW_RETURN KW_TRY KW_WHILE KW_WITH KW_YIELD NEWLINE END"},
        // the optimisation level is 0: __debug__ is True
        {"__debug__", "KW_TRUE NEWLINE END"},
        // near misses of keywords, and names with digits, underscores and UTF-8
        {"Falsey none ifx _if a1_ \xc3\xa9t\xc3\xa9 match case",
         "NAME:Falsey NAME:none NAME:ifx NAME:_if NAME:a1_ NAME:\xc3\xa9t\xc3\xa9 NAME:match NAME:case NEWLINE END"},
    });
}

TEST_F(Lexer, Numbers) {
    check({
        {"0 42 1_000 0x_ff 0XFF 0o17 0b1_0", "INTEGER:0 INTEGER:42 INTEGER:1000 INTEGER:0xff INTEGER:0XFF "
                                             "INTEGER:0o17 INTEGER:0b10 NEWLINE END"},
        // in a forced integer e is a digit
        {"0x1e5 0x1E+5", "INTEGER:0x1e5 INTEGER:0x1E OP_PLUS INTEGER:5 NEWLINE END"},
        {"1e_5 1E+5 2.5e-3 1j 2J .5 5. 1.5j", "FLOAT_OR_IMAG:1e5 FLOAT_OR_IMAG:1e+5 FLOAT_OR_IMAG:2.5e-3 "
                                              "FLOAT_OR_IMAG:1j FLOAT_OR_IMAG:2J FLOAT_OR_IMAG:.5 "
                                              "FLOAT_OR_IMAG:5. FLOAT_OR_IMAG:1.5j NEWLINE END"},
        // validation is the parser's: the lexer only collects the text
        {"12abc 1..2", "INTEGER:12abc FLOAT_OR_IMAG:1..2 NEWLINE END"},
        {"x.5", "NAME:x FLOAT_OR_IMAG:.5 NEWLINE END"},
        {"1 .real", "INTEGER:1 DEL_PERIOD NAME:real NEWLINE END"},
    });
}

TEST_F(Lexer, OperatorsAndDelimiters) {
    check({
        {"a->b", "NAME:a DEL_MINUS_MORE NAME:b NEWLINE END"},
        {"x:=1", "NAME:x OP_ASSIGN INTEGER:1 NEWLINE END"},
        {"... .. .", "ELLIPSIS DEL_PERIOD DEL_PERIOD DEL_PERIOD NEWLINE END"},
        {"< <= << <<= > >= >> >>=", "OP_LESS OP_LESS_EQUAL OP_DBL_LESS DEL_DBL_LESS_EQUAL OP_MORE OP_MORE_EQUAL "
                                    "OP_DBL_MORE DEL_DBL_MORE_EQUAL NEWLINE END"},
        {"* *= ** **= / /= // //=", "OP_STAR DEL_STAR_EQUAL OP_DBL_STAR DEL_DBL_STAR_EQUAL OP_SLASH "
                                    "DEL_SLASH_EQUAL OP_DBL_SLASH DEL_DBL_SLASH_EQUAL NEWLINE END"},
        {"+ += - -= & &= | |= % %= ^ ^= @ @= = == != ~",
         "OP_PLUS DEL_PLUS_EQUAL OP_MINUS DEL_MINUS_EQUAL OP_AMPERSAND DEL_AMPERSAND_EQUAL OP_PIPE DEL_PIPE_EQUAL "
         "OP_PERCENT DEL_PERCENT_EQUAL OP_CARET DEL_CARET_EQUAL OP_AT DEL_AT_EQUAL DEL_EQUAL OP_DBL_EQUAL "
         "OP_NOT_EQUAL OP_TILDE NEWLINE END"},
        {"a,b;c", "NAME:a DEL_COMMA NAME:b DEL_SEMICOLON NAME:c NEWLINE END"},
        // longest match without backtracking
        {"a<<<b**-c", "NAME:a OP_DBL_LESS OP_LESS NAME:b OP_DBL_STAR OP_MINUS NAME:c NEWLINE END"},
        // characters that start no token
        {"a ! b $ ? `", "NAME:a INVALID NAME:b INVALID INVALID INVALID NEWLINE END"},
    });
}

TEST_F(Lexer, StringAndBytesLiterals) {
    check({
        {"'a' \"b\"", "STRING:ab NEWLINE END"},
        {"('a'\n  # c\n 'b')", "DEL_PAREN_OPEN STRING:ab DEL_PAREN_CLOSE NEWLINE END"},
        // outside brackets a newline ends the joining
        {"'a'\n'b'", "STRING:a NEWLINE STRING:b NEWLINE END"},
        // str next to bytes ends the token
        {"\"a\" b\"b\" 'c'", "STRING:a BYTES:b STRING:c NEWLINE END"},
        {"b'a' 'b'", "BYTES:a STRING:b NEWLINE END"},
        {"'''a\n'b''\"c'''", "STRING:a\n'b''\"c NEWLINE END"},
        {"\"\"\"x\"\"\"\"\"", "STRING:x NEWLINE END"},
        {"'' \"\"", "STRING: NEWLINE END"},
        // prefixes are lower case; u combines with nothing
        {"u'a' r'\\n' b'a' br'\\n' rb'\\n'", "STRING:a\\n BYTES:a\\n\\n NEWLINE END"},
        {"B'a'", "NAME:B STRING:a NEWLINE END"},
        {"R'a' U'a' F'a'", "NAME:R STRING:a NAME:U STRING:a NAME:F STRING:a NEWLINE END"},
        {"ur'a'", "NAME:ur STRING:a NEWLINE END"},
        // raw: a backslash keeps itself and the byte after it
        {"r\"\\\"\"", "STRING:\\\" NEWLINE END"},
        {"r'a\\\nb'", "STRING:a\\\nb NEWLINE END"},
        // UTF-8 passes through unchanged
        {"'\xc3\xa9\xe2\x82\xac'", "STRING:\xc3\xa9\xe2\x82\xac NEWLINE END"},
    });
}

TEST_F(Lexer, Escapes) {
    check({
        {"'\\\\\\'\\\"\\a\\b\\t\\n\\v\\f\\r'", "STRING:\\'\"\a\b\t\n\v\f\r NEWLINE END"},
        {"'a\\\nb'", "STRING:ab NEWLINE END"},
        {"'\\101\\0\\7x\\1234'", std::string("STRING:A\0\ax\x53" "4 NEWLINE END", 25)},
        {"'\\x41\\u00e9\\U0001F600'", "STRING:A\xc3\xa9\xf0\x9f\x98\x80 NEWLINE END"},
        // "\400" is U+0100 in a str, out of range in bytes
        {"'\\400'", "STRING:\xc4\x80 NEWLINE END"},
        {"b'\\400'", "INVALID NEWLINE END"},
        {"b'\\377\\x41'", "BYTES:\xff" "A NEWLINE END"},
        // bytes have no \u escapes
        {"b'\\u1234'", "BYTES:\\u1234 NEWLINE END"},
        // unknown escapes keep the backslash
        {"'\\q\\8'", "STRING:\\q\\8 NEWLINE END"},
        // too few hex digits; the closing quote still closes
        {"'\\x'", "INVALID NEWLINE END"},
        {"'\\x4' 'a'", "INVALID STRING:a NEWLINE END"},
        {"'\\u12'", "INVALID NEWLINE END"},
        {"'\\U00110000'", "INVALID NEWLINE END"},
        {"'\\UFFFFFFFF'", "INVALID NEWLINE END"},
    });
}

TEST_F(Lexer, UnterminatedLiterals) {
    check({
        {"'abc", "LONELY_STRING_OPEN NEWLINE END"},
        {"'abc\nx'", "LONELY_STRING_OPEN NEWLINE NAME:x LONELY_STRING_OPEN NEWLINE END"},
        {"'''abc\n\n", "LONELY_STRING_OPEN END"},
        {"\"\"\"a\"\"", "LONELY_STRING_OPEN END"},
        {"'\\", "LONELY_STRING_OPEN END"},
    });
}

TEST_F(Lexer, NamedUnicodeEscapeIsNotSupported) {
    std::string out = tokens("'\\N{DASH}'");
    EXPECT_EQ(out.rfind("!NotImplementedError", 0), 0u) << out;
}

TEST_F(Lexer, FStrings) {
    const char *args_x_w = "DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA "
                           "DEL_PAREN_OPEN NAME:w DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE";
    check({
        {"f'{x!r:>{w}}'", std::string("STRING:{!r:>{}} ") + args_x_w + " NEWLINE END"},
        {"f'a{x}b'", "STRING:a{}b DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE "
                     "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // no fields: still an (empty) format call
        {"f'ab'", "STRING:ab DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{{x}}'", "STRING:{{x}} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        // self-documenting field
        {"f'{a=}'", "STRING:a={} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a DEL_PAREN_CLOSE "
                    "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // brackets inside a field; !s only ends the expression before : or }
        {"f'{d[1]!s}{a!=b}'", "STRING:{!s}{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:d "
                              "DEL_BRACKET_OPEN INTEGER:1 DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA "
                              "DEL_PAREN_OPEN NAME:a OP_NOT_EQUAL NAME:b DEL_PAREN_CLOSE DEL_COMMA "
                              "DEL_PAREN_CLOSE NEWLINE END"},
        // joined literals share one format call; plain parts keep their braces
        {"f'{x}' '{w}' f'{w}'", "STRING:{}{{w}}{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x "
                                "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME:w DEL_PAREN_CLOSE DEL_COMMA "
                                "DEL_PAREN_CLOSE NEWLINE END"},
        {"'{' f''", "STRING:{{ DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        // the tokens after the literal follow the injected call
        {"f'{x}' + y", "STRING:{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE "
                       "DEL_COMMA DEL_PAREN_CLOSE OP_PLUS NAME:y NEWLINE END"},
        // braces made by escapes are text
        {"f'\\x7b\\175{x}'", "STRING:{{}}{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x "
                               "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"rf'\\{x}'", "STRING:\\{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE "
                      "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
    });
}

TEST_F(Lexer, MalformedFStringsStopAtTheInput) {
    check({
        {"f'{a", "MALFORMED_FSTRING NEWLINE END"},
        {"f'{a'\nb = 1\n", "MALFORMED_FSTRING NEWLINE NAME:b DEL_EQUAL INTEGER:1 NEWLINE END"},
        {"f'{", "MALFORMED_FSTRING NEWLINE END"},
        {"f'''{a\n\n", "MALFORMED_FSTRING END"},
        // a literal that fails after a field has no format call either
        {"f'{a}\\x'", "INVALID NEWLINE END"},
        {"f'{a}' 'b", "LONELY_STRING_OPEN NEWLINE END"},
    });
    // an f-string inside a field is not supported
    std::string nested = tokens("f'{f\"{x}\"}'");
    EXPECT_EQ(nested.rfind("STRING:{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN MALFORMED_FSTRING", 0), 0u)
        << nested;
}

TEST_F(Lexer, InjectionKeepsLineNumbers) {
    sk_lexer_t *lex = lexer("f'''{a +\nb}'''\nc\n");
    while (lex->tok_kind != SK_TOKEN_NEWLINE) {
        sk_lexer_to_next(lex);
    }
    sk_lexer_to_next(lex);
    EXPECT_EQ(lex->tok_kind, SK_TOKEN_NAME);
    EXPECT_EQ(lex->tok_line, 3u);
    sk_lexer_free(lex);
}

TEST_F(Lexer, FileReaderFeedsTheLexerAndIsClosed) {
    char path[] = "/tmp/tw_lexer_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string src = "x = 1\n" + std::string(1000, ' ') + "\nyy\n";  // longer than the reader's buffer
    ASSERT_EQ(write(fd, src.data(), src.size()), (ssize_t)src.size());
    lseek(fd, 0, SEEK_SET);
    sk_reader_t reader;
    sk_reader_new_file_from_fd(&reader, fd, true);
    sk_lexer_t *lex = sk_lexer_new(qstr_from_str("f.py"), reader);
    std::string out;
    while (lex->tok_kind != SK_TOKEN_END) {
        out += std::string(sk_token_kind_name(lex->tok_kind)) + " ";
        sk_lexer_to_next(lex);
    }
    EXPECT_EQ(out, "NAME DEL_EQUAL INTEGER NEWLINE NAME NEWLINE ");
    sk_lexer_free(lex);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the lexer
    unlink(path);
}

// Files opened by the lexer are closed however lexing and parsing end.
class LexerFiles : public Interp {
  protected:
    std::string write_temp(const std::string &src) {
        char path[] = "/tmp/tw_lexer_XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, src.data(), src.size()), (ssize_t)src.size());
        close(fd);
        paths_.push_back(path);
        return path;
    }
    static int open_fds() {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            n += fcntl(fd, F_GETFD) != -1;
        }
        return n;
    }
    void TearDown() override {
        for (const std::string &p : paths_) {
            unlink(p.c_str());
        }
        Interp::TearDown();
    }
    // The outcome of parsing a file: "ok" or the exception with file and line.
    std::string parse_file(const std::string &path) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            sk_parse_tree_t t = sk_parse(sk_lexer_new_from_file(qstr_from_str(path.c_str())), SK_PARSE_FILE_INPUT);
            sk_parse_tree_clear(&t);
            nlr_pop();
            return "ok";
        }
        sk_obj_t exc = (sk_obj_t)nlr.ret_val;
        size_t n = 0;
        size_t *values = nullptr;
        sk_obj_exception_get_traceback(exc, &n, &values);
        std::string where = n >= 3 && qstr_str(values[n - 3]) == path ? " in file" : "";
        return parse_test::exc_text(exc) + where;
    }
    std::vector<std::string> paths_;
};

TEST_F(LexerFiles, ClosedOnSuccessAndOnEveryError) {
    int before = open_fds();
    EXPECT_EQ(parse_file(write_temp("x = 1\ndef f():\n    return x\n")), "ok");
    EXPECT_EQ(parse_file(write_temp("x = 1\ny = (\n")), "SyntaxError: invalid syntax @3 in file");
    EXPECT_EQ(parse_file(write_temp("\n\n  x\n")), "IndentationError: unexpected indent @3 in file");
    // raised while the lexer reads its first token, and later
    EXPECT_EQ(parse_file(write_temp("'\\N{DASH}'\n")).rfind("NotImplementedError", 0), 0u);
    EXPECT_EQ(parse_file(write_temp("x = 1\n'\\N{DASH}'\n")).rfind("NotImplementedError", 0), 0u);
    EXPECT_EQ(parse_file("/tmp/tw_lexer_no_such_file").rfind("OSError: [Errno 2]", 0), 0u);
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
