# Instance members read and written as attributes while the member table changes:
# growth past a small table, deletions, names made at run time, members that shadow
# class attributes and then disappear, and reads through __dict__ and getattr.
class C:
    shared = "class"
    def __init__(self, n):
        for i in range(n):
            setattr(self, "m%d" % i, i)

for n in (1, 5, 16, 17, 40):
    o = C(n)
    print(n, o.m0, getattr(o, "m%d" % (n - 1)), o.shared)
    o.m0 = "again"
    o.shared = "mine"
    print(o.m0, o.shared, C.shared, len(o.__dict__))
    del o.shared
    print(o.shared)
    del o.m0
    try:
        o.m0
    except AttributeError:
        print("gone")
    o.m0 = 0
    print(o.m0, sorted(o.__dict__)[:3])

o = C(3)
name = "".join(["dy", "namic"])  # not interned when made
setattr(o, name, 1)
print(o.dynamic, getattr(o, name))
o.dynamic += 1
print(o.dynamic, o.__dict__[name])
