# Complex numbers: construction, arithmetic, printing.
print(complex("1+2j"), complex(" 3 "), complex("-1.5-j"), complex(1, 2j), complex(2), complex())
print(2j, 1 + 2j, (1 + 2j) * (3 - 1j), (1 + 2j) / 2, (1 + 2j) / 2j, abs(3 + 4j))
print((1 + 2j).real, (1 + 2j).imag, -(1 + 2j), 0j ** 0, (1j) ** 2, 1.5 + 1j)
print((1 + 2j) == (1 + 2j), complex(2, 0) == 2, hash(complex(2, 0)) == hash(2))


def check(name, f):
    try:
        print(name, f())
    except ZeroDivisionError:
        print(name, "ZeroDivisionError")
    except TypeError:
        print(name, "TypeError")
    except ValueError:
        print(name, "ValueError")


check("(1+2j)/0", lambda: (1 + 2j) / 0)
check("(1+2j)//1", lambda: (1 + 2j) // 1)
check("0j**-1", lambda: 0j ** -1)
check("complex('1+2')", lambda: complex("1+2"))
