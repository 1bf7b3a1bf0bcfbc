# Assignment and deletion targets whose object is reached through method calls:
# the calls run once each, in order, with their arguments, before the store.
log = []


class Box:
    def __init__(self, name):
        self.name = name
        self.items = {}
        self.count = 0

    def me(self, *args, **kw):
        log.append((self.name, args, sorted(kw.items())))
        return self

    def child(self, name):
        log.append(("child", name))
        return Box(name)


b = Box("b")
b.me().count = 1
b.me(1, 2).count += 5
b.me(k=3).items["x"] = 1
b.me(*[4, 5], **{"z": 6}).items["y"] = 2
del b.me().items["x"]
c = b.child("c")
c.me().me(7).count = 9
b.me().items[b.me(8).name] = b.me().count
print(b.count, c.count, sorted(b.items.items()))
for entry in log:
    print(entry)

b.me().tmp = 1
del b.me().tmp
print(hasattr(b, "tmp"))
try:
    del b.me().tmp
except AttributeError:
    print("AttributeError")


class NoSuch:
    pass


try:
    NoSuch().missing().x = 1
except AttributeError:
    print("AttributeError on the call")
