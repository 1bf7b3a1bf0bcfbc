// The parser: tree shapes after simplification and folding, const(), the
// rejected syntax, errors with their lines, and hostile input.
#include <random>

#include "parse_helpers.h"

namespace {

using parse_test::Interp;

// want is the printed tree, or for a source that fails, an exclamation mark with the exception,
// its message and @ with the line.
struct case_t {
    std::string src;
    std::string want;
};

class Parser : public Interp {
  protected:
    // Runs a table of sources through one start rule. A mismatch doesn't stop the loop, and the
    // source is printed because all the cases report the same place in the code.
    void check(const std::vector<case_t> &cases, sk_parse_input_kind_t kind = SK_PARSE_FILE_INPUT,
               unsigned flags = 0) {
        for (const case_t &c : cases) {
            EXPECT_EQ(tree(c.src, kind, flags), c.want) << "source: " << c.src;
        }
    }
};

// In the expected text, tuples, floats, bytes, big integers and long strings carry a leading #,
// while small integers and short string literals are printed bare.
TEST_F(Parser, ParenthesesAndTuples) {
    // Brackets around a single expression leave no node. A tuple becomes one constant only if each
    // element is constant: (1, 2) folds, but the name in (1, 2, c) keeps the list of parts. A list
    // display isn't folded even with constant elements, since each evaluation has to give a new
    // list.
    check({
        {"x = (1)", "expr_stmt(x 1)"},
        {"x = ((((a))))", "expr_stmt(x a)"},
        {"x = ()", "expr_stmt(x atom_paren(NULL))"},
        {"x = (1,)", "expr_stmt(x #(1,))"},
        {"x = (1, 2)", "expr_stmt(x #(1, 2))"},
        {"x = (1, 2, 3, 'a', None, ...)", "expr_stmt(x #(1, 2, 3, 'a', None, Ellipsis))"},
        {"x = ((), (1,))", "expr_stmt(x #((), (1,)))"},
        {"x = (a, 1)", "expr_stmt(x atom_paren(testlist_comp(a 1)))"},
        {"x = (a,)", "expr_stmt(x atom_paren(testlist_comp(a)))"},
        {"x = (a, b, c)", "expr_stmt(x atom_paren(testlist_comp(a b c)))"},
        {"x = (a, b, c,)", "expr_stmt(x atom_paren(testlist_comp(a b c)))"},
        {"x = (1, 2, c)", "expr_stmt(x atom_paren(testlist_comp(1 2 c)))"},
        {"x = [1, 2, 3]", "expr_stmt(x atom_bracket(testlist_comp(1 2 3)))"},
        {"x = [a]", "expr_stmt(x atom_bracket(a))"},
        {"x = []", "expr_stmt(x atom_bracket(NULL))"},
        {"x = (a for a in b)", "expr_stmt(x atom_paren(testlist_comp(a comp_for(a b NULL NULL))))"},
        {"x = (yield)", "expr_stmt(x yield_expr(NULL))"},
        {"x = 1, 2", "expr_stmt(x #(1, 2))"},
        {"x = a, 1", "expr_stmt(x testlist_star_expr(a 1))"},
        {"a[1, 2]", "expr_stmt(atom_expr_normal(a trailer_bracket(#(1, 2))) NULL)"},
        {"x = a[1:2]", "expr_stmt(x atom_expr_normal(a trailer_bracket(subscript_2(1 subscript_3(2)))))"},
        {"x = {1: 2, 3: 4}", "expr_stmt(x atom_brace(dictorsetmaker(dictorsetmaker_item(1 2) "
                             "dictorsetmaker_list(dictorsetmaker_item(3 4)))))"},
    });
}

// The first cases pin down precedence and grouping: 1 - 2 - 3 is (1 - 2) - 3, so -4; in 0x10 | 3 ^
// 1 & 7 the steps are 1 & 7 = 1, 3 ^ 1 = 2 and 16 | 2 = 18; -2 ** 2 negates 4.
TEST_F(Parser, ArithmeticFolding) {
    // Folding works from the inside out, and a step that can't be folded doesn't undo those below
    // it. In 2 ** 10 ** 10 the right-hand power becomes 10000000000, while the outer one stays
    // because its result would be huge. 1 / 0 stays so that the error is raised when the line
    // runs, not when it is parsed.
    check({
        {"x = 1 + 2 * 3", "expr_stmt(x 7)"},
        {"x = 1 - 2 - 3", "expr_stmt(x -4)"},
        {"x = 7 // 2 - 3 % 2", "expr_stmt(x 2)"},
        {"x = 0x10 | 3 ^ 1 & 7", "expr_stmt(x 18)"},
        {"x = 1 << 4 >> 2", "expr_stmt(x 4)"},
        {"x = -5", "expr_stmt(x -5)"},
        {"x = - - 5", "expr_stmt(x 5)"},
        {"x = ~5", "expr_stmt(x -6)"},
        {"x = -2 ** 2", "expr_stmt(x -4)"},
        {"x = 2 ** 100", "expr_stmt(x #1267650600228229401496703205376)"},
        {"x = 0x3fffffff + 1", "expr_stmt(x #1073741824)"},
        {"x = 2 ** -1", "expr_stmt(x #0.5)"},
        {"x = 1.5 * 2", "expr_stmt(x #3.0)"},
        // left for run time: errors, complex numbers, non-numbers, huge results
        {"x = 1 / 0", "expr_stmt(x term(1 OP_SLASH 0))"},
        {"x = 1 << -1", "expr_stmt(x shift_expr(1 OP_DBL_LESS -1))"},
        {"x = 1j * 2", "expr_stmt(x term(#1j OP_STAR 2))"},
        {"x = ~1.5", "expr_stmt(x factor_2(OP_TILDE #1.5))"},
        {"x = True + 1", "expr_stmt(x arith_expr(KW_TRUE OP_PLUS 1))"},
        {"x = 'a' * 3", "expr_stmt(x term('a' OP_STAR 3))"},
        {"x = 2 ** 10 ** 10", "expr_stmt(x power(2 #10000000000))"},
        {"x = 3 ** 100000", "expr_stmt(x power(3 100000))"},
        {"x = 1 << 100000", "expr_stmt(x shift_expr(1 OP_DBL_LESS 100000))"},
        {"x = a + 1 * 2", "expr_stmt(x arith_expr(a OP_PLUS 2))"},
    });
}

// Constants that can't decide a chain are dropped, and the first that does decide ends it: a or 0
// or b becomes a or b, while a or 2 or b becomes a or 2, since b could not be reached.
TEST_F(Parser, LogicalFolding) {
    // A constant in last place stays even when it is false, because it may be the value of the
    // expression: a or False gives False, not a, when a is an empty string. Names ahead of a
    // deciding constant stay too, as they still have to be evaluated.
    check({
        {"x = False or y", "expr_stmt(x y)"},
        {"x = y and False", "expr_stmt(x and_test(y KW_FALSE))"},
        {"x = not None", "expr_stmt(x KW_TRUE)"},
        {"x = not 'a'", "expr_stmt(x KW_FALSE)"},
        {"x = not y", "expr_stmt(x not_test_2(y))"},
        {"x = 1 or f()", "expr_stmt(x 1)"},
        {"x = a or 0 or b", "expr_stmt(x or_test(a b))"},
        {"x = a or 2 or b", "expr_stmt(x or_test(a 2))"},
        {"x = a and 1 and b", "expr_stmt(x and_test(a b))"},
        {"x = '' or () or b", "expr_stmt(x b)"},
        {"x = None and f()", "expr_stmt(x KW_NONE)"},
        {"x = a or False", "expr_stmt(x or_test(a KW_FALSE))"},
    });
}

// errno.ENOENT is looked up while parsing and becomes 2, but an unknown attribute stays an
// ordinary lookup for run time. An f-string turns into a format call: f'{a}!' is '{}!'.format(a).
TEST_F(Parser, LiteralsAndModuleConstants) {
    check({
        {"x = 'a' 'b'", "expr_stmt(x 'ab')"},
        {"x = b'a'", "expr_stmt(x #b'a')"},
        {"x = 'abcdefghijklmnop'", "expr_stmt(x #'abcdefghijklmnop')"},
        {"x = 1.5", "expr_stmt(x #1.5)"},
        {"x = 12345678901234567890", "expr_stmt(x #12345678901234567890)"},
        {"x = errno.ENOENT", "expr_stmt(x 2)"},
        {"x = errno.nope", "expr_stmt(x atom_expr_normal(errno trailer_period(nope)))"},
        {"x = f'{a}!'", "expr_stmt(x atom_expr_normal('{}!' atom_expr_trailers(trailer_period(format) "
                         "trailer_paren(arglist(a)))))"},
    });
}

// A constant on its own line has no effect in a file and becomes a pass statement. A bare name is
// kept, because evaluating it can still raise.
TEST_F(Parser, ConstantStatementsVanishExceptAtTheRepl) {
    check({
        {"'doc'\nx = 1\n", "file_input_2(pass_stmt() expr_stmt(x 1))"},
        {"1\nNone\n...\nb'x'\n", "file_input_2(pass_stmt() pass_stmt() pass_stmt() pass_stmt())"},
        {"x\n", "expr_stmt(x NULL)"},
        {"def f():\n    'doc'\n    return 1\n", "funcdef(f NULL NULL suite_block_stmts(pass_stmt() return_stmt(1)) NULL)"},
        {"", "file_input(NULL)"},
    });
    // With single input the value of the expression is what gets shown, so the constant has to
    // survive; 1 + 1 is still folded to 2.
    check({{"'doc'", "expr_stmt('doc' NULL)"}, {"1 + 1", "expr_stmt(2 NULL)"}}, SK_PARSE_SINGLE_INPUT);
    check({{"1 + a", "eval_input(arith_expr(1 OP_PLUS a) eval_input_2())"}}, SK_PARSE_EVAL_INPUT);
}

// After a declaration, later uses of the name are replaced by its value. With a leading underscore
// the assignment itself vanishes as well, so the name doesn't exist at run time.
TEST_F(Parser, ConstDeclarations) {
    // Replacement happens early enough for further folding: A is 16, so B becomes 32 and the tuple
    // (A, B) a single constant. A replaced string prints as #'abc' although the literal itself
    // prints bare. A value that can't be folded, or a wrong number of arguments, is an error at
    // the line where the statement starts.
    check({
        {"X = const(5)\ny = X\n", "file_input_2(expr_stmt(X 5) expr_stmt(y 5))"},
        {"_Y = const(5)\ny = _Y\n", "file_input_2(pass_stmt() expr_stmt(y 5))"},
        {"A = const(1 << 4)\nB = const(A * 2)\nx = (A, B)\n",
         "file_input_2(expr_stmt(A 16) expr_stmt(B 32) expr_stmt(x #(16, 32)))"},
        {"S = const('abc')\ny = S\n", "file_input_2(expr_stmt(S 'abc') expr_stmt(y #'abc'))"},
        {"T = const((1, 2))\ny = T\n", "file_input_2(expr_stmt(T #(1, 2)) expr_stmt(y #(1, 2)))"},
        {"B = const(2 ** 40)\ny = B + 1\n",
         "file_input_2(expr_stmt(B #1099511627776) expr_stmt(y #1099511627777))"},
        // every atom is replaced (a keyword name too); an attribute keeps the name
        {"X = const(1)\nf(X=a.X)\n", "file_input_2(expr_stmt(X 1) expr_stmt(atom_expr_normal(f "
                                     "trailer_paren(argument(1 atom_expr_normal(a trailer_period(X))))) NULL))"},
        // not a declaration: left as a call
        {"x += const(1)", "expr_stmt(x expr_stmt_augassign(DEL_PLUS_EQUAL atom_expr_normal(const trailer_paren(1))))"},
        {"Z = const(f())", "!SyntaxError: not a constant @1"},
        {"\n\nZ = const(\n1, 2)", "!SyntaxError: not a constant @3"},
        {"Z = const()", "!SyntaxError: not a constant @1"},
    });
}

// An optional child that is absent is printed as NULL in its own place, so positions keep their
// meaning: the third child of funcdef is the return annotation, str in one case and NULL in most.
// A body with one statement is that statement, without a suite node around it.
TEST_F(Parser, StatementShapes) {
    // A chained comparison stays one flat node with operands and operators side by side. Nesting
    // it in pairs would compare the result of the first test with the next operand, which isn't
    // what a chain means.
    check({
        {"def f(a, *b, c=1, **d):\n    return a\n",
         "funcdef(f typedargslist(a typedargslist_star(tfpdef(b NULL)) typedargslist_name(c NULL 1) "
         "typedargslist_dbl_star(d NULL)) NULL return_stmt(a) NULL)"},
        {"def f(a: int) -> str: pass", "funcdef(f typedargslist_name(a int NULL) str pass_stmt() NULL)"},
        {"class A(B):\n    pass\n", "classdef(A B pass_stmt() NULL)"},
        {"if a:\n    pass\nelif b:\n    pass\nelse:\n    x\n",
         "if_stmt(a pass_stmt() if_stmt_elif(b pass_stmt()) expr_stmt(x NULL))"},
        {"x += 1", "expr_stmt(x expr_stmt_augassign(DEL_PLUS_EQUAL 1))"},
        {"a = b = 1", "expr_stmt(a expr_stmt_assign_list(b 1))"},
        {"x: int = 1", "expr_stmt(x annassign(int 1))"},
        {"f(*a, **k, x=1)", "expr_stmt(atom_expr_normal(f trailer_paren(arglist(arglist_star(a) "
                            "arglist_dbl_star(k) argument(x 1)))) NULL)"},
        {"f = lambda x, *, y=2: x",
         "expr_stmt(f lambdef(varargslist(x varargslist_star(NULL) varargslist_name(y 2)) x NULL))"},
        {"from . import a as b, c",
         "import_from(DEL_PERIOD import_as_names(import_as_name(a b) import_as_name(c NULL)))"},
        {"import a.b as c", "import_name(dotted_as_name(dotted_name(a b) c))"},
        {"async def f():\n    await x\n",
         "async_stmt(funcdef(f NULL NULL expr_stmt(atom_expr_await(x NULL) NULL) NULL))"},
        {"if (n := 10) > m: pass", "if_stmt(comparison(namedexpr_test(n 10) OP_MORE m) pass_stmt() NULL NULL)"},
        {"a < b is not c not in d", "expr_stmt(comparison(a OP_LESS b comp_op_is(comp_op_is_not()) c "
                                    "comp_op_not_in() d) NULL)"},
        {"try:\n    x\nexcept E as e:\n    y\nfinally:\n    z\n",
         "try_stmt(expr_stmt(x NULL) try_stmt_except_and_more(try_stmt_except(try_stmt_as_name(E e) "
         "expr_stmt(y NULL)) NULL try_stmt_finally(expr_stmt(z NULL))))"},
        {"@d\ndef f(): pass", "decorated(decorator(d NULL) funcdef(f NULL NULL pass_stmt() NULL))"},
        {"with a as b, c: pass", "with_stmt(with_stmt_list(with_item(a b) c) pass_stmt())"},
        {"del a, b; pass;", "simple_stmt_2(del_stmt(exprlist(a b)) pass_stmt())"},
        {"for *a, b in c: pass", "for_stmt(exprlist(star_expr(a) b) c pass_stmt() NULL)"},
        {"x = [*a]", "expr_stmt(x atom_bracket(star_expr(a)))"},
    });
}

TEST_F(Parser, SourceLines) {
    check({{"x = (\n1 +\na)\n", "expr_stmt@1(x arith_expr@2(1 OP_PLUS a))"},
           {"\n\nif a:\n    b()\n",
            "file_input_2@1(NEWLINE if_stmt@3(a expr_stmt@4(atom_expr_normal@4(b trailer_paren@4(NULL)) NULL) NULL NULL))"}},
          SK_PARSE_FILE_INPUT, SK_PARSE_PRINT_LINES);
}

TEST_F(Parser, RejectedSyntax) {
    check({
        {"match x:\n    case 1: pass\n", "!SyntaxError: invalid syntax @1"},
        {"def f(a, /, b): pass", "!SyntaxError: invalid syntax @1"},
        {"try:\n    pass\nexcept* E:\n    pass\n", "!SyntaxError: invalid syntax @3"},
        {"x = {**a}", "!SyntaxError: invalid syntax @1"},
        {"x = {1: 2, **a}", "!SyntaxError: invalid syntax @1"},
        {"x = B'x'", "!SyntaxError: invalid syntax @1"},
        {"x = F'{a}'", "!SyntaxError: invalid syntax @1"},
        {"x = Rb'x'", "!SyntaxError: invalid syntax @1"},
        {"x = ur'a'", "!SyntaxError: invalid syntax @1"},
        {"x = 'a' b'b'", "!SyntaxError: invalid syntax @1"},
    });
}

TEST_F(Parser, ErrorsCarryTheirLine) {
    check({
        {"x = 1\n  y = 2\n", "!IndentationError: unexpected indent @2"},
        {" x = 1", "!IndentationError: unexpected indent @1"},
        {"if x:\n    a\n  b\n", "!IndentationError: unindent doesn't match any outer indent level @3"},
        {"for x in y:\nz\n", "!SyntaxError: invalid syntax @2"},
        {"x = 'abc", "!SyntaxError: invalid syntax @1"},
        {"x = '''abc\n\n", "!SyntaxError: invalid syntax @1"},
        {"x = (1,\n2,\n", "!SyntaxError: invalid syntax @3"},
        {"x = f'{a'", "!SyntaxError: malformed f-string @1"},
        {"\nx = f'{f\"{a}\"}'", "!SyntaxError: malformed f-string @2"},
        {"x = 1 +", "!SyntaxError: invalid syntax @1"},
        {"x = $", "!SyntaxError: invalid syntax @1"},
        {"\n\nx = 1 2\n", "!SyntaxError: invalid syntax @3"},
        {"x = '\\x4'", "!SyntaxError: invalid syntax @1"},
        {"a, *b c", "!SyntaxError: invalid syntax @1"},
        {"1 2", "!SyntaxError: invalid syntax @1"},
    });
    // Eval input wants exactly one expression, so empty source is an error here, whereas a file
    // may be empty.
    check({{"1 2", "!SyntaxError: invalid syntax @1"}, {"", "!SyntaxError: invalid syntax @1"}},
          SK_PARSE_EVAL_INPUT);
}

// Number conversion errors keep their own message but have to arrive as SyntaxError with a line.
// The leading newline in the second case proves that the line is the literal's own.
TEST_F(Parser, NumberErrorsAreSyntaxErrors) {
    check({
        {"x = 0o9", "!SyntaxError: invalid syntax for integer with base 8 @1"},
        {"\nx = 1e", "!SyntaxError: invalid syntax for number @2"},
    });
}

// Every input ends in a tree or in one of the exceptions that bad source may
// give; nothing else may escape and the heap must stay usable.
class ParserRobustness : public Parser {
  protected:
    // An empty outcome means that the source parsed. Otherwise only the start of the text is
    // compared, so message and line don't matter. A failure gives the size of the source and not
    // its text, which can be binary or very long.
    void expect_clean(const std::string &src) {
        std::string out = outcome(src);
        if (out.empty()) {
            return;
        }
        static const char *const allowed[] = {"!SyntaxError", "!IndentationError", "!MemoryError", "!RuntimeError",
                                              "!NotImplementedError", "!UnicodeError"};
        for (const char *a : allowed) {
            if (out.rfind(a, 0) == 0) {
                return;
            }
        }
        ADD_FAILURE() << "unexpected " << out << " for source of " << src.size() << " bytes";
    }
};

TEST_F(ParserRobustness, DeepNesting) {
    const int depth = 1000;
    EXPECT_EQ(tree("x = " + std::string(depth, '(') + "1" + std::string(depth, ')')), "expr_stmt(x 1)");
    // An odd number of minus signs, so folding one after the other has to end at -1.
    EXPECT_EQ(tree("x = " + std::string(1001, '-') + "1"), "expr_stmt(x -1)");
    // far deeper than memory allows: MemoryError, not a stack overflow
    for (char c : std::string("([-")) {
        // The brackets and signs are opened and not closed, so the parser has to keep them all
        // pending until memory runs out.
        std::string out = outcome("x = " + std::string(200000, c) + "1");
        EXPECT_EQ(out.rfind("!MemoryError", 0), 0u) << c << ": " << out.substr(0, 80);
    }
    std::string s;
    for (int i = 0; i < 100000; ++i) {
        s += "not ";
    }
    expect_clean(s + "x");
    expect_clean(std::string(100000, ' ') + "x");
    EXPECT_EQ(outcome("x = " + std::string(300, 'n')).rfind("!RuntimeError", 0), 0u);  // name too long
    std::string blocks;
    for (int i = 0; i < 3000; ++i) {
        // Line i is indented by i spaces, which opens 3000 blocks inside each other. The
        // indentation alone comes to about 4.5 million characters.
        blocks += std::string(i, ' ') + "if x:\n";
    }
    expect_clean(blocks + std::string(3000, ' ') + "pass\n");
}

// Whether these fit in memory isn't fixed, so a tree and an allowed exception are both accepted.
TEST_F(ParserRobustness, EnormousLiterals) {
    expect_clean("x = " + std::string(20000, '9'));
    expect_clean("x = '" + std::string(300000, 'a') + "'");
    expect_clean("x = 0x" + std::string(20000, 'f'));
    // The exponent doesn't fit in 32 bits, and the long run of zeros puts the first nonzero digit
    // far behind the point, so both the digit count and the exponent have to cope with extreme
    // values.
    expect_clean("x = 1." + std::string(100000, '0') + "1e-99999999999");
    std::string many = "x = [";
    // Wide instead of deep: 200000 elements side by side in one list. The trailing comma before
    // the bracket is legal.
    for (int i = 0; i < 200000; ++i) {
        many += "1,";
    }
    expect_clean(many + "]");
}

TEST_F(ParserRobustness, RandomBytesAndTokenSoup) {
    // The seed is fixed and mt19937 gives the same numbers on every platform, so a failing input
    // comes back on the next run. Plain remainders are used because the results of the standard
    // distributions depend on the library.
    std::mt19937 rng(20261220);
    for (int n = 0; n < 1500; ++n) {
        // Lengths run from 0 to 199, and the bytes may include zero, so the source can't be
        // handled as a C string.
        std::string src(rng() % 200, '\0');
        for (char &c : src) {
            c = (char)(rng() & 0xff);
        }
        expect_clean(src);
    }
    // Whole tokens mixed with broken pieces, such as an open f-string, a lone quote or half an
    // escape. Such text gets past the tokenizer far more often than random bytes do and so reaches
    // the grammar rules.
    static const char *const pieces[] = {
        "(", ")", "[", "]", "{", "}", ",", ":", ";", ".", "=", "==", "+", "-", "*", "**", "/", "//", "%", "@",
        "<<", "~", "not ", "and ", "or ", "if ", "else ", "for ", "in ", "lambda ", "yield ", "await ", "async ",
        "def ", "class ", "return ", "import ", "from ", "as ", "with ", "try", "except", "finally", "while ",
        "x", "y", "const", "_C", "errno", "ENOENT", "1", "0x1f", "1.5", "2j", "1e", "0o9", "'s'", "b'b'",
        "f'{x}'", "f'{", "'''", "\"", "\\", "\n", "\n    ", "\n  ", "\t", " ", "#c\n", "...", ":=", "->", "!",
        "\xc3\xa9", "\xff", "\\N{x}", "'\\x4'", "0" };
    for (int n = 0; n < 3000; ++n) {
        std::string src;
        int len = (int)(rng() % 40);
        for (int i = 0; i < len; ++i) {
            src += pieces[rng() % SK_ARRAY_SIZE(pieces)];
        }
        expect_clean(src);
        // Collecting at every 500th input, starting with the first, walks the heap after many
        // failed parses, so damage they left behind has a chance to show.
        if (n % 500 == 0) {
            gc_collect();
        }
    }
}

}  // namespace
