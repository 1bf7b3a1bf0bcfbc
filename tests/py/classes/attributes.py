# classmethod and staticmethod, properties with setter and deleter, __getattr__
# fallback, __setattr__/__delattr__ overrides, descriptors and __set_name__.

class Shape:
    registry = []
    def __init__(self, name):
        self.name = name
    @classmethod
    def make(cls, name):
        obj = cls(name)
        cls.registry.append(name)
        return obj
    @staticmethod
    def area_of(w, h):
        return w * h
    def describe(self):
        return type(self).__name__ + ":" + self.name

class Square(Shape):
    pass

s = Square.make("sq")
print(s.describe(), Shape.registry, Shape.area_of(3, 4), s.area_of(2, 5))
print(Square().make("other").describe() if False else Shape.make("sh").describe())
print(type(Shape.__dict__["make"]).__name__, type(Shape.__dict__["area_of"]).__name__)

# Properties: getter, setter, deleter, and a read-only one.
class Temp:
    def __init__(self):
        self._c = 0
        self.log = []
    @property
    def celsius(self):
        self.log.append("get")
        return self._c
    @celsius.setter
    def celsius(self, v):
        self.log.append("set %d" % v)
        if v < -273:
            raise ValueError("too cold")
        self._c = v
    @celsius.deleter
    def celsius(self):
        self.log.append("del")
        self._c = None
    @property
    def fahrenheit(self):
        return self._c * 9 // 5 + 32

t = Temp()
t.celsius = 100
print(t.celsius, t.fahrenheit)
try:
    t.celsius = -300
except ValueError as e:
    print("ValueError", e)
try:
    t.fahrenheit = 5
except AttributeError:
    print("read-only property")
del t.celsius
print(t._c, t.log)
try:
    del t.fahrenheit
except AttributeError:
    print("no deleter")
print(type(Temp.celsius).__name__)

# property() called directly, and inherited properties.
class Box:
    def _get(self):
        return self._v * 2
    def _set(self, v):
        self._v = v
    v = property(_get, _set)
class BigBox(Box):
    pass
b = BigBox()
b.v = 21
print(b.v, b._v)

# An instance attribute shadows a class attribute but not a property.
class Shadow:
    attr = "class"
    @property
    def prop(self):
        return "prop"
sh = Shadow()
sh.attr = "inst"
print(sh.attr, Shadow.attr, sh.prop)

# __getattr__ is asked only for names that are not found otherwise.
class Lazy:
    real = "real"
    def __init__(self):
        self.calls = []
    def __getattr__(self, name):
        self.calls.append(name)
        if name.startswith("x_"):
            return name[2:]
        raise AttributeError(name)
lz = Lazy()
print(lz.real, lz.x_hello, lz.x_world, lz.calls)
print(hasattr(lz, "x_y"), hasattr(lz, "nope"), getattr(lz, "nope", "dflt"))

# __setattr__ and __delattr__ overrides, reaching the members through object.
class Guarded:
    def __init__(self):
        object.__setattr__(self, "frozen", False)
        self.a = 1
        self.frozen = True
    def __setattr__(self, name, value):
        if getattr(self, "frozen", False):
            raise AttributeError("frozen")
        object.__setattr__(self, name, value.upper() if isinstance(value, str) else value)
    def __delattr__(self, name):
        if name == "a":
            raise AttributeError("keep a")
        object.__delattr__(self, name)
g = Guarded()
print(g.a, g.frozen)
try:
    g.b = 2
except AttributeError as e:
    print("AttributeError", e)
object.__setattr__(g, "frozen", False)
g.name = "lower"
print(g.name)
try:
    del g.a
except AttributeError as e:
    print("AttributeError", e)
del g.name
print(hasattr(g, "name"))

# super().__setattr__ from an override.
class Upper:
    def __setattr__(self, name, value):
        super().__setattr__(name.upper(), value)
u = Upper()
u.abc = 5
print(u.ABC, hasattr(u, "abc"))

# Descriptors: __get__, __set__, __delete__ and __set_name__.
class Field:
    def __init__(self, default):
        self.default = default
        self.name = None
    def __set_name__(self, owner, name):
        self.name = name
        self.owner = owner.__name__
    def __get__(self, obj, objtype=None):
        return obj.__dict__.get("_" + self.name, self.default)
    def __set__(self, obj, value):
        if value < 0:
            raise ValueError(self.name + " must be >= 0")
        object.__setattr__(obj, "_" + self.name, value)
    def __delete__(self, obj):
        object.__delattr__(obj, "_" + self.name)

class Point:
    x = Field(0)
    y = Field(7)

p = Point()
print(Point.__dict__["x"].name, Point.__dict__["y"].name, Point.__dict__["x"].owner)
print(p.x, p.y)
p.x = 3
print(p.x, p.y, p._x)
try:
    p.y = -1
except ValueError as e:
    print("ValueError", e)
del p.x
print(p.x)

# __set_name__ runs once per attribute at class creation.
class Named:
    calls = []
    def __set_name__(self, owner, name):
        Named.calls.append(name)
class Holder:
    first = Named()
    second = Named()
print(Named.calls)

# A non-data descriptor (only __get__).
class Const:
    def __get__(self, obj, objtype=None):
        return 42
class UsesConst:
    c = Const()
print(UsesConst().c)

# Adding a property to a class later gives it accessor behaviour.
class Late:
    pass
Late.p = property(lambda self: "late property")
print(Late().p)

# ...but not after the class has been subclassed.
class Parent:
    pass
class Child(Parent):
    pass
try:
    Parent.q = property(lambda self: 1)
    print(Parent().q)
except AttributeError:
    print("AttributeError: subclassed")

# __new__ is a static method; a result of another type skips __init__.
class Singleton:
    _inst = None
    def __new__(cls, *args):
        if cls._inst is None:
            cls._inst = super().__new__(cls)
            cls._inst.inits = 0
        return cls._inst
    def __init__(self, *args):
        self.inits += 1
s1 = Singleton()
s2 = Singleton(1, 2)
print(s1 is s2, s1.inits)
class NotMine:
    def __new__(cls):
        return 17
    def __init__(self):
        print("not called")
print(NotMine())

# __init__ must return None.
class BadInit:
    def __init__(self):
        return 1
try:
    BadInit()
except TypeError:
    print("TypeError from __init__")

# getattr/setattr/delattr builtins on instances and classes.
class Bag:
    pass
bag = Bag()
setattr(bag, "k", 9)
print(getattr(bag, "k"), hasattr(bag, "k"))
delattr(bag, "k")
print(hasattr(bag, "k"))
setattr(Bag, "cls_attr", "on class")
print(bag.cls_attr, getattr(Bag, "cls_attr"))
