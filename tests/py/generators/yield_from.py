# yield from: delegation to generators and to other iterators, with send,
# throw and close forwarded to the delegate.

def inner(tag):
    got = yield tag + "1"
    print("inner got", got)
    got = yield tag + "2"
    print("inner got", got)
    return tag + "-result"

def outer():
    r = yield from inner("a")
    print("outer got result", r)
    r = yield from inner("b")
    return r

g = outer()
print(next(g))
print(g.send("x"))
print(g.send("y"))
print(g.send("z"))
try:
    g.send("w")
except StopIteration as e:
    print("outer returned", e.value)

# delegation to iterables that are not generators
def chain(*its):
    for it in its:
        r = yield from it
        print("delegate returned", r)
print(list(chain([1, 2], (3,), "ab", range(2), {9: 0}, iter([7]))))

# a delegate with its own __next__ and no send: sending None still works
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n == 0:
            raise StopIteration("liftoff")
        self.n -= 1
        return self.n
def launch():
    r = yield from Countdown(3)
    yield r
print(list(launch()))

# a delegate object with send, throw and close
class Echo:
    def __init__(self):
        self.log = []
    def __iter__(self):
        return self
    def __next__(self):
        return self.send(None)
    def send(self, v):
        self.log.append(v)
        if v == "stop":
            raise StopIteration("echo done")
        return "echo:" + str(v)
    def throw(self, exc):
        self.log.append("throw " + type(exc).__name__)
        return "caught"
    def close(self):
        self.log.append("close")
e = Echo()
def via_echo():
    r = yield from e
    yield "after " + r
g = via_echo()
print(next(g), g.send(1), g.throw(KeyError("k")), g.send("stop"))
g2 = via_echo()
next(g2)
g2.close()
print(e.log)

# throw and close reach the innermost generator of a chain
def deepest():
    try:
        yield 1
        yield 2
    except ValueError as ex:
        print("deepest caught", ex)
        yield "recovered"
    finally:
        print("deepest finally")
def middle():
    try:
        yield from deepest()
    finally:
        print("middle finally")
def top():
    yield from middle()
    yield "top continues"

g = top()
print(next(g))
print(g.throw(ValueError("boom")))
print(next(g))
print(list(g))

g = top()
next(g)
g.close()
print("closed chain")

g = top()
next(g)
try:
    g.throw(TypeError("uncaught"))
except TypeError as ex:
    print("propagated", ex)
print(list(g))

# a delegate that is already running is reported
def reenter():
    yield from reenter_gen
reenter_gen = reenter()
try:
    next(reenter_gen)
except ValueError:
    print("ValueError: already executing")

# exceptions raised by a non-generator delegate pass through
class Bad:
    def __iter__(self):
        return self
    def __next__(self):
        raise KeyError("from delegate")
def uses_bad():
    try:
        yield from Bad()
    except KeyError:
        yield "handled"
print(list(uses_bad()))

# yield from inside an expression and as a statement in a loop
def sum_of(gens):
    total = 0
    for gen in gens:
        total += yield from gen
    return total
def two(a):
    yield a
    return a * 10
g = sum_of([two(1), two(2), two(3)])
print(list(g))
def wrapper():
    total = yield from sum_of([two(4), two(5)])
    yield total
print(list(wrapper()))

# not iterable
def bad_source():
    yield from 5
try:
    next(bad_source())
except TypeError:
    print("TypeError: not iterable")

# close and throw while delegating to an iterator that has neither method
def over_list():
    try:
        yield from [1, 2, 3]
    finally:
        print("over_list finally")
g = over_list()
print(next(g), g.close())
g = over_list()
next(g)
try:
    g.throw(ValueError("v"))
except ValueError as ex:
    print("ValueError", ex)
def catches_at_delegation():
    try:
        yield from iter([1, 2])
    except ValueError:
        yield "caught"
g = catches_at_delegation()
next(g)
print(g.throw(ValueError))
