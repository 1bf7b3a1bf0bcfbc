# Generators and coroutines: pipelines of generators, generator expressions,
# yield from, and coroutines driven by send().
N = 600000  # items through the pipeline


def numbers(n):
    i = 0
    while i < n:
        yield i
        i += 1


def evens(src):
    for v in src:
        if v % 2 == 0:
            yield v


def squares(src):
    for v in src:
        yield v * v


def chained(n):
    yield from numbers(n)
    yield from numbers(n // 2)


def averager():
    total = 0
    count = 0
    avg = None
    while True:
        v = yield avg
        total += v
        count += 1
        avg = total // count


def tree(depth):
    if depth == 0:
        yield 1
        return
    yield from tree(depth - 1)
    yield depth
    yield from tree(depth - 1)


s1 = sum(squares(evens(numbers(N))))
s2 = sum(v for v in chained(N) if v % 3 == 0)
co = averager()
next(co)
last = 0
for i in range(N):
    last = co.send(i)
s3 = 0
for v in tree(12):
    s3 += v
print(s1 % 1000003, s2, last, s3)
