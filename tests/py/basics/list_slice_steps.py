# List slices with every kind of step, including steps past the machine range of a length.
a = list(range(20))
for s in [None, 1, 2, 3, 7, 19, 20, 100, -1, -2, -3, -19, -20, -100, 2**31-1, -2**31+1]:
    for i in [None, 0, 5, -5, 19, 25, -25]:
        for j in [None, 0, 5, -5, 19, 25, -25]:
            r = a[i:j:s]
            assert r == list(range(20))[i:j:s] and len(r) == len(a[i:j:s])
            print(s, i, j, r) if (i, j) == (None, None) else None
