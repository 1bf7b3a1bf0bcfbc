// str and bytes: a table of operations checked against CPython 3.11 (see
// gen_str_table.py, which also marks where our semantics differ on purpose),
// then the properties a table cannot show: interning, data sharing, storage of
// long text, UTF-8 checks at the boundaries and the printing kinds.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sk_fixture.h"
#include "py/objstr.h"

using namespace std::literals;

namespace {

// A value description, turned into an object on the heap when the case runs.
struct V {
    // The kind decides which of the other fields counts: i for BOOL and INT, f for FLOAT, text for
    // STR and BYTES, items for the containers and SLICE. NONE uses none of them.
    enum Kind { NONE, BOOL, INT, FLOAT, STR, BYTES, TUPLE, LIST, DICT, SLICE } kind;
    std::string text;
    long long i = 0;
    double f = 0;
    std::vector<V> items;  // tuple, list and slice parts; dict keys and values alternate
};

// The builders fill V by position (kind, text, i, f, items), so reordering the fields of V means
// changing each of them. Their short names keep a table row on one line.
V N() { return {V::NONE}; }
V Bo(bool b) { return {V::BOOL, {}, b}; }
V I(long long i) { return {V::INT, {}, i}; }
V F(double f) { return {V::FLOAT, {}, 0, f}; }
// The view carries its own length, so a literal with the sv suffix keeps an embedded NUL, while a
// plain C string passed here ends at its first NUL.
V S(std::string_view s) { return {V::STR, std::string(s)}; }
V B(std::string_view s) { return {V::BYTES, std::string(s)}; }
V T(std::vector<V> items) { return {V::TUPLE, {}, 0, 0, std::move(items)}; }
V L(std::vector<V> items) { return {V::LIST, {}, 0, 0, std::move(items)}; }
// Flattens the pairs, so {k1: v1, k2: v2} becomes the items k1, v1, k2, v2. make() relies on that
// alternation when it walks them two at a time.
V D(std::vector<std::pair<V, V>> kv) {
    V d{V::DICT};
    for (auto &p : kv) {
        d.items.push_back(p.first);
        d.items.push_back(p.second);
    }
    return d;
}
// Takes start, stop and step in that order. All three must be given, with N() for an omitted one,
// because make() reads items[0] to items[2] without checking the count.
V SL(V a, V b, V c) { return {V::SLICE, {}, 0, 0, {a, b, c}}; }

// One row of the table. It holds only host-side descriptions and no heap objects, so the same row
// can be built again whenever it is needed.
struct Case {
    // An operator sign, one of the special words that apply() tests for, or else the name of a
    // method to look up on the receiver.
    const char *op;
    V recv;
    std::vector<V> args;
    std::vector<std::pair<const char *, V>> kw;
    // Compared with the string from run(): a repr, or "!" and the name of an exception type. The
    // view does not own its text, which must live as long as the table.
    std::string_view expect;
};

// The table is a function-local static, built on the first call and then returned by reference, so
// the Case references taken in the loop of the table test stay valid.
const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
#include "str_table.inc"
    };
    return table;
}

// Appends by length rather than up to a NUL, so output that contains zero bytes is captured whole.
void string_sink(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

}  // namespace

// A table case goes through run(), which calls apply() under a protecting point; apply() builds
// the operands with make() and carries out one operation, and run() turns the result or the
// exception into text. The other tests use the small helpers call(), str(), text() and raised()
// instead. Only run() and raised() set up a protecting point, so the rest must be called inside
// one.
class StrTest : public SkTest {
protected:
    size_t HeapSize() const override { return kMaxHeapSize; }

