# A class's dictionary is the very dict its namespace was built in: a program that
# keeps that dict (from type(name, bases, d), from locals() in the class body, or
# through a metaclass-free exec there) and changes it later changes the class, and
# lookups in the class and its subclasses see the change at once.

d = {"x": 1, "m": lambda self: "m1"}
K = type("K", (), d)
k = K()
print(K.x, k.x, k.m())
d["x"] = 2
d["m"] = lambda self: "m2"
print(K.x, k.x, k.m())
d["y"] = 3
print(k.y)
del d["x"]
print(hasattr(k, "x"), hasattr(K, "x"))
d.update({"x": 4})
print(k.x)
d.clear()
print(hasattr(k, "m"), hasattr(k, "y"))


class Sub(K):
    def own(self):
        return "own"


s = Sub()
print(hasattr(s, "m"), s.own())
d["m"] = lambda self: "m3"
print(s.m())
d["own"] = lambda self: "K.own"
print(s.own())
del Sub.own
print(s.own())


class Body:
    kept = locals()

    def f(self):
        return "f1"


bo = Body()
print(bo.f(), hasattr(bo, "g"))
Body.kept["f"] = lambda self: "f2"
print(bo.f())
Body.kept["g"] = lambda self: "g"
print(bo.g())
Body.kept.pop("g")
print(hasattr(bo, "g"))


class ViaVars:
    ns = vars()
    a = 1


ViaVars.ns["a"] = 2
print(ViaVars().a)
del ViaVars.ns["a"]
print(hasattr(ViaVars(), "a"))


class ViaExec:
    exec("ns = locals()")
    b = 1


ViaExec.ns["b"] = 5
print(ViaExec.b, ViaExec().b)

# the snapshots of __dict__ are copies: changing one would need a store, and it refuses
try:
    K.__dict__["z"] = 1
except TypeError:
    print("snapshot is read-only")
print(hasattr(K, "z"))
