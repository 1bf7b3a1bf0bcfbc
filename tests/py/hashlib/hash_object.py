# The hash object: known digests, digest() leaves the running hash alone,
# update() accepts any readable buffer, and unsupported names are refused.
import hashlib

h = hashlib.new("sha256", b"abc")
print(h.digest().hex())
print(h.digest() == h.digest(), h.digest_size, type(h.digest()).__name__)
h.update(b"def")
print(h.digest() == hashlib.new("sha256", b"abcdef").digest())

s = hashlib.new("sha1")
print(s.digest_size, s.digest().hex())
s.update(bytearray(b"ab"))
s.update(memoryview(b"c"))
print(s.digest().hex())
print(hashlib.new("sha1", data=b"abc").digest() == s.digest())
print(hashlib.new("sha256", None).digest() == hashlib.new("sha256").digest())

# Exactly the two names, byte for byte.
for name in ("md5", "SHA256", "sha-256", "sha256 ", ""):
    try:
        hashlib.new(name)
        print(name, "accepted")
    except ValueError:
        print(repr(name), "ValueError")

for bad in (lambda: hashlib.new("sha1", 5), lambda: s.update(None)):
    try:
        bad()
        print("accepted")
    except TypeError:
        print("TypeError")