    // Builds v; call only under a protecting point. Arrays of words live on the
    // machine stack, which the collector scans.
    sk_obj_t make(const V &v) {
        // Containers are built from the inside out, by calling make() again for each part. Every
        // enumerator returns from the switch, so the final return is reached only with a kind
        // outside the enum.
        switch (v.kind) {
            case V::NONE:
                return sk_const_none;
            case V::BOOL:
                return sk_obj_new_bool(v.i);
            case V::INT:
                return sk_obj_new_int((sk_int_t)v.i);
            case V::FLOAT:
                return sk_obj_new_float((sk_float_t)v.f);
            case V::STR:
                return sk_obj_new_str(v.text.data(), v.text.size());
            case V::BYTES:
                return sk_obj_new_bytes((const uint8_t *)v.text.data(), v.text.size());
            case V::SLICE:
                return sk_obj_new_slice(make(v.items[0]), make(v.items[1]), make(v.items[2]));
            case V::DICT: {
                sk_obj_t d = sk_obj_new_dict(v.items.size() / 2);
                // A step of two takes a key with its value. The test on k + 1 keeps a trailing key
                // without a value from reading past the end.
                for (size_t k = 0; k + 1 < v.items.size(); k += 2) {
                    sk_obj_dict_store(d, make(v.items[k]), make(v.items[k + 1]));
                }
                return d;
            }
            case V::TUPLE:
            case V::LIST: {
                // Finished items wait here, in sight of the collector, while later ones are
                // allocated. The array sets the limit for a table row: at most 16 items in one
                // tuple or list.
                sk_obj_t items[16];
                size_t n = v.items.size();
                for (size_t k = 0; k < n; ++k) {
                    items[k] = make(v.items[k]);
                }
                return v.kind == V::TUPLE ? sk_obj_new_tuple(n, items) : sk_obj_new_list(n, items);
            }
        }
        return SK_NO_OBJ;
    }

    // Prints through string_sink into a local string. The kind defaults to the Python repr; the
    // printing test passes the others.
    static std::string repr(sk_obj_t o, sk_print_kind_t kind = PRINT_REPR) {
        std::string out;
        sk_print_t p = {&out, string_sink};
        sk_obj_print_helper(&p, o, kind);
        return out;
    }

    // Operators are tried first, then the special words, and whatever is left is taken as a method
    // name. Keyword arguments are used only on that last path; the earlier branches ignore c.kw.
    sk_obj_t apply(const Case &c) {
        std::string_view op = c.op;
        sk_obj_t recv = make(c.recv);
        // Laid out for a method call from the start: slots 0 and 1 are for sk_load_method,
        // positional arguments begin at slot 2 and keyword pairs follow them. A row therefore
        // needs 2 + n + 2 * n_kw to be at most 20.
        sk_obj_t a[20];
        size_t n = c.args.size();
        for (size_t k = 0; k < n; ++k) {
            a[2 + k] = make(c.args[k]);
        }
        // Operations without an argument, such as len, never look at arg0, so it may be the null
        // word there. A binary operator row has to supply one argument.
        sk_obj_t arg0 = n > 0 ? a[2] : SK_NO_OBJ;
        static const std::pair<std::string_view, sk_binary_op_t> binops[] = {
            {"%", SK_BINARY_OP_MODULO},      {"+", SK_BINARY_OP_ADD},       {"*", SK_BINARY_OP_MULTIPLY},
            {"==", SK_BINARY_OP_EQUAL},      {"<", SK_BINARY_OP_LESS},      {"<=", SK_BINARY_OP_LESS_EQUAL},
            {">", SK_BINARY_OP_MORE},        {">=", SK_BINARY_OP_MORE_EQUAL},
        };
        for (auto &b : binops) {
            if (op == b.first) {
                return sk_binary_op(b.second, recv, arg0);
            }
        }
        // Puts the receiver on the right, as in 3 * "ab", to reach the reflected form of
        // multiplication.
        if (op == "rmul") {
            return sk_binary_op(SK_BINARY_OP_MULTIPLY, arg0, recv);
        }
        // The receiver is the container here, so the operands change places: the row asks whether
        // arg0 is in recv.
        if (op == "in") {
            return sk_binary_op(SK_BINARY_OP_IN, arg0, recv);
        }
        // The sentinel in the value position asks for a read, not a store or a delete.
        if (op == "[]") {
            return sk_obj_subscr(recv, arg0, SK_SENTINEL_OBJ);
        }
        // run() takes the repr of whatever comes back, so returning the receiver unchanged is
        // enough to test its repr.
        if (op == "repr") {
            return recv;
        }
        if (op == "len") {
            return sk_obj_len(recv);
        }
        if (op == "list") {
            // Collects the items into a list, so that iteration can be checked by one repr. The
            // iterator may live in buf, which must stay in scope until the loop has seen
            // SK_NO_OBJ.
            sk_obj_t list = sk_obj_new_list(0, nullptr);
            sk_obj_iter_buf_t buf;
            sk_obj_t it = sk_getiter(recv, &buf);
            for (sk_obj_t x; (x = sk_iternext(it)) != SK_NO_OBJ;) {
                sk_obj_list_append(list, x);
            }
            return list;
        }
        if (op == "str" || op == "bytes") {
            const sk_obj_type_t *t = op == "str" ? &sk_type_str : &sk_type_bytes;
            // Slot 1 lies directly before the arguments, so writing the receiver there gives one
            // unbroken array from a + 1. With one extra argument, as in str(b, "utf-8"), that is n
            // + 1 = 2 values.
            a[1] = recv;
            return SK_OBJ_TYPE_GET_SLOT(t, make_new)(t, n + 1, 0, a + 1);
        }
        sk_obj_t *dest = a;
        // fromhex is looked up on the bytes type itself, so the receiver of such a row plays no
        // part in the call.
        if (op == "fromhex") {
            sk_load_method(SK_OBJ_FROM_PTR(&sk_type_bytes), SK_QSTR_fromhex, dest);
        } else {
            sk_load_method(recv, qstr_from_str(c.op), dest);
        }
        size_t n_kw = c.kw.size();
        for (size_t k = 0; k < n_kw; ++k) {
            // Each keyword takes two slots, name then value, after the positional ones. With n = 1
            // the first name goes to a[3] and its value to a[4], and the next pair starts at a[5].
            a[2 + n + 2 * k] = SK_OBJ_NEW_QSTR(qstr_from_str(c.kw[k].first));
            a[2 + n + 2 * k + 1] = make(c.kw[k].second);
        }
        return sk_call_method_n_kw(n, n_kw, dest);
    }

