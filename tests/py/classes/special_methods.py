# Every family of special methods on run-time classes.

class V:
    def __init__(self, x, y):
        self.x = x
        self.y = y
    def __repr__(self):
        return "V(%r, %r)" % (self.x, self.y)
    def __add__(self, o):
        if isinstance(o, V):
            return V(self.x + o.x, self.y + o.y)
        if isinstance(o, int):
            return V(self.x + o, self.y + o)
        return NotImplemented
    def __radd__(self, o):
        return V(o + self.x, o + self.y) if isinstance(o, int) else NotImplemented
    def __sub__(self, o):
        return V(self.x - o.x, self.y - o.y)
    def __mul__(self, k):
        return V(self.x * k, self.y * k)
    def __rmul__(self, k):
        return V(k * self.x, k * self.y)
    def __truediv__(self, k):
        return V(self.x / k, self.y / k)
    def __floordiv__(self, k):
        return V(self.x // k, self.y // k)
    def __mod__(self, k):
        return V(self.x % k, self.y % k)
    def __pow__(self, k):
        return V(self.x ** k, self.y ** k)
    def __and__(self, o):
        return "and"
    def __or__(self, o):
        return "or"
    def __xor__(self, o):
        return "xor"
    def __lshift__(self, o):
        return "lshift"
    def __rshift__(self, o):
        return "rshift"
    def __matmul__(self, o):
        return self.x * o.x + self.y * o.y
    def __neg__(self):
        return V(-self.x, -self.y)
    def __pos__(self):
        return self
    def __invert__(self):
        return V(self.y, self.x)
    def __abs__(self):
        return self.x * self.x + self.y * self.y
    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x and self.y == o.y
    def __hash__(self):
        return hash((self.x, self.y))

a = V(1, 2)
b = V(10, 20)
print(a + b, a + 1, 1 + a, b - a, a * 3, 3 * a, b / 2, b // 3, b % 3, a ** 2)
print(a & b, a | b, a ^ b, a << b, a >> b, a @ b)
print(-a, +a, ~a, abs(b))
print(a == V(1, 2), a != V(1, 2), a == b, a != b, a == 5)
print(hash(a) == hash(V(1, 2)), len({a, V(1, 2), b}))
try:
    a + "s"
except TypeError:
    print("TypeError for V + str")
try:
    "s" + a
except TypeError:
    print("TypeError for str + V")

# In-place operators: += and -= have their own methods; the others fall back.
class Acc:
    def __init__(self):
        self.items = []
    def __iadd__(self, o):
        self.items.append(o)
        return self
    def __isub__(self, o):
        self.items.remove(o)
        return self
    def __mul__(self, k):
        r = Acc()
        r.items = self.items * k
        return r
acc = Acc()
orig = acc
acc += 1
acc += 2
acc -= 1
print(acc is orig, acc.items)
acc *= 2
print(acc is orig, acc.items)
w = V(1, 1)
w += V(2, 2)
print(w)

# Comparisons: each method answers its own operator; sorting uses __lt__.
class Ver:
    def __init__(self, *parts):
        self.parts = parts
    def __lt__(self, o):
        return self.parts < o.parts
    def __le__(self, o):
        return self.parts <= o.parts
    def __gt__(self, o):
        return self.parts > o.parts
    def __ge__(self, o):
        return self.parts >= o.parts
    def __eq__(self, o):
        return self.parts == o.parts
    def __ne__(self, o):
        return "ne called"
    def __repr__(self):
        return ".".join([str(p) for p in self.parts])
v1, v2, v3 = Ver(1, 2), Ver(1, 10), Ver(1, 2)
print(v1 < v2, v1 <= v3, v2 > v1, v1 >= v2, v1 == v3, v1 != v2)
print(sorted([Ver(2), Ver(1, 5), Ver(1), Ver(0, 9)]))
print(max([Ver(2), Ver(3), Ver(1)]), min(Ver(2), Ver(3), Ver(1)))

# __eq__ alone: != is the negation.
class EqOnly:
    def __init__(self, k):
        self.k = k
    def __eq__(self, o):
        return self.k == o.k
print(EqOnly(1) != EqOnly(1), EqOnly(1) != EqOnly(2))

# __len__ and __bool__ decide truth; neither means true.
class Sized:
    def __init__(self, n):
        self.n = n
    def __len__(self):
        return self.n
class Flag:
    def __init__(self, v):
        self.v = v
    def __bool__(self):
        return self.v
class Nothing:
    pass
print(len(Sized(3)), bool(Sized(0)), bool(Sized(2)), bool(Flag(False)), bool(Flag(True)), bool(Nothing()))
print("yes" if Sized(1) else "no", "yes" if not Sized(0) else "no")
try:
    len(Nothing())
except TypeError:
    print("TypeError: no len")

# Subscripts with integers, slices and keys.
class Grid:
    def __init__(self):
        self.cells = {}
        self.log = []
    def __getitem__(self, k):
        self.log.append(("get", k))
        if isinstance(k, slice):
            return (k.start, k.stop, k.step)
        return self.cells[k]
    def __setitem__(self, k, v):
        self.log.append(("set", k))
        self.cells[k] = v
    def __delitem__(self, k):
        self.log.append(("del", k))
        del self.cells[k]
g = Grid()
g[1, 2] = "a"
g["k"] = "b"
print(g[1, 2], g["k"], g[1:5], g[::2])
del g["k"]
try:
    g["k"]
except KeyError:
    print("KeyError")
print(g.log)
try:
    Nothing()[0]
except TypeError:
    print("TypeError: not subscriptable")

# Iteration: __iter__ returning an iterator with __next__.
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return CountdownIter(self.n)
class CountdownIter:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n + 1
print(list(Countdown(4)), sum(Countdown(3)), [x * 2 for x in Countdown(2)])
it = iter(Countdown(2))
print(next(it), next(it), next(it, "done"))
a1, b1, c1 = Countdown(3)
print(a1, b1, c1)

# Only __getitem__: the sequence protocol ends at IndexError.
class Seq:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10
print(list(Seq()), 20 in Seq(), 25 in Seq())

# __contains__; without it "in" iterates.
class Evens:
    def __contains__(self, x):
        return x % 2 == 0
print(4 in Evens(), 5 in Evens(), 5 not in Evens(), 3 in Countdown(5))

# __call__
class Adder:
    def __init__(self, n):
        self.n = n
    def __call__(self, x, *rest, scale=1):
        return (self.n + x + sum(rest)) * scale
add5 = Adder(5)
print(add5(1), add5(1, 2, 3), add5(1, scale=10), callable(add5), callable(Nothing()))
try:
    Nothing()()
except TypeError:
    print("TypeError: not callable")

# __str__ and __repr__: str() prefers __str__, repr() and containers use __repr__.
class Both:
    def __str__(self):
        return "str-form"
    def __repr__(self):
        return "repr-form"
class ReprOnly:
    def __repr__(self):
        return "only-repr"
print(Both(), str(Both()), repr(Both()), [Both()], "%s %r" % (Both(), Both()))
print(ReprOnly(), str(ReprOnly()), [ReprOnly()], "{}".format(ReprOnly()))

# __hash__ and __eq__: __eq__ alone makes a class unhashable; neither hashes by
# identity; __hash__ = None opts out.
class Key:
    def __init__(self, k):
        self.k = k
    def __eq__(self, o):
        return isinstance(o, Key) and self.k == o.k
    def __hash__(self):
        return hash(self.k)
d = {Key("a"): 1}
d[Key("a")] = 2
print(len(d), d[Key("a")])
class EqNoHash:
    def __eq__(self, o):
        return True
try:
    hash(EqNoHash())
except TypeError:
    print("TypeError: unhashable")
try:
    {EqNoHash(): 1}
except TypeError:
    print("TypeError: unhashable key")
class NoHash:
    __hash__ = None
try:
    hash(NoHash())
except TypeError:
    print("TypeError: __hash__ is None")
n1 = Nothing()
print(hash(n1) == hash(n1), {n1: 1}[n1])
class BigHash:
    def __hash__(self):
        return 2 ** 40 + 5
print(type(hash(BigHash())).__name__)

# __int__, __float__ and __index__-free conversions.
class Num:
    def __int__(self):
        return 7
    def __float__(self):
        return 2.5
print(int(Num()), float(Num()))
