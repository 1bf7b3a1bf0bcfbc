# struct: sizes and alignment, packing and unpacking every code, offsets, errors
import struct


def t(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)


for fmt in ('@bi', '<bi', '>bi', '!bi', 'bhbq', '<bhbq', '@x', '@bxh', '3s', '@b3si', '@0i', '@i0s', '2h3b', ''):
    print(fmt, struct.calcsize(fmt))
for fmt in ('=i', '?', 'n', 'P', '3', 'i ', '@@i', '4294967296b', '99999999999999999999b', '2147483647q'):
    t(lambda: struct.calcsize(fmt))

# integers at and past their ranges, both byte orders
for code, lo, hi in (('b', -128, 127), ('B', 0, 255), ('h', -32768, 32767), ('H', 0, 65535),
                     ('i', -2**31, 2**31 - 1), ('I', 0, 2**32 - 1), ('l', -2**31, 2**31 - 1),
                     ('L', 0, 2**32 - 1), ('q', -2**63, 2**63 - 1), ('Q', 0, 2**64 - 1)):
    for order in '<>':
        f = order + code
        print(f, struct.pack(f, lo), struct.pack(f, hi), struct.unpack(f, struct.pack(f, lo))[0] == lo,
              struct.unpack(f, struct.pack(f, hi))[0] == hi)
    t(lambda: struct.pack('<' + code, hi + 1))
    t(lambda: struct.pack('<' + code, lo - 1))
print(struct.pack('<q', -1), struct.pack('<Q', 5), struct.pack('>q', -2), struct.unpack('<q', b'\xff' * 8))
t(lambda: struct.pack('<i', 1.5))
t(lambda: struct.pack('<f', 'x'))
t(lambda: struct.pack('<i', '1'))

# floats
print(struct.pack('<f', 1.5), struct.pack('>d', -2.25), struct.unpack('<fd', struct.pack('<fd', 0.5, 3.0)))
print(struct.unpack('<d', struct.pack('<d', 1e300)), struct.unpack('>f', b'\x7f\x80\x00\x00'))

# alignment in native mode, pads, strings
print(struct.pack('@bxh', 1, 2), struct.unpack('@bxh', b'\x01\x00\x02\x00'), struct.pack('@bi', 1, 2))
print(struct.pack('3s', b'abcdef'), struct.pack('5s', b'ab'), struct.pack('0s', b'zz'), struct.pack('2s', bytearray(b'xy')))
print(struct.unpack('0s2s', b'ab'), struct.unpack('<2h2s', b'\x01\x00\x02\x00ok'))
print(struct.pack('<2i', 1, 2), struct.pack('3x'), struct.unpack('3x', b'abc'))
t(lambda: struct.pack('<2i', 1))
t(lambda: struct.pack('<2i', 1, 2, 3))
t(lambda: struct.pack('s', 1))

# unpack needs the exact length; unpack_from and pack_into take offsets
t(lambda: struct.unpack('<i', b'\x01\x02\x03'))
t(lambda: struct.unpack('<i', b'\x01\x02\x03\x04\x05'))
buf = bytes(range(8))
print(struct.unpack_from('<i', buf), struct.unpack_from('<i', buf, -4), struct.unpack_from('<h', buf, offset=6))
t(lambda: struct.unpack_from('<i', buf, -9))
t(lambda: struct.unpack_from('<i', buf, 5))
t(lambda: struct.unpack_from('<i', buf, 9))
ba = bytearray(10)
struct.pack_into('<HH', ba, 2, 0x102, 0x304)
struct.pack_into('>H', ba, -2, 0xabcd)
print(ba)
t(lambda: struct.pack_into('<I', ba, 8, 1))
t(lambda: struct.pack_into('<I', ba, -11, 1))
t(lambda: struct.pack_into('<I', b'abcd', 0, 1))
t(lambda: struct.pack_into('<I', ba, 0))


# a value whose conversion resizes the target cannot make pack_into write
# outside it: every value is converted before the buffer is looked at
class Shrinker:
    def __index__(self):
        del ba[:]
        return 1

    __int__ = __index__


ba = bytearray(8)
t(lambda: struct.pack_into('<I', ba, 4, Shrinker()))
print(ba)
