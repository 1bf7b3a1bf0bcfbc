#!/usr/bin/env python3
"""zlib.decompress against CPython's zlib: streams of every level, strategy,
window and framing over random, repetitive and text data, then truncated and
corrupted copies of them. A stream CPython rejects must raise ValueError with a
negative code; one it accepts must give the same bytes."""
import gzip, hashlib, random, struct, sys, zlib
import oraclelib

PROGRAM = r'''
import zlib, hashlib
while True:
    try:
        line = input()
    except EOFError:
        break
    wbits, data = line.split(' ')
    try:
        out = zlib.decompress(bytes.fromhex(data), int(wbits))
        print('R', len(out), hashlib.new('sha1', out).digest().hex())
    except ValueError as e:
        code = e.args[0]
        print('R', 'E' if isinstance(code, int) and code < 0 else 'bad code %r' % (code,))
'''

def expect(wbits, stream):
    # CPython decides; the wbits it is given keeps the same framing.
    try:
        out = zlib.decompress(stream, wbits)
    except zlib.error:
        return 'E'
    return '%d %s' % (len(out), hashlib.sha1(out).hexdigest())

def payloads(rng):
    text = b'The quick brown fox jumps over the lazy dog. ' * 50
    yield b''
    yield b'a'
    yield bytes(1000)
    yield bytes(rng.getrandbits(8) for _ in range(300))
    yield bytes(rng.getrandbits(8) for _ in range(70000))  # more than one stored block
    yield text
    yield bytes(rng.choice(b'ab') for _ in range(20000))
    yield bytes((i * i) & 0xFF for i in range(60000))
    yield b''.join(rng.choice([b'abc', b'xyzzy', b'\x00\xff', text[:rng.randrange(200)]])
                   for _ in range(3000))

def gzip_member(data, flags, rng):
    # A gzip member with the optional header fields the flags ask for.
    head = bytearray(b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', 12345) + b'\x00\x03')
    if flags & 4:
        extra = bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 40)))
        head += struct.pack('<H', len(extra)) + extra
    if flags & 8:
        head += b'name.txt\x00'
    if flags & 16:
        head += b'a comment\x00'
    if flags & 2:
        head += struct.pack('<H', zlib.crc32(head) & 0xFFFF)
    raw = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = raw.compress(data) + raw.flush()
    return bytes(head) + body + struct.pack('<II', zlib.crc32(data), len(data) & 0xFFFFFFFF)

def main():
    a = oraclelib.args()
    rng = random.Random(a.seed)
    cases = []  # (name, our wbits, cpython wbits, stream)
    strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
    for pi, data in enumerate(payloads(rng)):
        # every level for the small payloads, a few for the large ones
        for level in range(-1, 10) if len(data) < 30000 else (0, 1, 9):
            strategy = strategies[(pi + level) % len(strategies)]
            window = 9 + (pi + level) % 7
            framing = (pi + level) % 3
            if framing == 0:
                wb, ours, theirs = window, 0, 15
            elif framing == 1:
                wb, ours, theirs = -window, -15, -15
            else:
                wb, ours, theirs = 16 + window, 31, 31
            c = zlib.compressobj(level, zlib.DEFLATED, wb, 1 + (level + 9) % 9, strategy)
            stream = c.compress(data) + c.flush()
            cases.append(('p%d l%d s%d wb%d' % (pi, level, strategy, wb), ours, theirs, stream))
        cases.append(('p%d gzip module' % pi, 31, 31, gzip.compress(data, mtime=0)))
        cases.append(('p%d zlib plus trailing bytes' % pi, 15, 15, zlib.compress(data) + b'junk'))
    sample = b'header fields ' * 40
    for flags in (0, 2, 4, 8, 16, 30):
        cases.append(('gzip flags %d' % flags, 31, 31, gzip_member(sample, flags, rng)))
    cases.append(('gzip reserved flag', 31, 31, gzip_member(sample, 0x20, rng)))
    cases.append(('zlib preset dictionary', 15, 15, bytes([0x78, 0xBB]) + zlib.compress(b'x')[2:]))
    cases.append(('zlib method 7', 15, 15, bytes([0x77, 0x01 + 0]) + zlib.compress(b'x')[2:]))
    cases.append(('empty input zlib', 15, 15, b''))
    cases.append(('empty input raw', -15, -15, b''))
    cases.append(('block type 3', -15, -15, b'\x07\x00'))
    # Corrupted and truncated copies of a few streams of each framing.
    base = [c for c in cases if len(c[3]) > 20][::4]
    for name, ours, theirs, stream in base:
        for cut in sorted({1, 2, 5, len(stream) // 2, len(stream) - 5, len(stream) - 1}):
            if 0 < cut < len(stream):
                cases.append((name + ' cut %d' % cut, ours, theirs, stream[:cut]))
        for _ in range(6):
            b = bytearray(stream)
            pos = rng.randrange(len(b))
            b[pos] ^= 1 << rng.randrange(8)
            cases.append((name + ' flip %d' % pos, ours, theirs, bytes(b)))
        b = bytearray(stream)
        for _ in range(4):
            b[rng.randrange(len(b))] = rng.getrandbits(8)
        cases.append((name + ' scrambled', ours, theirs, bytes(b)))
    # Raw streams of random bytes: mostly invalid, sometimes decodable.
    for i in range(200):
        junk = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 64)))
        cases.append(('random raw %d' % i, -15, -15, junk))
    want = [expect(t, s) for _, _, t, s in cases]
    got = oraclelib.run(a.tarnwick, PROGRAM, ['%d %s' % (o, s.hex()) for _, o, _, s in cases],
                        extra_args=['--heap', '4000000'])
    sys.exit(oraclelib.compare([c[0] for c in cases], got, want))

main()
