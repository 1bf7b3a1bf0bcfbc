# Floats: repr, Python's floor-division and modulo signs, powers, conversions.
# Single precision: the expected text follows this system's 30-bit floats, not CPython's doubles.
print(0.1, 1.0, 1e16, 1e15, -0.0, 1.5e-5, 0.0001, 123.456, 1e-40)
print(float("inf"), float("-infinity"), float("nan"), float(" 1.5 "), float("1_0.5"), float(3))
print(1 / 3, 2 / 3, 0.1 + 0.2, 1e38 * 10, 3.4028235e38)
print(-7.5 // 2, -7.5 % 2, 7.5 % -2, 7.5 // -2, divmod(-1.0, 3.0), 0.0 % -1.0)
print(7 // 0.5, 7 % 2.5, -1.0 % float("inf"), 1.0 // float("inf"))
print(2.0 ** 0.5, 2 ** 0.5, (-2.0) ** 3, 4 ** -1, 10.0 ** -2)
print((-8.0) ** (1 / 3))
print(int(3.99), int(-3.99), int(1e10), int(-0.5), int(2.0 ** 40))
print(hash(2.0) == hash(2), hash(1.5), hash(-3.0), 1 == 1.0, 2 ** 53 == 2.0 ** 53, 16777217 == 16777216.0)
print(1.5 < 2, 2 < 1.5, 2 ** 100 > 1e30, 2 ** 100 < float("inf"), float("nan") == float("nan"))
print("%.2f|%g|%g|%e|%.3e|%10.4f|%-8.2g|" % (0.5, 0.0001, 0.00001, 0.0, 12345.678, 3.14159, 0.000123))
print("{:.1f} {:.0f} {:.0f} {:.0f} {:g} {:e}".format(0.25, 0.5, 1.5, 2.5, 1e-5, 1234.5))


def check(name, f):
    try:
        print(name, f())
    except ValueError:
        print(name, "ValueError")
    except ZeroDivisionError:
        print(name, "ZeroDivisionError")
    except OverflowError:
        print(name, "OverflowError")


check("1.0 / 0", lambda: 1.0 / 0)
check("1.0 // 0.0", lambda: 1.0 // 0.0)
check("1.5 % 0", lambda: 1.5 % 0)
check("0.0 ** -1", lambda: 0.0 ** -1)
check("float('1e')", lambda: float("1e"))
check("float('e5')", lambda: float("e5"))
check("float('1.5j')", lambda: float("1.5j"))
check("int(nan)", lambda: int(float("nan")))
check("int(inf)", lambda: int(float("inf")))
