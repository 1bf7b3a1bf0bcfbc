# map, zip, filter, enumerate, reversed, iter with a sentinel, next with a default.

print(list(map(abs, [-1, 2, -3])), list(map(lambda a, b: a * b, [1, 2, 3], [4, 5])))
print(list(map(str, range(3))), list(map(pow, [2, 3], [3, 2])))
print(list(zip()), list(zip([1, 2, 3])), list(zip("ab", [1, 2, 3], (True, False))))
print(sorted(dict(zip(["x", "y"], [1, 2])).items()), list(zip(*[(1, 2), (3, 4)])))
print(list(filter(None, [0, 1, "", "a", None, [], [0]])), list(filter(lambda x: x % 3 == 0, range(10))))
print(list(enumerate("abc")), list(enumerate([10, 20], 5)), list(enumerate(iterable=[1], start=-1)))
print(list(reversed([1, 2, 3])), list(reversed("abc")), list(reversed(range(4))), list(reversed((1,))))
print(list(reversed([])), "".join(reversed("xyz")))

class Rev:
    def __reversed__(self):
        return iter([3, 2, 1])
print(list(reversed(Rev())))

class Indexed:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        return i * i
print(list(reversed(Indexed())))

for bad in [lambda: reversed(5), lambda: map(abs), lambda: filter(None), lambda: zip(5), lambda: enumerate(3)]:
    try:
        bad()
        print("no error")
    except TypeError:
        print("TypeError")

# The iterators are their own iterators and can be resumed.
m = map(lambda x: x + 1, [1, 2, 3])
print(next(m), list(m), list(m))
z = zip([1, 2], [3, 4])
print(iter(z) is z, next(z), next(z), next(z, "end"))
e = enumerate(["a", "b"])
print(next(e), next(e), next(e, None))

# An exception inside the mapped function propagates.
def boom(x):
    if x == 2:
        raise ValueError("two")
    return x
try:
    print(list(map(boom, [1, 2, 3])))
except ValueError as exc:
    print("ValueError", exc)

# iter(callable, sentinel)
state = [0]
def counter():
    state[0] += 1
    return state[0]
print(list(iter(counter, 4)))
it = iter(counter, 7)
print(next(it), next(it), next(it, "stop"), next(it, "stop"))
try:
    iter(5, 1)
except TypeError:
    print("TypeError: not callable")

# next
it = iter([1])
print(next(it), next(it, "default"))
try:
    next(it)
except StopIteration:
    print("StopIteration")
try:
    next([1, 2])
except TypeError:
    print("TypeError: not an iterator")

# all, any, sum, sorted, min, max
print(all([]), all([1, 1]), all([1, 0]), any([]), any([0, 0, 3]), any([x > 2 for x in [1, 3]]))
print(sum([]), sum([1, 2, 3]), sum([1, 2], 10), sum([[1], [2]], []), sum([0.5, 0.25]), sum(range(101)))
print(sorted([3, 1, 2]), sorted("bca"), sorted([3, 1, 2], reverse=True), sorted(["bb", "a", "ccc"], key=len))
print(sorted({"b": 1, "a": 2}), sorted([(1, "b"), (1, "a"), (0, "z")]))
try:
    sorted([1], None)
except TypeError:
    print("TypeError: sorted takes keywords")
print(max([1, 5, 3]), max(1, 5, 3), max("abc"), max([], default=7), max([-3, 2], key=abs), max(["a", "bb"], key=len))
print(min([4, 2, 8]), min(4, 2, 8), min([], default=None), min([-3, 2], key=abs), min("zyx"))
print(max([1, 1.0]), max([1.0, 1]), min([1, True]), max([(1, "a"), (1, "b")]))
print(max([2, 3, 1], key=lambda x: -x), max(["apple", "fig", "kiwi"], key=len))
for bad in [lambda: max([]), lambda: min([]), lambda: max(), lambda: max(1)]:
    try:
        bad()
        print("no error")
    except (ValueError, TypeError) as exc:
        print(type(exc).__name__)
