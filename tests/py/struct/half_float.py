# the 'e' code: half-precision floats at the ends of their range
import struct


def h(x):
    return struct.pack('>e', x).hex()


# exact values, signed zero, infinities, NaN stays NaN
for x in (1.0, -2.0, 0.5, 65504.0, 2.0**-14, 2.0**-24, 0.0, -0.0, float('inf'), float('-inf')):
    print(x, h(x), struct.unpack('>e', struct.pack('>e', x))[0] == x)
n = struct.unpack('<e', struct.pack('<e', float('nan')))[0]
print(n != n, h(float('nan'))[:1] in '7f')
# rounding to nearest, ties to even, carrying into the exponent
for x in (1 + 2**-11, 1 + 3 * 2**-11, 1 + 2**-11 + 2**-20, 2047.0, 2049.0, 2051.0, 65519.0):
    print(x, h(x))
# the largest finite half and beyond: values that round past it become infinity
for x in (65520.0, 65536.0, 1e6, 3e38, -70000.0):
    print(x, h(x))
# subnormals: the smallest, the halfway points below it, and the normal boundary
for x in (2.0**-15, 3 * 2.0**-16, 2.0**-25, 1.5 * 2.0**-25, 2.0**-26, 1e-30, -2.0**-24, 2.0**-14 - 2.0**-25):
    print(x, h(x))
# reading every subnormal and some normals back gives the exact value
print(all(struct.unpack('<e', struct.pack('<H', m))[0] == m * 2.0**-24 for m in range(1, 1024)))
print(struct.unpack('<e', b'\xff\x7b')[0], struct.unpack('<e', b'\x00\xfc')[0], struct.unpack('<e', b'\x01\x04')[0] == 2.0**-14 * (1 + 2**-10))
