# Dict and set churn with string keys on large tables (thousands of keys).
N = 60  # rounds
KEYS = 6000  # keys in one dict: string hashes are 8 bits, so probes grow with size


def run(n):
    keys = ["key%d" % i for i in range(n)]
    d = {}
    for i, k in enumerate(keys):
        d[k] = i
    hits = 0
    for k in keys:
        if k in d:
            hits += d[k] & 7
    for i in range(0, n, 3):
        del d[keys[i]]
    for i in range(0, n, 5):
        d[keys[i]] = d.get(keys[i], 0) + 1
    seen = set()
    dup = 0
    for k in keys:
        w = k[:5]
        if w in seen:
            dup += 1
        else:
            seen.add(w)
    counts = {}
    for k in keys:
        c = k[-1]
        counts[c] = counts.get(c, 0) + 1
    inter = len(set(keys[::2]) & set(keys[::3]))
    total = 0
    for k, v in d.items():
        total += v
    return hits, len(d), total, dup, len(seen), sorted(counts.items())[0], inter


acc = None
for r in range(N):
    res = run(KEYS + r % 7)
    acc = res if acc is None else tuple([a + b if not isinstance(a, tuple) else a for a, b in zip(acc, res)])
print(acc)
