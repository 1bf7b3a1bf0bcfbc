# Assignments from a tuple display to a target list: swaps and rotations of locals,
# globals, attributes and items, targets that overlap their sources, nested and
# starred targets, and counts that do not match.
a, b = 1, 2
a, b = b, a
print(a, b)
def rot(x, y, z, w):
    x, y, z, w = y, z, w, x
    return x, y, z, w
print(rot(1, 2, 3, 4))

class P:
    pass
p = P()
p.u, p.v = "u", "v"
p.u, p.v = p.v, p.u
l = [10, 20, 30]
l[0], l[2] = l[2], l[0]
i = 0
i, l[i] = 1, 99  # the index is read after i is stored
print(p.u, p.v, l, i)

def f(n):
    return n * 2
x, y, z = f(1), f(2), f(3)
(x, y), z = (z, y), x
print(x, y, z)
first, *rest = 1, 2, 3
print(first, rest)
for bad in ("a, b = 1, 2, 3", "a, b, c = 1, 2"):
    try:
        exec(bad)
    except ValueError:
        print("ValueError")
# a long target list (its count needs two bytes)
g = {"v%d" % k: k for k in range(130)}
exec(", ".join("v%d" % k for k in range(130)) + " = " + ", ".join("v%d" % (129 - k) for k in range(130)), g)
print(g["v0"], g["v1"], g["v129"])
v = [0] * 3
v[0], v[1], v[2] = v[2] + 1, v[0] + 2, v[1] + 3
print(v)
() = ()
[] = []
(w,) = (7,)
print(w)
