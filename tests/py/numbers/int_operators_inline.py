# The operators the interpreter computes itself for two small integers agree with
# the general arithmetic: signs, floor rounding, the edges of the small range, zero
# divisors, and mixed operands that take the general path.
vals = [0, 1, -1, 2, -3, 7, -7, 1000003, -1000003, 2**30 - 1, -2**30, 2**30, -2**30 - 1]
rows = []
for a in vals:
    for b in vals:
        row = [a & b, a | b, a ^ b, a is b, a + b, a - b, a * b]
        for op in (lambda: a % b, lambda: a // b):
            try:
                row.append(op())
            except ZeroDivisionError:
                row.append("ZeroDivisionError")
        rows.append(row)
for r in rows:
    print(*r)
x = 5
x &= 3
y = -6
y |= 1
z = 12
z ^= 10
m = -7
m %= 3
f = -7
f //= 2
print(x, y, z, m, f)
t = (1, 2)
print(True & 1, 3 | True, 2.5 % 1, -7.0 // 2, None is None, [] is [], t is not None, t is t)
for bad in ((1, "a"), (1.5, 2)):
    try:
        bad[0] & bad[1]
    except TypeError:
        print("TypeError", type(bad[0]).__name__, type(bad[1]).__name__)
