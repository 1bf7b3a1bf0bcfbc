# Generator functions, generator expressions, yield from and generator lambdas.

def count(n):
    for i in range(n):
        yield i
print(list(count(4)))

def echo():
    got = yield "ready"
    while got is not None:
        got = yield got * 2
e = echo()
print(next(e), e.send(5), e.send(7))

def inner():
    yield 1
    yield 2
    return "done"

def outer():
    result = yield from inner()
    yield result
print(list(outer()))

print(sum(x * x for x in range(5)))
print(list(x for x in "ab" for _ in range(2)))
g = (i for i in range(3) if i)
print(next(g), list(g))

def with_finally():
    try:
        yield 1
        yield 2
    finally:
        print("generator finished")
for v in with_finally():
    print("got", v)

gen_lambda = lambda: (yield 5)
print(list(gen_lambda()))
