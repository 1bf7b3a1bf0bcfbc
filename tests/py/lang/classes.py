# Classes: properties, class and static methods, descriptors, super chains, special methods
class Temp:
    scale = 'C'
    def __init__(self, c):
        self._c = c
    @property
    def c(self):
        return self._c
    @c.setter
    def c(self, v):
        if v < -273:
            raise ValueError('too cold')
        self._c = v
    @c.deleter
    def c(self):
        self._c = None
    @property
    def f(self):
        return self._c * 9 / 5 + 32
    @classmethod
    def from_f(cls, f):
        return cls((f - 32) * 5 / 9)
    @staticmethod
    def valid(v):
        return v >= -273
t = Temp(100)
print(t.c, t.f, Temp.from_f(212).c, Temp.valid(-300), t.valid(0), Temp.scale, t.scale)
t.c = 20
print(t.c)
try:
    t.c = -300
except ValueError as e:
    print('ValueError', e)
try:
    t.f = 1
except AttributeError:
    print('AttributeError read-only')
del t.c
print(t.c)
class Sub(Temp):
    @classmethod
    def from_f(cls, f):
        r = super().from_f(f)
        r.tag = cls.__name__
        return r
s = Sub.from_f(32)
print(type(s).__name__, s.c, s.tag)
# descriptors and __set_name__
class Field:
    def __set_name__(self, owner, name):
        self.name = '_' + name
        print('set_name', owner.__name__, name)
    def __get__(self, obj, objtype=None):
        if obj is None:
            return self
        return getattr(obj, self.name, 'unset')
    def __set__(self, obj, value):
        setattr(obj, self.name, value * 10)
class Rec:
    a = Field()
    b = Field()
r = Rec()
print(r.a)
r.a = 4
print(r.a, r._a, isinstance(Rec.__dict__['a'] if hasattr(Rec, '__dict__') else Rec.a, Field))
# super chains
class A:
    def __init__(self):
        self.log = ['A']
    def who(self):
        return 'A'
class B(A):
    def __init__(self):
        super().__init__()
        self.log.append('B')
    def who(self):
        return 'B>' + super().who()
class C(B):
    def __init__(self):
        super().__init__()
        self.log.append('C')
    def who(self):
        return 'C>' + super().who()
c = C()
print(c.log, c.who(), isinstance(c, A), issubclass(C, A), C.__bases__ == (B,), A.who(c))
# special methods
class V:
    def __init__(self, x, y):
        self.x, self.y = x, y
    def __repr__(self):
        return 'V(%r, %r)' % (self.x, self.y)
    def __str__(self):
        return '<%s,%s>' % (self.x, self.y)
    def __eq__(self, o):
        return isinstance(o, V) and (self.x, self.y) == (o.x, o.y)
    def __hash__(self):
        return hash((self.x, self.y))
    def __lt__(self, o):
        return (self.x, self.y) < (o.x, o.y)
    def __add__(self, o):
        if isinstance(o, V):
            return V(self.x + o.x, self.y + o.y)
        return NotImplemented
    def __radd__(self, o):
        if o == 0:
            return self
        return NotImplemented
    def __mul__(self, k):
        return V(self.x * k, self.y * k)
    def __rmul__(self, k):
        return self * k
    def __neg__(self):
        return V(-self.x, -self.y)
    def __abs__(self):
        return (self.x ** 2 + self.y ** 2) ** 0.5
    def __bool__(self):
        return bool(self.x or self.y)
    def __len__(self):
        return 2
    def __getitem__(self, i):
        return (self.x, self.y)[i]
    def __iter__(self):
        yield self.x
        yield self.y
    def __contains__(self, v):
        return v in (self.x, self.y)
    def __call__(self, k):
        return self.x * k
    def __iadd__(self, o):
        self.x += o
        return self
v, w = V(1, 2), V(3, 4)
print(v, repr(v), [v], v + w, v * 3, 2 * v, -v, abs(w), bool(V(0, 0)), len(v), v[1], list(v), 2 in v, 5 in v, v(10))
print(v == V(1, 2), v != w, v < w, sorted([w, v]), {v: 1}[V(1, 2)], sum([v, w]), max(v, w, key=abs), str(v), '%s' % v)
v += 5
# differs: comparisons are not reflected, so > needs __gt__ itself
try:
    v > w
except TypeError:
    print('TypeError >')
print(v, tuple(V(7, 8)), dict(a=V(0, 1)))
try:
    v + 1
except TypeError:
    print('TypeError add')
class Box:
    def __init__(self):
        self.items = {}
    def __getitem__(self, k):
        return self.items[k]
    def __setitem__(self, k, v):
        self.items[k] = v
    def __delitem__(self, k):
        del self.items[k]
    def __len__(self):
        return len(self.items)
b = Box()
b['x'] = 1
b['y'] = 2
del b['x']
print(len(b), b['y'], 'x' in b.items)
class Ctx:
    def __init__(self, name):
        self.name = name
    def __enter__(self):
        print('enter', self.name)
        return self
    def __exit__(self, et, ev, tb):
        print('exit', self.name, et.__name__ if et else None)
        return et is KeyError
with Ctx('a') as ca, Ctx('b'):
    print('body', ca.name)
with Ctx('c'):
    raise KeyError('swallowed')
try:
    with Ctx('d'):
        raise ValueError('passes')
except ValueError:
    print('ValueError escaped')
class Dyn:
    def __init__(self):
        self.real = 1
    def __getattr__(self, name):
        return 'dyn:' + name
d = Dyn()
print(d.real, d.other, getattr(d, 'thing'))
class Guard:
    def __setattr__(self, name, value):
        if name.startswith('_'):
            raise AttributeError(name)
        object.__setattr__(self, name, value)
    def __delattr__(self, name):
        print('delattr', name)
        object.__delattr__(self, name)
g = Guard()
g.ok = 1
try:
    g._bad = 2
except AttributeError as e:
    print('AttributeError', e)
del g.ok
print(hasattr(g, 'ok'))
class Count:
    n = 0
    def __init__(self):
        Count.n += 1
for _ in range(3):
    Count()
print(Count.n)
class NoHash:
    def __eq__(self, o):
        return True
try:
    hash(NoHash())
except TypeError:
    print('TypeError unhashable')
class Plain:
    pass
p1 = Plain()
print(hash(p1) == hash(p1), p1 == p1, p1 != Plain(), type(p1).__name__, Plain.__name__)
p1.z = 5
print(p1.__dict__, Plain.__bases__ == (object,))
# differs: the default text names the class without its module
print(str(Plain()).startswith('<Plain object at '), repr(Plain()).startswith('<Plain object at '))
K = type('K', (Plain,), {'v': 3, 'get': lambda self: self.v})
print(K().get(), K.__name__, isinstance(K(), Plain))
try:
    class Bad(int, str):
        pass
except TypeError:
    print('TypeError two native bases')
class Meta:
    def __init__(self, *args, **kw):
        self.args, self.kw = args, kw
print(Meta(1, 2, k=3).args, Meta(1, k=3).kw)
class WithNew:
    def __new__(cls, v):
        o = super().__new__(cls)
        o.v = v * 2
        return o
    def __init__(self, v):
        self.w = v
wn = WithNew(4)
print(wn.v, wn.w)
