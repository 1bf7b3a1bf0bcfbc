# isinstance and issubclass: tuples, built-in hierarchies, classes made at run
# time, and the argument errors.

class A: pass
class B(A): pass
class C: pass
class D(B, C): pass

d = D()
cases = [
    (d, A), (d, B), (d, C), (d, D), (d, object), (B(), C), (A(), B),
    (d, (int, str)), (d, (int, C)), (d, ()), (5, (str, (int,))[1]),
    (True, int), (1, bool), (1.5, float), ("s", str), (b"b", bytes),
    ([], list), ((), tuple), ({}, dict), (set(), set), (None, object),
    (A, type), (int, type), (type, type), (type, object), (len, object),
    (KeyError("k"), LookupError), (KeyError("k"), (ValueError, IndexError)),
]
print([isinstance(o, c) for o, c in cases])

sub = [
    (D, A), (D, C), (D, (int, C)), (A, D), (A, A), (A, object), (bool, int),
    (int, bool), (KeyError, Exception), (KeyError, (ValueError, LookupError)),
    (ZeroDivisionError, ArithmeticError), (object, A), (type, object),
]
print([issubclass(x, y) for x, y in sub])

for bad in [lambda: isinstance(1, 1), lambda: isinstance(1, "int"), lambda: issubclass(1, int),
            lambda: issubclass(A(), A), lambda: issubclass(A, 5)]:
    try:
        bad()
        print("no error")
    except TypeError:
        print("TypeError")

# Classes made with type(name, bases, dict) behave like class statements.
def init(self, v):
    self.v = v
Made = type("Made", (A,), {"init_count": 0, "__init__": init, "double": lambda self: self.v * 2})
m = Made(21)
print(Made.__name__, m.double(), isinstance(m, A), type(m).__name__, Made.init_count)
Empty = type("Empty", (), {})
print(Empty.__bases__ == (object,), type(Empty()).__name__)
print(type(1).__name__, type("x") is str, type(type) is type, type(Made) is type)
for bad in [lambda: type(), lambda: type(1, 2), lambda: type("X", [], {}), lambda: type("X", (), []),
            lambda: type(5, (), {}), lambda: type("X", (5,), {})]:
    try:
        bad()
        print("no error")
    except TypeError:
        print("TypeError")

# The class of a class, and methods seen through the class.
print(type(A) is type, A.__class__ is type, d.__class__.__name__)
class WithM:
    def m(self):
        return "m of " + type(self).__name__
print(WithM.m(WithM()), WithM().m())
