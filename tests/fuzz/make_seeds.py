#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_inflate: small streams of every framing,
level and strategy made by CPython's zlib, into the directory given."""
import os, random, sys, zlib

def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(1)
    payloads = [b'', b'a', bytes(300), b'abcabcabd' * 40, rng.randbytes(200),
                bytes(rng.choice(b'abc') for _ in range(2000)), b'The quick brown fox. ' * 30]
    strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
    n = 0
    for pi, data in enumerate(payloads):
        for level in (0, 1, 6, 9):
            for wbits in (15, -15, 31):
                c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategies[(pi + level) % 5])
                with open(os.path.join(out, 'seed%03d' % n), 'wb') as f:
                    f.write(c.compress(data) + c.flush())
                n += 1
    print(n, 'seeds')

main()
