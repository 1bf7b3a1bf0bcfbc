# Integer <-> bytes conversion and bit lengths.
print((255).to_bytes(1, "little"), (1).to_bytes(4, "big"), (-1).to_bytes(2, "big", signed=True))
print((2 ** 64 - 1).to_bytes(8, "little"), (-(2 ** 63)).to_bytes(8, "big", signed=True))
print(int.from_bytes(b"\x01\x00", "little"), int.from_bytes(b"\x01\x00", "big"))
print(int.from_bytes(b"\x01\x02\x03\x04\x05\x06\x07\x08\x09", "big"))
print((0).bit_length(), (-2 ** 30).bit_length(), (2 ** 100).bit_length(), (-1).bit_length())
for args in ((256, 1, "big"), (-1, 2, "big"), (128, 1, "little")):
    try:
        args[0].to_bytes(args[1], args[2])
        print(args, "fits")
    except OverflowError:
        print(args, "OverflowError")
try:
    (1).to_bytes(1, "middle")
except ValueError:
    print("ValueError")
