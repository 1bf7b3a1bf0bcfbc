# aesio.AES: the FIPS-197 example vectors, chaining across calls, the CTR
# per-call counter block, rekeying, the mode property and the argument errors.
import aesio

print(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)

plain = bytes.fromhex('00112233445566778899aabbccddeeff')
for n in (16, 24, 32):
    cipher = aesio.AES(bytes(range(n)))
    out = bytearray(16)
    cipher.encrypt_into(plain, out)
    back = bytearray(16)
    cipher.decrypt_into(out, back)
    print(n, out.hex(), back == plain)

key = bytes(range(16, 32))
iv = bytes(range(100, 116))
data = bytes(range(32))

# CBC: two calls of one block give what one call of two blocks gives.
one = bytearray(32)
aesio.AES(key, aesio.MODE_CBC, iv).encrypt_into(data, one)
c = aesio.AES(key, aesio.MODE_CBC, iv)
two = bytearray(32)
c.encrypt_into(data[:16], memoryview(two)[:16])
c.encrypt_into(data[16:], memoryview(two)[16:])
print(one == two, one.hex())
d = aesio.AES(key, aesio.MODE_CBC, iv)
back = bytearray(32)
d.decrypt_into(one, back)
print(back == data)

# CTR: a 10-byte call then a 6-byte call; the second call starts the next
# counter block, so only the first 10 bytes agree with one 16-byte call.
whole = bytearray(16)
aesio.AES(key, aesio.MODE_CTR, iv).encrypt_into(data[:16], whole)
c = aesio.AES(key, aesio.MODE_CTR, iv)
a, b = bytearray(10), bytearray(6)
c.encrypt_into(data[:10], a)
c.encrypt_into(data[10:16], b)
print(whole[:10] == a, whole[10:] == b)
# Decrypting with the same call lengths gives the message back.
c = aesio.AES(key, aesio.MODE_CTR, iv)
a2, b2 = bytearray(10), bytearray(6)
c.decrypt_into(a, a2)
c.decrypt_into(b, b2)
print(a2 + b2 == data[:16], whole.hex())

# In place: the source may be the destination.
buf = bytearray(data)
aesio.AES(key, aesio.MODE_CBC, iv).encrypt_into(buf, buf)
print(buf == one)

# rekey keeps the mode and resets the chain (no IV: zeros).
c = aesio.AES(bytes(16), aesio.MODE_CBC, iv)
c.rekey(key)
x = bytearray(16)
c.encrypt_into(data[:16], x)
y = bytearray(16)
aesio.AES(key, aesio.MODE_CBC, bytes(16)).encrypt_into(data[:16], y)
print(c.mode, x == y)
c.rekey(key, IV=iv)
c.encrypt_into(data[:16], x)
print(x == one[:16])

# The mode property; ECB when not given.
c = aesio.AES(key)
print(c.mode)
c.mode = aesio.MODE_CTR
print(c.mode)
c = aesio.AES(key, mode=aesio.MODE_CTR, IV=iv, counter=5, segment_size=128)
print(c.mode)

def fails(f):
    try:
        f()
        print('accepted')
    except Exception as e:
        print(type(e).__name__, e)

ecb = aesio.AES(key)
cbc = aesio.AES(key, aesio.MODE_CBC, iv)
fails(lambda: ecb.encrypt_into(bytes(32), bytearray(32)))   # ECB: one block per call
fails(lambda: ecb.decrypt_into(bytes(8), bytearray(8)))
fails(lambda: cbc.encrypt_into(bytes(24), bytearray(24)))   # CBC: whole blocks
fails(lambda: cbc.encrypt_into(bytes(16), bytearray(32)))   # lengths differ
fails(lambda: cbc.encrypt_into(bytes(16), bytes(16)))       # destination not writable
fails(lambda: aesio.AES(bytes(20)))
fails(lambda: aesio.AES(bytes(0)))
fails(lambda: aesio.AES(bytes(16), 3))
fails(lambda: aesio.AES(bytes(16), aesio.MODE_CBC, bytes(15)))
fails(lambda: cbc.rekey(bytes(17)))
fails(lambda: cbc.rekey(bytes(16), bytes(17)))
def set_mode():
    ecb.mode = 3
fails(set_mode)
print(ecb.mode)
fails(lambda: aesio.AES(5))
