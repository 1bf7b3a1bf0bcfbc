# unpack: every format, including those pack never writes, from bytes another
# encoder produced; malformed and truncated input.
import io
import msgpack


def unpacked(h, ext_hook=None, use_list=True):
    return msgpack.unpack(io.BytesIO(bytes.fromhex(h)), ext_hook=ext_hook, use_list=use_list)


blobs = [
    "00", "7f", "e0", "ff", "ccc8", "cdea60", "ceee6b2800", "cfffffffffffffffff", "cf0000010000000000",
    "d09c", "d18ad0", "d280000000", "d27fffffff", "d38000000000000000", "d3ffffffffffffffff",
    "ca3fc00000", "cb3ff8000000000000", "cb3fb999999999999a", "cb7ff0000000000000", "cb7ff8000000000001",
    "a668c3a96c6c6f", "d903616263", "da0003616263", "db00000003616263", "a0",
    "c40362696e", "c50003616263", "c600000003616263", "c400",
    "9301a374776f92cb4008000000000000c0", "dc0002c0c3", "dd00000002c2c3", "90",
    "81a16b81a16e92c3c2", "de000101c0", "df0000000102c0", "80",
    "c0", "c2", "c3",
    "da012c" + "74" * 300, "c5012c" + "62" * 300,
    "dc0014" + "".join(["%02x" % i for i in range(20)]),
    "de0014" + "".join(["%02x%02x" % (i, i) for i in range(20)]),
]
for h in blobs:
    v = unpacked(h)
    if isinstance(v, (str, bytes)) and len(v) > 20:
        print(type(v).__name__, len(v), v[:3])
    else:
        print(type(v).__name__, v)

print(unpacked("920192c0c0", use_list=False), unpacked("81a1619101", use_list=False))

# Extension values: ExtType by default, or the hook's result.
for h in ["d40161", "d5026162", "c7032a78797a", "c80003077a7a7a", "c9000000010b71", "d6ff00000001", "c70009"]:
    e = unpacked(h)
    print(type(e).__name__, e.code, e.data)
print(unpacked("d40161", ext_hook=lambda code, data: (code, data)))
e = msgpack.ExtType(5, b"x")
e.data = "anything"
e.code = 0
e.code = 127
print(e.code, e.data)
for bad in [-1, 128]:
    try:
        e.code = bad
    except AttributeError:
        print("AttributeError", bad)
for bad in [-1, 128]:
    try:
        msgpack.ExtType(bad, b"")
    except ValueError:
        print("ValueError", bad)
try:
    unpacked("c0", ext_hook=5)
except ValueError:
    print("ValueError ext_hook")

# Round trip through our own encoder.
values = [0, -1, 1000, -1000, 1 << 29, "text", b"\x00\xff", [1, [2, [3]]], {"a": [1, {"b": None}]}, 2.5, True]
b = io.BytesIO()
for v in values:
    msgpack.pack(v, b)
b.seek(0)
print([msgpack.unpack(b) for _ in values] == values)
try:
    msgpack.unpack(b)
except EOFError:
    print("EOFError at end")

# Malformed input: the reserved byte, invalid text, and truncation anywhere.
bad = ["c1", "a2c3", "d901ff", "91c1", "81c0c1"]
trunc = ["", "cc", "cd00", "cfffff", "a3616263"[:-2], "d9", "d903", "da00", "db000000ff61", "c4ff00",
         "c6ffffffff", "dbffffffff", "ddffffffff", "dfffffffff", "93010203"[:-2], "8201", "d4", "d401",
         "c7ff01", "c9ffffffff07"]
for h in bad + trunc:
    try:
        print("no error", h, unpacked(h))
    except EOFError:
        print("EOFError", h)
    except ValueError as ex:
        print(type(ex).__name__, h)

# Nesting deeper than the stack allows is an error, not a crash.
try:
    unpacked("91" * 100000 + "c0")
except RuntimeError:
    print("RuntimeError deep")
try:
    packed = [[]]
    for _ in range(100000):
        packed = [packed]
    msgpack.pack(packed, io.BytesIO())
except RuntimeError:
    print("RuntimeError deep pack")
