# load from any object with readinto: refills in small pieces, None is a
# would-block error, a count beyond the buffer is never trusted.
import json


class Source:
    def __init__(self, text, chunk):
        self.data = text.encode()
        self.chunk = chunk
        self.calls = 0

    def readinto(self, buf):
        self.calls += 1
        n = min(len(buf), self.chunk, len(self.data))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


for chunk in [1, 7, 64, 1000]:
    s = Source('{"a": [1, 2.5, "' + "x" * 100 + '", {"b": null}]} tail', chunk)
    v = json.load(s)
    print(chunk, v["a"][0], v["a"][1], len(v["a"][2]), v["a"][3], s.data)

s = Source("[1, 2", 3)
try:
    json.load(s)
except ValueError:
    print("ValueError at end of input")


class Blocking:
    def readinto(self, buf):
        return None


try:
    json.load(Blocking())
except OSError as e:
    print("OSError", e.errno)


class Liar:
    def readinto(self, buf):
        return 1000


try:
    json.load(Liar())
except ValueError:
    print("ValueError from an overlong count")


class Keeper:
    # Keeps the buffer it was given and writes into it after load returned.
    kept = None

    def readinto(self, buf):
        Keeper.kept = buf
        buf[0:1] = b"7"
        buf[1:2] = b" "
        return 2


print(json.load(Keeper()))
Keeper.kept[0:4] = b"late"
print(bytes(Keeper.kept[:4]))
