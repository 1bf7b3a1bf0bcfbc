# Sorting: keys, reverse, errors, lists changed while sorting
# differs: sorting is not stable, so items with equal keys may come out in another order
words = ['pear', 'fig', 'apple', 'kiwi', 'banana', 'date', 'plum', 'cherry']
print(sorted(words))
print(sorted(words, reverse=True))
print(sorted(words, key=len))
print(sorted(words, key=len, reverse=True))
print(sorted(words, key=lambda w: (len(w), w)))
print(sorted(words, key=lambda w: w[-1]))
nums = [5, -3, 2, -8, 0, 7, -1, 4, 4, 2]
print(sorted(nums), sorted(nums, key=abs), sorted(nums, reverse=True))
l = list(range(20, 0, -1))
l.sort()
print(l == list(range(1, 21)))
l.sort(key=lambda x: -x)
print(l[:5])
l.sort(reverse=True)
print(l[:5])
print(sorted([3.5, 1, 2.25, -0.5]), sorted([(2, 'b'), (1, 'z'), (2, 'a')]), sorted('sorting'))
print(sorted({3: 'c', 1: 'a', 2: 'b'}), sorted({3: 'c', 1: 'a', 2: 'b'}.items()))
recs = [{'n': 'x', 'v': 3}, {'n': 'y', 'v': 1}, {'n': 'z', 'v': 2}]
print([r['n'] for r in sorted(recs, key=lambda r: r['v'])])
class P:
    def __init__(self, v):
        self.v = v
    def __lt__(self, other):
        return self.v < other.v
    def __repr__(self):
        return 'P(%d)' % self.v
print(sorted([P(3), P(1), P(2)]), max([P(3), P(1), P(9)], key=lambda p: p.v))
for bad in ([1, 'a'], [None, None], [1j, 2j]):
    try:
        sorted(bad)
        print('sorted', bad)
    except TypeError:
        print('TypeError')
try:
    sorted([1, 2], 1)
except TypeError:
    print('TypeError positional')
def key_that_fails(x):
    if x == 3:
        raise KeyError(x)
    return x
try:
    sorted([1, 5, 3, 2], key=key_that_fails)
except KeyError as e:
    print('KeyError', e)
victim = [3, 1, 2, 5, 4]
def meddle(x):
    victim.append(x)
    return x
try:
    victim.sort(key=meddle)
    print('no error')
except ValueError:
    print('ValueError', sorted(victim))
print(sorted(range(5), key=lambda x: x % 2 == 0))
# many small lists of repeated values, and inputs already in order, reversed or all equal
seed = 12345
def rnd(lo, hi):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    return lo + seed % (hi - lo + 1)
ok = True
for n in range(40):
    for trial in range(4):
        l = [rnd(-9, 9) for _ in range(n)]
        s = sorted(l)
        if any(s[i] > s[i + 1] for i in range(n - 1)) or sorted(l, reverse=True) != s[::-1] or sorted(l, key=lambda v: -v) != s[::-1]:
            ok = False
            print('bad', l)
print(ok)
print(sorted(range(500)) == list(range(500)), sorted(range(500, 0, -1)) == list(range(1, 501)), sorted([3] * 500) == [3] * 500)
