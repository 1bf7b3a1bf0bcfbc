# Long arithmetic where carries, borrows and quotient estimates are hardest: runs of
# all-ones and all-zero digits at every length around the 2- and 4-digit word steps,
# quotients just below and above a digit, and remainders at 0, 1 and divisor - 1.
def h(v):
    return hex(v)


# Carries and borrows through whole runs of digits.
for n in (1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17):
    ones = (1 << (16 * n)) - 1
    top = 1 << (16 * n)
    print(n, h(ones + 1), h(ones + ones), h(top - 1), h(top - ones), h(1 - top), h(ones * ones))
    print(n, h((ones << 16) + ones), h(-ones + (ones << 40)), h(ones * 0xFFFF), h(ones * 0x1FFFF))
    print(n, h(ones * 0xFFFFFFFF), h(-ones * ones * ones), h((top + 1) * (top - 1)))
    # a carry into a word that is all ones, and equal words with no borrow coming in
    print(n, h(ones + (1 + (top >> 1))), h(((7 * top) + ones) - ((3 * top) + ones)), h((top >> 1) - (1 + (top >> 2))))

# Products of every length pair up to 9 digits, with patterns of digits.
def pattern(n, seed):
    v = 0
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        d = seed >> 15 & 0xFFFF
        if seed & 3 == 0:
            d = 0xFFFF
        elif seed & 3 == 1:
            d = 0
        v = v << 16 | d
    return v | 1 << (16 * n - 1)


acc = 0
for a in range(1, 10):
    for b in range(1, 10):
        x = pattern(a, a * 31 + b)
        y = pattern(b, b * 17 + a)
        p = x * y
        acc = (acc * 1000003 + p) % (1 << 127)
        if p // y != x or p % x != 0:
            print("bad product", a, b)
print(h(acc))

# Squares take their own way: against products of equal but distinct numbers, at
# lengths around the digit-pair steps and the sizes where products are split.
for n in (1, 2, 3, 4, 5, 8, 9, 17, 40, 63, 64, 65, 95, 96, 97, 130, 200, 301):
    for x in (pattern(n, n), (1 << (16 * n)) - 1):
        y = x + 0
        if x * x != x * y or x ** 2 != x * y:
            print("bad square", n)
print(h(pattern(13, 3) ** 2), h(pattern(5, 5) ** 7), h(((1 << (16 * 130)) - 1) ** 2 % (1 << 200)))

# Floor division near the size of the divisor: quotients 1 .. 2^17 - 1, every sign.
divisors = [(1 << 32) + 1, (1 << 33) - 1, 1 << 47, pattern(3, 5), pattern(4, 9), pattern(5, 2),
            pattern(8, 4), (1 << 160) - (1 << 80), (1 << 200) - 1, pattern(13, 7)]
quotients = [1, 2, 3, 9, 10, 0xFFFF, 0x10000, 0x10001, 0x1FFFF]
for d in divisors:
    acc = 0
    for q in quotients:
        for r in (0, 1, d - 1):
            n = q * d + r
            for sn, sd in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
                a, b = sn * n, sd * d
                qq, rr = divmod(a, b)
                acc = (acc * 1000003 + qq * 7919 + rr) % (1 << 61)
                if a // b != qq or a % b != rr:
                    print("divmod and // % differ", h(a), h(b))
    print(h(d), acc, h(qq), h(rr))

# Quotients with more digits, and the ends of the estimate's range.
for n, d in ((1 << 300, (1 << 150) + 1), ((1 << 256) - 1, (1 << 128) - 1), (pattern(20, 3), pattern(6, 8)),
             (pattern(9, 1), pattern(3, 1)), ((1 << 64) * 0x1FFFF, 1 << 64), ((1 << 64) * 0x20000, 1 << 64)):
    print(h(n // d), h(n % d), h(-n // d), h(-n % d), h(n // -d))

# Results much shorter than their operands (their storage is cut down to size), kept
# across collections that free everything around them.
import gc

a = (1 << 1000) + (1 << 200) + 5
b = 1 << 1000
kept = [a - b, a % b, (a * 3) // (b // 7), -(a ^ b), (a & ((1 << 300) - 1)) | 1]
for i in range(50):
    junk = [a * i for i in range(20)]
    gc.collect()
print([h(v) for v in kept], hash(kept[0]) == hash(kept[0] + 0), (a - b - (1 << 200)))
