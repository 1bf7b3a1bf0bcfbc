# Generator functions: suspension, send, return values, errors of the protocol.

def count(n, start=0, *, step=1):
    i = start
    while i < n:
        yield i
        i += step

print(list(count(5)), list(count(10, 2, step=3)), list(count(0)))

# the body does not run until the first resumption
def noisy():
    print("body starts")
    yield 1
g = noisy()
print("created")
print(next(g))

# send: the first resumption must send None; values arrive at the yield
def accumulate():
    total = 0
    while True:
        got = yield total
        if got is None:
            break
        total += got
    return total

a = accumulate()
try:
    a.send(1)
except TypeError:
    print("TypeError: non-None sent to a new generator")
print(a.send(None), a.send(3), a.send(4))
try:
    a.send(None)
except StopIteration as e:
    print("returned", e.value, e.args)
# a finished generator keeps answering StopIteration without a value
for attempt in range(2):
    try:
        next(a)
    except StopIteration as e:
        print("again", e.value, e.args)

# return values: for loops end silently, next() carries the value
def ret(v):
    yield "x"
    return v
for v in ret(5):
    print("loop", v)
for value in (5, None, (1, 2), [3]):
    g = ret(value)
    next(g)
    try:
        next(g)
    except StopIteration as e:
        print("value", e.value, len(e.args))

# a StopIteration escaping the body becomes RuntimeError and finishes it
def leaks():
    yield 1
    raise StopIteration("inner")
g = leaks()
print(next(g))
try:
    next(g)
except RuntimeError as e:
    print("RuntimeError", e)
print(list(g))

def leaks_via_next():
    it = iter([])
    yield next(it)
try:
    list(leaks_via_next())
except RuntimeError as e:
    print("RuntimeError from next()")

# a generator that resumes itself
def selfish():
    yield next(me)
me = selfish()
try:
    next(me)
except ValueError as e:
    print("ValueError", e)
print(list(me))

# exceptions in the body propagate to the resumer and finish the generator
def failing():
    yield 1
    1 // 0
    yield 2
g = failing()
print(next(g))
try:
    next(g)
except ZeroDivisionError:
    print("ZeroDivisionError")
print(list(g))

# independent instances, state kept between resumptions, locals and closures
def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
f1, f2 = fib(), fib()
print([next(f1) for _ in range(10)], next(f2))

def make_counter(step):
    def gen(n):
        for i in range(n):
            yield i * step
    return gen
print(list(make_counter(3)(4)))

# generators as methods and with *args / **kwargs
class Tree:
    def __init__(self, v, *kids):
        self.v = v
        self.kids = kids
    def walk(self, depth=0):
        yield depth, self.v
        for k in self.kids:
            yield from k.walk(depth + 1)
    def __iter__(self):
        return (v for _, v in self.walk())
t = Tree(1, Tree(2, Tree(3)), Tree(4))
print(list(t.walk()), list(t), sorted(t, reverse=True))

def star(*args, **kw):
    yield args
    yield sorted(kw.items())
print(list(star(1, 2, a=3, b=4)))

# generator expressions and comprehensions over generators
print(sum(x * x for x in range(10)), max(len(w) for w in "a bb ccc".split()))
print(list((x, y) for x in range(3) for y in "ab" if x != 1))
print([v for v in count(6) if v % 2], {v: v * v for v in count(4)}, set(v % 3 for v in count(9)))
ge = (i * 10 for i in range(3))
print(next(ge), list(ge), list(ge))
n = 2
scaled = (i * n for i in range(3))
n = 5
print(list(scaled))
print(list(zip(count(3), "xyz", fib())), dict(enumerate(count(3, 1))))
print(any(v > 3 for v in count(100)), all(v < 3 for v in count(100)))
nested = ((i, (j for j in range(i))) for i in range(3))
print([(i, list(js)) for i, js in nested])
# the first iterable of a generator expression is evaluated at once
try:
    (x for x in 5)
except TypeError:
    print("TypeError at creation")

# unpacking, star arguments and lambdas
first, *rest = count(4)
print(first, rest, (lambda: (yield 7))().send(None))
print(*count(3), sep="-")
