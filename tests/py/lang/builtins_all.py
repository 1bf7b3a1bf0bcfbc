# Built-in functions as programs use them
# differs: bool is not a subclass of int; there is no format() built-in (str.format is used);
# locals() inside a function gives the module namespace
print(abs(-3), abs(2.5), all([]), all([1, 0]), any([]), any([0, 2]), all(x > 0 for x in [1, 2]))
print(bin(5), bin(-5), bin(0), hex(255), hex(-1), oct(8), oct(-8), hex(2**40))
print(callable(len), callable(1), callable(lambda: 0), callable(int), callable(type('K', (), {})()))
print(chr(65), chr(0x263a), ord('A'), ord('\u263a'), ord(b'x'), chr(0), len(chr(0x10ffff)))
for f in (lambda: chr(0x110000), lambda: ord('ab'), lambda: ord(''), lambda: chr(-1)):
    try:
        f()
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(0, 5), pow(2, 10), pow(2, -1), pow(-2, 3), 2 ** 100)
class O:
    a = 1
o = O()
setattr(o, 'b', 2)
print(getattr(o, 'a'), getattr(o, 'b'), getattr(o, 'c', 'dflt'), hasattr(o, 'a'), hasattr(o, 'zz'))
delattr(o, 'b')
print(hasattr(o, 'b'))
try:
    getattr(o, 'zz')
except AttributeError:
    print('AttributeError')
m = getattr([1, 2], 'append')
print(callable(m))
print(hash(1) == hash(1), hash('a') == hash('a'), hash(()) == hash(()), type(hash(o)).__name__, id(o) == id(o), id(o) != id(O()))
try:
    hash([])
except TypeError:
    print('TypeError hash list')
print(isinstance(1, int), isinstance(1, (str, int)), isinstance(True, int), isinstance('s', (list, tuple)), issubclass(bool, int), issubclass(int, (str, object)))
try:
    issubclass(1, int)
except TypeError:
    print('TypeError issubclass')
it = iter([1, 2])
print(next(it), next(it), next(it, 'end'))
try:
    next(it)
except StopIteration:
    print('StopIteration')
calls = [3, 2, 1, 0, 5]
print(list(iter(lambda: calls.pop(0), 0)), calls)
print(len('abc'), len([1]), len({1: 2}), len(range(3)), len(b'xy'))
print(max(3, 1, 2), min(3, 1, 2), max([1, 5, 2]), min('bca'), max([], default=0), min([], default=None), max([1, 1.0]), min([1.0, 1]))
print(max(['aa', 'b', 'ccc'], key=len), min(['aa', 'b', 'ccc'], key=len), max(3, 7, key=lambda v: -v), max((1, 'a'), (1, 'b')))
try:
    max([])
except ValueError:
    print('ValueError max')
print(repr('a'), repr(1.5), repr([1, 'x']), repr(None), str(b'ab'), repr("it's"), repr('q"'))
print(round(2.567, 2), round(5), round(-1.5), type(round(2.5)).__name__, type(round(2.5, 1)).__name__)
print(sorted([2, 1]), sum([1, 2], 10), sum([0.5, 1]), sum(()), sum(range(5), -10))
print(list(zip()), list(zip([1, 2, 3], 'ab')), list(zip(range(3), range(3), range(3))), dict(zip('ab', [1, 2])) == {'a': 1, 'b': 2})
print(list(map(abs, [-1, 2])), list(map(lambda a, b: a + b, [1, 2], [10, 20, 30])), list(map(str, range(3))))
print(list(filter(None, [0, 1, '', 'a', None])), list(filter(lambda v: v % 2, range(6))))
print(list(enumerate('ab')), list(enumerate('ab', 5)), list(enumerate(['x'], start=-1)))
print(list(reversed([1, 2, 3])), list(reversed(range(3))))
class Rev:
    def __reversed__(self):
        return iter('zyx')
    def __len__(self):
        return 3
    def __getitem__(self, i):
        return 'abc'[i]
print(list(reversed(Rev())), list(Rev()) if hasattr(Rev, '__iter__') else [Rev()[i] for i in range(3)])
try:
    reversed(5)
except TypeError:
    print('TypeError reversed')
print(type(1).__name__, type('').__name__, type(type).__name__, type(None).__name__, type(O).__name__, type(o) is O)
print(int('12'), int('-7'), int('ff', 16), int('0x1f', 16), int('0b101', 0), int('  42  '), int(3.99), int(True), str(12), float('1.25'))
for s in ('', '1.5', 'abc', '12a'):
    try:
        int(s)
    except ValueError:
        print('ValueError', repr(s))
print(bool(), bool([]), bool([0]), bool(''), bool('0'), list(), tuple(), dict(), set(), str(), int(), float(), complex())
print('{:.2f} {:05d} {:>3} {:x} {:,} {:%} {}'.format(3.14159, 42, 'x', 255, 1234567, 0.5, 7))
print('%s %r %d %5.1f %x %o %c %%' % ('s', 's', 42, 2.25, 255, 8, 65), '%(a)s-%(b)d' % {'a': 'x', 'b': 2})
g = globals()
print('O' in g, type(g).__name__, eval('1 + 2'), eval('x * 2', {'x': 5}))
ns = {}
exec('y = 7\ndef f(): return y + 1', ns)
print(ns['y'], ns['f']())
def loc():
    a = 1
    return sorted(locals())
print(loc())
print(type(dir()).__name__, 'append' in dir([]), 'O' in dir())
print(print('inner', end='') is None)
print(1, 2, 3, sep='-', end='!\n')
print('a', 'b', sep='')
print()
import sys
print('to stdout', file=sys.stdout)
# differs: three-argument pow is not supported
try:
    pow(2, 10, 7)
except NotImplementedError:
    print('NotImplementedError pow')
# rounding to more places than the number has, and a split limit at the bottom of the machine ints
print(round(1234, -2**31), round(-5 * 10**30, -31), round(15 * 10**30, -31), round(2**100, -31), round(-2**100, -40))
print('a b c'.split(' ', -2**31), 'a  b c'.split(None, -2**31))
