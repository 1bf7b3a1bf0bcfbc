# Classes derived from built-in types: the native part answers the native
# methods and operators, the Python part adds to them.

class Stack(list):
    def push(self, x):
        self.append(x)
        return self
    def peek(self):
        return self[-1]

s = Stack()
s.push(1).push(2).push(3)
s.extend([4, 5])
s.insert(0, 0)
print(s, len(s), s.peek(), s[1:3], s.pop(), s.index(2), s.count(1), 3 in s, 9 in s)
s.sort(reverse=True)
print(s, list(reversed(s)), sorted(s), sum(s), max(s), list(s), tuple(s))
s[0] = 100
del s[1]
print(s, s == [100, 2, 1, 0], s + [7], [7] + s, s * 2, bool(s), bool(Stack()))
s += [8]
print(type(s).__name__, s)
print(isinstance(s, list), isinstance(s, Stack), type(s) is Stack, list.__name__)
for i, v in enumerate(s):
    if i == 1:
        print("iter", v)
print([x for x in Stack([3, 1])])

# Constructor arguments reach the native part when __init__ does not call it.
class Named(list):
    def __init__(self, items):
        self.label = "n=%d" % len(items)
n = Named([1, 2, 3])
print(n, n.label, len(n))

# ...and super().__init__ builds it with other arguments.
class Filled(list):
    def __init__(self, n, v):
        super().__init__()
        for _ in range(n):
            self.append(v)
print(Filled(3, "x"))

# Native methods cannot reach a native part that is not built yet.
class Early(list):
    def __init__(self, items):
        try:
            self.append(1)
        except NotImplementedError:
            print("NotImplementedError before the native part exists")
        super().__init__(items)
        self.append(99)
print(Early([1]))

class Registry(dict):
    def register(self, k, v):
        self[k] = v
        return self
    def __missing_lookup(self, k):
        return self.get(k, "none")
    def find(self, k):
        return self.__missing_lookup(k)

r = Registry(a=1)
r.register("b", 2)["c"] = 3
print(sorted(r.items()), r["a"], r.get("z", 0), len(r), "b" in r, r.find("c"), r.find("q"))
print(sorted(r.keys()), sorted(r.values()), r.pop("a"), r.setdefault("d", 4), sorted(r))
r.update({"e": 5})
del r["b"]
print(sorted(r.items()), isinstance(r, dict), r == {"c": 3, "d": 4, "e": 5})

class Tagged(str):
    def tag(self):
        return "<" + self + ">"
t = Tagged("hello")
print(t, repr(t), len(t), t.upper(), t.tag(), t[1:3], t + "!", "x" + t, t * 2, t == "hello", "hello" == t)
print(t.startswith("he"), t.split("l"), t.find("l"), "%s-%s" % (t, t), "{}".format(t), t.replace("l", "L"))
print(isinstance(t, str), hash(t) == hash("hello"), {t: 1}["hello"], sorted([Tagged("b"), Tagged("a")]))
print(",".join([t, "x"]) if False else ",".join(["x", str(t)]))

class Meters(int):
    def __repr__(self):
        return "%dm" % int(self)
m = Meters(5)
print(m, m + 1, 1 + m, m * 2, m > 3, m == 5, -m, abs(Meters(-3)), int(m), m % 3, hex(m), [0, 1, 2, 3, 4, 5, 6][m])
print(isinstance(m, int), m.bit_length(), Meters(2) + Meters(3))

class Pair(tuple):
    def first(self):
        return self[0]
p = Pair((1, 2))
print(p, p.first(), len(p), p + (3,), p.index(2), p == (1, 2), hash(p) == hash((1, 2)))
a, b = p
print(a, b)

# Exceptions: arguments, matching, attributes and printing.
class AppError(Exception):
    pass
class DbError(AppError):
    def __init__(self, table, code):
        super().__init__("db failure in " + table)
        self.table = table
        self.code = code
class Quiet(ValueError):
    def __init__(self, msg):
        self.msg = msg

try:
    raise DbError("users", 42)
except AppError as e:
    print(type(e).__name__, e, e.args, e.table, e.code, isinstance(e, Exception), isinstance(e, AppError))
try:
    raise Quiet("q")
except ValueError as e:
    print(type(e).__name__, e.args, e.msg, str(e))
try:
    raise AppError
except AppError as e:
    print("bare class", e.args)
try:
    try:
        raise KeyError("k")
    except KeyError as e:
        raise AppError("wrapped") from e
except AppError as e:
    print(e, type(e.__cause__).__name__)
print(str(AppError("a", "b")), repr(AppError("m")))
print(issubclass(DbError, BaseException), issubclass(Quiet, LookupError))

class Custom(Exception):
    def __str__(self):
        return "custom text"
try:
    raise Custom(1)
except Exception as e:
    print(e, e.args)

# Two native bases cannot share an instance; some types are not acceptable bases.
try:
    class K(int, str):
        pass
except TypeError:
    print("TypeError: layout conflict")
try:
    class F(type(len)):
        pass
except TypeError:
    print("TypeError: not an acceptable base")

# A Python class in between keeps the native base reachable.
class Middle(list):
    pass
class Bottom(Middle):
    def total(self):
        return sum(self)
print(Bottom([1, 2, 3]).total(), len(Bottom([4])))

# Mixing a plain class with a native base.
class Mixin:
    def describe(self):
        return "%s with %d items" % (type(self).__name__, len(self))
class MixedList(Mixin, list):
    pass
ml = MixedList([1, 2])
print(ml.describe(), ml)
