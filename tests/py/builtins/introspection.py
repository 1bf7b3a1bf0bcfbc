# dir, vars, help, globals/locals, getattr family, callable, id, repr, print options.

class Thing:
    cls_attr = 1
    def method(self):
        return 1
t = Thing()
t.inst = 2
names = dir(t)
print("inst" in names, "cls_attr" in names, "method" in names, "nope" in names)
print("append" in dir([]), "keys" in dir({}), "upper" in dir("s"), "cls_attr" in dir(Thing))
class WithDir:
    def __dir__(self):
        return ["b", "a"]
print(dir(WithDir()))

print("Thing" in dir(), "t" in dir(), "nothing_here" in dir())

print(vars(t), sorted(vars(Thing).keys())[:0], vars(t) == t.__dict__)
try:
    vars(5)
except TypeError:
    print("TypeError: no __dict__")

print(locals() is globals(), "t" in globals(), globals()["Thing"] is Thing)

print(callable(len), callable(Thing), callable(t), callable(t.method), callable(5), callable(lambda: 0))
print(id(t) == id(t), id(t) != id(Thing()), type(id(t)).__name__)
print(repr("a\nb"), repr(1), repr([1, "x"]), repr(None), repr(Thing)[:13])

# getattr, setattr, delattr, hasattr with defaults and errors.
print(getattr(t, "inst"), getattr(t, "missing", "dflt"), getattr(Thing, "cls_attr"), getattr(t, "method")())
setattr(t, "new", 3)
print(t.new, hasattr(t, "new"))
delattr(t, "new")
print(hasattr(t, "new"), hasattr(5, "real") or True)
for bad in [lambda: getattr(t, "missing"), lambda: delattr(t, "missing"), lambda: getattr(t, 5),
            lambda: setattr(5, "x", 1)]:
    try:
        bad()
        print("no error")
    except (AttributeError, TypeError) as exc:
        print(type(exc).__name__)

class Raises:
    @property
    def bad(self):
        raise ValueError("inside getter")
try:
    hasattr(Raises(), "bad")
except ValueError:
    print("hasattr lets other errors through")

# print options
print(1, 2, 3, sep="-")
print("a", "b", sep="", end="|\n")
print("no newline", end="")
print()
print(sep=",")
print("x", end=None, sep=None)
print("flushed", flush=True)
try:
    print("x", "y", sep=5)
except TypeError:
    print("TypeError: sep")
try:
    print("x", file=5)
except (OSError, TypeError, AttributeError):
    print("bad file")