    // The repr of the result, the repr text itself for "repr", or "!Type".
    std::string run(const Case &c) {
        // The string is reused from case to case, so it has to be cleared first or an old result
        // could remain in it.
        static std::string out;
        out.clear();
        // Printing is inside the protected part too, so an exception raised while the repr is made
        // is reported just like one from the operation.
        sk_obj_t exc = sk_protect([&] {
            sk_obj_t res = apply(c);
            out = repr(res);
        });
        if (exc != SK_NO_OBJ) {
            return "!" + std::string(qstr_str(sk_obj_get_type(exc)->name));
        }
        return out;
    }

    // Runs f under a protecting point and gives the name of the exception type, or an empty string
    // if f finished normally. Comparing with "" therefore checks that nothing was raised.
    template <class F>
    std::string raised(F f) {
        sk_obj_t exc = sk_protect(f);
        return exc == SK_NO_OBJ ? std::string() : std::string(qstr_str(sk_obj_get_type(exc)->name));
    }

    // Calls a method with positional arguments only. Two of the eight slots belong to the loaded
    // method, which leaves room for six arguments.
    sk_obj_t call(sk_obj_t recv, const char *meth, std::initializer_list<sk_obj_t> args) {
        sk_obj_t a[8];
        sk_load_method(recv, qstr_from_str(meth), a);
        size_t n = 0;
        for (sk_obj_t x : args) {
            a[2 + n++] = x;
        }
        return sk_call_method_n_kw(n, 0, a);
    }

    static sk_obj_t str(std::string_view s) { return sk_obj_new_str(s.data(), s.size()); }
    // Copies by the reported length, so the result is independent of the heap and includes any
    // zero bytes.
    static std::string text(sk_obj_t o) {
        size_t len;
        const char *d = sk_obj_str_get_data(o, &len);
        return std::string(d, len);
    }
};

TEST_F(StrTest, TableOfOperations) {
    // Guards against a table that was generated short or empty, which the loop below would
    // otherwise pass without complaint.
    ASSERT_GT(cases().size(), 300u);
    for (const Case &c : cases()) {
        std::string got = run(c);
        std::string recv;
        // The receiver is built afresh just for the failure message, under its own protecting
        // point because make() allocates and can raise. If that fails, recv simply stays empty.
        sk_protect([&] { recv = repr(make(c.recv)); });
        EXPECT_EQ(got, std::string(c.expect)) << c.op << " on " << recv << " with " << c.args.size() << " args";
    }
}

