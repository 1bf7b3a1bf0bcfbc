# deque: a ring of fixed capacity that drops or refuses on overflow
from collections import deque


def t(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)


def setitem(o, k, v):
    o[k] = v


d = deque((), 2)
for x in (1, 2, 3):
    d.append(x)
print(list(d), len(d))
d = deque((), 2, 1)
d.append(1)
d.append(2)
t(lambda: d.append(3))
t(lambda: d.appendleft(0))
print(list(d))
d = deque([1, 2, 3], 3)
d.appendleft(0)
print(list(d))
d.append(9)
print(list(d))

# capacity zero holds nothing
d = deque((), 0)
d.append(1)
d.appendleft(2)
print(list(d), len(d), bool(d))
t(lambda: deque((), 0, 1).append(1))

# pops at both ends, wrapping round the ring many times
d = deque([], 3)
out = []
for i in range(10):
    d.append(i)
    if i % 3 == 2:
        out.append(d.popleft())
print(out, list(d), d.pop(), list(d))
t(lambda: deque([], 5).pop())
t(lambda: deque([], 5).popleft())
print(len(deque([], 5)), bool(deque([1], 5)))

# indexing over the live items
d = deque(range(6), 4)
print(d[0], d[-1], d[1], [d[i] for i in range(len(d))])
d[-1] = 'z'
print(list(d))
t(lambda: d[4])
t(lambda: d[-5])
t(lambda: d['a'])


def delitem():
    del d[0]


t(delitem)

# extend, including with itself
d = deque([1, 2], 5)
d.extend(range(3, 5))
d.extend(d)
print(list(d))

# construction
t(lambda: deque((), -1))
t(lambda: deque(()))
t(lambda: deque([1], maxlen=2))
print(list(deque('abc', 2)), list(deque(iter([1, 2]), 9)))


# an index whose conversion takes items away is checked again
class Pops:
    def __index__(self):
        d.pop()
        d.pop()
        return 2

    __int__ = __index__


d = deque([1, 2, 3], 5)
t(lambda: d[Pops()])
print(list(d))
