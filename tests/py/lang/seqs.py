# Lists, tuples, ranges and slices as real programs use them
a = list(range(10))
print(a[::-1], a[::-3], a[8:2:-2], a[-3:], a[:-7], a[100:], a[-100:2])
print(a[5:1], a[1:5:-1], a[::4], a[-1:-4:-1])
b = a[:]
b[2:5] = ['x']
print(b)
b[1:2] = [7, 8, 9, 10]
print(b)
b[:0] = (1, 2)
print(b)
b[len(b):] = range(3)
print(b)
del b[1:3]
print(b)
# differs: slice stores and deletes, and tuple slices, with a step other than 1 are refused
c = [1, 2, 3, 4, 5, 6]
def st():
    c[::2] = ['a', 'b', 'c']
def dl():
    del c[::2]
def tu():
    return (1, 2, 3)[::-1]
for f in (st, dl, tu):
    try:
        f()
    except NotImplementedError:
        print('NotImplementedError')
print(c)
c[1:4] = []
print(c)
l = [5, 3, 1]
l.extend(l)
print(l)
l += (7,)
print(l, l.count(5), l.index(1), l.index(5, 1), l.index(3, -5, -1))
try:
    l.index(99)
except ValueError:
    print('no 99')
l.insert(-100, 'first')
l.insert(100, 'last')
l.insert(-1, 'almost')
print(l)
print(l.pop(), l.pop(0), l.pop(-2), l)
l.remove(5)
print(l)
try:
    [].pop()
except IndexError as e:
    print('IndexError', e)
try:
    [1].remove(2)
except ValueError:
    print('ValueError remove')
l.reverse()
print(l, l.copy() == l, l.copy() is l)
l.clear()
print(l, len(l), bool(l))
print([1, 2] * 3, 2 * [0], [0] * -1, [[]] * 2)
print([1, 2] == (1, 2), [1, 2] < [1, 2, 0], [1, 3] > [1, 2, 9], [] < [0], [2] >= [2])
try:
    [1] < (1,)
except TypeError:
    print('TypeError list<tuple')
try:
    [1] + (2,)
except TypeError:
    print('TypeError list+tuple')
# tuples
t = (1, 2, 3)
print(t + (4,), t * 2, t[1:], t.count(2), t.index(3), (1,), (), tuple([1]))
print(((0,) * 0) == (), tuple(t) is t, (1, 2) < (1, 3), (1, 2) < (1, 2, -1), (2,) > (1, 99))
print(hash((1, 2)) == hash((1, 2)), hash(()) == hash(()))
x, *rest = t
*init, last = t
print(x, rest, init, last)
(p, q), r = (1, 2), 3
print(p, q, r)
for i, (m, n) in enumerate([(1, 2), (3, 4)]):
    print(i, m, n)
# ranges
r = range(10, 0, -3)
print(list(r), len(r), r[0], r[-1], r[1:3], r[::-1], 4 in r, 5 in r)
print(range(5), range(1, 5), range(1, 10, 2), range(0, 10, 3)[-1], len(range(0, 10, 3)))
print(list(range(0)), list(range(5, 0)), list(range(-3, 3)), len(range(-5, 5, 2)))
print(range(0, 10, 2)[1:3], list(range(0, 10, 2)[::-1]), range(3) == range(3))
print(r.start, r.stop, r.step, bool(range(0)), bool(range(1)))
try:
    range(1, 2, 0)
except ValueError:
    print('ValueError range step')
try:
    range(3)[3]
except IndexError:
    print('IndexError range')
# slices
s = slice(1, None)
print(s, s.start, s.stop, s.step, s.indices(5))
print(slice(None, None, -1).indices(5), slice(-2, -10, -1).indices(5), slice(10).indices(3))
print(slice(5, 1, 2).indices(10), a[slice(2, 6)], 'hello'[slice(1, 3)])
try:
    slice(0, 1, 0).indices(3)
except ValueError:
    print('ValueError slice step')
# nested and mixed
m = [[0] * 3 for _ in range(3)]
m[1][2] = 5
print(m, [row[2] for row in m], list(zip(*m)))
print(sorted([3, 1, 2]), sorted('bca'), sorted((3, 1, 2), reverse=True), sorted([]))
print(list(reversed([1, 2, 3])), list(reversed((1, 2))), list(reversed(range(4))), list(reversed('ab')))
print(min([4, 2, 8]), max('hello'), sum([1, 2, 3]), sum([[1], [2]], []), sum(range(101)))
# ranges near the ends of the machine integers
print(len(range(2**30 + 5)), range(2**30 + 5)[-1], range(0, 2**31 - 1, 2**29)[3], bool(range(-2**30, 2**30)))
print(range(-2**30, 2**30) == range(-2**30, 2**30), list(range(2**31 - 3, 2**31 - 1)), range(2**31 - 1)[-1], list(range(-2**31, -2**31 + 2)))
# differs: a range longer than the largest machine int has no length
try:
    print(len(range(-2**31, 2**31 - 1)))
except OverflowError:
    print('OverflowError')
