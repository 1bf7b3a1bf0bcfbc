# Suspended generators keep their frames alive across collections.
import gc

def holder(n):
    data = [str(i) * 3 for i in range(n)]
    total = 0
    while data:
        total += len(data.pop())
        got = yield total
        if got:
            data.extend(got)
    return total

gens = [holder(i % 7 + 1) for i in range(60)]
for g in gens:
    next(g)
gc.collect()
garbage = [[i] * 20 for i in range(300)]
del garbage
gc.collect()
print(sum(g.send(["abcdef"]) for g in gens))
gc.collect()
print(sum(sum(g) for g in gens))

# a chain of delegating generators survives collections at every step
def relay(depth):
    if depth == 0:
        for i in range(50):
            yield [i] * 3
    else:
        yield from relay(depth - 1)
total = 0
for i, v in enumerate(relay(20)):
    if i % 10 == 0:
        gc.collect()
    total += sum(v)
print(total)

# many short-lived generators and generator expressions
print(sum(sum(x for x in range(i)) for i in range(200)))
