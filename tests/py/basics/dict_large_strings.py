# Large dicts and sets of string keys: every operation on tables big enough for long
# probes, keys met both as interned names and as built strings, other key kinds mixed in.
class S(str):
    pass


def check(d, ref, what):
    assert len(d) == len(ref), (what, len(d), len(ref))
    for k, v in ref.items():
        assert d[k] == v, (what, k)
    assert sorted(d, key=repr) == sorted(ref, key=repr), what
    assert sorted(d.items(), key=repr) == sorted(ref.items(), key=repr), what


keys = ["key%d" % i for i in range(3000)]
d = {}
ref = {}
for i, k in enumerate(keys):
    d[k] = i
    ref[k] = i
check(d, ref, "build")
print(len(d), "key17" in d, "nokey" in d, d.get("key2999"), d.get("key3000", -1))

for k in keys[::3]:
    del d[k]
    del ref[k]
check(d, ref, "delete")
for k in keys[::6]:
    d[k] = d.get(k, 0) + 1  # re-adds into deleted slots
    ref[k] = ref.get(k, 0) + 1
check(d, ref, "re-add")

# names that are interned elsewhere in the program, met as built strings
names = ["app" + "end", "le" + "n", "pri" + "nt", "ke" + "ys"]
for n in names:
    d[n] = n
    ref[n] = n
check(d, ref, "names")
print(d["append"], d["".join(["l", "e", "n"])])

# popitem, pop, setdefault, copy, update
for _ in range(100):
    k, v = d.popitem()
    assert ref.pop(k) == v
check(d, ref, "popitem")
d["fresh"] = 1
print(d.pop("fresh"), d.pop("fresh", "gone"))
print(d.setdefault("fresh", 5), d.setdefault("fresh", 6))
ref["fresh"] = 5
c = d.copy()
check(c, ref, "copy")
c["extra"] = 1
print("extra" in d, "extra" in c)
c.update({k: 0 for k in keys[:500]})
assert all(c[k] == 0 for k in keys[:500])

# a str subclass finds and removes an equal string key
d["key2"] = 2
print(d.pop(S("key2")), "key2" in d)
ref.pop("key2", None)
check(d, ref, "subclass")

# another kind of key joins, then leaves
d[7] = "seven"
ref[7] = "seven"
d[(1, 2)] = "pair"
ref[(1, 2)] = "pair"
check(d, ref, "mixed")
del d[7], d[(1, 2)]
del ref[7], ref[(1, 2)]
for k in keys:
    d[k + "x"] = 1
    ref[k + "x"] = 1
check(d, ref, "after mixed")

d.clear()
print(len(d), d.get("key5"))
for k in keys[:1000]:
    d[k] = 2
print(len(d), sum(d.values()))

# sets
s = set(keys)
t = set(keys[::2])
print(len(s), len(t), len(s & t), len(s - t), len(s | {"zz"}), "key10" in t, "key11" in t)
for k in keys[:1500]:
    s.discard(k)
print(len(s), "key1" in s, "key2999" in s)
s.add(S("key1"))
print("key1" in s, len(s))
s.remove("key1")
print("key1" in s, len(s))
while len(t) > 10:
    t.pop()
print(len(t))
f = frozenset(keys[:2000])
print(len(f), "key1999" in f, "key2000" in f)
u = set(keys[:800])
u.symmetric_difference_update(keys[400:1200])
print(len(u), "key0" in u, "key500" in u, "key1000" in u)
