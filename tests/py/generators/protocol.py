# Generator protocol details of this system: pend_throw, the printed forms,
# throw arguments and finished generators.

def gen():
    try:
        yield 1
        yield 2
    except ValueError as e:
        print("caught", e)
        yield "after pend"

# pend_throw: stored until the next resumption, whatever is sent
g = gen()
print(next(g))
print(g.pend_throw(ValueError("pending")))
print(g.pend_throw(ValueError("replaced")))  # gives back the earlier one
print(g.send(123))
print(list(g))

# pend_throw before the first resumption raises at the start of the body
g = gen()
g.pend_throw(KeyError)
try:
    next(g)
except KeyError:
    print("KeyError at start")
print(list(g))

# pend_throw while running is refused
def runs_itself():
    yield me.pend_throw(None)
me = runs_itself()
try:
    next(me)
except ValueError as e:
    print("ValueError", e)

# the thrown object is the value when one is given and not None
g = gen()
next(g)
print(g.throw(ValueError, ValueError("as value")))
g = gen()
next(g)
print(g.throw(ValueError("as type"), None))
g = gen()
next(g)
print(g.throw(ValueError, None, None))
# anything that is not an exception is reported inside the generator
g = gen()
next(g)
try:
    g.throw(42)
except TypeError as e:
    print("TypeError", e)
print(list(g))

# a finished generator answers every resumption with StopIteration
g = gen()
print(list(g))
for op in ("next", "send", "throw", "close"):
    try:
        if op == "next":
            next(g)
        elif op == "send":
            g.send(5)
        elif op == "throw":
            g.throw(ValueError)
        else:
            print("close", g.close())
    except StopIteration as e:
        print(op, "StopIteration", e.args)

print(StopIteration(5).value, StopIteration().value, StopIteration(1, 2).value)

# a GeneratorExit subclass raised during close counts as a clean close
class Exit(GeneratorExit):
    pass
def raises_subclass():
    try:
        yield 1
    except GeneratorExit:
        raise Exit()
g = raises_subclass()
next(g)
print("close", g.close())

# printed forms and types
g = gen()
s = repr(g)
print(s.startswith("<generator object 'gen' at "), s.endswith(">"), type(g).__name__)
print(repr(gen).startswith("<function gen at "), gen.__name__)
ge = (x for x in ())
print(repr(ge).startswith("<generator object '<genexpr>' at "))
async def coro():
    return 1
c = coro()
print(repr(c).startswith("<coroutine object 'coro' at "), type(c).__name__, c.__await__() is c)
print(hasattr(g, "__await__"), hasattr(c, "send"), hasattr(g, "pend_throw"))
print(iter(g) is g, iter(c) is c)