TEST_F(StrTest, TextThatIsInternedComesBackAsTheQstrWord) {
    sk_obj_t exc = sk_protect([&] {
        // These comparisons are between object words, not texts: they hold only if the very same
        // qstr word comes back.
        EXPECT_EQ(str("append"), SK_OBJ_NEW_QSTR(SK_QSTR_append));
        EXPECT_EQ(str(""), SK_OBJ_NEW_QSTR(SK_QSTR_));

        // The order matters. This object has to be made before qstr_from_str() interns the text,
        // since the same call afterwards returns the qstr word, as the next lines show. No earlier
        // step may intern this text either.
        sk_obj_t fresh = str("zq-not-interned");
        ASSERT_TRUE(sk_obj_is_type(fresh, &sk_type_str));
        qstr q = qstr_from_str("zq-not-interned");
        EXPECT_EQ(str("zq-not-interned"), SK_OBJ_NEW_QSTR(q));
        // The object and the qstr stay equal and hash alike.
        EXPECT_TRUE(sk_obj_str_equal(fresh, SK_OBJ_NEW_QSTR(q)));
        EXPECT_EQ(sk_obj_str_get_hash(fresh), qstr_hash(q));
        EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, fresh), SK_OBJ_NEW_SMALL_INT((sk_int_t)qstr_hash(q)));

        // Slices, items, iteration, decoding and splitting reuse interned text.
        sk_obj_t s = str("xappendx");
        // The slice [1:7] takes the six characters at indices 1 to 6, which spell "append".
        EXPECT_EQ(sk_obj_subscr(s, sk_obj_new_slice(SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT(7), sk_const_none),
                                SK_SENTINEL_OBJ),
                  SK_OBJ_NEW_QSTR(SK_QSTR_append));
        // Index 1 counts characters: it selects the two bytes c3 a9 as one item, and even this
        // non-ASCII character has to come back as a qstr.
        sk_obj_t e = sk_obj_subscr(str("h\xc3\xa9llo"), SK_OBJ_NEW_SMALL_INT(1), SK_SENTINEL_OBJ);
        EXPECT_TRUE(sk_word_is_qstr(e));
        sk_obj_iter_buf_t buf;
        // The last character takes three bytes, so the iterator has to step by whole characters
        // and not by bytes.
        sk_obj_t it = sk_getiter(str("ab\xe2\x82\xac"), &buf);
        for (sk_obj_t x; (x = sk_iternext(it)) != SK_NO_OBJ;) {
            EXPECT_TRUE(sk_word_is_qstr(x));
        }
        sk_obj_t b = sk_obj_new_bytes((const uint8_t *)"append", 6);
        EXPECT_EQ(call(b, "decode", {}), SK_OBJ_NEW_QSTR(SK_QSTR_append));
        sk_obj_t parts = call(str("index count"), "split", {});
        size_t n;
        sk_obj_t *items;
        sk_obj_get_array(parts, &n, &items);
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(items[0], SK_OBJ_NEW_QSTR(SK_QSTR_index));
        EXPECT_EQ(items[1], SK_OBJ_NEW_QSTR(SK_QSTR_count));

        // A buffer whose text is interned is given back and left empty.
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_str(&v, "split");
        EXPECT_EQ(sk_obj_new_str_from_vstr(&v), SK_OBJ_NEW_QSTR(SK_QSTR_split));
        EXPECT_EQ(v.len, 0u);
        EXPECT_EQ(v.buf, nullptr);

        // Concatenation makes a new value even when the text is interned.
        sk_obj_t cat = sk_binary_op(SK_BINARY_OP_ADD, str("app"), str("end"));
        EXPECT_TRUE(sk_obj_str_equal(cat, SK_OBJ_NEW_QSTR(SK_QSTR_append)));
        EXPECT_EQ(sk_obj_str_intern(cat), SK_OBJ_NEW_QSTR(SK_QSTR_append));
    });
    EXPECT_EQ(exc, SK_NO_OBJ);
}

