# In-memory streams: reading, writing at any position, seeking, sharing the initial
# bytes until the first write, closing.
import io

b = io.BytesIO(b'abc')
print(b.read(2), b.read(), b.read())

# a write past the end fills the gap with zero bytes
s = io.StringIO()
s.seek(5)
print(s.write('x'), repr(s.getvalue()), s.tell())
s.seek(2)
s.write('yz')
print(repr(s.getvalue()), s.tell())
s.seek(0, 2)
s.write('!')
print(repr(s.getvalue()))

# backwards seeks stop at the start; a negative absolute position is an error
s = io.StringIO('hello')
s.seek(3)
print(s.seek(-10, 1), s.seek(-2, 2), s.read())
try:
    s.seek(-1)
except OSError as e:
    print('OSError', e.args[0])
try:
    s.seek(0, 3)
except OSError as e:
    print('OSError', e.args[0])

# the initial object is never modified; other buffers are copied at once
src = b'data'
b = io.BytesIO(src)
b.write(b'XY')
print(src, b.getvalue())
ba = bytearray(b'abc')
b = io.BytesIO(ba)
ba[0] = 0x7A
print(b.getvalue(), io.BytesIO(10).getvalue(), io.StringIO().getvalue() == '')
t = 'shared text'
s = io.StringIO(t)
print(s.read(6))
s.write('T')
print(t, s.getvalue())

# lines: the newline is kept, the end is an empty result, iteration stops there
s = io.StringIO('one\ntwo\n\nlast')
print(repr(s.readline()), repr(s.readline(2)), repr(s.readline()))
print(list(s), repr(s.readline()))
s.seek(0)
print(s.readlines())
for line in io.BytesIO(b'a\nb'):
    print(line)

# text reads count characters, binary reads count bytes
s = io.StringIO('h\u00e9llo w\u00f6rld \u20ac')
print(s.read(2), s.read(3), s.read(), repr(s.read(5)))
b = io.BytesIO('h\u00e9'.encode())
print(b.read(2), b.read())

# readinto, write with a count or an offset and count
b = io.BytesIO(b'0123456789')
buf = bytearray(4)
print(b.readinto(buf), buf)
print(b.readinto(buf, 2), buf)
out = io.BytesIO()
print(out.write(b'abcdef', 3), out.write(b'abcdef', 4, 10), out.write(b'abcdef', 9, 1), out.getvalue())
print(out.write(memoryview(b'xyz')), out.getvalue())

# a long read grows in steps
big = io.BytesIO(bytes(range(256)) * 5)
data = big.read()
print(len(data), data[255], data[256], data[-1])

# closing frees the buffer; every later operation fails, closing again does not
for cls, init in ((io.StringIO, 'abc'), (io.BytesIO, b'abc')):
    f = cls(init)
    f.close()
    f.close()
    for op in (f.read, f.getvalue, f.readline, lambda: f.write(init), f.tell, f.flush, lambda: f.seek(0)):
        try:
            op()
            print('no error')
        except ValueError:
            pass
    print(cls.__name__, 'closed')

with io.StringIO() as f:
    f.write('in with')
    print(f.getvalue())
try:
    f.getvalue()
except ValueError:
    print('closed by with')

print(repr(io.StringIO())[:14], repr(io.BytesIO())[:13])
try:
    io.StringIO(1.5)
except TypeError:
    print('TypeError')
