# math: results within single precision of the double-precision values
# (arguments rounded to single precision first), integer results of ceil,
# floor and trunc, pairs, the two domain checks, and NaN or infinity without
# an exception everywhere else.
import math

# (function, arguments, double-precision result for the same arguments); the
# arguments are exact in the 30-bit float words
CASES = [
    ('sqrt', (2.0,), 1.4142135623730951),
    ('sqrt', (1.0000000031710769e-30,), 1.0000000015855385e-15),
    ('sqrt', (12345.67578125,), 111.1110965711796),
    ('pow', (2.0, 0.5), 1.4142135623730951),
    ('pow', (1.5, 10.0), 57.6650390625),
    ('pow', (10.0, -3.0), 0.001),
    ('pow', (0.5, 0.25), 0.8408964152537145),
    ('exp', (1.0,), 2.718281828459045),
    ('exp', (-5.5,), 0.004086771438464067),
    ('exp', (20.0,), 485165195.4097903),
    ('log', (10.0,), 2.302585092994046),
    ('log', (0.0009999996982514858,), -6.907755580730697),
    ('log', (8.0, 2.0), 3.0),
    ('log', (1000.0, 10.0), 2.9999999999999996),
    ('log', (0.25, 0.5), 2.0),
    ('cos', (0.5,), 0.8775825618903728),
    ('cos', (3.0,), -0.9899924966004454),
    ('sin', (1.0,), 0.8414709848078965),
    ('sin', (-2.5,), -0.5984721441039565),
    ('tan', (0.6999998092651367,), 0.842288054411474),
    ('tan', (-1.1999998092651367,), -2.5721501694971853),
    ('acos', (0.2999999523162842,), 1.266103722765615),
    ('asin', (-0.7999999523162842,), -0.9272951385287568),
    ('atan', (4.0,), 1.3258176636680326),
    ('atan2', (1.0, -1.0), 2.356194490192345),
    ('atan2', (-2.0, 3.0), -0.5880026035475675),
    ('fmod', (7.5, 2.0), 1.5),
    ('fmod', (-7.5, 2.0), -1.5),
    ('fabs', (-3.25,), 3.25),
    ('radians', (180.0,), 3.141592653589793),
    ('radians', (-45.0,), -0.7853981633974483),
    ('degrees', (1.0,), 57.29577951308232),
    ('degrees', (1.0471973419189453,), 59.99998800927377),
    ('copysign', (3.0, -0.0), -3.0),
    ('ldexp', (0.75, 5), 24.0),
]
bad = 0
for name, args, want in CASES:
    got = getattr(math, name)(*args)
    if type(got) is not float or abs(got - want) > 1e-6 * max(1.0, abs(want)):
        print('MISMATCH', name, args, got, want)
        bad += 1
print(len(CASES), 'cases', bad, 'mismatches')
print(abs(math.pi - 3.14159265) < 1e-6, abs(math.e - 2.71828183) < 1e-6)
print(math.sqrt(4), math.log(8, 2), math.exp(0), math.pow(2, 10), math.sqrt(True))

for x in (2.5, -2.5, 3.0, -0.5, 1e20):
    print(x, math.ceil(x), math.floor(x), math.trunc(x), type(math.floor(x)).__name__)
print(math.floor(1e20) == int(1e20), math.ceil(-1e20) == int(-1e20))
print(math.frexp(8.0), math.frexp(-0.375), math.frexp(0.0))
print(math.modf(2.75), math.modf(-2.75), math.ldexp(1.0, -2))
print(math.isnan(float('nan')), math.isnan(1.0), math.isinf(float('-inf')), math.isinf(1e38))
print(math.isfinite(1e38), math.isfinite(float('inf')), math.isfinite(float('nan')))
print(math.copysign(1.0, -0.0), math.copysign(-2, 1), math.fabs(-0.0))

def domain(f):
    try:
        print('returned', f())
    except ValueError as e:
        print('ValueError', e)

domain(lambda: math.sqrt(-1))
domain(lambda: math.sqrt(-0.0))
domain(lambda: math.log(0))
domain(lambda: math.log(-2.0))
domain(lambda: math.log(1, 1))
domain(lambda: math.log(8, 0))
domain(lambda: math.log(8, -2))
# Outside their domains the other functions return what the library gives.
domain(lambda: math.isnan(math.acos(2.0)))
domain(lambda: math.isnan(math.asin(-1.5)))
domain(lambda: math.exp(1000.0))
domain(lambda: math.pow(10.0, 100.0))
domain(lambda: math.isnan(math.fmod(1.0, 0.0)))
domain(lambda: math.isnan(math.pow(-8.0, 1.0 / 3.0)))
domain(lambda: math.isnan(math.sqrt(float('nan'))))
domain(lambda: math.log(float('inf')))

for f in (lambda: math.floor(float('inf')), lambda: math.ceil(float('nan')),
          lambda: math.sin('x'), lambda: math.ldexp(1.0, 2.5)):
    try:
        f()
    except (OverflowError, ValueError, TypeError) as e:
        print(type(e).__name__)