TEST_F(StrTest, TextIsSharedBetweenStrAndBytes) {
    sk_obj_t exc = sk_protect([&] {
        std::string big(1000, 'x');
        // The single different byte gives find and rfind a known target and splits the runs of x
        // for the count below.
        big[500] = 'y';
        sk_obj_t b = sk_obj_new_bytes((const uint8_t *)big.data(), big.size());
        sk_obj_t s = call(b, "decode", {});
        ASSERT_TRUE(sk_obj_is_type(s, &sk_type_str));
        // Equal pointers prove that decoding copied nothing. The cast needs a real heap object,
        // which is why the type is asserted first; a qstr word has no sk_obj_str_t behind it.
        EXPECT_EQ(((sk_obj_str_t *)s)->data, ((sk_obj_str_t *)b)->data);
        sk_obj_t b2 = call(s, "encode", {});
        EXPECT_EQ(((sk_obj_str_t *)b2)->data, ((sk_obj_str_t *)b)->data);
        EXPECT_EQ(sk_obj_str_get_hash(s), qstr_compute_hash((const uint8_t *)big.data(), big.size()));

        // Short text is shared just the same, and its data is a block of its own.
        sk_obj_t sb = sk_obj_new_bytes((const uint8_t *)"zz-short", 8);
        sk_obj_t ss = call(sb, "decode", {});
        EXPECT_EQ(((sk_obj_str_t *)ss)->data, ((sk_obj_str_t *)sb)->data);
        EXPECT_EQ(text(ss), "zz-short");
        // Eight bytes of text and the closing NUL make nine. The block may be larger because the
        // allocator rounds sizes up.
        EXPECT_GE(gc_nbytes(((sk_obj_str_t *)ss)->data), 9u);

        // Long values through the operators and methods.
        sk_obj_t t = sk_binary_op(SK_BINARY_OP_ADD, s, s);
        // Doubling the 1000 characters puts a y at 500 and another at 1500, the answers expected
        // from find and rfind.
        EXPECT_EQ(sk_obj_len(t), SK_OBJ_NEW_SMALL_INT(2000));
        EXPECT_EQ(call(t, "find", {str("y")}), SK_OBJ_NEW_SMALL_INT(500));
        EXPECT_EQ(call(t, "rfind", {str("y")}), SK_OBJ_NEW_SMALL_INT(1500));
        // Matches do not overlap. The two y's leave runs of 500, 999 and 499 x's, which hold 250 +
        // 499 + 249 = 998 pairs.
        EXPECT_EQ(call(t, "count", {str("xx")}), SK_OBJ_NEW_SMALL_INT(998));
        // Each y becomes two characters of two bytes. The length in characters is 2000 - 2 + 4 =
        // 2002, while in bytes it is 2000 - 2 + 8 = 2006.
        sk_obj_t r = call(t, "replace", {str("y"), str("\xc3\xa9\xc3\xa9")});
        EXPECT_EQ(sk_obj_len(r), SK_OBJ_NEW_SMALL_INT(2002));
        EXPECT_EQ(sk_obj_str_get_len(r), 2006u);
        sk_obj_t m = sk_binary_op(SK_BINARY_OP_MULTIPLY, str("ab"), SK_OBJ_NEW_SMALL_INT(700));
        EXPECT_EQ(sk_obj_str_get_len(m), 1400u);
        // Offset 1390 is even, so the last ten bytes begin with an a. This checks the far end of
        // the repeated text.
        EXPECT_EQ(text(m).substr(1390), "ababababab");
        EXPECT_TRUE(sk_obj_str_equal(call(call(m, "upper", {}), "lower", {}), m));
    });
    EXPECT_EQ(exc, SK_NO_OBJ);
}

