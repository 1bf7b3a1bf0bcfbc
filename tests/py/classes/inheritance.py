# Inheritance chains, the depth-first base search (no C3 order), super() in
# __init__ and in methods, class attributes and the class dictionary views.

class Base:
    kind = "base"
    def __init__(self, n):
        self.n = n
        self.trace = ["Base"]
    def value(self):
        return self.n
    def describe(self):
        return "%s:%d" % (self.kind, self.value())

class Mid(Base):
    kind = "mid"
    def __init__(self, n):
        super().__init__(n + 1)
        self.trace.append("Mid")
    def value(self):
        return super().value() * 10

class Leaf(Mid):
    def __init__(self):
        super().__init__(1)
        self.trace.append("Leaf")
    def value(self):
        return super().value() + 5

x = Leaf()
print(x.trace, x.value(), x.describe(), x.kind, Leaf.kind)
print(isinstance(x, Base), isinstance(x, Mid), issubclass(Leaf, Base), issubclass(Base, Leaf))

# A diamond: the search goes depth-first through the first base before the
# second, so A.who is found through B before C.who.
class A:
    def who(self):
        return "A"
    def only_a(self):
        return "only A"
class B(A):
    pass
class C(A):
    def who(self):
        return "C"
    def only_c(self):
        return "only C"
class D(B, C):
    pass
d = D()
print(d.who(), d.only_a(), d.only_c())

# Several bases: the first that has the name wins; later bases are still searched.
class P:
    def f(self):
        return "P.f"
class Q:
    def f(self):
        return "Q.f"
    def g(self):
        return "Q.g"
class R(P, Q):
    pass
print(R().f(), R().g())

# super() reaches object.__init__ for a class without bases.
class Plain:
    def __init__(self):
        super().__init__()
        self.ok = True
print(Plain().ok)

# super() in a method with several bases goes to the bases in order.
class S(P, Q):
    def f(self):
        return "S>" + super().f()
    def g(self):
        return "S>" + super().g()
print(S().f(), S().g())

# Explicit two-argument super and calling through the class.
class T(Mid):
    def value(self):
        return super(Mid, self).value() - 1
t = T(4)
print(t.value(), Base.value(t), Mid.value(t))

# Class attributes are shared until an instance shadows them.
class Counter:
    count = 0
    def bump(self):
        Counter.count += 1
        return Counter.count
c1 = Counter()
c2 = Counter()
c1.bump(); c2.bump()
print(Counter.count, c1.count, c2.count)
c1.count = 100
print(Counter.count, c1.count, c2.count)
del c1.count
print(c1.count)

# __bases__, __name__, __class__ and the instance dict snapshot.
print(Leaf.__name__, Leaf.__bases__ == (Mid,), D.__bases__ == (B, C), A.__bases__ == (object,))
print(x.__class__ is Leaf, type(x) is Leaf, type(Leaf) is type)
snap = Counter().__dict__
print(snap)
c3 = Counter()
c3.a = 1
snap = c3.__dict__
print(snap)
try:
    snap["b"] = 2
except TypeError:
    print("snapshot is read-only")
print(c3.__dict__)

# Deleting a missing attribute, reading a missing one.
try:
    del c3.missing
except AttributeError:
    print("AttributeError on del")
try:
    c3.missing
except AttributeError:
    print("AttributeError on load")

# A method can be replaced on the class after creation; instances see it.
def new_bump(self):
    return "patched"
Counter.bump = new_bump
print(c2.bump())

# Instances of a class hierarchy compare by identity unless told otherwise.
print(d == d, d == D(), d != D())

# Nested classes and class bodies with logic.
class Outer:
    items = [i * i for i in range(4)]
    if len(items) > 2:
        big = True
    class Inner:
        def hi(self):
            return "inner"
print(Outer.items, Outer.big, Outer.Inner().hi())
