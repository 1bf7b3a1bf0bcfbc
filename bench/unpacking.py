# Unpacking: tuple and list unpacking in assignments, loops, swaps and starred forms.
N = 1000000  # loop iterations


def run(n):
    a, b, c, d = 1, 2, 3, 4
    acc = 0
    pairs = [(i, i + 1) for i in range(100)]
    triples = [[i, -i, i * 2] for i in range(100)]
    for i in range(n):
        a, b, c, d = b, c, d, a
        x, y = pairs[i % 100]
        p, q, r = triples[i % 100]
        first, *rest = triples[i % 100]
        acc += a - d + x * y + p + q + r + first + len(rest)
    for x, y in pairs * (n // 1000):
        acc += x - y
    return acc


print(run(N))