TEST_F(StrTest, SharedTextSurvivesACollection) {
    sk_obj_t exc = sk_protect([&] {
        std::string big(600, 'q');
        sk_obj_t keep[4];
        {
            vstr_t v;
            vstr_init(&v, 16);
            vstr_add_strn(&v, big.data(), big.size());
            // After this line only the decoded str refers to the shared text, so the collector has
            // to reach the text through the str and not through its first owner.
            keep[0] = call(sk_obj_new_bytes_from_vstr(&v), "decode", {});  // the bytes object is dropped
        }
        keep[1] = call(str("qq"), "join", {sk_obj_new_list(0, nullptr)});
        // Leaves many dead objects for the collection to free. The zero-filled bytes made
        // afterwards can then land in freed blocks, so text released by mistake would show up as
        // changed.
        for (int k = 0; k < 2000; ++k) {
            sk_obj_new_str_copy(&sk_type_str, (const uint8_t *)"garbage-garbage-garbage", 23);
        }
        gc_collect();
        for (int k = 0; k < 200; ++k) {
            sk_obj_new_bytes_of_zeros(100);
        }
        EXPECT_EQ(text(keep[0]), big);
    });
    EXPECT_EQ(exc, SK_NO_OBJ);
    // Only a pointer to the text is kept: it alone must keep the text alive.
    exc = sk_protect([&] {
        // The volatile applies to the pointer itself, so it is really stored on the machine stack,
        // where the collector looks for it. No variable holds the str object.
        const char *volatile data = sk_obj_str_get_str(sk_binary_op(SK_BINARY_OP_ADD, str("kept-"), str("text")));
        for (int k = 0; k < 3000; ++k) {
            sk_obj_new_str_copy(&sk_type_str, (const uint8_t *)"garbage-garbage-garbage", 9);
        }
        gc_collect();
        for (int k = 0; k < 3000; ++k) {
            // Nine bytes, the same length as "kept-text", so these allocations fit the block that
            // text would leave behind if it had been freed.
            sk_obj_new_bytes((const uint8_t *)"overwrite-overwrite", 9);
        }
        EXPECT_STREQ((const char *)data, "kept-text");
    });
    EXPECT_EQ(exc, SK_NO_OBJ);
}

TEST_F(StrTest, TextFromOutsideIsCheckedForUtf8) {
    // The byte ff never occurs in UTF-8. The next two cases are a lead byte with nothing after it
    // and a continuation byte with no lead.
    EXPECT_EQ(raised([&] { str("a\xff"); }), "UnicodeError");
    EXPECT_EQ(raised([&] { str("\xc3"); }), "UnicodeError");
    EXPECT_EQ(raised([&] { sk_obj_new_str_from_cstr("\x80"); }), "UnicodeError");
    EXPECT_EQ(raised([&] {
                  vstr_t v;
                  vstr_init(&v, 8);
                  // Adds the two letters and only the first two bytes of a three-byte character,
                  // so the check has to notice text that stops midway.
                  vstr_add_strn(&v, "ok\xe2\x82", 4);
                  sk_obj_new_str_from_vstr(&v);
              }),
              "UnicodeError");
    EXPECT_EQ(raised([&] {
                  // The bytes ed a0 can only begin a surrogate, which UTF-8 does not allow, and
                  // the sequence is cut short as well. Here the check is reached through the
                  // constructor with an encoding argument.
                  sk_obj_t ba = sk_obj_new_bytes((const uint8_t *)"\xed\xa0", 2);
                  sk_obj_t a[2] = {ba, SK_OBJ_NEW_QSTR(SK_QSTR_utf_hyphen_8)};
                  sk_obj_str_make_new(&sk_type_str, 2, 0, a);
              }),
              "UnicodeError");
    // The UTF-8 results of the system's own formatting are valid text.
    EXPECT_EQ(raised([&] {
                  // One %c takes a code point as an integer and the other a one-character string.
                  // They give four and two bytes, yet the length must be 2. The temporary array
                  // lasts until the whole expression has been evaluated.
                  sk_obj_t s = sk_binary_op(SK_BINARY_OP_MODULO, str("%c%c"),
                                            sk_obj_new_tuple(2, std::array<sk_obj_t, 2>{SK_OBJ_NEW_SMALL_INT(0x1f600),
                                                                                         str("\xc3\xa9")}
                                                                    .data()));
                  EXPECT_EQ(text(s), "\xf0\x9f\x98\x80\xc3\xa9");
                  EXPECT_EQ(sk_obj_len(s), SK_OBJ_NEW_SMALL_INT(2));
              }),
              "");
}

