# Class bodies: their names, methods that close over them, super() and the
# __class__ cell, and with statements on user context managers.

x = "global"

class K:
    x = "class attribute"
    y = x + "!"          # the body reads its own names first
    def method(self):
        return x          # methods do not see class attributes by name
    def attr(self):
        return self.x

k = K()
print(K.y, k.method(), k.attr())
print(K.__name__, K.__module__ == __name__, K.__qualname__)

class Base:
    def __init__(self, v):
        self.v = v
    def describe(self):
        return "base %d" % self.v

class Derived(Base):
    def __init__(self, v):
        super().__init__(v * 10)
    def describe(self):
        return "derived / " + super().describe()
    def plain_super(self):
        return super().describe

d = Derived(4)
print(d.describe(), d.plain_super()())

def make_class(tag):
    class Local:
        def who(self):
            return tag          # a free variable through the class scope
    return Local
print(make_class("closure")().who())

class Counter:
    count = 0
    def bump(self):
        Counter.count += 1
        return Counter.count
c = Counter()
c.bump()
print(c.bump(), Counter.count)

class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print("enter", self.name)
        return self.name.upper()
    def __exit__(self, kind, value, tb):
        print("exit", self.name, kind is not None)
        return self.swallow

with CM("a") as v:
    print("body", v)
with CM("outer") as o, CM("inner") as i:
    print("both", o, i)
with CM("quiet", True):
    raise ValueError("swallowed")
try:
    with CM("loud"):
        raise KeyError("k")
except KeyError:
    print("propagated")

def with_return():
    with CM("r"):
        return "returned"
print(with_return())

for n in range(3):
    with CM("loop%d" % n):
        if n == 1:
            continue
        if n == 2:
            break
print("after loop")
