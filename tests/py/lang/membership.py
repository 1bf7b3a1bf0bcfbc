# Membership tests on the built-in containers and on subclasses that answer
# themselves: hits and misses of every key kind, equal keys of other types, keys that
# cannot be hashed, and containers that are not there.
s = {1, "a", (2, 3), 4.5, None, 2**40}
f = frozenset(s)
d = {1: "x", "a": 2, (2, 3): 3, 2**40: 4}
for c in (s, f, d):
    print([k in c for k in (1, 1.0, True, "a", "b", (2, 3), (3, 2), 4.5, None, 2**40, 2**40 + 1)],
          [k not in c for k in (0, "a")])
for c in (s, f, d):
    try:
        [1] in c
    except TypeError:
        print("TypeError", type(c).__name__)

class Evens(set):
    def __contains__(self, x):
        return x % 2 == 0
class Keys(dict):
    def __contains__(self, x):
        return x == "magic"
print(4 in Evens(), 3 in Evens({3}), "magic" in Keys(), "a" in Keys(a=1))
print(2 in [1, 2], "b" in "abc", 3 in range(5), 1 in (1,))
try:
    1 in 5
except TypeError:
    print("TypeError int")