TEST_F(StrTest, PrintingKinds) {
    sk_obj_t exc = sk_protect([&] {
        // Holds both kinds of quote, a backslash, a newline, a control character and a two-byte
        // character, so each printing kind shows its own escaping rules.
        sk_obj_t s = str("a\"b\\\n\x01\xc3\xa9'");
        EXPECT_EQ(repr(s, PRINT_STR), "a\"b\\\n\x01\xc3\xa9'");
        // JSON always uses double quotes, so only the double quote is escaped, and the control
        // character takes the four-digit form. The non-ASCII character passes through unescaped.
        EXPECT_EQ(repr(s, PRINT_JSON), "\"a\\\"b\\\\\\n\\u0001\xc3\xa9'\"");
        // With both quotes present the repr keeps single quotes outside and escapes the one
        // inside.
        EXPECT_EQ(repr(s, PRINT_REPR), "'a\"b\\\\\\n\\x01\xc3\xa9\\''");
        sk_obj_t b = sk_obj_new_bytes((const uint8_t *)"x\xffy", 3);
        // Printing bytes as str still gives the b'' form, as in Python; only PRINT_RAW writes the
        // bytes themselves.
        EXPECT_EQ(repr(b, PRINT_STR), "b'x\\xffy'");
        EXPECT_EQ(repr(b, PRINT_RAW), "x\xffy");
        EXPECT_EQ(repr(SK_OBJ_FROM_PTR(&sk_const_empty_bytes_obj), PRINT_REPR), "b''");
        EXPECT_EQ(repr(str("\t"), PRINT_JSON), "\"\\t\"");
    });
    EXPECT_EQ(exc, SK_NO_OBJ);
}

TEST_F(StrTest, AccessorsRefuseOtherTypes) {
    EXPECT_EQ(raised([&] { sk_obj_str_get_str(SK_OBJ_NEW_SMALL_INT(1)); }), "TypeError");
    // Bytes are refused where a qstr is wanted, although sk_obj_str_get_data() accepts them, as
    // checked below.
    EXPECT_EQ(raised([&] { sk_obj_str_get_qstr(sk_obj_new_bytes((const uint8_t *)"a", 1)); }), "TypeError");
    EXPECT_EQ(raised([&] { sk_obj_str_intern_checked(sk_const_none); }), "TypeError");
    sk_obj_t exc = sk_protect([&] {
        size_t len = 0;
        // Comparing as a C string also relies on a NUL after the two bytes, which the reported
        // length leaves out.
        EXPECT_STREQ(sk_obj_str_get_data(sk_obj_new_bytes((const uint8_t *)"ab", 2), &len), "ab");
        EXPECT_EQ(len, 2u);
        EXPECT_EQ(sk_obj_str_get_qstr(str("rsplit")), (qstr)SK_QSTR_rsplit);
        EXPECT_EQ(sk_obj_new_str_via_qstr("qq-via", 6), SK_OBJ_NEW_QSTR(qstr_from_str("qq-via")));
        // Empty bytes are one constant object, so the words can be compared directly, and a null
        // pointer is accepted with length 0.
        EXPECT_EQ(sk_obj_new_bytes(nullptr, 0), SK_OBJ_FROM_PTR(&sk_const_empty_bytes_obj));
    });
    EXPECT_EQ(exc, SK_NO_OBJ);
}

