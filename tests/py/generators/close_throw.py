# close() and throw(): GeneratorExit, finally blocks, handlers around yield,
# with blocks, and what happens to the generator afterwards.

def with_finally(log):
    try:
        log.append("start")
        yield 1
        yield 2
    finally:
        log.append("finally")

log = []
g = with_finally(log)
print(next(g))
print(g.close(), log)
print(g.close(), list(g))  # closing again and iterating a closed generator

# close before the first resumption and after the end
log = []
g = with_finally(log)
print(g.close(), log, list(g))
g = with_finally(log)
print(list(g), g.close(), log)

# GeneratorExit can be caught; returning or re-raising is a clean close
def catches(action):
    try:
        yield 1
    except GeneratorExit as ex:
        print("got", type(ex).__name__, isinstance(ex, Exception), isinstance(ex, BaseException))
        if action == "yield":
            yield 2
        if action == "raise other":
            raise IndexError("during close")
        if action == "raise again":
            raise
        if action == "return":
            return "ignored value"
for action in ("return", "raise again", "fall off", "yield", "raise other"):
    g = catches(action)
    next(g)
    try:
        print(action, "->", g.close())
    except RuntimeError as ex:
        print(action, "-> RuntimeError", ex)
    except IndexError as ex:
        print(action, "-> IndexError", ex)

# a generator that yields while being closed stays usable afterwards
g = catches("yield")
next(g)
try:
    g.close()
except RuntimeError:
    pass
print(list(g))

# except Exception does not catch GeneratorExit
def broad():
    try:
        yield 1
    except Exception:
        print("wrongly caught")
    yield 2
g = broad()
next(g)
print(g.close())

# throw: caught inside, the generator continues and throw returns the next value
def worker():
    results = []
    while True:
        try:
            v = yield results
            results.append(v)
        except ValueError as ex:
            results.append("error:" + str(ex))
        except StopIteration:
            results.append("si")
g = worker()
next(g)
g.send(1)
print(g.throw(ValueError("bad")))
print(g.throw(ValueError))  # a class is instantiated
print(g.send(2))
print(g.throw(StopIteration))  # thrown StopIteration can be caught inside

# throw: uncaught, it propagates and finishes the generator
def simple():
    yield 1
    yield 2
g = simple()
next(g)
try:
    g.throw(IndexError("out"))
except IndexError as ex:
    print("propagated", ex)
print(list(g))
# throw into an unstarted generator raises at its first line
g = simple()
try:
    g.throw(OSError)
except OSError:
    print("OSError from unstarted")
print(list(g))

# throw and close meeting finally blocks that yield or raise
def finally_yields():
    try:
        yield 1
    finally:
        yield "cleanup"
g = finally_yields()
next(g)
print(g.throw(ValueError("v")))
try:
    next(g)
except ValueError as ex:
    print("after cleanup:", ex)

def finally_raises():
    try:
        yield 1
    finally:
        raise IndexError("from finally")
g = finally_raises()
next(g)
try:
    g.close()
except IndexError as ex:
    print("close -> IndexError", ex, type(ex.__context__).__name__)

# yield inside with: __exit__ sees the exception thrown in, or runs on close
class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print("enter", self.name)
        return self
    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None)
        return self.swallow

def in_with(swallow):
    with CM("a", swallow):
        yield 1
        yield 2
    yield "after with"

g = in_with(False)
next(g)
g.close()
g = in_with(True)
next(g)
print(g.throw(ValueError))
g = in_with(False)
next(g)
try:
    g.throw(ValueError)
except ValueError:
    print("ValueError out of with")
print(list(in_with(False)))

# yield in except and else clauses
def clauses():
    for x in (0, 1):
        try:
            1 // x
        except ZeroDivisionError:
            yield "except"
        else:
            yield "else"
        finally:
            yield "finally"
print(list(clauses()))

# break and return out of a loop with finally inside a generator
def loop_finally():
    for i in range(5):
        try:
            if i == 2:
                return "done"
            yield i
        finally:
            print("leave", i)
print(list(loop_finally()))
