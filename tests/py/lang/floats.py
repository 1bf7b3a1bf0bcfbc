# Floats (single precision) and complex numbers in everyday use
# differs: floats are single precision, so long decimal expansions are shorter and some results round differently;
# a float hashes as its integer part
vals = [0.1, 1.0, 1e16, 1e15, -0.0, 0.5, 2.5, 1/3, 100.0, 123.456, 1e-5, 3.14159, 2.0**24, 1e38, 1.5e-10]
print([repr(v) for v in vals])
print(float('inf'), float('-inf'), float('nan'), -float('inf'), float(' 1.5 '), float('1e3'), float(7), float(True))
print('%.2f' % 0.5, '%g' % 0.0001, '%g' % 0.00001, '%e' % 0.0, '%.3e' % 12345.678, '%10.4f|' % 3.14159, '%-8.1f|' % 2.25)
print('{:.3f} {:8.2f} {:<8.1f}| {:+.1f} {:.0f} {:g} {:.1%}'.format(2.0/3, 3.14159, 1.5, 2.0, 2.5, 1e20, 0.125))
print(f'{1.5:.2f} {10/4} {-1.25:e} {0.1+0.2:.5f}')
print(-7.5 // 2, -7.5 % 2, 7.5 % -2, 7.5 // -2, divmod(-1.0, 3.0), divmod(7.0, 2), 0.0 % -1.0, -0.0 % 1.0)
print(7 // 2.0, -7 // 2.0, 7 % 2.5, 2 ** 0.5 == 2.0 ** 0.5, 2.0 ** -1, 10.0 ** 2, (-2.0) ** 2, 4 ** 0.5)
print(round(2.5), round(3.5), round(-2.5), round(0.125, 2), round(2.675, 1), round(1250, -2), round(1350, -2), round(7, 1), round(-0.4))
print(int(3.9), int(-3.9), int(1e10), int(2.5e9), float(2**40) == 2.0**40, int(-0.5))
for bad in ('nan', 'inf', '-inf'):
    try:
        int(float(bad))
    except (ValueError, OverflowError) as e:
        print(type(e).__name__)
for f in (lambda: 1.0 / 0, lambda: 1.0 // 0, lambda: 1.0 % 0.0, lambda: divmod(1.0, 0), lambda: 0.0 ** -1):
    try:
        f()
    except ZeroDivisionError:
        print('ZeroDivisionError')
try:
    float('1.5j')
except ValueError:
    print('ValueError float')
try:
    float('abc')
except ValueError:
    print('ValueError abc')
print(hash(2.0) == hash(2), hash(1.5), 1.0 == 1, 0.5 < 1, float('nan') == float('nan'), 1e400 == float('inf'))
print(abs(-2.5), -(-1.5), +1.5, bool(0.0), bool(-0.0), bool(0.1), max(1, 2.5), min(-1.0, -1), sum([0.5, 0.25]))
x = 0.0
for _ in range(10):
    x += 0.1
print(x, abs(x - 1.0) < 1e-6, round(x, 3))
print(3 * 1.5, 1 + 0.5, True + 0.5, 10 / 4, 10 / 5, 2 ** -2, 5 / 2 * 2)
# complex
z = 3 + 4j
print(z, abs(z), z.real, z.imag, z * 1j, z + 1, z - z, z / 2, -z, 2j, complex(1, 2), complex('1+2j'), complex(1, 2j))
print((1 + 2j) * (3 - 1j), (1 + 2j) / (1 - 1j), 0j ** 0, (1j) ** 2, z == 3 + 4j, z != 3, bool(0j), (1j).imag)
for f in (lambda: (1 + 2j) / 0, lambda: (1 + 2j) // 1, lambda: 0j ** -1, lambda: 1j < 2j):
    try:
        f()
    except (ZeroDivisionError, TypeError) as e:
        print(type(e).__name__)
print((-8.0) ** (1 / 3) == complex((-8.0) ** (1 / 3)), type((-8.0) ** (1 / 3)).__name__)
