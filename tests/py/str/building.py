# Text built piece by piece, formatted, split and turned back: results must not depend
# on how the text was made.

# Concatenation keeps hashes consistent with the same text made any other way,
# including prefixes whose 8-bit hash is 0 or 1, and lengths around 255 bytes.
prefixes = ["hl", "hm", "pt", "pu", "afb", "afc", "abc", "x" * 250, "y" * 255, "z" * 300]
for p in prefixes:
    for tail in ["", "q", "zz", "é", "w" * 10]:
        built = p + tail
        other = "".join([p, tail])
        literal_like = "%s%s" % (p, tail)
        same = hash(built) == hash(other) == hash(literal_like)
        d = {other: 1}
        if not same or built not in d or built not in {literal_like}:
            print("mismatch", len(p), repr(tail))
acc = ""
for i in range(300):
    acc += chr(97 + i % 26)
    if i in (0, 1, 2, 100, 253, 254, 255, 256, 299):
        print(i, hash(acc) == hash("".join([chr(97 + k % 26) for k in range(i + 1)])))

# % formatting: short and long results (past any fixed first buffer), padding, bytes.
for n in (0, 1, 7, 60, 127, 128, 129, 200, 1000):
    s = "%s|%d|%s" % ("a" * n, n, "b" * (n // 2))
    print(n, len(s), s[:3], s[-3:])
print(len("%300s|" % "x"), len("%-300d|" % 5), ("%0200d" % -7)[:3], ("%0200d" % -7)[-2:])
print(len(b"%s-%s" % (b"q" * 150, b"r" * 150)), (b"%d:%s" % (12, b"x" * 130))[:5])
for v in (0, 7, -7, 99, -100, 1073741823, -1073741824, 1073741824, -1073741825, 10**20, -(10**20)):
    print("%d" % v, "%i" % v, str(v), "[%d]" % v == "[" + str(v) + "]")
print("%d%%" % 5, "%d" % True, "%d" % 2.9, "%5d|%-5d|%05d" % (42, 42, -42))

# split: counted once, then filled; every shape of the input.
cases = [
    ("a;b;;c;", ";", -1), (";;", ";", -1), ("", ";", -1), ("abc", ";", -1),
    ("a;b;c", ";", 1), ("a;b;c", ";", 0), ("a::b::", "::", -1), ("a:::b", "::", -1),
    ("  a b  c ", None, -1), ("", None, -1), ("   ", None, -1), (" a  b c ", None, 1),
    ("a b c", None, 0), ("\ta\nb\rc\x0bd\x0ce", None, -1),
]
for text, sep, n in cases:
    print(repr(text), repr(sep), n, text.split(sep, n), text.encode().split(None if sep is None else sep.encode(), n))
print(bytearray(b"x,y,,z").split(b","), "é;ü;".split(";"), "k=v".split(sep="=", maxsplit=1))
try:
    "abc".split("")
except ValueError:
    print("ValueError")

# Digits from str(): the interned single digits and fresh longer texts compare alike.
print([str(i) for i in range(-3, 12)] == ["%d" % i for i in range(-3, 12)])
print(str(12) + str(34) == "1234", "1234" in {str(1234)}, {str(5): 1}["5"])

# Code-point positions across ASCII runs and multi-byte characters at every offset.
texts = ["abcdefghijklmnopqrstuvwxyz", "é" * 20, "abcdefgé" * 3 + "xyz€", "12345678ü9abcdefgh😀ij"]
for t in texts:
    n = len(t)
    ok = True
    for i in range(-n - 2, n + 3):
        if t[i:] + t[:i] != t[i:] + t[:i] or len(t[i:]) != max(0, n - (i if i >= 0 else max(0, n + i))):
            ok = False
        if -n <= i < n and t[i] != list(t)[i]:
            ok = False
        for j in (i + 1, i + 9, n):
            if t[i:j] != "".join(list(t)[i:j]):
                ok = False
    for c in set(t):
        if t.find(c) != list(t).index(c) or t.rfind(c) != n - 1 - list(reversed(t)).index(c):
            ok = False
    print(n, ok, t.count("a"), t.find("é"), t.rfind("e"), t[n:], t[-1])
try:
    "abc"[3]
except IndexError:
    print("IndexError")
try:
    "ab€"[-4]
except IndexError:
    print("IndexError")
print([str(i) for i in (9, 10, 11, 99, 100, 101, 999, 1000, 10**6, 10**8, -10**8, 987654321)])
print(",".join(["%d" % i for i in range(-120, 130, 9)]), sum([len(str(i)) for i in range(-5000, 5000, 13)]))
