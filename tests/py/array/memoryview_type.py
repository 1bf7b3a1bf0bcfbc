# memoryview: shared memory, writability, slices, cast, and views whose
# object is resized under them
from array import array


def t(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)


def setitem(o, k, v):
    o[k] = v


m = memoryview(b'abc')
print(len(m), m[0], m[-1], bytes(m), list(m), m == b'abc', bytes(m[1:]), m.hex())
t(lambda: setitem(m, 0, 1))
t(lambda: setitem(m, slice(0, 1), b'x'))
t(lambda: memoryview(1))
t(lambda: memoryview())
t(lambda: m + b'x')
t(lambda: m[::2])

# a writable view and its slices share memory with the bytearray
ba = bytearray(4)
v = memoryview(ba)[1:3]
v[0] = 7
v[1:2] = b'\x08'
print(ba, len(v), bytes(memoryview(v)))
t(lambda: setitem(v, slice(0, 2), b'x'))
t(lambda: setitem(v, 2, 0))
t(lambda: setitem(v, 0, 256))
w = memoryview(v)[1:]
w[0] = 9
print(ba)

# typed views
a = array('h', [1, -2, 3])
m = memoryview(a)
print(len(m), m[1], list(m[1:]))
m[0] = -7
print(a)
c = m.cast('B')
print(len(c), c[0], bytes(c))
c[2] = 0
print(a, bytes(memoryview(a).cast('H')[1:2]))
t(lambda: m.cast('i'))
t(lambda: memoryview(bytearray(8))[1:5].cast('h'))
print(memoryview(bytearray(8))[2:6].cast('h')[1], memoryview(b'\x01\x02').cast('H')[0])

# the object grows (and moves) under a view: the view follows it
ba = bytearray(b'abcd')
m = memoryview(ba)
ba.extend(b'x' * 500)
m[0] = 65
print(bytes(m), ba[:5], len(m))
# it shrinks below the view: every access through the view refuses
del ba[2:]
t(lambda: m[0])
t(lambda: setitem(m, 0, 1))
t(lambda: bytes(m))
t(lambda: list(m))
t(lambda: m[1:2][0])
t(lambda: bytearray(b'x') + m)
# and it is usable again once the object is long enough
ba.extend(b'CD')
print(bytes(m))
# an iterator over a view sees the object shrink between steps
ba = bytearray(b'wxyz')
it = iter(memoryview(ba))
print(next(it))
ba[1:] = b''
t(lambda: next(it))

# views of themselves as sources keep the data right
ba = bytearray(b'0123456789')
ba[2:6] = memoryview(ba)[4:8]
print(ba)
ba[0:0] = memoryview(ba)
print(ba)
ba = bytearray(b'ab')
ba.extend(memoryview(ba))
ba += memoryview(ba)[1:]
print(ba)
