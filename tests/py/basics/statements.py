# Every statement form of the accepted language.
x = 1
x += 2
x -= 1
x *= 5
x //= 3
x %= 7
x **= 2
x <<= 3
x >>= 1
x |= 1
x &= 0xff
x ^= 0x0f
print(x)
a = b = c = 7
print(a, b, c)
a, b = b + 1, a - 1
print(a, b)
(p, q), r = (1, 2), 3
print(p, q, r)
first, *rest = [1, 2, 3, 4]
print(first, rest)
*init, last = "abcd"
print(init, last)
h, *m, t = range(5)
print(h, m, t)
del a
try:
    a
except NameError:
    print("a deleted")
if x > 100:
    print("big")
elif x > 10:
    print("medium")
else:
    print("small")
n = 0
while n < 10:
    n += 1
    if n == 3:
        continue
    if n == 8:
        break
else:
    print("no break")
print("n", n)
for i in range(3):
    pass
else:
    print("for else", i)
for i, ch in enumerate("xyz"):
    print(i, ch, end=";")
print()
assert x, "x is true"
try:
    assert x == 0, "x is %d" % x
except AssertionError as e:
    print("assert:", e)
def g():
    global x
    x = "global"
g()
print(x)
def outer():
    v = 1
    def inner():
        nonlocal v
        v += 1
        return v
    inner()
    return inner()
print(outer())
lam = lambda a, b=2: a * b
print(lam(3), lam(3, 4))
print([y for y in range(5) if y % 2 == 0], {k: k * k for k in range(3)}[2], sorted({z % 3 for z in range(10)}))
print(list(i * j for i in range(3) for j in range(2)))
w = (v := 10) + v
print(w, v)
print(1 if x else 2, not x, x and 0, 0 or x)
print(1 < 2 < 3, 1 < 2 > 3, 2 in [1, 2], 3 not in [1, 2], None is None, 1 is not None)
class Empty: pass
import sys
from sys import platform as plat
print(type(plat).__name__)
