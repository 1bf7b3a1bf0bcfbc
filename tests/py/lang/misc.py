# Everyday language forms: unpacking, calls, closures, generators, strings, control flow
def f(a, b=2, *args, c, d=4, **kw):
    return a, b, args, c, d, sorted(kw.items())
print(f(1, c=3), f(1, 5, 6, 7, c=8, e=9), f(*[1, 2], **{'c': 0, 'z': 1}))
def g(*, key=None):
    return key
print(g(), g(key=1))
try:
    g(1)
except TypeError:
    print('TypeError positional')
try:
    f(1)
except TypeError:
    print('TypeError missing c')
print(list(range(3)) + list('ab'), tuple([1]) + (2,))
a, (b, *c), d = 1, (2, 3, 4), 5
print(a, b, c, d)
first, *_, last = range(10)
print(first, last)
def counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc
inc = counter()
inc(); inc(5)
print(inc())
total = 0
def add_global(v):
    global total
    total += v
add_global(3); add_global(4)
print(total)
fns = [lambda x, i=i: x + i for i in range(3)]
print([h(10) for h in fns])
def gen(n):
    for i in range(n):
        got = yield i
        if got:
            print('got', got)
    return 'done'
gi = gen(3)
print(next(gi), gi.send('hello'), next(gi))
try:
    next(gi)
except StopIteration as e:
    print('StopIteration', e.value)
def deleg():
    r = yield from gen(2)
    yield r
print(list(deleg()))
def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
out = []
for x in fib():
    if x > 100:
        break
    out.append(x)
print(out)
print(sum(x * x for x in range(10)), list(zip(*[(1, 'a'), (2, 'b')])))
for i in range(3):
    if i == 5:
        break
else:
    print('for else')
n = 0
while n < 3:
    n += 1
else:
    print('while else', n)
x = 5
print(1 < x < 10, 1 < x > 10, x if x > 3 else -x, not x, x and 0, 0 or 'dflt', None or [] or 'last')
if (y := x * 2) > 5:
    print('walrus', y)
s = 'Hello, World'
print(s.lower(), s.upper(), s.split(', '), s.replace('l', 'L', 2), s.find('o'), s.rfind('o'), s.count('l'), s.startswith(('He', 'x')))
print(s[::1], s[-5:], s.strip('Hd'), '  pad  '.strip(), 'a,b,,c'.split(','), 'a b  c'.split(), ' x '.lstrip(), 'x\n'.rstrip())
print('-'.join(['a', 'b']), 'abc'.center(7) + '|', '{:<4}|{:>4}|{:05d}'.format('ab', 'ab', 42), 'x'.isalpha(), '12'.isdigit())
print('a=%d b=%s' % (1, 'two'), '{} {}'.format(1, 2), '{1}{0}'.format('a', 'b'), '{n}!'.format(n=3), f'{x}+{x}={x + x}', f'{s!r:>20}', f'{3.14159:.2f}')
print('line1\nline2'.splitlines(), 'a:b:c'.partition(':'), 'a:b:c'.rpartition(':'), 'abc'.index('c'))
print(str(1) + str(2.5) + str(None) + str(True), 'ab' * 3, 'é'.encode(), b'\xc3\xa9'.decode(), len('é'), 'x' in 'xyz', 'abc' < 'abd')
print(ord('a'), [c for c in 'hi'], list('ab'), ''.join(reversed('abc')), 'A'.lower() == 'a', 'abc'.encode('utf-8'))
try:
    raise ValueError('first')
except ValueError as e:
    try:
        raise TypeError('second') from e
    except TypeError as e2:
        print(type(e2.__cause__).__name__, e2.__cause__)
def fin():
    try:
        return 'try'
    finally:
        print('finally runs')
print(fin())
class MyErr(Exception):
    pass
try:
    try:
        raise MyErr('inner')
    finally:
        print('cleanup')
except MyErr as e:
    print('caught', e)
try:
    assert 1 == 2, 'assert msg'
except AssertionError as e:
    print('AssertionError', e)
try:
    undefined_name
except NameError:
    print('NameError')
try:
    1 / 0
except (ValueError, ZeroDivisionError) as e:
    print(type(e).__name__)
try:
    [].x
except AttributeError:
    print('AttributeError')
def deep(n):
    return 0 if n == 0 else 1 + deep(n - 1)
print(deep(30))
print(int.__name__, (lambda: 0).__name__ if hasattr(lambda: 0, '__name__') else '<lambda>', f.__name__)
print(isinstance(gen(1), type(gen(2))), type(gen(1)).__name__)
matrix = [[1, 2], [3, 4]]
print([[r[i] for r in matrix] for i in range(2)], [x for row in matrix for x in row if x % 2 == 0])
print(dict(sorted({'b': 1, 'a': 2}.items())) == {'a': 2, 'b': 1}, list({'k': 1}), [k for k in {'only': 1}])
print(0x1f, 0o17, 0b101, 1_000_000, 1e3, 10 // 3, -10 // 3, 10 % 3, -10 % 3, 2 ** 10, 7 / 2, -7 / 2, 1 << 40, -1 >> 100, ~5, 5 ^ 3, 5 & 3, 5 | 3)
print(2**64 + 1, (2**64) // 3, -(2**64) % 7, int('123456789012345678901234567890') * 2, abs(-2**70), 2**31, -2**31, list(range(-2**31, -2**31 + 2)))