TEST_F(StrTest, MethodWindowsOfTheSharedTable) {
    // The counts and the keys at the edges pin down where each type's methods begin and end: 27
    // entries make 26 the last index for str. Adding, removing or moving a method in the table
    // means updating these numbers.
    EXPECT_EQ(sk_obj_str_locals_dict.map.used, 27u);
    EXPECT_EQ(sk_obj_bytes_locals_dict.map.used, 29u);
    EXPECT_EQ(sk_obj_bytearray_locals_dict.map.used, 31u);
    EXPECT_EQ(sk_obj_array_locals_dict.map.used, 2u);
    EXPECT_EQ(sk_obj_str_locals_dict.map.table[0].key, SK_OBJ_NEW_QSTR(SK_QSTR_find));
    EXPECT_EQ(sk_obj_str_locals_dict.map.table[26].key, SK_OBJ_NEW_QSTR(SK_QSTR_encode));
    EXPECT_EQ(sk_obj_bytes_locals_dict.map.table[0].key, SK_OBJ_NEW_QSTR(SK_QSTR_hex));
    EXPECT_EQ(sk_obj_bytes_locals_dict.map.table[28].key, SK_OBJ_NEW_QSTR(SK_QSTR_islower));
    EXPECT_EQ(sk_obj_array_locals_dict.map.table[1].key, SK_OBJ_NEW_QSTR(SK_QSTR_extend));
    // Each type must see only its own methods: encode belongs to str, decode and hex to bytes. A
    // window that is off at one end would let such a lookup succeed.
    EXPECT_EQ(raised([&] { call(sk_obj_new_bytes((const uint8_t *)"a", 1), "encode", {}); }), "AttributeError");
    EXPECT_EQ(raised([&] { call(str("a"), "decode", {}); }), "AttributeError");
    EXPECT_EQ(raised([&] { call(str("a"), "hex", {}); }), "AttributeError");
}

// Odd templates and arguments end in a value or a Python exception, never in
// a crash or a run past a buffer.
TEST_F(StrTest, HostileFormatsEndInAValueOrAnException) {
    // Mixes well-formed but extreme requests, such as a width of 3000 or 200 decimals, with
    // templates that break off or are malformed, so both long output and parsing at the end of the
    // text are exercised.
    static const char *const templates[] = {
        "{:.200f}", "{:.60e}", "{:.90g}", "{:>3000}", "{:{:{:{}}}}", "{0:{0:{0}}}", "{:c}", "{:%}", "{[", "{0[",
        "{0.", "{0..a}", "{0[]}", "{0]}", "{!r", "{:\xc3\xa9", "{:\xc3\xa9\xc3\xa9<3}", "{:,_d}", "{:#,.3%}",
        "{:=}", "{:\xe2\x94\x80=#10x}", "{:099999999}", "{:.99999999}", "{::}", "{:}}", "{0!s!r}", "{:5\xc3\xa9}",
    };
    static const char *const percent[] = {"%.200f", "%.60e", "%*s", "%c", "%-099d", "%99999999d", "%.*s",
                                          "%(a", "%(a)", "%#.3x", "%\xc3\xa9", "%.9999999999f", "%**d"};
    for (int which = 0; which < 5; ++which) {
        for (const char *t : templates) {
            sk_obj_t exc = sk_protect([&] {
                // Each round gives every template another kind of argument: a small integer, a
                // float, a non-ASCII str, None and a large negative integer.
                sk_obj_t arg = which == 0   ? SK_OBJ_NEW_SMALL_INT(65)
                               : which == 1 ? sk_obj_new_float(1.5f)
                               : which == 2 ? str("\xc3\xa9")
                               : which == 3 ? sk_const_none
                                            : SK_OBJ_NEW_SMALL_INT(-0x110000);
                // The template comes first, as the receiver, and the argument follows twice so
                // that a second automatic field also finds a value.
                sk_obj_t a[3] = {str(t), arg, arg};
                sk_obj_str_format(3, a, nullptr);
            });
            // Either outcome passes, since what matters is that control returns here. The values
            // themselves are the business of the table.
            EXPECT_TRUE(exc == SK_NO_OBJ || sk_obj_is_exception_instance(exc)) << t;
        }
        for (const char *t : percent) {
            sk_obj_t exc = sk_protect([&] {
                // The first item also serves as the width or precision for the templates with a
                // star, so it is 200, -1 or a float depending on the round. The second is usually
                // 0x110000, one past the last Unicode code point.
                sk_obj_t items[2] = {which == 1 ? sk_obj_new_float(1.5f) : SK_OBJ_NEW_SMALL_INT(which == 4 ? -1 : 200),
                                     which == 2 ? str("\xc3\xa9") : SK_OBJ_NEW_SMALL_INT(0x110000)};
                sk_binary_op(SK_BINARY_OP_MODULO, str(t), sk_obj_new_tuple(2, items));
            });
            EXPECT_TRUE(exc == SK_NO_OBJ || sk_obj_is_exception_instance(exc)) << t;
        }
    }
}
