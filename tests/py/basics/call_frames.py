# tw-args: --pystack 16384
# Calls between bytecode functions: binding and its errors as the caller sees them,
# exceptions and handlers across many frames (also deeper than one run of the
# interpreter keeps in place), finally blocks on the way out, cells and closures,
# generators that call, and what a frame leaves behind after it ends.

def add(a, b=10, c=100):
    return a + b + c

def kw_only(a, *, k=1):
    return a * k

def rest(a, *args, **kw):
    return a, args, sorted(kw.items())

class Box:
    def __init__(self, v):
        self.v = v
    def get(self, extra=0):
        return self.v + extra

print(add(1), add(1, 2), add(1, 2, 3), add(1, c=5), kw_only(3), kw_only(3, k=4), rest(1), rest(1, 2, x=3))
b = Box(5)
print(b.get(), b.get(2), Box.get(b, 3), [b.get(i) for i in range(3)])

# a binding error is raised at the call, in the caller's handler
def bad_calls():
    out = []
    for call in (lambda: add(), lambda: add(1, 2, 3, 4), lambda: b.get(1, 2), lambda: kw_only(1, 2),
                 lambda: add(1, d=2), lambda: add(1, 2, b=3)):
        try:
            call()
        except TypeError:
            out.append("TypeError")
    return out
print(bad_calls())

# exceptions through many frames: handlers at every level see the right frame,
# finally blocks run innermost first, and the result of each level is kept
trail = []
def down(n, fail_at):
    if n == fail_at:
        raise KeyError(n)
    try:
        r = down(n - 1, fail_at) if n > 0 else 0
    except KeyError as e:
        if e.args[0] + 10 == n:
            trail.append("caught %d at %d" % (e.args[0], n))
            return -1
        raise
    finally:
        trail.append(n)
    return r + 1

for depth in (5, 31, 32, 33, 70):
    trail.clear()
    print(depth, down(depth, -1), len(trail), trail[:2], trail[-1])
    trail.clear()
    print(down(depth, depth - 12), trail[:3], len(trail))
    trail.clear()
    try:
        down(depth, 0)
    except KeyError as e:
        print("escaped", e, len(trail), trail[0], trail[-1])

# an exception raised deep down while a caller is handling another one chains to it
def raiser(n):
    if n == 0:
        raise ValueError("deep")
    return raiser(n - 1)
def handler(depth):
    try:
        raise KeyError("outer")
    except KeyError:
        try:
            raiser(depth)
        except ValueError as e:
            return repr(e.__context__)
print(handler(3), handler(40))

# returns through finally, and finally overriding a return, inside callees
def ret_finally(x):
    try:
        return x * 2
    finally:
        trail.append(x)
def ret_override(x):
    try:
        return x
    finally:
        return -x
trail.clear()
print(ret_finally(4), ret_override(4), trail, [ret_finally(i) + ret_override(i) for i in range(3)])

# closures: cells of the callee, defaults after the cells, nonlocal updates, recursion
def counter():
    count = 0
    def bump(step=1):
        nonlocal count
        count += step
        return count
    def walk(n):
        return 0 if n == 0 else bump() + walk(n - 1)
    return bump, walk
bump, walk = counter()
print(bump(), bump(5), walk(40), bump(), bump(step=2))
def make_adders():
    return [lambda y, k=k: y + k for k in range(3)]
print([f(10) for f in make_adders()])

# generators whose bodies call functions, and functions that drive generators
def squares(n):
    for i in range(n):
        yield add(i, i, 0) * i
def total(n):
    return sum(squares(n))
print(list(squares(4)), total(10), [total(i) for i in range(4)])
def gen_fails():
    yield 1
    raiser(35)
g = gen_fails()
print(next(g))
try:
    next(g)
except ValueError as e:
    print("from generator", e)

# a function from a call that ended by an exception leaves nothing that changes
# later calls: the same function still binds and returns normally
def sometimes(n):
    if n % 3 == 0:
        raise IndexError(n)
    return n
res = []
for i in range(8):
    try:
        res.append(sometimes(i))
    except IndexError:
        res.append("x")
print(res)

# unbounded recursion still ends in RuntimeError, and calls work afterwards
def forever(n):
    return forever(n + 1)
try:
    forever(0)
except RuntimeError as e:
    print("RuntimeError")
print(down(10, -1), add(2))
