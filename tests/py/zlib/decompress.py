# zlib.decompress: the three framings chosen by wbits, growing output, and the
# errors of bad headers, bad checksums and cut streams (ValueError with the
# engine's negative status).
import zlib

zeros = b'x\x9cc`\x18\x05\xa3`\x14\x0cw\x00\x00\x03\xe8\x00\x01'  # 1000 zero bytes
out = zlib.decompress(zeros)
print(type(out).__name__, len(out), out == bytearray(1000))

raw = b'\xcbH\xcd\xc9\xc9W\xc8@\x90\x00'
gz = b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03K\xaf\xca,PHI,I\x04\x00\x17r\xe1\xbb\t\x00\x00\x00'
stored = b"x\x01\x01\x03\x00\xfc\xffabc\x02M\x01'"
print(zlib.decompress(raw, -15), zlib.decompress(raw, -9), zlib.decompress(raw, -1))
print(zlib.decompress(gz, 31), zlib.decompress(gz, 16), zlib.decompress(gz, wbits=47))
print(zlib.decompress(stored), zlib.decompress(stored, 15), zlib.decompress(stored, 9))
print(zlib.decompress(b'x\x9c\x03\x00\x00\x00\x00\x01'))
# Any readable buffer; bytes after the end of the stream are ignored.
print(zlib.decompress(bytearray(stored)), zlib.decompress(memoryview(stored + b'tail')))

def error(data, wbits=0):
    try:
        print('accepted', zlib.decompress(data, wbits))
    except ValueError as e:
        code = e.args[0]
        print('ValueError', code)

error(zeros[:-1] + b'\x02')        # Adler-32 mismatch
error(gz[:-4] + b'\x0a' + gz[-3:], 31)  # length mismatch in the gzip trailer
error(zeros[:10])                  # cut inside the data
error(zeros[:-2])                  # cut inside the trailer
error(b'')
error(raw, 0)                      # raw data where a zlib header is expected
error(zeros, 31)                   # zlib data where a gzip header is expected
error(b'\x78\x9d' + zeros[2:])     # header check bits wrong
error(b'\x07\x00', -15)            # block type 3
error(b'\x01\x03\x00\xfc\xfe', -15)  # stored length and its complement disagree

for bad in (None, 12, 'text'):
    try:
        zlib.decompress(bad)
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
