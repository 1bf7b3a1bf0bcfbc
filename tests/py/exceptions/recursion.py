# Runaway recursion of every kind ends in RuntimeError and leaves the
# interpreter usable: deep nesting, self-containing containers, Python-level
# recursion through functions, methods and generators.

def check(label, f):
    try:
        r = f()
        print(label, "->", r)
    except RuntimeError as e:
        print(label, "-> RuntimeError")

def nested(make, n):
    x = make(None)
    for _ in range(n):
        x = make(x)
    return x

N = 30000  # deeper than the machine stack allows, also in the sanitized builds whose stack is 8 times larger
a = nested(lambda x: [x], N)
b = nested(lambda x: [x], N)
t = nested(lambda x: (x,), N)
u = nested(lambda x: (x,), N)
d = nested(lambda x: {"k": x}, N)
e = nested(lambda x: {"k": x}, N)

check("list ==", lambda: a == b)
check("list !=", lambda: a != b)
check("list <", lambda: a < b)
check("tuple ==", lambda: t == u)
check("tuple <=", lambda: t <= u)
check("dict ==", lambda: d == e)
check("in", lambda: a in [1, b])
check("index", lambda: [b].index(a))
check("hash", lambda: hash(t))
check("set of it", lambda: len({t}))
check("dict key", lambda: len({t: 1}))
check("repr", lambda: len(repr(a)))
check("str", lambda: len(str(t)))
check("repr dict", lambda: len(repr(d)))
check("format", lambda: len("{}".format(a)))
check("f-string", lambda: len(f"{d!r}"))
check("sorted", lambda: sorted([a, b]))
check("max", lambda: max(t, u))

try:
    a == b
except RuntimeError as ex:
    print(ex)

# identity short-cuts still answer at once
check("same object", lambda: (a == a, t == t, d == d, a in [a]))

# self-containing containers
l = [1]
l.append(l)
m = [1]
m.append(m)
sd = {}
sd["me"] = sd
sd2 = {}
sd2["me"] = sd2
check("self list repr", lambda: len(repr(l)))
check("self dict repr", lambda: len(repr(sd)))
check("self list == itself", lambda: l == l)
check("two self lists", lambda: l == m)
check("two self dicts", lambda: sd == sd2)
check("self in", lambda: m in l)

# Python-level recursion: plain functions, methods, special methods, generators
def f(n):
    return f(n + 1)
check("function", lambda: f(0))

class Node:
    def __init__(self):
        self.next = self
    def __eq__(self, other):
        return self.next == other.next
    def __repr__(self):
        return "Node(" + repr(self.next) + ")"
    def __hash__(self):
        return hash(self.next)
n1, n2 = Node(), Node()
check("__eq__", lambda: n1 == n2)
check("__repr__", lambda: repr(n1))
check("__hash__", lambda: hash(n1))

def gen(n):
    yield from gen(n + 1)
check("yield from", lambda: next(gen(0)))
def gen2(n):
    for x in gen2(n + 1):
        yield x
check("for in generator", lambda: list(gen2(0)))
it = iter([1, 2])
for _ in range(20000):
    it = (x for x in it)
check("generator expressions", lambda: list(it))
check("map", lambda: list(nested(lambda x: map(abs, x if x is not None else [-1]), 50000)))

# the interpreter is still fine afterwards
print(sum(range(10)), [1, [2, (3,)]] == [1, [2, (3,)]], repr(nested(lambda x: [x], 3)))
