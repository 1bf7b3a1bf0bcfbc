# pack: the exact encoding chosen for each kind of value.
import io
import msgpack


def packed(v, default=None):
    b = io.BytesIO()
    msgpack.pack(v, b, default=default)
    return b.getvalue().hex()


cases = [
    0, 1, 127, 128, 255, 256, -1, -31, -32, -33, -128, -129, 32767, 32768, -32768, -32769,
    70000, -70000, 1073741823, -1073741824,
    "", "a", "x" * 31, "x" * 32, "x" * 255, "y" * 256, "caf\u00e9",
    b"", b"\x00\x01",
    [], [1, [2, []]], (1, 2), list(range(15)), list(range(16)),
    {}, {"a": 1},
    None, False, True,
    1.5, -0.25, 0.0,
    msgpack.ExtType(1, b"a"), msgpack.ExtType(2, b"ab"), msgpack.ExtType(3, b"abc"),
    msgpack.ExtType(4, b"abcd"), msgpack.ExtType(5, b"x" * 8), msgpack.ExtType(6, b"x" * 16),
    msgpack.ExtType(127, b""), msgpack.ExtType(7, b"x" * 300),
]
for c in cases:
    h = packed(c)
    print(h if len(h) <= 72 else h[:72] + "... %d" % (len(h) // 2))

# Long collections take 16-bit headers.
print(packed(list(range(70000)))[:10], packed("z" * 70000)[:10], packed(b"z" * 70000)[:10])
print(packed({i: None for i in range(16)})[:6])

# Values without an encoding: a default converts them; its result is packed with no default.
big = 1 << 40
for v in [big, object(), {1, 2}]:
    try:
        packed(v)
    except ValueError:
        print("ValueError", type(v).__name__)
print(packed(big, default=lambda o: str(o)))
print(packed([1, {2}], default=lambda o: sorted(o)))
try:
    packed({1}, default=lambda o: {o.pop()})
except ValueError:
    print("ValueError from default result")


class Box:
    def conv(self, o):
        return "box"


print(packed(Box(), default=Box().conv))
for bad in [5, Box, "f"]:
    try:
        packed(1, default=bad)
    except ValueError:
        print("ValueError default", type(bad).__name__)

try:
    msgpack.pack(1, 5)
except OSError:
    print("OSError stream")
