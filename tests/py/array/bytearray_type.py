# bytearray: construction forms, the methods shared with bytes, slices, operators
def t(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)


def setitem(o, k, v):
    o[k] = v


print(bytearray(), bytearray(3), bytearray('ab', 'utf-8'), bytearray(b'xy'), bytearray([1, 255]))
print(bytearray(memoryview(b'mv')), bytearray(bytearray(b'copy')), bytearray(range(3)))
t(lambda: bytearray('ab'))
t(lambda: bytearray(3, 'utf-8'))
t(lambda: bytearray(-1))
t(lambda: bytearray([256]))
t(lambda: bytearray(b'a', 'utf-8', 'strict', 4))

# bytes and bytearray meet
b = bytearray(b'hello')
print(bytes(b), b == b'hello', b'hello' == b, b != b'hellO', b + b'!', b'>' + b, b == 'hello')
print(type(b + b'!').__name__, type(b'>' + b).__name__, type(b[1:3]).__name__)
print(b.upper(), b.find(b'l'), b.rfind(b'l'), b.count(b'l'), b.startswith(b'he'), b.replace(b'l', b'L'))
print(b.split(b'l'), b.partition(b'e'), b.strip(b'ho'), b.decode(), b.hex(), bytearray.fromhex('0aff'))
print(b'-'.join([b, b'x']), bytearray(b',').join([b'a', b'b']), b.center(9), b.isalpha(), b.islower())
# a method result never aliases the receiver
c = b.strip()
c[0] = 72
print(b, c)

# items and slices
b = bytearray(b'abc')
b[0] = 65
t(lambda: setitem(b, 1, 256))
t(lambda: setitem(b, 1, -1))
print(b, b[-1], b[0:2], b[5:], list(b))
b[1:2] = b'XYZ'
print(b)
b[1:4] = b''
print(b)
b[0:0] = bytearray(b'12')
print(b)
del b[0:1]
print(b)
t(lambda: setitem(b, slice(0, 1), 'str'))
t(lambda: setitem(b, slice(0, 1), [1, 2]))
t(lambda: b[::-1])

# in-place operators keep the object; + and * make new ones
b = bytearray(b'ab')
k = b
b += b'cd'
b += b
print(b, k is b)
b *= 2
print(b, k is b, b * 0, bytearray(b'xy') * 2, 2 * bytearray(b'z'))
b = bytearray(b'ab')
b.append(99)
b.extend(b'de')
b.extend([102])
b.extend(memoryview(b))
print(b, len(b))

# membership is a substring search; numbers are refused
print(b'ab' in bytearray(b'xaby'), b'ba' in bytearray(b'xaby'), b'' in bytearray(), bytearray(b'y') in bytearray(b'xy'))
t(lambda: 1 in bytearray(b'\x01'))
t(lambda: None in bytearray(b'\x01'))
print(bytearray(b'a') < bytearray(b'b'), bytearray(b'ab') >= b'ab', bool(bytearray()), bool(bytearray(1)))
t(lambda: hash(bytearray()))
