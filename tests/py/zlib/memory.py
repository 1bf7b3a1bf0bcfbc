# tw-args: --heap 300000
# Output larger than the heap can grow to: MemoryError, not a crash, and the
# heap is usable afterwards.
import zlib

# Raw DEFLATE, one fixed-code block: a zero byte, then matches of 258 bytes at
# distance 1 (13 bits each, so every 13 bytes repeat after the first), then
# the end of the block: 2064 output bytes per 13 input bytes.
pattern = bytes.fromhex('1805a360148c8251300a46c128')
small = b'\x63' + pattern * 4 + b'\x00\x00'
print(len(zlib.decompress(small, -15)), set(zlib.decompress(small, -15)))
bomb = b'\x63' + pattern * 40000 + b'\x00\x00'
try:
    zlib.decompress(bomb, -15)
    print('decompressed')
except MemoryError:
    print('MemoryError')
bomb = None
for i in range(3):
    print(len(zlib.decompress(small, -15)))
