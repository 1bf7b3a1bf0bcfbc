# Calls with every argument form, and assignment targets.

def show(*args, **kwargs):
    return args, sorted(kwargs.items())

print(show())
print(show(1, 2, k=3))
print(show(*[1, 2], *(3,), 4))
print(show(**{"a": 1}, b=2))
print(show(0, *range(3), x=1, **{"y": 2}))

def f(a, b=2, *rest, c=3, **kw):
    return a, b, rest, c, sorted(kw.items())
print(f(1))
print(f(1, 5, 6, 7, c=8, d=9))
print(f(*(1, 2, 3)))
print(f(b=4, a=3))

try:
    f()
except TypeError:
    print("missing argument")
try:
    f(1, a=2)
except TypeError:
    print("multiple values")

# method calls go through (method, self) pairs
items = []
items.append(3)
items.extend([1, 2])
items.sort()
print(items, "-".join(["a", "b"]), "%d-%s" % (1, "x"))

# decorators, innermost first
def tag(label):
    def wrap(fn):
        def call(*a):
            return label + "(" + fn(*a) + ")"
        return call
    return wrap

@tag("outer")
@tag("inner")
def name(s):
    return s
print(name("x"))

# unpacking targets
a, b = 1, 2
a, b = b, a
print(a, b)
a, b, c = "xyz"
print(a, b, c)
first, *middle, last = range(6)
print(first, middle, last)
*init, tail = [1]
print(init, tail)
(p, q), [r, s] = (1, 2), [3, 4]
print(p, q, r, s)
a = b = c = [0]
print(a is b is c)

# augmented assignment to names, items and attributes-by-subscript
d = {"n": 1, "l": [1]}
d["n"] += 5
d["l"] *= 2
d["l"][0] -= 10
print(sorted(d.items()))
num = 7
num //= 2
num **= 3
num <<= 1
num |= 1
print(num)

# slices
s = [0, 1, 2, 3, 4, 5]
print(s[1:3], s[:2], s[4:], s[:], s[-2:])
s[1:3] = ["a"]
print(s)
del s[0]
print(s)

# constants and folding
print(1 + 2 * 3, 2 ** 10, -(-5), ~0, 7 // 2, 7 % 3, 1 << 4)
print((1, 2) == (1, 2), (), (1,), [1, (2, 3)])
