# bin, hex, oct, round, abs, divmod, pow, chr, ord, hash.

print(bin(5), bin(0), bin(-5), bin(2 ** 40), hex(255), hex(-1), hex(0), hex(2 ** 64), oct(8), oct(-8), oct(0))
print(bin(True), hex(False))
for bad in [lambda: bin(1.5), lambda: hex("a"), lambda: oct(None)]:
    try:
        bad()
        print("no error")
    except (TypeError, ValueError):
        print("not an integer")

# round: integers unchanged unless n < 0; halves go to the even neighbour.
print(round(7), round(-7), round(7, 2), round(1250, -2), round(1350, -2), round(1251, -2), round(-1250, -2))
print(round(-1350, -2), round(15, -1), round(25, -1), round(5, -1), round(4, -1), round(6, -1))
print(round(12345678901234567890, -10), round(2 ** 70, -3) % 1000, type(round(5, -1)).__name__)
print(round(2.5), round(3.5), round(-2.5), round(0.5), round(1.5), round(-0.4), round(2.6))
print(type(round(2.5)).__name__, type(round(2.5, 0)).__name__, round(2.5, 0), round(1.25, 1), round(1.35, 1))
print(round(0.125, 2), round(123.456, -1), round(123.456, -2), round(-0.5), round(1e5) == 10 ** 5)
print(round(True), round(5, None), round(2.5, None))
for bad in [lambda: round("1"), lambda: round(1.5, "x"), lambda: round(float("inf")), lambda: round(float("nan"))]:
    try:
        bad()
        print("no error")
    except (TypeError, ValueError, OverflowError) as exc:
        print(type(exc).__name__)

print(abs(-3), abs(3), abs(-2.5), abs(-(2 ** 40)), abs(True), abs(-0))
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(2 ** 40, 7))
print(pow(2, 10), pow(2, -1), pow(-2, 3), pow(2, 100))
try:
    divmod(1, 0)
except ZeroDivisionError:
    print("ZeroDivisionError")
try:
    pow(2, 3, 5)
except NotImplementedError:
    print("NotImplementedError: 3-argument pow")

print(chr(65), chr(0x263A), chr(0x1F600) == "\U0001F600", ord("A"), ord("\u263a"), ord(b"z"), ord(chr(0x10FFFF)))
for bad in [lambda: chr(0x110000), lambda: chr(-1), lambda: ord("ab"), lambda: ord(""), lambda: ord(b"ab")]:
    try:
        bad()
        print("no error")
    except (TypeError, ValueError) as exc:
        print(type(exc).__name__)

print(hash(1) == 1, hash(True) == 1, hash("abc") == hash("ab" + "c"), hash((1, 2)) == hash((1, 2)), hash(None) == hash(None))
try:
    hash([1])
except TypeError:
    print("TypeError: unhashable list")
