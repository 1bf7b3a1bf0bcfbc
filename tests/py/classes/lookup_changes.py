# Attribute lookups on instances and classes follow every change to the classes:
# values replaced, names added to a base or a subclass later, names deleted,
# instance members shadowing class attributes, special methods added late.


class A:
    kind = "A"

    def who(self):
        return "A.who"

    def hello(self):
        return "A.hello " + self.who()


class B(A):
    pass


class C(B):
    def who(self):
        return "C.who"


c = C()
b = B()
print(c.hello(), b.hello(), c.kind, C.kind)

# a value replaced in the class that answered
A.kind = "A2"
A.hello = lambda self: "new hello " + self.who()
print(c.hello(), b.hello(), c.kind, C.kind)

# a name added to a class between the instance's class and the one that answered
B.kind = "B"
B.who = lambda self: "B.who"
print(c.hello(), b.hello(), c.kind, b.kind, C.kind)

# deleted again: the base answers once more
del B.kind
del B.who
print(c.hello(), b.hello(), c.kind, b.kind)

# deleting the only definition
del A.kind
for obj in (c, C):
    try:
        obj.kind
    except AttributeError:
        print("no kind")
setattr(A, "kind", "A3")
print(c.kind, getattr(C, "kind"))
delattr(A, "kind")
print(hasattr(c, "kind"), hasattr(C, "kind"))

# instance members shadow class attributes, and stop doing so when deleted
c.who = lambda: "instance who"
print(c.who(), c.hello())
del c.who
print(c.who(), c.hello())
c.kind = "mine"
A.kind = "class"
print(c.kind, b.kind)
del c.kind
print(c.kind)

# a method defined later in the class itself
print(hasattr(c, "late"))
C.late = lambda self: "late"
print(c.late(), C.late(c))
C.late = lambda self: "later"
print(c.late())


# a class-level counter updated on every instance
class Counted:
    made = 0

    def __init__(self):
        Counted.made += 1
        self.n = Counted.made

    def number(self):
        return self.n


objs = [Counted() for _ in range(5)]
print([o.number() for o in objs], Counted.made, objs[0].made)


# special methods added and removed after instances exist
class V:
    def __init__(self, x):
        self.x = x


v, w = V(1), V(2)
try:
    v + w
except TypeError:
    print("no +")
V.__add__ = lambda self, other: V(self.x + other.x)
print((v + w).x)
V.__add__ = lambda self, other: V(self.x * 10 + other.x)
print((v + w).x)
del V.__add__
try:
    v + w
except TypeError:
    print("no + again")
V.__len__ = lambda self: self.x
print(len(w))
V.__getattr__ = lambda self, name: "dyn " + name
print(v.anything, v.x)
del V.__getattr__
print(hasattr(v, "anything"))


# diamond: the base-class search is depth-first (Top is reached through Left
# before Right is looked at), also after a change
class Top:
    def f(self):
        return "Top"


class Left(Top):
    pass


class Right(Top):
    def f(self):
        return "Right"


class Bottom(Left, Right):
    pass


bt = Bottom()
print(bt.f())
Left.f = lambda self: "Left"
print(bt.f())
del Left.f
del Right.f
print(bt.f())


# many classes and names at once: answers never mix up
classes = []
for i in range(40):
    classes.append(type("K%d" % i, (), {"a%d" % j: i * 100 + j for j in range(8)}))
total = 0
for rnd in range(3):
    for i, k in enumerate(classes):
        inst = k()
        for j in range(8):
            total += getattr(inst, "a%d" % j)
    for k in classes[::3]:
        k.a3 = -1
print(total)


# loads on the classes themselves, with class and static methods found in a base
class P:
    @classmethod
    def make(cls):
        return "make " + cls.__name__

    @staticmethod
    def st(x):
        return x * 2

    def plain(self):
        return "plain"


class Q(P):
    pass


class R(Q):
    pass


r = R()
print(R.make(), r.make(), Q.make(), R.st(3), r.st(4), R.plain(r))
P.make = classmethod(lambda cls: "new make " + cls.__name__)
Q.st = staticmethod(lambda x: x * 3)
print(R.make(), r.make(), P.make(), R.st(3), r.st(4))
Q.plain = lambda self: "Q.plain"
print(R.plain(r), r.plain(), P.plain(r))
del Q.plain
del Q.st
print(R.plain(r), r.plain(), R.st(5))


# stores on instances of a class with a property: plain members until a class
# gains __setattr__ or a property of that name
class WithProp:
    @property
    def double(self):
        return self.x * 2


class SubProp(WithProp):
    pass


wp = SubProp()
wp.x = 1
wp.y = 2
print(wp.double, wp.x, wp.y)


def loud_setattr(self, name, value):
    object.__setattr__(self, name, value * 10)


WithProp.__setattr__ = loud_setattr
wp.x = 3
print(wp.double, wp.x)
del WithProp.__setattr__
wp.x = 4
print(wp.double, wp.x)


def set_y(self, value):
    object.__setattr__(self, "y_set", value)


SubProp.y = property(lambda self: "y prop", set_y)
wp.y = 5
# the store went to the setter; the load still finds the member y stored before
# (members answer loads first, even over a property)
print(wp.y, wp.y_set)
del SubProp.y
wp.y = 6
print(wp.y)
