# Conversions that run Python code (__index__, __int__, __float__) may resize
# the very array being indexed or stored into; no access may then reach past
# its storage.
from array import array


def t(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)


class Shrinks:
    def __init__(self, target, value):
        self.target = target
        self.value = value

    def __index__(self):
        del self.target[1:]
        return self.value

    __int__ = __index__

    def __float__(self):
        del self.target[1:]
        return float(self.value)


def store(o, k, v):
    o[k] = v


b = bytearray(b'abcdefgh')
t(lambda: store(b, 5, Shrinks(b, 65)))
print(b)
b = bytearray(b'abcdefgh')
t(lambda: b[Shrinks(b, 6)])
print(b)
b = bytearray(b'abcdefgh')
t(lambda: store(b, slice(Shrinks(b, 2), 6), b'XY'))
print(b)
b = bytearray(b'abcdefgh')
print(b[2:Shrinks(b, 6)], b)
a = array('f', [1.0] * 64)
t(lambda: store(a, 63, Shrinks(a, 2)))
print(len(a))
a = array('i', range(40))
a *= 0
print(a, len(a))
a.append(Shrinks(a, 3))
print(a)
