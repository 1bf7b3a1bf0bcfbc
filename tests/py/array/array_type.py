# array.array: construction, element codecs, growth, slices and operators
from array import array


def t(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)


def setitem(o, k, v):
    o[k] = v


# every typecode stores and reads back its range ends
for tc, lo, hi in (('b', -128, 127), ('B', 0, 255), ('h', -32768, 32767), ('H', 0, 65535),
                   ('i', -2**31, 2**31 - 1), ('I', 0, 2**32 - 1), ('l', -2**31, 2**31 - 1),
                   ('L', 0, 2**32 - 1), ('q', -2**63, 2**63 - 1), ('Q', 0, 2**64 - 1)):
    a = array(tc, [lo, hi])
    print(tc, a[0] == lo, a[1] == hi, len(bytes(a)))
    t(lambda: array(tc, [hi + 1]))
    t(lambda: array(tc, [lo - 1]))
print(array('f', [1.5, -2]), array('d', [0.25]))
t(lambda: array('x'))
t(lambda: array('e'))
t(lambda: array(''))
t(lambda: array(1))

# initialisers: raw bytes, known and unknown lengths
print(array('h', b'\x01\x00\xff\xff'))
t(lambda: array('h', b'\x01'))
print(array('b', range(4)), array('H', (x * 300 for x in range(3))))
print(array('i', array('b', [-1, 2])))


class Liar:
    # claims fewer items than it yields
    def __len__(self):
        return 1

    def __iter__(self):
        return iter(range(20))


print(array('b', Liar()))

# append grows, extend takes buffers raw and iterables item by item
a = array('B', [1])
t(lambda: a.append(256))
for i in range(20):
    a.append(i)
print(len(a), a[-1], a[20])
a = array('h', [1])
a.extend(b'\x02\x00')
a.extend([3, 4])
a.extend(a)
print(a)

# indexing
a = array('i', [10, 20, 30])
print(a[0], a[-1])
t(lambda: a[3])
t(lambda: a[-4])
a[1] = -5
print(a)
t(lambda: setitem(a, 0, 2**31))


def delitem():
    del a[0]


t(delitem)

# slices: copies, replacement that grows and shrinks, deletion
a = array('h', range(6))
b = a[1:4]
b[0] = 99
print(a, b)
t(lambda: a[::2])
a[1:3] = array('h', [7, 8, 9, 10])
print(a)
a[0:5] = array('H', [1])
print(a)
t(lambda: setitem(a, slice(0, 1), array('b', [1])))
t(lambda: setitem(a, slice(0, 1), [1]))
a[1:1] = a
print(a)
del a[1:3]
print(a)

# operators
print(array('b', [1, 2]) + array('b', [3]), array('b', [1]) * 3, bool(array('b')), len(array('q', [1, 2])))
a = array('H', [1, 2])
a += array('H', [3])
a *= 2
print(a)
print(array('i', [1]) == array('I', [1]), array('i', [1]) == array('i', [2]), array('b', [1]) == 1)
t(lambda: array('i', [1]) < array('I', [1]))
t(lambda: array('f', [1.0]) == array('f', [1.0]))
t(lambda: array('b', [1]) == array('h', [1]))
print(array('H', [256]) > array('H', [1]), array('B', [1, 2]) < array('B', [1, 2, 0]))
print(2 in array('b', [1, 2]), 5 in array('b', [1, 2]))
print([x for x in array('q', [-1, 2**40])])
