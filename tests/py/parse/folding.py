# Constant expressions folded while parsing behave as if evaluated at run time.
print(1 + 2 * 3, 1 - 2 - 3, 7 // 2 - 3 % 2, 0x10 | 3 ^ 1 & 7, 1 << 4 >> 2)
print(-5, - - 5, ~5, -2 ** 2, 2 ** 100, 2 ** -1, 1.5 * 2, 0x3fffffff + 1)
print(False or 'x', 'y' and False, not None, not 'a', 1 or undefined_name)
print(0 or () or 'last', None and undefined_name)
try:
    print(1 / 0)
except ZeroDivisionError:
    print('ZeroDivisionError at run time')
try:
    print(1 << -1)
except ValueError:
    print('ValueError at run time')
print(1j * 2, 3 ** 3 ** 2, (1, 2) + (3,), (), (1,), ((), (1,)))
X = const(5)
_Y = const(X * 2)
Z = const('text')
print(X, _Y, Z, X + _Y)
print('_Y' in globals(), 'X' in globals())
import errno
print(errno.ENOENT, errno.EEXIST)
'''A string statement does nothing.'''
1
print('done')
