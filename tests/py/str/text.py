# Text through the interpreter: loops, operators, formatting and methods on
# ASCII and non-ASCII text, and the errors bad arguments give.
# The expected output is CPython 3.11's, except that undecodable bytes raise UnicodeError itself.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__)

s = "añ€😀b"
for c in s:
    print(c, len(c), len(c.encode()))
print(len(s), s[1], s[-2], s[1:3], s[-3:], s[:-10], s[10:])
print(s.find("€"), s.rfind("b"), s.index("😀"), s.count(""), "€" in s, "x" in s)
print(s.encode(), s.encode().decode() == s, str(s.encode(), "utf-8"))
print(repr(s), repr("tab\there"), repr(b"\x00\xff'"), repr("q'\""))

words = "the quick  brown\tfox\njumps".split()
print(words, "-".join(words), "|".join(reversed(words)))
print("a,b,,c".split(","), "a,b,c".rsplit(",", 1), "k=v=w".partition("="), "k=v".rpartition(":"))
print("  pad  ".strip(), "xxhixx".strip("x"), "ébé".strip("é"), "line\r\n".rstrip())
print("one\ntwo\r\nthree".splitlines(), "a\nb\n".splitlines(True))
print("aaa".replace("a", "bb"), "abc".replace("", "-"), "ñaña".replace("ñ", "n", 1))
print("Hello".upper(), "Hello".lower(), "abc".isalpha(), "12".isdigit(), "  ".isspace(), "Ab".isupper())
print("hello".startswith(("x", "he")), "hello".endswith("lo", 0, 5), "abc".startswith("b", 1))

n = 3
total = 0
acc = ""
for i in range(50):
    acc += str(i % 10)
    total += len(acc)
print(acc, total, acc * 0 == "", "ab" * n, n * "ab", -1 * "x")

d = {}
for w in "a b c a b a".split():
    d[w] = d.get(w, 0) + 1
print(sorted(d.items()), sorted(["b", "é", "a", "B", "ab"]))
print("a" < "b" < "c", "abc" < "abd", "ab" < "abc", "é" > "z", "a" == "a", "a" != "b")

print("%d|%5d|%-5d|%05d|%+d|%x|%X|%#o|%c|%c" % (1, -42, 42, -42, 0, 255, 255, 8, 65, 0x20ac))
print("%s|%r|%.2s|%5s|%-5s|" % ("é", "é", "abc", "é", "x"), "%(k)s" % {"k": "v"})
print("%.1f|%e|%g|%5.1f%%" % (2.5, 1.5, 0.5, 12.25))
print("{}|{:>5}|{:<5}|{:^5}|{:05}|{:,}|{:#x}|{:b}|{:c}".format("a", "é", "b", "c", 42, 1234567, 255, 5, 233))
print("{0}{1}{0}|{x}|{0!r}|{2:.3}".format("a", "b", "éabc", x="kw"))
print(f"{n}|{n:>4}|{s!r}|{3.25:.1f}|{'é':*^5}")
print(bytes(3), bytes([65, 66]), bytes("ab", "utf-8"), b"ab" + b"cd", b"abc"[1], b"abc"[1:], list(b"ab"))
print(b"\x01\xab".hex(), b"\x01\xab".hex(":"), bytes.fromhex("01 ab"), b"a b".split(), b"xy" in b"wxyz")

t(lambda: "abc" + 1)
t(lambda: "abc"[3])
t(lambda: "abc"[str(1)])
t(lambda: "a".index("b"))
t(lambda: "".split(""))
t(lambda: "%d" % "x")
t(lambda: "%s %s" % ("a",))
t(lambda: "%s" % ("a", "b"))
t(lambda: "{".format())
t(lambda: "{0}{}".format(1, 2))
t(lambda: "{:d}".format("x"))
t(lambda: "{x}".format())
t(lambda: "{1}".format(0))
t(lambda: bytes([300]))
t(lambda: bytes("abc"))
t(lambda: b"\xff".decode())
t(lambda: "é".encode() + "x")
t(lambda: "abc".join([1, 2]))

class S(str):
    def twice(self):
        return self + self
print(S("a-b").split("-"), "+".join([S("x"), "y"]), S(" p ").strip(), S("ab").encode(), "{}!".format(S("q")))
print(S("%s|") % 1, S("é").twice(), len(S("é€")), S("abc")[1:], S("{}").format(2), "é" + S("x"))
