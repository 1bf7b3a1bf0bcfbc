# Big integers: arithmetic across the small/big boundary with Python's floor rules.
a = 2 ** 30
print(a, a - 1, -a, -(-a), a * a, a * a * a)
print(2 ** 100, -(2 ** 100), 10 ** 20, 0 ** 0, 2 ** -1)
print((1 << 100) >> 100, -(1 << 100) >> 101, -5 >> 1, (-1) >> 100)
print(-7 // 2, -7 % 2, 7 % -2, 7 // -2)
print(divmod(-(2 ** 40), 3), divmod(2 ** 70, -(2 ** 35 + 1)))
print((-1) & (2 ** 40), ~(2 ** 40), (-2 ** 40) | 1, (2 ** 64 - 1) ^ (-(2 ** 63)))
big = 123456789012345678901234567890
print(big * big, big // 7, big % 7, -big // 7, -big % 7)
print(big + 1 > big, big == big + 0, big != -big, -big < big)
f = 1
for i in range(1, 31):
    f *= i
print(f, f // (2 ** 40), f % (10 ** 9 + 7))
print(int("123456789012345678901234567890") - big, int("-0x1f", 16), int("0b101", 0), int("zz", 36))
print(str(2 ** 200)[:20], len(str(2 ** 200)))
print(3 * "ab", [0] * 3, (1, 2) * 2)
def check(name, f):
    try:
        print(name, f())
    except ValueError:
        print(name, "ValueError")
    except ZeroDivisionError:
        print(name, "ZeroDivisionError")


check("1 << -1", lambda: 1 << -1)
check("1 // 0", lambda: 1 // 0)
check("(2 ** 40) % 0", lambda: (2 ** 40) % 0)
check("divmod(2 ** 40, 0)", lambda: divmod(2 ** 40, 0))
check("int('010')", lambda: int("010"))
check("int('0x10', 8)", lambda: int("0x10", 8))
check("int('0x10', 0)", lambda: int("0x10", 0))
check("int('12a')", lambda: int("12a"))
