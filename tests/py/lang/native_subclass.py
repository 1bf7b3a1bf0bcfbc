# Python subclasses of built-in types: methods, operators, printing, self-returning methods
# differs: an exception's repr keeps the trailing comma of its argument tuple; OrderedDict prints as Name({...});
# a set subclass prints like a set; a native base that __init__ did not build is built from the same arguments
import io
from collections import namedtuple, OrderedDict
class S(io.StringIO):
    pass
with S() as t:
    t.write('text')
    print(type(t).__name__, t.getvalue(), isinstance(t, io.StringIO))
class B(io.BytesIO):
    def tag(self):
        return 'B'
with B(b'xy') as bb:
    print(type(bb).__name__, bb.tag(), bb.read())
class L(list):
    def total(self):
        return sum(self)
x = L([3, 1])
x.append(2)
x.extend((7,))
print(type(x).__name__, x, len(x), x.total(), x[0], x[1:], sorted(x), 7 in x, list(reversed(x)))
x.sort()
print(x, type(x).__name__, x == [1, 2, 3, 7], [i * 2 for i in x])
list.append(x, 9)
print(x, list.pop(x), x.pop(0), x)
class D(dict):
    def __setitem__(self, k, v):
        dict.__setitem__(self, k, v * 2)
d = D()
d['a'] = 1
d.update(b=5)
print(sorted(d.items()), d['a'], type(d).__name__, dict.get(d, 'a'), d.get('zz', 0), len(d), 'a' in d)
class Str(str):
    def shout(self):
        return self.upper() + '!'
s = Str('hi')
print(s, repr(s), s.shout(), s + 'x', type(s + 'x').__name__, len(s), s == 'hi', {s: 1}['hi'], s.startswith('h'))
class I(int):
    def double(self):
        return self * 2
i = I(21)
print(i, i.double(), i + 1, type(i + 1).__name__, isinstance(i, int), i == 21, hash(i) == hash(21), -i, i < 22)
class F(float):
    pass
print(F(1.5) * 2, F(2.5) > 1)
class E(Exception):
    def __init__(self, msg, code):
        super().__init__(msg)
        self.code = code
try:
    raise E('bad', 42)
except E as e:
    print(e, e.code, e.args, type(e).__name__, repr(e), isinstance(e, Exception))
class E2(ValueError):
    pass
try:
    raise E2('x')
except ValueError as e:
    print(repr(e), str(e), type(e).__name__)
class BA(bytearray):
    pass
ba = BA(b'ab')
ba.append(99)
print(ba, repr(BA(b'x')), len(ba), ba[0], bytes(ba))
P = namedtuple('P', 'x y')
class Q(P):
    def norm(self):
        return self.x + self.y
print(P(1, 2), Q(1, 2), Q(3, 4).norm(), repr(Q(1, 2)), Q(5, 6)[1], tuple(Q(7, 8)))
class OD(OrderedDict):
    pass
print(OD(a=1), OrderedDict(a=1))
class T(tuple):
    pass
print(T((1, 2)), repr(T()), T([3]) + (4,), len(T('ab')))
class St(set):
    pass
print(St([1]), St([1, 2]) | {3} == {1, 2, 3})
class LateInit(list):
    def __init__(self, n):
        self.n = n
li = LateInit([5, 6])
print(li, li.n, len(li))
from collections import namedtuple
class Point(namedtuple('Point', 'x y')):
    def __new__(cls, x, y=0):
        return super().__new__(cls, x, y)
    def norm(self):
        return self.x + self.y
p = Point(3)
print(p, p.norm(), p.x, p[1], type(p).__name__, isinstance(p, tuple))
class Upper(str):
    def __new__(cls, v):
        return super().__new__(cls, v.upper())
    def __init__(self, v):
        self.orig = v
u = Upper('ab')
print(u, u.orig, u + '!', len(u), u == 'AB')
class Pos(int):
    def __new__(cls, v):
        if v < 0:
            raise ValueError('neg')
        return super().__new__(cls, v)
print(Pos(3) + 1, isinstance(Pos(3), int))
try:
    Pos(-1)
except ValueError as e:
    print('ValueError', e)
class Plain:
    def __new__(cls, *a):
        o = super().__new__(cls)
        o.made = a
        return o
print(Plain(1, 2).made)
class E(Exception):
    def __new__(cls, *a):
        return super().__new__(cls, *a)
try:
    raise E('x', 1)
except E as e:
    print(e.args)
# the base initialiser called through the native type
class DI(dict):
    def __init__(self, *a, **k):
        dict.__init__(self, *a, **k)
        self.tag = 1
di = DI([(1, 2)], x=3)
print(sorted(di.items(), key=str), di.tag, type(di).__name__)
class LI(list):
    def __init__(self, data):
        list.__init__(self, data)
        self.n = len(self)
print(LI('abc'), LI('ab').n, hasattr(list, '__init__'))
# differs: the native initialiser only serves instances of Python subclasses
try:
    list.__init__([], [1])
except TypeError:
    print('TypeError')
# a dict subclass instance as the source of dict(), update() and OrderedDict()
src = DI(a=1)
upd = {'z': 0}
upd.update(src)
print(dict(src), sorted(upd.items()), OrderedDict(src), (lambda **k: k)(**src))
# print() into a stream subclass that overrides write goes through the override
class Shout(io.StringIO):
    def write(self, text):
        return super().write(text.upper())
sh = Shout()
print('quiet', 'words', file=sh)
sh.write('x')
print(repr(sh.getvalue()))
