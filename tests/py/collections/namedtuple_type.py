# namedtuple: construction by position and keyword, field access, tuple behaviour
from collections import namedtuple


def t(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)


P = namedtuple("P", "x y")
p = P(1, y=2)
print(p, p.x, p.y, repr(P(1, 2)) == "P(x=1, y=2)", P(y=4, x=3))
t(lambda: P(1))
t(lambda: P(1, 2, 3))
t(lambda: P(1, x=2))
t(lambda: P(1, z=2))
t(lambda: P())


def setattr_x():
    p.x = 3


def delattr_x():
    del p.x


t(setattr_x)
t(delattr_x)
t(lambda: p.z)

# it is a tuple
print(P(1, 2) == (1, 2), (1, 2) == P(1, 2), P(1, 2) != (2, 1), isinstance(p, tuple), len(p), p[0], p[-1], p[0:1])
print(list(p), p + (3,), p.count(1), p.index(2), hash(P(1, 2)) == hash((1, 2)), P(1, 2) < P(1, 3))
a, b = P(5, 6)
print(a + b, {P(1, 2): 'k'}[(1, 2)])

# fields from any sequence of strings, or one string split on white space
Q = namedtuple('Q', ['a', 'b', 'c'])
print(Q(c=1, b=2, a=3), namedtuple('R', ('u',))(u=[]), namedtuple('S', '  one\ttwo\n')(1, 2))
E = namedtuple('E', '')
print(E(), len(E()), E() == ())
t(lambda: namedtuple('Bad', [1]))
print(type(p).__name__, type(p) is P, P is not Q)
